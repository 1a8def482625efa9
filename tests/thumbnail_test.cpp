// End-to-end tests of tolvan2png-thumbnail, the desktop's thumbnailer: the
// real program, its exit status and both outputs compared whole, its
// thumbnails decoded with libpng and compared with the tool's own picture
// of the same layer averaged here, box by box, or, for a level without its
// tileset, with its layout read back cell by cell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/version.h"
#include "fixture/fixture.h"
#include "small_level.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using support::small_level;
using support::small_tiles;
using support::small_tileset;
using support::write_container;

// The words of TOLVAN_TEST_WRAPPER: the memcheck pass runs the thumbnailer
// inside valgrind too.
std::vector<std::string> wrapper()
{
    // Words are split at white space alone, with no quoting, so a wrapper path that holds a space
    // would fall apart into two words.
    std::vector<std::string> words;
    const char* text = std::getenv("TOLVAN_TEST_WRAPPER");
    // An unset variable is read as empty text, because a string can't be built from a null
    // pointer; the result is then no words and the thumbnailer runs alone.
    std::istringstream in(text != nullptr ? text : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The thumbnailer under test: this build's, or the copy that
// TOLVAN_TEST_THUMBNAILER names (scripts/test runs the tests that depend on
// permissions as nobody, on copies outside the build tree).
std::string thumbnailer()
{
    const char* copy = std::getenv("TOLVAN_TEST_THUMBNAILER");
    return copy != nullptr && *copy != '\0' ? copy : TOLVAN_THUMBNAIL_PATH;
}

support::Outcome run_thumbnailer(const std::vector<std::string>& args, const fs::path& cwd)
{
    std::vector<std::string> argv = wrapper();
    argv.emplace_back(thumbnailer());
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_program(argv.front(), argv, cwd);
}

// The tool's picture of |layer|, decoded.
support::Png tool_picture(const fs::path& dir, const std::string& level, int layer)
{
    // The layer number counts from 1, as on the tool's command line.
    const std::string picture = "tool-layer" + std::to_string(layer) + ".png";
    const support::Outcome r = support::run_program(
        support::tool_path(), {support::tool_path(), std::to_string(layer), level, picture}, dir);
    // Not an ASSERT, which gtest allows only in functions that return void. Only the status is
    // checked: the tool may well report repairs on standard error and still succeed.
    EXPECT_EQ(r.status, 0) << r.err;
    support::Png png = support::decode_png(dir / picture);
    // The picture is removed once decoded, so that the directory holds only what the test itself
    // put there or asked for.
    fs::remove(dir / picture);
    return png;
}

// What the thumbnail of a picture of columns x rows tiles must show in a
// box of |size|, worked out here pixel by pixel from the tool's picture:
// each tile a square of k = min(32, size / longer side) pixels, each pixel
// the mean of the picture pixels of its box (the tile's 32 pixels cut at
// i * 32 / k), or, for a layer longer than the box, each pixel the mean
// of a square of t = ceil(longer / size) tiles.
struct Scaled {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels; // RGB
};
Scaled scaled_picture(const support::Png& picture, std::uint32_t size)
{
    const std::uint32_t columns = picture.width / 32;
    const std::uint32_t rows = picture.height / 32;
    const std::uint32_t longer = std::max(columns, rows);
    Scaled scaled;
    if (longer > size) {
        const std::uint32_t t = (longer + size - 1) / size;
        scaled.width = (columns + t - 1) / t;
        scaled.height = (rows + t - 1) / t;
        scaled.pixels = support::block_means(picture, 32 * t, false);
        return scaled;
    }
    const std::uint32_t k = std::min(32u, size / longer);
    scaled.width = columns * k;
    scaled.height = rows * k;
    // The picture pixels [first, end) of thumbnail pixel |at|, one axis.
    const auto first = [k](std::uint32_t at) { return at / k * 32 + at % k * 32 / k; };
    const auto end = [k](std::uint32_t at) { return at / k * 32 + (at % k + 1) * 32 / k; };
    for (std::uint32_t y = 0; y < scaled.height; ++y) {
        for (std::uint32_t x = 0; x < scaled.width; ++x) {
            std::uint64_t sum[3] = {};
            std::uint64_t n = 0;
            for (std::uint32_t py = first(y); py < end(y); ++py) {
                for (std::uint32_t px = first(x); px < end(x); ++px) {
                    const std::uint8_t index = picture.pixels[std::size_t{py} * picture.width + px];
                    for (std::size_t c = 0; c < 3; ++c)
                        sum[c] += picture.palette[std::size_t{index} * 3 + c];
                    ++n;
                }
            }
            for (const std::uint64_t c : sum)
                scaled.pixels.push_back(static_cast<std::uint8_t>((c * 2 + n) / (n * 2)));
        }
    }
    return scaled;
}

// The tEXt chunks of the PNG at |path|, keyword and text, in file order.
std::vector<std::pair<std::string, std::string>> text_chunks(const fs::path& path)
{
    const Bytes png = support::read_file(path);
    std::vector<std::pair<std::string, std::string>> texts;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        const std::string type(png.begin() + std::ptrdiff_t(at + 4),
                               png.begin() + std::ptrdiff_t(at + 8));
        if (at + 12 + length > png.size())
            break;
        if (type == "tEXt") {
            const std::string data(png.begin() + std::ptrdiff_t(at + 8),
                                   png.begin() + std::ptrdiff_t(at + 8 + length));
            const std::size_t nul = data.find('\0');
            texts.emplace_back(data.substr(0, nul), data.substr(nul + 1));
        }
        at += 12 + length;
    }
    return texts;
}

// A thumbnail as the desktop gets it: an 8-bit RGB PNG, no interlace.
void expect_thumbnail_form(const support::Png& png)
{
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, 2); // PNG_COLOR_TYPE_RGB
    EXPECT_EQ(png.interlace, 0);
    // Three bytes a pixel with no filler between rows; the comparisons below index the pixels on
    // that footing. The width is widened first so that the product is not computed in 32 bits.
    EXPECT_EQ(png.pixels.size(), std::size_t{png.width} * png.height * 3);
}

// The names in |dir|, sorted: a failed run must leave no temporary file.
std::vector<std::string> names_in(const fs::path& dir)
{
    // Directories are listed too, and everything below them. fs::relative resolves links, so a
    // link appears under its target's name: an out.png that links to levels/small.tst shows as a
    // second levels/small.tst, and turning it into a file of its own would change the list.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).generic_string());
    // Directory iteration has no set order, so two listings of the same tree compare equal only
    // once sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// The small level of the end-to-end tests (small_level.h).

const std::string kLevelPath = "levels/small.tvl";
// Zeros that a stream of a hostile level inflates to, in a block of 40 KB.
constexpr std::int32_t kPadding = 40 << 20;
const std::string kTilesetPath = "levels/small.tst";
// The bytes of level data3 that a 16-bit word reference can reach.
constexpr std::size_t kReachable = std::size_t{65536} * 8;

// Puts a level and its tileset side by side in levels/, both intact unless the caller passes an
// edited recipe. Tests that damage the finished file instead of its recipe call write_container
// themselves or change the file after this.
void write_small(const fs::path& dir, const fixture::LevelRecipe& level = small_level(),
                 const fixture::TilesetRecipe& tileset = small_tileset())
{
    write_container(dir / kLevelPath, fixture::level_file(level));
    write_container(dir / kTilesetPath, fixture::tileset_file(tileset));
}

std::string usage()
{
    return "Usage: " + thumbnailer() +
           " -s <size> <level path> <output image path>\n"
           "Writes a thumbnail of the level's first defined layer, at most <size> pixels\n"
           "a side (1 to 4096), as a PNG picture.\n";
}

TEST(Thumbnail, BothSamplesFitEverySizeAndShowTheToolsPictureScaled)
{
    const std::vector<std::vector<std::string>> flavours = {{}, {"--v3"}};
    for (const auto& flavour : flavours) {
        SCOPED_TRACE(flavour.empty() ? "version 0x202 sample" : "version 0x203 sample");
        support::TempDir dir;
        std::vector<std::string> args{TOLVAN_SAMPLE_PATH};
        args.insert(args.end(), flavour.begin(), flavour.end());
        args.push_back(dir.path().string());
        const support::Outcome made = support::run_program(TOLVAN_SAMPLE_PATH, args, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;

        // The first defined layer, by the fixture library's own reading.
        const fixture::LevelFiles files = fixture::read_level_files(dir.path(), "sample");
        const auto* const first =
            std::find_if(files.data1.layers.begin(), files.data1.layers.end(),
                         [](const fixture::Layer& l) { return l.defined != 0; });
        ASSERT_NE(first, files.data1.layers.end());
        const int layer = static_cast<int>(first - files.data1.layers.begin()) + 1;
        const support::Png picture = tool_picture(dir.path(), "sample.tvl", layer);
        ASSERT_EQ(picture.width, static_cast<std::uint32_t>(32 * first->related_width));
        ASSERT_EQ(picture.height, static_cast<std::uint32_t>(32 * first->height));

        // The desktop's sizes, some that are no power of two, the smallest
        // and the largest.
        for (const std::uint32_t size : {128u, 256u, 512u, 1024u, 100u, 300u, 1u, 4096u}) {
            SCOPED_TRACE("size " + std::to_string(size));
            const std::string thumbnail = "thumb" + std::to_string(size) + ".png";
            const support::Outcome r =
                run_thumbnailer({"-s", std::to_string(size), "sample.tvl", thumbnail}, dir.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            const support::Png png = support::decode_png(dir / thumbnail);
            expect_thumbnail_form(png);
            const Scaled scaled = scaled_picture(picture, size);
            EXPECT_EQ(png.width, scaled.width);
            EXPECT_EQ(png.height, scaled.height);
            EXPECT_LE(png.width, size);
            EXPECT_LE(png.height, size);
            EXPECT_TRUE(png.pixels == scaled.pixels)
                << "the thumbnail is not the tool's picture scaled";
            EXPECT_TRUE(text_chunks(dir / thumbnail).empty());
        }
    }
}

// A layer of 1024 x 1024 tiles (32768 pixels a side) from the benchmark's
// level maker, whose rows of tiles are all alike: every row of its
// thumbnail must be the tool's picture of the same row of tiles, a few
// rows high, averaged.
TEST(Thumbnail, ALayerOf1024By1024Tiles)
{
    support::TempDir dir;
    const fs::path big = dir / "big";
    const fs::path rows = dir / "rows";
    // Each level gets a directory of its own because the maker gives both the same file name,
    // bench.tvl. They differ only in the number of rows of tiles, 1024 against 8.
    for (const auto& [path, height] : {std::pair{big, "1024"}, std::pair{rows, "8"}}) {
        const support::Outcome made = support::run_program(
            TOLVAN_BENCH_LEVEL_PATH, {TOLVAN_BENCH_LEVEL_PATH, "1024", height, path.string()},
            dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // 8 rows of tiles: at least one whole square of every scale below.
    const support::Png picture = tool_picture(rows, "bench.tvl", 1);
    // 1024 tiles of 32 pixels. The scales and row lengths below are computed from this number.
    ASSERT_EQ(picture.width, 32768u);

    for (const std::uint32_t size : {512u, 256u, 128u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // The same thumb.png is written for each size, so the second and third runs also replace
        // an existing thumbnail.
        const support::Outcome r =
            run_thumbnailer({"-s", std::to_string(size), "bench.tvl", "thumb.png"}, big);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const support::Png png = support::decode_png(big / "thumb.png");
        expect_thumbnail_form(png);
        // Exact for these three sizes, each a power of two: 64 for 512, 128 for 256 and 256 for
        // 128. The last is the whole height of the 8 rows of tiles, 8 * 32 = 256 pixels, so a
        // thumbnail size below 128 would need a higher picture here.
        const std::uint32_t scale = 32768 / size;
        // The size must be certain before the loop below, which reads size * 3 bytes for each row
        // and would run past the pixels of a smaller picture.
        ASSERT_EQ(png.width, size);
        ASSERT_EQ(png.height, size);
        const Bytes means = support::block_means(picture, scale, false);
        // The first row of squares is enough: 32768 / scale is |size| squares across, three bytes
        // each.
        const Bytes row(means.begin(), means.begin() + std::ptrdiff_t{size} * 3);
        for (std::uint32_t y = 0; y < png.height; ++y) {
            const auto at = png.pixels.begin() + std::ptrdiff_t{y} * size * 3;
            // Fatal, so that a fault which spoils every row is reported once and not up to 512
            // times.
            ASSERT_TRUE(std::equal(row.begin(), row.end(), at)) << "row " << y;
        }
    }
}

// Damage that the tool repairs and reports is drawn as the tool draws it,
// and reported by nobody: a thumbnailer runs silently.
TEST(Thumbnail, RepairsAreDrawnAsTheToolDrawsThemInSilence)
{
    support::TempDir dir;
    fixture::LevelRecipe level = small_level();
    level.refs[0][1][0] = 99; // an invalid word reference in the second row
    fixture::TilesetRecipe tileset = small_tileset();
    tileset.data1.offsets[2] = 0x7FFFFFFF; // tile 2's image is nowhere
    write_small(dir.path(), level, tileset);

    const support::Outcome r =
        run_thumbnailer({"-s", "64", kLevelPath, "levels/thumb.png"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const support::Png picture = tool_picture(dir.path(), kLevelPath, 1);
    const support::Png png = support::decode_png(dir / "levels/thumb.png");
    expect_thumbnail_form(png);
    EXPECT_EQ(png.width, 64u); // 2 x 2 tiles at 32 pixels, the picture itself
    EXPECT_EQ(png.height, 64u);
    EXPECT_TRUE(png.pixels == scaled_picture(picture, 64).pixels);
}

// Each line differs from a good command line in one respect: the number of words, the spelling of
// the option, or a size that is out of range or not written in digits alone. The size of twenty
// nines doesn't fit in 64 bits, so it is refused only if overflow is noticed and not wrapped into
// range.
TEST(Thumbnail, ARefusedCommandLineShowsTheUsage)
{
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"-s", "256", kLevelPath},
        {"-s", "256", kLevelPath, "out.png", "extra"},
        {"256", kLevelPath, "out.png", "extra"},
        {"-S", "256", kLevelPath, "out.png"},
        {"--size", "256", kLevelPath, "out.png"},
        {"-s", "0", kLevelPath, "out.png"},
        {"-s", "4097", kLevelPath, "out.png"},
        {"-s", "99999999999999999999", kLevelPath, "out.png"},
        {"-s", "-1", kLevelPath, "out.png"},
        {"-s", "+64", kLevelPath, "out.png"},
        {"-s", "64px", kLevelPath, "out.png"},
        {"-s", "", kLevelPath, "out.png"},
    };
    support::TempDir dir;
    // The level and tileset are intact, so a refusal can only come from the command line.
    write_small(dir.path());
    for (const auto& line : lines) {
        // The brackets make an empty word visible in the trace, as in the line whose size is "".
        std::string shown;
        for (const std::string& word : line)
            shown += " [" + word + "]";
        SCOPED_TRACE(shown);
        const support::Outcome r = run_thumbnailer(line, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage());
        // One directory serves all the lines, so a picture made by one of them would fail this
        // check for the later ones too.
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// --help and --version print their text on standard output and make
// nothing; after "--" the two paths are paths whatever they begin with.
TEST(Thumbnail, HelpVersionAndTheEndOfOptions)
{
    const std::string help =
        "Usage: " + thumbnailer() +
        " -s <size> [--] <level path> <output image path>\n"
        "Writes a thumbnail of the level's first defined layer, at most <size> pixels\n"
        "a side (1 to 4096), as a PNG picture.\n"
        "\n"
        "  -s <size>  the thumbnail's longest side at most, in pixels\n"
        "  --help     print this text\n"
        "  --version  print the version\n"
        "  --         end the options: the two paths follow\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--help"}, help},
        {{"-s", "64", "--help", kLevelPath, "out.png"}, help},
        {{"--version"}, "tolvan2png-thumbnail " TOLVAN2PNG_VERSION "\n"},
    };
    support::TempDir dir;
    write_small(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const support::Outcome r = run_thumbnailer(c.args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }

    // A level named "--help", drawn into "--version", as the small level is.
    const fs::path levels = dir / "levels";
    fs::copy_file(levels / "small.tvl", levels / "--help");
    const support::Outcome named =
        run_thumbnailer({"-s", "64", "--", "--help", "--version"}, levels);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out + named.err, "");
    const support::Outcome plain = run_thumbnailer({"-s", "64", "small.tvl", "plain.png"}, levels);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(support::read_file(levels / "--version"), support::read_file(levels / "plain.png"));
}

// A file size limit of the desktop's ("ulimit -f") reached as the
// thumbnail is written in place: SIGXFSZ ends the thumbnailer, no other
// file is left in the folder, and the thumbnail's file holds no more than
// the limit let through (never a whole PNG, which no reader would take).
TEST(Thumbnail, AFileSizeLimitLeavesNoOtherFile)
{
    support::TempDir dir;
    write_small(dir.path());
    fixture::write_file(dir / "out.png", Bytes{'o', 'l', 'd'});
    support::StartOptions options;
    options.file_size_limit = 100;
    options.file_size_signal = true;
    options.no_core_dump = true;
    const std::vector<std::string> argv{TOLVAN_THUMBNAIL_PATH, "-s", "64", kLevelPath, "out.png"};
    support::Started started = support::start_program(argv.front(), argv, dir.path(), options);
    const support::Outcome r = support::finish_program(started);
    EXPECT_EQ(r.signal, SIGXFSZ);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"levels", "out.png"}));
    EXPECT_LE(support::read_file(dir / "out.png").size(), 100U);
}

// Every failure: status 1, the tool's messages (or the thumbnailer's own)
// on standard error in the order reported, nothing on standard output, and
// no file left behind: every input is read and checked before the
// thumbnail's file is opened, so a file that was at the thumbnail path
// before stays as it was.
// A data3 longer than word references reach: the thumbnailer holds only
// the words they can reach, and draws the last of them, word 65535, as
// the tool draws it from the whole stream.
// The thumbnailer holds only the tile images that the slots name: images
// far apart in a long data2, unaligned, one named twice, and an offset
// just outside data2 (repaired to offset 0) are drawn as the tool draws
// them from the whole stream.
TEST(Thumbnail, ImagesSpreadAcrossALongDataTwoAreDrawnAsTheToolDrawsThem)
{
    // Both formats: 1024 and 4096 slots.
    for (const std::int16_t version : {fixture::kTilesetV2, fixture::kTilesetV3}) {
        SCOPED_TRACE("tileset version " + std::to_string(version));
        support::TempDir dir;
        fixture::TilesetRecipe tileset =
            fixture::tileset_with_tiles(support::small_images(), version);
        constexpr std::uint32_t kLength = 5u << 20;
        tileset.data2.resize(kLength);
        for (std::uint32_t i = 0; i < kLength; ++i)
            tileset.data2[i] = static_cast<std::uint8_t>(i * 7 + i / 1021);
        // Layer 1 draws tiles 1, 2, 3 (the animation) and 0.
        tileset.data1.offsets = {
            kLength - 1023, // tile 0: just outside data2, drawn from offset 0
            kLength - 1024, // tile 1: the last image inside data2
            1500001,        // tile 2: unaligned, far from the others
            kLength - 1024, // tile 3: the same image as tile 1
            0xFFFFFFFF,     // tile 4: not drawn, outside data2
        };
        write_small(dir.path(), small_level(), tileset);

        const support::Outcome r =
            run_thumbnailer({"-s", "64", kLevelPath, "levels/thumb.png"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const support::Png picture = tool_picture(dir.path(), kLevelPath, 1);
        const support::Png png = support::decode_png(dir / "levels/thumb.png");
        expect_thumbnail_form(png);
        EXPECT_EQ(png.width, 64u);
        EXPECT_EQ(png.height, 64u);
        EXPECT_TRUE(png.pixels == scaled_picture(picture, 64).pixels);
    }
}

TEST(Thumbnail, ALongDataThreeIsDrawnFromTheWordsReferencesReach)
{
    support::TempDir dir;
    fixture::LevelRecipe level = small_level();
    const fixture::Word last = level.words[0];
    level.words.resize(2 * kReachable / 8, fixture::Word{3, 3, 3, 3});
    level.words[65535] = last;
    level.refs[0][1][0] = 65535;
    write_small(dir.path(), level);

    const support::Outcome r =
        run_thumbnailer({"-s", "64", kLevelPath, "levels/thumb.png"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const support::Png picture = tool_picture(dir.path(), kLevelPath, 1);
    const support::Png png = support::decode_png(dir / "levels/thumb.png");
    EXPECT_EQ(png.width, 64u);
    EXPECT_EQ(png.height, 64u);
    EXPECT_TRUE(png.pixels == scaled_picture(picture, 64).pixels);
}

TEST(Thumbnail, FailuresLeaveNoThumbnail)
{
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> prepare; // writes the files
        std::string err;
        std::string picture = "out.png";
    };
    const auto level_edited = [](const std::function<void(fixture::LevelRecipe&)>& edit) {
        return [edit](const fs::path& d) {
            fixture::LevelRecipe level = small_level();
            edit(level);
            write_small(d, level);
        };
    };
    const auto level_file_edited = [](const std::function<void(fixture::ContainerRecipe&)>& edit) {
        return [edit](const fs::path& d) {
            fixture::ContainerRecipe level = fixture::level_file(small_level());
            edit(level);
            write_container(d / kLevelPath, level);
            write_container(d / kTilesetPath, fixture::tileset_file(small_tileset()));
        };
    };
    const auto tileset_edited = [](const std::function<void(fixture::TilesetRecipe&)>& edit) {
        return [edit](const fs::path& d) {
            fixture::TilesetRecipe tileset = small_tileset();
            edit(tileset);
            write_small(d, small_level(), tileset);
        };
    };
    const std::string no_thumbnail = "Could not make the thumbnail.\n";
    const std::string kOverBudget = "The streams inflate to more than may be read here.\n"
                                    "Could not read level file.\n";
    const Case cases[] = {
        {"no level file",
         [](const fs::path& d) {
             write_container(d / kTilesetPath, fixture::tileset_file(small_tileset()));
         },
         "Could not open the level file for reading: No such file or directory\n"
         "Could not read level file.\n"},
        {"a level cut short in its header",
         [](const fs::path& d) {
             write_small(d);
             const Bytes whole = support::read_file(d / kLevelPath);
             fixture::write_file(d / kLevelPath, fixture::cut(whole, 200));
         },
         "Could not read the level name of the header: Success\n"
         "Could not read level file.\n"},
        {"a damaged block in the level", level_file_edited([](fixture::ContainerRecipe& f) {
             f.streams[2].block = Bytes{0x78, 0x9C, 0x01, 0x02};
         }),
         "Error uncompressing stream.\n"
         "Could not read level file.\n"},
        {"a tileset given as the level",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::tileset_file(small_tileset()));
         },
         "This does not appear to be a valid Tolvan level file.\n"
         "Could not read level file.\n"},
        {"level data1 of an unknown format",
         level_file_edited([](fixture::ContainerRecipe& f) { f.version = fixture::kLevelV3; }),
         "Bad level stream 1 or LEVL version support not implemented\n"
         "Error reading lvl data1 (general information)\n"},
        {"level data4 one byte too long",
         level_file_edited([](fixture::ContainerRecipe& f) { f.streams[3].raw.push_back(0); }),
         "Bad level stream 4 (unexpected size): Success\n"
         "Error reading lvl data1 (general information)\n"},
        {"a tileset name that leads out of the level's directory",
         level_edited([](fixture::LevelRecipe& l) { l.data1.tileset_name = "../small.tst"; }),
         "Bad level stream 1 (the tileset name is not a plain file name)\n"
         "Error reading lvl data1 (general information)\n"},
        // A file manager's thumbnailer reads unasked: a level of a few
        // kilobytes whose streams inflate past the budget is refused as
        // soon as inflating passes it.
        {"streams 2 and 3 padded with zeros, 40 MiB each",
         level_file_edited([](fixture::ContainerRecipe& f) {
             for (const int i : {1, 2}) {
                 f.streams[i].block = fixture::zlib_zeros(kPadding);
                 f.streams[i].uncompressed_size = kPadding;
             }
         }),
         kOverBudget},
        // Level data2, which nothing reads, is inflated all the same: checked
        // and counted against the budget.
        {"level data2 damaged", level_file_edited([](fixture::ContainerRecipe& f) {
             f.streams[1].block = Bytes{0x78, 0x9C, 0x01, 0x02};
         }),
         "Error uncompressing stream.\n"
         "Could not read level file.\n"},
        {"level data2 one byte short of what it declares",
         level_file_edited([](fixture::ContainerRecipe& f) {
             f.streams[1].uncompressed_size =
                 static_cast<std::int32_t>(f.streams[1].raw.size() + 1);
         }),
         "Error uncompressing stream.\n"
         "Could not read level file.\n"},
        {"level data2 alone padded one byte past the budget",
         level_file_edited([](fixture::ContainerRecipe& f) {
             constexpr std::int32_t kPast = (64 << 20) + 1;
             f.streams[1].block = fixture::zlib_zeros(kPast);
             f.streams[1].uncompressed_size = kPast;
         }),
         kOverBudget},
        {"a level without its tileset, whose data3 is damaged: the tileset's lines first",
         [](const fs::path& d) {
             fixture::ContainerRecipe level = fixture::level_file(small_level());
             level.streams[2].raw.resize(12);
             write_container(d / kLevelPath, level);
         },
         "Could not open the tileset file for reading: No such file or directory\n"
         "Could not read the tileset header and decompress its streams.\n"
         "Bad level stream 3 (the size is not a positive number multiple of 4): Success\n"
         "Could not build layer tile array.\n"},
        {"a first layer of 31250 x 31250 tiles: its data4 of 488 MB is never held",
         [](const fs::path& d) {
             fixture::LevelRecipe level = small_level();
             level.data1.layers[0] = {1, 31250, 31250, 31250};
             fixture::ContainerRecipe file = fixture::level_file(level);
             constexpr std::int32_t kData4 = 31252 * 31250 / 2;
             file.streams[3].block = fixture::zlib_zeros(kData4);
             file.streams[3].uncompressed_size = kData4;
             write_container(d / kLevelPath, file);
             write_container(d / kTilesetPath, fixture::tileset_file(small_tileset()));
         },
         kOverBudget},
        {"a level that defines no layer", level_edited([](fixture::LevelRecipe& l) {
             l.data1.layers = {};
             l.refs.clear();
         }),
         "The level defines no layer.\n"},
        {"a first defined layer of 4097 x 4096 tiles, one more row of tiles than the most",
         level_edited([](fixture::LevelRecipe& l) {
             l.data1.layers = {};
             l.data1.layers[0] = {1, 4097, 4097, 4096};
             l.refs = {fixture::ref_grid(
                 4096, 1025, [](std::int32_t, std::int32_t) { return std::uint16_t{0}; })};
         }),
         "The first defined layer is too large for a thumbnail.\n"},
        {"a first defined layer of height 0", level_edited([](fixture::LevelRecipe& l) {
             l.data1.layers[0].height = 0;
             l.refs.erase(l.refs.begin());
         }),
         "The first defined layer holds no tile.\n" + no_thumbnail},
        {"a level file given as the tileset",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::level_file(small_level()));
             write_container(d / kTilesetPath, fixture::level_file(small_level()));
         },
         "This does not appear to be a valid Tolvan tileset file.\n"
         "Could not read the tileset header and decompress its streams.\n"},
        {"level data3 of 12 bytes",
         level_file_edited([](fixture::ContainerRecipe& f) { f.streams[2].raw.resize(12); }),
         "Bad level stream 3 (the size is not a positive number multiple of 4): Success\n"
         "Could not build layer tile array.\n"},
        // The thumbnailer holds only the part of data3 that references can
        // reach: the size it declares still decides.
        {"level data3 of whole words and one byte, past what references reach",
         level_file_edited(
             [](fixture::ContainerRecipe& f) { f.streams[2].raw.resize(2 * kReachable + 1); }),
         "Bad level stream 3 (the size is not a positive number multiple of 4): Success\n"
         "Could not build layer tile array.\n"},
        {"a tileset of an unknown format, after a repaired word reference: every message in "
         "order",
         [](const fs::path& d) {
             fixture::LevelRecipe level = small_level();
             level.refs[0][0][0] = 99;
             fixture::TilesetRecipe tileset = small_tileset();
             tileset.version = fixture::kTilesetV3;
             write_small(d, level, tileset);
         },
         "Invalid word reference. Replacing with word 0.\n"
         "Bad tileset stream 1\n" +
             no_thumbnail},
        {"a tileset that holds no whole tile image",
         tileset_edited([](fixture::TilesetRecipe& t) { t.data2.resize(1023); }),
         "Bad tileset stream 2\n" + no_thumbnail},
        {"a tile number not below the tile limit, flip bit cleared first",
         level_edited([](fixture::LevelRecipe& l) {
             auto tiles = small_tiles();
             tiles[0][2] = 2048 | fixture::kTileLimitV2;
             l = small_level(tiles);
         }),
         "tile is 2048\n" + no_thumbnail},
        {"the thumbnail path names the level", [](const fs::path& d) { write_small(d); },
         "The picture would replace the level or the tileset file.\n" + no_thumbnail, kLevelPath},
        {"the thumbnail path names a level alone, without its tileset",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::level_file(small_level()));
         },
         "Could not open the tileset file for reading: No such file or directory\n"
         "Could not read the tileset header and decompress its streams.\n"
         "The picture would replace the level or the tileset file.\n" +
             no_thumbnail,
         kLevelPath},
        // Names that match the tileset's only in other letter cases: no
        // tileset file is chosen, and the layout still must not replace the
        // level.
        {"the thumbnail path names a level whose tileset name is ambiguous",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::level_file(small_level()));
             write_container(d / "levels/SMALL.TST", fixture::tileset_file(small_tileset()));
             write_container(d / "levels/Small.tst", fixture::tileset_file(small_tileset()));
         },
         "Could not open the tileset file for reading: No such file or directory\n"
         "Several files match the tileset name in other letter cases: SMALL.TST, Small.tst\n"
         "Could not read the tileset header and decompress its streams.\n"
         "The picture would replace the level or the tileset file.\n" +
             no_thumbnail,
         kLevelPath},
        {"the thumbnail path names the tileset through a link",
         [](const fs::path& d) {
             write_small(d);
             fs::create_symlink("levels/small.tst", d / "out.png");
         },
         "The picture would replace the level or the tileset file.\n" + no_thumbnail},
        {"the thumbnail path is a directory",
         [](const fs::path& d) {
             write_small(d);
             fs::create_directory(d / "out.png");
         },
         "The thumbnail would replace something that is not a file.\n" + no_thumbnail},
        {"the thumbnail path is a FIFO, which is never opened to wait for a reader",
         [](const fs::path& d) {
             write_small(d);
             ASSERT_EQ(mkfifo((d / "out.png").c_str(), 0600), 0);
         },
         "The thumbnail would replace something that is not a file.\n" + no_thumbnail},
        {"the thumbnail path is in a directory that does not exist",
         [](const fs::path& d) { write_small(d); },
         "Could not create the thumbnail file: No such file or directory\n" + no_thumbnail,
         "missing/out.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        support::TempDir dir;
        c.prepare(dir.path());
        const std::vector<std::string> before = names_in(dir.path());
        const Bytes level_before =
            fs::is_regular_file(dir / kLevelPath) ? support::read_file(dir / kLevelPath) : Bytes{};
        const Bytes old = fs::is_regular_file(dir / "out.png") && !fs::is_symlink(dir / "out.png")
                              ? support::read_file(dir / "out.png")
                              : Bytes{};

        const support::Outcome r =
            run_thumbnailer({"-s", "128", kLevelPath, c.picture}, dir.path());
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names_in(dir.path()), before);
        if (!level_before.empty()) {
            EXPECT_EQ(support::read_file(dir / kLevelPath), level_before);
        }
        if (!old.empty()) {
            EXPECT_EQ(support::read_file(dir / "out.png"), old);
        }
    }
}

// A level of |columns| x |rows| tiles (layer 1) naming the small tileset,
// tile (x, y) being tile(x, y).
fixture::LevelRecipe grid_level(std::int32_t columns, std::int32_t rows,
                                const std::function<std::uint16_t(int, int)>& tile)
{
    fixture::LevelData1Recipe d;
    d.tileset_name = "small.tst";
    d.layers[0] = {1, columns, columns, rows};
    std::array<fixture::TileGrid, 8> tiles;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            tiles[0].push_back(tile(x, y));
    return fixture::level_with_tiles(d, tiles);
}

// The largest size that fits the box, whole pixels a tile or whole tiles a
// pixel so that every tile stays square, never larger than the tool's
// picture: from the layout (no tileset), and for the first rows from the
// picture too, whose pixels are then the tool's picture scaled.
TEST(Thumbnail, TheLargestSizeThatFitsTheBoxWithSquareTiles)
{
    struct Case {
        std::int32_t columns;
        std::int32_t rows;
        std::uint32_t size;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {40, 30, 256, 240, 180},   // 6 pixels a tile, cut 5 and 6 pixels of 32
        {30, 40, 128, 90, 120},    // 3 pixels a tile, standing
        {40, 30, 1024, 1000, 750}, // 25 pixels a tile
        {2, 2, 256, 64, 64},       // the picture itself at most
        {256, 256, 256, 256, 256}, // a pixel a tile
        {257, 3, 256, 129, 2},     // 2 tiles a pixel, the last ones cut
        {1000, 10, 256, 250, 3},   // 4 tiles a pixel
        {5, 1, 1, 1, 1},           // 5 tiles in the one pixel
    };
    const auto tile = [](int x, int y) {
        // Every tile of the small tileset, mirrored or not.
        return static_cast<std::uint16_t>((x * 3 + y) % 5 |
                                          ((x + y) % 3 == 0 ? fixture::kTileLimitV2 : 0));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows) + " tiles at " +
                     std::to_string(c.size));
        support::TempDir dir;
        write_container(dir / kLevelPath, fixture::level_file(grid_level(c.columns, c.rows, tile)));
        const support::Outcome layout =
            run_thumbnailer({"-s", std::to_string(c.size), kLevelPath, "layout.png"}, dir.path());
        EXPECT_EQ(layout.status, 0) << layout.err;
        const support::Png png = support::decode_png(dir / "layout.png");
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        if (c.columns * c.rows > 2000)
            continue;
        write_container(dir / kTilesetPath, fixture::tileset_file(small_tileset()));
        const support::Outcome r =
            run_thumbnailer({"-s", std::to_string(c.size), kLevelPath, "thumb.png"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const support::Png drawn = support::decode_png(dir / "thumb.png");
        const Scaled scaled = scaled_picture(tool_picture(dir.path(), kLevelPath, 1), c.size);
        EXPECT_EQ(drawn.width, c.width);
        EXPECT_EQ(drawn.height, c.height);
        EXPECT_TRUE(drawn.pixels == scaled.pixels) << "not the tool's picture scaled";
    }
}

// The RGB colour at (x, y) of a decoded thumbnail.
std::array<std::uint8_t, 3> colour_at(const support::Png& png, std::uint32_t x, std::uint32_t y)
{
    const std::size_t at = (std::size_t{y} * png.width + x) * 3;
    return {png.pixels[at], png.pixels[at + 1], png.pixels[at + 2]};
}

// A level without its tileset (GNOME's sandbox shows only the level, under
// a name of its own): its layout, each tile a square of one colour chosen
// by its tile number alone (a mirrored tile as the plain one, a number
// beyond the limit drawn too), marked in its text chunks, made in silence.
TEST(Thumbnail, ALevelAloneGivesItsLayout)
{
    // 4 x 2 tiles: 1, 2, 2 mirrored, 0 / 5 (animated), 2048 (beyond the
    // limit), 1, 0.
    const std::vector<std::uint16_t> tiles = {1, 2, 2 | fixture::kTileLimitV2, 0, 5, 2048, 1, 0};
    const fixture::LevelRecipe level =
        grid_level(4, 2, [&](int x, int y) { return tiles[std::size_t(y * 4 + x)]; });
    support::TempDir dir;
    const fs::path alone = dir / "gnome-desktop-file-to-thumbnail.tvl";
    write_container(alone, fixture::level_file(level));

    const support::Outcome r =
        run_thumbnailer({"-s", "128", alone.string(), (dir / "out.png").string()}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const support::Png png = support::decode_png(dir / "out.png");
    expect_thumbnail_form(png);
    ASSERT_EQ(png.width, 128u); // 32 pixels a tile
    ASSERT_EQ(png.height, 64u);
    // Each tile's square is one colour.
    std::vector<std::array<std::uint8_t, 3>> cells;
    for (std::uint32_t ty = 0; ty < 2; ++ty) {
        for (std::uint32_t tx = 0; tx < 4; ++tx) {
            const auto colour = colour_at(png, tx * 32, ty * 32);
            for (std::uint32_t y = 0; y < 32; ++y)
                for (std::uint32_t x = 0; x < 32; ++x)
                    ASSERT_EQ(colour_at(png, tx * 32 + x, ty * 32 + y), colour)
                        << "tile " << tx << ", " << ty << " pixel " << x << ", " << y;
            cells.push_back(colour);
        }
    }
    // One number, one colour; these five numbers, five colours.
    EXPECT_EQ(cells[1], cells[2]);
    EXPECT_EQ(cells[0], cells[6]);
    EXPECT_EQ(cells[3], cells[7]);
    const std::vector<std::array<std::uint8_t, 3>> numbers = {cells[0], cells[1], cells[3],
                                                              cells[4], cells[5]};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        for (std::size_t j = i + 1; j < numbers.size(); ++j)
            EXPECT_NE(numbers[i], numbers[j]) << "numbers " << i << " and " << j;
    const std::vector<std::pair<std::string, std::string>> marked = {
        {"Software", "tolvan2png-thumbnail " TOLVAN2PNG_VERSION},
        {"Description", "layout only: the tileset was not found"}};
    EXPECT_EQ(text_chunks(dir / "out.png"), marked);
}

// A tileset that is there but may not be read gives the layout too, and
// says so.
TEST(Thumbnail, ATilesetThatMayNotBeReadGivesTheLayout)
{
    if (geteuid() == 0)
        GTEST_SKIP()
            << "root reads a file of mode 0000 (the scripts run this test unprivileged too)";
    support::TempDir dir;
    write_small(dir.path());
    const support::Outcome drawn =
        run_thumbnailer({"-s", "64", kLevelPath, "drawn.png"}, dir.path());
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    fs::permissions(dir / kTilesetPath, fs::perms::none);
    const support::Outcome denied =
        run_thumbnailer({"-s", "64", kLevelPath, "out.png"}, dir.path());
    EXPECT_EQ(denied.status, 0) << denied.err;
    EXPECT_EQ(denied.err, "");
    const support::Png png = support::decode_png(dir / "out.png");
    EXPECT_EQ(png.width, 64u);
    EXPECT_FALSE(png.pixels == support::decode_png(dir / "drawn.png").pixels);
    const std::vector<std::pair<std::string, std::string>> marked = {
        {"Software", "tolvan2png-thumbnail " TOLVAN2PNG_VERSION},
        {"Description", "layout only: the tileset could not be opened"}};
    EXPECT_EQ(text_chunks(dir / "out.png"), marked);
}

// A tileset name that is a link to itself cannot be opened, for anyone:
// the layout, which says so.
TEST(Thumbnail, ATilesetLinkedToItselfGivesTheLayout)
{
    support::TempDir dir;
    write_container(dir / kLevelPath, fixture::level_file(small_level()));
    fs::create_symlink("small.tst", dir / kTilesetPath);
    const support::Outcome r = run_thumbnailer({"-s", "64", kLevelPath, "out.png"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const support::Png png = support::decode_png(dir / "out.png");
    expect_thumbnail_form(png);
    const std::vector<std::pair<std::string, std::string>> marked = {
        {"Software", "tolvan2png-thumbnail " TOLVAN2PNG_VERSION},
        {"Description", "layout only: the tileset could not be opened"}};
    EXPECT_EQ(text_chunks(dir / "out.png"), marked);
}

// The thumbnail goes into the file at the output path as it is: a desktop
// service (tumbler) makes that file, keeps it open and reads the picture
// through its own handle, so the file is truncated and written, never
// replaced; it keeps its inode and its mode. A file that is not there is
// made with mode 0600, as a thumbnail of the user's files should be.
TEST(Thumbnail, TheOutputFileIsWrittenInPlace)
{
    support::TempDir dir;
    write_small(dir.path());
    const fs::path out = dir / "levels/thumb.png";
    fixture::write_file(out, Bytes(5000, 'x')); // longer than the thumbnail
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    const int held = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    const support::Outcome r =
        run_thumbnailer({"-s", "64", kLevelPath, "levels/thumb.png"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat after {};
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    // What the held handle reads is the whole thumbnail.
    Bytes through(static_cast<std::size_t>(after.st_size) + 1);
    const ssize_t got = pread(held, through.data(), through.size(), 0);
    close(held);
    ASSERT_EQ(got, after.st_size);
    through.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(through, support::read_file(out));
    EXPECT_EQ(support::decode_png(out).width, 64u);
    EXPECT_EQ(names_in(dir / "levels"),
              (std::vector<std::string>{"small.tst", "small.tvl", "thumb.png"}));

    const fs::path made = dir / "levels/new.png";
    const support::Outcome m =
        run_thumbnailer({"-s", "64", kLevelPath, "levels/new.png"}, dir.path());
    EXPECT_EQ(m.status, 0) << m.err;
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
