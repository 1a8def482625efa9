// Memory for buffers whose size comes from a file.
//
// Such sizes are computed in 64 bits and may not fit this machine's size_t
// (a 32-bit build) or its memory; either way the allocation fails with a
// null, never a throw, and the caller reports it as any other failed
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

// The byte count of |count| elements of |element_size| bytes, when it can
// be allocated on a machine whose size_t holds at most |limit|; nothing
// when the product overflows or exceeds the limit. At least one byte is
// asked for, so that an empty buffer is still a valid, non-null one.
std::optional<std::size_t>
allocation_bytes(std::uint64_t count, std::uint64_t element_size,
                 std::uint64_t limit = std::numeric_limits<std::size_t>::max());

// A zero-filled buffer of |count| elements of |element_size| bytes, or
// null (no message) when allocation_bytes refuses the size or memory runs
// out. Zero-filled, so that no byte of it is ever read uninitialised.
// Release it with std::free (FreeMemory).
void* allocate_zeroed(std::uint64_t count, std::uint64_t element_size);

// |buffer| (null, or from allocate_zeroed or resize_buffer) moved to a
// block of |bytes| bytes, its first bytes kept as they were (realloc), for
// a buffer that grows with the data it receives rather than with a size a
// file declares. The bytes beyond the old size are not cleared: the caller
// fills them before it reads them. Null (no message) when allocation_bytes
// refuses the size or memory runs out; |buffer| is then still the
// caller's, unchanged.
void* resize_buffer(void* buffer, std::uint64_t bytes);

// The deleter of every buffer from allocate_zeroed and resize_buffer.
struct FreeMemory {
    void operator()(void* p) const noexcept { std::free(p); }
};
