#include "picture/picture.h"

#include <algorithm>
#include <bitset>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/memory.h"
#include "base/report.h"
#include "base/status.h"
#include "picture/png_writer.h"
#include "picture/tile_source.h"

namespace {

// Each repair is reported once per tile number, however many tiles carry
// it; a bad offset once per slot, since its entry is then set to 0.
struct Repairs {
    std::bitset<65536> animated;
    std::bitset<65536> number;
};

void report_once(std::bitset<65536>& seen, std::uint32_t number, const char* text)
{
    if (!seen.test(number)) {
        seen.set(number);
        report_error(text);
    }
}

void report_repairs(const TileSource& src, const ResolvedTile& tile, Repairs& seen)
{
    if ((tile.repairs & kRepairAnimated) != 0)
        report_once(seen.animated, tile.number, "Invalid animated tile. Replacing with tile 0.");
    if ((tile.repairs & kRepairNumber) != 0)
        report_once(seen.number, tile.number, "Invalid tile number. Replacing with tile 0.");
    if ((tile.repairs & kRepairOffset) != 0) {
        report_error("Invalid tile offset. Replacing with offset 0.");
        store_le32(src.offset_table.data() + 4 * std::size_t{tile.drawn}, 0);
    }
}

// Picture sizes go to libpng as 32-bit values; a size beyond that is
// passed as the largest one, which libpng's own limit then refuses.
std::uint32_t pixel_size(std::size_t tiles)
{
    const std::uint64_t pixels = std::uint64_t{tiles} * kTileSide;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(pixels, std::numeric_limits<std::uint32_t>::max()));
}

struct Band {
    std::unique_ptr<std::uint8_t[], FreeMemory> pixels;
    png_bytep rows[kTileSide];
};

// Draws every row of tiles into the band and hands it on. 0, or 1 when a
// tile number is out of range or libpng failed, with the picture then
// abandoned by the caller.
int draw_layer(const TileSource& src, Band& band, std::size_t rw, std::size_t h,
               const std::uint16_t* tiles, png_structp png)
{
    const std::size_t stride = rw * kTileSide;
    Repairs seen;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < rw; ++x) {
            const ResolvedTile tile = resolve_tile(src, tiles[y * rw + x]);
            if (tile.beyond_limit) {
                std::printf("tile is %i\n", static_cast<int>(tile.number));
                return kFailure;
            }
            report_repairs(src, tile, seen);
            draw_tile(band.pixels.get() + x * kTileSide, stride, tile_image(src, tile),
                      tile.flipped);
        }
        if (picture_write_rows(png, band.rows, kTileSide) != 0)
            return kFailure;
        std::printf(".");
    }
    return kSuccess;
}

} // namespace

int build_picture(const char* path, const LevelInfo& info, const LayerTable& table, int layer,
                  const FileHeader& level, FileHeader& tileset, const std::uint16_t* tiles)
{
    const auto index = static_cast<std::size_t>(layer - 1);
    const auto rw = static_cast<std::size_t>(table.related_width[index]);
    const auto h = static_cast<std::size_t>(table.height[index]);

    Band band;
    const Stream& data1 = *tileset.streams[0];
    std::printf("version: %X, tileset data1 size: %i\n",
                static_cast<unsigned>(std::int32_t{tileset.version}), data1.uncompressed_size);
    TileSource src{};
    if (const TilesetFault fault = make_tile_source(src, info, level, tileset);
        fault != TilesetFault::none) {
        report_error(tileset_fault_text(fault));
        return kFailure;
    }
    // Only for a tileset that can be drawn from. Judged in 64 bits: on a
    // 32-bit machine a wide layer's band may not fit size_t, which is
    // memory that cannot be had.
    band.pixels.reset(check_alloc(static_cast<std::uint8_t*>(allocate_zeroed(rw, kTileBytes))));
    if (!band.pixels)
        return kOutOfMemory;
    std::printf("Tile width is %zu, pixel width is %" PRIu64 ".\n", rw,
                std::uint64_t{rw} * kTileSide);
    std::printf("Animated tiles: numbering starts at %i, reading from lvl data1 offset %i.\n",
                info.animated_start, info.animated_offset);

    png_structp png = nullptr;
    png_infop png_info = nullptr;
    if (picture_begin(path, data1.data.get(), pixel_size(rw), pixel_size(h), &png, &png_info) !=
        0) {
        report_error("Error starting to write picture.");
        return kFailure;
    }
    for (std::size_t r = 0; r < kTileSide; ++r)
        band.rows[r] = band.pixels.get() + r * rw * kTileSide;
    std::printf("Cycling for %" PRIu64 " tiles.\n", std::uint64_t{rw} * h);

    if (draw_layer(src, band, rw, h, tiles, png) != 0) {
        picture_abandon(png, png_info);
        return kFailure;
    }
    return picture_end(png, png_info) == 0 ? kSuccess : kFailure;
}
