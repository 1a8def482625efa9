// The icons of the Windows programs and of the two kinds of Tolvan file,
// drawn from the sample's artwork (its palette and tile images):
// tolvan2png.exe, and a level on the Linux desktop, show one layer, a
// small map of three by three tiles; tolvan2png-all-layers.exe a stack of
// three layers, each of two by two tiles, so that the two programs can be
// told apart in Explorer; a tileset, four tiles laid out apart on a
// sheet, as a tileset holds them. The desktop's icons are PNG files (one
// per size of kThemeSides) and one SVG, the drawing's pixels as squares,
// for the hicolor icon theme.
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
//                       it padded to four bytes; the 256-pixel image is a
//                       PNG file instead (its directory entry's sides 0),
//                       as Windows takes it from Vista on and as Explorer's
//                       large views need, a bitmap of that size being 256
//                       KiB
//
// All numbers little-endian. The same bytes come out every run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"

namespace icon {

// What is drawn: a program's icon, or that of a kind of file (a level's
// is the tool's drawing).
enum class Program { tool, all_layers, tileset };

// The drawing of the name |name| ("tolvan2png" or "level",
// "tolvan2png-all-layers", "tileset"), or none.
std::optional<Program> program_named(std::string_view name);

// The sizes of the images in each icon file, in this order.
inline constexpr std::array<int, 4> kSides = {16, 32, 48, 256};

// The sizes of the icon theme's PNG files.
inline constexpr std::array<int, 8> kThemeSides = {16, 22, 24, 32, 48, 64, 128, 256};

// The side of the drawing itself, in pixels: three tiles of the artwork.
inline constexpr int kDrawingSide = 96;

// A square picture, side x side pixels of red, green, blue and alpha, top
// row first. Colour is not premultiplied; a fully transparent pixel is 0.
struct Picture {
    int side = 0;
    std::vector<uint8_t> rgba;
};

// |program|'s icon drawn at |side| pixels, 1 to 256: each pixel stands for
// the box of the 96-pixel drawing from x * 96 / side to (x + 1) * 96 /
// side (at least one pixel of it), its colours averaged by their opacity;
// at a divisor of 96 the boxes are whole blocks.
Picture draw(Program program, int side);

// The icon file of |program|: one image per size of kSides, each as
// ico_entry gives it.
fixture::Bytes ico_file(Program program);

// |program|'s image of |side| pixels as its icon file holds it: a PNG file
// at 256 pixels, below that ico_image's bitmap.
fixture::Bytes ico_entry(Program program, int side);

// |picture| as a PNG file: 8-bit RGBA, no interlace, filter 0 on every
// row, compressed by zlib at its default level.
fixture::Bytes png_file(const Picture& picture);

// |program|'s drawing as an SVG file of 96 x 96 units: each run of equal
// pixels of a row one rectangle, edges kept crisp, so that it scales as
// the pixel art it is.
std::string svg_file(Program program);

// The image of |picture| as the icon file holds it (from its
// BITMAPINFOHEADER to the end of its mask).
fixture::Bytes ico_image(const Picture& picture);

} // namespace icon
