// Tests of the container reader (read_stream_file, inflate_stream) and of the
// stream dump (dump_streams).
//
// Every file is made by the fixture builder, which encodes the layout on its
// own; the expected messages are written out here in full, with the errno
// description that the reader's system errors end in.
#include "base/byte_order.h"
#include "container/container.h"
#include "container/dump.h"
#include "tileset/tileset.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#include <malloc.h>
// windows.h first: psapi.h needs its types.
#include <windows.h>

#include <psapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fixture/fixture.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::ContainerRecipe;
using support::TempDir;

// Entries of /proc/self/fd: the same before and after a call when the call
// closed every file that it opened. On Windows the C runtime's own table
// of descriptors is counted: each fopen takes one, and fclose frees it.
std::size_t open_fd_count()
{
    std::size_t n = 0;
#ifdef _WIN32
    for (int fd = 0; fd < 2048; ++fd)
        if (_get_osfhandle(fd) != -1)
            ++n;
#else
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
#endif
    return n;
}

// What one call of the reader or the dump returned and printed, and the
// open descriptors just before and just after it.
struct Captured {
    int status = -1; // the reader's and the dump's contract in numbers: status_of
    std::string out;
    std::string err;
    std::size_t fds_before = 0;
    std::size_t fds_after = 0;
};

// An outcome as the reader's and the dump's contract groups them: 0 done,
// 2 memory ran out, 1 any other failure (reported). The tests of precise
// outcomes compare the Outcome itself.
int status_of(Outcome outcome)
{
    if (outcome == Outcome::done)
        return 0;
    return outcome == Outcome::out_of_memory ? 2 : 1;
}

// Runs |call| with both output streams captured; the fd count is taken
// inside the capture, whose own descriptors are then already open.
template <typename F>
Captured observe(F&& call)
{
    Captured c;
    const support::Output o = support::capture([&] {
        c.fds_before = open_fd_count();
        c.status = status_of(call());
        c.fds_after = open_fd_count();
    });
    c.out = o.out;
    c.err = o.err;
    return c;
}

Captured read_captured(const fs::path& path, FileHeader& header, FileKind kind)
{
    return observe([&] {
        return read_stream_file(support::narrow(path).c_str(), header, kind, stdio_sink());
    });
}

Bytes text_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Four streams of different contents and lengths, so that a stream read
// into the wrong slot or cut at the wrong length shows.
ContainerRecipe four_streams(std::array<char, 4> magic = {'L', 'E', 'V', 'L'})
{
    ContainerRecipe recipe;
    recipe.magic = {static_cast<std::uint8_t>(magic[0]), static_cast<std::uint8_t>(magic[1]),
                    static_cast<std::uint8_t>(magic[2]), static_cast<std::uint8_t>(magic[3])};
    recipe.streams[0].raw = text_bytes("the first stream, data1");
    for (int i = 0; i < 300; ++i)
        recipe.streams[1].raw.push_back(static_cast<std::uint8_t>(i * 7 + i / 13));
    recipe.streams[2].raw = text_bytes("3");
    for (int i = 0; i < 1000; ++i)
        recipe.streams[3].raw.push_back(static_cast<std::uint8_t>(i % 10 == 0 ? 0xFF : i / 50));
    return recipe;
}

Bytes stream_data(const Stream& stream)
{
    const auto span = stream.bytes();
    return Bytes(span.begin(), span.end());
}

// What a failure at block |failed| (0..3) must leave behind: every stream
// created with its sizes, the blocks before it decompressed, the blocks
// after it not read at all. |failed| 4 means that all four were read.
void expect_blocks_read_up_to(const FileHeader& header, const ContainerRecipe& recipe, int failed)
{
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE("stream " + std::to_string(j + 1));
        const Stream* s = header.streams[j].get();
        ASSERT_NE(s, nullptr);
        if (j < failed) {
            // Released as soon as its stream was out.
            EXPECT_EQ(s->compressed_data, nullptr);
            ASSERT_NE(s->data, nullptr);
            EXPECT_EQ(s->uncompressed_size,
                      static_cast<std::int32_t>(recipe.streams[j].raw.size()));
            EXPECT_EQ(stream_data(*s), recipe.streams[j].raw);
        } else if (j > failed) {
            EXPECT_EQ(s->compressed_data, nullptr);
            EXPECT_EQ(s->data, nullptr);
        }
    }
}

void expect_no_streams(const FileHeader& header)
{
    for (const StreamPtr& s : header.streams)
        EXPECT_EQ(s, nullptr);
}

// ---------------------------------------------------------------------------
// Reading whole files.

TEST(ReadStreamFile, StoresEveryHeaderFieldAndStream)
{
    TempDir dir;
    ContainerRecipe recipe = four_streams();
    // Values that nothing checks, chosen so that any byte taken from the
    // wrong offset or with the wrong sign or order shows.
    for (std::size_t i = 0; i < recipe.prologue.size(); ++i)
        recipe.prologue[i] = static_cast<std::uint8_t>(0xA0 + i);
    recipe.password_hash = {0x01, 0xFE, 0x7F};
    recipe.hide_level = 0x80;
    recipe.level_name = fixture::fixed_text<32>("a level name of 32 characters!!!");
    recipe.version = static_cast<std::int16_t>(0x8202);
    recipe.file_size = static_cast<std::int32_t>(0x89ABCDEFu);
    recipe.checksum = 0xFEDCBA98u;
    recipe.trailing = text_bytes("trailing bytes are never read");
    const Bytes file = fixture::container_bytes(recipe);
    const fixture::ContainerLayout layout = fixture::container_layout(recipe);
    fixture::write_file(dir / "a.tvl", file);

    FileHeaderPtr header(new_file_header());
    const Captured c = read_captured(dir / "a.tvl", *header, FileKind::level);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.fds_after, c.fds_before);

    EXPECT_EQ(std::string(header->magic.data(), 4), "LEVL");
    EXPECT_EQ(header->password_hash, (std::array<std::uint8_t, 3>{0x01, 0xFE, 0x7F}));
    EXPECT_EQ(header->hide_level, 0x80);
    EXPECT_EQ(std::string(header->level_name.data(), 32), "a level name of 32 characters!!!");
    EXPECT_EQ(header->version, -32254); // 0x8202 as a signed 16-bit number
    EXPECT_EQ(header->file_size, 0x89ABCDEFu);
    EXPECT_EQ(header->checksum, 0xFEDCBA98u);
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE("stream " + std::to_string(j + 1));
        const Stream& s = *header->streams[j];
        EXPECT_EQ(s.compressed_size, static_cast<std::int32_t>(layout.block_size[j]));
        EXPECT_EQ(s.uncompressed_size, static_cast<std::int32_t>(recipe.streams[j].raw.size()));
        // Nothing reads a block once its stream is out: it is released.
        EXPECT_EQ(s.compressed_data, nullptr);
        EXPECT_EQ(stream_data(s), recipe.streams[j].raw);
    }
}

TEST(ReadStreamFile, ReadsATilesetAsTileset)
{
    TempDir dir;
    const ContainerRecipe recipe = four_streams({'T', 'I', 'L', 'E'});
    fixture::write_file(dir / "t.til", fixture::container_bytes(recipe));
    FileHeaderPtr header(new_file_header());
    const Captured c = read_captured(dir / "t.til", *header, FileKind::tileset);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    expect_blocks_read_up_to(*header, recipe, 4);
}

// A declared uncompressed size of 0 with a zlib stream of no data is a valid
// stream: its data is an empty but real buffer.
TEST(ReadStreamFile, EmptyStreamsHaveAnEmptyButValidBuffer)
{
    TempDir dir;
    const ContainerRecipe recipe; // four empty zlib streams
    fixture::write_file(dir / "empty.tvl", fixture::container_bytes(recipe));
    FileHeaderPtr header(new_file_header());
    const Captured c = read_captured(dir / "empty.tvl", *header, FileKind::level);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    for (const StreamPtr& s : header->streams) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->uncompressed_size, 0);
        EXPECT_NE(s->data, nullptr);
        EXPECT_TRUE(s->bytes().empty());
    }
}

// Bytes that zlib cannot shrink: a block as long as its stream.
Bytes noise(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Blocks and streams of hundreds of kilobytes, beyond the room a buffer
// starts with, come through whole: each block read to its end and no
// further, the last one also when its size claims 2 GiB and the file ends
// after it. Every block is released once its stream is out.
TEST(ReadStreamFile, LargeBlocksAndStreamsComeThroughWhole)
{
    struct Case {
        const char* what;
        ContainerRecipe recipe;
    };
    std::vector<Case> cases;
    {
        ContainerRecipe recipe = four_streams();
        recipe.streams[1].raw = noise(300000, 1);     // a block of about 300 KB
        recipe.streams[2].raw = Bytes(5000000, 0x41); // 5 MB from a block of 5 KB
        cases.push_back({"a large block, then a large stream from a small one", recipe});
    }
    {
        ContainerRecipe recipe = four_streams();
        recipe.streams[3].raw = noise(200000, 2);
        recipe.streams[3].compressed_size = INT32_MAX;
        cases.push_back({"the last block, 200 KB, declared as 2 GiB", recipe});
    }
    {
        ContainerRecipe recipe = four_streams();
        recipe.streams[0].raw = noise(65536, 3); // a block a little longer than 64 KiB
        recipe.streams[1].raw = Bytes(65536, 0); // a stream of exactly 64 KiB
        cases.push_back({"a block and a stream at the edge of the first room", recipe});
    }
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::write_file(dir / "large.tvl", fixture::container_bytes(c.recipe));
        FileHeaderPtr header(new_file_header());
        const Captured r = read_captured(dir / "large.tvl", *header, FileKind::level);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.fds_after, r.fds_before);
        expect_blocks_read_up_to(*header, c.recipe, 4);
        for (const StreamPtr& stream : header->streams)
            EXPECT_EQ(stream->compressed_data, nullptr);
    }
}

// A header that already holds streams gets new ones slot by slot: after a
// second file nothing of the first is left, not even in the slots whose
// blocks the second read never reached.
TEST(ReadStreamFile, ReadingAgainReplacesTheStreams)
{
    TempDir dir;
    ContainerRecipe first = four_streams();
    ContainerRecipe second;
    for (int j = 0; j < 4; ++j)
        second.streams[j].raw = text_bytes("second file, stream " + std::to_string(j + 1));
    ContainerRecipe broken = second;
    broken.streams[0].raw = text_bytes("broken file, stream 1");
    broken.streams[1].block = text_bytes("not a zlib stream");
    fixture::write_file(dir / "first.tvl", fixture::container_bytes(first));
    fixture::write_file(dir / "second.tvl", fixture::container_bytes(second));
    fixture::write_file(dir / "broken.tvl", fixture::container_bytes(broken));

    FileHeaderPtr header(new_file_header());
    ASSERT_EQ(read_captured(dir / "first.tvl", *header, FileKind::level).status, 0);
    const Captured c = read_captured(dir / "second.tvl", *header, FileKind::level);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    expect_blocks_read_up_to(*header, second, 4);

    const Captured b = read_captured(dir / "broken.tvl", *header, FileKind::level);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.err, "Error uncompressing stream.\n");
    expect_blocks_read_up_to(*header, broken, 1);
    EXPECT_EQ(header->streams[1]->compressed_size, 17);
}

// Every cut of a valid file short of its full length, from the empty file to
// one byte less than the whole: each must fail with the message of the field
// or block that it ends in, leave what was read so far, and close the file.
TEST(ReadStreamFile, EveryCutOfAValidFileFailsWithItsFieldsMessage)
{
    TempDir dir;
    const ContainerRecipe recipe = four_streams();
    const Bytes file = fixture::container_bytes(recipe);
    const fixture::ContainerLayout layout = fixture::container_layout(recipe);
    // A cut inside a block leaves a zero tail in place of the lost bytes; a
    // block ending in a zero could then come out whole by chance.
    for (int j = 0; j < 4; ++j)
        ASSERT_NE(file[layout.block_offset[j] + layout.block_size[j] - 1], 0);
    ASSERT_EQ(layout.trailing_offset, file.size());

    struct Field {
        std::size_t end; // first offset after the field
        const char* message;
    };
    const Field header_fields[] = {
        {fixture::kPasswordHashOffset, "Could not read the magic string of the header"},
        {fixture::kHideLevelOffset, "Could not read the password hash string of the header"},
        {fixture::kLevelNameOffset, "Could not read the hide level byte of the header"},
        {fixture::kVersionOffset, "Could not read the level name of the header"},
        {fixture::kFileSizeOffset, "Could not read the version out of the header"},
        {fixture::kChecksumOffset, "Could not read the file size out of the header"},
        {fixture::kSizeTableOffset, "Could not read the checksum of the header"},
    };

    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE("file cut to " + std::to_string(length) + " bytes");
        std::string expected;
        int sizes_read = -1; // index of the last stream created, -1 for none
        int failed_block = -1;
        if (length < fixture::kSizeTableOffset) {
            for (const Field& f : header_fields) {
                if (length < f.end) {
                    expected = std::string(f.message) + ": Success\n";
                    break;
                }
            }
        } else if (length < fixture::kBlocksOffset) {
            const std::size_t into = length - fixture::kSizeTableOffset;
            sizes_read = static_cast<int>(into / 8);
            expected = into % 8 < 4 ? "Could not read the compressed size of a stream: Success\n"
                                    : "Could not read the uncompressed size of a stream: Success\n";
        } else {
            for (int j = 0; j < 4; ++j) {
                if (length < layout.block_offset[j] + layout.block_size[j]) {
                    failed_block = j;
                    break;
                }
            }
            expected = length == layout.block_offset[failed_block]
                           ? "Could not read the compressed data some stream: Success\n"
                           : "Error uncompressing stream.\n";
        }

        fixture::write_file(dir / "cut.tvl", fixture::cut(file, length));
        FileHeaderPtr header(new_file_header());
        const Captured c = read_captured(dir / "cut.tvl", *header, FileKind::level);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, expected);
        EXPECT_EQ(c.fds_after, c.fds_before);
        if (failed_block >= 0) {
            expect_blocks_read_up_to(*header, recipe, failed_block);
        } else {
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(header->streams[j] != nullptr, j <= sizes_read) << "stream " << j + 1;
        }
    }
}

// Files that are whole but damaged, each built from the four-stream file by
// one change.
struct Damage {
    const char* name;
    void (*change)(ContainerRecipe&);
    FileKind kind;
    int status;
    const char* err;
    // The block at which the read stops (0..3; 4 when it succeeds), or -1
    // when it stops before any stream is made.
    int failed_block;
};

std::int32_t true_block_size(const ContainerRecipe& recipe, int j)
{
    return static_cast<std::int32_t>(fixture::container_layout(recipe).block_size[j]);
}

const Damage damages[] = {
    // No byte of a block can be read when its declared size is 0.
    {"compressed size 0", [](ContainerRecipe& s) { s.streams[1].compressed_size = 0; },
     FileKind::level, 1, "Could not read the compressed data some stream: Success\n", 1},
    // A negative compressed size is never turned into a huge allocation.
    {"compressed size -1", [](ContainerRecipe& s) { s.streams[2].compressed_size = -1; },
     FileKind::level, 2, "Could not allocate memory\n", 2},
    {"compressed size INT32_MIN",
     [](ContainerRecipe& s) { s.streams[0].compressed_size = INT32_MIN; }, FileKind::level, 2,
     "Could not allocate memory\n", 0},
    // Negative or unallocatable uncompressed sizes end in the decompression.
    // A negative size is memory that cannot be had, in the decoder's words.
    {"uncompressed size -1", [](ContainerRecipe& s) { s.streams[1].uncompressed_size = -1; },
     FileKind::level, 2, "Error uncompressing stream.\n", 1},
    {"uncompressed size INT32_MIN",
     [](ContainerRecipe& s) { s.streams[3].uncompressed_size = INT32_MIN; }, FileKind::level, 2,
     "Error uncompressing stream.\n", 3},
    {"uncompressed size INT32_MAX",
     [](ContainerRecipe& s) { s.streams[1].uncompressed_size = INT32_MAX; }, FileKind::level, 1,
     "Error uncompressing stream.\n", 1},
    // The stream holds more bytes than declared.
    {"uncompressed size 0 for a stream with data",
     [](ContainerRecipe& s) { s.streams[2].uncompressed_size = 0; }, FileKind::level, 1,
     "Error uncompressing stream.\n", 2},
    {"uncompressed size one less than the stream holds",
     [](ContainerRecipe& s) { s.streams[3].uncompressed_size = 999; }, FileKind::level, 1,
     "Error uncompressing stream.\n", 3},
    // The stream holds fewer bytes than declared.
    {"uncompressed size one more than the stream holds",
     [](ContainerRecipe& s) { s.streams[0].uncompressed_size = 24; }, FileKind::level, 1,
     "Error uncompressing stream.\n", 0},
    // A declared block one byte short cuts the zlib stream.
    {"compressed size one less than the block",
     [](ContainerRecipe& s) { s.streams[1].compressed_size = true_block_size(s, 1) - 1; },
     FileKind::level, 1, "Error uncompressing stream.\n", 1},
    // A declared block that reaches into the next: zlib stops at the end of
    // its stream, so this block reads fine, and the next one is read from
    // the wrong place.
    {"compressed size past the block",
     [](ContainerRecipe& s) { s.streams[1].compressed_size = true_block_size(s, 1) + 5; },
     FileKind::level, 1, "Error uncompressing stream.\n", 2},
    // The last block declared longer than what is left of the file: the
    // file ends inside it, the missing tail reads as zeros after the end of
    // the zlib stream, and the stream is whole.
    {"last compressed size past the end of the file",
     [](ContainerRecipe& s) { s.streams[3].compressed_size = true_block_size(s, 3) + 100; },
     FileKind::level, 0, "", 4},
    {"a block that is not zlib data",
     [](ContainerRecipe& s) { s.streams[2].block = text_bytes("not a zlib stream"); },
     FileKind::level, 1, "Error uncompressing stream.\n", 2},
    {"a block whose checksum is wrong",
     [](ContainerRecipe& s) {
         Bytes block = fixture::zlib_compress(s.streams[1].raw);
         block.back() ^= 0x01;
         s.streams[1].block = block;
     },
     FileKind::level, 1, "Error uncompressing stream.\n", 1},
    {"a block that decompresses to more than declared",
     [](ContainerRecipe& s) {
         Bytes more = s.streams[0].raw;
         more.push_back('!');
         s.streams[0].block = fixture::zlib_compress(more);
     },
     FileKind::level, 1, "Error uncompressing stream.\n", 0},
    {"a block that decompresses to fewer than declared",
     [](ContainerRecipe& s) {
         Bytes fewer(s.streams[3].raw.begin(), s.streams[3].raw.end() - 1);
         s.streams[3].block = fixture::zlib_compress(fewer);
     },
     FileKind::level, 1, "Error uncompressing stream.\n", 3},
    {"trailing bytes after data4", [](ContainerRecipe& s) { s.trailing = Bytes(5000, 0x5A); },
     FileKind::level, 0, "", 4},
    // The magic is compared exactly, over four bytes, against the kind the
    // caller expects.
    {"lower-case magic as level",
     [](ContainerRecipe& s) {
         s.magic = {'l', 'e', 'v', 'l'};
     },
     FileKind::level, 1, "This does not appear to be a valid Tolvan level file.\n", -1},
    {"LEV and a NUL as level",
     [](ContainerRecipe& s) {
         s.magic = {'L', 'E', 'V', 0};
     },
     FileKind::level, 1, "This does not appear to be a valid Tolvan level file.\n", -1},
    {"LEVX as level",
     [](ContainerRecipe& s) {
         s.magic = {'L', 'E', 'V', 'X'};
     },
     FileKind::level, 1, "This does not appear to be a valid Tolvan level file.\n", -1},
    {"a tileset as level",
     [](ContainerRecipe& s) {
         s.magic = {'T', 'I', 'L', 'E'};
     },
     FileKind::level, 1, "This does not appear to be a valid Tolvan level file.\n", -1},
    {"a level as tileset", [](ContainerRecipe&) {}, FileKind::tileset, 1,
     "This does not appear to be a valid Tolvan tileset file.\n", -1},
    {"lower-case magic as tileset",
     [](ContainerRecipe& s) {
         s.magic = {'t', 'i', 'l', 'e'};
     },
     FileKind::tileset, 1, "This does not appear to be a valid Tolvan tileset file.\n", -1},
};

TEST(ReadStreamFile, DamagedFiles)
{
    TempDir dir;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        ContainerRecipe recipe = four_streams();
        d.change(recipe);
        fixture::write_file(dir / "damaged", fixture::container_bytes(recipe));
        FileHeaderPtr header(new_file_header());
        const Captured c = read_captured(dir / "damaged", *header, d.kind);
        EXPECT_EQ(c.status, d.status);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, d.err);
        EXPECT_EQ(c.fds_after, c.fds_before);
        if (d.failed_block < 0)
            expect_no_streams(*header);
        else
            expect_blocks_read_up_to(*header, four_streams(), d.failed_block);
    }
}

// A reader that keeps only some streams (InflateBudget's masks) inflates
// the others through its windows: every damage above, and streams whose
// blocks and output span several windows, give the same outcome, the same
// messages and the same budget left as when every stream is kept; a kept
// stream is whole, one not kept holds no buffer.
TEST(ReadStreamFile, StreamsNotKeptAreCheckedAndCountedAsKeptOnes)
{
    // Bytes that do not compress, so that a block spans several windows.
    const auto noise = [](std::size_t size) {
        Bytes bytes(size);
        std::uint32_t x = 12345;
        for (std::uint8_t& b : bytes) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        return bytes;
    };
    struct Case {
        std::string name;
        ContainerRecipe recipe;
        FileKind kind;
    };
    std::vector<Case> cases;
    for (const Damage& d : damages) {
        ContainerRecipe recipe = four_streams();
        d.change(recipe);
        cases.push_back({d.name, recipe, d.kind});
    }
    const auto large = [&](const char* name, const std::function<void(ContainerRecipe&)>& change) {
        ContainerRecipe recipe = four_streams();
        recipe.streams[1].raw = noise(300000);
        recipe.streams[3].raw = Bytes(1000000, 7);
        change(recipe);
        cases.push_back({std::string("over several windows: ") + name, recipe, FileKind::level});
    };
    large("whole", [](ContainerRecipe&) {});
    large("a block cut in its third window",
          [](ContainerRecipe& r) { r.streams[1].compressed_size = 150000; });
    large("more output than declared",
          [](ContainerRecipe& r) { r.streams[1].uncompressed_size = 200000; });
    large("less output than declared",
          [](ContainerRecipe& r) { r.streams[3].uncompressed_size = 1000001; });
    // Bytes after the end of the zlib stream, inside the declared block:
    // the next block begins after them, wherever the stream ended.
    large("a block that goes on a window past its stream", [](ContainerRecipe& r) {
        Bytes block = fixture::zlib_compress(r.streams[1].raw);
        block.insert(block.end(), 70000, 0x5A);
        r.streams[1].block = block;
    });
    large("the file ending in the block", [&](ContainerRecipe& r) {
        r.streams[3].raw = noise(200000);
        r.streams[3].compressed_size = 400000;
    });

    TempDir dir;
    const std::string path = support::narrow(dir / "level");
    const auto read = [&](FileKind kind, std::uint8_t kept, std::uint64_t room,
                          std::size_t part = SIZE_MAX) {
        FileHeaderPtr header(new_file_header());
        InflateBudget budget{room};
        budget.level_streams_kept = kept;
        budget.tileset_streams_kept = kept;
        budget.level_bytes_held.fill(part);
        Outcome outcome = Outcome::done;
        const Captured c = observe([&] {
            outcome = read_stream_file(path.c_str(), *header, kind, stdio_sink(), &budget);
            return outcome;
        });
        return std::tuple{outcome, c, budget.remaining, std::move(header)};
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fixture::write_file(dir / "level", fixture::container_bytes(k.recipe));
        std::uint64_t total = 0;
        for (const auto& stream : k.recipe.streams)
            total += stream.raw.size();
        // Room for all, and one byte less than all.
        for (const std::uint64_t room : {std::uint64_t{1} << 32, total - 1}) {
            SCOPED_TRACE("budget " + std::to_string(room));
            const auto [all, seen, left, whole] = read(k.kind, 0x0F, room);
            for (const std::uint8_t kept : {0x00, 0x05, 0x0A}) {
                SCOPED_TRACE("kept " + std::to_string(kept));
                const auto [outcome, c, remaining, header] = read(k.kind, kept, room);
                EXPECT_EQ(outcome, all);
                EXPECT_EQ(c.err, seen.err);
                EXPECT_EQ(c.out, "");
                EXPECT_EQ(c.fds_after, c.fds_before);
                EXPECT_EQ(remaining, left);
                if (outcome != Outcome::done)
                    continue;
                for (std::size_t j = 0; j < 4; ++j) {
                    const Stream& stream = *header->streams[j];
                    EXPECT_EQ(stream.compressed_data, nullptr);
                    EXPECT_EQ(stream.uncompressed_size, whole->streams[j]->uncompressed_size);
                    if ((kept >> j & 1) != 0)
                        EXPECT_EQ(stream_data(stream), stream_data(*whole->streams[j]));
                    else
                        EXPECT_EQ(stream.data, nullptr) << "stream " << j + 1;
                }
            }
            // Every stream of a level kept only in its first bytes: the
            // same checks, and those bytes held. (A tileset's are whole.)
            for (const std::size_t part : {std::size_t{1}, std::size_t{1000}, std::size_t{70000}}) {
                SCOPED_TRACE("part " + std::to_string(part));
                const auto [outcome, c, remaining, header] = read(k.kind, 0x0F, room, part);
                EXPECT_EQ(outcome, all);
                EXPECT_EQ(c.err, seen.err);
                EXPECT_EQ(c.out, "");
                EXPECT_EQ(c.fds_after, c.fds_before);
                EXPECT_EQ(remaining, left);
                if (outcome != Outcome::done)
                    continue;
                for (std::size_t j = 0; j < 4; ++j) {
                    const Stream& stream = *header->streams[j];
                    EXPECT_EQ(stream.compressed_data, nullptr);
                    EXPECT_EQ(stream.uncompressed_size, whole->streams[j]->uncompressed_size);
                    Bytes expected = stream_data(*whole->streams[j]);
                    if (k.kind == FileKind::level && expected.size() > part)
                        expected.resize(part);
                    EXPECT_EQ(stream_data(stream), expected) << "stream " << j + 1;
                }
            }
        }
    }
}

// A level stream kept in part holds that part alone, however much it
// inflates to: 200 MiB of zeros, of which 512 KiB are kept, read in a
// child process whose peak memory is then read back.
TEST(ReadStreamFile, AStreamKeptInPartHoldsThatPartAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "peak memory of a child process is measured on POSIX only";
#else
    TempDir dir;
    constexpr std::int32_t kZeros = 200 << 20;
    constexpr std::size_t kPart = std::size_t{512} << 10;
    ContainerRecipe recipe = four_streams();
    recipe.streams[2].raw.clear();
    recipe.streams[2].block = fixture::zlib_zeros(kZeros);
    recipe.streams[2].uncompressed_size = kZeros;
    fixture::write_file(dir / "padded.tvl", fixture::container_bytes(recipe));
    std::uint64_t total = 0;
    for (const auto& stream : recipe.streams)
        total += stream.uncompressed_size ? static_cast<std::uint64_t>(*stream.uncompressed_size)
                                          : stream.raw.size();
    constexpr std::uint64_t kRoom = std::uint64_t{1} << 32;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // As in AStreamNotKeptIsNeverHeld: how far reading raised the
        // child's peak, in MiB, or 255 when the file was not read whole or
        // the part not held.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        FileHeaderPtr header(new_file_header());
        InflateBudget budget{kRoom};
        budget.level_bytes_held[2] = kPart;
        const Outcome read = read_stream_file((dir / "padded.tvl").c_str(), *header,
                                              FileKind::level, stdio_sink(), &budget);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const bool whole = read == Outcome::done && budget.remaining == kRoom - total;
        const std::span<std::uint8_t> part = header->streams[2]->bytes();
        const bool held = part.size() == kPart && part.data() != nullptr &&
                          std::ranges::all_of(part, [](std::uint8_t b) { return b == 0; });
        const long raised = (after.ru_maxrss - before.ru_maxrss) / 1024;
        _exit(whole && held ? static_cast<int>(std::min(raised, 254L)) : 255);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "not read whole, or the part not held, or not counted";
    // The part and a few windows; holding the stream would take its 200 MiB.
    EXPECT_LT(WEXITSTATUS(status), 16) << "MiB more at the peak";
#endif
}

// A tileset data2 gathered in pieces (the thumbnailer's tile images) holds
// those pieces alone: 200 MiB of zeros, of which the slots name two images
// and leave the rest at offset 0, costs a thousand images and the windows.
TEST(ReadStreamFile, AStreamGatheredInPiecesHoldsThosePiecesAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "peak memory of a child process is measured on POSIX only";
#else
    TempDir dir;
    constexpr std::int32_t kZeros = 200 << 20;
    fixture::TilesetRecipe tileset = fixture::tileset_with_tiles({});
    tileset.data1.offsets = {5, kZeros - 1024, kZeros - 1023};
    ContainerRecipe recipe = fixture::tileset_file(tileset);
    recipe.streams[1].raw.clear();
    recipe.streams[1].block = fixture::zlib_zeros(kZeros);
    recipe.streams[1].uncompressed_size = kZeros;
    fixture::write_file(dir / "padded.tst", fixture::container_bytes(recipe));
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // As in AStreamNotKeptIsNeverHeld: how far reading raised the
        // child's peak, in MiB, or 255 when the file was not read or the
        // pieces and offsets are not as planned.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        FileHeaderPtr header(new_file_header());
        InflateBudget budget{std::uint64_t{1} << 32};
        TileImagePlan plan;
        budget.tileset_pieces = plan_tile_images;
        budget.pieces_context = &plan;
        const Outcome read = read_stream_file((dir / "padded.tst").c_str(), *header,
                                              FileKind::tileset, stdio_sink(), &budget);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // Offset 0, then the 1023 slots inside data2; the third slot lies
        // outside it and keeps its offset.
        TilesetLayout layout;
        const bool drawn =
            read == Outcome::done && read_tileset_layout(layout, *header) == TilesetFault::none;
        const bool gathered =
            drawn && layout.images.size() == 1024 * kTileBytes &&
            std::ranges::all_of(layout.images, [](std::uint8_t b) { return b == 0; }) &&
            load_le32(layout.offset_table.data()) == kTileBytes &&
            load_le32(layout.offset_table.data() + 4) == 2 * kTileBytes &&
            load_le32(layout.offset_table.data() + 8) == kZeros - 1023 &&
            load_le32(layout.offset_table.data() + 12) == 3 * kTileBytes;
        const long raised = (after.ru_maxrss - before.ru_maxrss) / 1024;
        _exit(gathered ? static_cast<int>(std::min(raised, 254L)) : 255);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "not read, or not gathered as planned";
    // A MiB of images and a few windows; holding the stream takes 200 MiB.
    EXPECT_LT(WEXITSTATUS(status), 16) << "MiB more at the peak";
#endif
}

// A stream that is not kept costs its windows, however much it inflates
// to: 200 MiB of zeros, read in a child process whose peak memory is then
// read back, stays far below the stream's size.
TEST(ReadStreamFile, AStreamNotKeptIsNeverHeld)
{
#ifdef _WIN32
    GTEST_SKIP() << "peak memory of a child process is measured on POSIX only";
#else
    TempDir dir;
    constexpr std::int32_t kZeros = 200 << 20;
    ContainerRecipe recipe = four_streams();
    recipe.streams[1].raw.clear();
    recipe.streams[1].block = fixture::zlib_zeros(kZeros);
    recipe.streams[1].uncompressed_size = kZeros;
    fixture::write_file(dir / "padded.tvl", fixture::container_bytes(recipe));
    std::uint64_t total = 0;
    for (const auto& stream : recipe.streams)
        total += stream.uncompressed_size ? static_cast<std::uint64_t>(*stream.uncompressed_size)
                                          : stream.raw.size();
    constexpr std::uint64_t kRoom = std::uint64_t{1} << 32;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child's peak starts at what it took over from this process
        // (more under AddressSanitizer, which keeps what earlier tests
        // freed); it reports how far reading raised it, in MiB, or 255
        // when the file was not read whole or the stream was held.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        FileHeaderPtr header(new_file_header());
        InflateBudget budget{kRoom};
        budget.level_streams_kept = 0b1101;
        const Outcome read = read_stream_file((dir / "padded.tvl").c_str(), *header,
                                              FileKind::level, stdio_sink(), &budget);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const bool whole = read == Outcome::done && budget.remaining == kRoom - total;
        const long raised = (after.ru_maxrss - before.ru_maxrss) / 1024;
        _exit(whole && header->streams[1]->data == nullptr
                  ? static_cast<int>(std::min(raised, 254L))
                  : 255);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "not read whole, or held, or not counted";
    // A few windows; holding the stream would take its 200 MiB.
    EXPECT_LT(WEXITSTATUS(status), 16) << "MiB more at the peak";
#endif
}

// Paths that cannot be read as a file at all.
TEST(ReadStreamFile, PathsThatAreNotReadableFiles)
{
    TempDir dir;
    fs::create_directory(dir / "a directory");
#ifndef _WIN32
    // A pipe can be opened by name but not positioned.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe_fds[0]);
    // A FIFO with no writer would block an ordinary open for ever; it must
    // fail at the seek like the pipe.
    const fs::path fifo = dir / "a fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif

    struct Case {
        std::string path;
        FileKind kind;
        std::string err;
    };
    const Case cases[] = {
        {support::narrow(dir / "missing.tvl"), FileKind::level,
         "Could not open the level file for reading: No such file or directory\n"},
        {support::narrow(dir / "missing.til"), FileKind::tileset,
         "Could not open the tileset file for reading: No such file or directory\n"},
#ifdef _WIN32
        // Windows opens no directory as a file: the open is refused.
        {support::narrow(dir / "a directory"), FileKind::level,
         std::string("Could not open the level file for reading: ") + std::strerror(EACCES) + "\n"},
#else
        // Opened and positioned like a file; the first read is refused.
        {(dir / "a directory").string(), FileKind::level,
         "Could not read the magic string of the header: Is a directory\n"},
        {pipe_path, FileKind::tileset, "Error setting the position for reading: Illegal seek\n"},
        {fifo.string(), FileKind::level, "Error setting the position for reading: Illegal seek\n"},
        {fifo.string(), FileKind::tileset,
         "Error setting the position for reading: Illegal seek\n"},
#endif
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        FileHeaderPtr header(new_file_header());
        const Captured c = read_captured(k.path, *header, k.kind);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, k.err);
        EXPECT_EQ(c.fds_after, c.fds_before);
        expect_no_streams(*header);
    }
#ifndef _WIN32
    close(pipe_fds[0]);
    close(pipe_fds[1]);
#endif
}

// ---------------------------------------------------------------------------
// Decompressing one stream.

Stream stream_with_block(const Bytes& block, std::int32_t uncompressed_size)
{
    Stream s;
    s.compressed_size = static_cast<std::int32_t>(block.size());
    s.uncompressed_size = uncompressed_size;
    s.compressed_data.reset(static_cast<std::uint8_t*>(std::malloc(block.size() + 1)));
    std::memcpy(s.compressed_data.get(), block.data(), block.size());
    return s;
}

TEST(InflateStream, StatusPerOutcome)
{
    const Bytes raw = text_bytes("twelve bytes");
    const Bytes block = fixture::zlib_compress(raw);
    struct Case {
        const char* name;
        Stream stream;
        Outcome status;
        bool has_data;  // a data buffer is left with the stream
        Bytes expected; // the data after a success
    };
    Case cases[] = {
        {"whole stream", stream_with_block(block, 12), Outcome::done, true, raw},
        {"empty stream",
         stream_with_block(fixture::zlib_compress(Bytes{}), 0),
         Outcome::done,
         true,
         {}},
        // zlib decodes into a byte of its own when offered no room at all,
        // and calls a stream of exactly one byte a success.
        {"one byte declared as none",
         stream_with_block(fixture::zlib_compress(text_bytes("1")), 0),
         Outcome::stream_damaged,
         true,
         {}},
        {"two bytes declared as none",
         stream_with_block(fixture::zlib_compress(text_bytes("12")), 0),
         Outcome::stream_damaged,
         true,
         {}},
        {"no compressed block", Stream{}, Outcome::read_failed, false, {}},
        {"negative size", stream_with_block(block, -5), Outcome::out_of_memory, false, {}},
        {"more data than declared",
         stream_with_block(block, 11),
         Outcome::stream_damaged,
         true,
         {}},
        {"not zlib data",
         stream_with_block(text_bytes("garbage!"), 12),
         Outcome::stream_damaged,
         true,
         {}},
        {"fewer bytes than declared",
         stream_with_block(block, 13),
         Outcome::stream_short,
         true,
         {}},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto r = support::capture([&] { return inflate_stream(k.stream); });
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const Outcome status = r.value;
        EXPECT_EQ(status, k.status);
        EXPECT_EQ(k.stream.data != nullptr, k.has_data);
        if (status == Outcome::done) {
            EXPECT_EQ(stream_data(k.stream), k.expected);
        }
    }
}

// Only the bytes that the file held are decoded: here the buffer goes on
// with the rest of a valid stream, which must not rescue a cut one.
TEST(InflateStream, DecodesOnlyTheBytesHeld)
{
    const Bytes raw(5000, 0x41);
    const Bytes block = fixture::zlib_compress(raw);
    const struct {
        const char* name;
        std::size_t held;
        Outcome status;
    } cases[] = {
        {"all of the block", block.size(), Outcome::done},
        {"all but the last byte", block.size() - 1, Outcome::stream_damaged},
        {"the first half", block.size() / 2, Outcome::stream_damaged},
        {"none of it", 0, Outcome::stream_damaged},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Stream stream = stream_with_block(block, static_cast<std::int32_t>(raw.size()));
        EXPECT_EQ(inflate_stream(stream, k.held), k.status);
        if (k.status == Outcome::done) {
            EXPECT_EQ(stream_data(stream), raw);
        }
    }
}

// The bytes that the allocator set aside for |buffer|.
std::size_t allocated_size(void* buffer)
{
#ifdef _WIN32
    return _msize(buffer);
#else
    return malloc_usable_size(buffer);
#endif
}

// The data buffer grows with zlib's output, from a small room up to the
// declared size and never past it, and the stream must end exactly there.
// A size claimed but not held costs only what the stream produces.
TEST(InflateStream, TheBufferGrowsWithTheOutputUpToTheDeclaredSize)
{
    // Far beyond the room a buffer starts with, and mixed, so that zlib
    // hands over its output in many pieces.
    Bytes raw = noise(150000, 7);
    raw.resize(700000, 0x5A);
    const Bytes block = fixture::zlib_compress(raw);
    const Bytes zeros_start = fixture::zlib_compress(Bytes(100000, 0));
    const auto size = static_cast<std::int32_t>(raw.size());
    const struct {
        const char* name;
        Bytes block;
        std::size_t held;
        std::int32_t declared;
        Outcome status;
        std::size_t most_allocated; // 0: not judged
    } cases[] = {
        {"exactly the declared size", block, block.size(), size, Outcome::done, 0},
        {"one byte more than declared", block, block.size(), size - 1, Outcome::stream_damaged, 0},
        {"one byte fewer than declared", block, block.size(), size + 1, Outcome::stream_short, 0},
        {"cut one byte short", block, block.size() - 1, size, Outcome::stream_damaged, 0},
        {"cut in the middle", block, block.size() / 2, size, Outcome::stream_damaged, 0},
        {"an empty stream", fixture::zlib_compress(Bytes{}), 8, 0, Outcome::done, 0},
        {"an empty stream claiming 2 GiB", fixture::zlib_compress(Bytes{}), 8, INT32_MAX,
         Outcome::stream_short, std::size_t{1} << 20},
        {"700 KB claiming 2 GiB", block, block.size(), INT32_MAX, Outcome::stream_short,
         8 * raw.size()},
        // The start of a stream of zeros: its codes would go on decoding
        // zeros from zeros after it, but only the 17 bytes are offered.
        {"17 bytes of a stream claiming 2 GiB", zeros_start, 17, INT32_MAX, Outcome::stream_damaged,
         std::size_t{1} << 20},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Stream stream = stream_with_block(k.block, k.declared);
        EXPECT_EQ(inflate_stream(stream, k.held), k.status);
        ASSERT_NE(stream.data, nullptr);
        if (k.status == Outcome::done) {
            EXPECT_EQ(stream_data(stream), k.declared == 0 ? Bytes{} : raw);
            // Grown to the declared size and no further (beyond the
            // allocator's rounding to its pages).
            EXPECT_LE(allocated_size(stream.data.get()), stream.bytes().size() + 8192);
        }
        if (k.most_allocated != 0) {
            EXPECT_LE(allocated_size(stream.data.get()), k.most_allocated);
        }
    }
}

// A budget: a stream that fits takes its size from what remains; one that
// passes it is refused as soon as inflating gets there, its buffer never
// grown past the budget, whatever the stream declares.
TEST(InflateStream, ABudgetIsSpentAndNeverPassed)
{
    Bytes raw = noise(150000, 11);
    raw.resize(700000, 0x5A);
    const Bytes block = fixture::zlib_compress(raw);
    const auto size = static_cast<std::uint64_t>(raw.size());
    const struct {
        const char* name;
        std::uint64_t budget;
        std::int32_t declared;
        Outcome status;
        std::uint64_t left;
    } cases[] = {
        {"within the budget", size + 1000, static_cast<std::int32_t>(size), Outcome::done, 1000},
        {"exactly the budget", size, static_cast<std::int32_t>(size), Outcome::done, 0},
        {"one byte past it", size - 1, static_cast<std::int32_t>(size), Outcome::over_budget,
         size - 1},
        {"a claim of 2 GiB past it", size - 1, INT32_MAX, Outcome::over_budget, size - 1},
        // Refused for what it is, not for the budget: it ends short.
        {"a claim of 2 GiB that ends within the budget", size + 1000, INT32_MAX,
         Outcome::stream_short, size + 1000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Stream stream = stream_with_block(block, k.declared);
        InflateBudget budget{k.budget};
        EXPECT_EQ(inflate_stream(stream, block.size(), &budget), k.status);
        EXPECT_EQ(budget.remaining, k.left);
        ASSERT_NE(stream.data, nullptr);
        EXPECT_LE(allocated_size(stream.data.get()), k.budget + 8192);
        if (k.status == Outcome::done) {
            EXPECT_EQ(stream_data(stream), raw);
        }
    }
}

// Two streams that each fit the budget but not together: the file is
// refused at the second, with its message.
TEST(ReadStreamFile, TwoStreamsThatFitTheBudgetOnlyAloneAreRefused)
{
    TempDir dir;
    ContainerRecipe recipe;
    recipe.streams[1].raw = Bytes(400000, 0);
    recipe.streams[2].raw = Bytes(400000, 0);
    fixture::write_file(dir / "two.tvl", fixture::container_bytes(recipe));
    const std::string path = support::narrow(dir / "two.tvl");
    for (const std::uint64_t room : {std::uint64_t{800000}, std::uint64_t{799999}}) {
        SCOPED_TRACE(room);
        FileHeaderPtr header(new_file_header());
        InflateBudget budget{room};
        testing::internal::CaptureStderr();
        const Outcome read =
            read_stream_file(path.c_str(), *header, FileKind::level, stdio_sink(), &budget);
        const std::string err = testing::internal::GetCapturedStderr();
        if (room == 800000) {
            EXPECT_EQ(read, Outcome::done);
            EXPECT_EQ(err, "");
            EXPECT_EQ(budget.remaining, 0u);
        } else {
            EXPECT_EQ(read, Outcome::over_budget);
            EXPECT_EQ(err, "The streams inflate to more than may be read here.\n");
            EXPECT_EQ(budget.remaining, 400000u - 1);
            // The first fitted and is whole; the one after the refused
            // one was not read at all.
            EXPECT_EQ(stream_data(*header->streams[1]), recipe.streams[1].raw);
            EXPECT_EQ(header->streams[3]->data, nullptr);
        }
    }
}

// A file that declares a 2 GiB first stream and ends 17 bytes into its
// block. Those 17 bytes begin a stream of zeros whose codes, continued by
// the zero-filled rest of the buffer, would decode into the whole 2 GiB;
// the reader must stop where the file's bytes do. Run in a child process,
// so that its peak memory can be read back.
TEST(ReadStreamFile, BlockCutShortIsNotDecodedFromZeros)
{
    TempDir dir;
    const Bytes start = fixture::zlib_compress(Bytes(100000, 0));
    ContainerRecipe recipe;
    recipe.streams[0].block = Bytes(start.begin(), start.begin() + 17);
    recipe.streams[0].compressed_size = INT32_MAX;
    recipe.streams[0].uncompressed_size = INT32_MAX;
    const Bytes file = fixture::container_bytes(recipe);
    fixture::write_file(dir / "cut.tvl", Bytes(file.begin(), file.begin() + 279));
    ASSERT_EQ(fs::file_size(dir / "cut.tvl"), 279u);

#ifdef _WIN32
    // In this process, whose peak working set is small before the call.
    testing::internal::CaptureStderr();
    FileHeaderPtr header(new_file_header());
    EXPECT_EQ(read_stream_file(support::narrow(dir / "cut.tvl").c_str(), *header, FileKind::level,
                               stdio_sink()),
              Outcome::stream_damaged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error uncompressing stream.\n");
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_NE(K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters), 0);
    // Wine's ReadFile touches every page of the buffer it reads into, so
    // there the block's own 2 GiB are resident however few bytes the file
    // holds; decoding the zeros would add the stream's 2 GiB to them.
    EXPECT_LT(counters.PeakWorkingSetSize, std::size_t{3} << 30);
#else
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        FileHeaderPtr header(new_file_header());
        _exit(status_of(
            read_stream_file((dir / "cut.tvl").c_str(), *header, FileKind::level, stdio_sink())));
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes err = support::read_file(dir / "err");
    EXPECT_EQ(std::string(err.begin(), err.end()), "Error uncompressing stream.\n");
    // Kilobytes; decoding the zeros would take the whole 2 GiB.
    EXPECT_LT(usage.ru_maxrss, 512 * 1024);
#endif
}

// ---------------------------------------------------------------------------
// Dumping the streams.

// Changes into a directory for the dump, which writes into the working
// directory, and changes back afterwards.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path())
    {
        fs::current_path(dir);
    }
    ~WorkingDirectory() { fs::current_path(saved_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path saved_;
};

// A header holding the given streams as if they had been read.
FileHeaderPtr header_with(const std::array<Bytes, 4>& contents)
{
    FileHeaderPtr header(new_file_header());
    for (int j = 0; j < 4; ++j)
        header->streams[j] = support::stream_of(contents[j]);
    return header;
}

std::array<Bytes, 4> dump_contents()
{
    Bytes binary;
    for (int i = 0; i < 256; ++i)
        binary.push_back(static_cast<std::uint8_t>(255 - i));
    Bytes big(10000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 31 / 7);
    return {text_bytes("data1\n\r\n"), binary, Bytes{}, big};
}

Captured dump_captured(const FileHeader& header, const char* format)
{
    return observe([&] { return dump_streams(header, format, {}, stdio_sink()); });
}

TEST(DumpStreams, WritesTheFourStreamsExactly)
{
    const std::array<Bytes, 4> contents = dump_contents();
    const FileHeaderPtr header = header_with(contents);
    for (const char* prefix : {"out-lvl-", "out-tset-"}) {
        SCOPED_TRACE(prefix);
        TempDir dir;
        // A file left by an earlier run, longer than its new contents.
        fixture::write_file(dir / (std::string(prefix) + "1.txt"), Bytes(500, 'x'));
        const std::string format = std::string(prefix) + "%i.txt";
        Captured r;
        {
            WorkingDirectory in(dir.path());
            r = dump_captured(*header, format.c_str());
        }
        EXPECT_EQ(r.status, 0);
        const std::string p = prefix;
        EXPECT_EQ(r.out, "Written: 8 bytes into " + p + "1.txt\n" + "Written: 256 bytes into " + p +
                             "2.txt\n" + "Written: 0 bytes into " + p + "3.txt\n" +
                             "Written: 10000 bytes into " + p + "4.txt\n");
        EXPECT_EQ(r.err, "");
        // Each file is closed once written.
        EXPECT_EQ(r.fds_after, r.fds_before);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(support::read_file(dir / (p + std::to_string(j + 1) + ".txt")), contents[j])
                << "stream " << j + 1;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
    }
}

// A file that cannot be created stops the dump there; the files before it
// stay as written.
TEST(DumpStreams, StopsAtAFileThatCannotBeCreated)
{
    TempDir dir;
    fs::create_directory(dir / "out-lvl-3.txt");
    const std::array<Bytes, 4> contents = dump_contents();
    const FileHeaderPtr header = header_with(contents);
    Captured r;
    {
        WorkingDirectory in(dir.path());
        r = dump_captured(*header, "out-lvl-%i.txt");
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Written: 8 bytes into out-lvl-1.txt\n"
                     "Written: 256 bytes into out-lvl-2.txt\n");
    EXPECT_EQ(r.err, "Could not open file for level data dump.\n");
    EXPECT_EQ(r.fds_after, r.fds_before);
    EXPECT_EQ(support::read_file(dir / "out-lvl-1.txt"), contents[0]);
    EXPECT_EQ(support::read_file(dir / "out-lvl-2.txt"), contents[1]);
    EXPECT_FALSE(fs::exists(dir / "out-lvl-4.txt"));
}

#ifndef _WIN32
// Lets no file of this process grow beyond |bytes| while it lives, as a
// full disk would: a write past them fails with EFBIG, SIGXFSZ being
// ignored meanwhile. The dump files are new files of their own, so a link
// to /dev/full at a dump name is no longer a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            throw std::runtime_error("cannot limit the file size");
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

// Every name in |dir|, sorted: no temporary file left beside the dumps.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
#endif

// A full disk: the data fits in the stdio buffer, so the write itself
// succeeds and the loss shows only when the file is closed. The name keeps
// what it had.
TEST(DumpStreams, ReportsAFailedCloseAfterItsWrittenLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "the full disk is a POSIX file size limit (RLIMIT_FSIZE), which Windows "
                    "does not have";
#else
    TempDir dir;
    fixture::write_file(dir / "out-lvl-2.txt", text_bytes("old"));
    const FileHeaderPtr header = header_with(dump_contents());
    Captured r;
    {
        WorkingDirectory in(dir.path());
        // Stream 2 is 256 bytes; what is printed stays below the limit.
        FileSizeLimit limit(200);
        r = dump_captured(*header, "out-lvl-%i.txt");
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Written: 8 bytes into out-lvl-1.txt\n"
                     "Written: 256 bytes into out-lvl-2.txt\n");
    EXPECT_EQ(r.err, "Could not write file for level data dump.: File too large\n");
    EXPECT_EQ(r.fds_after, r.fds_before);
    EXPECT_EQ(support::read_file(dir / "out-lvl-2.txt"), text_bytes("old"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out-lvl-1.txt", "out-lvl-2.txt"}));
#endif
}

// A full disk again, with a stream larger than the stdio buffer: the write
// itself falls short, and the line shows how much of it went out.
TEST(DumpStreams, ReportsAShortWriteAfterItsWrittenLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "the full disk is a POSIX file size limit (RLIMIT_FSIZE), which Windows "
                    "does not have";
#else
    TempDir dir;
    const FileHeaderPtr header = header_with(dump_contents());
    Captured r;
    {
        WorkingDirectory in(dir.path());
        // Streams 1 to 3 fit, stream 4's 10000 bytes do not.
        FileSizeLimit limit(300);
        r = dump_captured(*header, "out-lvl-%i.txt");
    }
    EXPECT_EQ(r.status, 1);
    const std::string before = "Written: 8 bytes into out-lvl-1.txt\n"
                               "Written: 256 bytes into out-lvl-2.txt\n"
                               "Written: 0 bytes into out-lvl-3.txt\n"
                               "Written: ";
    ASSERT_EQ(r.out.substr(0, before.size()), before);
    // How much of the stream the C library passed on before the failure
    // is its own affair; it must be short of the whole.
    const std::string rest = r.out.substr(before.size());
    const std::size_t count = std::stoul(rest);
    EXPECT_LT(count, 10000u);
    EXPECT_EQ(rest, std::to_string(count) + " bytes into out-lvl-4.txt\n");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"out-lvl-1.txt", "out-lvl-2.txt", "out-lvl-3.txt"}));
    EXPECT_EQ(r.err, "Could not write file for level data dump.: File too large\n");
    EXPECT_EQ(r.fds_after, r.fds_before);
#endif
}

} // namespace
