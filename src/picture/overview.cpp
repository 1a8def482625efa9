/*
 * Turns a region of a layer into RGBA pixels, either averaged down by a power of two or at full
 * size. make_overview adds up colour sums and divides them by the number of picture pixels
 * covered; the sums of a tile image are computed once per call and reused wherever that image
 * appears. make_picture_region has draw_region draw whole tiles as palette indices, then colours
 * the part asked for. Both clear the image first, check the tile count, clip the region and
 * allocate before they draw.
 */
#include "picture/overview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>

#include "base/outcome.h"

namespace {

// overview_scale stops doubling here, even if the picture is still too large, so its 32-bit scale
// cannot wrap to 0.
constexpr std::uint32_t kMaxScale = std::uint32_t{1} << 30;

// Colour sums of the squares of one tile image: |per_side| squares a side,
// row by row, red, green and blue each. Filled the first time a slot is
// drawn; a slot whose offset needed repair draws offset 0's image, which
// has a key of its own after the last slot.
struct SquareSums {
    std::uint32_t per_side = 0;
    std::size_t keys = 0;
    // Must start zeroed, since square_sums adds to what is there.
    std::unique_ptr<std::uint64_t[], FreeMemory> sums;
    // One bit per key: up to 4096 slots and the one for repaired offsets. make_overview refuses a
    // tileset with more slots before a bit is touched.
    std::bitset<4097> filled;

    std::size_t values_per_key() const { return std::size_t{per_side} * per_side * 3; }
};

std::size_t key_of(const TileSource& source, const ResolvedTile& tile)
{
    return (tile.repairs & kRepairOffset) != 0 ? source.slots : tile.drawn;
}

// Returns the first of per_side * per_side colour triples for the tile's image, unflipped, owned
// by |cache|. The first call for a key walks the whole image and later ones only look it up. Tiles
// beyond the limit must not come here; add_square deals with them first.
const std::uint64_t* square_sums(SquareSums& cache, const TileSource& source,
                                 const PictureColours& colours, const ResolvedTile& tile)
{
    const std::size_t key = key_of(source, tile);
    std::uint64_t* sums = cache.sums.get() + key * cache.values_per_key();
    if (cache.filled.test(key))
        return sums;
    cache.filled.set(key);
    const std::uint8_t* image = tile_image(source, tile);
    const std::size_t square = kTileSide / cache.per_side;
    for (std::size_t y = 0; y < kTileSide; ++y) {
        for (std::size_t x = 0; x < kTileSide; ++x) {
            const std::uint8_t* colour = colours.data() + 3 * std::size_t{image[y * kTileSide + x]};
            // With 4 squares a side, each 8 pixels wide, pixel x 19, y 9 falls in column 2 of row
            // 1: square 1 * 4 + 2 = 6, values 18 to 20.
            std::uint64_t* at = sums + ((y / square) * cache.per_side + x / square) * 3;
            at[0] += colour[0];
            at[1] += colour[1];
            at[2] += colour[2];
        }
    }
    return sums;
}

// Adds the colour sums of the square (sx, sy) of |tile|, of |pixels|
// picture pixels, to |total|.
void add_square(std::array<std::uint64_t, 3>& total, SquareSums& cache, const TileSource& source,
                const PictureColours& colours, const ResolvedTile& tile, std::uint32_t sx,
                std::uint32_t sy, std::uint64_t pixels)
{
    // Such a tile has no image to sum, so palette entry 0 is weighted by the pixels that the
    // square would have covered.
    if (tile.beyond_limit) {
        for (std::size_t c = 0; c < 3; ++c)
            total[c] += colours[c] * pixels;
        return;
    }
    // Mirroring the column is enough, as a sum does not depend on the order of pixels within its
    // square. With 4 squares a side, column 0 becomes 3.
    if (tile.flipped)
        sx = cache.per_side - 1 - sx;
    const std::uint64_t* sums = square_sums(cache, source, colours, tile);
    const std::uint64_t* at = sums + (std::size_t{sy} * cache.per_side + sx) * 3;
    for (std::size_t c = 0; c < 3; ++c)
        total[c] += at[c];
}

// Rounds to the nearest value, halves upwards: a total of 10 over 4 pixels gives (20 + 4) / 8 = 3.
// |pixels| must not be 0.
void put_mean(std::uint8_t* to, const std::array<std::uint64_t, 3>& total, std::uint64_t pixels)
{
    for (std::size_t c = 0; c < 3; ++c)
        to[c] = static_cast<std::uint8_t>((total[c] * 2 + pixels) / (pixels * 2));
    to[3] = 255;
}

} // namespace

// For 1000 by 300 and a limit of 200, the longer side goes 500, 250, 125, so the scale is 8.
std::uint32_t overview_scale(std::uint64_t width, std::uint64_t height, std::uint64_t max_side)
{
    // No side above 0 can be brought down to 0, so a limit of 0 is taken as 1.
    max_side = std::max<std::uint64_t>(max_side, 1);
    std::uint32_t scale = 2;
    while (scale < kMaxScale &&
           ((width + scale - 1) / scale > max_side || (height + scale - 1) / scale > max_side))
        scale *= 2;
    return scale;
}

std::uint64_t overview_side(std::uint64_t tiles, std::uint32_t scale)
{
    return (tiles * kTileSide + scale - 1) / scale;
}

Outcome make_overview(OverviewImage& image, const TileSource& source,
                      std::span<const std::uint16_t> tiles, std::uint64_t columns,
                      std::uint64_t rows, std::uint32_t scale, OverviewRegion region)
{
    image = OverviewImage{};
    if (scale < 2 || scale > kMaxScale || !std::has_single_bit(scale))
        return Outcome::bad_request;
    // Dividing avoids the overflow that columns * rows could have. With 10 references and 4
    // columns, 10 / 4 = 2, so 3 rows are refused.
    if (columns != 0 && rows > tiles.size() / columns)
        return Outcome::bad_request;
    const std::uint64_t full_width = overview_side(columns, scale);
    const std::uint64_t full_height = overview_side(rows, scale);
    // The corner is clipped before the size, so the subtractions below cannot wrap. A region
    // wholly outside ends up with no pixels.
    const std::uint64_t left = std::min(region.left, full_width);
    const std::uint64_t top = std::min(region.top, full_height);
    const std::uint64_t width = std::min(region.width, full_width - left);
    const std::uint64_t height = std::min(region.height, full_height - top);

    // A square of the overview is part of one tile below a scale of 32, and
    // a block of whole tiles from 32 on.
    SquareSums cache;
    cache.per_side = scale < kTileSide ? static_cast<std::uint32_t>(kTileSide / scale) : 1;
    cache.keys = std::size_t{source.slots} + 1;
    cache.sums.reset(
        static_cast<std::uint64_t*>(allocate_zeroed(cache.keys, cache.values_per_key() * 8)));
    image.rgba.reset(static_cast<std::uint8_t*>(allocate_zeroed(width * height, 4)));
    if (!cache.sums || !image.rgba || source.slots > 4096)
        return Outcome::out_of_memory;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.scale = scale;

    const PictureColours colours = picture_colours(source.palette);
    // |ox| and |oy| count from the layer's corner, not the region's, so a pixel has the same
    // colour whichever region it is drawn in.
    for (std::uint64_t oy = top; oy < top + height; ++oy) {
        std::uint8_t* to = image.rgba.get() + (oy - top) * width * 4;
        for (std::uint64_t ox = left; ox < left + width; ++ox, to += 4) {
            std::array<std::uint64_t, 3> total{};
            std::uint64_t pixels = 0;
            auto add = [&](std::uint64_t column, std::uint64_t row, std::uint32_t sx,
                           std::uint32_t sy, std::uint64_t count) {
                const ResolvedTile tile = resolve_tile(source, tiles[row * columns + column]);
                image.beyond_limit += tile.beyond_limit ? 1 : 0;
                add_square(total, cache, source, colours, tile, sx, sy, count);
                pixels += count;
            };
            if (scale < kTileSide) {
                // At scale 8 a tile is 4 pixels wide, so overview column 13 is square 1 of tile 3.
                const std::uint32_t per = cache.per_side;
                add(ox / per, oy / per, static_cast<std::uint32_t>(ox % per),
                    static_cast<std::uint32_t>(oy % per), std::uint64_t{scale} * scale);
            } else {
                const std::uint64_t block = scale / kTileSide;
                // Blocks are cut at the layer's edge and the mean is taken over the tiles that
                // exist. At scale 128 a block is 4 tiles; with 10 columns, overview column 2
                // covers only 8 and 9. At least one tile is left, because overview_side rounds up
                // only for a part that holds tiles.
                const std::uint64_t row_end = std::min((oy + 1) * block, rows);
                const std::uint64_t column_end = std::min((ox + 1) * block, columns);
                for (std::uint64_t row = oy * block; row < row_end; ++row)
                    for (std::uint64_t column = ox * block; column < column_end; ++column)
                        add(column, row, 0, 0, kTileBytes);
            }
            put_mean(to, total, pixels);
        }
    }
    return Outcome::done;
}

void colour_pixels(std::uint8_t* rgba, const std::uint8_t* indices, std::size_t count,
                   const PictureColours& colours)
{
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
        const std::uint8_t* colour = colours.data() + 3 * std::size_t{indices[i]};
        rgba[0] = colour[0];
        rgba[1] = colour[1];
        rgba[2] = colour[2];
        rgba[3] = 255;
    }
}

Outcome make_picture_region(OverviewImage& image, const TileSource& source,
                            std::span<const std::uint16_t> tiles, std::uint64_t columns,
                            std::uint64_t rows, OverviewRegion region)
{
    image = OverviewImage{};
    if (columns != 0 && rows > tiles.size() / columns)
        return Outcome::bad_request;
    const std::uint64_t full_width = columns * kTileSide;
    const std::uint64_t full_height = rows * kTileSide;
    const std::uint64_t left = std::min(region.left, full_width);
    const std::uint64_t top = std::min(region.top, full_height);
    const std::uint64_t width = std::min(region.width, full_width - left);
    const std::uint64_t height = std::min(region.height, full_height - top);

    // The whole tiles that the region touches, drawn as indices, then the
    // region's part of them turned into colours.
    const TileRegion cells{left / kTileSide, top / kTileSide,
                           (left + width + kTileSide - 1) / kTileSide - left / kTileSide,
                           (top + height + kTileSide - 1) / kTileSide - top / kTileSide};
    // The index buffer is as wide as the whole tiles touched, not the region. For left 40 and
    // width 50, tiles 1 and 2 are drawn, the stride is 64 and |dx| below is 8.
    const std::uint64_t stride = cells.columns * kTileSide;
    const std::unique_ptr<std::uint8_t[], FreeMemory> indices(
        static_cast<std::uint8_t*>(allocate_zeroed(stride * cells.rows, kTileSide)));
    image.rgba.reset(static_cast<std::uint8_t*>(allocate_zeroed(width * height, 4)));
    if (!indices || !image.rgba)
        return Outcome::out_of_memory;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.scale = 1;
    image.beyond_limit =
        draw_region(indices.get(), static_cast<std::size_t>(stride), source, tiles, columns, cells);

    const PictureColours colours = picture_colours(source.palette);
    const std::uint64_t dx = left - cells.left * kTileSide;
    const std::uint64_t dy = top - cells.top * kTileSide;
    // Goes row by row because the two buffers differ in width: |indices| has whole tiles, while
    // the image is packed to the region.
    for (std::uint64_t y = 0; y < height; ++y)
        colour_pixels(image.rgba.get() + y * width * 4, indices.get() + (dy + y) * stride + dx,
                      static_cast<std::size_t>(width), colours);
    return Outcome::done;
}
