// Drawing one layer with the tileset's images and writing it as a PNG.
//
// The tileset's layout and what a tile reference draws are in
// tile_source.h, which every view of a layer shares.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "base/sink.h"
#include "container/container.h"
#include "level/level.h"

// Reports |number|, a tile number at or above the level's tile limit that
// stops the drawing, as the picture does: "tile is <number>", a
// message_beyond_limit.
void report_beyond_limit(const Sink* sink, std::uint32_t number);

// Writes layer |layer| (1 to 8) of |tiles| to |path|, one band of 32 pixel
// rows per row of tiles, reporting to |sink| (a dot and the progress after
// each row). Bad data that can be mended is reported once per offending
// number, replaced by 0 and drawing goes on: an invalid tile offset (also
// set to 0 in tileset data1), a tile number with no slot in the tileset,
// an animated tile whose record lies past the end of level data1.
//   done              the picture is complete, closed and at |path|
//   tileset_format, tileset_no_image  the tileset is refused
//   out_of_memory     the band could not be allocated (reported)
//   cannot_create     the picture file could not be made; errno tells why
//   library_error     libpng refused the picture
//   beyond_limit      a tile number is not below tile_limit ("tile is %i",
//                     a message_beyond_limit)
//   write_failed      the picture could not be written whole or put in
//                     place (reported; errno tells why)
// On every failure |path| keeps what it had (the picture is written under
// a temporary name until complete: png_writer.h).
Outcome build_picture(const char* path, const LevelInfo& info, const LayerTable& table, int layer,
                      const FileHeader& level, FileHeader& tileset, const std::uint16_t* tiles,
                      const Sink* sink);
