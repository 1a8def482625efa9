// Interrupted runs of the real tool and the real helper: stopped in the
// middle of a large layer, each leaves the folder exactly as it was, the old
// picture whole and no temporary picture beside it, and still ends as the
// interruption ends a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "small_level.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// The helper's picture of layer 1 of big.tvl; the tool is asked for the same.
const std::string kLevel = "big.tvl";
const std::string kPicture = "big-layer1.png";

// Writes big.tvl, whose layer 1 is |width| x |height| tiles of the small
// tileset's five, and that tileset as big.tst.
void write_big_level(const fs::path& dir, int width, int height)
{
    fixture::LevelData1Recipe d;
    d.tileset_name = "big.tst";
    d.layers[0] = {1, width, width, height};
    d.animated_start = 1000; // no animated tiles
    std::array<fixture::TileGrid, 8> grids{};
    grids[0].resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < grids[0].size(); ++i)
        grids[0][i] = static_cast<std::uint16_t>(i % 5);
    support::write_container(dir / kLevel,
                             fixture::level_file(fixture::level_with_tiles(d, grids)));
    support::write_container(dir / "big.tst", fixture::tileset_file(support::small_tileset()));
}

// Copies every file of |from| into |to|.
void copy_files(const fs::path& from, const fs::path& to)
{
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy_file(entry.path(), to / entry.path().filename());
}

// Every file in |dir| with its bytes.
std::map<std::string, Bytes> contents(const fs::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = support::read_file(entry.path());
    return files;
}

std::vector<std::string> names_of(const std::map<std::string, Bytes>& files)
{
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& [name, bytes] : files)
        names.push_back(name);
    return names;
}

// The same files in |dir| as in |before|, none else, each with its bytes.
void expect_unchanged(const fs::path& dir, const std::map<std::string, Bytes>& before)
{
    const std::map<std::string, Bytes> now = contents(dir);
    EXPECT_EQ(names_of(now), names_of(before));
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE(now.contains(name) && now.at(name) == bytes) << name << " changed";
}

// Whether |name| is a temporary file of the picture: ".<picture>.XXXXXX".
bool is_temporary(const std::string& name)
{
    const std::string prefix = "." + kPicture + ".";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isdigit(c) != 0 || std::islower(c) != 0; });
}

// Whether a temporary picture exists in |dir| holding at least |bytes|.
bool temporary_holds(const fs::path& dir, std::uintmax_t bytes)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (is_temporary(entry.path().filename().string()) && entry.file_size(error) >= bytes &&
            !error)
            return true;
    return false;
}

// When the signal is sent: the temporary picture's least size then.
struct Moment {
    const char* what;
    std::uintmax_t bytes;
};
const Moment kMoments[] = {
    // Right after the file is made, as its name is held.
    {"as soon as the temporary picture exists", 0},
    // Deep in the layer: the first rows have reached the file.
    {"in the middle of the layer", 1},
};

// The two programs that write pictures, each asked to draw layer 1 of
// big.tvl into big-layer1.png in the folder.
struct Program {
    const char* what;
    std::string path;
    std::vector<std::string> args; // after argv[0]
};

std::vector<Program> programs()
{
    return {{"the tool", support::tool_path(), {"1", kLevel, kPicture}},
            {"the helper", support::all_layers_path(), {kLevel}}};
}

#ifndef _WIN32

// The signals that end a program unless it catches it, but those of a
// fault of its own (SEGV, BUS, FPE, ILL, ABRT, TRAP): the terminal's
// (INT, QUIT, HUP), kill's and the timers' (TERM, USR1, USR2, ALRM,
// VTALRM, PROF, IO, PWR, STKFLT, SYS), a closed pipe's (PIPE), the
// resource limits' (XCPU, XFSZ) and the real-time ones, first and last.
std::vector<int> ending_signals()
{
    return {SIGINT,  SIGTERM,   SIGHUP,   SIGQUIT,      SIGUSR1, SIGUSR2, SIGALRM,
            SIGPIPE, SIGXCPU,   SIGXFSZ,  SIGVTALRM,    SIGPROF, SIGIO,   SIGSYS,
            SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
}

// |program| started in a copy of |level|'s folder, with an old picture, and
// sent |signal_number| at |moment| while it still draws: it ends by that
// signal, with the folder as it was.
void expect_interrupted_run(const Program& program, const fs::path& level, int signal_number,
                            const Moment& moment)
{
    support::TempDir dir;
    copy_files(level, dir.path());
    // An old picture, to be kept byte for byte.
    fixture::write_file(dir / kPicture, Bytes(3000, 0x5A));
    const std::map<std::string, Bytes> as_before = contents(dir.path());

    std::vector<std::string> argv{program.path};
    argv.insert(argv.end(), program.args.begin(), program.args.end());
    support::StartOptions options;
    // The tool's progress dots fill a narrow pipe that nobody reads: it
    // waits there, deep in the layer, however fast it draws. The helper
    // keeps its runs' output to itself and simply takes its time.
    options.narrow_output = true;
    // QUIT, XCPU, XFSZ and SYS would dump a core into the folder.
    options.no_core_dump = true;
    support::Started started = support::start_program(program.path, argv, dir.path(), options);
    // Bounded only so that a run that never begins its picture fails the
    // test instead of holding it.
    bool begun = false;
    for (int i = 0; i < 60000 && !begun && support::still_running(started); ++i) {
        begun = temporary_holds(dir.path(), moment.bytes);
        if (!begun)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool running = support::still_running(started);
    const support::Outcome r = support::finish_program(started, signal_number);
    ASSERT_TRUE(begun) << "no temporary picture came\n" << r.err;
    EXPECT_TRUE(running) << "the run ended before it was interrupted";
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, signal_number);
    EXPECT_EQ(r.err, "");
    expect_unchanged(dir.path(), as_before);
}

// Each signal, while the program still draws: it ends by that signal, with
// the folder as it was. INT, TERM and HUP, the everyday ones, come at each
// moment; the others, which take the same way, in the middle of the layer.
TEST(InterruptedRun, EachSignalLeavesTheFolderAsItWas)
{
    if (support::other_command())
        GTEST_SKIP() << "the browser build's Node command cannot catch a signal: Node's own "
                        "handling ends it";
    // 2048 x 640000 pixels: a minute's drawing, and 20000 progress dots.
    support::TempDir level;
    write_big_level(level.path(), 64, 20000);
    for (const Program& program : programs()) {
        for (const int signal_number : ending_signals()) {
            const bool everyday =
                signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
            if (!everyday && support::wrapped()) {
                std::printf("skipped signal %d under the wrapper: one handler serves every "
                            "signal, a run under valgrind takes seconds, and valgrind (3.19) "
                            "keeps some signals from the program (SIGRTMAX, SIGSTKFLT) or "
                            "fails itself on them (SIGSYS)\n",
                            signal_number);
                continue;
            }
            for (const Moment& moment : kMoments) {
                if (!everyday && moment.bytes == 0)
                    continue;
                SCOPED_TRACE(std::string(program.what) + ", signal " +
                             std::to_string(signal_number) + " (" + strsignal(signal_number) +
                             "), " + moment.what);
                expect_interrupted_run(program, level.path(), signal_number, moment);
            }
        }
    }
}

// The helper holds the name of each temporary picture only while it is
// written: after many more pictures than it can hold names at once, an
// interruption still removes the one being written.
TEST(InterruptedRun, AfterManyPicturesAnInterruptionStillRemovesTheTemporaryOne)
{
    if (support::other_command())
        GTEST_SKIP() << "the browser build's Node command cannot catch a signal";
    support::TempDir dir;
    write_big_level(dir.path(), 64, 20000);
    // 70 levels of one tile each, drawn one after another before big.tvl.
    support::TempDir small;
    write_big_level(small.path(), 1, 1);
    const Bytes tiny = support::read_file(small / kLevel);
    std::vector<std::string> argv{support::all_layers_path(), "-j", "1"};
    for (int i = 0; i < 70; ++i) {
        const std::string name = "tiny" + std::to_string(100 + i) + ".tvl";
        fixture::write_file(dir / name, tiny);
        argv.push_back(name);
    }
    argv.push_back(kLevel);
    // What it prints for the tiny levels fits the pipe that nobody reads
    // until the end: it goes on to big.tvl, which takes its time.
    support::Started started =
        support::start_program(support::all_layers_path(), argv, dir.path(), {});
    bool begun = false;
    for (int i = 0; i < 60000 && !begun && support::still_running(started); ++i) {
        begun = temporary_holds(dir.path(), 1);
        if (!begun)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const support::Outcome r = support::finish_program(started, SIGINT);
    ASSERT_TRUE(begun) << "no temporary picture came\n" << r.out << r.err;
    EXPECT_EQ(r.signal, SIGINT);
    std::size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << name << " left behind";
        pictures += name.rfind("-layer1.png") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(pictures, 70u) << "the tiny levels' pictures, and not big.tvl's";
    EXPECT_FALSE(fs::exists(dir / kPicture));
}

// A file size limit ("ulimit -f") reached in the middle of the picture:
// SIGXFSZ, at its default action, ends the program, which leaves the
// folder as it was.
TEST(InterruptedRun, AFileSizeLimitLeavesTheFolderAsItWas)
{
    if (support::other_command())
        GTEST_SKIP() << "the browser build's Node command ignores SIGXFSZ itself";
    support::TempDir level;
    write_big_level(level.path(), 64, 20000);
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.what);
        support::TempDir dir;
        copy_files(level.path(), dir.path());
        fixture::write_file(dir / kPicture, Bytes(3000, 0x5A));
        const std::map<std::string, Bytes> as_before = contents(dir.path());
        std::vector<std::string> argv{program.path};
        argv.insert(argv.end(), program.args.begin(), program.args.end());
        support::StartOptions options;
        // The whole picture is megabytes; the old one and the level are
        // only read.
        options.file_size_limit = 50000;
        options.file_size_signal = true;
        options.no_core_dump = true;
        support::Started started = support::start_program(program.path, argv, dir.path(), options);
        const support::Outcome r = support::finish_program(started);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.signal, SIGXFSZ);
        EXPECT_EQ(r.err, "");
        expect_unchanged(dir.path(), as_before);
    }
}

// A signal that the program was started with ignored (nohup; a background
// job of a script; SIGPIPE ignored by a caller) stays ignored: the run
// goes on to its complete picture.
TEST(InterruptedRun, AnIgnoredSignalStaysIgnored)
{
    if (support::other_command())
        GTEST_SKIP() << "the browser build's Node command has a handling of its own";
    for (const int signal_number : {SIGHUP, SIGPIPE, SIGUSR1, static_cast<int>(SIGRTMIN)}) {
        SCOPED_TRACE(std::string("signal ") + std::to_string(signal_number) + " (" +
                     strsignal(signal_number) + ")");
        // 20000 dots, which wait at the narrow pipe; a picture quickly drawn.
        support::TempDir dir;
        write_big_level(dir.path(), 1, 20000);
        std::vector<std::string> argv{support::tool_path(), "1", kLevel, kPicture};
        support::StartOptions options;
        options.narrow_output = true;
        // Ignored here, ignored in the program started, across exec.
        void (*const saved)(int) = std::signal(signal_number, SIG_IGN);
        support::Started started =
            support::start_program(support::tool_path(), argv, dir.path(), options);
        std::signal(signal_number, saved);
        for (int i = 0;
             i < 60000 && !temporary_holds(dir.path(), 1) && support::still_running(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const support::Outcome r = support::finish_program(started, signal_number);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        if (!fs::exists(dir / kPicture)) {
            ADD_FAILURE() << "no picture";
            continue;
        }
        // Complete: its last chunk, IEND, is there.
        const Bytes picture = support::read_file(dir / kPicture);
        const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        ASSERT_GT(picture.size(), iend.size());
        EXPECT_TRUE(std::equal(iend.begin(), iend.end(), picture.end() - 12));
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(is_temporary(entry.path().filename().string()));
    }
}

#else

// Ctrl-C pressed in the console that the program runs in, at each moment,
// while it draws: it ends as Windows ends an interrupted program, with
// STATUS_CONTROL_C_EXIT, and the folder is as it was. Ctrl-Break and the
// closing of the console window take the same way out, but cannot be tried
// here: Wine (8.0) passes no console event on but Ctrl-C, and no call
// closes a console window as a user does.
TEST(InterruptedRun, CtrlCLeavesTheFolderAsItWas)
{
    constexpr int kControlCExit = static_cast<int>(0xC000013Au);
    support::TempDir level;
    write_big_level(level.path(), 64, 20000);
    for (const Program& program : programs()) {
        for (const Moment& moment : kMoments) {
            SCOPED_TRACE(std::string(program.what) + ", " + moment.what);
            support::TempDir dir;
            copy_files(level.path(), dir.path());
            fixture::write_file(dir / kPicture, Bytes(3000, 0x5A));
            const std::map<std::string, Bytes> as_before = contents(dir.path());

            std::vector<std::string> argv{program.path};
            argv.insert(argv.end(), program.args.begin(), program.args.end());
            // The tool waits at its output pipe, full of progress dots; the
            // helper takes its time.
            support::ConsoleStarted started =
                support::start_on_console(program.path, argv, dir.path());
            bool begun = false;
            for (int i = 0; i < 60000 && !begun && support::still_running(started); ++i) {
                begun = temporary_holds(dir.path(), moment.bytes);
                if (!begun)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const bool running = support::still_running(started);
            const support::Outcome r = support::finish_with_ctrl_c(started);
            ASSERT_TRUE(begun) << "no temporary picture came\n" << r.err;
            EXPECT_TRUE(running) << "the run ended before it was interrupted";
            EXPECT_EQ(r.status, -1);
            EXPECT_EQ(r.signal, kControlCExit);
            EXPECT_EQ(r.err, "");
            expect_unchanged(dir.path(), as_before);
        }
    }
}

#endif

} // namespace
