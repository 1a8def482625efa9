// The Windows build seen from Linux: the zip's tolvan2png.exe and
// tolvan2png-all-layers.exe under Wine against the Linux build of the same
// sources.
//
// scripts/windows runs these after building the zip's contents, with
// TOLVAN_WINDOWS_DIST naming the directory that holds them and WINEPREFIX
// a prepared Wine prefix; without the variable every test skips itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixture/fixture.h"
#include "icon/icon.h"
#include "small_level.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

std::optional<fs::path> windows_dist()
{
    const char* dist = std::getenv("TOLVAN_WINDOWS_DIST");
    if (dist == nullptr || !fs::exists(fs::path(dist) / "tolvan2png.exe"))
        return std::nullopt;
    return fs::path(dist);
}

const char* const kNoWindowsBuild =
    "no Windows build: scripts/windows names it in TOLVAN_WINDOWS_DIST";

std::string wine()
{
    const char* path = std::getenv("TOLVAN_WINE");
    return path != nullptr ? path : "/usr/lib/wine/wine64";
}

// A Unix path as a Windows program under Wine spells it.
std::string windows_path(const fs::path& path)
{
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Runs a Windows program under Wine, within a time limit; its outputs with
// the text mode's "\r\n" turned back into "\n".
support::Outcome run_windows(const std::vector<std::string>& args, const fs::path& cwd)
{
    std::vector<std::string> argv{"timeout", "120", wine()};
    argv.insert(argv.end(), args.begin(), args.end());
    support::Outcome r = support::run_program("/usr/bin/timeout", argv, cwd);
    for (std::string* text : {&r.out, &r.err}) {
        std::string lf;
        for (std::size_t i = 0; i < text->size(); ++i)
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n'))
                lf += (*text)[i];
        *text = lf;
    }
    return r;
}

// The tile array's end address differs from run to run and build to build.
std::string mask_address(const std::string& out)
{
    static const std::string marker = "until address ";
    const std::size_t at = out.find(marker);
    if (at == std::string::npos)
        return out;
    std::size_t to = at + marker.size();
    while (to < out.size() && std::isxdigit(static_cast<unsigned char>(out[to])) != 0)
        ++to;
    return out.substr(0, at + marker.size()) + "<address>" + out.substr(to);
}

// The Linux build's standard output as the Windows build prints it: the
// banner names the licence file as the zip holds it. Nothing else differs.
std::string as_windows_prints_it(const std::string& linux_out)
{
    static const std::string licence = "MIT licence (see LICENSE).\n";
    const std::size_t at = linux_out.find(licence);
    EXPECT_NE(at, std::string::npos) << "the banner's licence line";
    if (at == std::string::npos)
        return linux_out;
    std::string out = linux_out;
    out.replace(at, licence.size(), "MIT licence (see LICENSE.txt).\n");
    return out;
}

const std::array<std::string, 9> kWrittenFiles = {
    "out.png",        "out-lvl-1.txt",  "out-lvl-2.txt",  "out-lvl-3.txt",  "out-lvl-4.txt",
    "out-tset-1.txt", "out-tset-2.txt", "out-tset-3.txt", "out-tset-4.txt",
};

void copy_files(const fs::path& from, const fs::path& to)
{
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy_file(entry.path(), to / entry.path().filename());
}

// Every layer of the level |level| in |source| (with its tileset beside
// it), drawn with "/D" by both builds, each in a directory of its own:
// the same status, the same lines, and byte for byte the same picture and
// dump files. Returns how many pictures were compared.
int expect_same_as_linux(const fs::path& exe, const fs::path& source, const std::string& level)
{
    int pictures = 0;
    for (int layer = 1; layer <= 8; ++layer) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        support::TempDir linux_dir;
        support::TempDir windows_dir;
        copy_files(source, linux_dir.path());
        copy_files(source, windows_dir.path());
        const std::vector<std::string> args{"/D", std::to_string(layer), level, "out.png"};
        std::vector<std::string> linux_argv{support::tool_path()};
        linux_argv.insert(linux_argv.end(), args.begin(), args.end());
        const support::Outcome l =
            support::run_program(support::tool_path(), linux_argv, linux_dir.path());
        std::vector<std::string> windows_argv{exe.string()};
        windows_argv.insert(windows_argv.end(), args.begin(), args.end());
        const support::Outcome w = run_windows(windows_argv, windows_dir.path());

        EXPECT_EQ(w.status, l.status);
        EXPECT_EQ(mask_address(w.out), mask_address(as_windows_prints_it(l.out)));
        EXPECT_EQ(w.err, l.err);
        for (const std::string& name : kWrittenFiles) {
            const bool made = fs::exists(linux_dir / name);
            EXPECT_EQ(fs::exists(windows_dir / name), made) << name;
            if (!made || !fs::exists(windows_dir / name))
                continue;
            EXPECT_EQ(support::read_file(windows_dir / name), support::read_file(linux_dir / name))
                << name;
            pictures += name == "out.png" ? 1 : 0;
        }
    }
    return pictures;
}

using support::write_container;

std::vector<fixture::TileImage> pattern_tiles(int count)
{
    std::vector<fixture::TileImage> images;
    images.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        images.push_back(fixture::pattern_tile(static_cast<std::uint8_t>(7 + 41 * i)));
    return images;
}

// ---------------------------------------------------------------------------
// Byte identity.

TEST(WindowsBuild, BothSamplesAsTheLinuxBuildDrawsThem)
{
    const std::optional<fs::path> dist = windows_dist();
    if (!dist)
        GTEST_SKIP() << kNoWindowsBuild;
    for (const std::vector<std::string>& flavour :
         {std::vector<std::string>{}, std::vector<std::string>{"--v3"}}) {
        SCOPED_TRACE(flavour.empty() ? "version 0x202 sample" : "version 0x203 sample");
        support::TempDir source;
        std::vector<std::string> args{TOLVAN_SAMPLE_PATH};
        args.insert(args.end(), flavour.begin(), flavour.end());
        args.push_back(source.path().string());
        ASSERT_EQ(support::run_program(TOLVAN_SAMPLE_PATH, args, source.path()).status, 0);
        EXPECT_GE(expect_same_as_linux(*dist / "tolvan2png.exe", source.path(), "sample.tvl"), 2);
    }
}

// Levels made by the fixture builder, each for what it draws: mirrored and
// animated tiles, every layer defined, a version 0x203 level with tile
// numbers beyond 1024, and the repairs of bad references and offsets.
TEST(WindowsBuild, FixtureLevelsAsTheLinuxBuildDrawsThem)
{
    const std::optional<fs::path> dist = windows_dist();
    if (!dist)
        GTEST_SKIP() << kNoWindowsBuild;
    struct Case {
        const char* what;
        fixture::LevelRecipe level;
        fixture::TilesetRecipe tileset;
        int pictures; // defined layers
    };
    std::vector<Case> cases;

    cases.push_back(
        {"mirrored and animated tiles", support::small_level(), support::small_tileset(), 2});
    {
        fixture::LevelData1Recipe d;
        d.tileset_name = "all.tst";
        d.animated_start = 1000;
        std::array<fixture::TileGrid, 8> tiles{};
        for (int n = 1; n <= 8; ++n) {
            const auto i = static_cast<std::size_t>(n - 1);
            d.layers[i] = {1, n, n + 2, 9 - n};
            for (int t = 0; t < (n + 2) * (9 - n); ++t)
                tiles[i].push_back(static_cast<std::uint16_t>(
                    (t * n) % 6 | (t % 3 == 0 ? fixture::kTileLimitV2 : 0)));
        }
        cases.push_back({"every layer defined", fixture::level_with_tiles(d, tiles),
                         fixture::tileset_with_tiles(pattern_tiles(6)), 8});
    }
    {
        fixture::LevelData1Recipe d;
        d.version = fixture::kLevelV3;
        d.tileset_name = "big.tst";
        d.layers[4] = {1, 6, 6, 3};
        d.animated_start = 4000;
        std::array<fixture::TileGrid, 8> tiles{};
        for (int t = 0; t < 18; ++t)
            tiles[4].push_back(static_cast<std::uint16_t>(
                (t % 2 == 0 ? 1500 + t : t) | (t % 3 == 0 ? fixture::kTileLimitV3 : 0)));
        fixture::TilesetRecipe tileset =
            fixture::tileset_with_tiles(pattern_tiles(9), fixture::kTilesetV3);
        tileset.data1.offsets.resize(1500 + 18);
        for (int t = 0; t < 18; t += 2)
            tileset.data1.offsets[static_cast<std::size_t>(1500 + t)] =
                static_cast<std::uint32_t>(1024 * (t % 9));
        cases.push_back({"version 0x203, tile numbers beyond 1024",
                         fixture::level_with_tiles(d, tiles), tileset, 1});
    }
    {
        fixture::LevelData1Recipe d;
        d.tileset_name = "bad.tst";
        d.layers[1] = {1, 3, 3, 2};
        d.animated_start = 1000;
        std::array<fixture::TileGrid, 8> tiles{};
        tiles[1] = {0, 1, 2, 3, 4, 1};
        fixture::LevelRecipe level = fixture::level_with_tiles(d, tiles);
        level.refs[0][1][0] = 99; // no such word
        fixture::TilesetRecipe tileset = fixture::tileset_with_tiles(pattern_tiles(5));
        tileset.data1.offsets[3] = 0x7FFFFFFF; // outside data2
        cases.push_back({"a bad word reference and a bad tile offset", level, tileset, 1});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir source;
        write_container(source / "level.tvl", fixture::level_file(c.level));
        write_container(source / c.level.data1.tileset_name, fixture::tileset_file(c.tileset));
        EXPECT_EQ(expect_same_as_linux(*dist / "tolvan2png.exe", source.path(), "level.tvl"),
                  c.pictures);
    }
}

// A level dropped on tolvan2png.exe (its whole path the one argument)
// brings up the usage text. Without a console of its own, as here through
// pipes, the program prints what the Linux tool prints and nothing else,
// and ends at once: the line that points to tolvan2png-all-layers.exe goes
// only to a console window of its own, as the prompt to press a key does,
// never to standard output.
TEST(WindowsBuild, ALevelDroppedOnTheToolOnAPipeGetsTheUsageTextAlone)
{
    const std::optional<fs::path> dist = windows_dist();
    if (!dist)
        GTEST_SKIP() << kNoWindowsBuild;
    support::TempDir dir;
    const fs::path exe = *dist / "tolvan2png.exe";
    const std::string level = windows_path(dir / "battle1.tvl");
    const support::Outcome w = run_windows({exe.string(), level}, dir.path());
    // The Linux tool under the name that Wine gives the Windows program.
    const support::Outcome l =
        support::run_program(support::tool_path(), {windows_path(exe), level}, dir.path());
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(w.status, 1) << "(124: it waited for a key)";
    EXPECT_EQ(w.out, as_windows_prints_it(l.out));
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.out.find("tolvan2png-all-layers"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The programs' resources, read from the files as Windows reads them.

uint32_t le16(const Bytes& b, std::size_t at)
{
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8);
}

uint32_t le32(const Bytes& b, std::size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

// A resource's type and number (its first language's, the only one the
// programs have).
using ResourceId = std::pair<uint32_t, uint32_t>;
constexpr uint32_t kIcon = 3;       // RT_ICON
constexpr uint32_t kIconGroup = 14; // RT_GROUP_ICON
constexpr uint32_t kVersion = 16;   // RT_VERSION
constexpr uint32_t kManifest = 24;  // RT_MANIFEST

// Every numbered resource of a 64-bit PE file: the resource table (data
// directory 2 of the optional header) followed through its three levels,
// type, number and language, to each resource's bytes. Throws
// std::out_of_range where the file ends too early.
std::map<ResourceId, Bytes> resources_of(const Bytes& exe)
{
    const std::size_t pe = le32(exe, 0x3C);
    EXPECT_EQ(le32(exe, pe), 0x4550u) << "PE signature";
    const std::size_t coff = pe + 4;
    const std::size_t sections = le16(exe, coff + 2);
    const std::size_t optional = coff + 20;
    EXPECT_EQ(le16(exe, optional), 0x20Bu) << "PE32+";
    const uint32_t table_rva = le32(exe, optional + 112 + 16); // data directory 2
    const std::size_t section_table = optional + le16(exe, coff + 16);
    auto file_offset = [&](uint32_t rva) -> std::size_t {
        for (std::size_t i = 0; i < sections; ++i) {
            const std::size_t s = section_table + 40 * i;
            const uint32_t start = le32(exe, s + 12);
            if (rva >= start && rva - start < le32(exe, s + 16))
                return le32(exe, s + 20) + (rva - start);
        }
        throw std::out_of_range("no section holds the address");
    };
    const std::size_t root = file_offset(table_rva);
    // The entries of the directory at |dir|: number and where it leads.
    auto entries = [&](std::size_t dir) {
        std::vector<std::pair<uint32_t, uint32_t>> list;
        const std::size_t count = le16(exe, dir + 12) + le16(exe, dir + 14);
        for (std::size_t i = 0; i < count; ++i)
            list.emplace_back(le32(exe, dir + 16 + 8 * i), le32(exe, dir + 20 + 8 * i));
        return list;
    };
    std::map<ResourceId, Bytes> found;
    for (const auto& [type, names] : entries(root))
        for (const auto& [number, languages] : entries(root + (names & 0x7FFFFFFF))) {
            const auto language = entries(root + (languages & 0x7FFFFFFF)).at(0);
            const std::size_t leaf = root + language.second;
            const std::size_t at = file_offset(le32(exe, leaf));
            const std::size_t size = le32(exe, leaf + 4);
            if (at + size > exe.size())
                throw std::out_of_range("a resource beyond the end of the file");
            found[{type, number}] = Bytes(exe.begin() + static_cast<std::ptrdiff_t>(at),
                                          exe.begin() + static_cast<std::ptrdiff_t>(at + size));
        }
    return found;
}

// The images of the icon group numbered 1, in the group's order.
std::vector<Bytes> icon_images(const std::map<ResourceId, Bytes>& resources)
{
    const Bytes& group = resources.at({kIconGroup, 1});
    EXPECT_EQ(le16(group, 2), 1u) << "an icon group";
    std::vector<Bytes> images;
    for (uint32_t i = 0; i < le16(group, 4); ++i) {
        const std::size_t entry = 6 + 14 * i;
        const Bytes& image = resources.at({kIcon, le16(group, entry + 12)});
        EXPECT_EQ(le32(group, entry + 8), image.size());
        images.push_back(image);
    }
    return images;
}

// Each program carries, beside its version record and the manifest, an
// icon of its own: the icon maker's drawing for it at 16, 32 and 48
// pixels, byte for byte, and none of the tool's images is the helper's.
TEST(WindowsBuild, EachProgramCarriesAnIconOfItsOwn)
{
    const std::optional<fs::path> dist = windows_dist();
    if (!dist)
        GTEST_SKIP() << kNoWindowsBuild;
    struct Case {
        const char* exe;
        icon::Program program;
    };
    const Case cases[] = {
        {"tolvan2png.exe", icon::Program::tool},
        {"tolvan2png-all-layers.exe", icon::Program::all_layers},
    };
    std::vector<std::vector<Bytes>> carried;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        const std::map<ResourceId, Bytes> resources =
            resources_of(support::read_file(*dist / c.exe));
        EXPECT_EQ(resources.count({kVersion, 1}), 1u);
        EXPECT_EQ(resources.count({kManifest, 1}), 1u);
        ASSERT_EQ(resources.count({kIconGroup, 1}), 1u) << "no icon";
        carried.push_back(icon_images(resources));
        ASSERT_EQ(carried.back().size(), icon::kSides.size());
        for (std::size_t i = 0; i < icon::kSides.size(); ++i)
            EXPECT_EQ(carried.back()[i], icon::ico_entry(c.program, icon::kSides[i]))
                << icon::kSides[i] << " pixels";
    }
    for (std::size_t i = 0; i < icon::kSides.size(); ++i)
        EXPECT_NE(carried[0][i], carried[1][i]) << icon::kSides[i] << " pixels";
}

// ---------------------------------------------------------------------------
// The all-layers helper, tolvan2png-all-layers.exe, as Explorer starts it
// for dropped files (their paths as arguments) and as a prompt does.

// The same levels, in two directories, each under every name that a
// command interpreter would have taken for something else: the Windows
// helper under Wine and the Linux helper, given the same arguments, give
// the same status and lines and draw the same pictures, and nothing but
// the pictures appears.
TEST(AllLayersHelper, SameAsTheLinuxHelperWhateverTheNames)
{
    const std::optional<fs::path> dist = windows_dist();
    if (!dist)
        GTEST_SKIP() << kNoWindowsBuild;
    const std::vector<std::string>& stems = support::command_line_stems();
    support::TempDir sample;
    const std::vector<std::string> make{TOLVAN_SAMPLE_PATH, sample.path().string()};
    ASSERT_EQ(support::run_program(TOLVAN_SAMPLE_PATH, make, sample.path()).status, 0);
    support::TempDir linux_dir;
    support::TempDir windows_dir;
    std::vector<std::string> args;
    for (const std::string& stem : stems) {
        for (const fs::path& dir : {linux_dir.path(), windows_dir.path()}) {
            fs::create_directories(dir / stem);
            fs::copy_file(sample / "sample.tvl", dir / stem / (stem + ".tvl"));
            fs::copy_file(sample / "sample.tst", dir / stem / "sample.tst");
        }
        args.emplace_back(stem + "/" + stem + ".tvl");
    }
    // One level without its tileset, to compare the messages too.
    for (const fs::path& dir : {linux_dir.path(), windows_dir.path()}) {
        fs::create_directories(dir / "lonely");
        fs::copy_file(sample / "sample.tvl", dir / "lonely" / "lonely.tvl");
    }
    args.emplace_back("lonely/lonely.tvl");

    std::vector<std::string> linux_argv{support::all_layers_path()};
    linux_argv.insert(linux_argv.end(), args.begin(), args.end());
    const support::Outcome l =
        support::run_program(support::all_layers_path(), linux_argv, linux_dir.path());
    std::vector<std::string> windows_argv{(*dist / "tolvan2png-all-layers.exe").string()};
    windows_argv.insert(windows_argv.end(), args.begin(), args.end());
    const support::Outcome w = run_windows(windows_argv, windows_dir.path());

    EXPECT_EQ(l.status, 1) << "the level without its tileset";
    EXPECT_EQ(w.status, l.status);
    EXPECT_EQ(w.out, l.out);
    EXPECT_EQ(w.err, l.err);
    EXPECT_NE(l.out.find("9 levels, 40 layers drawn, 5 failed, 1 level without a picture.\n"),
              std::string::npos)
        << l.out;
    int pictures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(linux_dir.path())) {
        const fs::path relative = fs::relative(entry.path(), linux_dir.path());
        ASSERT_TRUE(fs::exists(windows_dir / relative)) << relative;
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(support::read_file(windows_dir / relative), support::read_file(entry.path()))
            << relative;
        pictures += relative.extension() == ".png" ? 1 : 0;
    }
    EXPECT_EQ(pictures, 40);
    std::size_t windows_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(windows_dir.path())) {
        (void)entry;
        ++windows_files;
    }
    // Nine folders: eight holding the level, its tileset and five
    // pictures, the ninth its level alone.
    EXPECT_EQ(windows_files, 8u * 8 + 2) << "nothing but the pictures was made";
}

// A folder tree dropped on the helper, with levels under other names,
// tilesets, other files and a link back up the tree (a Unix link, which
// Wine shows as a folder): the Windows helper finds and draws what the
// Linux helper does, byte for byte, and prints the same lines but for the
// separator in the paths it makes.
TEST(AllLayersHelper, AFolderTreeAsTheLinuxHelperWalksIt)
{
    const std::optional<fs::path> dist = windows_dist();
    if (!dist)
        GTEST_SKIP() << kNoWindowsBuild;
    support::TempDir sample;
    const std::vector<std::string> make{TOLVAN_SAMPLE_PATH, sample.path().string()};
    ASSERT_EQ(support::run_program(TOLVAN_SAMPLE_PATH, make, sample.path()).status, 0);
    support::TempDir linux_dir;
    support::TempDir windows_dir;
    for (const fs::path& dir : {linux_dir.path(), windows_dir.path()}) {
        const fs::path levels = dir / "levels";
        fs::create_directories(levels / "sub" / "deeper");
        fs::copy_file(sample / "sample.tvl", levels / "castle.tvl");
        fs::copy_file(sample / "sample.tst", levels / "sample.tst");
        fs::copy_file(sample / "sample.tvl", levels / "sub" / "b.dat");
        fs::copy_file(sample / "sample.tst", levels / "sub" / "sample.tst");
        fs::copy_file(sample / "sample.tvl", levels / "sub" / "deeper" / "lonely");
        fixture::write_file(levels / "notes.txt", Bytes(100, 'x'));
        fs::create_directory_symlink("..", levels / "sub" / "loop");
    }
    const std::vector<std::string> linux_argv{support::all_layers_path(), "levels"};
    const support::Outcome l =
        support::run_program(support::all_layers_path(), linux_argv, linux_dir.path());
    const support::Outcome w =
        run_windows({(*dist / "tolvan2png-all-layers.exe").string(), "levels"}, windows_dir.path());

    EXPECT_EQ(l.status, 1) << "the level without its tileset";
    EXPECT_EQ(w.status, l.status);
    std::string out = w.out;
    std::string err = w.err;
    for (std::string* text : {&out, &err})
        std::replace(text->begin(), text->end(), '\\', '/');
    EXPECT_EQ(out, l.out);
    EXPECT_EQ(err, l.err);
    EXPECT_NE(l.out.find("Folder \"levels\": 3 levels, 3 other files left out.\n"),
              std::string::npos)
        << l.out;
    EXPECT_NE(l.out.find("3 levels, 10 layers drawn, 5 failed, 1 level without a picture.\n"),
              std::string::npos)
        << l.out;
    int pictures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(linux_dir.path())) {
        const fs::path relative = fs::relative(entry.path(), linux_dir.path());
        ASSERT_TRUE(fs::exists(windows_dir / relative)) << relative;
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        EXPECT_EQ(support::read_file(windows_dir / relative), support::read_file(entry.path()))
            << relative;
        pictures += relative.extension() == ".png" ? 1 : 0;
    }
    EXPECT_EQ(pictures, 10);
}

// Dropped files come as whole Windows paths, one argument each, unquoted
// by Explorer when they hold no space: every layer of each is drawn, as
// the Linux tool draws it, and the window would wait only in a console of
// its own (under a pipe it ends at once).
TEST(AllLayersHelper, DroppedFilesByTheirWholePaths)
{
    const std::optional<fs::path> dist = windows_dist();
    if (!dist)
        GTEST_SKIP() << kNoWindowsBuild;
    support::TempDir dir;
    const fs::path levels = dir / "Mes niveaux & (co) \u00e9!^";
    const std::vector<std::string> make{TOLVAN_SAMPLE_PATH, levels.string()};
    ASSERT_EQ(support::run_program(TOLVAN_SAMPLE_PATH, make, dir.path()).status, 0);
    fs::copy_file(levels / "sample.tvl", levels / "x&whoami&.tvl");

    const support::Outcome r =
        run_windows({(*dist / "tolvan2png-all-layers.exe").string(),
                     windows_path(levels / "sample.tvl"), windows_path(levels / "x&whoami&.tvl")},
                    dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Level \"" + windows_path(levels / "x&whoami&.tvl") +
                         "\":\n"
                         "  layer 1 drawn into x&whoami&-layer1.png\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n2 levels, 10 layers drawn, 0 failed.\n"), std::string::npos) << r.out;
    for (int layer : {1, 2, 4, 6, 8}) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        support::TempDir linux_dir;
        const std::vector<std::string> argv{support::tool_path(), std::to_string(layer),
                                            (levels / "sample.tvl").string(),
                                            (linux_dir / "out.png").string()};
        ASSERT_EQ(support::run_program(support::tool_path(), argv, linux_dir.path()).status, 0);
        const Bytes expected = support::read_file(linux_dir / "out.png");
        const std::string n = std::to_string(layer);
        EXPECT_EQ(support::read_file(levels / ("sample-layer" + n + ".png")), expected);
        EXPECT_EQ(support::read_file(levels / ("x&whoami&-layer" + n + ".png")), expected);
    }
}

} // namespace
