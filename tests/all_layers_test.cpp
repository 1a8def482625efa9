// tolvan2png-all-layers: the picture names and the judging of a run in
// process, then the real binary end to end, with its exit status, standard
// output and standard error compared whole and its pictures byte for byte
// against the tool's own; and what both programs decide about waiting for
// a key, and long paths. Under Wine (the Windows suite) the same tests run
// the Windows programs.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "all_layers/all_layers.h"
#include "base/platform.h"
#include "driver/driver.h"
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

// ---------------------------------------------------------------------------
// In process.

fs::path from_utf8(const std::string& name)
{
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LayerPicturePath, ReplacesTheExtensionOfTheFileNameOnly)
{
    struct Case {
        std::string level;
        std::string picture; // of layer 3
    };
    const Case cases[] = {
        {"battle1.tvl", "battle1-layer3.png"},
        {"levels/battle1.tvl", "levels/battle1-layer3.png"},
        {R"(C:\My Games\Tolvan\battle1.tvl)", R"(C:\My Games\Tolvan\battle1-layer3.png)"},
        {"C:battle1.tvl", "C:battle1-layer3.png"},
        {"two.dots.tvl", "two.dots-layer3.png"},
        {"no-extension", "no-extension-layer3.png"},
        // A dot in a directory's name is no extension of the file's.
        {"my.levels/battle1", "my.levels/battle1-layer3.png"},
        {R"(my.levels\battle1)", R"(my.levels\battle1-layer3.png)"},
        // A name that begins with its only dot has no extension.
        {"levels/.tvl", "levels/.tvl-layer3.png"},
        {"x&whoami&.tvl", "x&whoami&-layer3.png"},
        // A name too long for "-layer3.png": cut before it, the directory
        // as it is, whatever it holds.
        {std::string(300, 'd') + "/" + std::string(250, 'n') + ".tvl",
         std::string(300, 'd') + "/" + std::string(244, 'n') + "-layer3.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layer_picture_path(c.level, 3), c.picture) << c.level;
    // Numbered apart, as numbered_name numbers a name.
    EXPECT_EQ(layer_picture_path("p/a.tvl", 3, 2), "p/a-layer3 (2).png");
    EXPECT_EQ(layer_picture_path("p/" + std::string(250, 'n') + ".tvl", 3, 2),
              "p/" + std::string(240, 'n') + "-layer3 (2).png");
    EXPECT_EQ(layer_picture_path("a.tvl", 1), "a-layer1.png");
    EXPECT_EQ(layer_picture_path("a.tvl", 8), "a-layer8.png");
}

// What the helper asks of the platform to walk folders.
TEST(Platform, ListsAFoldersNamesAndTellsWhatAPathIs)
{
    support::TempDir dir;
    fixture::write_file(dir / "plain.tvl", Bytes{1});
    fixture::write_file(dir.path() / from_utf8("\xc3\xa9t\xc3\xa9 & co"), Bytes{2});
    fs::create_directories(dir / "sub");
    const std::string root = support::narrow(dir.path());

    std::vector<std::string> names{"left over"};
    EXPECT_EQ(list_directory(root.c_str(), names), 0);
    EXPECT_EQ(sorted(names), sorted({"plain.tvl", "\xc3\xa9t\xc3\xa9 & co", "sub"}));
    EXPECT_EQ(list_directory(join_path(root, "sub").c_str(), names), 0);
    EXPECT_TRUE(names.empty());
    names = {"left over"};
    EXPECT_EQ(list_directory(join_path(root, "missing").c_str(), names), ENOENT);
    EXPECT_TRUE(names.empty());
    EXPECT_NE(list_directory(join_path(root, "plain.tvl").c_str(), names), 0);

    struct Kind {
        std::string name;
        PathKind kind;
    };
    const Kind kinds[] = {
        {"plain.tvl", PathKind::file},
        {"\xc3\xa9t\xc3\xa9 & co", PathKind::file},
        {"sub", PathKind::directory},
        {"missing", PathKind::none},
    };
    for (const Kind& k : kinds)
        EXPECT_EQ(path_kind(join_path(root, k.name).c_str()), k.kind) << k.name;

    FileIdentity a;
    FileIdentity b;
    ASSERT_TRUE(file_identity(join_path(root, "sub").c_str(), a));
    ASSERT_TRUE(file_identity(join_path(join_path(root, "sub"), "..").c_str(), b));
    EXPECT_NE(a, b);
    ASSERT_TRUE(file_identity(root.c_str(), a));
    EXPECT_EQ(a, b) << "the folder by another spelling";
    EXPECT_FALSE(file_identity(join_path(root, "missing").c_str(), a));
}

TEST(Platform, JoinsPathsWithTheSystemsSeparator)
{
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    EXPECT_EQ(join_path("levels", "a.tvl"), "levels" + sep + "a.tvl");
    EXPECT_EQ(join_path("levels/", "a.tvl"), "levels/a.tvl");
    EXPECT_EQ(join_path(R"(C:\Levels\)", "a.tvl"), R"(C:\Levels\a.tvl)");
    EXPECT_EQ(join_path("", "a.tvl"), "a.tvl");
#ifdef _WIN32
    EXPECT_EQ(join_path("C:", "a.tvl"), "C:a.tvl"); // in drive C's current folder
#endif
}

// Every worker runs, several at once where the system has threads, and the
// lock keeps their counting whole.
TEST(Platform, RunsWorkersUnderOneLock)
{
    EXPECT_GE(processor_count(), 1u);
    struct Count {
        WorkerLock lock;
        int workers = 0;
        long sum = 0;
    } count;
    run_workers(
        8,
        [](void* context) {
            auto& c = *static_cast<Count*>(context);
            for (int i = 0; i < 10000; ++i) {
                const WorkerLockHold hold(c.lock);
                ++c.sum;
            }
            const WorkerLockHold hold(c.lock);
            ++c.workers;
        },
        &count);
    EXPECT_EQ(count.workers, 8);
    EXPECT_EQ(count.sum, 80000);
}

// A program waits for a key only in a console window of its own (the one
// process attached to it): never in a prompt, a script or a terminal.
TEST(WaitForKey, OnlyInAConsoleOfItsOwn)
{
    EXPECT_FALSE(waits_for_key(0)); // no console: a pipe, a service, Linux
    EXPECT_TRUE(waits_for_key(1));  // opened for it by Explorer
    EXPECT_FALSE(waits_for_key(2)); // a Command Prompt and the program
    EXPECT_FALSE(waits_for_key(3)); // a script run from a prompt
    // A test is run by ctest through pipes: no console of its own.
    EXPECT_FALSE(waits_for_key(console_process_count()));
#ifndef _WIN32
    EXPECT_EQ(console_process_count(), 0u);
#endif
}

// tolvan2png waits only after the usage text, which is all that a
// double-click on it shows.
TEST(WaitForKey, TheToolAfterItsUsageTextOnly)
{
    struct Case {
        std::vector<const char*> argv;
        bool usage;
    };
    const Case cases[] = {
        {{}, false}, // no argument vector at all: a message of its own
        {{"tolvan2png"}, true},
        {{"tolvan2png", R"(C:\Levels\battle1.tvl)"}, true}, // a level dropped on the tool
        {{"tolvan2png", "1", "a.tvl"}, true},
        {{"tolvan2png", "1", "a.tvl", "a.png"}, false},
        {{"tolvan2png", "/D", "1", "a.tvl"}, true},
        {{"tolvan2png", "/D", "1", "a.tvl", "a.png"}, false},
        {{"tolvan2png", "9", "a.tvl", "a.png"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usage_due(static_cast<int>(c.argv.size()), c.argv.data()), c.usage)
            << c.argv.size() << " arguments";
}

// ---------------------------------------------------------------------------
// The helper end to end.

support::Outcome run_helper(const std::vector<std::string>& args, const fs::path& cwd)
{
    std::vector<std::string> argv{support::all_layers_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_program(support::all_layers_path(), argv, cwd);
}

// The picture that the tool itself draws of |layer| of |level|, run by
// hand in a directory of its own.
Bytes drawn_by_the_tool(const fs::path& level, int layer)
{
    support::TempDir dir;
    const std::vector<std::string> argv{support::tool_path(), std::to_string(layer),
                                        support::narrow(level), "out.png"};
    const support::Outcome r = support::run_program(support::tool_path(), argv, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return support::read_file(dir / "out.png");
}

std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(support::narrow(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// What the helper prints for the small level (layers 1 and 3 defined) as
// |shown|, whose pictures are named after |stem|.
std::string small_report(const std::string& shown, const std::string& stem)
{
    return "Level \"" + shown +
           "\":\n"
           "  layer 1 drawn into " +
           stem +
           "-layer1.png\n"
           "  layer 2 not defined\n"
           "  layer 3 drawn into " +
           stem +
           "-layer3.png\n"
           "  layer 4 not defined\n"
           "  layer 5 not defined\n"
           "  layer 6 not defined\n"
           "  layer 7 not defined\n"
           "  layer 8 not defined\n";
}

// The run's last lines for pictures drawn into |folders| (the folders as
// the helper shows them, once each).
std::string pictures_in(const std::vector<std::string>& folders)
{
    std::string text = folders.size() == 1 ? "The pictures are in the folder:\n"
                                           : "The pictures are in the folders:\n";
    for (const std::string& folder : folders)
        text += "  " + folder + "\n";
    return text;
}

// File names are data: whatever a name holds, each layer is drawn beside
// the level and nothing else happens (a batch file would have run
// "whoami", expanded "%PATH%", eaten the "^" and the "!"). Each name is
// also a folder's, and given relative and whole.
TEST(AllLayers, AnyFileNameIsOnlyAName)
{
    const std::vector<std::string>& stems = support::command_line_stems();
    support::TempDir root;
    // The tool's own pictures of the level, drawn once under a plain name.
    support::TempDir plain;
    write_container(plain / "level.tvl", fixture::level_file(small_level()));
    write_container(plain / "small.tst", fixture::tileset_file(small_tileset()));
    const Bytes expected[] = {drawn_by_the_tool(plain / "level.tvl", 1),
                              drawn_by_the_tool(plain / "level.tvl", 3)};
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        const fs::path folder = root.path() / from_utf8(stem);
        const std::string level_name = stem + ".tvl";
        write_container(folder / from_utf8(level_name), fixture::level_file(small_level()));
        write_container(folder / "small.tst", fixture::tileset_file(small_tileset()));
        const std::string relative = stem + "/" + level_name;
        const std::string whole = support::narrow(folder / from_utf8(level_name));
        for (const std::string& given : {relative, whole}) {
            SCOPED_TRACE(given);
            const support::Outcome r = run_helper({given}, root.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out,
                      small_report(given, stem) + "\n1 level, 2 layers drawn, 0 failed.\n" +
                          pictures_in({given.substr(0, given.size() - level_name.size() - 1)}));
            EXPECT_EQ(r.err, "");
            for (int i = 0; i < 2; ++i) {
                const fs::path picture =
                    folder / from_utf8(stem + "-layer" + std::to_string(1 + 2 * i) + ".png");
                ASSERT_TRUE(fs::exists(picture)) << support::narrow(picture);
                EXPECT_EQ(support::read_file(picture), expected[i]) << support::narrow(picture);
            }
            EXPECT_EQ(listing(folder), sorted({level_name, "small.tst", stem + "-layer1.png",
                                               stem + "-layer3.png"}));
        }
    }
    EXPECT_EQ(listing(root.path()), sorted(stems)) << "nothing but the levels' folders";
}

// Every level given, in order, each with its own report; a level that
// fails does not stop the others, and the status says that one did, and
// the run's end names each with its cause. A file given that is not a
// level (a tileset) is counted apart, where it was given.
TEST(AllLayers, SeveralLevelsInTheOrderGiven)
{
    support::TempDir dir;
    write_container(dir / "a" / "first.tvl", fixture::level_file(small_level()));
    write_container(dir / "a" / "small.tst", fixture::tileset_file(small_tileset()));
    write_container(dir / "b" / "lonely.tvl", fixture::level_file(small_level()));
    write_container(dir / "c" / "tileset.tvl", fixture::tileset_file(small_tileset()));
    write_container(dir / "d" / "second.tvl", fixture::level_file(small_level()));
    write_container(dir / "d" / "small.tst", fixture::tileset_file(small_tileset()));

    const support::Outcome r =
        run_helper({"a/first.tvl", "b/lonely.tvl", "missing.tvl", "c/tileset.tvl", "d/second.tvl"},
                   dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, small_report("a/first.tvl", "first") +
                         "\n"
                         "Level \"b/lonely.tvl\":\n"
                         "  layer 2 not defined\n"
                         "  layer 4 not defined\n"
                         "  layer 5 not defined\n"
                         "  layer 6 not defined\n"
                         "  layer 7 not defined\n"
                         "  layer 8 not defined\n"
                         "\n"
                         "Level \"missing.tvl\":\n"
                         "\n"
                         "Files given: 4 levels, 1 other file left out.\n"
                         "  c/tileset.tvl: a tileset, drawn with its levels\n"
                         "\n" +
                         small_report("d/second.tvl", "second") +
                         "\n"
                         "4 levels, 4 layers drawn, 2 failed, 2 levels without a picture.\n"
                         "Not drawn in full:\n"
                         "  b/lonely.tvl: layer 1: the tileset could not be read: b/small.tst: No "
                         "such file or directory; 1 more layer failed\n"
                         "  missing.tvl: the level could not be read: No such file or directory\n" +
                         pictures_in({"a", "d"}));
    // The missing tileset is named, and its messages shown once, with the
    // cause in the helper's words.
    EXPECT_EQ(r.err, "  layer 1 could not be drawn:\n"
                     "    Looking for the tileset in b/small.tst.\n"
                     "    Could not open the tileset file for reading: No such file or directory\n"
                     "    Could not read the tileset header and decompress its streams.\n"
                     "  the tileset could not be read: b/small.tst: No such file or directory\n"
                     "  layer 3 could not be drawn, as layer 1\n"
                     "  the level could not be read:\n"
                     "    Could not open the level file for reading: No such file or directory\n"
                     "    Could not read level file.\n");
    EXPECT_EQ(listing(dir / "b"), sorted({"lonely.tvl"}));
    EXPECT_EQ(listing(dir / "c"), sorted({"tileset.tvl"}));
    EXPECT_EQ(listing(dir / "d"),
              sorted({"second.tvl", "small.tst", "second-layer1.png", "second-layer3.png"}));
}

// The tool's messages for a layer: a repair under the layer it was drawn
// in, and what stopped a layer that could not be drawn, the tile number
// that the tool printed among its progress included, then the cause; where
// the tileset was looked for is left out, since the tileset is not what
// failed.
TEST(AllLayers, TheToolsMessagesUnderTheirLayer)
{
    std::array<fixture::TileGrid, 8> tiles = small_tiles();
    tiles[2][3] = 2048; // tile number 2048, beyond the limit of 1024
    fixture::LevelRecipe level = small_level(tiles);
    level.refs[0][1][0] = 99; // no such word
    support::TempDir dir;
    write_container(dir / "lv" / "odd.tvl", fixture::level_file(level));
    write_container(dir / "lv" / "small.tst", fixture::tileset_file(small_tileset()));

    const support::Outcome r = run_helper({"lv/odd.tvl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Level \"lv/odd.tvl\":\n"
                     "  layer 1 drawn into odd-layer1.png\n"
                     "  layer 2 not defined\n"
                     "  layer 4 not defined\n"
                     "  layer 5 not defined\n"
                     "  layer 6 not defined\n"
                     "  layer 7 not defined\n"
                     "  layer 8 not defined\n"
                     "\n"
                     "1 level, 1 layer drawn, 1 failed.\n"
                     "Not drawn in full:\n"
                     "  lv/odd.tvl: layer 3: the layer uses a tile number at or above 1024, the "
                     "level's limit\n" +
                         pictures_in({"lv"}));
    EXPECT_EQ(r.err, "    Invalid word reference. Replacing with word 0.\n"
                     "  layer 3 could not be drawn:\n"
                     "    tile is 2048\n"
                     "    Could not build the picture for the tile array.\n"
                     "  the layer uses a tile number at or above 1024, the level's limit\n");
    EXPECT_EQ(support::read_file(dir / "lv" / "odd-layer1.png"),
              drawn_by_the_tool(dir / "lv" / "odd.tvl", 1));
}

// The separator that the helper puts between a folder's path and a name in
// it: the system's own.
#ifdef _WIN32
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

// A link at |link| to the folder |target|, relative to the link's folder.
void make_folder_link(const fs::path& target, const fs::path& link)
{
#ifdef _WIN32
    // libstdc++ makes no links on Windows; Windows itself does.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY |
                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0)
        ADD_FAILURE() << "no link made: error " << GetLastError();
#else
    fs::create_directory_symlink(target, link);
#endif
}

// A folder is walked with its subfolders: every file that holds a level's
// magic is drawn as if it had been named, whatever its own name, in the
// order of the paths; the rest is counted in one line, and a link back up
// the tree is not followed round. The same level named after the folder is
// drawn again.
TEST(AllLayers, AFolderIsWalkedForItsLevels)
{
    support::TempDir plain;
    write_container(plain / "level.tvl", fixture::level_file(small_level()));
    write_container(plain / "small.tst", fixture::tileset_file(small_tileset()));
    const Bytes expected[] = {drawn_by_the_tool(plain / "level.tvl", 1),
                              drawn_by_the_tool(plain / "level.tvl", 3)};

    support::TempDir root;
    const fs::path levels = root / "levels";
    const fs::path sub = levels / "sub";
    const fs::path deeper = sub / "deeper";
    for (const fs::path& dir : {levels, sub, deeper})
        write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
    write_container(levels / "a.tvl", fixture::level_file(small_level()));
    write_container(sub / "b.dat", fixture::level_file(small_level()));
    write_container(deeper / "c", fixture::level_file(small_level()));
    write_container(levels / "fake.tvl", fixture::tileset_file(small_tileset()));
    fixture::write_file(levels / "notes.txt", Bytes(300, 'x'));
    fixture::write_file(levels / "short.tvl", Bytes(183, 'L'));
    fs::create_directories(levels / "empty");
    make_folder_link("..", sub / "loop");

    const support::Outcome r = run_helper({"levels", "levels/a.tvl"}, root.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string in_levels = "levels" + kSep;
    const std::string in_sub = in_levels + "sub" + kSep;
    EXPECT_EQ(r.out, "Folder \"levels\": 3 levels, 6 other files left out.\n"
                     "\n" +
                         small_report(in_levels + "a.tvl", "a") + "\n" +
                         small_report(in_sub + "b.dat", "b") + "\n" +
                         small_report(in_sub + "deeper" + kSep + "c", "c") + "\n" +
                         small_report("levels/a.tvl", "a") +
                         "\n4 levels, 8 layers drawn, 0 failed.\n" +
                         pictures_in({"levels", in_levels + "sub", in_sub + "deeper"}));
    EXPECT_EQ(r.err, "");
    for (const auto& [dir, stem] : {std::pair{levels, "a"}, {sub, "b"}, {deeper, "c"}}) {
        for (int i = 0; i < 2; ++i) {
            const fs::path picture =
                dir / (std::string(stem) + "-layer" + std::to_string(1 + 2 * i) + ".png");
            ASSERT_TRUE(fs::exists(picture)) << support::narrow(picture);
            EXPECT_EQ(support::read_file(picture), expected[i]) << support::narrow(picture);
        }
    }
    EXPECT_EQ(listing(levels), sorted({"a.tvl", "small.tst", "fake.tvl", "notes.txt", "short.tvl",
                                       "empty", "sub", "a-layer1.png", "a-layer3.png"}));
}

// A folder without a level draws nothing, which is a failure; one that
// cannot be listed is said to be so.
TEST(AllLayers, AFolderWithoutLevels)
{
    support::TempDir root;
    fs::create_directories(root / "empty");
    fixture::write_file(root / "empty" / "readme.txt", Bytes(10, 'x'));
    const support::Outcome r = run_helper({"empty"}, root.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Folder \"empty\": 0 levels, 1 other file left out.\n"
                     "\n"
                     "0 levels, 0 layers drawn, 0 failed.\n");
    EXPECT_EQ(r.err, "");
}

// Each layer that fails: the tool's own messages, then the cause in the
// helper's words, naming the file a player can do something about. Where
// the tileset was looked for only when the tileset is the cause; a cause
// that every layer shares is shown once.
TEST(AllLayers, EachFailureNamesItsCause)
{
    struct Case {
        const char* what;
        void (*make)(const fs::path& dir);
        std::string out; // the layers' lines
        std::string err;
    };
    const std::string not_defined = "  layer 2 not defined\n"
                                    "  layer 4 not defined\n"
                                    "  layer 5 not defined\n"
                                    "  layer 6 not defined\n"
                                    "  layer 7 not defined\n"
                                    "  layer 8 not defined\n";
#ifdef _WIN32
    const std::string is_a_folder = system_error_text(EACCES);
#else
    const std::string is_a_folder = system_error_text(EISDIR);
#endif
    const Case cases[] = {
        {"no tileset",
         [](const fs::path& dir) {
             write_container(dir / "lv.tvl", fixture::level_file(small_level()));
         },
         not_defined,
         "  layer 1 could not be drawn:\n"
         "    Looking for the tileset in small.tst.\n"
         "    Could not open the tileset file for reading: No such file or directory\n"
         "    Could not read the tileset header and decompress its streams.\n"
         "  the tileset could not be read: small.tst: No such file or directory\n"
         "  layer 3 could not be drawn, as layer 1\n"},
        {"a level where the tileset should be",
         [](const fs::path& dir) {
             write_container(dir / "lv.tvl", fixture::level_file(small_level()));
             write_container(dir / "small.tst", fixture::level_file(small_level()));
         },
         not_defined,
         "  layer 1 could not be drawn:\n"
         "    Looking for the tileset in small.tst.\n"
         "    This does not appear to be a valid Tolvan tileset file.\n"
         "    Could not read the tileset header and decompress its streams.\n"
         "  the tileset is not a Tolvan tileset: small.tst\n"
         "  layer 3 could not be drawn, as layer 1\n"},
        {"a folder where a picture should go",
         [](const fs::path& dir) {
             write_container(dir / "lv.tvl", fixture::level_file(small_level()));
             write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
             fs::create_directories(dir / "lv-layer1.png");
         },
         not_defined.substr(0, 22) + "  layer 3 drawn into lv-layer3.png\n" +
             not_defined.substr(22),
         "  layer 1 could not be drawn:\n"
         "    Error starting to write picture.\n"
         "    Could not build the picture for the tile array.\n"
         "  the picture could not be written: lv-layer1.png: " +
             is_a_folder + "\n"},
        {"a layer without tiles",
         [](const fs::path& dir) {
             fixture::LevelData1Recipe d = small_level().data1;
             d.layers[0] = {1, 0, 0, 2};
             std::array<fixture::TileGrid, 8> tiles = small_tiles();
             tiles[0] = {};
             write_container(dir / "lv.tvl",
                             fixture::level_file(fixture::level_with_tiles(d, tiles)));
             write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
         },
         not_defined.substr(0, 22) + "  layer 3 drawn into lv-layer3.png\n" +
             not_defined.substr(22),
         "  layer 1 could not be drawn:\n"
         "    libpng warning: Image width is zero in IHDR\n"
         "    libpng error: Invalid IHDR data\n"
         "    Error starting to write picture.\n"
         "    Could not build the picture for the tile array.\n"
         "  the layer has no tiles across or down: there is nothing to draw\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        c.make(dir.path());
        const support::Outcome r = run_helper({"lv.tvl"}, dir.path());
        EXPECT_EQ(r.status, 1);
        // The run's end repeats the cause, the one line of the error's
        // own at two spaces' indentation.
        std::string cause;
        for (std::size_t at = 0; at < c.err.size(); at = c.err.find('\n', at) + 1)
            if (cause.empty() && c.err.compare(at, 3, "   ") != 0 &&
                c.err.compare(at, 8, "  layer ") != 0)
                cause = c.err.substr(at + 2, c.err.find('\n', at) - at - 2);
        const bool none = c.out == not_defined;
        EXPECT_EQ(r.out, "Level \"lv.tvl\":\n" + c.out + "\n1 level, " +
                             (none ? "0 layers drawn, 2 failed, 1 level without a picture"
                                   : "1 layer drawn, 1 failed") +
                             ".\nNot drawn in full:\n  lv.tvl: layer 1: " + cause +
                             (none ? "; 1 more layer failed\n" : "\n" + pictures_in({"."})));
        EXPECT_EQ(r.err, c.err);
    }
}

// In a folder that may not be written (a game's folder under Program
// Files), each picture is named with the system's reason. Root writes
// anywhere: the suite runs this test again as an unprivileged user.
TEST(AllLayers, PermissionAReadOnlyFolderNamesEachPicture)
{
    support::TempDir dir;
    write_container(dir / "ro" / "lv.tvl", fixture::level_file(small_level()));
    write_container(dir / "ro" / "small.tst", fixture::tileset_file(small_tileset()));
    fs::permissions(dir / "ro",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const bool writable = [&] {
        std::FILE* probe = support::open_file(dir / "ro" / "probe", "wb");
        if (probe == nullptr)
            return false;
        std::fclose(probe);
        fs::remove(dir / "ro" / "probe");
        return true;
    }();
    if (writable) {
        fs::permissions(dir / "ro", fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "the read-only folder can be written all the same (as root)";
    }
    const support::Outcome r = run_helper({"ro/lv.tvl"}, dir.path());
    fs::permissions(dir / "ro", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 1);
    std::string err;
    for (const char* layer : {"1", "3"})
        err += std::string("  layer ") + layer +
               " could not be drawn:\n"
               "    Error starting to write picture.\n"
               "    Could not build the picture for the tile array.\n"
               "  the picture could not be written: ro/lv-layer" +
               layer + ".png: " + system_error_text(EACCES) + "\n";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(listing(dir / "ro"), sorted({"lv.tvl", "small.tst"}));
}

// A level whose layer 1 alone is defined, 8 tiles wide and |rows| tall: a
// picture drawn in many bands, each reported as progress.
fixture::LevelRecipe tall_level(std::int32_t rows)
{
    fixture::LevelData1Recipe d;
    d.tileset_name = "small.tst";
    d.layers[0] = {1, 8, 8, rows};
    std::array<fixture::TileGrid, 8> tiles{};
    for (std::int32_t i = 0; i < 8 * rows; ++i)
        tiles[0].push_back(static_cast<std::uint16_t>(i % 5));
    return fixture::level_with_tiles(d, tiles);
}

// A level whose layers 1, 2, 4 and 7 are defined, each 8 tiles wide and
// 20 tall, each of other tiles.
fixture::LevelRecipe four_layer_level()
{
    fixture::LevelData1Recipe d;
    d.tileset_name = "small.tst";
    std::array<fixture::TileGrid, 8> tiles{};
    for (const std::size_t n : {0u, 1u, 3u, 6u}) {
        d.layers[n] = {1, 8, 8, 20};
        for (std::size_t i = 0; i < std::size_t{8} * 20; ++i)
            tiles[n].push_back(static_cast<std::uint16_t>((i + n) % 5));
    }
    return fixture::level_with_tiles(d, tiles);
}

// Every file under |dir|, by its path relative to |dir|.
std::vector<std::pair<std::string, Bytes>> files_under(const fs::path& dir)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.emplace_back(fs::relative(entry.path(), dir).generic_string(),
                               support::read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// Several layers at once print the same lines in the same order, and draw
// byte for byte the same pictures, as one layer after another: a large
// level first, so that the small ones after it finish before it; levels
// that fail, a repair, a level of four layers, a folder and two levels of
// one picture name (c.dat and c.tvl: the last one's pictures remain) among
// them. On a pipe nothing of the progress is shown.
TEST(AllLayers, SeveralAtOnceAsOneAfterAnother)
{
    const auto make = [](const fs::path& root) {
        write_container(root / "big" / "big.tvl", fixture::level_file(tall_level(300)));
        fixture::LevelRecipe odd = small_level();
        odd.refs[0][1][0] = 99; // no such word: repaired
        const std::pair<const char*, fixture::LevelRecipe> levels[] = {
            {"s0/a.tvl", small_level()},        {"s1/odd.tvl", odd},
            {"s2/b.tvl", small_level()},        {"s3/c.tvl", small_level()},
            {"s3/more/d.tvl", small_level()},   {"s3/c.dat", odd},
            {"s4/four.tvl", four_layer_level()}};
        for (const auto& [name, level] : levels)
            write_container(root / name, fixture::level_file(level));
        for (const char* dir : {"big", "s0", "s1", "s3", "s3/more", "s4"})
            write_container(root / dir / "small.tst", fixture::tileset_file(small_tileset()));
    };
    const std::vector<std::string> levels = {"big/big.tvl", "s0/a.tvl", "s2/b.tvl", "missing.tvl",
                                             "s1/odd.tvl",  "s3",       "s0/a.tvl", "s4/four.tvl"};
    const std::vector<std::vector<std::string>> options = {{"-j", "1"}, {"-j4"}, {}};
    std::vector<support::Outcome> runs;
    std::vector<std::vector<std::pair<std::string, Bytes>>> pictures;
    for (const auto& option : options) {
        support::TempDir dir;
        make(dir.path());
        std::vector<std::string> args = option;
        args.insert(args.end(), levels.begin(), levels.end());
        runs.push_back(run_helper(args, dir.path()));
        pictures.push_back(files_under(dir.path()));
    }
    EXPECT_EQ(runs[0].status, 1);
    EXPECT_NE(
        runs[0].out.find("\n10 levels, 17 layers drawn, 2 failed, 2 levels without a picture.\n"),
        std::string::npos)
        << runs[0].out;
    EXPECT_EQ(runs[0].out.find('\r'), std::string::npos) << "no progress on a pipe";
    for (std::size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(i == 1 ? "-j4" : "default");
        EXPECT_EQ(runs[i].status, runs[0].status);
        EXPECT_EQ(runs[i].out, runs[0].out);
        EXPECT_EQ(runs[i].err, runs[0].err);
        EXPECT_TRUE(pictures[i] == pictures[0]) << "the same files, byte for byte";
    }
    EXPECT_EQ(pictures[0].size(), 8u + 6 + 13) << "levels and tilesets, and the pictures";
    support::TempDir fresh;
    make(fresh.path());
    const Bytes last = drawn_by_the_tool(fresh / "s3" / "c.tvl", 1);
    ASSERT_FALSE(last == drawn_by_the_tool(fresh / "s3" / "c.dat", 1)) << "two pictures apart";
    for (const auto& files : pictures) {
        const auto c = std::find_if(files.begin(), files.end(),
                                    [](const auto& f) { return f.first == "s3/c-layer1.png"; });
        ASSERT_NE(c, files.end());
        EXPECT_TRUE(c->second == last) << "the picture of c.tvl, drawn after c.dat's";
    }
}

// Options: --help and --version say what they say and draw nothing; after
// "--" every argument is a level, "--help" too; before it, an option not
// known is refused with the usage, and so is a wrong -j; a lone "-" is a
// name.
TEST(AllLayers, HelpVersionAndTheEndOfOptions)
{
    const std::string help =
        "Usage: tolvan2png-all-layers [-j N] [--wait] [--] <level or folder>...\n"
        "\n"
        "Draws every layer that each level defines into a PNG picture beside the\n"
        "level, named \"<level name>-layer<N>.png\", with tolvan2png's own checks and\n"
        "messages. Each level's tileset must lie in the level's own folder. A folder\n"
        "is searched, with its subfolders, for every file that is a level, whatever\n"
        "its name. On Windows, level files and folders can also be dropped on\n"
        "tolvan2png-all-layers.exe.\n"
        "\n"
        "  -j N       draw N layers at once (1 to 64; by default one per processor)\n"
        "  --wait     wait for a key at the end, when run in a terminal\n"
        "  --help     print this text\n"
        "  --version  print the version\n"
        "  --         end the options: every argument after it is a level or folder\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string drawn = "\n1 level, 2 layers drawn, 0 failed.\n" + pictures_in({"."});
    const std::string usage =
        "Usage: tolvan2png-all-layers [-j N] [--wait] [--] <level or folder>...\n"
        "\n"
        "Draws every layer that each level defines into a PNG picture beside the\n"
        "level, named \"<level name>-layer<N>.png\", with tolvan2png's own checks and\n"
        "messages. Each level's tileset must lie in the level's own folder. A folder\n"
        "stands for every level in it and its subfolders. On Windows, levels and\n"
        "folders can also be dropped on tolvan2png-all-layers.exe. More: --help.\n";
    const auto unknown = [&](const std::string& option) {
        return "Unknown option \"" + option +
               "\" (a level whose name begins with '-' goes after \"--\").\n\n" + usage;
    };
    const Case cases[] = {
        {{"--help"}, 0, help, ""},
        {{"--help", "--", "--help"}, 0, help, ""},
        {{"--version"}, 0, "tolvan2png-all-layers " TOLVAN2PNG_VERSION "\n", ""},
        {{"--", "--help"}, 0, small_report("--help", "--help") + drawn, ""},
        {{"-j", "2", "--", "--version"}, 0, small_report("--version", "--version") + drawn, ""},
        // Without a terminal --wait never waits, nor says anything of it.
        {{"--wait", "--", "-junk.tvl"}, 0, small_report("-junk.tvl", "-junk") + drawn, ""},
        {{"--", "--wait"}, 0, small_report("--wait", "--wait") + drawn, ""},
        {{"-"}, 0, small_report("-", "-") + drawn, ""},
        {{"-junk.tvl"}, 1, "", unknown("-junk.tvl")},
        {{"--bogus", "-"}, 1, "", unknown("--bogus")},
        {{"-", "--wait=1"}, 1, "", unknown("--wait=1")},
        {{"-j", "0", "--", "-junk.tvl"},
         1,
         "",
         "-j takes a number of layers from 1 to 64, not \"0\".\n"},
        {{"-j65", "-"}, 1, "", "-j takes a number of layers from 1 to 64, not \"65\".\n"},
        {{"-", "-j"}, 1, "", "-j takes a number of layers from 1 to 64, not \"\".\n"},
        {{"-j2x", "-"}, 1, "", unknown("-j2x")},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args)
            shown += " [" + arg + "]";
        SCOPED_TRACE(shown);
        support::TempDir dir;
        for (const char* name : {"--help", "--version", "--wait", "-junk.tvl", "-"})
            write_container(dir / name, fixture::level_file(small_level()));
        write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
        const support::Outcome r = run_helper(c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.out.find("drawn into") == std::string::npos) {
            EXPECT_EQ(listing(dir.path()).size(), 6u) << "nothing drawn";
        }
    }
}

#ifndef _WIN32
// What |text| leaves on a terminal's screen: a carriage return goes back
// to the start of the line, and what follows writes over it.
std::string screen_of(const std::string& text)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    std::string screen;
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line + "\n";
    }
    screen.pop_back();
    return screen;
}

// Everything the helper writes to a terminal (a pty, both outputs on it),
// run on |args| in |cwd|; once |prompt| shows (when not empty), a key is
// pressed. |status| receives waitpid's status.
std::string on_a_terminal(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::string& prompt = "", int* status = nullptr)
{
    std::vector<std::string> words = support::helper_wrapper();
    words.push_back(support::all_layers_path());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(cwd.c_str()) == 0)
            execvp(argv[0], argv.data());
        _exit(127);
    }
    std::string text;
    if (pid < 0)
        return text;
    char buffer[4096];
    bool pressed = prompt.empty();
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EIO once the helper has closed its side
        text.append(buffer, static_cast<std::size_t>(n));
        if (!pressed && text.find(prompt) != std::string::npos) {
            pressed = write(terminal, "x", 1) == 1;
        }
    }
    close(terminal);
    int waited = 0;
    waitpid(pid, &waited, 0);
    if (status != nullptr)
        *status = waited;
    return text;
}
#endif

// On a terminal the layer being drawn shows how far it has got, on one
// line drawn over and over, which the layer's own line then replaces: the
// screen ends up as a pipe's output.
TEST(AllLayers, ProgressOnATerminalOnly)
{
#ifdef _WIN32
    GTEST_SKIP() << "a test under Wine has no console to give the helper";
#else
    support::TempDir dir;
    write_container(dir / "tall.tvl", fixture::level_file(tall_level(200)));
    write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
    const std::string text = on_a_terminal({"tall.tvl"}, dir.path());
    for (const char* shown : {"\r  layer 1: 0 %", "\r  layer 1: 50 %", "\r  layer 1: 100 %"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
    std::string expected = "Level \"tall.tvl\":\n  layer 1 drawn into tall-layer1.png\n";
    for (int n = 2; n <= 8; ++n)
        expected += "  layer " + std::to_string(n) + " not defined\n";
    expected += "\n1 level, 1 layer drawn, 0 failed.\n" + pictures_in({"."});
    EXPECT_EQ(screen_of(text), expected);
    const support::Outcome piped = run_helper({"tall.tvl"}, dir.path());
    EXPECT_EQ(piped.out, expected) << "nothing of the progress on a pipe";
#endif
}

// Open With's terminal closes when the helper ends: with --wait it asks
// for a key after the summary, and ends only once one is pressed, with the
// run's own status.
TEST(AllLayers, WaitsForAKeyOnATerminal)
{
#ifdef _WIN32
    GTEST_SKIP() << "a test under Wine has no console to give the helper";
#else
    support::TempDir dir;
    write_container(dir / "small.tvl", fixture::level_file(small_level()));
    write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
    const std::string prompt = "Press a key to close this window.";
    int status = -1;
    const std::string text = on_a_terminal({"--wait", "small.tvl"}, dir.path(), prompt, &status);
    EXPECT_EQ(screen_of(text), small_report("small.tvl", "small") +
                                   "\n1 level, 2 layers drawn, 0 failed.\n" + pictures_in({"."}) +
                                   prompt + "\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string plain = on_a_terminal({"small.tvl"}, dir.path());
    EXPECT_EQ(plain.find(prompt), std::string::npos) << "no wait without --wait";
#endif
}

// A subfolder that may not be listed, and a file that may not be read,
// are named with the system's reason, never counted as other files, and
// the walk goes on; the run fails. Root reads anything: the suite runs
// this test again as an unprivileged user.
TEST(AllLayers, PermissionAFolderThatCannotBeListed)
{
    support::TempDir dir;
    write_container(dir / "levels" / "a.tvl", fixture::level_file(small_level()));
    write_container(dir / "levels" / "small.tst", fixture::tileset_file(small_tileset()));
    write_container(dir / "levels" / "private" / "b.tvl", fixture::level_file(small_level()));
    write_container(dir / "levels" / "locked.tvl", fixture::level_file(small_level()));
    fs::permissions(dir / "levels" / "private", fs::perms::none);
    fs::permissions(dir / "levels" / "locked.tvl", fs::perms::none);
    std::vector<std::string> names;
    const bool listable =
        list_directory(support::narrow(dir / "levels" / "private").c_str(), names) == 0;
    const support::Outcome r = run_helper({"levels"}, dir.path());
    fs::permissions(dir / "levels" / "private", fs::perms::owner_all);
    fs::permissions(dir / "levels" / "locked.tvl", fs::perms::owner_all);
    if (listable)
        GTEST_SKIP() << "a folder without permissions can be listed all the same (as root)";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Folder \"levels\": 1 level, 1 other file left out.\n\n" +
                         small_report("levels" + kSep + "a.tvl", "a") +
                         "\n1 level, 2 layers drawn, 0 failed.\n" + pictures_in({"levels"}));
    EXPECT_EQ(r.err, "  the file could not be read: levels" + kSep +
                         "locked.tvl: " + system_error_text(EACCES) +
                         "\n"
                         "  the folder could not be read: levels" +
                         kSep + "private: " + system_error_text(EACCES) + "\n");
}

#ifndef _WIN32
// An entry that cannot be examined at all (a link that leads nowhere) is
// named with the system's reason, never counted as another file.
TEST(AllLayers, AnEntryThatCannotBeExaminedIsNamed)
{
    support::TempDir dir;
    write_container(dir / "levels" / "a.tvl", fixture::level_file(small_level()));
    write_container(dir / "levels" / "small.tst", fixture::tileset_file(small_tileset()));
    fs::create_symlink("gone.tvl", dir / "levels" / "b.tvl");
    const support::Outcome r = run_helper({"levels"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Folder \"levels\": 1 level, 1 other file left out.\n\n" +
                         small_report("levels/a.tvl", "a") +
                         "\n1 level, 2 layers drawn, 0 failed.\n" + pictures_in({"levels"}));
    EXPECT_EQ(r.err, "  the entry could not be read: levels/b.tvl: " +
                         std::string(system_error_text(ENOENT)) + "\n");
}
#endif

// A level that defines no layer gives no picture, which is a failure.
TEST(AllLayers, ALevelWithoutLayersFails)
{
    fixture::LevelData1Recipe d = small_level().data1;
    for (fixture::Layer& layer : d.layers)
        layer.defined = 0;
    support::TempDir dir;
    write_container(dir / "empty.tvl", fixture::level_file(fixture::level_with_tiles(d, {})));
    write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
    const support::Outcome r = run_helper({"empty.tvl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    std::string layers;
    for (int n = 1; n <= 8; ++n)
        layers += "  layer " + std::to_string(n) + " not defined\n";
    EXPECT_EQ(r.out, "Level \"empty.tvl\":\n" + layers +
                         "\n1 level, 0 layers drawn, 0 failed, 1 level without a picture.\n"
                         "Not drawn in full:\n"
                         "  empty.tvl: it defines no layer\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(dir.path()), sorted({"empty.tvl", "small.tst"}));
}

// Pictures of the same names are drawn anew.
TEST(AllLayers, ReplacesThePicturesOfEarlierRuns)
{
    support::TempDir dir;
    write_container(dir / "small.tvl", fixture::level_file(small_level()));
    write_container(dir / "small.tst", fixture::tileset_file(small_tileset()));
    fixture::write_file(dir / "small-layer1.png", Bytes(5000, 0x55));
    const support::Outcome r = run_helper({"small.tvl"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(support::read_file(dir / "small-layer1.png"),
              drawn_by_the_tool(dir / "small.tvl", 1));
}

// A level's name of 250 bytes, as a file system allows, would make
// pictures of 257 ("-layer1.png" for ".tvl"), which none holds: each is
// shortened before "-layer<N>.png" to 255 bytes at most, never inside a
// letter. Two levels whose names become one that way keep their pictures
// apart, the later one's numbered; a level given again is drawn again
// into its own.
TEST(AllLayers, ALongNameMakesPicturesAFileSystemHolds)
{
    const std::string a243(243, 'a');
    const std::string first = a243 + "\u00E9" + "1.tvl"; // a letter across the cut
    const std::string second = a243 + "\u00E9" + "2.tvl";
    ASSERT_EQ(first.size(), 250u);
    std::array<fixture::TileGrid, 8> tiles = small_tiles();
    tiles[0][0] = 3; // a picture of its own
    support::TempDir dir;
    write_container(dir / "long" / from_utf8(first), fixture::level_file(small_level()));
    write_container(dir / "long" / from_utf8(second), fixture::level_file(small_level(tiles)));
    write_container(dir / "long" / "small.tst", fixture::tileset_file(small_tileset()));

    const std::string& stem = a243;                     // 254 bytes with "-layer1.png"
    const std::string numbered = std::string(240, 'a'); // and "-layer1 (2).png": 255
    const auto report = [](const std::string& shown, const std::string& one,
                           const std::string& three) {
        return "Level \"" + shown + "\":\n  layer 1 drawn into " + one +
               "\n  layer 2 not defined\n  layer 3 drawn into " + three +
               "\n  layer 4 not defined\n  layer 5 not defined\n  layer 6 not defined\n"
               "  layer 7 not defined\n  layer 8 not defined\n";
    };
    const support::Outcome r = run_helper({"long", "long/" + first}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Folder \"long\": 2 levels, 1 other file left out.\n\n" +
                  report("long" + kSep + first, stem + "-layer1.png", stem + "-layer3.png") + "\n" +
                  report("long" + kSep + second, numbered + "-layer1 (2).png",
                         numbered + "-layer3 (2).png") +
                  "\n" + report("long/" + first, stem + "-layer1.png", stem + "-layer3.png") +
                  "\n3 levels, 6 layers drawn, 0 failed.\n" + pictures_in({"long"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(dir / "long"),
              sorted({first, second, "small.tst", stem + "-layer1.png", stem + "-layer3.png",
                      numbered + "-layer1 (2).png", numbered + "-layer3 (2).png"}));
    const struct {
        const std::string& level;
        int layer;
        std::string picture;
    } pictures[] = {
        {first, 1, stem + "-layer1.png"},
        {first, 3, stem + "-layer3.png"},
        {second, 1, numbered + "-layer1 (2).png"},
        {second, 3, numbered + "-layer3 (2).png"},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.picture);
        EXPECT_LE(p.picture.size(), 255u);
        EXPECT_EQ(support::read_file(dir / "long" / from_utf8(p.picture)),
                  drawn_by_the_tool(dir / "long" / from_utf8(p.level), p.layer));
    }
    EXPECT_FALSE(support::read_file(dir / "long" / from_utf8(stem + "-layer1.png")) ==
                 support::read_file(dir / "long" / from_utf8(numbered + "-layer1 (2).png")))
        << "each level's own picture";
}

// A level's file cut short by |cut| bytes: it claims to be a level (its
// magic) but a stream ends early.
Bytes truncated_level(std::size_t cut)
{
    Bytes bytes = fixture::container_bytes(fixture::level_file(small_level()));
    bytes.resize(bytes.size() - cut);
    return bytes;
}

// Select all in a level folder after a first run, then drop: the level is
// drawn, and every other file is counted in one line and named by its
// kind, told from its bytes whatever its name, one line per kind; none of
// them is a failure. A file that claims to be a level and is damaged
// still fails.
TEST(AllLayers, ASelectAllDropNamesTheOtherFilesByKind)
{
    support::TempDir dir;
    write_container(dir / "battle1.tvl", fixture::level_file(small_level()));
    write_container(dir / "sample.tst", fixture::tileset_file(small_tileset()));
    fixture::LevelData1Recipe d = small_level().data1;
    d.tileset_name = "sample.tst";
    write_container(dir / "battle1.tvl",
                    fixture::level_file(fixture::level_with_tiles(d, small_tiles())));
    ASSERT_EQ(run_helper({"battle1.tvl"}, dir.path()).status, 0);
    Bytes zip = {'P', 'K', 3, 4};
    zip.resize(120, 0);
    fixture::write_file(dir / "pack.zip", zip);
    fixture::write_file(dir / "empty.zip", Bytes{'P', 'K', 5, 6, 0, 0, 0, 0});
    fixture::write_file(dir / "readme.txt", Bytes(300, 'x'));
    fixture::write_file(dir / "notes.tvl", Bytes(40, 'L')); // shorter than a header
    fixture::write_file(dir / "nothing.tvl", Bytes{});
    // What Explorer passes: the files in its own order, by name.
    const std::vector<std::string> files = {
        "battle1-layer1.png", "battle1-layer3.png", "battle1.tvl", "empty.zip",  "notes.tvl",
        "nothing.tvl",        "pack.zip",           "readme.txt",  "sample.tst",
    };
    const support::Outcome r = run_helper(files, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Files given: 1 level, 8 other files left out.\n"
                     "  sample.tst: a tileset, drawn with its levels\n"
                     "  empty.zip and 1 more: ZIP archives: unpack them first (Extract All), then "
                     "drop the folders\n"
                     "  battle1-layer1.png and 1 more: pictures\n"
                     "  nothing.tvl: an empty file\n"
                     "  notes.tvl and 1 more: not levels\n"
                     "\n" +
                         small_report("battle1.tvl", "battle1") +
                         "\n1 level, 2 layers drawn, 0 failed.\n" + pictures_in({"."}));
    EXPECT_EQ(r.err, "");

    // One of each kind: its own words; a damaged level among them fails.
    fixture::write_file(dir / "broken.tvl", truncated_level(10));
    const support::Outcome one =
        run_helper({"pack.zip", "battle1-layer1.png", "readme.txt", "broken.tvl"}, dir.path());
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, "Files given: 1 level, 3 other files left out.\n"
                       "  pack.zip: a ZIP archive: unpack it first (Extract All), then drop the "
                       "folder\n"
                       "  battle1-layer1.png: a picture\n"
                       "  readme.txt: not a level\n"
                       "\n"
                       "Level \"broken.tvl\":\n"
                       "\n"
                       "1 level, 0 layers drawn, 0 failed, 1 level without a picture.\n"
                       "Not drawn in full:\n"
                       "  broken.tvl: the level is damaged\n");
    EXPECT_EQ(one.err.find("Success"), std::string::npos) << one.err;
    EXPECT_EQ(one.err.substr(0, 31), "  the level could not be read:\n") << one.err;
}

#ifndef _WIN32
// A FIFO given by name is not looked into for its kind (a read could wait
// for a writer): it is read as a level, which fails at once, as the
// tool's own run of it does.
TEST(AllLayers, AFifoGivenByNameFailsAsALevel)
{
    support::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.tvl").c_str(), 0600), 0);
    const support::Outcome r = run_helper({"pipe.tvl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Level \"pipe.tvl\":\n"
                     "\n"
                     "1 level, 0 layers drawn, 0 failed, 1 level without a picture.\n"
                     "Not drawn in full:\n"
                     "  pipe.tvl: the level could not be read: Illegal seek\n");
    EXPECT_EQ(r.err, "  the level could not be read:\n"
                     "    Error setting the position for reading: Illegal seek\n"
                     "    Could not read level file.\n");
}
#endif

// A big drop's failure is named after the summary, where the run ends,
// however far up its own lines are.
TEST(AllLayers, TheRunsEndNamesTheFailedLevels)
{
    support::TempDir dir;
    const fs::path levels = dir / "levels";
    write_container(levels / "small.tst", fixture::tileset_file(small_tileset()));
    const Bytes good = fixture::container_bytes(fixture::level_file(small_level()));
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "level%03d.tvl", i);
        fixture::write_file(levels / name, i == 57 ? truncated_level(10) : good);
    }
    const support::Outcome r = run_helper({"levels"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string end = "\n200 levels, 398 layers drawn, 0 failed, 1 level without a picture.\n"
                            "Not drawn in full:\n"
                            "  levels" +
                            kSep + "level057.tvl: the level is damaged\n" + pictures_in({"levels"});
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);

    // At most 20 named, then how many more; each folder of pictures once.
    support::TempDir many;
    for (int i = 0; i < 23; ++i)
        write_container(many / ("lv" + std::to_string(i + 10) + ".tvl"),
                        fixture::level_file(small_level()));
    write_container(many / "ok" / "a.tvl", fixture::level_file(small_level()));
    write_container(many / "ok" / "b.tvl", fixture::level_file(small_level()));
    write_container(many / "ok" / "small.tst", fixture::tileset_file(small_tileset()));
    std::vector<std::string> args;
    args.reserve(25);
    for (int i = 0; i < 23; ++i)
        args.push_back("lv" + std::to_string(i + 10) + ".tvl");
    args.insert(args.begin() + 3, {"ok/a.tvl", "ok/b.tvl"});
    const support::Outcome m = run_helper(args, many.path());
    std::string named = "Not drawn in full:\n";
    for (int i = 0; i < 20; ++i)
        named += "  lv" + std::to_string(i + 10) +
                 ".tvl: layer 1: the tileset could not be read: small.tst: No such file or "
                 "directory; 1 more layer failed\n";
    named += "  and 3 more\n" + pictures_in({"ok"});
    EXPECT_EQ(m.status, 1);
    const std::string summary = "\n25 levels, 4 layers drawn, 46 failed, 23 levels without a "
                                "picture.\n";
    ASSERT_NE(m.out.find(summary), std::string::npos) << m.out;
    EXPECT_EQ(m.out.substr(m.out.find(summary) + summary.size()), named);
}

// A folder's names are taken in byte order, whatever order the system
// lists them in: upper case before lower, "level10" before "level2".
TEST(AllLayers, AFoldersLevelsInByteOrder)
{
    support::TempDir dir;
    write_container(dir / "f" / "small.tst", fixture::tileset_file(small_tileset()));
    for (const char* name : {"b.tvl", "level2.tvl", "a.tvl", "level10.tvl", "Z.tvl"})
        write_container(dir / "f" / name, fixture::level_file(small_level()));
    const support::Outcome r = run_helper({"-j", "3", "f"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "Folder \"f\": 5 levels, 1 other file left out.\n";
    for (const char* stem : {"Z", "a", "b", "level10", "level2"})
        expected += "\n" + small_report("f" + kSep + stem + ".tvl", stem);
    EXPECT_EQ(r.out, expected + "\n5 levels, 10 layers drawn, 0 failed.\n" + pictures_in({"f"}));
}

// Started without a level (double-clicked): what it is for, and failure.
TEST(AllLayers, WithoutALevelSaysHowToUseIt)
{
    support::TempDir dir;
    const support::Outcome r = run_helper({}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Usage: tolvan2png-all-layers [-j N] [--wait] [--] <level or folder>...\n"
              "\n"
              "Draws every layer that each level defines into a PNG picture beside the\n"
              "level, named \"<level name>-layer<N>.png\", with tolvan2png's own checks and\n"
              "messages. Each level's tileset must lie in the level's own folder. A folder\n"
              "stands for every level in it and its subfolders. On Windows, levels and\n"
              "folders can also be dropped on tolvan2png-all-layers.exe. More: --help.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------
// Long paths: a level, its tileset and its pictures more than 300
// characters deep (beyond Windows' old limit of 260, which the programs'
// manifest lifts where the system allows it).

TEST(LongPaths, BothProgramsDrawALevelBeyond300Characters)
{
    support::TempDir root;
    fs::path folder = root.path();
    for (int i = 0; i < 7; ++i)
        folder /= std::string(45, static_cast<char>('a' + i));
    const fs::path level = folder / "deep level.tvl";
    write_container(level, fixture::level_file(small_level()));
    write_container(folder / "small.tst", fixture::tileset_file(small_tileset()));
    const std::string level_path = support::narrow(level);
    ASSERT_GT(level_path.size(), 300u);

    const std::string picture = support::narrow(folder / "deep picture.png");
    const std::vector<std::string> argv{support::tool_path(), "3", level_path, picture};
    const support::Outcome tool = support::run_program(support::tool_path(), argv, root.path());
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_EQ(tool.err, "");
    ASSERT_TRUE(fs::exists(folder / "deep picture.png"));
    const support::Png png = support::decode_png(folder / "deep picture.png");
    EXPECT_EQ(png.width, 5u * 32);
    EXPECT_EQ(png.height, 32u);

    const support::Outcome helper = run_helper({level_path}, root.path());
    EXPECT_EQ(helper.status, 0) << helper.err;
    EXPECT_EQ(helper.err, "");
    EXPECT_EQ(support::read_file(folder / "deep level-layer3.png"),
              support::read_file(folder / "deep picture.png"));
}

// A folder walked down to a level more than 300 characters deep reaches
// it, and draws it, as naming the level does.
TEST(LongPaths, TheWalkReachesALevelBeyond300Characters)
{
    support::TempDir root;
    fs::path folder = root.path() / "top";
    for (int i = 0; i < 7; ++i)
        folder /= std::string(45, static_cast<char>('a' + i));
    write_container(folder / "deep level.tvl", fixture::level_file(small_level()));
    write_container(folder / "small.tst", fixture::tileset_file(small_tileset()));
    const std::string top = support::narrow(root.path() / "top");
    ASSERT_GT(support::narrow(folder / "deep level.tvl").size(), 300u);

    const support::Outcome r = run_helper({top}, root.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "Folder \"" + top + "\": 1 level, 1 other file left out.\n");
    ASSERT_TRUE(fs::exists(folder / "deep level-layer3.png"));
    EXPECT_EQ(support::read_file(folder / "deep level-layer3.png"),
              drawn_by_the_tool(folder / "deep level.tvl", 3));
}

#ifdef _WIN32
// The manifest embedded in a program, as Windows reads it when it starts
// the program.
std::string manifest_of(const std::string& program)
{
    const std::wstring path = fs::path(from_utf8("Z:" + program)).wstring();
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
        return "(cannot load " + program + ")";
    std::string text;
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    if (loaded != nullptr)
        text.assign(static_cast<const char*>(LockResource(loaded)),
                    SizeofResource(module, resource));
    FreeLibrary(module);
    return text;
}

// Both programs ask for UTF-8 as their code page and for paths beyond 260
// characters.
TEST(LongPaths, BothManifestsAskForLongPathsAndUtf8)
{
    for (const std::string& program : {support::tool_path(), support::all_layers_path()}) {
        SCOPED_TRACE(program);
        const std::string manifest = manifest_of(program);
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                "WindowsSettings\">true</longPathAware>"),
                  std::string::npos)
            << manifest;
        EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
    }
}
#endif

// Exactly as many failures as are named at the end: all of them named, and
// no line of more after them.
TEST(AllLayers, TheRunsEndNamesAllOfExactlyTwentyFailures)
{
    support::TempDir dir;
    std::vector<std::string> args;
    std::string named = "Not drawn in full:\n";
    for (int i = 10; i < 30; ++i) {
        const std::string name = "lv" + std::to_string(i) + ".tvl";
        write_container(dir / name, fixture::level_file(small_level()));
        args.push_back(name);
        named += "  " + name +
                 ": layer 1: the tileset could not be read: small.tst: No such file or "
                 "directory; 1 more layer failed\n";
    }
    const support::Outcome r = run_helper(args, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::size_t at = r.out.find("Not drawn in full:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), named);
}

} // namespace
