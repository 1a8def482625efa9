#include "picture/picture.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/memory.h"
#include "base/report.h"
#include "picture/png_writer.h"
#include "picture/tile_source.h"

namespace {

// Each repair is reported once per tile number, however many tiles carry
// it; a bad offset once per slot, since its entry is then set to 0.
struct Repairs {
    std::bitset<65536> animated;
    std::bitset<65536> number;
};

void report_once(std::bitset<65536>& seen, std::uint32_t number, const char* text, const Sink* sink)
{
    if (!seen.test(number)) {
        seen.set(number);
        report_error(sink, text);
    }
}

void report_repairs(const TileSource& src, const ResolvedTile& tile, Repairs& seen,
                    const Sink* sink)
{
    if ((tile.repairs & kRepairAnimated) != 0)
        report_once(seen.animated, tile.number, "Invalid animated tile. Replacing with tile 0.",
                    sink);
    if ((tile.repairs & kRepairNumber) != 0)
        report_once(seen.number, tile.number, "Invalid tile number. Replacing with tile 0.", sink);
    if ((tile.repairs & kRepairOffset) != 0) {
        report_error(sink, "Invalid tile offset. Replacing with offset 0.");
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

// Draws every row of tiles into the band and hands it on, with the dot and
// the progress of each row. done, beyond_limit (a tile number out of
// range) or library_error, with the picture then abandoned by the caller.
Outcome draw_layer(const TileSource& src, Band& band, std::size_t rw, std::size_t h,
                   const std::uint16_t* tiles, png_structp png, const Sink* sink)
{
    const std::size_t stride = rw * kTileSide;
    Repairs seen;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < rw; ++x) {
            const ResolvedTile tile = resolve_tile(src, tiles[y * rw + x]);
            if (tile.beyond_limit) {
                report_beyond_limit(sink, tile.number);
                return Outcome::beyond_limit;
            }
            report_repairs(src, tile, seen, sink);
            draw_tile(band.pixels.get() + x * kTileSide, stride, tile_image(src, tile),
                      tile.flipped);
        }
        if (picture_write_rows(png, band.rows, kTileSide) != 0)
            return Outcome::library_error;
        sink_text(sink, message_row_done, ".");
        sink_progress(sink, y + 1, h);
    }
    return Outcome::done;
}

} // namespace

void report_beyond_limit(const Sink* sink, std::uint32_t number)
{
    sink_printf(sink, message_beyond_limit, "tile is %i\n", static_cast<int>(number));
}

Outcome build_picture(const char* path, const LevelInfo& info, const LayerTable& table, int layer,
                      const FileHeader& level, FileHeader& tileset, const std::uint16_t* tiles,
                      const Sink* sink)
{
    const auto index = static_cast<std::size_t>(layer - 1);
    const auto rw = static_cast<std::size_t>(table.related_width[index]);
    const auto h = static_cast<std::size_t>(table.height[index]);

    Band band;
    const Stream& data1 = *tileset.streams[0];
    sink_printf(sink, message_progress, "version: %X, tileset data1 size: %i\n",
                static_cast<unsigned>(std::int32_t{tileset.version}), data1.uncompressed_size);
    TileSource src{};
    if (const TilesetFault fault = make_tile_source(src, info, level, tileset);
        fault != TilesetFault::none) {
        report_error(sink, tileset_fault_text(fault));
        return fault == TilesetFault::format ? Outcome::tileset_format : Outcome::tileset_no_image;
    }
    // Only for a tileset that can be drawn from. Judged in 64 bits: on a
    // 32-bit machine a wide layer's band may not fit size_t, which is
    // memory that cannot be had.
    band.pixels.reset(
        check_alloc(sink, static_cast<std::uint8_t*>(allocate_zeroed(rw, kTileBytes))));
    if (!band.pixels)
        return Outcome::out_of_memory;
    sink_printf(sink, message_progress, "Tile width is %zu, pixel width is %" PRIu64 ".\n", rw,
                std::uint64_t{rw} * kTileSide);
    sink_printf(sink, message_progress,
                "Animated tiles: numbering starts at %i, reading from lvl data1 offset %i.\n",
                info.animated_start, info.animated_offset);

    PngContext context{sink, nullptr};
    png_structp png = nullptr;
    png_infop png_info = nullptr;
    const PictureColours colours = picture_colours(src.palette);
    if (const int begun = picture_begin(path, colours.data(), pixel_size(rw), pixel_size(h),
                                        &context, &png, &png_info);
        begun != 0) {
        // A file that could not be made, or libpng's refusal of the size.
        const int error = errno;
        report_error(sink, "Error starting to write picture.");
        errno = error;
        return begun == 1 ? Outcome::cannot_create : Outcome::library_error;
    }
    for (std::size_t r = 0; r < kTileSide; ++r)
        band.rows[r] = band.pixels.get() + r * rw * kTileSide;
    sink_printf(sink, message_progress, "Cycling for %" PRIu64 " tiles.\n", std::uint64_t{rw} * h);

    if (const Outcome drawn = draw_layer(src, band, rw, h, tiles, png, sink);
        drawn != Outcome::done) {
        picture_abandon(png, png_info);
        return drawn;
    }
    return picture_end(png, png_info) == 0 ? Outcome::done : Outcome::write_failed;
}
