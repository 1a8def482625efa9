// The thumbnail of a level: its first defined layer scaled to fit a box,
// written as an RGB PNG into the path the desktop gives (thumbnail_png.h).
//
// The level and its tileset are read by the driver's stages (stages.h), so
// that the thumbnailer reads files exactly as tolvan2png does: the same
// checks in the same order, the same messages and summary lines, the same
// repairs of bad word references and tile offsets, reported to the
// caller's sink; the program (thumbnail_main.cpp) shows them only when the
// run fails.
//
// Where the tileset cannot be opened (a level downloaded alone, or GNOME's
// sandbox, which shows a thumbnailer only the one file it thumbnails) the
// thumbnail is drawn from the level alone: its layout, each tile in a
// colour of a fixed palette chosen by its tile number, so that walls,
// floors and water still read as regions. Such a thumbnail says so in its
// text chunks. This is the thumbnailer's own choice: the tool and the
// all-layers helper keep the failure.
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

// How a layer of columns x rows tiles fits a box of max_side x max_side
// pixels, each tile a square of whole pixels, or each pixel a square of
// whole tiles, the largest that fits:
//   - when the longer side of tiles fits the box, each tile is
//     tile_pixels = min(32, max_side / longer) pixels a side (never larger
//     than the tool's picture), and the thumbnail is columns * tile_pixels
//     x rows * tile_pixels;
//   - otherwise each pixel stands for pixel_tiles = ceil(longer /
//     max_side) tiles a side, and the thumbnail is ceil(columns /
//     pixel_tiles) x ceil(rows / pixel_tiles).
// So a layer of 40 x 30 tiles in a box of 256 gives 240 x 180 (6 pixels a
// tile), of 1024 x 1024 tiles 256 x 256 (4 tiles a pixel), of 1000 x 10
// tiles 250 x 3. Both |columns| and |rows| at least 1, |max_side| 1 to
// kMaxThumbnailSide.
struct ThumbnailGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tile_pixels = 1; // pixels a tile, a side (1 to 32)
    std::uint64_t pixel_tiles = 1; // tiles a pixel, a side (1 when tile_pixels > 1)
};
ThumbnailGeometry thumbnail_geometry(std::uint64_t columns, std::uint64_t rows,
                                     std::uint32_t max_side);

// The fixed palette of a layout thumbnail: the colour of a tile number's
// cells, red, green and blue. Numbers that differ mostly get different
// colours; one number always gets the same.
struct LayoutColour {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};
LayoutColour layout_colour(std::uint32_t tile_number);

// The text chunks of a layout thumbnail: "Software" is
// "tolvan2png-thumbnail <version>", and "Description" one of these.
inline constexpr const char* kLayoutNotFound = "layout only: the tileset was not found";
inline constexpr const char* kLayoutNotOpened = "layout only: the tileset could not be opened";

// Reads the level at |level_path| and the tileset it names, and writes the
// thumbnail of its first defined layer into |picture_path|, in the size
// thumbnail_geometry gives for |max_side|:
//   - with the tileset, the tool's picture of the layer scaled down, each
//     pixel the mean colour of the picture pixels it stands for (within a
//     tile, the pixels of a tile_pixels x tile_pixels grid laid over its 32
//     x 32; beyond, the means of whole tiles);
//   - when the tileset cannot be opened (read_tileset_stage's cannot_open
//     or tileset_ambiguous), the layout: each tile's cells in
//     layout_colour of its tile number (the reference without its flip
//     bit), a pixel of several tiles in that of the tile at its centre,
//     with the text chunks above ("the tileset was not found" for a name
//     that is not there, "could not be opened" for any other reason).
// Every message goes to |sink|. Returns
//   done                  the thumbnail is complete at |picture_path|
//   record_not_allocated  one of the run's own records, or the band being
//                         drawn, could not be allocated (reported)
//   any other outcome     reported, with the failing stage's summary line;
//                         the file at |picture_path| is as it was when the
//                         failure came before the drawing, and empty after
// The file at |picture_path| is opened only once every input is read and
// checked, and written in place (thumbnail_png.h).
// The streams of the level and its tileset together may inflate to at most
// kUnaskedReadBudget bytes, the budget of all that is read unasked
// (run/stages.h); past it, over_budget: "The streams inflate to more than
// may be read here.", then the stage's summary line. Only the streams the
// thumbnail reads are kept (level data1, data3 and data4, tileset data1
// and data2); the others are inflated, checked and counted, but not held,
// and the tile array's source streams are released once it is built.
// Beside the stages' own failures (with their summary lines), there are
// the thumbnail's:
//   "The level defines no layer."  after the level is read, alone
//   "The first defined layer is too large for a thumbnail."  more than
//       kMaxThumbnailTiles tiles, refused before the tileset is read, alone
//   and, each followed by the summary line "Could not make the thumbnail.":
//   "The first defined layer holds no tile."  a related width or height of 0
//   "Bad tileset stream 1", "Bad tileset stream 2"  as the tool's picture
//   "tile is N"  a tile number at or above the level's tile limit, which
//                the tool cannot draw either (the layout draws it)
//   "The picture would replace the level or the tileset file."
//   "Could not allocate memory"  (record_not_allocated, no summary line)
//   those of thumbnail_begin, thumbnail_write_rows and thumbnail_end.
Outcome make_thumbnail(const char* level_path, std::uint32_t max_side, const char* picture_path,
                       const Sink* sink);
