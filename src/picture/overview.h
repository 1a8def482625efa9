// The averaged overview of a layer: its picture scaled down by a power of
// two, each pixel the mean colour of the square of picture pixels that it
// stands for (a tile's mean colour once a tile is a pixel or less). Used
// wherever a layer is shown smaller than its picture (the page's view
// zoomed out, thumbnails), so that a large layer looks like itself and not
// like the noise that dropping pixels would give.
//
// Colours are those of the PNG (picture_colours); a tile reference that the
// PNG could not draw (its number at or above tile_limit) is shown in the
// colour of palette entry 0 and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/memory.h"
#include "base/outcome.h"
#include "picture/tile_source.h"

struct OverviewImage {
    std::uint32_t width = 0; // pixels of the region drawn
    std::uint32_t height = 0;
    std::uint32_t scale = 0; // picture pixels per overview pixel, a side (1: the picture)
    std::unique_ptr<std::uint8_t[], FreeMemory> rgba; // width * height * 4, alpha 255
    std::uint64_t beyond_limit = 0;                   // tiles drawn in entry 0's colour
};

// Part of an overview, in overview pixels.
struct OverviewRegion {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The smallest power of two, at least 2, by which a picture of |width| x
// |height| pixels must be divided (rounding up) so that neither side
// exceeds |max_side| (at least 1).
std::uint32_t overview_scale(std::uint64_t width, std::uint64_t height, std::uint64_t max_side);

// The overview's size in pixels for a layer of |columns| x |rows| tiles at
// |scale|: each side of the picture divided by the scale, rounded up.
std::uint64_t overview_side(std::uint64_t tiles, std::uint32_t scale);

// Draws |region| (clipped to the overview) of the overview at |scale| (a
// power of two from 2 to 2^30) of the layer whose tile references are
// |tiles|, |columns| x |rows| of them row by row, into |image|, which is
// replaced. Nothing is reported and nothing is changed in the streams.
//   done
//   bad_request   a scale that is not a power of two from 2 on, or |tiles|
//                 shorter than the layer
//   out_of_memory the image or the working sums could not be allocated
Outcome make_overview(OverviewImage& image, const TileSource& source,
                      std::span<const std::uint16_t> tiles, std::uint64_t columns,
                      std::uint64_t rows, std::uint32_t scale, OverviewRegion region);

// |count| palette indices from |indices| as the PNG colours them
// (|colours|, from picture_colours), into |rgba|: 4 bytes each, alpha 255.
void colour_pixels(std::uint8_t* rgba, const std::uint8_t* indices, std::size_t count,
                   const PictureColours& colours);

// The picture itself at full size (scale 1) for |region| in picture pixels,
// clipped to the picture: each pixel the colour of the PNG's pixel there,
// drawn by draw_region; beyond_limit counts the tiles of the region drawn
// in entry 0's colour. What a view shows at 100 % and above.
//   done
//   bad_request   |tiles| shorter than the layer
//   out_of_memory the image or the tiles' pixels could not be allocated
Outcome make_picture_region(OverviewImage& image, const TileSource& source,
                            std::span<const std::uint16_t> tiles, std::uint64_t columns,
                            std::uint64_t rows, OverviewRegion region);
