// A tileset, as the level's picture reads it: its format, its palette, its
// tile offset table and its tile images, found in the streams of a file
// read by the container reader.
//
// Tileset data1, as read (S tile slots, by format):
//
//   version  data1 size  S
//   0x200     27652      1024
//   0x201    107524      4096
//
//   offset        size    contents
//   0             1024    palette: 256 entries of red, green, blue, ignored
//   1024          4+2S    not interpreted
//   1028+2S       4S      tile offset table: uint32 offset in data2 of the
//                         image of each tile number
//   1028+6S       20S     not interpreted
//
// Tileset data2 holds the tile images: 1024 bytes each, 32 rows of 32
// palette indices, top row first; an image must lie wholly inside data2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "container/container.h"

inline constexpr std::size_t kTileSide = 32;
inline constexpr std::size_t kTileBytes = kTileSide * kTileSide;

// The parts of a tileset's streams, pointing into them: the streams must
// outlive it. The offset table is writable, as the picture repairs an
// invalid offset in place.
struct TilesetLayout {
    std::uint32_t slots = 0;
    std::span<const std::uint8_t> palette; // data1's first 1024 bytes
    std::span<std::uint8_t> offset_table;  // 4 bytes per slot, in data1
    std::span<const std::uint8_t> images;  // data2, at least one image
};

// Why a tileset cannot be drawn from; nothing is reported here.
enum class TilesetFault { none, format, no_image };

// The plain error that reports |fault| (not none): "Bad tileset stream 1"
// for a format the tool does not know, "Bad tileset stream 2" for a data2
// without one whole tile image.
const char* tileset_fault_text(TilesetFault fault);

// Finds the parts of |tileset| into |layout|: none when its version and
// data1 size are a known format and data2 holds at least one tile image;
// otherwise |layout| is left as it was.
TilesetFault read_tileset_layout(TilesetLayout& layout, FileHeader& tileset);

// For a reader that draws from a tileset without reading it whole (a
// thumbnail): which images of data2 its slots can ever draw. Offset 0
// (what a repaired offset draws) comes first, then the image of each slot
// whose offset lies inside data2's declared size.
inline constexpr std::size_t kMostTileSlots = 4096;
struct TileImagePlan {
    std::array<std::uint64_t, kMostTileSlots + 1> offsets{};
};

// A PlanPieces for InflateBudget::tileset_pieces, |context| a
// TileImagePlan: for data2 of a tileset of a known format whose images
// gathered would take less than data2 declares, fills |pieces| with those
// images and rewrites the offset table in data1 to their places among
// them; an offset outside data2 is left as it is, and stays outside the
// gathered images, so that the same repairs are made. False otherwise
// (the stream is then held whole), and nothing is changed.
bool plan_tile_images(FileHeader& tileset, std::size_t stream, void* context, StreamPieces& pieces);
