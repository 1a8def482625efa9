// Drawing one layer with the tileset's images and writing it as a PNG.
//
// The tileset's layout and what a tile reference draws are in
// tile_source.h, which every view of a layer shares.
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
