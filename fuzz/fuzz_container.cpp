// fuzz_container: the container reader alone on untrusted bytes.
//
// The input is one whole file. It is written to a scratch file and read
// twice, as a level and as a tileset, so that both magic tests and
// everything after them are reached whichever magic the input carries.
// The reader reports failures on standard error and returns a status; it
// must never crash, leak, hang or touch memory it does not own.
//
// Declared sizes are not bounded here: the reader allocates a block of up
// to 2^31 - 1 bytes zero-filled, touching no more of it than the file
// holds, and a stream decompresses to at most about a thousand times the
// input. (scripts/fuzz caps single allocations through ASan at 64 MiB, so
// larger ones take the reader's out-of-memory path; see fuzz/README.md.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "container/container.h"
#include "scratch.h"

namespace {

tolvan_fuzz::Scratch& scratch()
{
    static tolvan_fuzz::Scratch s;
    return s;
}

void read_as(const char* path, FileKind kind)
{
    FileHeader* header = new_file_header();
    if (header == nullptr)
        return;
    const int status = read_stream_file(path, *header, kind);
    if (status == 0) {
        // A success promises four streams of exactly the declared sizes;
        // touching every byte lets ASan check that promise.
        unsigned sum = 0;
        for (const StreamPtr& stream : header->streams) {
            if (!stream || !stream->data)
                __builtin_trap();
            for (const std::uint8_t byte : stream->bytes())
                sum += byte;
        }
        __asm__ volatile("" : : "r"(sum));
    } else if (status != 1 && status != 2) {
        __builtin_trap();
    }
    free_file_header(header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratch().path("input");
    if (!scratch().write("input", std::span<const std::uint8_t>(data, size)))
        return 0;
    read_as(path.c_str(), FileKind::level);
    read_as(path.c_str(), FileKind::tileset);
    return 0;
}
