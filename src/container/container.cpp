#include "container/container.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <zlib.h>

#include "base/byte_order.h"
#include "base/platform.h"
#include "base/report.h"

namespace {

constexpr long kHeaderOffset = 180;

struct CloseFile {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// Ends an inflate that was begun, however its function returns.
struct EndInflate {
    z_stream& z;
    ~EndInflate() { inflateEnd(&z); }
};

// A block or a stream is given this much room at first, or its declared
// size when that is less, and the room then grows, up to the declared
// size, each time the file or zlib has filled it: memory follows what the
// file holds, never what it claims. Most streams of a level fit at once.
constexpr std::size_t kFirstRoom = std::size_t{64} * 1024;

// Eightfold rather than doubled: a realloc that moves a block holds the
// old and the new one at once, and the rooms given up on the way add up to
// a seventh of the last one. A heap with a hard ceiling, such as the
// browser build's 2 GB, thus still holds a stream of 1.5 GiB (grown from
// 256 MiB in one step), where doubling would need room for 1 GiB and
// 1.5 GiB together. A room fills before it grows, so it is never more
// than eight times what the stream has produced.
constexpr std::size_t kGrowth = 8;

// |buffer| of |room| bytes grown kGrowth-fold, or to |limit| when that
// would pass it (room < limit), its contents kept. False when memory runs
// out; |buffer| and |room| are then as they were.
bool grow(Buffer& buffer, std::size_t& room, std::size_t limit)
{
    const std::size_t next = room > limit / kGrowth ? limit : kGrowth * room;
    auto* grown = static_cast<std::uint8_t*>(resize_buffer(buffer.get(), next));
    if (grown == nullptr)
        return false;
    (void)buffer.release(); // realloc has freed it, or it is |grown|
    buffer.reset(grown);
    room = next;
    return true;
}

// The header as stored from offset 180, and the first byte past each
// field: a read that ends before a field's end reports that field.
constexpr std::size_t kHeaderBytes = 50;
struct HeaderField {
    std::size_t end;
    const char* message;
};
constexpr HeaderField kHeaderFields[] = {
    {4, "Could not read the magic string of the header"},
    {7, "Could not read the password hash string of the header"},
    {8, "Could not read the hide level byte of the header"},
    {40, "Could not read the level name of the header"},
    {42, "Could not read the version out of the header"},
    {46, "Could not read the file size out of the header"},
    {50, "Could not read the checksum of the header"},
};

void decode_header(FileHeader& header, const std::uint8_t* b)
{
    std::memcpy(header.magic.data(), b, 4);
    std::memcpy(header.password_hash.data(), b + 4, 3);
    header.hide_level = b[7];
    std::memcpy(header.level_name.data(), b + 8, 32);
    header.version = static_cast<std::int16_t>(load_le16(b + 40));
    header.file_size = load_le32(b + 42);
    header.checksum = load_le32(b + 46);
}

// One read of exactly |size| bytes; errno is cleared first, so that a file
// that simply ends is described as such and not by a stale error.
bool read_exact(std::FILE* file, void* into, std::size_t size)
{
    errno = 0;
    return std::fread(into, 1, size, file) == size;
}

bool read_le32(std::FILE* file, std::int32_t& value)
{
    std::uint8_t b[4];
    if (!read_exact(file, b, sizeof b))
        return false;
    value = static_cast<std::int32_t>(load_le32(b));
    return true;
}

Outcome read_sizes(FileHeader& header, std::FILE* file, const Sink* sink)
{
    for (StreamPtr& slot : header.streams) {
        slot.reset(new_stream());
        if (!slot)
            return Outcome::out_of_memory;
        if (!read_le32(file, slot->compressed_size)) {
            report_system_error(sink, "Could not read the compressed size of a stream");
            return Outcome::read_failed;
        }
        if (!read_le32(file, slot->uncompressed_size)) {
            report_system_error(sink, "Could not read the uncompressed size of a stream");
            return Outcome::read_failed;
        }
    }
    return Outcome::done;
}

// "Could not allocate memory", as check_alloc reports it, and the outcome.
Outcome out_of_memory(const Sink* sink)
{
    check_alloc<void>(sink, nullptr);
    return Outcome::out_of_memory;
}

// Reads up to compressed_size bytes of the block into compressed_data and
// stores in |held| how many the file held: a declared size is read as far
// as the file goes, in a buffer that grows only as the bytes arrive. A
// negative size is memory that cannot be had.
Outcome read_block(Stream& stream, std::FILE* file, std::size_t& held, const Sink* sink)
{
    stream.compressed_data.reset();
    held = 0;
    if (stream.compressed_size < 0)
        return out_of_memory(sink);
    const auto declared = static_cast<std::size_t>(stream.compressed_size);
    std::size_t room = std::min(declared, kFirstRoom);
    stream.compressed_data.reset(static_cast<std::uint8_t*>(resize_buffer(nullptr, room)));
    if (!stream.compressed_data)
        return out_of_memory(sink);
    errno = 0;
    held = std::fread(stream.compressed_data.get(), 1, room, file);
    while (held == room && room < declared) {
        if (!grow(stream.compressed_data, room, declared))
            return out_of_memory(sink);
        held += std::fread(stream.compressed_data.get() + held, 1, room - held, file);
    }
    return Outcome::done;
}

// A block read a window at a time, for a stream that is not kept: at most
// compressed_size bytes, as far as the file goes, as read_block reads it.
struct WindowedBlock {
    std::FILE* file = nullptr;
    std::size_t declared = 0;
    std::size_t read = 0;
    bool more = true; // the file may hold more of the block
    Buffer in;

    // The next window of the block into |in|: how many bytes came.
    std::size_t next()
    {
        const std::size_t want = std::min(kFirstRoom, declared - read);
        errno = 0;
        const std::size_t got = std::fread(in.get(), 1, want, file);
        read += got;
        more = got == want && read < declared;
        return got;
    }
};

// Inflates |block|, whose first window is in, with inflate_stream's checks
// and outcomes: the first |keep| bytes of its output (fewer than the
// stream declares) into stream.data, the rest through a window of |out|
// (kFirstRoom bytes), kept nowhere; then reads the rest of the block so
// that the next one follows.
Outcome inflate_windowed(Stream& stream, WindowedBlock& block, std::size_t first, std::uint8_t* out,
                         std::size_t keep, InflateBudget* budget, const StreamPieces* pieces)
{
    if (stream.uncompressed_size < 0)
        return Outcome::out_of_memory;
    const auto declared = static_cast<std::size_t>(stream.uncompressed_size);
    const bool budgeted = budget != nullptr && budget->remaining < declared;
    const std::size_t limit = budgeted ? static_cast<std::size_t>(budget->remaining) : declared;

    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return Outcome::stream_damaged;
    const EndInflate end{z};
    z.next_in = block.in.get();
    z.avail_in = static_cast<uInt>(first);
    // The bytes produced before the window now in use, and its size: the
    // part kept, then |out| over and over.
    std::size_t before = 0;
    std::size_t window = 0;
    const auto next_window = [&] {
        const bool keeping = before < keep;
        window = std::min(limit - before, keeping ? keep - before : kFirstRoom);
        z.next_out = keeping ? stream.data.get() + before : out;
        z.avail_out = static_cast<uInt>(window);
    };
    next_window();
    std::size_t produced = 0;
    // Copies what the window |out| holds of each piece (stream bytes
    // before to produced) to its place in stream.data.
    const auto gather = [&] {
        if (pieces == nullptr)
            return;
        for (std::size_t p = 0; p < pieces->offsets.size(); ++p) {
            const std::uint64_t from = std::max<std::uint64_t>(pieces->offsets[p], before);
            const std::uint64_t to =
                std::min<std::uint64_t>(pieces->offsets[p] + pieces->piece_bytes, produced);
            if (from < to)
                std::memcpy(stream.data.get() + p * pieces->piece_bytes +
                                (from - pieces->offsets[p]),
                            out + (from - before), to - from);
        }
    };
    for (;;) {
        const int result = inflate(&z, Z_NO_FLUSH);
        produced = before + (window - z.avail_out);
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK && result != Z_BUF_ERROR)
            return Outcome::stream_damaged;
        if (z.avail_out == 0 && produced < limit) {
            gather();
            before = produced;
            next_window();
            continue;
        }
        // The budget is spent with more of the stream to come.
        if (budgeted && z.avail_out == 0)
            return Outcome::over_budget;
        if (z.avail_in == 0 && block.more) {
            z.next_in = block.in.get();
            z.avail_in = static_cast<uInt>(block.next());
            continue;
        }
        // No progress is possible: the bytes held end inside the stream, or
        // the stream goes on past the declared size, into no room at all.
        if (result == Z_BUF_ERROR)
            return Outcome::stream_damaged;
    }
    if (produced != declared)
        return Outcome::stream_short;
    gather();
    if (budget != nullptr)
        budget->remaining -= declared;
    stream.held = pieces != nullptr ? pieces->offsets.size() * pieces->piece_bytes : keep;
    while (block.more)
        (void)block.next();
    return Outcome::done;
}

// Reads and inflates the block of a stream that is not kept, or kept only
// in its first |keep| bytes (fewer than it declares), through fixed
// windows. Failures before inflating are reported as read_block and
// read_blocks report them, and |reported| set; the inflation's outcome is
// the caller's to report.
Outcome pass_block(Stream& stream, std::FILE* file, std::size_t keep, const Sink* sink,
                   InflateBudget* budget, bool& reported, const StreamPieces* pieces = nullptr)
{
    stream.compressed_data.reset();
    stream.data.reset();
    stream.held = 0;
    reported = true;
    if (stream.compressed_size < 0)
        return out_of_memory(sink);
    WindowedBlock block;
    block.file = file;
    block.declared = static_cast<std::size_t>(stream.compressed_size);
    block.in.reset(static_cast<std::uint8_t*>(resize_buffer(nullptr, kFirstRoom)));
    const Buffer out(static_cast<std::uint8_t*>(resize_buffer(nullptr, kFirstRoom)));
    if (pieces != nullptr)
        keep = pieces->offsets.size() * pieces->piece_bytes;
    if (keep > 0)
        stream.data.reset(static_cast<std::uint8_t*>(resize_buffer(nullptr, keep)));
    if (!block.in || !out || (keep > 0 && !stream.data))
        return out_of_memory(sink);
    const std::size_t first = block.next();
    if (first == 0) {
        report_system_error(sink, "Could not read the compressed data some stream");
        return Outcome::read_failed;
    }
    reported = false;
    return inflate_windowed(stream, block, first, out.get(), pieces != nullptr ? 0 : keep, budget,
                            pieces);
}

// How many bytes of each stream a reading holds at most: all, or what
// |budget| keeps of them.
using HeldBytes = std::array<std::size_t, 4>;

Outcome read_blocks(FileHeader& header, std::FILE* file, const Sink* sink, InflateBudget* budget,
                    const HeldBytes& held_most, PlanPieces plan)
{
    for (std::size_t i = 0; i < header.streams.size(); ++i) {
        Stream& stream = *header.streams[i];
        Outcome inflated = Outcome::done;
        StreamPieces pieces;
        // A stream gathered in pieces, or not kept at all, always takes the
        // windows; one kept in part takes them where it declares more than
        // its part (a negative size is then refused as a kept stream's is).
        if (plan != nullptr && held_most[i] != 0 && stream.uncompressed_size >= 0 &&
            plan(header, i, budget->pieces_context, pieces)) {
            bool reported = false;
            inflated = pass_block(stream, file, 0, sink, budget, reported, &pieces);
            if (inflated != Outcome::done && reported)
                return inflated;
        } else if (held_most[i] == 0 ||
                   (stream.uncompressed_size >= 0 &&
                    held_most[i] < static_cast<std::size_t>(stream.uncompressed_size))) {
            bool reported = false;
            inflated = pass_block(stream, file, held_most[i], sink, budget, reported);
            if (inflated != Outcome::done && reported)
                return inflated;
        } else {
            std::size_t held = 0;
            if (const Outcome read = read_block(stream, file, held, sink); read != Outcome::done)
                return read;
            // A block that the file cuts short is not refused here; zlib
            // judges the bytes that were read, and only those.
            if (held == 0) {
                report_system_error(sink, "Could not read the compressed data some stream");
                return Outcome::read_failed;
            }
            inflated = inflate_stream(stream, held, budget);
            // Nothing reads a block once its stream is out.
            stream.compressed_data.reset();
        }
        if (inflated == Outcome::over_budget) {
            report_error(sink, "The streams inflate to more than may be read here.");
            return inflated;
        }
        if (inflated != Outcome::done) {
            report_error(sink, "Error uncompressing stream.");
            return inflated;
        }
    }
    return Outcome::done;
}

bool magic_is(const FileHeader& header, const char (&expected)[5])
{
    return std::memcmp(header.magic.data(), expected, 4) == 0;
}

} // namespace

FileHeader* new_file_header()
{
    return new (std::nothrow) FileHeader{};
}

void free_file_header(FileHeader* header)
{
    delete header;
}

Stream* new_stream()
{
    return new (std::nothrow) Stream{};
}

void free_stream(Stream* stream)
{
    delete stream;
}

Outcome read_header(FileHeader& header, std::FILE* file, const Sink* sink)
{
    std::uint8_t bytes[kHeaderBytes];
    errno = 0;
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    for (const HeaderField& field : kHeaderFields) {
        if (got < field.end) {
            report_system_error(sink, field.message);
            return Outcome::read_failed;
        }
    }
    decode_header(header, bytes);
    return Outcome::done;
}

Outcome inflate_stream(Stream& stream, std::size_t held, InflateBudget* budget)
{
    stream.held = 0;
    if (!stream.compressed_data)
        return Outcome::read_failed;
    stream.data.reset();
    if (stream.uncompressed_size < 0)
        return Outcome::out_of_memory;
    const auto declared = static_cast<std::size_t>(stream.uncompressed_size);
    // The room never grows past |limit|: the declared size, or what the
    // budget has left when that is less.
    const bool budgeted = budget != nullptr && budget->remaining < declared;
    const std::size_t limit = budgeted ? static_cast<std::size_t>(budget->remaining) : declared;
    std::size_t room = std::min(limit, kFirstRoom);
    // At least one byte, so that even an empty stream has a real buffer
    // for zlib to write to.
    stream.data.reset(static_cast<std::uint8_t*>(resize_buffer(nullptr, room)));
    if (!stream.data)
        return Outcome::out_of_memory;

    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return Outcome::stream_damaged;
    const EndInflate end{z};
    // Both sizes come from 32-bit signed fields: they fit zlib's counts.
    z.next_in = stream.compressed_data.get();
    z.avail_in = static_cast<uInt>(held);
    z.next_out = stream.data.get();
    z.avail_out = static_cast<uInt>(room);
    for (;;) {
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK && result != Z_BUF_ERROR)
            return Outcome::stream_damaged;
        if (z.avail_out == 0 && room < limit) {
            const std::size_t produced = room;
            if (!grow(stream.data, room, limit))
                return Outcome::out_of_memory;
            z.next_out = stream.data.get() + produced;
            z.avail_out = static_cast<uInt>(room - produced);
            continue;
        }
        // The budget is spent with more of the stream to come.
        if (budgeted && z.avail_out == 0)
            return Outcome::over_budget;
        // No progress is possible: the bytes held end inside the stream, or
        // the stream goes on past the declared size, into no room at all.
        if (result == Z_BUF_ERROR)
            return Outcome::stream_damaged;
    }
    // The room never exceeds the declared size, so the stream ended short
    // of it or exactly there, filling the buffer.
    if (room - z.avail_out != declared)
        return Outcome::stream_short;
    if (budget != nullptr)
        budget->remaining -= declared;
    stream.held = declared;
    return Outcome::done;
}

Outcome inflate_stream(Stream& stream)
{
    if (stream.compressed_size < 0)
        return inflate_stream(stream, 0);
    return inflate_stream(stream, static_cast<std::size_t>(stream.compressed_size));
}

Outcome read_stream(std::FILE* file, FileHeader& header, FileKind kind, const Sink* sink,
                    InflateBudget* budget)
{
    errno = 0;
    if (std::fseek(file, kHeaderOffset, SEEK_SET) != 0) {
        report_system_error(sink, "Error setting the position for reading");
        return Outcome::read_failed;
    }
    if (const Outcome read = read_header(header, file, sink); read != Outcome::done)
        return read;
    if (kind == FileKind::level && !magic_is(header, "LEVL")) {
        report_error(sink, "This does not appear to be a valid Tolvan level file.");
        return Outcome::wrong_magic;
    }
    if (kind == FileKind::tileset && !magic_is(header, "TILE")) {
        report_error(sink, "This does not appear to be a valid Tolvan tileset file.");
        return Outcome::wrong_magic;
    }
    if (const Outcome sizes = read_sizes(header, file, sink); sizes != Outcome::done)
        return sizes;
    HeldBytes held_most{SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
    PlanPieces plan = nullptr;
    if (budget != nullptr) {
        if (kind == FileKind::tileset)
            plan = budget->tileset_pieces;
        const bool level = kind == FileKind::level;
        const std::uint8_t kept = level ? budget->level_streams_kept : budget->tileset_streams_kept;
        for (std::size_t i = 0; i < held_most.size(); ++i) {
            if ((kept >> i & 1U) == 0)
                held_most[i] = 0;
            else if (level)
                held_most[i] = budget->level_bytes_held[i];
        }
    }
    return read_blocks(header, file, sink, budget, held_most, plan);
}

void report_cannot_open(FileKind kind, int error, const Sink* sink)
{
    errno = error;
    report_system_error(sink, kind == FileKind::level
                                  ? "Could not open the level file for reading"
                                  : "Could not open the tileset file for reading");
}

Outcome read_stream_file(const char* path, FileHeader& header, FileKind kind, const Sink* sink,
                         InflateBudget* budget)
{
    errno = 0;
    FilePtr file(open_for_reading(path));
    if (!file) {
        report_cannot_open(kind, errno, sink);
        return Outcome::cannot_open;
    }
    if (const Outcome read = read_stream(file.get(), header, kind, sink, budget);
        read != Outcome::done)
        return read;
    errno = 0;
    if (std::fclose(file.release()) != 0) {
        report_system_error(sink, "Error closing the file");
        return Outcome::read_failed;
    }
    return Outcome::done;
}

bool holds_magic(const char* path, FileKind kind)
{
    FilePtr file(open_for_reading(path));
    FileHeader header;
    if (!file || std::fseek(file.get(), kHeaderOffset, SEEK_SET) != 0 ||
        std::fread(header.magic.data(), 1, header.magic.size(), file.get()) != header.magic.size())
        return false;
    return magic_is(header, kind == FileKind::level ? "LEVL" : "TILE");
}
