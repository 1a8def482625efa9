// Tests of the base layer: allocation sizes, closing written files, error
// descriptions and the platform functions, each called directly.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/output_file.h"
#include "base/platform.h"
#include "base/report.h"
#include "base/sink.h"
#include "fixture/fixture.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k32BitLimit = 0xFFFFFFFF;
constexpr std::uint64_t k64BitLimit = UINT64_MAX;

// The sizes that file data can ask for, judged for a 32-bit and a 64-bit
// size_t: a size that does not fit is refused as memory that cannot be had,
// so that both builds give one verdict.
TEST(AllocationBytes, SizeTable)
{
    const struct {
        const char* what;
        std::uint64_t count;
        std::uint64_t element;
        std::uint64_t limit;
        std::uint64_t expected; // 0: refused
    } cases[] = {
        {"an empty buffer is still one byte", 0, 2, k32BitLimit, 1},
        {"a small array", 6, 2, k32BitLimit, 12},
        {"the largest 32-bit size", k32BitLimit, 1, k32BitLimit, k32BitLimit},
        {"one byte more than 32 bits hold", k32BitLimit + 1, 1, k32BitLimit, 0},
        {"the same on a 64-bit machine", k32BitLimit + 1, 1, k64BitLimit, k32BitLimit + 1},
        // A band of related_width * 1024 bytes for 2^22 tile columns.
        {"a band of 4 Mi columns, 32-bit", 1u << 22, 1024, k32BitLimit, 0},
        {"a band of 4 Mi columns, 64-bit", 1u << 22, 1024, k64BitLimit, 1ull << 32},
        // The tiles array of the largest layer a table can hold.
        {"2^31 x 2^31 tiles, 32-bit", 1ull << 62, 2, k32BitLimit, 0},
        {"2^31 x 2^31 tiles, 64-bit", 1ull << 62, 2, k64BitLimit, 1ull << 63},
        {"a product beyond 64 bits", 1ull << 62, 4, k64BitLimit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = allocation_bytes(c.count, c.element, c.limit);
        if (c.expected == 0) {
            EXPECT_FALSE(bytes.has_value());
        } else {
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(*bytes, c.expected);
        }
    }
}

TEST(AllocateZeroed, ZeroFilledOrNull)
{
    std::unique_ptr<std::uint8_t[], FreeMemory> buffer(
        static_cast<std::uint8_t*>(allocate_zeroed(100, 3)));
    ASSERT_NE(buffer, nullptr);
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    const std::unique_ptr<void, FreeMemory> empty(allocate_zeroed(0, 1));
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(allocate_zeroed(1ull << 62, 4), nullptr);
}

// A buffer that grows keeps what it holds. (A size beyond size_t is
// refused by allocation_bytes, tested above; one that fits but cannot be
// had would stop the sanitizer build instead of returning a null.)
TEST(ResizeBuffer, KeepsTheContents)
{
    using Buffer = std::unique_ptr<std::uint8_t[], FreeMemory>;
    Buffer empty(static_cast<std::uint8_t*>(resize_buffer(nullptr, 0)));
    EXPECT_NE(empty, nullptr); // an empty buffer is still a real one

    Buffer buffer(static_cast<std::uint8_t*>(resize_buffer(nullptr, 10)));
    ASSERT_NE(buffer, nullptr);
    for (std::uint8_t i = 0; i < 10; ++i)
        buffer[i] = static_cast<std::uint8_t>(i + 1);
    auto* grown = static_cast<std::uint8_t*>(resize_buffer(buffer.get(), std::uint64_t{1} << 20));
    ASSERT_NE(grown, nullptr);
    (void)buffer.release(); // moved into |grown|
    buffer.reset(grown);
    for (std::uint8_t i = 0; i < 10; ++i)
        EXPECT_EQ(buffer[i], i + 1) << int{i};
}

// ---------------------------------------------------------------------------

TEST(CloseOutputFile, ReportsWhatDidNotReachTheDisk)
{
    support::TempDir dir;
    const struct {
        const char* what;
        std::string path;
        std::size_t bytes;
        int expected;
    } cases[] = {
        {"a file on disk", support::narrow(dir / "ok"), 10000, 0},
        // Still in the stdio buffer when the file is closed: only the final
        // flush can tell.
        {"a few bytes to a full disk", "/dev/full", 10, ENOSPC},
        // The write itself fails; the stream is in error before the close.
        {"a write larger than the buffer to a full disk", "/dev/full", 100000, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* file = std::fopen(c.path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string data(c.bytes, 'x');
        std::fwrite(data.data(), 1, data.size(), file);
        EXPECT_EQ(close_output_file(file), c.expected);
        EXPECT_EQ(errno, c.expected);
    }
}

// Everything in |dir|, by name.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether |name| is ".p.png.XXXXXX", X a digit or a lower-case letter.
bool is_temporary_of_p(const std::string& name)
{
    return name.size() == 13 && name.rfind(".p.png.", 0) == 0 &&
           std::all_of(name.begin() + 7, name.end(),
                       [](char c) { return std::isdigit(c) != 0 || std::islower(c) != 0; });
}

// Until it is committed the file is written under a temporary name beside
// its path; committed, it takes the path's place; discarded, it is gone
// and the path keeps what it had. A move that fails (the path has become a
// directory meanwhile) is reported, and the temporary file removed.
TEST(OutputFile, WrittenAsideUntilCommitted)
{
    enum class End { commit, discard, commit_onto_directory };
    const struct {
        const char* what;
        End end;
        bool old_file;
    } cases[] = {
        {"committed, new", End::commit, false},
        {"committed over an old file", End::commit, true},
        {"discarded, new", End::discard, false},
        {"discarded over an old file", End::discard, true},
        {"committed where a directory now stands", End::commit_onto_directory, false},
    };
    const std::string old_text = "old contents";
    const std::string new_text(10000, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        const fs::path path = dir / "p.png";
        if (c.old_file)
            fixture::write_file(path, fixture::Bytes(old_text.begin(), old_text.end()));
        OutputFile* file = begin_output_file(support::narrow(path).c_str());
        ASSERT_NE(file, nullptr);
        std::fwrite(new_text.data(), 1, new_text.size(), output_file_stream(file));

        // While it is written: the path as it was, and one temporary file.
        std::vector<std::string> names = names_in(dir.path());
        ASSERT_EQ(names.size(), c.old_file ? 2u : 1u);
        EXPECT_TRUE(is_temporary_of_p(names[0])) << names[0];
        if (c.old_file) {
            EXPECT_EQ(names[1], "p.png");
            EXPECT_EQ(support::read_file(path), fixture::Bytes(old_text.begin(), old_text.end()));
        }

        const std::string& expected = c.end == End::commit ? new_text : old_text;
        switch (c.end) {
        case End::commit:
            EXPECT_EQ(commit_output_file(file), 0);
            break;
        case End::discard:
            EXPECT_EQ(discard_output_file(file), 0);
            break;
        case End::commit_onto_directory:
            fs::create_directories(path / "inside");
            EXPECT_NE(commit_output_file(file), 0);
            EXPECT_NE(errno, 0);
            EXPECT_TRUE(fs::is_directory(path / "inside"));
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.png"});
            continue;
        }
        if (c.end == End::discard && !c.old_file) {
            EXPECT_TRUE(names_in(dir.path()).empty());
        } else {
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.png"});
            EXPECT_EQ(support::read_file(path), fixture::Bytes(expected.begin(), expected.end()));
        }
    }
}

#ifndef _WIN32
// The new file's permissions: the mode asked for less the umask, from the
// moment the temporary file exists (a thumbnail is never readable by
// others, not even while it is written).
TEST(OutputFile, ANewFileHasTheModeAskedFor)
{
    const mode_t saved = umask(022);
    const struct {
        const char* what;
        int mode; // -1: begin_output_file
        mode_t expected;
    } cases[] = {
        {"the mode of any new file", -1, 0644},
        {"0600", 0600, 0600},
        {"0666 asked for", 0666, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        const std::string path = support::narrow(dir / "p.png");
        OutputFile* file = c.mode < 0 ? begin_output_file(path.c_str())
                                      : begin_output_file_mode(path.c_str(), c.mode);
        ASSERT_NE(file, nullptr);
        const std::vector<std::string> names = names_in(dir.path());
        ASSERT_EQ(names.size(), 1u);
        struct stat st {};
        ASSERT_EQ(stat(support::narrow(dir / names[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected);
        ASSERT_EQ(commit_output_file(file), 0);
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected);
    }
    umask(saved);
}
#endif

TEST(ErrorDescription, SuccessForNoErrorAndTheCLibrarysTextOtherwise)
{
    EXPECT_STREQ(error_description(0), "Success");
    EXPECT_STREQ(error_description(ENOENT), std::strerror(ENOENT));
    EXPECT_STREQ(error_description(ENOSPC), std::strerror(ENOSPC));
}

// ---------------------------------------------------------------------------

TEST(SameFile, NamesAndLinks)
{
    support::TempDir dir;
    std::FILE* a = support::open_file(dir / "a", "wb");
    std::FILE* b = support::open_file(dir / "b", "wb");
    ASSERT_TRUE(a != nullptr && b != nullptr);
    std::fclose(a);
    std::fclose(b);
    fs::create_directory(dir / "sub");
#ifndef _WIN32
    // Windows makes symbolic links only with a privilege (and Wine makes
    // none); hard links it makes.
    fs::create_symlink(dir / "a", dir / "link-to-a");
#endif
    fs::create_hard_link(dir / "a", dir / "hard-a");

    const struct {
        const char* what;
        fs::path x;
        fs::path y;
        bool same;
    } cases[] = {
        {"one name twice", dir / "a", dir / "a", true},
        {"another spelling", dir / "a", dir / "sub" / ".." / "a", true},
#ifndef _WIN32
        {"a symbolic link", dir / "link-to-a", dir / "a", true},
#else
        {"another case", dir / "A", dir / "a", true},
        {"backslashes and slashes", dir / "sub\\..\\a", dir / "sub/../a", true},
        {"a directory is examined too", dir / "sub", dir / "sub" / ".", true},
#endif
        {"a hard link", dir / "hard-a", dir / "a", true},
        {"two files", dir / "a", dir / "b", false},
        {"a file that does not exist", dir / "missing", dir / "a", false},
        {"neither exists", dir / "missing", dir / "missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(same_file(support::narrow(c.x).c_str(), support::narrow(c.y).c_str()), c.same);
    }
}

// Names only, "." and ".." left out, a failure as a value.
TEST(ListDirectory, NamesOnlyAndFailuresAsValues)
{
    support::TempDir dir;
    // A name beyond ASCII, as UTF-8 (the Windows build converts it).
    const std::string accented = "\xC3\xA9t\xC3\xA9.tst";
    for (const std::string& name : {std::string("SAMPLE.TST"), std::string("level.tvl"), accented})
        fixture::write_file(dir.path() / fs::path(std::u8string(name.begin(), name.end())),
                            fixture::Bytes{1});
    fs::create_directory(dir / "sub");

    std::vector<std::string> names = {"left over"};
    EXPECT_EQ(list_directory(support::narrow(dir.path()).c_str(), names), 0);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"SAMPLE.TST", "level.tvl", "sub", accented};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(list_directory(support::narrow(dir / "sub").c_str(), names), 0);
    EXPECT_TRUE(names.empty());

    names = {"left over"};
    EXPECT_EQ(list_directory(support::narrow(dir / "missing").c_str(), names), ENOENT);
    EXPECT_TRUE(names.empty());

    names = {"left over"};
    EXPECT_NE(list_directory(support::narrow(dir / "level.tvl").c_str(), names), 0);
    EXPECT_TRUE(names.empty());
}

TEST(DirectoryPartLength, SeparatorTable)
{
    const struct {
        const char* path;
        std::size_t length;
    } cases[] = {
        {"", 0},
        {"battle1.tvl", 0},
        {"levels/battle1.tvl", 7},
        {"a\\b/c", 4},
        {"a/b\\c", 4},
        {"/x", 1},
        {"dir/", 4},
#ifdef _WIN32
        // A file in the current directory of another drive: the drive is
        // the directory part.
        {"C:battle1.tvl", 2},
        {"z:battle1.tvl", 2},
        {"C:", 2},
        {"C:\\battle1.tvl", 3},
        {"1:battle1.tvl", 0},
        {"ab:battle1.tvl", 0},
#else
        {"C:battle1.tvl", 0},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(directory_part_length(c.path), c.length);
    }
}

// ---------------------------------------------------------------------------
// sink_printf: a message of any length arrives whole, in one piece, also
// beyond the 1 KiB that it formats into at first (a long path).

TEST(SinkPrintf, MessagesOfAnyLengthArriveWhole)
{
    struct Received {
        std::vector<std::string> texts;
    };
    for (const std::size_t length : {0u, 1u, 993u, 994u, 995u, 2000u, 70000u}) {
        SCOPED_TRACE(length);
        Received received;
        const Sink sink{
            &received,
            [](void* context, MessageKind /*kind*/, const char* text, std::size_t size) {
                static_cast<Received*>(context)->texts.emplace_back(text, size);
            },
            nullptr};
        // "Looking for the tileset in " is 27 bytes and ".\n\n" 3 more: a
        // path of 994 bytes or more makes the message 1 KiB or longer.
        std::string path(length, 'd');
        for (std::size_t i = 7; i < path.size(); i += 8)
            path[i] = '/';
        sink_printf(&sink, message_tileset_location, "Looking for the tileset in %s.\n\n",
                    path.c_str());
        ASSERT_EQ(received.texts.size(), 1u);
        EXPECT_EQ(received.texts[0], "Looking for the tileset in " + path + ".\n\n");
    }
}

// ---------------------------------------------------------------------------
// create_new_file holds each temporary name until it is released: a program
// that writes many more files than kHeldTemporaries, one after another,
// holds the name of every one (an interruption removes it).

TEST(CreateNewFile, ANameReleasedIsFreeForTheNextFile)
{
    support::TempDir dir;
    for (int i = 0; i < 3 * kHeldTemporaries; ++i) {
        SCOPED_TRACE(i);
        const std::string path = support::narrow(dir / ("t" + std::to_string(i)));
        int held = -1;
        std::FILE* file = create_new_file(path.c_str(), 0666, &held);
        ASSERT_NE(file, nullptr);
        EXPECT_GE(held, 0) << "no name held";
        std::fclose(file);
        std::remove(path.c_str());
        release_temporary_file(held);
    }
}

} // namespace
