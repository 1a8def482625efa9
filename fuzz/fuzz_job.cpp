// fuzz_job: the whole job of tolvan2png, in-process, through run().
//
// The input is framed as framing.h describes: flags (layer, "/D", picture
// to /dev/full), a level file and a tileset file. Both are written into a
// per-process scratch directory; the level is given to the tool by its
// absolute path, so the tileset look-up goes through the directory part of
// the path, and the tileset is written under the name that the level
// itself holds when that is a plain file name, so that the tool finds it
// (else under a fixed name, which the tool then does not find). The
// picture goes to /dev/null; to /dev/full when bit 4 of the flags asks for
// it, where every write fails and a success would be a false one; or with
// bit 5 to a file, which after a success must decode completely as an
// 8-bit paletted PNG of the layer's size.
//
// With bit 6 of the flags the job is the desktop thumbnailer's instead,
// make_thumbnail on the same files, whose thumbnail always goes to a file
// in the scratch directory: after a success it must decode completely as
// an 8-bit RGB PNG of the size that the level's first defined layer and
// the chosen size call for; after a failure there must be no file at that
// path, and no temporary file beside it.
//
// Standard output is sent to /dev/null once at start-up (unless
// TOLVAN_FUZZ_VERBOSE is set): the tool's progress lines are not findings.
// Standard error is kept for the sanitizers' reports; the fuzz script runs
// with -close_fd_mask=2, which silences the tool's messages while libFuzzer
// keeps a copy of the stream for those reports.
//
// Inputs refused (the run is skipped, which is not a finding):
//   - a declared uncompressed size above 1 MiB in either file: a small
//     input may declare a stream of up to 2 GiB, and a stream that really
//     decompresses to megabytes of word references is a large but valid
//     level whose cost is proportional to its size, not a bug;
//   - a selected layer of more than 4096 tiles (4 Mpixels): its picture is
//     equally valid and only slow to deflate; for a thumbnail, a first
//     defined layer of more than 65536 tiles, whose overview costs time in
//     proportion to its tiles.
// A layer of height 0 is never refused, whatever its related width: the
// tool then tries to allocate related_width * 1024 bytes for one band of
// pixels and must report "Could not allocate memory" when that fails.
//
// A custom mutator decompresses one of the streams, mutates the
// decompressed bytes (often only a field that the tool interprets: the
// tileset name, the layer table, an animation record, the tile offset
// table) and compresses them again with matching sizes, since a mutation
// of the compressed bytes alone almost never survives zlib's checksum.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <dirent.h>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "framing.h"
#include "scratch.h"
#include "thumbnail/thumbnail.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using fixture::get_i32;
using tolvan_fuzz::Job;

constexpr std::int32_t kMaxStreamSize = 1 << 20;
constexpr std::int64_t kMaxTiles = 4096;
constexpr std::int64_t kMaxFuzzedThumbnailTiles = 65536;
constexpr char kLevelName[] = "level.tvl";
constexpr char kFallbackTilesetName[] = "tileset.tst";
constexpr char kPictureName[] = "picture.png";

// The part of the tileset name that the tool takes: the 32nd byte is the
// terminator.
constexpr std::size_t kTilesetNameLength = fixture::kTilesetNameSize - 1;

// Made on the first input, not at start-up: the parent process of
// libFuzzer's -fork mode runs no input and so leaves no directory behind.
struct State {
    tolvan_fuzz::Scratch scratch;
    std::string level_path = scratch.path(kLevelName);
    std::string picture_path = scratch.path(kPictureName);
};

State& state()
{
    static State s;
    return s;
}

int home = -1; // the working directory at start-up

bool declared_sizes_bounded(std::span<const std::uint8_t> file)
{
    return tolvan_fuzz::declared_sizes_bounded(file, kMaxStreamSize);
}

// The first bytes of the level's data1 as the tool will see them: the tool
// decompresses exactly compressed_size bytes, the tail that the file does
// not hold being zeros, so the same is fed here. Returns how many of
// |out|'s bytes were produced before the stream ended or failed.
std::size_t peek_data1(std::span<const std::uint8_t> level, std::span<std::uint8_t> out)
{
    if (level.size() < fixture::kBlocksOffset)
        return 0;
    const std::int32_t compressed = get_i32(level, fixture::kSizeTableOffset);
    if (compressed <= 0)
        return 0;
    const std::size_t held = std::min<std::size_t>(static_cast<std::size_t>(compressed),
                                                   level.size() - fixture::kBlocksOffset);
    std::size_t owed_zeros = static_cast<std::size_t>(compressed) - held;
    static const std::array<std::uint8_t, 4096> zeros{};

    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return 0;
    z.next_in = const_cast<Bytef*>(level.data() + fixture::kBlocksOffset);
    z.avail_in = static_cast<uInt>(held);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (;;) {
        if (z.avail_in == 0) {
            if (owed_zeros == 0)
                break;
            const std::size_t n = std::min(owed_zeros, zeros.size());
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = static_cast<uInt>(n);
            owed_zeros -= n;
        }
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret != Z_OK || z.avail_out == 0)
            break;
    }
    const std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    return produced;
}

// True when |path| holds a whole, undamaged 8-bit PNG of width x height
// pixels of |colour_type|, not interlaced: a picture (paletted, with 256
// colours, the first of them the fixed background colour) or a thumbnail
// as the desktop reads it (RGB).
bool png_sound(const char* path, std::int64_t width, std::int64_t height, int colour_type)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row;
    bool sound = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(png, info);
        const bool paletted = colour_type == PNG_COLOR_TYPE_PALETTE;
        png_colorp palette = nullptr;
        int colours = 0;
        if (paletted)
            png_get_PLTE(png, info, &palette, &colours);
        const bool palette_sound =
            !paletted || (colours == 256 && palette[0].red == fixture::kPictureColour0.red &&
                          palette[0].green == fixture::kPictureColour0.green &&
                          palette[0].blue == fixture::kPictureColour0.blue);
        if (png_get_image_width(png, info) == width && png_get_image_height(png, info) == height &&
            png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == colour_type &&
            png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && palette_sound) {
            row.resize(static_cast<std::size_t>(width) * (paletted ? 1 : 3));
            for (std::int64_t y = 0; y < height; ++y)
                png_read_row(png, row.data(), nullptr);
            png_read_end(png, nullptr);
            sound = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return sound;
}

// The files in |dir|, "." and ".." aside.
std::size_t files_in(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    std::size_t count = 0;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++count;
    closedir(d);
    return count;
}

// The side of a thumbnail of |tiles| tiles for |size|, worked out here on
// its own: each tile min(32, size / longer side) pixels when the longer
// side fits |size|, else each pixel ceil(longer side / size) tiles, the
// side rounded up.
std::int64_t thumbnail_side(std::int64_t tiles, std::int64_t rw, std::int64_t h, std::int64_t size)
{
    const std::int64_t longer = std::max(rw, h);
    if (longer <= size)
        return tiles * std::min<std::int64_t>(32, size / longer);
    const std::int64_t per_pixel = (longer + size - 1) / size;
    return (tiles + per_pixel - 1) / per_pixel;
}

// The thumbnailer's job on files already in the scratch directory.
void thumbnail_job(const Job& job, std::int64_t rw, std::int64_t h)
{
    State& s = state();
    const std::size_t inputs = files_in(s.scratch.dir());
    const std::uint32_t size = job.thumbnail_size();
    const Outcome outcome =
        make_thumbnail(s.level_path.c_str(), size, s.picture_path.c_str(), null_sink());
    if (outcome == Outcome::done) {
        // A success means a whole thumbnail of the first defined layer.
        if (rw <= 0 || h <= 0 ||
            !png_sound(s.picture_path.c_str(), thumbnail_side(rw, rw, h, size),
                       thumbnail_side(h, rw, h, size), PNG_COLOR_TYPE_RGB))
            __builtin_trap();
        if (files_in(s.scratch.dir()) != inputs + 1)
            __builtin_trap();
    } else if (files_in(s.scratch.dir()) != inputs) {
        // A failure leaves nothing behind but, once the thumbnail's file was
        // opened, that file empty: it is written in place.
        struct ::stat st {};
        if (files_in(s.scratch.dir()) != inputs + 1 || ::stat(s.picture_path.c_str(), &st) != 0 ||
            st.st_size != 0)
            __builtin_trap();
    }
}

bool plain_file_name(const char* name)
{
    return *name != '\0' && std::strpbrk(name, "/\\") == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0 && std::strcmp(name, kLevelName) != 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0) {
        std::perror("fuzz_job: cannot open the working directory");
        std::abort();
    }
    if (std::getenv("TOLVAN_FUZZ_VERBOSE") == nullptr) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Job job;
    if (!tolvan_fuzz::unframe({data, size}, job))
        return 0;
    if (!declared_sizes_bounded(job.level) || !declared_sizes_bounded(job.tileset))
        return 0;

    // Whenever the tool gets as far as the layer table, this prefix is
    // what it reads there: a level whose data1 does not decompress this
    // far is refused by the tool before any layer is drawn.
    std::array<std::uint8_t, fixture::kLayerTableEnd> head{};
    const std::size_t known = peek_data1(job.level, head);
    char tileset_name[kTilesetNameLength + 1] = "";
    if (known >= fixture::kTilesetNameOffset + kTilesetNameLength)
        std::memcpy(tileset_name, head.data() + fixture::kTilesetNameOffset, kTilesetNameLength);
    std::int64_t rw = -1;
    std::int64_t h = -1;
    if (known == head.size()) {
        // The thumbnail draws the first defined layer, the tool the chosen one.
        // (None defined: rw and h stay -1, and no thumbnail can succeed.)
        auto i = static_cast<std::size_t>(job.layer() - 1);
        if (job.thumbnail()) {
            i = 0;
            while (i < 8 && head[fixture::kDefinedOffset + i] == 0)
                ++i;
        }
        if (i < 8) {
            rw = get_i32(head, fixture::kRelatedWidthOffset + 4 * i);
            h = get_i32(head, fixture::kHeightOffset + 4 * i);
            const std::int64_t most = job.thumbnail() ? kMaxFuzzedThumbnailTiles : kMaxTiles;
            if (head[fixture::kDefinedOffset + i] != 0 && rw > 0 && h > 0 && rw * h > most)
                return 0;
        }
    }

    State& s = state();
    s.scratch.clear();
    if (!s.scratch.write(kLevelName, job.level))
        return 0;
    if (!s.scratch.write(plain_file_name(tileset_name) ? tileset_name : kFallbackTilesetName,
                         job.tileset))
        return 0;

    if (job.thumbnail()) {
        thumbnail_job(job, rw, h);
        s.scratch.clear();
        return 0;
    }

    const char layer[2] = {static_cast<char>('0' + job.layer()), '\0'};
    const char* picture = job.full_disk()       ? "/dev/full"
                          : job.check_picture() ? s.picture_path.c_str()
                                                : "/dev/null";
    std::vector<const char*> argv = {"tolvan2png"};
    if (job.dump())
        argv.push_back("/D");
    argv.insert(argv.end(), {layer, s.level_path.c_str(), picture});

    // The dumps are written into the working directory; libFuzzer's own
    // relative paths need the original one back before anything else.
    if (job.dump() && chdir(s.scratch.dir().c_str()) != 0)
        return 0;
    const int status = run(static_cast<int>(argv.size()), argv.data());
    if (job.dump() && fchdir(home) != 0)
        std::abort();

    // run() promises 0, 1 or 2; no picture can be written to /dev/full; and
    // a success means a whole picture of the layer.
    if (status < 0 || status > 2 || (job.full_disk() && status == 0))
        __builtin_trap();
    if (job.check_picture() && status == 0 &&
        !png_sound(s.picture_path.c_str(), 32 * rw, 32 * h, PNG_COLOR_TYPE_PALETTE))
        __builtin_trap();
    s.scratch.clear();
    return 0;
}

// ---------------------------------------------------------------------------
// Custom mutator.

namespace {

using Bytes = std::vector<std::uint8_t>;

// A container split at its blocks; false unless all four lie in the file.
struct Container {
    std::span<const std::uint8_t> file;
    std::array<std::size_t, 4> offset{};
    std::array<std::size_t, 4> length{};
    std::size_t end = 0; // where the bytes after the data4 block start

    bool parse(std::span<const std::uint8_t> bytes)
    {
        file = bytes;
        if (file.size() < fixture::kBlocksOffset)
            return false;
        std::size_t at = fixture::kBlocksOffset;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int32_t c = get_i32(file, fixture::kSizeTableOffset + 8 * k);
            if (c < 0 || static_cast<std::size_t>(c) > file.size() - at)
                return false;
            offset[k] = at;
            length[k] = static_cast<std::size_t>(c);
            at += length[k];
        }
        end = at;
        return true;
    }

    std::span<const std::uint8_t> block(std::size_t k) const
    {
        return file.subspan(offset[k], length[k]);
    }

    // The file with block k replaced and its two sizes set.
    Bytes with_block(std::size_t k, const Bytes& block, std::int32_t uncompressed) const
    {
        Bytes out(file.begin(), file.begin() + fixture::kBlocksOffset);
        fixture::put_i32(out, fixture::kSizeTableOffset + 8 * k,
                         static_cast<std::int32_t>(block.size()));
        fixture::put_i32(out, fixture::kSizeTableOffset + 8 * k + 4, uncompressed);
        for (std::size_t j = 0; j < 4; ++j) {
            const auto b = j == k ? std::span<const std::uint8_t>(block) : this->block(j);
            out.insert(out.end(), b.begin(), b.end());
        }
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
        return out;
    }
};

bool inflate_block(std::span<const std::uint8_t> block, Bytes& out)
{
    out.assign(std::size_t{64} * 1024, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(block.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        if (z.total_out == out.size()) {
            if (out.size() >= static_cast<std::size_t>(kMaxStreamSize))
                break;
            out.resize(out.size() * 2);
        }
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        ret = inflate(&z, Z_NO_FLUSH);
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    return ret == Z_STREAM_END;
}

Bytes deflate_bytes(const Bytes& raw)
{
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(length);
    if (compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) !=
        Z_OK)
        return {};
    out.resize(length);
    return out;
}

// Mutates bytes [from, from + size) of |raw| in place, keeping its length.
void mutate_window(Bytes& raw, std::size_t from, std::size_t size)
{
    if (from >= raw.size())
        return;
    size = std::min(size, raw.size() - from);
    Bytes window(raw.begin() + static_cast<std::ptrdiff_t>(from),
                 raw.begin() + static_cast<std::ptrdiff_t>(from + size));
    const std::size_t n = LLVMFuzzerMutate(window.data(), window.size(), window.size());
    std::copy_n(window.begin(), n, raw.begin() + static_cast<std::ptrdiff_t>(from));
}

void mutate_whole(Bytes& raw, std::minstd_rand& rng)
{
    const std::size_t old = raw.size();
    const std::size_t cap = std::min<std::size_t>(old + 1 + rng() % 64, kMaxStreamSize);
    raw.resize(std::max(cap, old));
    raw.resize(LLVMFuzzerMutate(raw.data(), old, cap));
}

// One mutation of a decompressed stream: stream 0, 2 or 3 of a level,
// 0 or 1 of a tileset; often just a field the tool interprets.
void mutate_stream(Bytes& raw, bool level, std::size_t k, std::minstd_rand& rng)
{
    const bool whole = rng() % 4 == 0;
    if (level && k == 0 && !whole) {
        const std::size_t animations = fixture::animation_table(
            raw.size() == fixture::kLevelData1SizeV3 ? fixture::kLevelV3 : fixture::kLevelV2);
        switch (rng() % 4) {
        case 0:
            mutate_window(raw, fixture::kTilesetNameOffset, fixture::kTilesetNameSize);
            return;
        case 1:
            mutate_window(raw, fixture::kDefinedOffset,
                          fixture::kLayerTableEnd - fixture::kDefinedOffset);
            return;
        case 2:
            mutate_window(raw, fixture::kAnimatedStartOffset, 2);
            return;
        default:
            mutate_window(raw,
                          animations + fixture::kAnimationRecordSize * (rng() % 64) +
                              fixture::kAnimationTileField,
                          2);
            return;
        }
    }
    if (!level && k == 0 && !whole) {
        const std::size_t slots = raw.size() == fixture::tileset_data1_size(4096) ? 4096 : 1024;
        const std::size_t table = fixture::tile_offset_table(slots);
        // Seeds use low tile numbers, so the start of the table matters most.
        const std::size_t from = rng() % 2 == 0 ? table : table + 4 * (rng() % slots);
        mutate_window(raw, from, 64);
        return;
    }
    mutate_whole(raw, rng);
}

std::size_t structured_mutation(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                std::minstd_rand& rng)
{
    Job job;
    if (!tolvan_fuzz::unframe({data, size}, job))
        return 0;
    static constexpr struct {
        bool level;
        std::size_t stream;
    } kTargets[] = {{true, 0}, {true, 0}, {true, 2}, {true, 3}, {true, 3}, {false, 0}, {false, 1}};
    const auto& target = kTargets[rng() % std::size(kTargets)];
    Container file;
    if (!file.parse(target.level ? job.level : job.tileset))
        return 0;
    Bytes raw;
    if (!inflate_block(file.block(target.stream), raw))
        return 0;
    mutate_stream(raw, target.level, target.stream, rng);
    const Bytes block = deflate_bytes(raw);
    if (block.empty())
        return 0;
    // Now and then the declared size is left as it was, so that a stream
    // longer or shorter than declared is tried too.
    const std::int32_t declared =
        rng() % 16 == 0 ? get_i32(file.file, fixture::kSizeTableOffset + 8 * target.stream + 4)
                        : static_cast<std::int32_t>(raw.size());
    const Bytes part = file.with_block(target.stream, block, declared);
    const Bytes out = target.level ? tolvan_fuzz::frame(job.flags, part, job.tileset)
                                   : tolvan_fuzz::frame(job.flags, job.level, part);
    if (out.size() > max_size)
        return 0;
    std::copy(out.begin(), out.end(), data);
    return out.size();
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed)
{
    std::minstd_rand rng(seed);
    if (rng() % 2 == 0) {
        if (const std::size_t n = structured_mutation(data, size, max_size, rng); n != 0)
            return n;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}
