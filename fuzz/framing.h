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

#include <cstddef>
#include <cstdint>
#include <span>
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

} // namespace tolvan_fuzz
