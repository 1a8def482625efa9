// The thumbnail of a level: the averaged overview of its first defined
// layer (overview.h), the same that the page shows, at most a given number
// of pixels a side, written as an RGB PNG (thumbnail_png.h).
//
// The level and its tileset are read by the driver's stages (stages.h), so
// that the thumbnailer reads files exactly as tolvan2png does: the same
// checks in the same order, the same messages and summary lines, the same
// repairs of bad word references and tile offsets, reported to the
// caller's sink; the program (thumbnail_main.cpp) shows them only when the
// run fails.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "base/sink.h"
#include "level/level.h"

// The largest thumbnail side that can be asked for: 64 MiB of overview.
inline constexpr std::uint32_t kMaxThumbnailSide = 4096;

// The most tiles a layer may have for a thumbnail: 4096 x 4096, a tile
// array of 32 MiB and about a tenth of a second. A file manager makes
// thumbnails unasked, of whatever lands in a folder, so a hostile level
// must not make it spend gigabytes and minutes on a layer of billions of
// tiles, which a level of a few kilobytes can declare.
inline constexpr std::uint64_t kMaxThumbnailTiles = std::uint64_t{1} << 24;

// The first defined layer (1 to 8) of |table|, or 0 when it defines none.
int first_defined_layer(const LayerTable& table);

// Reads the level at |level_path| and the tileset it names, and writes the
// averaged overview of its first defined layer at the scale that
// overview_scale picks for |max_side| (1 to kMaxThumbnailSide): the
// smallest power of two from 2 on that leaves neither side of the
// picture (32 pixels a tile) above |max_side|. The thumbnail is
// overview_side(related_width, scale) x overview_side(height, scale)
// pixels. Every message goes to |sink|. Returns
//   done                  the thumbnail is complete at |picture_path|
//   record_not_allocated  one of the run's own records, or the overview,
//                         could not be allocated (reported)
//   any other outcome     reported, with the failing stage's summary line;
//                         nothing is left at |picture_path| that was not
//                         there before
// The streams of the level and its tileset together may inflate to at most
// kUnaskedReadBudget bytes, the budget of all that is read unasked
// (run/stages.h); past it, over_budget: "The streams inflate to more than
// may be read here.", then the stage's summary line.
// Beside the stages' own failures (with their summary lines), there are
// the thumbnail's:
//   "The level defines no layer."  after the level is read, alone
//   "The first defined layer is too large for a thumbnail."  more than
//       kMaxThumbnailTiles tiles, refused before the tileset is read, alone
//   and, each followed by the summary line "Could not make the thumbnail.":
//   "The first defined layer holds no tile."  a related width or height of 0
//   "Bad tileset stream 1", "Bad tileset stream 2"  as the tool's picture
//   "tile is N"  a tile number at or above the level's tile limit, which
//                the tool cannot draw either
//   "The picture would replace the level or the tileset file."
//   those of thumbnail_begin, thumbnail_write_rows and thumbnail_end.
Outcome make_thumbnail(const char* level_path, std::uint32_t max_side, const char* picture_path,
                       const Sink* sink);
