#include "picture/picture.h"

#include <algorithm>
#include <bitset>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/memory.h"
#include "base/report.h"
#include "base/status.h"
#include "picture/png_writer.h"

namespace {

struct TilesetFormat {
    std::int16_t version;
    std::int32_t data1_size;
    std::uint32_t slots;
};

constexpr TilesetFormat kTilesetFormats[] = {
    {0x200, 27652, 1024},
    {0x201, 107524, 4096},
};

constexpr std::size_t kTileSide = 32;
constexpr std::size_t kTileBytes = kTileSide * kTileSide;
constexpr std::size_t kRecordSize = 137;
constexpr std::size_t kRecordTileOffset = 9;

const TilesetFormat* find_tileset_format(const FileHeader& tileset)
{
    for (const TilesetFormat& f : kTilesetFormats)
        if (f.version == tileset.version && f.data1_size == tileset.streams[0]->uncompressed_size)
            return &f;
    return nullptr;
}

// Everything needed to turn a tile reference into the image to draw.
struct TileSource {
    std::uint32_t tile_limit;
    std::int32_t animated_start;
    std::span<const std::uint8_t> level_data1;
    std::size_t animated_offset;
    std::uint8_t* offset_table;
    std::uint32_t slots;
    std::span<const std::uint8_t> images;
    // Each repair is reported once per tile number, however many tiles
    // carry it.
    std::bitset<65536> bad_animated;
    std::bitset<65536> bad_number;
};

void report_once(std::bitset<65536>& seen, std::uint32_t number, const char* text)
{
    if (!seen.test(number)) {
        seen.set(number);
        report_error(text);
    }
}

std::uint32_t animated_tile(TileSource& src, std::uint32_t number)
{
    const auto record = static_cast<std::uint64_t>(std::int64_t{number} - src.animated_start);
    const std::uint64_t field = src.animated_offset + record * kRecordSize + kRecordTileOffset;
    if (field + 2 > src.level_data1.size()) {
        report_once(src.bad_animated, number, "Invalid animated tile. Replacing with tile 0.");
        return 0;
    }
    return load_le16(src.level_data1.data() + field);
}

// The image of tile |number|, mending a bad slot or offset on the way.
const std::uint8_t* tile_image(TileSource& src, std::uint32_t number)
{
    if (static_cast<std::int64_t>(number) >= src.animated_start)
        number = animated_tile(src, number);
    if (number >= src.slots) {
        report_once(src.bad_number, number, "Invalid tile number. Replacing with tile 0.");
        number = 0;
    }
    std::uint8_t* entry = src.offset_table + 4 * std::size_t{number};
    const std::uint64_t offset = load_le32(entry);
    if (offset > src.images.size() - kTileBytes) {
        report_error("Invalid tile offset. Replacing with offset 0.");
        store_le32(entry, 0);
        return src.images.data();
    }
    return src.images.data() + offset;
}

// A tile row mirrored: its four 8-byte words in reverse order, each with
// its bytes reversed. Reversing the bytes of a word loaded from memory and
// storing it again reverses them in memory whatever the machine's byte
// order, and it takes a handful of instructions where a loop over the
// pixels would take six per pixel.
void mirror_row(std::uint8_t* to, const std::uint8_t* from)
{
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    for (std::size_t w = 0; w < kTileSide / kWord; ++w) {
        std::uint64_t word;
        std::memcpy(&word, from + kTileSide - kWord * (w + 1), kWord);
        word = __builtin_bswap64(word);
        std::memcpy(to + kWord * w, &word, kWord);
    }
}

void draw_tile(std::uint8_t* cell, std::size_t stride, const std::uint8_t* image, bool flipped)
{
    if (flipped) {
        for (std::size_t row = 0; row < kTileSide; ++row, cell += stride, image += kTileSide)
            mirror_row(cell, image);
        return;
    }
    for (std::size_t row = 0; row < kTileSide; ++row, cell += stride, image += kTileSide)
        std::memcpy(cell, image, kTileSide);
}

// Picture sizes go to libpng as 32-bit values; a size beyond that is
// passed as the largest one, which libpng's own limit then refuses.
std::uint32_t pixel_size(std::size_t tiles)
{
    const std::uint64_t pixels = std::uint64_t{tiles} * kTileSide;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(pixels, std::numeric_limits<std::uint32_t>::max()));
}

struct Band {
    std::unique_ptr<std::uint8_t[], FreeMemory> pixels;
    png_bytep rows[kTileSide];
};

// Draws every row of tiles into the band and hands it on. 0, or 1 when a
// tile number is out of range or libpng failed, with the picture then
// abandoned by the caller.
int draw_layer(TileSource& src, Band& band, std::size_t rw, std::size_t h,
               const std::uint16_t* tiles, png_structp png)
{
    const std::size_t stride = rw * kTileSide;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < rw; ++x) {
            const std::uint32_t reference = tiles[y * rw + x];
            const bool flipped = (reference & src.tile_limit) != 0;
            const std::uint32_t number = reference & ~src.tile_limit;
            if (number >= src.tile_limit) {
                std::printf("tile is %i\n", static_cast<int>(number));
                return kFailure;
            }
            draw_tile(band.pixels.get() + x * kTileSide, stride, tile_image(src, number), flipped);
        }
        if (picture_write_rows(png, band.rows, kTileSide) != 0)
            return kFailure;
        std::printf(".");
    }
    return kSuccess;
}

} // namespace

int build_picture(const char* path, const LevelInfo& info, const LayerTable& table, int layer,
                  const FileHeader& level, FileHeader& tileset, const std::uint16_t* tiles)
{
    const auto index = static_cast<std::size_t>(layer - 1);
    const auto rw = static_cast<std::size_t>(table.related_width[index]);
    const auto h = static_cast<std::size_t>(table.height[index]);

    Band band;
    const Stream& data1 = *tileset.streams[0];
    const Stream& data2 = *tileset.streams[1];
    std::printf("version: %X, tileset data1 size: %i\n",
                static_cast<unsigned>(std::int32_t{tileset.version}), data1.uncompressed_size);
    const TilesetFormat* format = find_tileset_format(tileset);
    if (format == nullptr) {
        report_error("Bad tileset stream 1");
        return kFailure;
    }
    if (data2.bytes().size() < kTileBytes) {
        report_error("Bad tileset stream 2");
        return kFailure;
    }
    // Only for a tileset that can be drawn from. Judged in 64 bits: on a
    // 32-bit machine a wide layer's band may not fit size_t, which is
    // memory that cannot be had.
    band.pixels.reset(check_alloc(static_cast<std::uint8_t*>(allocate_zeroed(rw, kTileBytes))));
    if (!band.pixels)
        return kOutOfMemory;
    std::printf("Tile width is %zu, pixel width is %" PRIu64 ".\n", rw,
                std::uint64_t{rw} * kTileSide);

    TileSource src{
        .tile_limit = static_cast<std::uint32_t>(info.tile_limit),
        .animated_start = info.animated_start,
        .level_data1 = level.streams[0]->bytes(),
        .animated_offset = static_cast<std::size_t>(info.animated_offset),
        .offset_table = data1.data.get() + 1028 + 2 * std::size_t{format->slots},
        .slots = format->slots,
        .images = data2.bytes(),
        .bad_animated = {},
        .bad_number = {},
    };
    std::printf("Animated tiles: numbering starts at %i, reading from lvl data1 offset %i.\n",
                info.animated_start, info.animated_offset);

    png_structp png = nullptr;
    png_infop png_info = nullptr;
    if (picture_begin(path, data1.data.get(), pixel_size(rw), pixel_size(h), &png, &png_info) !=
        0) {
        report_error("Error starting to write picture.");
        return kFailure;
    }
    for (std::size_t r = 0; r < kTileSide; ++r)
        band.rows[r] = band.pixels.get() + r * rw * kTileSide;
    std::printf("Cycling for %" PRIu64 " tiles.\n", std::uint64_t{rw} * h);

    if (draw_layer(src, band, rw, h, tiles, png) != 0) {
        picture_abandon(png, png_info);
        return kFailure;
    }
    return picture_end(png, png_info) == 0 ? kSuccess : kFailure;
}
