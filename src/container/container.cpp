#include "container/container.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zlib.h>

#include "container/byte_order.h"
#include "driver/report.h"

namespace {

constexpr long kHeaderOffset = 180;

struct CloseFile {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// A zero-filled buffer of |size| bytes, or null for a negative size or
// when memory runs out. At least one byte is allocated, so that an empty
// stream still has a valid destination and is not taken for a failure.
// Zero-filling means that a block which the file cuts short is followed
// by zeros, never by uninitialised memory.
Buffer allocate_zeroed(std::int32_t size)
{
    if (size < 0)
        return nullptr;
    const std::size_t n = size == 0 ? 1 : static_cast<std::size_t>(size);
    return Buffer(static_cast<std::uint8_t*>(std::calloc(n, 1)));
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

bool read_le16(std::FILE* file, std::int16_t& value)
{
    std::uint8_t b[2];
    if (!read_exact(file, b, sizeof b))
        return false;
    value = static_cast<std::int16_t>(load_le16(b));
    return true;
}

bool read_u32(std::FILE* file, std::uint32_t& value)
{
    std::int32_t v;
    if (!read_le32(file, v))
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

int read_sizes(FileHeader& header, std::FILE* file)
{
    for (StreamPtr& slot : header.streams) {
        slot.reset(new_stream());
        if (!slot)
            return 2;
        if (!read_le32(file, slot->compressed_size)) {
            report_system_error("Could not read the compressed size of a stream");
            return 1;
        }
        if (!read_le32(file, slot->uncompressed_size)) {
            report_system_error("Could not read the uncompressed size of a stream");
            return 1;
        }
    }
    return 0;
}

int read_blocks(FileHeader& header, std::FILE* file)
{
    for (StreamPtr& slot : header.streams) {
        Stream& stream = *slot;
        stream.compressed_data.reset();
        stream.compressed_data.reset(
            check_alloc(allocate_zeroed(stream.compressed_size).release()));
        if (!stream.compressed_data)
            return 2;
        // A block that the file cuts short is not refused here: its tail
        // stays zero and zlib judges what there is.
        errno = 0;
        const std::size_t got = std::fread(stream.compressed_data.get(), 1,
                                           static_cast<std::size_t>(stream.compressed_size), file);
        if (got == 0) {
            report_system_error("Could not read the compressed data some stream");
            return 1;
        }
        if (inflate_stream(stream) != 0) {
            report_error("Error uncompressing stream.");
            return 1;
        }
    }
    return 0;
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
    struct Field {
        bool (*read)(FileHeader&, std::FILE*);
        const char* message;
    };
    static constexpr Field fields[] = {
        {[](FileHeader& h, std::FILE* f) { return read_exact(f, h.magic.data(), h.magic.size()); },
         "Could not read the magic string of the header"},
        {[](FileHeader& h, std::FILE* f) {
             return read_exact(f, h.password_hash.data(), h.password_hash.size());
         },
         "Could not read the password hash string of the header"},
        {[](FileHeader& h, std::FILE* f) { return read_exact(f, &h.hide_level, 1); },
         "Could not read the hide level byte of the header"},
        {[](FileHeader& h, std::FILE* f) {
             return read_exact(f, h.level_name.data(), h.level_name.size());
         },
         "Could not read the level name of the header"},
        {[](FileHeader& h, std::FILE* f) { return read_le16(f, h.version); },
         "Could not read the version out of the header"},
        {[](FileHeader& h, std::FILE* f) { return read_u32(f, h.file_size); },
         "Could not read the file size out of the header"},
        {[](FileHeader& h, std::FILE* f) { return read_u32(f, h.checksum); },
         "Could not read the checksum of the header"},
    };
    for (const Field& field : fields) {
        if (!field.read(header, file)) {
            report_system_error(field.message);
            return 1;
        }
    }
    return 0;
}

int inflate_stream(Stream& stream)
{
    if (!stream.compressed_data)
        return 1;
    stream.data.reset();
    stream.data = allocate_zeroed(stream.uncompressed_size);
    if (!stream.data)
        return 2;
    // Offered a destination of 0 bytes, uncompress decodes into a byte of
    // its own and reports success, with a length of 0, for a stream that
    // holds exactly one byte. So an empty stream is given the one byte that
    // allocate_zeroed provides anyway, and a byte found there is one more
    // than declared.
    const uLongf declared = static_cast<uLongf>(stream.uncompressed_size);
    uLongf length = declared == 0 ? 1 : declared;
    if (uncompress(stream.data.get(), &length, stream.compressed_data.get(),
                   static_cast<uLong>(stream.compressed_size)) != Z_OK)
        return 3;
    if (length > declared)
        return 3;
    if (length != declared)
        return 4;
    return 0;
}

int read_stream_file(const char* path, FileHeader& header, FileKind kind)
{
    const bool level = kind == FileKind::level;
    errno = 0;
    FilePtr file(std::fopen(path, "rb"));
    if (!file) {
        report_system_error(level ? "Could not open the level file for reading"
                                  : "Could not open the tileset file for reading");
        return 1;
    }
    errno = 0;
    if (std::fseek(file.get(), kHeaderOffset, SEEK_SET) != 0) {
        report_system_error("Error setting the position for reading");
        return 1;
    }
    if (read_header(header, file.get()) != 0)
        return 1;
    if (level && !magic_is(header, "LEVL")) {
        report_error("This does not appear to be a valid Tolvan level file.");
        return 1;
    }
    if (!level && !magic_is(header, "TILE")) {
        report_error("This does not appear to be a valid Tolvan tileset file.");
        return 1;
    }
    if (const int status = read_sizes(header, file.get()); status != 0)
        return status;
    if (const int status = read_blocks(header, file.get()); status != 0)
        return status;
    errno = 0;
    if (std::fclose(file.release()) != 0) {
        report_system_error("Error closing the file");
        return 1;
    }
    return 0;
}
