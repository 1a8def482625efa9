// What a tile reference of a layer draws: one answer for the PNG and for
// every other view of a layer (the page's viewer, the overview), so that
// they can never disagree about a flipped, animated or repaired tile.
//
// The tileset's layout is in tileset/tileset.h.
//
// A tile reference is 16 bits: the bit of value tile_limit (1024 or 4096)
// is the flip bit (mirror left to right), the rest the tile number. A tile
// number from animated_start on is replaced by the tile number that its
// animation record in level data1 holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "container/container.h"
#include "level/level.h"
#include "tileset/tileset.h"

// Everything needed to turn a tile reference into the image to draw. It
// points into the streams it was made from, which must outlive it.
struct TileSource {
    std::uint32_t tile_limit;
    std::int32_t animated_start;
    std::span<const std::uint8_t> level_data1;
    std::size_t animated_offset;
    std::span<std::uint8_t> offset_table; // 4 bytes per slot, in tileset data1
    std::uint32_t slots;
    std::span<const std::uint8_t> images;  // tileset data2, at least one image
    std::span<const std::uint8_t> palette; // tileset data1's first 1024 bytes
};

// Makes |source| for drawing |level| (with its |info|) from |tileset|:
// none when the tileset's version and data1 size are a known format and
// data2 holds at least one tile image.
TilesetFault make_tile_source(TileSource& source, const LevelInfo& info, const FileHeader& level,
                              FileHeader& tileset);

// Repairs that resolving a reference needed; each is drawn as tile or
// offset 0 instead.
enum TileRepair : std::uint8_t {
    kRepairNone = 0,
    kRepairAnimated = 1, // the animation record lies past the end of level data1
    kRepairNumber = 2,   // the tile number drawn has no slot in the tileset
    kRepairOffset = 4,   // the slot's image offset is not inside data2
};

struct ResolvedTile {
    std::uint16_t reference; // as stored in the layer
    bool flipped;            // drawn mirrored left to right
    std::uint32_t number;    // the reference without its flip bit
    bool beyond_limit;       // number >= tile_limit: nothing can be drawn
    bool animated;           // number >= animated_start
    std::uint32_t record;    // the animation record used, when animated
    std::uint32_t drawn;     // the tile number whose image is drawn
    std::uint32_t offset;    // where that image begins in data2
    std::uint8_t repairs;    // TileRepair bits
};

// Resolves |reference| without changing anything: the flip bit, the limit,
// the animation record, the slot and its offset, in that order. When
// beyond_limit is set, nothing after it is resolved (drawn and offset 0).
ResolvedTile resolve_tile(const TileSource& source, std::uint16_t reference);

// The last step of resolve_tile alone, for tile slot |slot| (below
// source.slots) of the tileset, as a view of the tileset shows it: sets
// tile.drawn and tile.offset, and kRepairOffset in tile.repairs when the
// slot's image offset is not inside data2 (offset 0 is then drawn).
void resolve_slot(const TileSource& source, std::uint32_t slot, ResolvedTile& tile);

// The image that |tile| draws: 1024 bytes inside source.images.
inline const std::uint8_t* tile_image(const TileSource& source, const ResolvedTile& tile)
{
    return source.images.data() + tile.offset;
}

// Copies a tile image into the 32 x 32 cell that begins at |cell|, rows
// |stride| bytes apart, mirrored left to right when |flipped|.
void draw_tile(std::uint8_t* cell, std::size_t stride, const std::uint8_t* image, bool flipped);

// A block of whole tiles of a layer: |columns| x |rows| tiles whose top
// left tile is column |left| of row |top|.
struct TileRegion {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
};

// Draws |region| of the layer whose tile references are |tiles|, |columns|
// of them a row, row by row, into |pixels|: region.columns x 32 palette
// indices a row, rows |stride| bytes apart, every tile resolved and drawn
// as the picture draws it (resolve_tile, draw_tile). A tile that the
// picture cannot draw (beyond_limit) is filled with index 0, whose colour
// is fixed (picture_colours). The caller keeps the region inside the layer
// and |tiles| as long as the layer. Nothing is reported and nothing is
// changed in the streams. Returns the number of tiles beyond the limit.
std::uint64_t draw_region(std::uint8_t* pixels, std::size_t stride, const TileSource& source,
                          std::span<const std::uint16_t> tiles, std::uint64_t columns,
                          TileRegion region);

// The picture's palette as red, green, blue triples: entry 0 is always
// (87, 0, 203); entry i is bytes 4i to 4i + 2 of tileset data1. The one
// place of that rule: the PNG's PLTE (picture_begin) and every overview
// and region take their colours from here.
using PictureColours = std::array<std::uint8_t, 768>;
PictureColours picture_colours(std::span<const std::uint8_t> tileset_data1);
