// The Windows programs' icons, drawn from the sample's artwork (its palette
// and tile images): tolvan2png.exe shows one layer, a small map of three by
// three tiles; tolvan2png-all-layers.exe a stack of three layers, each of
// two by two tiles, so that the two programs can be told apart in Explorer.
//
// An icon file (.ico), as the resource compiler takes it:
//
//   offset  size        field
//   0       2           0
//   2       2           1 (an icon)
//   4       2           n, the number of images
//   6       16 * n      per image: width, height (one byte each), 0, 0,
//                       planes 1 and 32 bits per pixel (two bytes each),
//                       the image's size and its offset in the file (four
//                       bytes each)
//   ...                 the images, each a 40-byte BITMAPINFOHEADER (height
//                       doubled for the mask), the colour pixels as blue,
//                       green, red and alpha, bottom row first, then the
//                       one-bit mask (set where transparent), each row of
//                       it padded to four bytes
//
// All numbers little-endian. The same bytes come out every run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"

namespace icon {

enum class Program { tool, all_layers };

// The program of the name |name| ("tolvan2png", "tolvan2png-all-layers"),
// or none.
std::optional<Program> program_named(std::string_view name);

// The sizes of the images in each icon, in this order.
inline constexpr std::array<int, 3> kSides = {16, 32, 48};

// A square picture, side x side pixels of red, green, blue and alpha, top
// row first. Colour is not premultiplied; a fully transparent pixel is 0.
struct Picture {
    int side = 0;
    std::vector<uint8_t> rgba;
};

// |program|'s icon drawn at |side| pixels, a divisor of 96 (each tile of
// the artwork is 32 pixels; the 96-pixel drawing is scaled down by
// averaging whole blocks).
Picture draw(Program program, int side);

// The icon file of |program|: one image per size of kSides.
fixture::Bytes ico_file(Program program);

// The image of |picture| as the icon file holds it (from its
// BITMAPINFOHEADER to the end of its mask).
fixture::Bytes ico_image(const Picture& picture);

} // namespace icon
