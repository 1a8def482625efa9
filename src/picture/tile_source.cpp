/*
 * Turns a layer's 16-bit tile references into palette indices in the caller's buffer.
 * make_tile_source gathers the limits and spans once; draw_region then passes one reference at a
 * time through resolve_tile, which ends in resolve_slot, and copies the image found with
 * draw_tile. A bad record, number or offset falls back to 0 and leaves a bit in repairs, while a
 * number past the limit is blanked and counted.
 */
#include "picture/tile_source.h"

#include <cstring>

#include "base/byte_order.h"

namespace {

constexpr std::size_t kRecordSize = 137;
// With animated_offset 100, record 2 holds its tile number at 100 + 2 * 137 + 9 = 383, in bytes
// 383 and 384, low byte first.
constexpr std::size_t kRecordTileOffset = 9;

// A tile row mirrored: its four 8-byte words in reverse order, each with
// its bytes reversed. Reversing the bytes of a word loaded from memory and
// storing it again reverses them in memory whatever the machine's byte
// order, and it takes a handful of instructions where a loop over the
// pixels would take six per pixel.
void mirror_row(std::uint8_t* to, const std::uint8_t* from)
{
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    for (std::size_t w = 0; w < kTileSide / kWord; ++w) {
        std::uint64_t word;
        // For w = 0 this loads pixels 24 to 31, which land reversed in 0 to 7, so pixel 31 comes
        // first. memcpy is used because neither pointer need be aligned.
        std::memcpy(&word, from + kTileSide - kWord * (w + 1), kWord);
        word = __builtin_bswap64(word);
        std::memcpy(to + kWord * w, &word, kWord);
    }
}

} // namespace

TilesetFault make_tile_source(TileSource& source, const LevelInfo& info, const FileHeader& level,
                              FileHeader& tileset)
{
    TilesetLayout layout;
    if (const TilesetFault fault = read_tileset_layout(layout, tileset);
        fault != TilesetFault::none)
        return fault;
    source = TileSource{
        .tile_limit = static_cast<std::uint32_t>(info.tile_limit),
        .animated_start = info.animated_start,
        .level_data1 = level.streams[0]->bytes(),
        .animated_offset = static_cast<std::size_t>(info.animated_offset),
        .offset_table = layout.offset_table,
        .slots = layout.slots,
        .images = layout.images,
        .palette = layout.palette,
    };
    return TilesetFault::none;
}

ResolvedTile resolve_tile(const TileSource& source, std::uint16_t reference)
{
    ResolvedTile tile{};
    tile.reference = reference;
    // Relies on tile_limit being a single bit. With 1024, reference 1029 is tile 5 flipped; 2048
    // keeps its higher bit, so its number is 2048 and beyond the limit.
    tile.flipped = (reference & source.tile_limit) != 0;
    tile.number = reference & ~source.tile_limit;
    if (tile.number >= source.tile_limit) {
        tile.beyond_limit = true;
        return tile;
    }
    std::uint32_t drawn = tile.number;
    // Compared as signed 64-bit values, so that a negative animated_start is not taken for a huge
    // unsigned one.
    if (static_cast<std::int64_t>(drawn) >= source.animated_start) {
        tile.animated = true;
        tile.record = static_cast<std::uint32_t>(std::int64_t{drawn} - source.animated_start);
        const std::uint64_t field =
            source.animated_offset + std::uint64_t{tile.record} * kRecordSize + kRecordTileOffset;
        // Both bytes of the number must lie inside the stream; a field ending exactly at its end
        // is still read.
        if (field + 2 > source.level_data1.size()) {
            tile.repairs |= kRepairAnimated;
            drawn = 0;
        } else {
            drawn = load_le16(source.level_data1.data() + field);
        }
    }
    // Checks a plain number and one taken from a record alike; the latter is not looked up as
    // animated again.
    if (drawn >= source.slots) {
        tile.repairs |= kRepairNumber;
        drawn = 0;
    }
    resolve_slot(source, drawn, tile);
    return tile;
}

void resolve_slot(const TileSource& source, std::uint32_t slot, ResolvedTile& tile)
{
    tile.drawn = slot;
    tile.offset = 0;
    const std::uint64_t offset = load_le32(source.offset_table.data() + 4 * std::size_t{slot});
    // The subtraction cannot wrap, since images holds at least one tile. With 4096 bytes the last
    // offset accepted is 3072, and offsets need not be multiples of 1024.
    if (offset > source.images.size() - kTileBytes)
        tile.repairs |= kRepairOffset;
    else
        tile.offset = static_cast<std::uint32_t>(offset);
}

void draw_tile(std::uint8_t* cell, std::size_t stride, const std::uint8_t* image, bool flipped)
{
    if (flipped) {
        for (std::size_t row = 0; row < kTileSide; ++row, cell += stride, image += kTileSide)
            mirror_row(cell, image);
        return;
    }
    for (std::size_t row = 0; row < kTileSide; ++row, cell += stride, image += kTileSide)
        std::memcpy(cell, image, kTileSide);
}

std::uint64_t draw_region(std::uint8_t* pixels, std::size_t stride, const TileSource& source,
                          std::span<const std::uint16_t> tiles, std::uint64_t columns,
                          TileRegion region)
{
    std::uint64_t beyond_limit = 0;
    for (std::uint64_t y = 0; y < region.rows; ++y) {
        std::uint8_t* cell = pixels + y * kTileSide * stride;
        // |columns| is the layer's width, not the region's: with 100 columns, left 5 and top 2,
        // row y = 1 starts at reference 305.
        const std::uint16_t* row = tiles.data() + (region.top + y) * columns + region.left;
        for (std::uint64_t x = 0; x < region.columns; ++x, cell += kTileSide) {
            const ResolvedTile tile = resolve_tile(source, row[x]);
            if (tile.beyond_limit) {
                ++beyond_limit;
                for (std::size_t r = 0; r < kTileSide; ++r)
                    std::memset(cell + r * stride, 0, kTileSide);
                continue;
            }
            draw_tile(cell, stride, tile_image(source, tile), tile.flipped);
        }
    }
    return beyond_limit;
}

PictureColours picture_colours(std::span<const std::uint8_t> tileset_data1)
{
    PictureColours colours{87, 0, 203};
    // Starts at 1 to keep the fixed entry 0, and skips the fourth byte of each entry. The last
    // byte read is 4 * 255 + 2 = 1022.
    for (std::size_t i = 1; i < 256; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            colours[3 * i + c] = tileset_data1[4 * i + c];
    return colours;
}
