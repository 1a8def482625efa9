// Every allocation of a whole "/D" run of the sample, failed in turn.
//
// tolvan2png_failing_alloc is the tool with an allocator that fails the
// Nth allocation of the process (failing_alloc.cpp): the C library's,
// libpng's, zlib's and the tool's own. Run for N = 1, 2, ... until a run
// makes fewer than N allocations, each run must end in one of two ways:
//   - status 1 or 2, with the messages of the failure and the summary line
//     of the stage it stopped (status 2: the message alone), standard
//     output as far as the run got, a prefix of the complete run's, and no
//     picture (nor a temporary one) left behind;
//   - status 0 with the very same outputs as the complete run (the
//     picture, the eight dumps, both streams), when the allocation that
//     failed was one the C library does without (a stdio buffer).
// In the ASan build a leak on any of these paths fails the run's status.
// The desktop's thumbnailer (Linux) is run the same way, on a thumbnail of
// the sample.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const char* const kOutputs[] = {
    "out.png",        "out-lvl-1.txt",  "out-lvl-2.txt",  "out-lvl-3.txt",  "out-lvl-4.txt",
    "out-tset-1.txt", "out-tset-2.txt", "out-tset-3.txt", "out-tset-4.txt",
};

// The messages that a failed allocation may cause where it happens (libpng
// may warn before its error)...
const std::set<std::string> kCauses = {
    "Could not allocate memory",
    "Could not open the level file for reading: Cannot allocate memory",
    "Could not open the tileset file for reading: Cannot allocate memory",
    "Could not open file for level data dump.",
    "Error uncompressing stream.",
    "Error starting to write picture.",
    "libpng error: Out of memory",
    "libpng error: insufficient memory",
    "libpng warning: Out of memory",
};

// ... and the summary line of the stage that it stops, always last.
const std::set<std::string> kSummaries = {
    "Could not read level file.",
    "Could not dump LEVL data streams.",
    "Could not read the tileset header and decompress its streams.",
    "Could not dump TILE data streams.",
    "Could not build layer tile array.",
    "Could not build the picture for the tile array.",
};

struct ChildRun {
    long fail_at = 0; // 0: nothing is failed
    fs::path dir;
    pid_t pid = -1;
    int wait_status = 0;
    bool injected = false; // the run made at least fail_at allocations
    std::string out;
    std::string err;
    std::map<std::string, std::optional<support::Bytes>> files;
    bool picture_left = false;       // out.png exists
    std::vector<std::string> others; // files beside the run's outputs and logs
};

// Read in one piece: byte by byte, as a stream iterator reads, megabytes
// take seconds in the unoptimised ASan build.
std::optional<support::Bytes> read_if_there(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    support::Bytes bytes(fs::file_size(path));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(got);
    return bytes;
}

std::string text_of(const fs::path& path)
{
    const std::optional<support::Bytes> bytes = read_if_there(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The tile array's address differs from run to run.
std::string mask_address(std::string out)
{
    static const std::string marker = "until address ";
    const std::size_t at = out.find(marker);
    if (at != std::string::npos) {
        const std::size_t from = at + marker.size();
        out.replace(from, out.find('\n', from) - from, "<address>");
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Starts |program| with |arguments| in a fresh |run.dir|, failing
// allocation run.fail_at; standard output and error go to files there.
void start(const std::string& program, const std::vector<std::string>& arguments, ChildRun& run)
{
    fs::create_directories(run.dir);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TOLVAN_FAIL_ALLOCATION", 22) != 0)
            env.emplace_back(*e);
    env.push_back("TOLVAN_FAIL_ALLOCATION=" + std::to_string(run.fail_at));
    env.push_back("TOLVAN_FAIL_ALLOCATION_REPORT=" + (run.dir / "injected").string());
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    std::vector<char*> envp;
    argv.reserve(args.size() + 1);
    envp.reserve(env.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = (run.dir / "stdout").string();
    const std::string err = (run.dir / "stderr").string();

    // posix_spawn, not fork: it copies no page tables of this process,
    // which in the ASan build are many.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, run.dir.c_str());
    const int spawned =
        posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "cannot start " << program << ": " << std::strerror(spawned);
}

// Starts "|program| /D 1 |level| out.png".
void start(const std::string& program, const fs::path& level, ChildRun& run)
{
    start(program, {"/D", "1", level.string(), "out.png"}, run);
}

void finish(ChildRun& run)
{
    ASSERT_EQ(waitpid(run.pid, &run.wait_status, 0), run.pid);
    run.injected = fs::exists(run.dir / "injected");
    run.out = text_of(run.dir / "stdout");
    run.err = text_of(run.dir / "stderr");
    run.picture_left = fs::exists(run.dir / "out.png");
    for (const auto& entry : fs::directory_iterator(run.dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "stdout" && name != "stderr" && name != "injected" &&
            std::find(std::begin(kOutputs), std::end(kOutputs), name) == std::end(kOutputs))
            run.others.push_back(name);
    }
    // Only a complete run's files are compared.
    if (WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0)
        for (const char* name : kOutputs)
            run.files[name] = read_if_there(run.dir / name);
}

ChildRun run_one(const std::string& program, const fs::path& level, const fs::path& dir)
{
    ChildRun run;
    run.dir = dir;
    start(program, level, run);
    finish(run);
    return run;
}

int exit_status(const ChildRun& run)
{
    return WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1;
}

// Judges a run that failed one allocation against the complete run.
void expect_clean_end(const ChildRun& run, const ChildRun& complete)
{
    SCOPED_TRACE("allocation " + std::to_string(run.fail_at) + " failed");
    ASSERT_TRUE(WIFEXITED(run.wait_status))
        << "ended by signal " << WTERMSIG(run.wait_status) << "\n"
        << run.err;
    const int status = exit_status(run);
    // No temporary picture is left, and a failed run leaves no picture.
    EXPECT_EQ(run.others, std::vector<std::string>{});
    if (status != 0) {
        EXPECT_FALSE(run.picture_left) << "a failed run left out.png";
    }
    if (status == 0) {
        EXPECT_EQ(mask_address(run.out), mask_address(complete.out));
        EXPECT_EQ(run.err, complete.err);
        for (const char* name : kOutputs)
            EXPECT_TRUE(run.files.at(name) == complete.files.at(name)) << name << " differs";
        return;
    }
    const std::string out = mask_address(run.out);
    EXPECT_EQ(out, mask_address(complete.out).substr(0, out.size()))
        << "standard output is not the complete run's up to the failure";
    if (status == 2) {
        EXPECT_EQ(run.err, "Could not allocate memory\n");
        return;
    }
    ASSERT_EQ(status, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_FALSE(lines.empty()) << "no message";
    EXPECT_TRUE(kSummaries.count(lines.back()) == 1) << "last line: " << lines.back();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(kCauses.count(lines[i]) == 1) << "line " << i + 1 << ": " << lines[i];
}

// Runs a program with its allocation 1, 2, 3 ... failed in turn, in
// batches side by side (|start_run| starts one, its fail_at and dir set),
// until a run makes fewer allocations than the one it was to fail; each run
// that did fail one goes to |judge|. Returns how many allocations a
// complete run makes, or -1 when none was counted.
long fail_each_allocation(const fs::path& dir, const std::function<void(ChildRun&)>& start_run,
                          const std::function<void(const ChildRun&)>& judge)
{
    const long width = std::max(4u, std::thread::hardware_concurrency());
    long allocations = -1;
    for (long first = 1; allocations < 0 && first < 100000; first += width) {
        std::vector<ChildRun> batch(static_cast<std::size_t>(width));
        for (long i = 0; i < width; ++i) {
            ChildRun& run = batch[static_cast<std::size_t>(i)];
            run.fail_at = first + i;
            run.dir = dir / ("fail-" + std::to_string(run.fail_at));
            start_run(run);
        }
        for (ChildRun& run : batch)
            finish(run);
        for (const ChildRun& run : batch) {
            if (!run.injected) {
                allocations = run.fail_at - 1;
                break;
            }
            judge(run);
        }
        for (const ChildRun& run : batch)
            fs::remove_all(run.dir);
    }
    return allocations;
}

TEST(AllocationFailure, EveryAllocationOfADumpRunFailedInTurnEndsCleanly)
{
    support::TempDir dir;
    const support::Outcome made = support::run_program(
        TOLVAN_SAMPLE_GENERATOR, {TOLVAN_SAMPLE_GENERATOR, (dir / "sample").string()}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path level = dir / "sample" / "sample.tvl";

    // Failing nothing, the copy runs exactly as the tool does.
    const ChildRun tool = run_one(support::tool_path(), level, dir / "tool");
    const ChildRun complete = run_one(TOLVAN_FAILING_ALLOC_PATH, level, dir / "complete");
    ASSERT_EQ(exit_status(tool), 0) << tool.err;
    ASSERT_EQ(exit_status(complete), 0) << complete.err;
    EXPECT_FALSE(complete.injected);
    EXPECT_EQ(mask_address(complete.out), mask_address(tool.out));
    EXPECT_EQ(complete.err, tool.err);
    EXPECT_TRUE(complete.files == tool.files) << "the outputs differ from the tool's";
    for (const char* name : kOutputs)
        ASSERT_TRUE(complete.files.at(name).has_value()) << name << " not written";

    // Batches of runs side by side, until one makes fewer allocations than
    // the one it was to fail.
    int out_of_memory = 0;
    int done_without = 0;
    const long allocations = fail_each_allocation(
        dir.path(), [&](ChildRun& run) { start(TOLVAN_FAILING_ALLOC_PATH, level, run); },
        [&](const ChildRun& run) {
            expect_clean_end(run, complete);
            out_of_memory += exit_status(run) == 2 ? 1 : 0;
            done_without += exit_status(run) == 0 ? 1 : 0;
        });
    ASSERT_GT(allocations, 0) << "no allocation was counted";
    // The run's own records are allocated with new: they were counted.
    EXPECT_GT(out_of_memory, 0) << "no run ended with status 2";
    std::printf("%ld allocations, each failed once: %ld ended with status 1 or 2, "
                "%d with the complete outputs\n",
                allocations, allocations - done_without, done_without);
}

#ifdef TOLVAN_THUMBNAIL_FAILING_ALLOC_PATH
// The files a thumbnail run may leave in its directory: its outputs, the
// allocator's report, and the thumbnail after a success.
std::vector<std::string> left_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "stdout" && name != "stderr" && name != "injected")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The desktop's thumbnailer likewise, on a thumbnail of the sample: each
// run ends with status 0 and the complete run's thumbnail, in silence, or
// with status 1 or 2, the messages of the failure on standard error and
// nothing on standard output, leaving no thumbnail (or an empty file) and
// no temporary file.
TEST(AllocationFailure, EveryAllocationOfAThumbnailFailedInTurnEndsCleanly)
{
    support::TempDir dir;
    const support::Outcome made = support::run_program(
        TOLVAN_SAMPLE_GENERATOR, {TOLVAN_SAMPLE_GENERATOR, (dir / "sample").string()}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> args = {"-s", "128", (dir / "sample" / "sample.tvl").string(),
                                           "thumb.png"};
    const auto run_thumbnailer = [&](const char* program, const fs::path& at) {
        ChildRun run;
        run.dir = at;
        start(program, args, run);
        finish(run);
        return run;
    };
    const ChildRun real = run_thumbnailer(TOLVAN_THUMBNAIL_PATH, dir / "real");
    const ChildRun complete =
        run_thumbnailer(TOLVAN_THUMBNAIL_FAILING_ALLOC_PATH, dir / "complete");
    ASSERT_EQ(exit_status(real), 0) << real.err;
    ASSERT_EQ(exit_status(complete), 0) << complete.err;
    EXPECT_FALSE(complete.injected);
    EXPECT_EQ(complete.out + complete.err, "");
    const std::optional<support::Bytes> thumbnail = read_if_there(complete.dir / "thumb.png");
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_TRUE(read_if_there(real.dir / "thumb.png") == thumbnail);

    const std::set<std::string> causes = {
        "Could not allocate memory",
        "Could not open the level file for reading: Cannot allocate memory",
        "Could not open the tileset file for reading: Cannot allocate memory",
        "Error uncompressing stream.",
        "Could not create the thumbnail file: Cannot allocate memory",
        "libpng error: Out of memory",
        "libpng error: insufficient memory",
        "libpng warning: Out of memory",
    };
    std::set<std::string> summaries = kSummaries;
    summaries.insert("Could not make the thumbnail.");
    int done_without = 0;
    const long allocations = fail_each_allocation(
        dir.path(), [&](ChildRun& run) { start(TOLVAN_THUMBNAIL_FAILING_ALLOC_PATH, args, run); },
        [&](const ChildRun& run) {
            SCOPED_TRACE("allocation " + std::to_string(run.fail_at) + " failed");
            ASSERT_TRUE(WIFEXITED(run.wait_status))
                << "ended by signal " << WTERMSIG(run.wait_status) << "\n"
                << run.err;
            EXPECT_EQ(run.out, "");
            const int status = exit_status(run);
            if (status == 0) {
                ++done_without;
                EXPECT_EQ(run.err, "");
                EXPECT_TRUE(read_if_there(run.dir / "thumb.png") == thumbnail);
                EXPECT_EQ(left_in(run.dir), std::vector<std::string>{"thumb.png"});
                return;
            }
            // The thumbnail is written in place: a failure once it was
            // opened leaves it empty, one before leaves none.
            const std::vector<std::string> left = left_in(run.dir);
            if (left == std::vector<std::string>{"thumb.png"}) {
                EXPECT_EQ(read_if_there(run.dir / "thumb.png"), support::Bytes{});
            } else {
                EXPECT_EQ(left, std::vector<std::string>{});
            }
            if (status == 2) {
                EXPECT_EQ(run.err, "Could not allocate memory\n");
                return;
            }
            ASSERT_EQ(status, 1) << run.err;
            const std::vector<std::string> lines = lines_of(run.err);
            ASSERT_FALSE(lines.empty()) << "no message";
            EXPECT_TRUE(summaries.count(lines.back()) == 1) << "last line: " << lines.back();
            for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_TRUE(causes.count(lines[i]) == 1) << "line " << i + 1 << ": " << lines[i];
        });
    ASSERT_GT(allocations, 0) << "no allocation was counted";
    std::printf("%ld allocations, each failed once: %ld ended with status 1 or 2, "
                "%d with the complete thumbnail\n",
                allocations, allocations - done_without, done_without);
}
#endif

} // namespace
