// Drawing one layer with the tileset's images and writing it as a PNG.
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
//
// A tile reference is 16 bits: the bit of value tile_limit (1024 or 4096)
// is the flip bit (mirror left to right), the rest the tile number. A tile
// number from animated_start on is replaced by the tile number that its
// animation record in level data1 holds.
#pragma once

#include <cstdint>

#include "container/container.h"
#include "level/level.h"

// Writes layer |layer| (1 to 8) of |tiles| to |path|, one band of 32 pixel
// rows per row of tiles. Bad data that can be mended is reported once per
// offending number, replaced by 0 and drawing goes on: an invalid tile
// offset (also set to 0 in tileset data1), a tile number with no slot in the
// tileset, an animated tile whose record lies past the end of level data1.
//   0 the picture is complete, closed and at |path|
//   1 the tileset is refused, the picture could not be started or written,
//     or a tile number is not below tile_limit; reported ("tile is %i" on
//     standard output for the last); |path| keeps what it had (the picture
//     is written under a temporary name until complete: png_writer.h)
//   2 the band could not be allocated (reported)
int build_picture(const char* path, const LevelInfo& info, const LayerTable& table, int layer,
                  const FileHeader& level, FileHeader& tileset, const std::uint16_t* tiles);
