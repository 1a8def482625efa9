#include "container/container.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <zlib.h>

#include "base/byte_order.h"
#include "base/platform.h"
#include "base/report.h"
#include "base/status.h"

namespace {

constexpr long kHeaderOffset = 180;

struct CloseFile {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// A zero-filled buffer for a size declared in the file, or null for a
// negative size or when memory runs out.
Buffer allocate_declared(std::int32_t size)
{
    if (size < 0)
        return nullptr;
    return Buffer(static_cast<std::uint8_t*>(allocate_zeroed(std::uint64_t(size), 1)));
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

int read_sizes(FileHeader& header, std::FILE* file)
{
    for (StreamPtr& slot : header.streams) {
        slot.reset(new_stream());
        if (!slot)
            return kOutOfMemory;
        if (!read_le32(file, slot->compressed_size)) {
            report_system_error("Could not read the compressed size of a stream");
            return kFailure;
        }
        if (!read_le32(file, slot->uncompressed_size)) {
            report_system_error("Could not read the uncompressed size of a stream");
            return kFailure;
        }
    }
    return kSuccess;
}

int read_blocks(FileHeader& header, std::FILE* file)
{
    for (StreamPtr& slot : header.streams) {
        Stream& stream = *slot;
        stream.compressed_data.reset();
        stream.compressed_data.reset(
            check_alloc(allocate_declared(stream.compressed_size).release()));
        if (!stream.compressed_data)
            return kOutOfMemory;
        // A block that the file cuts short is not refused here; zlib judges
        // the bytes that were read, and only those.
        errno = 0;
        const std::size_t held = std::fread(stream.compressed_data.get(), 1,
                                            static_cast<std::size_t>(stream.compressed_size), file);
        if (held == 0) {
            report_system_error("Could not read the compressed data some stream");
            return kFailure;
        }
        if (inflate_stream(stream, held) != kSuccess) {
            report_error("Error uncompressing stream.");
            return kFailure;
        }
    }
    return kSuccess;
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

int read_header(FileHeader& header, std::FILE* file)
{
    std::uint8_t bytes[kHeaderBytes];
    errno = 0;
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    for (const HeaderField& field : kHeaderFields) {
        if (got < field.end) {
            report_system_error(field.message);
            return kFailure;
        }
    }
    decode_header(header, bytes);
    return kSuccess;
}

int inflate_stream(Stream& stream, std::size_t held)
{
    if (!stream.compressed_data)
        return kFailure;
    stream.data.reset();
    stream.data = allocate_declared(stream.uncompressed_size);
    if (!stream.data)
        return kOutOfMemory;
    // Offered a destination of 0 bytes, uncompress decodes into a byte of
    // its own and reports success, with a length of 0, for a stream that
    // holds exactly one byte. So an empty stream is given the one byte that
    // every buffer has anyway, and a byte found there is one more than
    // declared.
    const auto declared = static_cast<uLongf>(stream.uncompressed_size);
    uLongf length = declared == 0 ? 1 : declared;
    if (uncompress(stream.data.get(), &length, stream.compressed_data.get(),
                   static_cast<uLong>(held)) != Z_OK)
        return kStreamDamaged;
    if (length > declared)
        return kStreamDamaged;
    if (length != declared)
        return kStreamShort;
    return kSuccess;
}

int inflate_stream(Stream& stream)
{
    if (stream.compressed_size < 0)
        return inflate_stream(stream, 0);
    return inflate_stream(stream, static_cast<std::size_t>(stream.compressed_size));
}

int read_stream(std::FILE* file, FileHeader& header, FileKind kind)
{
    errno = 0;
    if (std::fseek(file, kHeaderOffset, SEEK_SET) != 0) {
        report_system_error("Error setting the position for reading");
        return kFailure;
    }
    if (read_header(header, file) != kSuccess)
        return kFailure;
    if (kind == FileKind::level && !magic_is(header, "LEVL")) {
        report_error("This does not appear to be a valid Tolvan level file.");
        return kFailure;
    }
    if (kind == FileKind::tileset && !magic_is(header, "TILE")) {
        report_error("This does not appear to be a valid Tolvan tileset file.");
        return kFailure;
    }
    if (const int status = read_sizes(header, file); status != kSuccess)
        return status;
    return read_blocks(header, file);
}

int read_stream_file(const char* path, FileHeader& header, FileKind kind)
{
    errno = 0;
    FilePtr file(open_for_reading(path));
    if (!file) {
        report_system_error(kind == FileKind::level
                                ? "Could not open the level file for reading"
                                : "Could not open the tileset file for reading");
        return kFailure;
    }
    if (const int status = read_stream(file.get(), header, kind); status != kSuccess)
        return status;
    errno = 0;
    if (std::fclose(file.release()) != 0) {
        report_system_error("Error closing the file");
        return kFailure;
    }
    return kSuccess;
}
