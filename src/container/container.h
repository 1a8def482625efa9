// Level and tileset files: one container format, read whole into memory.
//
// File layout (all integers little-endian, sizes signed 32-bit):
//
//   offset  size  field
//        0   180  prologue, skipped
//      180     4  magic: "LEVL" (level) or "TILE" (tileset), no terminator
//      184     3  password hash     } stored, never interpreted
//      187     1  hide level        }
//      188    32  level name        }
//      220     2  version (signed 16-bit), judged by the level and
//                 picture stages, not here
//      222     4  file size         } stored, never interpreted
//      226     4  checksum          }
//      230    32  compressed size C1, uncompressed size U1, ... C4, U4
//      262    C1  data1: one zlib stream of exactly U1 bytes
//   262+C1    C2  data2, then data3 and data4 the same way
//
// Bytes after the data4 block are never read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "base/memory.h"
#include "base/outcome.h"
#include "base/sink.h"

using Buffer = std::unique_ptr<std::uint8_t[], FreeMemory>;

// The reader sizes both buffers by what the file holds, not by what its
// size table declares: compressed_data grows as the block is read, as far
// as the file goes and at most compressed_size bytes, and is released once
// the stream is decompressed; data grows as zlib produces output, up to
// uncompressed_size bytes. A claim of 2 GiB backed by a few bytes thus
// costs a few kilobytes. (A stream that a reader keeps only in part gets
// that part at once, and windows for the rest: InflateBudget.)
struct Stream {
    std::int32_t compressed_size = 0;   // as declared in the file
    std::int32_t uncompressed_size = 0; // as declared in the file
    Buffer compressed_data;             // the block while it is decompressed, or null
    Buffer data;                        // the decompressed stream, or null
    std::size_t held = 0;               // how many bytes of it data holds

    // After a successful read, the first |held| bytes of the stream:
    // uncompressed_size bytes, unless the reader held less of it
    // (InflateBudget). Empty after a failed decompression, whatever zlib
    // produced.
    std::span<std::uint8_t> bytes() const noexcept { return {data.get(), held}; }
};

void free_stream(Stream* stream);
struct StreamDeleter {
    void operator()(Stream* s) const noexcept { free_stream(s); }
};
using StreamPtr = std::unique_ptr<Stream, StreamDeleter>;

struct FileHeader {
    std::array<char, 4> magic{};
    std::array<std::uint8_t, 3> password_hash{};
    std::uint8_t hide_level = 0;
    std::array<char, 32> level_name{};
    std::int16_t version = 0;
    std::uint32_t file_size = 0;
    std::uint32_t checksum = 0;
    std::array<StreamPtr, 4> streams; // data1..data4; null until read
};

enum class FileKind { level, tileset };

// A zero-filled header with no streams, or null when memory runs out
// (no message: the caller passes the result through check_alloc).
FileHeader* new_file_header();
// Frees the header with every stream it holds; null is allowed.
void free_file_header(FileHeader* header);

// A stream with both sizes 0 and no buffers, or null (no message).
Stream* new_stream();

struct FileHeaderDeleter {
    void operator()(FileHeader* h) const noexcept { free_file_header(h); }
};
using FileHeaderPtr = std::unique_ptr<FileHeader, FileHeaderDeleter>;

// How much the streams of a reading may inflate to, all together: a reader
// that runs unasked (a thumbnail) must not spend gigabytes on a file of a
// few kilobytes whose streams are padded with zeros. Each stream read
// takes its size from |remaining|; a stream that would pass it is refused
// as soon as inflating gets there.
//
// Such a reader also says which streams it reads at all: bit i of a kept
// mask stands for data(i + 1) of a level or a tileset. A stream whose bit
// is clear is read and inflated through two small fixed windows (64 KiB
// of the block, 64 KiB of its output, reused), so that it is checked and
// counted against |remaining| exactly as a kept one, with the same
// outcomes and messages, but nothing of it is held: its record keeps both
// declared sizes and no buffers (bytes() is then empty).
//
// A kept stream of a level may also be held only in part: its first
// level_bytes_held[i] bytes, where a reader knows that nothing beyond them
// can ever be read. The rest of it goes through the windows as above, and
// held says how much was kept.
//
// A kept stream of a tileset may instead be gathered: a reader that knows,
// from the streams before it, which pieces of it can ever be read says so
// through tileset_pieces, called once those streams are read. When it
// returns true the stream goes through the windows as above, and data
// holds only those pieces, one after another (held is their total size).
struct StreamPieces {
    std::size_t piece_bytes = 0;
    std::span<const std::uint64_t> offsets; // each piece inside the declared size
};
using PlanPieces = bool (*)(FileHeader& header, std::size_t stream, void* context,
                            StreamPieces& pieces);

struct InflateBudget {
    std::uint64_t remaining = 0;
    std::uint8_t level_streams_kept = 0x0F;
    std::uint8_t tileset_streams_kept = 0x0F;
    std::array<std::size_t, 4> level_bytes_held{SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
    PlanPieces tileset_pieces = nullptr;
    void* pieces_context = nullptr;
};

// Reads the seven header fields from |file|, positioned at offset 180.
// done when all were read; read_failed at the first field cut short,
// reported as a system error naming the field.
Outcome read_header(FileHeader& header, std::FILE* file, const Sink* sink);

// Decompresses the first |held| bytes of compressed_data (the bytes that
// the file held; at most compressed_size) into a new data buffer, which
// grows with zlib's output and never beyond uncompressed_size bytes: a
// stream must end exactly there. With a |budget|, never beyond what
// remains of it either, and the stream's size is taken from it. Prints
// nothing. Returns
//   done            the stream holds exactly uncompressed_size bytes (held)
//   read_failed     no compressed block
//   out_of_memory   no data buffer, it cannot grow, or a negative size
//   stream_damaged  zlib refused the block, or more data than declared
//   stream_short    the block holds fewer bytes than declared
//   over_budget     the stream inflates past what remains of |budget|
// compressed_data is left to the caller.
Outcome inflate_stream(Stream& stream, std::size_t held, InflateBudget* budget = nullptr);
// The same over the whole declared block.
Outcome inflate_stream(Stream& stream);

// Reads an open level or tileset file into |header|: header fields from
// offset 180, magic test for |kind|, the size table, then each block read
// and decompressed in turn (under |budget| when there is one), its
// compressed_data released right after; a stream that |budget| does not
// keep, or keeps only in part, is inflated through its windows and not
// held beyond that part. Results as read_stream_file's; the file stays
// open and is the caller's.
Outcome read_stream(std::FILE* file, FileHeader& header, FileKind kind, const Sink* sink,
                    InflateBudget* budget = nullptr);

// Reports, as a system error with |error|, that a file of |kind| could
// not be opened for reading: read_stream_file's words, for a caller that
// finds before opening that the file is not there.
void report_cannot_open(FileKind kind, int error, const Sink* sink);

// Opens the file at |path| without waiting (a FIFO fails at once at the
// seek), reads it with read_stream and closes it; a failed close after a
// successful read is reported ("Error closing the file"). Every failure is
// reported on |sink| before it returns:
//   done            all four streams hold their declared number of bytes
//   cannot_open     the file could not be opened (system error)
//   read_failed     a seek, a read or the close failed (system error)
//   wrong_magic     not a level or not a tileset, as |kind| asks
//   stream_damaged, stream_short  "Error uncompressing stream."
//   over_budget     a stream would pass what remains of |budget|
//   out_of_memory   reported by check_alloc or as "Error uncompressing
//                   stream.", or silently when a stream record itself
//                   could not be allocated
// After a failure the header holds what was read so far; free_file_header
// releases it. The file is closed on every path.
Outcome read_stream_file(const char* path, FileHeader& header, FileKind kind, const Sink* sink,
                         InflateBudget* budget = nullptr);

// Whether the file at |path| holds the magic of |kind| at offset 180
// ("LEVL" or "TILE"), whatever its name: what a front end that is given a
// folder goes by. Reads those four bytes alone and reports nothing; false
// when the file cannot be opened or read so far.
bool holds_magic(const char* path, FileKind kind);
