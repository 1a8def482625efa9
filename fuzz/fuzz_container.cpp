// fuzz_container: the container reader alone on untrusted bytes.
//
// The input is one whole file. It is read twice through read_stream, from
// a stream over the input's own bytes (fmemopen), as a level and as a
// tileset, so that both magic tests and everything after them are reached
// whichever magic the input carries. The reader reports failures on
// standard error and returns a status; it must never crash, leak, hang or
// touch memory it does not own. (A memory stream cannot seek past its
// end, so an input shorter than the prologue fails at the seek, where a
// file that short would fail at its first read; the header's cuts are
// reached from 180 bytes on.)
//
// Declared sizes are not bounded here: the reader's buffers grow only with
// the bytes the input holds and with what zlib makes of them, at most about
// a thousand times the input, so a claim of 2^31 - 1 bytes costs what the
// input is worth. (scripts/fuzz caps single allocations through ASan at
// 64 MiB, so larger ones take the reader's out-of-memory path; see
// fuzz/README.md.)
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "container/container.h"

namespace {

void read_as(const std::uint8_t* data, std::size_t size, FileKind kind, InflateBudget* budget)
{
    FileHeader* header = new_file_header();
    if (header == nullptr)
        return;
    // Opened for reading only, so the input's bytes are never written.
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        free_file_header(header);
        return;
    }
    const Outcome outcome = read_stream(file, *header, kind, null_sink(), budget);
    if (outcome == Outcome::done) {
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
    }
    std::fclose(file);
    free_file_header(header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    read_as(data, size, FileKind::level, nullptr);
    read_as(data, size, FileKind::tileset, nullptr);
    // As a thumbnail reads, under a budget small enough for inputs to pass it.
    InflateBudget budget{std::uint64_t{1} << 16};
    read_as(data, size, FileKind::level, &budget);
    return 0;
}
