/*
 * Multiplies sizes in 64 bits and checks them before calloc or realloc sees them, so a wrapped
 * product never yields a short buffer.
 */
#include "base/memory.h"

std::optional<std::size_t> allocation_bytes(std::uint64_t count, std::uint64_t element_size,
                                            std::uint64_t limit)
{
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, element_size, &bytes) || bytes > limit)
        return std::nullopt;
    return static_cast<std::size_t>(bytes == 0 ? 1 : bytes);
}

void* allocate_zeroed(std::uint64_t count, std::uint64_t element_size)
{
    const std::optional<std::size_t> bytes = allocation_bytes(count, element_size);
    return bytes ? std::calloc(*bytes, 1) : nullptr;
}

void* resize_buffer(void* buffer, std::uint64_t bytes)
{
    // Never zero, since realloc to zero bytes may free |buffer|.
    const std::optional<std::size_t> size = allocation_bytes(bytes, 1);
    return size ? std::realloc(buffer, *size) : nullptr;
}
