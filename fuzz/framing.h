// The input format of fuzz_job: one byte of flags, then a level file and a
// tileset file, the level's length given in front of it.
//
//   offset  size  field
//        0     1  flags: bits 0-2 layer number - 1, bit 3 "/D" (dump the
//                 streams); the picture goes to /dev/null, or with bit 4 to
//                 /dev/full (every write fails), else with bit 5 to a file
//                 that is read back after a success; with bit 6 the job is
//                 the thumbnailer's instead (make_thumbnail), bits 0-2
//                 choosing its size (kThumbnailSizes) and bits 3-5 ignored;
//                 bit 7 ignored
//        1     4  L, the level file's length, unsigned little-endian
//        5     L  the level file (cut short where the input ends)
//      5+L   ...  the tileset file: the rest of the input
//
// Shared by the harness, its custom mutator and the seed maker, so that the
// three agree on it by construction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"

namespace tolvan_fuzz {

inline constexpr std::uint8_t kLayerBits = 0x07;
inline constexpr std::uint8_t kDumpFlag = 0x08;
inline constexpr std::uint8_t kFullDiskFlag = 0x10;
inline constexpr std::uint8_t kCheckPictureFlag = 0x20;
inline constexpr std::uint8_t kThumbnailFlag = 0x40;
// The thumbnail sizes that bits 0-2 choose: the desktop's usual 128 first,
// its others, and sizes that make the scale large or odd.
inline constexpr std::uint32_t kThumbnailSizes[8] = {128, 256, 1, 7, 32, 64, 512, 1024};
inline constexpr std::size_t kFrameHeaderSize = 5;

struct Job {
    std::uint8_t flags = 0;
    std::span<const std::uint8_t> level;
    std::span<const std::uint8_t> tileset;

    int layer() const { return (flags & kLayerBits) + 1; }
    bool dump() const { return (flags & kDumpFlag) != 0; }
    bool full_disk() const { return (flags & kFullDiskFlag) != 0; }
    bool check_picture() const { return !full_disk() && (flags & kCheckPictureFlag) != 0; }
    bool thumbnail() const { return (flags & kThumbnailFlag) != 0; }
    std::uint32_t thumbnail_size() const { return kThumbnailSizes[flags & kLayerBits]; }
};

// False for an input too short to hold the frame header.
inline bool unframe(std::span<const std::uint8_t> input, Job& job)
{
    if (input.size() < kFrameHeaderSize)
        return false;
    job.flags = input[0];
    const std::size_t declared = fixture::get_u32(input, 1);
    const std::span<const std::uint8_t> rest = input.subspan(kFrameHeaderSize);
    const std::size_t level_size = declared < rest.size() ? declared : rest.size();
    job.level = rest.first(level_size);
    job.tileset = rest.subspan(level_size);
    return true;
}

inline std::vector<std::uint8_t> frame(std::uint8_t flags, std::span<const std::uint8_t> level,
                                       std::span<const std::uint8_t> tileset)
{
    std::vector<std::uint8_t> out;
    out.reserve(kFrameHeaderSize + level.size() + tileset.size());
    out.push_back(flags);
    fixture::append_u32(out, static_cast<std::uint32_t>(level.size()));
    out.insert(out.end(), level.begin(), level.end());
    out.insert(out.end(), tileset.begin(), tileset.end());
    return out;
}

// The input format of fuzz_page: a level file, a tileset file, then the
// requests that the page's worker makes of the binding, one after another.
//
//   offset  size  field
//        0     4  L, the level file's length, unsigned little-endian
//        4     4  T, the tileset file's length, unsigned little-endian
//        8     L  the level file (cut short where the input ends)
//      8+L     T  the tileset file (cut short where the input ends)
//    8+L+T   ...  requests: each one byte, its kind (PageRequest, modulo
//                 their count), then its arguments, read as the request
//                 needs them until the input ends (what is missing is 0)
//
// An argument is a number, written as a tag byte and what follows it:
//   0x00-0x3F  the tag's low six bits, 0 to 63
//   0x40-0x7F  the next 2 bytes, an unsigned little-endian number
//   0x80-0xBF  the next 8 bytes, the bits of a double, little-endian (any
//              double: NaN, infinities, -0, the largest and the smallest)
//   0xC0-0xFF  kSpecialNumbers[tag & 15]
// or a text: one byte of length (0 to 255), then its bytes.
enum class PageRequest : std::uint8_t {
    open,     // flags (bit 0 unasked, bit 1 a listing of its own follows:
              // a count, then that many texts, else the folder's files)
    layer,    // n
    overview, // side
    pixels,   // scale, left, top, width, height
    cell,     // column, row
    tiles,    // first, count
    drawing,  // slot
    mask,     // slot, left, top, columns, rows
    names,    // text, n
    render,   // layer, flags (bit 0 "/D")
    count
};

inline constexpr double kSpecialNumbers[16] = {__builtin_nan(""),
                                               __builtin_inf(),
                                               -__builtin_inf(),
                                               -1,
                                               -0.5,
                                               0.5,
                                               1e300,
                                               -1e300,
                                               2147483648.0,
                                               4294967296.0,
                                               9007199254740992.0,
                                               18446744073709551616.0,
                                               4294967295.0,
                                               -2147483648.0,
                                               1e-300,
                                               -0.0};

struct PageInput {
    std::span<const std::uint8_t> level;
    std::span<const std::uint8_t> tileset;
    std::span<const std::uint8_t> requests;
};

inline PageInput unframe_page(std::span<const std::uint8_t> input)
{
    PageInput page;
    if (input.size() < 8)
        return page;
    std::span<const std::uint8_t> rest = input.subspan(8);
    const auto take = [&rest](std::size_t declared) {
        const std::span<const std::uint8_t> part = rest.first(std::min(declared, rest.size()));
        rest = rest.subspan(part.size());
        return part;
    };
    page.level = take(fixture::get_u32(input, 0));
    page.tileset = take(fixture::get_u32(input, 4));
    page.requests = rest;
    return page;
}

// Writes requests for frame_page.
struct PageRequests {
    std::vector<std::uint8_t> bytes;

    PageRequests& request(PageRequest kind)
    {
        bytes.push_back(static_cast<std::uint8_t>(kind));
        return *this;
    }
    // A whole number from 0 to 65535, in the shortest form.
    PageRequests& number(unsigned n)
    {
        if (n < 64) {
            bytes.push_back(static_cast<std::uint8_t>(n));
        } else {
            bytes.push_back(0x40);
            bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        }
        return *this;
    }
    PageRequests& real(double value)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        bytes.push_back(0x80);
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        return *this;
    }
    PageRequests& special(unsigned index)
    {
        bytes.push_back(static_cast<std::uint8_t>(0xC0 | (index & 15)));
        return *this;
    }
    PageRequests& text(std::string_view text)
    {
        const std::size_t n = std::min<std::size_t>(text.size(), 255);
        bytes.push_back(static_cast<std::uint8_t>(n));
        bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        return *this;
    }
};

inline std::vector<std::uint8_t> frame_page(std::span<const std::uint8_t> level,
                                            std::span<const std::uint8_t> tileset,
                                            const PageRequests& requests)
{
    std::vector<std::uint8_t> out;
    fixture::append_u32(out, static_cast<std::uint32_t>(level.size()));
    fixture::append_u32(out, static_cast<std::uint32_t>(tileset.size()));
    out.insert(out.end(), level.begin(), level.end());
    out.insert(out.end(), tileset.begin(), tileset.end());
    out.insert(out.end(), requests.bytes.begin(), requests.bytes.end());
    return out;
}

// False when |file| declares an uncompressed stream above |most| bytes in
// its size table: a small input may declare a stream of up to 2 GiB, and a
// stream that really inflates to megabytes is a large but valid file whose
// cost is proportional to its size, not a fault.
inline bool declared_sizes_bounded(std::span<const std::uint8_t> file, std::int32_t most)
{
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t at = fixture::kSizeTableOffset + 8 * k + 4;
        if (at + 4 <= file.size() && fixture::get_i32(file, at) > most)
            return false;
    }
    return true;
}

} // namespace tolvan_fuzz
