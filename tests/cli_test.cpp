// End-to-end tests of tolvan2png: the real binary, run in a scratch working
// directory, with its exit status, standard output and standard error
// compared whole. Every level and tileset file is made here by the fixture
// builder; the pictures are read back with libpng.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/version.h"
#include "fixture/fixture.h"
#include "small_level.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// ---------------------------------------------------------------------------
// Running the tool.

// Runs the tool with |args| after the program name |argv0|, in |cwd|.
support::Outcome run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::string& argv0 = support::tool_path())
{
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_program(support::tool_path(), argv, cwd);
}

// The name that the usage text shows for |argv0|: a wrapper such as the
// memory checker execs the tool by its path, whatever argv[0] was asked for.
std::string invoked_as(const std::string& argv0)
{
    return support::wrapped() ? support::tool_path() : argv0;
}

std::string usage(const std::string& program)
{
    return "Usage: " + program +
           " [/D] <layer number> <level path> <output image path>\n"
           "Example: " +
           program +
           " 4 \"C:\\My Games\\Tolvan\\battle1.tvl\" \"out.png\"\n"
           "\n"
           "The /D parameter dumps the data streams of the level and its respective\n"
           "tileset into separate files on the working directory.\n";
}

// The tile array's end address changes from run to run; it is printed in
// upper-case hexadecimal at the full width of a pointer. That form is
// replaced by "<address>"; any other form is left as printed, so that the
// comparison shows it.
std::string mask_address(const std::string& out)
{
    static const std::string marker = "until address ";
    const std::size_t at = out.find(marker);
    if (at == std::string::npos)
        return out;
    const std::size_t from = at + marker.size();
    std::size_t to = from;
    while (to < out.size() && std::isxdigit(static_cast<unsigned char>(out[to])) != 0 &&
           std::islower(static_cast<unsigned char>(out[to])) == 0)
        ++to;
    if (to - from != 2 * support::tool_pointer_bytes())
        return out;
    return out.substr(0, from) + "<address>" + out.substr(to);
}

// Standard output after the banner, with the address masked.
std::string body(const support::Outcome& outcome)
{
    return mask_address(support::strip_banner(outcome.out));
}

// Everything in |dir|, by name, for checking that a run created nothing.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// The small level used by most tests (small_level.h), in levels/small.tvl,
// with its tileset levels/small.tst beside it.

using support::small_images;
using support::small_level;
using support::small_tiles;
using support::small_tileset;
using support::write_container;

constexpr std::uint16_t kFlip = fixture::kTileLimitV2;
const std::string kLevelPath = "levels/small.tvl";
const std::string kTilesetPath = "levels/small.tst";

void write_small(const fs::path& dir, const fixture::LevelRecipe& level = small_level(),
                 const fixture::TilesetRecipe& tileset = small_tileset())
{
    write_container(dir / kLevelPath, fixture::level_file(level));
    write_container(dir / kTilesetPath, fixture::tileset_file(tileset));
}

std::function<void(const fs::path&)> write_small_fn()
{
    return [](const fs::path& dir) { write_small(dir); };
}

// What the stages print for the small level, drawing layer 1.
const std::string kListing = "The version of this level is 202.\n"
                             "Layer 1 dimensions are: 70 by 2, related 2, is defined: yes\n"
                             "Layer 2 dimensions are: 9 by 9, related 9, is defined: no\n"
                             "Layer 3 dimensions are: 5 by 1, related 5, is defined: yes\n"
                             "Layer 4 dimensions are: 0 by 0, related 0, is defined: no\n"
                             "Layer 5 dimensions are: 0 by 0, related 0, is defined: no\n"
                             "Layer 6 dimensions are: 0 by 0, related 0, is defined: no\n"
                             "Layer 7 dimensions are: 0 by 0, related 0, is defined: no\n"
                             "Layer 8 dimensions are: 0 by 0, related 0, is defined: no\n"
                             "\n";
const std::string kTilesetLines = "\n"
                                  "The tileset is small.tst.\n"
                                  "Looking for the tileset in levels/small.tst.\n"
                                  "\n";
const std::string kTilesLines =
    "To variable \"tiles\" 8 bytes are reserved - until address <address>\n"
    "Words per row: 1, wasted tiles: 2\n"
    "We have 4 words.\n";
const std::string kPictureLines =
    "version: 200, tileset data1 size: 27652\n"
    "Tile width is 2, pixel width is 64.\n"
    "Animated tiles: numbering starts at 5, reading from lvl data1 offset 15981.\n"
    "Cycling for 4 tiles.\n";

// The pixels of a picture whose tiles, row by row, |columns| to a row, have
// the images |cells|.
std::vector<std::uint8_t> picture_of(const std::vector<fixture::TileImage>& cells,
                                     std::size_t columns)
{
    const std::size_t width = columns * 32;
    std::vector<std::uint8_t> pixels(cells.size() * 1024);
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t row = 0; row < 32; ++row)
            for (std::size_t col = 0; col < 32; ++col)
                pixels[((i / columns) * 32 + row) * width + (i % columns) * 32 + col] =
                    cells[i][row * 32 + col];
    return pixels;
}

bool chunks_are_png(const std::vector<std::string>& chunks)
{
    if (chunks.size() < 4 || chunks[0] != "IHDR" || chunks[1] != "PLTE" || chunks.back() != "IEND")
        return false;
    return std::all_of(chunks.begin() + 2, chunks.end() - 1,
                       [](const std::string& c) { return c == "IDAT"; });
}

// ---------------------------------------------------------------------------
// Banner and command line.

TEST(Banner, IsSixLinesEndingWithTheLibraryLine)
{
    support::TempDir dir;
    const support::Outcome r = run_tool({}, dir.path());
    const std::string rest = support::strip_banner(r.out);
    ASSERT_LE(rest.size(), r.out.size());
    const std::string banner = r.out.substr(0, r.out.size() - rest.size());

    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 6);
    const std::string tail = "\nThis software uses the zlib and libpng libraries\n\n";
    ASSERT_GE(banner.size(), tail.size());
    EXPECT_EQ(banner.substr(banner.size() - tail.size()), tail);
    // Title and two licence lines: none of them empty, the title naming the
    // tool and its version.
    const std::size_t first = banner.find('\n');
    const std::size_t second = banner.find('\n', first + 1);
    const std::size_t third = banner.find('\n', second + 1);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first + 1);
    EXPECT_GT(third, second + 1);
    // The version is the CMake project's.
    EXPECT_EQ(banner.substr(0, first + 1),
              "tolvan2png " TOLVAN2PNG_VERSION
              " - renders a layer of a Tolvan level as a PNG picture\n");
    // Every run, the usage text included, begins with it.
    EXPECT_EQ(rest, usage(invoked_as(support::tool_path())));
}

// The manual page as configured into the build tree names the same version
// as the banner.
TEST(Banner, ManualPageNamesTheSameVersion)
{
    const fixture::Bytes page = support::read_file(TOLVAN_MANUAL_PATH);
    const std::string text(page.begin(), page.end());
    const std::string title = text.substr(0, text.find('\n'));
    EXPECT_EQ(title.rfind(".TH TOLVAN2PNG 1 ", 0), 0u) << title;
    EXPECT_NE(title.find(" \"tolvan2png " TOLVAN2PNG_VERSION "\" "), std::string::npos) << title;
}

// Command lines that end in the usage text, with status 1 and nothing else
// done. The level and tileset exist, so a line taken for a job would show.
TEST(CommandLine, RefusedLinesPrintTheUsageText)
{
    struct Case {
        const char* why;
        std::vector<std::string> args; // after the program name
    };
    const std::string lvl = kLevelPath;
    const Case cases[] = {
        {"no arguments at all", {}},
        {"one argument", {"1"}},
        {"two arguments", {"1", lvl}},
        {"/D with only two more", {"/D", "1", lvl}},
        {"/d with only two more", {"/d", "1", lvl}},
        {"/D alone", {"/D"}},
        {"-D is no option: taken as the layer", {"-D", "1", lvl, "out.png"}},
        {"/x is no option", {"/x", "1", lvl, "out.png"}},
        {"/DD is no option", {"/DD", "1", lvl, "out.png"}},
        {"\"/D \" is no option", {"/D ", "1", lvl, "out.png"}},
        {"the option once only: a second /D is the layer", {"/D", "/D", "1", lvl, "out.png"}},
        {"layer 0", {"0", lvl, "out.png"}},
        {"layer 9", {"9", lvl, "out.png"}},
        {"layer 10", {"10", lvl, "out.png"}},
        {"layer 04: two characters", {"04", lvl, "out.png"}},
        {"layer +5: two characters", {"+5", lvl, "out.png"}},
        {"layer a", {"a", lvl, "out.png"}},
        {"empty layer", {"", lvl, "out.png"}},
        {"a bad layer after /D", {"/D", "9", lvl, "out.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        support::TempDir dir;
        write_small(dir.path());
        const support::Outcome r = run_tool(c.args, dir.path(), "my-tolvan");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(support::strip_banner(r.out), usage(invoked_as("my-tolvan")));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"levels"});
    }
}

// An exec with an empty argument vector. The tool has a branch for an
// argument count of 0 ("File name not passed. Unexpected."), but Linux since
// 5.18 hands such a program one empty argument instead, so on this machine
// the run takes the usage path with an empty program name.
TEST(CommandLine, EmptyArgumentVectorGivesUsageWithEmptyName)
{
#ifdef _WIN32
    GTEST_SKIP() << "the kernel's handling of an empty argument vector: a Windows program gets "
                    "a command line, never a vector, and the C runtime makes argv[0] of an "
                    "empty one";
#endif
    if (support::wrapped())
        GTEST_SKIP() << "a wrapper always passes the tool a program name";
    support::TempDir dir;
    const support::Outcome r = support::run_program(support::tool_path(), {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(support::strip_banner(r.out), usage(""));
    EXPECT_EQ(r.err, "");
}

// The branch for an argument count of 0, which the kernel no longer lets an
// exec reach, called in-process: the banner, then the plain error.
TEST(CommandLine, ArgumentCountZeroIsRefused)
{
    const auto r = support::capture([] { return run(0, nullptr); });
    const std::string& out = r.out;
    const std::string& err = r.err;
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(support::strip_banner(out), "");
    const std::string tail = "\nThis software uses the zlib and libpng libraries\n\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(err, "File name not passed. Unexpected.\n");
}

// "1" to "8" name layers 1 to 8: each renders its own layer, whose size
// differs from every other's. Arguments after the picture path are ignored.
TEST(CommandLine, LayersOneToEightAreAccepted)
{
    fixture::LevelData1Recipe d;
    d.tileset_name = "all.tst";
    d.animated_start = 1000;
    std::array<fixture::TileGrid, 8> tiles{};
    for (int n = 1; n <= 8; ++n) {
        d.layers[static_cast<std::size_t>(n - 1)] = {1, n, n, 9 - n};
        tiles[static_cast<std::size_t>(n - 1)].assign(static_cast<std::size_t>(n * (9 - n)), 0);
    }
    const fixture::ContainerRecipe level = fixture::level_file(fixture::level_with_tiles(d, tiles));
    const fixture::ContainerRecipe tileset =
        fixture::tileset_file(fixture::tileset_with_tiles(small_images()));

    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("layer " + std::to_string(n));
        support::TempDir dir;
        write_container(dir / "all.tvl", level);
        write_container(dir / "all.tst", tileset);
        const std::string picture = "layer" + std::to_string(n) + ".png";
        const support::Outcome r =
            run_tool({std::to_string(n), "all.tvl", picture, "ignored", "also"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string done = "+ [done]\n";
        ASSERT_GE(r.out.size(), done.size());
        EXPECT_EQ(r.out.substr(r.out.size() - done.size()), done);
        const support::Png png = support::decode_png(dir / picture);
        EXPECT_EQ(png.width, static_cast<std::uint32_t>(32 * n));
        EXPECT_EQ(png.height, static_cast<std::uint32_t>(32 * (9 - n)));
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"all.tst", "all.tvl", picture}));
    }
}

// "/D" in a later position is an ordinary argument: with "4 /D a b" the level
// path is /D (which cannot be opened) and the picture path a.
TEST(CommandLine, OptionInSecondPositionIsTheLevelPath)
{
    if (fs::exists("/D"))
        GTEST_SKIP() << "/D exists on this machine";
    support::TempDir dir;
    const support::Outcome r = run_tool({"4", "/D", "a", "b"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(support::strip_banner(r.out), "");
    EXPECT_EQ(r.err, "Could not open the level file for reading: No such file or directory\n"
                     "Could not read level file.\n");
    EXPECT_TRUE(listing(dir.path()).empty());
}

// ---------------------------------------------------------------------------
// The whole job.

TEST(Run, SmallLevelRendersLayerOne)
{
    support::TempDir dir;
    write_small(dir.path());
    const support::Outcome r = run_tool({"1", kLevelPath, "out.png"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The whole output, address aside, spelled out once; the other tests
    // put it together from kListing, kTilesetLines and so on.
    EXPECT_EQ(body(r),
              "The version of this level is 202.\n"
              "Layer 1 dimensions are: 70 by 2, related 2, is defined: yes\n"
              "Layer 2 dimensions are: 9 by 9, related 9, is defined: no\n"
              "Layer 3 dimensions are: 5 by 1, related 5, is defined: yes\n"
              "Layer 4 dimensions are: 0 by 0, related 0, is defined: no\n"
              "Layer 5 dimensions are: 0 by 0, related 0, is defined: no\n"
              "Layer 6 dimensions are: 0 by 0, related 0, is defined: no\n"
              "Layer 7 dimensions are: 0 by 0, related 0, is defined: no\n"
              "Layer 8 dimensions are: 0 by 0, related 0, is defined: no\n"
              "\n"
              "\n"
              "The tileset is small.tst.\n"
              "Looking for the tileset in levels/small.tst.\n"
              "\n"
              "To variable \"tiles\" 8 bytes are reserved - until address <address>\n"
              "Words per row: 1, wasted tiles: 2\n"
              "We have 4 words.\n"
              "version: 200, tileset data1 size: 27652\n"
              "Tile width is 2, pixel width is 64.\n"
              "Animated tiles: numbering starts at 5, reading from lvl data1 offset 15981.\n"
              "Cycling for 4 tiles.\n"
              "..+ [done]\n");

    const support::Png png = support::decode_png(dir / "out.png");
    EXPECT_EQ(png.width, 64u);
    EXPECT_EQ(png.height, 64u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, 3);
    EXPECT_EQ(png.interlace, 0);
    EXPECT_TRUE(chunks_are_png(png.chunks));
    EXPECT_EQ(png.palette, fixture::picture_palette(fixture::distinct_palette()));
    const auto images = small_images();
    EXPECT_EQ(png.pixels,
              picture_of({images[1], fixture::mirrored(images[2]), images[3], images[0]}, 2));
}

// The tileset is the level's name in its folder, or the one name there
// that matches it in another letter case, as Windows finds it: a level
// made on Windows may name small.tst where the folder holds SMALL.TST.
// Standard output names the path as the level spells it.
TEST(Run, TheTilesetIsFoundInAnotherLetterCase)
{
    const auto images = small_images();
    const Bytes tileset = fixture::container_bytes(fixture::tileset_file(small_tileset()));
    const Bytes not_a_tileset(600, 0x5A);
    const std::string refused = "Could not open the tileset file for reading: No such file or "
                                "directory\n"
                                "Several files match the tileset name in other letter cases: "
                                "SMALL.TST, Small.tst\n"
                                "Could not read the tileset header and decompress its streams.\n";
    const struct {
        const char* why;
        std::vector<std::pair<std::string, Bytes>> files; // in levels/, beside the level
        int status;
        std::string err;
    } cases[] = {
        {"another case only", {{"SMALL.TST", tileset}}, 0, ""},
        {"the exact name first, whatever else matches",
         {{"small.tst", tileset}, {"SMALL.TST", not_a_tileset}, {"Small.tst", not_a_tileset}},
         0,
         ""},
        {"two in other cases: neither is taken",
         {{"SMALL.TST", tileset}, {"Small.tst", tileset}},
         1,
         refused},
        // Letters beyond ASCII are not folded: no match at all.
        {"no name that matches",
         {{"sm\xC3\x85ll.tst", tileset}},
         1,
         "Could not open the tileset file for reading: No such file or directory\n"
         "Could not read the tileset header and decompress its streams.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        support::TempDir dir;
        write_container(dir / kLevelPath, fixture::level_file(small_level()));
        for (const auto& [name, bytes] : c.files)
            fixture::write_file(dir / "levels" / fs::path(std::u8string(name.begin(), name.end())),
                                bytes);
        // A folder that compares names as Windows does holds one file for
        // names that differ only in case.
        if (listing(dir / "levels").size() != c.files.size() + 1) {
            std::cout << "[ SKIPPED  ] " << c.why
                      << ": this folder cannot hold names that differ only in letter case\n";
            continue;
        }
        const support::Outcome r = run_tool({"1", kLevelPath, "out.png"}, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(body(r), kListing + kTilesetLines);
            EXPECT_FALSE(fs::exists(dir / "out.png"));
            continue;
        }
        EXPECT_EQ(body(r), kListing + kTilesetLines + kTilesLines + kPictureLines + "..+ [done]\n");
        EXPECT_EQ(support::decode_png(dir / "out.png").pixels,
                  picture_of({images[1], fixture::mirrored(images[2]), images[3], images[0]}, 2));
    }
}

// Paths beyond any one code page, for the level (and so its directory,
// where the tileset is looked for) and the picture. On Windows the tool's
// manifest makes its command line and fopen UTF-8.
TEST(Run, PathsBeyondTheAnsiCodePage)
{
    support::TempDir dir;
    const std::string levels = "l\u00e9vels \u65e5\u672c \u0416\u2713";
    const fs::path level_dir =
        dir.path() / fs::path(std::u8string(u8"l\u00e9vels \u65e5\u672c \u0416\u2713"));
    write_container(level_dir / "small.tvl", fixture::level_file(small_level()));
    write_container(level_dir / "small.tst", fixture::tileset_file(small_tileset()));
    const std::string picture = levels + "/\u00fcber \u03a9.png";

    const support::Outcome r = run_tool({"3", levels + "/small.tvl", picture}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string looking = "Looking for the tileset in " + levels + "/small.tst.\n";
    EXPECT_NE(r.out.find(looking), std::string::npos) << r.out;
    const auto images = small_images();
    EXPECT_EQ(
        support::decode_png(level_dir / fs::path(std::u8string(u8"\u00fcber \u03a9.png"))).pixels,
        picture_of({images[1], images[2], images[3], images[4], images[1]}, 5));
}

// Standard output and error are text: on Windows the C runtime ends each
// line in "\r\n", as every Windows program's lines end; elsewhere in "\n".
TEST(Run, StandardStreamsAreText)
{
    support::TempDir dir;
    write_small(dir.path());
    const support::Outcome r = run_tool({"1", kLevelPath, "missing/out.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.out.empty());
    ASSERT_FALSE(r.err.empty());
    const auto lines = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
#ifdef _WIN32
    const std::string end = "\r\n";
#else
    const std::string end = "\n";
#endif
    std::string out_expected;
    for (const char c : r.out)
        out_expected += c == '\n' ? end : std::string(1, c);
    std::string err_expected;
    for (const char c : r.err)
        err_expected += c == '\n' ? end : std::string(1, c);
    EXPECT_EQ(r.raw_out, out_expected);
    EXPECT_EQ(r.raw_err, err_expected);
    EXPECT_GT(lines(r.out), 20u);
    EXPECT_EQ(lines(r.err), 2u);
}

#ifdef _WIN32
// A level path of a drive and a file name, with no separator, names a file
// in that drive's current directory: the tileset is looked for there too,
// as "C:<name>".
TEST(Run, DriveRelativeLevelPathKeepsItsDrive)
{
    support::TempDir dir;
    write_container(dir / "small.tvl", fixture::level_file(small_level()));
    write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
    // The scratch directory is the tool's working directory, and so the
    // current directory of its drive.
    const std::string drive = dir.path().root_name().string();
    ASSERT_EQ(drive.size(), 2u);

    const support::Outcome r = run_tool({"3", drive + "small.tvl", "out.png"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string looking = "Looking for the tileset in " + drive + "small.tst.\n";
    EXPECT_NE(r.out.find(looking), std::string::npos) << r.out;
    EXPECT_NO_THROW(support::decode_png(dir / "out.png"));
}
#endif

// An existing picture file is replaced, and nothing else is left beside it.
TEST(Run, ReplacesAnExistingPicture)
{
    support::TempDir dir;
    write_small(dir.path());
    fixture::write_file(dir / "out.png", Bytes(100000, 0x55));
    const support::Outcome r = run_tool({"3", kLevelPath, "out.png"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const support::Png png = support::decode_png(dir / "out.png");
    const auto images = small_images();
    EXPECT_EQ(png.pixels, picture_of({images[1], images[2], images[3], images[4], images[1]}, 5));
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"levels", "out.png"}));
}

// Each stage that fails ends the run with its own message, the driver's
// summary line and status 1; nothing after it runs.
TEST(Run, FailingStagesEndTheRun)
{
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> prepare; // writes the files
        std::vector<std::string> args;
        std::string out; // after the banner, address masked
        std::string err;
    };
    const std::vector<std::string> layer1 = {"1", kLevelPath, "out.png"};
    const auto level_edited = [](const std::function<void(fixture::ContainerRecipe&)>& edit) {
        return [edit](const fs::path& d) {
            fixture::ContainerRecipe level = fixture::level_file(small_level());
            edit(level);
            write_container(d / kLevelPath, level);
            write_container(d / kTilesetPath, fixture::tileset_file(small_tileset()));
        };
    };
    const auto tileset_edited = [](const std::function<void(fixture::ContainerRecipe&)>& edit) {
        return [edit](const fs::path& d) {
            fixture::ContainerRecipe tileset = fixture::tileset_file(small_tileset());
            edit(tileset);
            write_container(d / kLevelPath, fixture::level_file(small_level()));
            write_container(d / kTilesetPath, tileset);
        };
    };
    const Case cases[] = {
        {"no level file",
         [](const fs::path& d) {
             write_container(d / kTilesetPath, fixture::tileset_file(small_tileset()));
         },
         layer1, "",
         "Could not open the level file for reading: No such file or directory\n"
         "Could not read level file.\n"},
        {"a damaged block in the level", level_edited([](fixture::ContainerRecipe& f) {
             f.streams[2].block = Bytes{0x78, 0x9C, 0x01, 0x02};
         }),
         layer1, "",
         "Error uncompressing stream.\n"
         "Could not read level file.\n"},
        {"a negative compressed size in the level: the reader's lack of memory is no status 2",
         level_edited([](fixture::ContainerRecipe& f) { f.streams[1].compressed_size = -1; }),
         layer1, "",
         "Could not allocate memory\n"
         "Could not read level file.\n"},
        {"the tileset given as the level",
         write_small_fn(),
         {"1", kTilesetPath, "out.png"},
         "",
         "This does not appear to be a valid Tolvan level file.\n"
         "Could not read level file.\n"},
        {"level data1 refused: version 0x203 with a data1 of version 0x202",
         level_edited([](fixture::ContainerRecipe& f) { f.version = fixture::kLevelV3; }), layer1,
         "The version of this level is 203.\n",
         "Bad level stream 1 or LEVL version support not implemented\n"
         "Error reading lvl data1 (general information)\n"},
        {"level data4 one byte too long",
         level_edited([](fixture::ContainerRecipe& f) { f.streams[3].raw.push_back(0); }), layer1,
         "The version of this level is 202.\n",
         "Bad level stream 4 (unexpected size): Success\n"
         "Error reading lvl data1 (general information)\n"},
        {"a tileset name that leads out of the level's directory",
         [](const fs::path& d) {
             fixture::LevelRecipe level = small_level();
             level.data1.tileset_name = "../small.tst";
             write_container(d / kLevelPath, fixture::level_file(level));
             write_container(d / "small.tst", fixture::tileset_file(small_tileset()));
         },
         layer1, "The version of this level is 202.\n",
         "Bad level stream 1 (the tileset name is not a plain file name)\n"
         "Error reading lvl data1 (general information)\n"},
        {"the chosen layer is not defined: the tileset is not even looked for",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::level_file(small_level()));
         },
         {"2", kLevelPath, "out.png"},
         kListing,
         "The selected layer is not defined for the given level.\n"},
        {"no tileset in the level's directory (one in the working directory does not count)",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::level_file(small_level()));
             write_container(d / "small.tst", fixture::tileset_file(small_tileset()));
         },
         layer1, kListing + kTilesetLines,
         "Could not open the tileset file for reading: No such file or directory\n"
         "Could not read the tileset header and decompress its streams.\n"},
        {"a level file given as the tileset",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::level_file(small_level()));
             write_container(d / kTilesetPath, fixture::level_file(small_level()));
         },
         layer1, kListing + kTilesetLines,
         "This does not appear to be a valid Tolvan tileset file.\n"
         "Could not read the tileset header and decompress its streams.\n"},
        {"a tileset stream longer than declared", tileset_edited([](fixture::ContainerRecipe& f) {
             f.streams[1].uncompressed_size =
                 static_cast<std::int32_t>(f.streams[1].raw.size()) - 1;
         }),
         layer1, kListing + kTilesetLines,
         "Error uncompressing stream.\n"
         "Could not read the tileset header and decompress its streams.\n"},
        // Refused once the tile array is made: its line comes first.
        {"level data3 of 12 bytes: not a whole number of words",
         level_edited([](fixture::ContainerRecipe& f) { f.streams[2].raw.resize(12); }), layer1,
         kListing + kTilesetLines +
             "To variable \"tiles\" 8 bytes are reserved - until address <address>\n",
         "Bad level stream 3 (the size is not a positive number multiple of 4): Success\n"
         "Could not build layer tile array.\n"},
        {"a tileset of version 0x201 with a data1 of version 0x200",
         tileset_edited([](fixture::ContainerRecipe& f) { f.version = fixture::kTilesetV3; }),
         layer1,
         kListing + kTilesetLines + kTilesLines + "version: 201, tileset data1 size: 27652\n",
         "Bad tileset stream 1\n"
         "Could not build the picture for the tile array.\n"},
        {"a tile number not below the tile limit, in the second row: flip bit cleared first",
         [](const fs::path& d) {
             auto tiles = small_tiles();
             tiles[0][2] = 2048 | kFlip;
             write_small(d, small_level(tiles));
         },
         layer1, kListing + kTilesetLines + kTilesLines + kPictureLines + ".tile is 2048\n",
         "Could not build the picture for the tile array.\n"},
        {"a picture path in a directory that does not exist",
         write_small_fn(),
         {"1", kLevelPath, "missing/out.png"},
         kListing + kTilesetLines + kTilesLines +
             "version: 200, tileset data1 size: 27652\n"
             "Tile width is 2, pixel width is 64.\n"
             "Animated tiles: numbering starts at 5, reading from lvl data1 offset 15981.\n",
         "Error starting to write picture.\n"
         "Could not build the picture for the tile array.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        support::TempDir dir;
        c.prepare(dir.path());
        const support::Outcome r = run_tool(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(body(r), c.out);
        EXPECT_EQ(r.err, c.err);
        // Not even where drawing stopped half-way, nor under another name.
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        for (const std::string& name : listing(dir.path()))
            EXPECT_EQ(name.rfind(".out.png.", 0), std::string::npos) << name;
    }
}

// A full disk under the picture: the small picture fits the C library's
// file buffer, so the failure shows at the close, after the last row.
TEST(Run, FullDiskUnderThePictureFailsAtTheClose)
{
    if (support::other_command())
        GTEST_SKIP() << "where a full disk shows depends on the C library's file buffer: "
                        "musl's (the WebAssembly build's) holds 1 KiB, so libpng's write "
                        "fails in the last row instead";
    support::TempDir dir;
    write_small(dir.path());
    const support::Outcome r = run_tool({"1", kLevelPath, "/dev/full"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(body(r), kListing + kTilesetLines + kTilesLines + kPictureLines + "..");
    EXPECT_EQ(r.err, "Error writing the picture file: No space left on device\n"
                     "Could not build the picture for the tile array.\n");
}

// ---------------------------------------------------------------------------
// Memory follows what the files hold, not what their size tables claim.

// Files whose sizes claim far more than they hold, and a layer whose band
// would be hundreds of megabytes. Each case fails as the data says, at the
// stage the data is refused in, whatever memory the claims ask for.
struct ClaimCase {
    const char* why;
    std::function<void(const fs::path&)> prepare;
    std::string out_tail; // the end of standard output after the banner
    std::string err;
    int status;
};

// Every size in the table of |recipe| set to 2 GiB - 1.
fixture::ContainerRecipe claiming_2g(fixture::ContainerRecipe recipe)
{
    for (fixture::StreamRecipe& stream : recipe.streams) {
        stream.compressed_size = INT32_MAX;
        stream.uncompressed_size = INT32_MAX;
    }
    return recipe;
}

// 300000 tiles: a band of 300000 * 1024 bytes, more than 256 MiB.
constexpr std::int32_t kWideLayer = 300000;

std::vector<ClaimCase> claim_cases()
{
    return {
        // The whole level after the size table is taken for data1, whose
        // stream ends long before 2 GiB.
        {"a level of a few hundred bytes whose every size claims 2 GiB",
         [](const fs::path& d) {
             write_container(d / kLevelPath, claiming_2g(fixture::level_file(small_level())));
             write_container(d / kTilesetPath, fixture::tileset_file(small_tileset()));
         },
         "", "Error uncompressing stream.\nCould not read level file.\n", 1},
        {"level data1 claiming 2 GiB, its block as it is",
         [](const fs::path& d) {
             fixture::ContainerRecipe level = fixture::level_file(small_level());
             level.streams[0].uncompressed_size = INT32_MAX;
             write_container(d / kLevelPath, level);
             write_container(d / kTilesetPath, fixture::tileset_file(small_tileset()));
         },
         "", "Error uncompressing stream.\nCould not read level file.\n", 1},
        {"a tileset whose every size claims 2 GiB",
         [](const fs::path& d) {
             write_container(d / kLevelPath, fixture::level_file(small_level()));
             write_container(d / kTilesetPath, claiming_2g(fixture::tileset_file(small_tileset())));
         },
         kTilesetLines,
         "Error uncompressing stream.\n"
         "Could not read the tileset header and decompress its streams.\n",
         1},
        // The tileset is refused before the band is made.
        {"a layer 300000 tiles wide with a tileset of an unknown format",
         [](const fs::path& d) {
             fixture::LevelData1Recipe d1 = small_level().data1;
             d1.layers[0] = {1, kWideLayer, kWideLayer, 1};
             std::array<fixture::TileGrid, 8> tiles = small_tiles();
             tiles[0] = fixture::TileGrid(static_cast<std::size_t>(kWideLayer), 1);
             write_container(d / kLevelPath,
                             fixture::level_file(fixture::level_with_tiles(d1, tiles)));
             fixture::TilesetRecipe tileset = small_tileset();
             tileset.version = fixture::kTilesetV3;
             write_container(d / kTilesetPath, fixture::tileset_file(tileset));
         },
         "version: 201, tileset data1 size: 27652\n",
         "Bad tileset stream 1\nCould not build the picture for the tile array.\n", 1},
        {"the small level, drawn", write_small_fn(), kPictureLines + "..+ [done]\n", "", 0},
    };
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Memory, SizesClaimedButNotHeldChangeNoMessage)
{
    for (const ClaimCase& c : claim_cases()) {
        SCOPED_TRACE(c.why);
        support::TempDir dir;
        c.prepare(dir.path());
        const support::Outcome r = run_tool({"1", kLevelPath, "out.png"}, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(ends_with(body(r), c.out_tail)) << body(r);
        EXPECT_EQ(r.err, c.err);
    }
}

// The same runs with 256 MiB of address space, as "ulimit -v 262144" gives:
// each must print exactly what it prints without the limit. A claim that
// the tool took at its word would fail there for lack of memory.
TEST(Memory, SizesClaimedButNotHeldNeedNoMemoryForTheClaim)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit of a process's address space to start a program under";
#else
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow "
                    "memory: the tool cannot start under an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow "
                    "memory: the tool cannot start under an address-space limit";
#endif
#endif
    if (support::other_command())
        GTEST_SKIP() << "the WebAssembly build's engine reserves gigabytes of address space "
                        "for its memory: it cannot start under an address-space limit";
    if (support::wrapped())
        GTEST_SKIP() << "the memory checker's own allocator and shadow memory need more "
                        "address space than the limit gives";
    constexpr std::uint64_t kLimit = std::uint64_t{256} << 20;
    for (const ClaimCase& c : claim_cases()) {
        SCOPED_TRACE(c.why);
        support::TempDir dir;
        c.prepare(dir.path());
        const std::vector<std::string> args = {support::tool_path(), "1", kLevelPath, "out.png"};
        const support::Outcome free = support::run_program(support::tool_path(), args, dir.path());
        const support::Outcome limited =
            support::run_program_limited(kLimit, support::tool_path(), args, dir.path());
        EXPECT_EQ(limited.status, c.status);
        EXPECT_EQ(limited.signal, 0);
        EXPECT_EQ(body(limited), body(free));
        EXPECT_EQ(limited.err, free.err);
        EXPECT_EQ(limited.err, c.err);
    }
#endif
}

// ---------------------------------------------------------------------------
// The picture reaches its path whole, or the path keeps what it had.

// What stood at the picture path before a run: nothing, or an earlier
// picture (any bytes will do; they must come through unchanged).
struct Before {
    const char* what;
    bool old_picture;
};
const Before kBefore[] = {{"no picture before", false}, {"an old picture before", true}};
const Bytes kOldPicture(3000, 0x5A);

void put_before(const fs::path& path, const Before& before)
{
    if (before.old_picture)
        fixture::write_file(path, kOldPicture);
}

// Whether |name| is one of the tool's temporary files for |picture|:
// ".<picture>.XXXXXX", X a digit or a lower-case letter.
bool is_temporary_of(const std::string& name, const std::string& picture)
{
    const std::string prefix = "." + picture + ".";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isdigit(c) != 0 || std::islower(c) != 0; });
}

// The picture path as a failed run must leave it, and nothing else in
// |dir| but |others| (a temporary file among them, when |temporaries|).
void expect_as_before(const fs::path& dir, const std::string& picture, const Before& before,
                      std::vector<std::string> others, std::size_t temporaries = 0)
{
    if (before.old_picture) {
        others.push_back(picture);
        EXPECT_EQ(support::read_file(dir / picture), kOldPicture);
    } else {
        EXPECT_FALSE(fs::exists(dir / picture));
    }
    std::vector<std::string> names = listing(dir);
    const auto temporary = [&](const std::string& name) { return is_temporary_of(name, picture); };
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(names.begin(), names.end(), temporary)),
              temporaries);
    names.erase(std::remove_if(names.begin(), names.end(), temporary), names.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(names, others);
}

// Writes levels/small.tvl whose layer 1 is |rw| x |h| tiles, row by row
// |tiles| (all tile 1 when empty), with |tileset| beside it.
void write_layer(const fs::path& dir, int rw, int h, const fixture::TileGrid& tiles = {},
                 const fixture::TilesetRecipe& tileset = small_tileset())
{
    fixture::LevelData1Recipe d;
    d.tileset_name = "small.tst";
    d.layers[0] = {1, rw, rw, h};
    d.animated_start = 1000; // no animated tiles
    std::array<fixture::TileGrid, 8> grids{};
    grids[0] = tiles.empty() ? fixture::TileGrid(std::size_t(rw) * std::size_t(h), 1) : tiles;
    write_container(dir / kLevelPath, fixture::level_file(fixture::level_with_tiles(d, grids)));
    write_container(dir / kTilesetPath, fixture::tileset_file(tileset));
}

#ifndef _WIN32
// For the failed writes below, which need a POSIX file size limit.

// A layer 64 tiles wide and 2 high of tiles that do not compress: its first
// band overflows libpng's buffer and the C library's, so that a failing
// write shows inside libpng, before the first dot.
void write_noisy(const fs::path& dir)
{
    std::vector<fixture::TileImage> images(64);
    std::uint32_t seed = 4242;
    for (fixture::TileImage& image : images)
        for (std::uint8_t& p : image) {
            seed = seed * 1103515245u + 12345u;
            p = static_cast<std::uint8_t>(seed >> 24);
        }
    fixture::TileGrid tiles;
    for (int row = 0; row < 2; ++row)
        for (std::uint16_t n = 0; n < 64; ++n)
            tiles.push_back(n);
    write_layer(dir, 64, 2, tiles, fixture::tileset_with_tiles(images));
}

// |text| without |suffix|, which it must end with.
std::string without_suffix(const std::string& text, const std::string& suffix)
{
    EXPECT_GE(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), suffix.size())), suffix);
    return text.substr(0, text.size() - std::min(text.size(), suffix.size()));
}
#endif

// Drawing or libpng stops the run after the picture was begun: the picture
// path keeps what it had, and no temporary file is left.
TEST(PictureInPlace, AFailedRunLeavesThePicturePathAsItWas)
{
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> prepare;
        std::string out; // after the banner, address masked
        std::string err;
    };
    const std::string too_wide_lines =
        "To variable \"tiles\" 62502 bytes are reserved - until address <address>\n"
        "Words per row: 7813, wasted tiles: 1\n"
        "We have 2 words.\n"
        "version: 200, tileset data1 size: 27652\n"
        "Tile width is 31251, pixel width is 1000032.\n"
        "Animated tiles: numbering starts at 1000, reading from lvl data1 offset 15981.\n";
    const std::string too_tall_lines =
        "To variable \"tiles\" 62502 bytes are reserved - until address <address>\n"
        "Words per row: 1, wasted tiles: 3\n"
        "We have 1 words.\n"
        "version: 200, tileset data1 size: 27652\n"
        "Tile width is 1, pixel width is 32.\n"
        "Animated tiles: numbering starts at 1000, reading from lvl data1 offset 15981.\n";
    const auto listing_of = [](int rw, int h) {
        std::string text = "The version of this level is 202.\n";
        text += "Layer 1 dimensions are: " + std::to_string(rw) + " by " + std::to_string(h) +
                ", related " + std::to_string(rw) + ", is defined: yes\n";
        for (int n = 2; n <= 8; ++n)
            text += "Layer " + std::to_string(n) + " dimensions are: 0 by 0, related 0, " +
                    "is defined: no\n";
        return text + "\n" + kTilesetLines;
    };
    const Case cases[] = {
        {"a tile number not below the tile limit, in the second row",
         [](const fs::path& d) {
             auto tiles = small_tiles();
             tiles[0][2] = 2048;
             write_small(d, small_level(tiles));
         },
         kListing + kTilesetLines + kTilesLines + kPictureLines + ".tile is 2048\n",
         "Could not build the picture for the tile array.\n"},
        {"libpng refuses a picture 1,000,032 pixels wide",
         [](const fs::path& d) { write_layer(d, 31251, 1); }, listing_of(31251, 1) + too_wide_lines,
         "libpng warning: Image width exceeds user limit in IHDR\n"
         "libpng error: Invalid IHDR data\n"
         "Error starting to write picture.\n"
         "Could not build the picture for the tile array.\n"},
        {"libpng refuses a picture 1,000,032 pixels high",
         [](const fs::path& d) { write_layer(d, 1, 31251); }, listing_of(1, 31251) + too_tall_lines,
         "libpng warning: Image height exceeds user limit in IHDR\n"
         "libpng error: Invalid IHDR data\n"
         "Error starting to write picture.\n"
         "Could not build the picture for the tile array.\n"},
    };
    for (const Case& c : cases) {
        for (const Before& before : kBefore) {
            SCOPED_TRACE(std::string(c.why) + ", " + before.what);
            support::TempDir dir;
            c.prepare(dir.path());
            put_before(dir / "out.png", before);
            const support::Outcome r = run_tool({"1", kLevelPath, "out.png"}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(body(r), c.out);
            EXPECT_EQ(r.err, c.err);
            expect_as_before(dir.path(), "out.png", before, {"levels"});
        }
    }
}

// A write of the picture that fails, as on a full disk (here a limit on
// the size of the files that the tool may write: every write past it
// fails): the picture path keeps what it had, and no temporary file is
// left.
TEST(PictureInPlace, AFailedWriteLeavesThePicturePathAsItWas)
{
#ifdef _WIN32
    GTEST_SKIP() << "the failing write comes from a POSIX file size limit (RLIMIT_FSIZE), "
                    "which Windows does not have";
#else
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> prepare;
        std::string unwritten; // the end of a complete run's output that is not printed
        std::string err;
        bool glibc_buffer; // the case relies on the size of glibc's file buffer
    };
    const Case cases[] = {
        // The whole small picture fits the C library's file buffer: the
        // write fails when it is flushed at the close, after the last row.
        {"at the close", write_small_fn(), "+ [done]\n",
         "Error writing the picture file: File too large\n"
         "Could not build the picture for the tile array.\n",
         true},
        // The first band overflows the buffers: libpng's write fails.
        {"inside libpng", write_noisy, "..+ [done]\n",
         "libpng error: Write Error\n"
         "Error writing the picture file: File too large\n"
         "Could not build the picture for the tile array.\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.glibc_buffer && support::other_command()) {
            std::printf("skipped \"%s\": where the failure shows depends on the C library's "
                        "file buffer, and musl's (the WebAssembly build's) holds only 1 KiB\n",
                        c.why);
            continue;
        }
        support::TempDir reference;
        c.prepare(reference.path());
        const support::Outcome complete = run_tool({"1", kLevelPath, "out.png"}, reference.path());
        ASSERT_EQ(complete.status, 0) << complete.err;
        ASSERT_GT(fs::file_size(reference / "out.png"), 200u);

        for (const Before& before : kBefore) {
            SCOPED_TRACE(before.what);
            support::TempDir dir;
            c.prepare(dir.path());
            put_before(dir / "out.png", before);
            std::vector<std::string> argv{support::tool_path(), "1", kLevelPath, "out.png"};
            support::StartOptions options;
            options.file_size_limit = 200;
            support::Started started =
                support::start_program(support::tool_path(), argv, dir.path(), options);
            const support::Outcome r = support::finish_program(started);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(body(r), without_suffix(body(complete), c.unwritten));
            EXPECT_EQ(r.err, c.err);
            expect_as_before(dir.path(), "out.png", before, {"levels"});
        }
    }
#endif
}

// Ctrl-C in the middle of a large layer: the picture path keeps what it
// had, and the interrupted run removes its temporary file. The browser
// build's Node command leaves it: Node's own handling of the signal ends
// the program, and no handler of the program's could run while its code
// holds Node's one thread.
TEST(PictureInPlace, AnInterruptedRunLeavesThePicturePathAsItWas)
{
#ifdef _WIN32
    GTEST_SKIP() << "sends SIGINT to a run that waits at a full pipe; Windows has neither "
                    "signals to send to another process nor a pipe of a size to choose";
#else
    for (const Before& before : kBefore) {
        SCOPED_TRACE(before.what);
        support::TempDir dir;
        // 20000 rows print 20000 dots, more than the narrow output pipe and
        // the C library's buffer hold: the run stops at a write of its
        // progress, deep inside the layer, until the pipe is read.
        write_layer(dir.path(), 1, 20000);
        put_before(dir / "out.png", before);
        std::vector<std::string> argv{support::tool_path(), "1", kLevelPath, "out.png"};
        support::StartOptions options;
        options.narrow_output = true;
        support::Started started =
            support::start_program(support::tool_path(), argv, dir.path(), options);
        // The temporary picture appears once the picture is begun; the
        // run cannot end before the pipe is read. The wait is bounded only
        // so that a run that never begins its picture fails the test.
        bool begun = false;
        for (int i = 0; i < 6000 && !begun && support::still_running(started); ++i) {
            for (const std::string& name : listing(dir.path()))
                begun = begun || is_temporary_of(name, "out.png");
            if (!begun)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool running = support::still_running(started);
        const support::Outcome r = support::finish_program(started, SIGINT);
        ASSERT_TRUE(begun) << "no temporary picture appeared\n" << r.err;
        EXPECT_TRUE(running) << "the run ended before it was interrupted";
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_EQ(r.err, "");
        EXPECT_LT(std::count(r.out.begin(), r.out.end(), '.'), 20000);
        expect_as_before(dir.path(), "out.png", before, {"levels"},
                         support::other_command() ? 1 : 0);
    }
#endif
}

#ifndef _WIN32
// The umask of this process, which the tool inherits.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(umask(mask)) {}
    ~Umask() { umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};
#endif

// The picture is a new file: it has the permissions of any new file, 0666
// less the umask, whatever the mode of the picture that it replaces.
TEST(PictureInPlace, ThePictureHasTheModeOfANewFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits and the umask; a Windows file has neither";
#else
    const struct {
        mode_t umask;
        mode_t old_mode; // of an old picture; 0 for none
    } cases[] = {
        {022, 0}, {077, 0}, {002, 0}, {027, 0}, {022, 0600}, {077, 0644}, {002, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "umask 0" << std::oct << c.umask << ", old mode 0" << c.old_mode);
        support::TempDir dir;
        write_small(dir.path());
        if (c.old_mode != 0) {
            fixture::write_file(dir / "out.png", kOldPicture);
            ASSERT_EQ(chmod((dir / "out.png").c_str(), c.old_mode), 0);
        }
        support::Outcome r;
        {
            const Umask mask(c.umask);
            r = run_tool({"3", kLevelPath, "out.png"}, dir.path());
        }
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat((dir / "out.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~c.umask);
    }
#endif
}

// A symbolic link at the picture path is followed: the file that it leads
// to is replaced (by a temporary file beside it, not beside the link), or
// kept when the run fails, and the link stays as it is.
TEST(PictureInPlace, ALinkIsFollowedAndStays)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links; Windows makes them only with a privilege, and Wine "
                    "makes none";
#else
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> links; // name, contents
        std::string target;                                     // where they lead
    };
    const Case cases[] = {
        {"a relative link into another directory",
         {{"out.png", "pictures/p.png"}},
         "pictures/p.png"},
        {"a link to a link",
         {{"out.png", "pictures/link.png"}, {"pictures/link.png", "p.png"}},
         "pictures/p.png"},
        {"an absolute link", {{"out.png", "<dir>/pictures/p.png"}}, "pictures/p.png"},
    };
    for (const Case& c : cases) {
        for (const bool fails : {false, true}) {
            for (const Before& before : kBefore) {
                SCOPED_TRACE(std::string(c.why) + (fails ? ", a failed run, " : ", ") +
                             before.what);
                support::TempDir dir;
                auto tiles = small_tiles();
                if (fails)
                    tiles[2][4] = 2048; // layer 3's last tile
                write_small(dir.path(), small_level(tiles));
                fs::create_directory(dir / "pictures");
                for (const auto& [name, contents] : c.links) {
                    std::string to = contents;
                    if (to.rfind("<dir>", 0) == 0)
                        to = dir.path().string() + to.substr(5);
                    fs::create_symlink(to, dir / name);
                }
                put_before(dir / c.target, before);

                const support::Outcome r = run_tool({"3", kLevelPath, "out.png"}, dir.path());
                EXPECT_EQ(r.status, fails ? 1 : 0) << r.err;
                for (const auto& [name, contents] : c.links)
                    EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
                const fs::path target = dir / c.target;
                std::vector<std::string> others;
                for (const auto& [name, contents] : c.links)
                    if (fs::path(name).parent_path() == "pictures")
                        others.push_back(fs::path(name).filename().string());
                if (fails) {
                    expect_as_before(target.parent_path(), "p.png", before, others);
                } else {
                    const auto images = small_images();
                    EXPECT_EQ(
                        support::decode_png(target).pixels,
                        picture_of({images[1], images[2], images[3], images[4], images[1]}, 5));
                    others.emplace_back("p.png");
                    std::sort(others.begin(), others.end());
                    EXPECT_EQ(listing(target.parent_path()), others);
                }
                EXPECT_EQ(listing(dir.path()),
                          (std::vector<std::string>{"levels", "out.png", "pictures"}));
            }
        }
    }
#endif
}

// A picture path that names no regular file (a device, a pipe, directly or
// through a link) is written as it is: nothing is made beside it, and the
// link stays.
TEST(PictureInPlace, APathThatIsNoRegularFileIsWrittenAsItIs)
{
    struct Case {
        const char* picture;
        const char* link_to; // the picture is a link to this, when not null
        bool on_stdout;      // the picture comes out on standard output
        const char* place;   // the directory where no temporary file may appear
    };
#ifdef _WIN32
    const Case cases[] = {{"NUL", nullptr, false, "."}};
#else
    const Case cases[] = {
        {"/dev/null", nullptr, false, "/dev"},
        {"null.png", "/dev/null", false, "/dev"},
        // A pipe, as standard output is to this test.
        {"/dev/stdout", nullptr, true, "/dev"},
        {"stdout.png", "/dev/stdout", true, "/dev"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        if (c.on_stdout && support::other_command()) {
            std::printf("skipped \"%s\": the browser build's Node file system writes every "
                        "byte at a position, which a pipe refuses (\"Illegal seek\")\n",
                        c.picture);
            continue;
        }
        support::TempDir dir;
        write_small(dir.path());
        std::vector<std::string> expected{"levels"};
        if (c.link_to != nullptr) {
            fs::create_symlink(c.link_to, dir / c.picture);
            expected.emplace_back(c.picture);
        }
        const fs::path place = fs::path(c.place).is_absolute() ? fs::path(c.place) : dir.path();
        const std::vector<std::string> place_before = listing(place);

        const support::Outcome r = run_tool({"3", kLevelPath, c.picture}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.on_stdout) {
            EXPECT_NE(r.raw_out.find("\x89PNG\r\n\x1a\n"), std::string::npos);
            EXPECT_NE(r.raw_out.find("IEND"), std::string::npos);
        }
        if (c.link_to != nullptr) {
            EXPECT_EQ(fs::read_symlink(dir / c.picture), c.link_to);
        }
        EXPECT_EQ(listing(dir.path()), expected);
        if (place != dir.path()) {
            EXPECT_EQ(listing(place), place_before);
        }
    }
}

// Where no new file can be made beside the picture, the picture is written
// in place as before: a name so long that the temporary file's 8 more
// characters exceed the system's limit on a file name (255 bytes), and a
// directory that the user may not add files to.
TEST(PictureInPlace, WhereNoNewFileCanBeMadeThePictureIsWrittenInPlace)
{
#ifdef _WIN32
    GTEST_SKIP() << "a name of 250 characters takes the whole path past Windows' MAX_PATH, "
                    "where the picture cannot be made at all; and a directory's read-only "
                    "attribute does not keep files out of it";
#else
    const struct {
        const char* why;
        std::string picture;
        bool locked; // the directory may not be added to
    } cases[] = {
        {"a name of 250 bytes", std::string(246, 'p') + ".png", false},
        {"a directory locked against new files", "out.png", true},
    };
    for (const auto& c : cases) {
        for (const Before& before : kBefore) {
            SCOPED_TRACE(std::string(c.why) + ", " + before.what);
            if (c.locked && (geteuid() == 0 || !before.old_picture)) {
                // Root may add files anywhere; without an old picture
                // there is nothing to write in place.
                continue;
            }
            support::TempDir dir;
            write_small(dir.path());
            put_before(dir / c.picture, before);
            if (c.locked)
                fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
            const support::Outcome r = run_tool({"3", kLevelPath, c.picture}, dir.path());
            fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const auto images = small_images();
            EXPECT_EQ(support::decode_png(dir / c.picture).pixels,
                      picture_of({images[1], images[2], images[3], images[4], images[1]}, 5));
            EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"levels", c.picture}));
        }
    }
#endif
}

// A picture that may not be written is refused when it is opened, as
// before; it is not replaced behind the user's back.
TEST(PictureInPlace, AReadOnlyPictureIsNotReplaced)
{
    support::TempDir dir;
    write_small(dir.path());
    fixture::write_file(dir / "out.png", kOldPicture);
    fs::permissions(dir / "out.png",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (std::FILE* writable = support::open_file(dir / "out.png", "r+b")) {
        std::fclose(writable);
        fs::permissions(dir / "out.png", fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "a file without write permission can still be written here (root, or "
                        "Wine run by root)";
    }
    const support::Outcome r = run_tool({"1", kLevelPath, "out.png"}, dir.path());
    fs::permissions(dir / "out.png", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(body(r), kListing + kTilesetLines + kTilesLines +
                           "version: 200, tileset data1 size: 27652\n"
                           "Tile width is 2, pixel width is 64.\n"
                           "Animated tiles: numbering starts at 5, reading from lvl data1 "
                           "offset 15981.\n");
    EXPECT_EQ(r.err, "Error starting to write picture.\n"
                     "Could not build the picture for the tile array.\n");
    expect_as_before(dir.path(), "out.png", kBefore[1], {"levels"});
}

// ---------------------------------------------------------------------------
// The stream dumps of "/D".

const std::array<std::string, 8> kDumpNames = {
    "out-lvl-1.txt",  "out-lvl-2.txt",  "out-lvl-3.txt",  "out-lvl-4.txt",
    "out-tset-1.txt", "out-tset-2.txt", "out-tset-3.txt", "out-tset-4.txt",
};

// The decompressed streams of both files, in the order of kDumpNames.
std::array<Bytes, 8> streams_of(const fixture::ContainerRecipe& level,
                                const fixture::ContainerRecipe& tileset)
{
    std::array<Bytes, 8> streams;
    for (std::size_t i = 0; i < 4; ++i) {
        streams[i] = level.streams[i].raw;
        streams[4 + i] = tileset.streams[i].raw;
    }
    return streams;
}

const std::string kLevelWritten = "Written: 33517 bytes into out-lvl-1.txt\n"
                                  "Written: 3 bytes into out-lvl-2.txt\n"
                                  "Written: 32 bytes into out-lvl-3.txt\n"
                                  "Written: 8 bytes into out-lvl-4.txt\n";
const std::string kTilesetWritten = "Written: 27652 bytes into out-tset-1.txt\n"
                                    "Written: 5120 bytes into out-tset-2.txt\n"
                                    "Written: 2 bytes into out-tset-3.txt\n"
                                    "Written: 0 bytes into out-tset-4.txt\n";

// The dumps hold the streams as decompressed: an invalid word reference in
// level data4 and an invalid tile offset in tileset data1 are repaired for
// the picture, but the dump files still show them. Files of an earlier run
// under the same names, longer than the new ones, are replaced.
TEST(Dump, WritesTheStreamsAsDecompressed)
{
    fixture::LevelRecipe level = small_level();
    level.refs[0][1][0] = 9; // row 2 of layer 1: there are only 4 words
    fixture::TilesetRecipe tileset = small_tileset();
    tileset.data1.offsets[1] = 5 * 1024; // one past the last valid offset
    const fixture::ContainerRecipe level_file = fixture::level_file(level);
    const fixture::ContainerRecipe tileset_file = fixture::tileset_file(tileset);
    const std::array<Bytes, 8> streams = streams_of(level_file, tileset_file);

    for (const std::string option : {"/D", "/d"}) {
        SCOPED_TRACE(option);
        support::TempDir dir;
        write_container(dir / kLevelPath, level_file);
        write_container(dir / kTilesetPath, tileset_file);
        for (const std::string& name : kDumpNames)
            fixture::write_file(dir / name, Bytes(40000, 0x55));

        const support::Outcome r = run_tool({option, "1", kLevelPath, "out.png"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(body(r), kLevelWritten + kListing + kTilesetLines + kTilesetWritten +
                               kTilesLines + kPictureLines + "..+ [done]\n");
        EXPECT_EQ(r.err, "Invalid word reference. Replacing with word 0.\n"
                         "Invalid tile offset. Replacing with offset 0.\n");
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(support::read_file(dir / kDumpNames[i]), streams[i]) << kDumpNames[i];

        // The bad values themselves, as the files hold them.
        const Bytes data4 = support::read_file(dir / "out-lvl-4.txt");
        ASSERT_EQ(data4.size(), 8u);
        EXPECT_EQ(data4[2], 9);
        EXPECT_EQ(data4[3], 0);
        const Bytes data1 = support::read_file(dir / "out-tset-1.txt");
        const std::size_t entry1 = fixture::tile_offset_table(1024) + 4;
        ASSERT_GE(data1.size(), entry1 + 4);
        EXPECT_EQ(Bytes(data1.begin() + entry1, data1.begin() + entry1 + 4),
                  (Bytes{0x00, 0x14, 0x00, 0x00}));

        // The picture, though, is drawn from the repaired streams: row 2 is
        // word 0 (tile 1, tile 2 flipped), tile 1 comes from offset 0.
        const auto images = small_images();
        const fixture::TileImage flipped2 = fixture::mirrored(images[2]);
        EXPECT_EQ(support::decode_png(dir / "out.png").pixels,
                  picture_of({images[0], flipped2, images[0], flipped2}, 2));
    }
}

// The level is dumped before its data1 is judged: a refused level still
// leaves its four files, and the tileset is neither read nor dumped.
TEST(Dump, LevelIsDumpedBeforeItsData1IsRefused)
{
    fixture::ContainerRecipe level_file = fixture::level_file(small_level());
    level_file.version = fixture::kLevelV3;
    support::TempDir dir;
    write_container(dir / kLevelPath, level_file);
    write_container(dir / kTilesetPath, fixture::tileset_file(small_tileset()));

    const support::Outcome r = run_tool({"/D", "1", kLevelPath, "out.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(body(r), kLevelWritten + "The version of this level is 203.\n");
    EXPECT_EQ(r.err, "Bad level stream 1 or LEVL version support not implemented\n"
                     "Error reading lvl data1 (general information)\n");
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(support::read_file(dir / kDumpNames[i]), level_file.streams[i].raw)
            << kDumpNames[i];
    for (std::size_t i = 4; i < 8; ++i)
        EXPECT_FALSE(fs::exists(dir / kDumpNames[i])) << kDumpNames[i];
}

// A dump file that cannot be created, or whose write fails, stops that dump
// and the run: the files before it stay, none after it is made, and the
// name that failed keeps what it had.
struct FailedDump {
    enum Blocker {
        directory,  // a directory under the name
        fifo,       // a FIFO under the name, with a reader, so that a write
                    // to it would not wait
        size_limit, // no file may grow beyond 20000 bytes, as on a full disk
    };
    const char* why;
    std::string name; // the dump name that fails
    Blocker blocker;
    std::string out; // after the banner
    std::string err;
    std::size_t written; // files of kDumpNames, in order, left complete
};

const std::string kLevelWritten12 = "Written: 33517 bytes into out-lvl-1.txt\n"
                                    "Written: 3 bytes into out-lvl-2.txt\n";

void expect_failed_dumps(const std::vector<FailedDump>& cases)
{
    const fixture::ContainerRecipe level_file = fixture::level_file(small_level());
    const fixture::ContainerRecipe tileset_file = fixture::tileset_file(small_tileset());
    const std::array<Bytes, 8> streams = streams_of(level_file, tileset_file);
    for (const FailedDump& c : cases) {
        SCOPED_TRACE(c.why);
        support::TempDir dir;
        write_container(dir / kLevelPath, level_file);
        write_container(dir / kTilesetPath, tileset_file);
#ifndef _WIN32
        std::vector<std::string> argv{support::tool_path(), "/D", "1", kLevelPath, "out.png"};
        support::StartOptions options;
        int reader = -1;
        if (c.blocker == FailedDump::fifo) {
            ASSERT_EQ(mkfifo((dir / c.name).c_str(), 0666), 0);
            reader = open((dir / c.name).c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_NE(reader, -1);
        }
#endif
        if (c.blocker == FailedDump::directory)
            fs::create_directory(dir / c.name);
#ifdef _WIN32
        // Only directories here: the other blockers are POSIX's alone.
        const support::Outcome r = run_tool({"/D", "1", kLevelPath, "out.png"}, dir.path());
#else
        if (c.blocker == FailedDump::size_limit)
            options.file_size_limit = 20000;
        support::Started started =
            support::start_program(support::tool_path(), argv, dir.path(), options);
        const support::Outcome r = support::finish_program(started);
#endif
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(body(r), c.out);
        EXPECT_EQ(r.err, c.err);
        std::vector<std::string> names{"levels"};
        for (std::size_t i = 0; i < c.written; ++i) {
            EXPECT_EQ(support::read_file(dir / kDumpNames[i]), streams[i]) << kDumpNames[i];
            names.push_back(kDumpNames[i]);
        }
#ifndef _WIN32
        if (c.blocker == FailedDump::fifo) {
            char byte = 0;
            EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO was written to";
            close(reader);
            EXPECT_TRUE(fs::is_fifo(dir / c.name));
        }
#endif
        if (c.blocker != FailedDump::size_limit)
            names.push_back(c.name);
        std::sort(names.begin(), names.end());
        // No file after it, no temporary file, no picture.
        EXPECT_EQ(listing(dir.path()), names);
    }
}

TEST(Dump, UncreatableDumpEndsTheRun)
{
    std::vector<FailedDump> cases = {
        {"out-lvl-3.txt is a directory", "out-lvl-3.txt", FailedDump::directory, kLevelWritten12,
         "Could not open file for level data dump.\n"
         "Could not dump LEVL data streams.\n",
         2},
        {"out-tset-1.txt is a directory", "out-tset-1.txt", FailedDump::directory,
         kLevelWritten + kListing + kTilesetLines,
         "Could not open file for level data dump.\n"
         "Could not dump TILE data streams.\n",
         4},
    };
#ifndef _WIN32
    // Windows has no FIFOs in its file system.
    cases.push_back({"out-lvl-3.txt is a FIFO", "out-lvl-3.txt", FailedDump::fifo, kLevelWritten12,
                     "Could not open file for level data dump.\n"
                     "Could not dump LEVL data streams.\n",
                     2});
    cases.push_back({"out-tset-1.txt is a FIFO", "out-tset-1.txt", FailedDump::fifo,
                     kLevelWritten + kListing + kTilesetLines,
                     "Could not open file for level data dump.\n"
                     "Could not dump TILE data streams.\n",
                     4});
#endif
    expect_failed_dumps(cases);
}

TEST(Dump, FullDiskUnderADumpEndsTheRun)
{
#ifdef _WIN32
    GTEST_SKIP() << "the full disk is a POSIX file size limit (RLIMIT_FSIZE), which Windows "
                    "does not have";
#endif
    // Level data1 is the largest stream, and the first: the write goes on up
    // to the limit, and no further.
    expect_failed_dumps({
        {"out-lvl-1.txt over the file size limit", "out-lvl-1.txt", FailedDump::size_limit,
         "Written: 20000 bytes into out-lvl-1.txt\n",
         "Could not write file for level data dump.: File too large\n"
         "Could not dump LEVL data streams.\n",
         0},
    });
}

// Whatever someone who may write in the working directory put under a dump's
// name before the run is replaced by the dump, never written through: a
// link to a file of the user's, a link to nowhere (where the write would
// make a file), a link to a FIFO, or a file of another user's that they
// can still read by a second name. What the links led to and the other
// user's file stay as they were; the run prints what it always prints.
TEST(Dump, WhatIsPlantedAtADumpNameIsReplacedNotWrittenThrough)
{
    enum Planted { link_to_file, link_to_nowhere, link_to_fifo, others_file };
    const struct {
        const char* why;
        Planted planted;
    } cases[] = {
        {"a link to a file", link_to_file},
        {"a link to nowhere", link_to_nowhere},
        {"a link to a FIFO", link_to_fifo},
        {"another user's file with a second name", others_file},
    };
    const fixture::ContainerRecipe level_file = fixture::level_file(small_level());
    const fixture::ContainerRecipe tileset_file = fixture::tileset_file(small_tileset());
    const std::array<Bytes, 8> streams = streams_of(level_file, tileset_file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
#ifdef _WIN32
        if (c.planted != others_file) {
            std::printf("skipped \"%s\": Windows makes symbolic links only with a "
                        "privilege, Wine makes none, and neither has FIFOs\n",
                        c.why);
            continue;
        }
#endif
        support::TempDir dir;
        write_container(dir / kLevelPath, level_file);
        write_container(dir / kTilesetPath, tileset_file);
        fs::create_directory(dir / "planted");
        std::vector<fs::path> targets;
        std::vector<int> readers;
        for (std::size_t i = 0; i < 8; ++i) {
            const fs::path name = dir / kDumpNames[i];
            const fs::path target = dir / "planted" / ("target-" + std::to_string(i + 1));
            targets.push_back(target);
            if (c.planted == others_file) {
                fixture::write_file(name, Bytes(100, 0x50));
                fs::create_hard_link(name, target);
                fs::permissions(name, fs::perms::all & ~fs::perms::owner_exec &
                                          ~fs::perms::group_exec & ~fs::perms::others_exec);
#ifndef _WIN32
                // Root's files are anyone's to make; root makes this one
                // nobody's. Another user's file cannot be made otherwise.
                if (geteuid() == 0) {
                    const passwd* nobody = getpwnam("nobody");
                    ASSERT_NE(nobody, nullptr);
                    ASSERT_EQ(chown(name.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                }
#endif
                continue;
            }
            if (c.planted == link_to_file)
                fixture::write_file(target, Bytes(100, 0x50));
#ifndef _WIN32
            if (c.planted == link_to_fifo) {
                ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
                // A reader, so that a write through the link would not wait.
                readers.push_back(open(target.c_str(), O_RDONLY | O_NONBLOCK));
                ASSERT_NE(readers.back(), -1);
            }
#endif
            fs::create_symlink(target, name);
        }
        const fs::file_status planted_status = fs::symlink_status(targets[0]);

        const support::Outcome r = run_tool({"/D", "1", kLevelPath, "out.png"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(r), kLevelWritten + kListing + kTilesetLines + kTilesetWritten +
                               kTilesLines + kPictureLines + "..+ [done]\n");
        EXPECT_EQ(r.err, "");
        for (std::size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(kDumpNames[i]);
            const fs::path name = dir / kDumpNames[i];
            // Not read otherwise: a FIFO would hold the test.
            if (!fs::is_regular_file(fs::symlink_status(name))) {
                ADD_FAILURE() << "not replaced by a file of its own";
                continue;
            }
            EXPECT_EQ(support::read_file(name), streams[i]);
            switch (c.planted) {
            case link_to_nowhere:
                EXPECT_FALSE(fs::exists(fs::symlink_status(targets[i])));
                break;
            case link_to_fifo:
                EXPECT_TRUE(fs::is_fifo(targets[i]));
                break;
            case link_to_file:
            case others_file:
                EXPECT_EQ(support::read_file(targets[i]), Bytes(100, 0x50));
                EXPECT_EQ(fs::status(targets[i]).permissions(), planted_status.permissions());
                break;
            }
#ifndef _WIN32
            struct stat owner {};
            ASSERT_EQ(lstat(name.c_str(), &owner), 0);
            EXPECT_EQ(owner.st_uid, geteuid()) << "the dump is the user's own new file";
            if (c.planted == others_file && geteuid() == 0) {
                ASSERT_EQ(lstat(targets[i].c_str(), &owner), 0);
                EXPECT_EQ(owner.st_uid, getpwnam("nobody")->pw_uid);
            }
#endif
        }
#ifndef _WIN32
        for (const int reader : readers) {
            char byte = 0;
            EXPECT_EQ(read(reader, &byte, 1), 0) << "a FIFO was written to";
            close(reader);
        }
#endif
        std::vector<std::string> names{"levels", "out.png", "planted"};
        names.insert(names.end(), kDumpNames.begin(), kDumpNames.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listing(dir.path()), names);
    }
}

// A level or a tileset under a dump file's name (a dump renamed back, or a
// download named so), or a dump name linked to one, is never replaced by a
// dump: the dump stops at that file, and the files before it are written.
TEST(Dump, NeverReplacesTheLevelOrTheTileset)
{
    struct Case {
        const char* why;
        std::string level;   // where the level is, in the working directory
        std::string tileset; // the name the level gives its tileset, beside it
        std::string link;    // a dump name made a link to the level, if any
        std::string out;     // after the banner
        std::string summary;
        std::size_t written; // dump files of kDumpNames, in order, written
    };
    const std::string listing = kListing;
    auto tileset_lines = [](const std::string& name) {
        return "\nThe tileset is " + name + ".\nLooking for the tileset in " + name + ".\n\n";
    };
    std::vector<Case> cases = {
        {"the level is out-lvl-1.txt", "out-lvl-1.txt", "small.tst", "", "",
         "Could not dump LEVL data streams.\n", 0},
        {"the level is out-lvl-3.txt", "out-lvl-3.txt", "small.tst", "", kLevelWritten12,
         "Could not dump LEVL data streams.\n", 2},
        {"the level is out-tset-2.txt", "out-tset-2.txt", "small.tst", "",
         kLevelWritten + listing + tileset_lines("small.tst") +
             "Written: 27652 bytes into out-tset-1.txt\n",
         "Could not dump TILE data streams.\n", 5},
        {"the tileset is out-tset-1.txt", "small.tvl", "out-tset-1.txt", "",
         kLevelWritten + listing + tileset_lines("out-tset-1.txt"),
         "Could not dump TILE data streams.\n", 4},
        {"the tileset is out-tset-4.txt", "small.tvl", "out-tset-4.txt", "",
         kLevelWritten + listing + tileset_lines("out-tset-4.txt") +
             "Written: 27652 bytes into out-tset-1.txt\n"
             "Written: 5120 bytes into out-tset-2.txt\n"
             "Written: 2 bytes into out-tset-3.txt\n",
         "Could not dump TILE data streams.\n", 7},
    };
#ifndef _WIN32
    // Windows makes symbolic links only with a privilege, and Wine makes none.
    cases.push_back({"out-lvl-2.txt is a link to the level", "small.tvl", "small.tst",
                     "out-lvl-2.txt", "Written: 33517 bytes into out-lvl-1.txt\n",
                     "Could not dump LEVL data streams.\n", 1});
    cases.push_back({"out-tset-3.txt is a link to the level", "small.tvl", "small.tst",
                     "out-tset-3.txt",
                     kLevelWritten + listing + tileset_lines("small.tst") +
                         "Written: 27652 bytes into out-tset-1.txt\n"
                         "Written: 5120 bytes into out-tset-2.txt\n",
                     "Could not dump TILE data streams.\n", 6});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fixture::LevelRecipe level = small_level();
        level.data1.tileset_name = c.tileset;
        const fixture::ContainerRecipe level_file = fixture::level_file(level);
        const fixture::ContainerRecipe tileset_file = fixture::tileset_file(small_tileset());
        const std::array<Bytes, 8> streams = streams_of(level_file, tileset_file);
        support::TempDir dir;
        write_container(dir / c.level, level_file);
        write_container(dir / c.tileset, tileset_file);
        if (!c.link.empty())
            fs::create_symlink(c.level, dir / c.link);
        const Bytes level_bytes = support::read_file(dir / c.level);
        const Bytes tileset_bytes = support::read_file(dir / c.tileset);

        const support::Outcome r = run_tool({"/D", "1", c.level, "out.png"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(body(r), c.out);
        EXPECT_EQ(r.err, "The dump would replace the level or the tileset file.\n" + c.summary);
        EXPECT_EQ(support::read_file(dir / c.level), level_bytes);
        EXPECT_EQ(support::read_file(dir / c.tileset), tileset_bytes);
        if (!c.link.empty()) {
            EXPECT_TRUE(fs::is_symlink(dir / c.link));
        }
        for (std::size_t i = 0; i < c.written; ++i)
            EXPECT_EQ(support::read_file(dir / kDumpNames[i]), streams[i]) << kDumpNames[i];
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// ---------------------------------------------------------------------------
// Hostile files and unlucky users.

// Runs the tool through the shell with |redirections| applied to it alone
// (">&-" closes standard output), within a time limit, so that a run that
// would wait for ever fails instead.
//
// On Windows, where there is no such shell, a closed descriptor is a
// standard handle that the tool is started without.
support::Outcome run_tool_redirected(const std::string& redirections,
                                     const std::vector<std::string>& args, const fs::path& cwd)
{
#ifdef _WIN32
    std::vector<std::string> argv{support::tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    support::StandardHandles handles;
    std::size_t at = 0;
    for (std::string word; at <= redirections.size(); ++at) {
        if (at < redirections.size() && redirections[at] != ' ') {
            word += redirections[at];
            continue;
        }
        handles.no_in = handles.no_in || word == "<&-";
        handles.no_out = handles.no_out || word == ">&-";
        handles.no_err = handles.no_err || word == "2>&-";
        handles.err_to_out = handles.err_to_out || word == "2>&1";
        word.clear();
    }
    return support::run_program_with(handles, support::tool_path(), argv, cwd);
#else
    std::vector<std::string> argv{"sh", "-c", R"(exec timeout 20 "$0" "$@" )" + redirections};
    const std::vector<std::string> command = support::tool_command();
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_program("/bin/sh", argv, cwd);
#endif
}

// A layer tall enough that its progress dots overflow any stdio buffer,
// drawing a tile whose offset in the tileset is bad, so that a repair
// message is written while the picture is open.
void write_tall(const fs::path& dir)
{
    constexpr int kRows = 20000;
    fixture::LevelData1Recipe d;
    d.tileset_name = "small.tst";
    d.layers[0] = {1, 1, 1, kRows};
    d.animated_start = 1000; // no animated tiles
    std::array<fixture::TileGrid, 8> tiles{};
    tiles[0] = fixture::TileGrid(kRows, 1);
    tiles[0][kRows / 2] = 3;
    write_container(dir / kLevelPath, fixture::level_file(fixture::level_with_tiles(d, tiles)));
    fixture::TilesetRecipe tileset = small_tileset();
    tileset.data1.offsets.resize(5);
    tileset.data1.offsets[3] = 0x7FFFFFFF;
    write_container(dir / kTilesetPath, fixture::tileset_file(tileset));
}

// Standard output and error on one file (a console, or "> log 2>&1"):
// each failure line stands where the run met it among the progress lines.
// Standard error is not buffered, also on Windows, where the C runtime
// would otherwise hold it back until the run ends.
TEST(UnluckyUsers, OneFileForBothOutputsKeepsTheRunsOrder)
{
    support::TempDir dir;
    fixture::LevelRecipe level = small_level();
    level.refs[0][1][0] = 9; // row 2 of layer 1: there are only 4 words
    fixture::TilesetRecipe tileset = small_tileset();
    tileset.data1.offsets[1] = 5 * 1024; // one past the last valid offset
    write_small(dir.path(), level, tileset);

    const support::Outcome r =
        run_tool_redirected("2>&1", {"1", kLevelPath, "out.png"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_address(support::strip_banner(r.out)),
              kListing + kTilesetLines +
                  "To variable \"tiles\" 8 bytes are reserved - until address <address>\n"
                  "Words per row: 1, wasted tiles: 2\n"
                  "We have 4 words.\n"
                  "Invalid word reference. Replacing with word 0.\n" +
                  kPictureLines +
                  "Invalid tile offset. Replacing with offset 0.\n"
                  "..+ [done]\n");
}

// With a standard descriptor closed at start, the files of the run must not
// take its number: output to it is lost, never written into the picture.
TEST(UnluckyUsers, ClosedStandardStreamsNeverReachThePicture)
{
    support::TempDir dir;
    write_tall(dir.path());
    const support::Outcome normal = run_tool({"1", kLevelPath, "normal.png"}, dir.path());
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(normal.err, "Invalid tile offset. Replacing with offset 0.\n");
    const Bytes expected = support::read_file(dir / "normal.png");
    ASSERT_NO_THROW(support::decode_png(dir / "normal.png"));

    const struct {
        const char* redirections;
        bool out_closed;
        bool err_closed;
    } cases[] = {
        {">&-", true, false},
        {"2>&-", false, true},
        {">&- 2>&-", true, true},
        {"<&- >&- 2>&-", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirections);
        fs::remove(dir / "out.png");
        const support::Outcome r =
            run_tool_redirected(c.redirections, {"1", kLevelPath, "out.png"}, dir.path());
        EXPECT_EQ(r.status, 0);
        if (c.out_closed) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(body(r), body(normal));
        }
        EXPECT_EQ(r.err, c.err_closed ? "" : normal.err);
        EXPECT_EQ(support::read_file(dir / "out.png"), expected);
    }
}

// A FIFO, as the level or as the tileset the level names, fails at once like
// any file that cannot be positioned, instead of waiting for a writer.
TEST(HostileFiles, AFifoFailsInsteadOfWaiting)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFO in a directory: its named pipes live apart, under "
                    "\\\\.\\pipe\\, where no level's directory is";
#else
    support::TempDir dir;
    write_container(dir / "levels/named.tvl", fixture::level_file(small_level()));
    ASSERT_EQ(mkfifo((dir / kTilesetPath).c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "levels/fifo.tvl").c_str(), 0600), 0);

    const support::Outcome as_level =
        run_tool_redirected("", {"1", "levels/fifo.tvl", "out.png"}, dir.path());
    EXPECT_EQ(as_level.status, 1);
    EXPECT_EQ(body(as_level), "");
    EXPECT_EQ(as_level.err, "Error setting the position for reading: Illegal seek\n"
                            "Could not read level file.\n");

    const support::Outcome as_tileset =
        run_tool_redirected("", {"1", "levels/named.tvl", "out.png"}, dir.path());
    EXPECT_EQ(as_tileset.status, 1);
    EXPECT_EQ(body(as_tileset), kListing + "\nThe tileset is small.tst.\n"
                                           "Looking for the tileset in levels/small.tst.\n\n");
    EXPECT_EQ(as_tileset.err, "Error setting the position for reading: Illegal seek\n"
                              "Could not read the tileset header and decompress its streams.\n");
    EXPECT_FALSE(fs::exists(dir / "out.png"));
#endif
}

// A picture path that names the level or the tileset, directly or through a
// link, is refused before the picture is created: the input stays whole.
TEST(UnluckyUsers, ThePictureNeverReplacesItsInput)
{
    support::TempDir dir;
    write_small(dir.path());
    std::vector<std::string> pictures = {kLevelPath, kTilesetPath, "levels/../levels/small.tvl"};
#ifdef _WIN32
    // Windows makes symbolic links only with a privilege (and Wine makes
    // none); its names differ in ways of their own instead.
    pictures.insert(pictures.end(), {"LEVELS\\Small.TVL", "levels\\small.tst"});
#else
    fs::create_symlink("small.tvl", dir / "levels/link-to-level.png");
    fs::create_symlink("small.tst", dir / "levels/link-to-tileset.png");
    pictures.insert(pictures.end(), {"levels/link-to-level.png", "levels/link-to-tileset.png"});
#endif
    const Bytes level = support::read_file(dir / kLevelPath);
    const Bytes tileset = support::read_file(dir / kTilesetPath);

    for (const std::string& picture : pictures) {
        SCOPED_TRACE(picture);
        const support::Outcome r = run_tool({"1", kLevelPath, picture}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(body(r), kListing + kTilesetLines + kTilesLines);
        EXPECT_EQ(r.err, "The picture would replace the level or the tileset file.\n"
                         "Could not build the picture for the tile array.\n");
        EXPECT_EQ(support::read_file(dir / kLevelPath), level);
        EXPECT_EQ(support::read_file(dir / kTilesetPath), tileset);
    }
}

// ---------------------------------------------------------------------------
// The bundled samples, as tolvan_sample writes them.

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// A sample level and its tileset taken apart by the fixture library's
// readers, with zlib directly, so that what the tests expect of a sample
// does not come from the tool's own reading.
struct Sample {
    fixture::ContainerRecipe level;
    fixture::ContainerRecipe tileset;
    fixture::LevelData1Recipe data1;
    fixture::Palette palette;
};

Sample read_sample(const fs::path& dir)
{
    Sample s;
    s.level = fixture::read_container(support::read_file(dir / "sample.tvl"));
    s.tileset = fixture::read_container(support::read_file(dir / "sample.tst"));
    s.data1 = fixture::read_level_data1(s.level.streams[0].raw, s.level.version);
    const std::size_t slots = s.tileset.version == fixture::kTilesetV3 ? 4096 : 1024;
    s.palette = fixture::read_tileset_data1(s.tileset.streams[0].raw, slots).palette;
    return s;
}

std::string sample_listing(const Sample& s)
{
    std::string out =
        format("The version of this level is %X.\n", static_cast<unsigned>(s.level.version));
    for (std::size_t n = 0; n < 8; ++n) {
        const fixture::Layer& l = s.data1.layers[n];
        out += format("Layer %d dimensions are: %d by %d, related %d, is defined: %s\n",
                      static_cast<int>(n + 1), l.width, l.height, l.related_width,
                      l.defined != 0 ? "yes" : "no");
    }
    return out + "\n";
}

// The whole standard output, banner and address aside, of drawing |layer|.
std::string sample_run(const Sample& s, int layer)
{
    const fixture::Layer& l = s.data1.layers[static_cast<std::size_t>(layer - 1)];
    const int rw = l.related_width;
    const int h = l.height;
    const int words_per_row = static_cast<int>(fixture::words_per_row(rw));
    const auto animated_offset = static_cast<int>(fixture::animation_table(s.level.version));
    const char* name = s.data1.tileset_name.c_str();
    return sample_listing(s) +
           format("\nThe tileset is %s.\nLooking for the tileset in %s.\n\n", name, name) +
           format("To variable \"tiles\" %d bytes are reserved - until address <address>\n",
                  rw * h * 2) +
           format("Words per row: %d, wasted tiles: %d\n", words_per_row, 4 * words_per_row - rw) +
           format("We have %d words.\n", static_cast<int>(s.level.streams[2].raw.size() / 8)) +
           format("version: %X, tileset data1 size: %d\n", static_cast<unsigned>(s.tileset.version),
                  static_cast<int>(s.tileset.streams[0].raw.size())) +
           format("Tile width is %d, pixel width is %d.\n", rw, rw * 32) +
           format("Animated tiles: numbering starts at %d, reading from lvl data1 offset %d.\n",
                  s.data1.animated_start, animated_offset) +
           format("Cycling for %d tiles.\n", rw * h) +
           std::string(static_cast<std::size_t>(h), '.') + "+ [done]\n";
}

// Both samples: every defined layer renders, with the output that the
// sample's own layer table calls for and a picture of the layer's size;
// every undefined layer is refused.
TEST(SampleLevels, EveryLayerOfBothSamples)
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
        const Sample s = read_sample(dir.path());
        ASSERT_EQ(s.level.version, flavour.empty() ? fixture::kLevelV2 : fixture::kLevelV3);
        ASSERT_GE(std::count_if(s.data1.layers.begin(), s.data1.layers.end(),
                                [](const fixture::Layer& l) { return l.defined != 0; }),
                  2);

        for (int layer = 1; layer <= 8; ++layer) {
            const fixture::Layer& l = s.data1.layers[static_cast<std::size_t>(layer - 1)];
            SCOPED_TRACE("layer " + std::to_string(layer));
            const std::string picture = "layer" + std::to_string(layer) + ".png";
            const support::Outcome r =
                run_tool({std::to_string(layer), "sample.tvl", picture}, dir.path());
            if (l.defined == 0) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(body(r), sample_listing(s));
                EXPECT_EQ(r.err, "The selected layer is not defined for the given level.\n");
                EXPECT_FALSE(fs::exists(dir / picture));
                continue;
            }
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(body(r), sample_run(s, layer));
            const support::Png png = support::decode_png(dir / picture);
            EXPECT_EQ(png.width, static_cast<std::uint32_t>(32 * l.related_width));
            EXPECT_EQ(png.height, static_cast<std::uint32_t>(32 * l.height));
            EXPECT_EQ(png.bit_depth, 8);
            EXPECT_EQ(png.color_type, 3);
            EXPECT_TRUE(chunks_are_png(png.chunks));
            EXPECT_EQ(png.palette, fixture::picture_palette(s.palette));
        }
    }
}

} // namespace
