/*
 * Draws the sample's 32 x 32 tiles by arithmetic alone, so the same bytes come out each run, and
 * packs them into tileset and level recipes. Each pixel is a palette index, 32 times a colour ramp
 * plus a shade, and sample_palette() must keep the order of enum Ramp for those indices to mean
 * the right colours. hash3() supplies the randomness, noise() and sine() smooth it, and one
 * function per family combines them; draw() picks the family. Tiles numbers the images of all
 * families in one run and builds the tileset from them, and write_pair() puts a level and its
 * tileset on disk.
 */
#include "sample/artwork.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace sample {

using fixture::Bytes;
using fixture::TileImage;

// ---------------------------------------------------------------------------
// Deterministic noise.

namespace {

// Each step can be undone (a shifted xor, or a product with an odd number modulo 2^32), so two
// different inputs give two different results. Unsigned overflow wraps by definition, which keeps
// the values equal on every platform.
uint32_t mix(uint32_t a)
{
    a ^= a >> 16;
    a *= 0x7FEB352Du;
    a ^= a >> 15;
    a *= 0x846CA68Bu;
    a ^= a >> 16;
    return a;
}

} // namespace

// The arguments are mixed in one after another, seed first, so swapping x and y gives another
// value. Changing a constant here or in mix() redraws nearly all of the artwork.
uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed)
{
    return mix(x * 0x9E3779B1u ^ mix(y * 0x85EBCA77u + mix(seed + 0x27D4EB2Fu)));
}

namespace {

// Value noise 0..255 that repeats every 32 pixels, so neighbouring tiles of
// one family join without seams.
int noise(int x, int y, int cell, uint32_t seed)
{
    // The number of cells across a tile; |cell| has to divide 32 for the pattern to repeat. With
    // cell 8 the period is 4: pixel 31 lies in cell 3, and its right corner, 4 % 4, is corner 0
    // again.
    int period = 32 / cell;
    auto corner = [&](int gx, int gy) {
        return static_cast<double>(
            hash3(static_cast<uint32_t>(gx % period), static_cast<uint32_t>(gy % period), seed) &
            0xFF);
    };
    int gx = x / cell;
    int gy = y / cell;
    double tx = static_cast<double>(x % cell) / cell;
    double ty = static_cast<double>(y % cell) / cell;
    // Smoothstep: the slope is zero at both ends of a cell, so the cell borders don't show as
    // creases.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double top = corner(gx, gy) + (corner(gx + 1, gy) - corner(gx, gy)) * tx;
    double bottom = corner(gx, gy + 1) + (corner(gx + 1, gy + 1) - corner(gx, gy + 1)) * tx;
    return static_cast<int>(top + (bottom - top) * ty);
}

// sin(2 pi i / 64) * 64, rounded: waves without depending on libm's last bit.
constexpr int kSine[64] = {0,   6,   12,  19,  24,  30,  36,  41,  45,  49,  53,  56,  59,
                           61,  63,  64,  64,  64,  63,  61,  59,  56,  53,  49,  45,  41,
                           36,  30,  24,  19,  12,  6,   0,   -6,  -12, -19, -24, -30, -36,
                           -41, -45, -49, -53, -56, -59, -61, -63, -64, -64, -64, -63, -61,
                           -59, -56, -53, -49, -45, -41, -36, -30, -24, -19, -12, -6};

// Takes negative angles too: -1 % 64 is -1 in C++, and adding 64 before the second remainder gives
// entry 63, which is -6.
int sine(int i)
{
    return kSine[((i % 64) + 64) % 64];
}

// ---------------------------------------------------------------------------
// Palette ramps.

enum Ramp { kGreen, kBrick, kBlue, kGrey, kSand, kWood, kFire, kInk };

struct Rgb {
    int r, g, b;
};

// The clamp keeps a shade inside its own ramp, so callers may add and subtract freely: ink(kBlue,
// 40) is 64 + 31 = 95, not a grey. Shade 0 is left out, so palette entry 0 is not used by any
// ramp.
uint8_t ink(Ramp ramp, int shade)
{
    return static_cast<uint8_t>(32 * ramp + std::clamp(shade, 1, 31));
}

// ---------------------------------------------------------------------------
// Tile images. Each family draws its variant v; the layers refer to tiles
// by family and variant only.

// 5 x 7 font, one string per row.
constexpr const char* kFont[36][7] = {
    {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}, // A
    {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}, // B
    {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}, // C
    {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}, // D
    {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}, // E
    {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}, // F
    {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}, // G
    {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}, // H
    {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}, // I
    {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}, // J
    {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}, // K
    {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}, // L
    {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}, // M
    {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}, // N
    {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}, // O
    {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}, // P
    {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}, // Q
    {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}, // R
    {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}, // S
    {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}, // T
    {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}, // U
    {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}, // V
    {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}, // W
    {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}, // X
    {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}, // Y
    {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}, // Z
    {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}, // 0
    {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}, // 1
    {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}, // 2
    {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}, // 3
    {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}, // 4
    {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}, // 5
    {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "}, // 6
    {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}, // 7
    {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}, // 8
    {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "}, // 9
};

// The coarse noise is the same for every variant, so that any two grass
// tiles join without a visible seam; the variants differ in the fine detail.
uint8_t grass_pixel(int x, int y, uint32_t seed)
{
    // The noise terms add 0 to 4 and 0 to 3, since 255 * 5 / 256 is 4 and 255 * 4 / 256 is 3. With
    // the speckle below, the shade runs from 9 to 17, under the 21 of the blades.
    int shade = 9 + noise(x, y, 16, 99) * 5 / 256 + noise(x, y, 4, seed) * 4 / 256;
    if (hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) % 4 == 0)
        ++shade;
    // short light blades, three pixels tall
    uint32_t column = hash3(static_cast<uint32_t>(x), 7, seed);
    // The hash depends on x alone, so a whole column has blades or none, about one column in five.
    // Its higher bits shift the start, and the blades then repeat every 11 rows.
    if (column % 5 == 0 && (y + static_cast<int>(column >> 8) % 32) % 11 < 3)
        shade = 21;
    return ink(kGreen, shade);
}

// Frames share their waves and differ in the glints, so that water tiles of
// different frames lie side by side without a seam.
uint8_t water_pixel(int x, int y, int frame)
{
    // The sum lies between -128 and 128 and repeats every 32 columns and every 16 rows, so waves
    // run on across tile borders. Divided by 28 it moves the shade by at most 4 either way, from 9
    // to 17.
    int wave = sine(2 * x) + sine(2 * x + 4 * y);
    uint32_t glint = hash3(static_cast<uint32_t>(x / 2), static_cast<uint32_t>(y),
                           60u + static_cast<uint32_t>(frame));
    // Glints sit on the crests only, and since the hash takes x / 2 they are two pixels wide.
    if (wave > 80 && glint % 3 == 0)
        return ink(kBlue, 28);
    return ink(kBlue, 13 + wave / 28);
}

TileImage grass(int v)
{
    uint32_t seed = 100u + static_cast<uint32_t>(v);
    TileImage tile = fixture::make_tile([&](int y, int x) { return grass_pixel(x, y, seed); });
    // Variants from 48 on are plain grass with 3 to 5 flowers painted over it; 49, for instance,
    // gets 4 flowers with sand-coloured petals.
    if (v >= 48) { // meadow flowers
        int flowers = 3 + v % 3;
        for (int f = 0; f < flowers; ++f) {
            // Centres fall between 3 and 28, so the petals one pixel away stay inside the tile and
            // the index needs no bounds check.
            int cx = 3 + static_cast<int>(hash3(static_cast<uint32_t>(f), 1, seed) % 26);
            int cy = 3 + static_cast<int>(hash3(static_cast<uint32_t>(f), 2, seed) % 26);
            uint8_t petal = v % 2 != 0 ? ink(kSand, 30) : ink(kInk, 27);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // True for the four direct neighbours, which makes a plus shape; the centre is
                    // painted afterwards in its own colour.
                    if (std::abs(dx) + std::abs(dy) == 1)
                        tile[static_cast<size_t>((cy + dy) * 32 + cx + dx)] = petal;
                }
            }
            tile[static_cast<size_t>(cy * 32 + cx)] = ink(kFire, 28);
        }
    }
    return tile;
}

TileImage sand(int v)
{
    uint32_t seed = 200u + static_cast<uint32_t>(v);
    TileImage tile = fixture::make_tile([&](int y, int x) {
        int shade = 16 + noise(x, y, 8, seed) * 6 / 256;
        if (hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) % 3 == 0)
            ++shade;
        return ink(kSand, shade);
    });
    int pebbles = 2 + v % 3;
    for (int p = 0; p < pebbles; ++p) {
        // Between 2 and 29, which leaves room for the 3 x 3 pebble around it.
        int cx = 2 + static_cast<int>(hash3(static_cast<uint32_t>(p), 3, seed) % 28);
        int cy = 2 + static_cast<int>(hash3(static_cast<uint32_t>(p), 4, seed) % 28);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                tile[static_cast<size_t>((cy + dy) * 32 + cx + dx)] =
                    ink(kGrey, dx + dy < 0 ? 24 : 15);
            }
        }
    }
    return tile;
}

TileImage bricks(int v)
{
    uint32_t seed = 300u + static_cast<uint32_t>(v);
    return fixture::make_tile([&](int y, int x) {
        int band = y / 8;
        int yy = y % 8;
        // Every second course is shifted by half a brick. The remainder wraps it round, so a brick
        // cut by the tile's edge has one id on both sides: in band 1, x = 31 gives bx 7 and x = 0
        // gives bx 8, both id 2.
        int bx = (x + (band % 2) * 8) % 32;
        auto id = static_cast<uint32_t>(band * 2 + bx / 16);
        uint32_t grain = hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed);
        // Mortar comes first, so that neither moss nor cracks cover the joints.
        if (yy == 7 || bx % 16 == 15)
            return ink(kGrey, 20 + static_cast<int>(grain % 3));
        if (v >= 32 && v < 40 && noise(x, y, 8, seed) > 165) { // moss
            return ink(kGreen, 10 + static_cast<int>(grain % 4));
        }
        // True where the remainder is exactly 18, which gives thin slanting lines; v * 5 moves
        // them from variant to variant.
        if (v >= 40 && std::abs((x * 3 + y * 2 + v * 5) % 37 - 18) < 1) { // cracks
            return ink(kBrick, 4);
        }
        // The id gives a whole brick its tone, 12 to 18, and the grain varies single pixels by
        // one. The top row is then lightened and the last row above the mortar darkened, giving 9
        // to 22 overall.
        int shade = 12 + static_cast<int>(hash3(id, 9, seed) % 7) + static_cast<int>(grain % 3) - 1;
        if (yy == 0)
            shade += 3;
        if (yy == 6)
            shade -= 2;
        return ink(kBrick, shade);
    });
}

// Each pixel belongs to the nearest of seven random centres, and mortar lies where the two nearest
// are almost equally far away.
TileImage cobble(int v)
{
    uint32_t seed = 400u + static_cast<uint32_t>(v);
    constexpr int kStones = 7;
    int px[kStones], py[kStones];
    for (int s = 0; s < kStones; ++s) {
        px[s] = static_cast<int>(hash3(static_cast<uint32_t>(s), 5, seed) % 32);
        py[s] = static_cast<int>(hash3(static_cast<uint32_t>(s), 6, seed) % 32);
    }
    return fixture::make_tile([&](int y, int x) {
        // Larger than any squared distance that can occur: after the wrap below, dx and dy are at
        // most 16 either way, so d is at most 512.
        int best = 1 << 20, second = 1 << 20, nearest = 0, ndx = 0, ndy = 0;
        for (int s = 0; s < kStones; ++s) {
            int dx = x - px[s], dy = y - py[s];
            // wrap around so the pattern repeats from tile to tile
            if (dx > 16)
                dx -= 32;
            if (dx < -16)
                dx += 32;
            if (dy > 16)
                dy -= 32;
            if (dy < -16)
                dy += 32;
            int d = dx * dx + dy * dy;
            if (d < best) {
                // The former best has to move down to second before it is overwritten, or the
                // mortar test would miss the neighbouring stone.
                second = best;
                best = d;
                nearest = s;
                ndx = dx;
                ndy = dy;
            } else if (d < second) {
                second = d;
            }
        }
        // These are squared distances, so the joint is wider between close stones: with centres 8
        // pixels apart it reaches 1.5 pixels to each side of the midline, with 16 apart 0.75.
        if (second - best < 24)
            return ink(kGrey, 6); // mortar between stones
        int shade = 13 + static_cast<int>(hash3(static_cast<uint32_t>(nearest), 8, seed) % 8) -
                    (ndx + ndy) / 4; // lit from the top left
        return ink(kGrey, shade);
    });
}

TileImage water(int frame)
{
    return fixture::make_tile([&](int y, int x) { return water_pixel(x, y, frame); });
}

// Both noise fields have fixed seeds, so the cracks stay in place from frame to frame and only
// widen. The width depends on frame % 8, so frames eight apart are identical.
TileImage lava(int frame)
{
    return fixture::make_tile([&](int y, int x) {
        int n = noise(x, y, 8, 900);
        int m = noise(x, y, 16, 901);
        if (std::abs(n - m) < 3 + frame % 8)
            return ink(kFire, 29); // cracks glow, frame by frame
        return ink(kFire, 8 + (n + m) * 8 / 256);
    });
}

// Four planks to a tile, each eight rows high with one joint at a random column. |base| is the
// middle shade; the grain moves it by at most 2, and gaps and joints lie 10 and 9 below it.
uint8_t plank_pixel(int x, int y, uint32_t seed, int base)
{
    int band = y / 8;
    int yy = y % 8;
    int end = static_cast<int>(hash3(static_cast<uint32_t>(band), 10, seed) % 32);
    if (yy == 7)
        return ink(kWood, base - 10);
    if (x == end)
        return ink(kWood, base - 9);
    // Two columns to each side of the joint; + 30 modulo 32 is - 2 without going negative.
    if (yy == 3 && (x == (end + 2) % 32 || x == (end + 30) % 32))
        return ink(kGrey, 24); // nails
    int grain = sine(y * 8 + static_cast<int>(hash3(static_cast<uint32_t>(band), 11, seed) % 64) +
                     noise(x, y, 16, seed) / 8);
    return ink(kWood, base + grain / 24);
}

TileImage planks(int v)
{
    uint32_t seed = 500u + static_cast<uint32_t>(v);
    return fixture::make_tile([&](int y, int x) { return plank_pixel(x, y, seed, 14); });
}

// Plain arithmetic on the coordinates, so arrow() may also ask about neighbours outside the tile.
bool in_arrow(int x, int y)
{
    if (x >= 4 && x <= 19 && y >= 13 && y <= 18)
        return true;                                                       // shaft
    // Both sides are doubled because the axis lies at y = 15.5, between two rows. At x = 18 the
    // head covers rows 5 to 26, at the tip, x = 28, rows 15 and 16.
    return x >= 18 && x <= 28 && std::abs(2 * y - 31) <= (28 - x) * 2 + 1; // head
}

// An arrow pointing right: mirrored, it points left, so a flipped tile is
// plain to see in the picture.
TileImage arrow(int v)
{
    const Ramp colours[8] = {kBrick, kBlue, kSand, kGreen, kFire, kInk, kGrey, kWood};
    Ramp colour = colours[v % 8];
    Ramp plate = v < 8 ? kGrey : kWood;
    uint32_t seed = 600u + static_cast<uint32_t>(v);
    return fixture::make_tile([&](int y, int x) {
        if (x == 0 || y == 0 || x == 31 || y == 31)
            return ink(plate, 9);
        if (in_arrow(x, y)) {
            if (!in_arrow(x - 1, y) || !in_arrow(x + 1, y) || !in_arrow(x, y - 1) ||
                !in_arrow(x, y + 1)) {
                // A rim pixel with no arrow above it belongs to the top edge and is light; the
                // rest of the rim is dark.
                return ink(colour, in_arrow(x, y - 1) ? 7 : 27); // light top edge, dark rim
            }
            return ink(colour, 19);
        }
        // Tested after the arrow itself, so the shadow shows only where the arrow, moved two
        // pixels right and down, sticks out from under it.
        if (in_arrow(x - 2, y - 2))
            return ink(plate, 11); // drop shadow
        return ink(plate, 19 + noise(x, y, 8, seed) * 4 / 256);
    });
}

// A letter or digit, black on a light wooden sign.
TileImage glyph(int v)
{
    // |v| must be 0 to 35, letters first and then digits, so 27 is the digit 1; it is not checked
    // here.
    const auto& rows = kFont[v];
    auto lit = [&](int x, int y) {
        // The letter is scaled by four to 20 x 28 pixels. Without this test x = 3 to 5 would also
        // read font column 0, because a small negative number divided by 4 rounds to zero.
        if (x < 6 || x >= 26 || y < 2 || y >= 30)
            return false;
        return rows[(y - 2) / 4][(x - 6) / 4] == '#';
    };
    uint32_t seed = 700u + static_cast<uint32_t>(v);
    return fixture::make_tile([&](int y, int x) {
        if (x == 0 || y == 0 || x == 31 || y == 31)
            return ink(kWood, 8);
        if (lit(x, y))
            return ink(kInk, 3);
        if (lit(x - 1, y - 1))
            return ink(kWood, 15);
        return plank_pixel(x, y, seed, 23);
    });
}

// Water on the left, a strip of sand, grass on the right. Mirrored it serves
// for the other side of a lake.
TileImage shore_left(int v)
{
    uint32_t seed = 800u + static_cast<uint32_t>(v);
    return fixture::make_tile([&](int y, int x) {
        // The waterline swings between columns 11 and 15 and completes one wave in 32 rows, so
        // copies of a variant stacked on one another join up.
        int edge = 13 + sine(2 * y + 8 * v) / 22;
        if (x < edge)
            return water_pixel(x, y, v);
        if (x < edge + 3)
            return ink(kSand, 22 - 2 * (x - edge));
        return grass_pixel(x, y, seed);
    });
}

// Water in the top half (water_above) or the bottom half.
TileImage shore_vertical(int v, bool water_above)
{
    uint32_t seed = 850u + static_cast<uint32_t>(v) + (water_above ? 0u : 16u);
    return fixture::make_tile([&](int y, int x) {
        int edge = 13 + sine(2 * x + 8 * v + (water_above ? 0 : 20)) / 22;
        // Counted from the water's side of the tile, so both directions share the code below.
        int depth = water_above ? y : 31 - y;
        if (depth < edge)
            return water_pixel(x, y, v);
        if (depth < edge + 3)
            return ink(kSand, 22 - 2 * (depth - edge));
        return grass_pixel(x, y, seed);
    });
}

// A tree lit from the top left with its trunk off centre: not symmetric, so
// a flipped tree looks different.
TileImage tree(int v)
{
    uint32_t seed = 1000u + static_cast<uint32_t>(v);
    // The crown stays inside the tile: the largest, with radius 11 around (16, 12), spans columns
    // 5 to 27 and rows 1 to 23.
    int cx = 14 + v % 3, cy = 12, radius = 9 + v % 3;
    return fixture::make_tile([&](int y, int x) {
        int dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy <= radius * radius) {
            // The hash picks about one in 13 of the 3 x 3 blocks, and only the middle pixel of a
            // block is painted, so fruits don't touch.
            if (v >= 6 &&
                hash3(static_cast<uint32_t>(x / 3), static_cast<uint32_t>(y / 3), seed) % 13 == 0 &&
                x % 3 == 1 && y % 3 == 1) {
                return ink(kBrick, 20); // fruit
            }
            // Outside a slightly smaller circle moved up and left. This leaves a dark rim over two
            // pixels thick at the lower right and none at the upper left.
            if ((dx + 1) * (dx + 1) + (dy + 1) * (dy + 1) > (radius - 1) * (radius - 1))
                return ink(kGreen, 2);
            int shade = 4 + noise(x, y, 4, seed) * 6 / 256;
            int hx = x - (cx - 3), hy = y - (cy - 3);
            if (hx * hx + hy * hy < radius * radius / 4)
                shade += 9;
            return ink(kGreen, shade);
        }
        // Reached only outside the crown, which therefore covers the top of the trunk.
        if (x >= 17 && x <= 20 && y >= 18 && y <= 30) {
            return ink(kWood, x == 17 ? 16 : 10 + sine(8 * y + 16 * x) / 32);
        }
        int sx = x - 19, sy = y - 27;
        uint8_t ground = grass_pixel(x, y, seed);
        // An ellipse around the foot of the trunk, 9 pixels to each side and 3 up and down. Grass
        // shades are at least 9, so taking 4 off the index stays within the green ramp.
        if (sx * sx + 9 * sy * sy <= 81)
            return static_cast<uint8_t>(ground - 4); // shadow
        return ground;
    });
}

} // namespace

// ---------------------------------------------------------------------------

fixture::Palette sample_palette()
{
    // dark, middle (shade 16) and light (shade 31) colour of each ramp
    const Rgb stops[8][3] = {
        {{12, 38, 10}, {60, 130, 35}, {190, 235, 110}},   // green
        {{50, 12, 8}, {165, 60, 35}, {245, 170, 130}},    // brick
        {{4, 18, 60}, {30, 90, 180}, {200, 235, 255}},    // blue
        {{28, 28, 34}, {120, 120, 128}, {235, 235, 240}}, // grey
        {{80, 60, 20}, {200, 170, 90}, {252, 240, 190}},  // sand
        {{40, 20, 6}, {130, 80, 35}, {225, 180, 110}},    // wood
        {{60, 0, 0}, {220, 60, 0}, {255, 245, 140}},      // fire
        {{20, 0, 35}, {120, 40, 160}, {250, 235, 255}},   // ink
    };
    fixture::Palette palette{};
    for (int ramp = 0; ramp < 8; ++ramp) {
        for (int shade = 0; shade < 32; ++shade) {
            const Rgb& a = shade <= 16 ? stops[ramp][0] : stops[ramp][1];
            const Rgb& b = shade <= 16 ? stops[ramp][1] : stops[ramp][2];
            // The lower part takes 16 steps and the upper 15, so the middle and light colours are
            // hit exactly at shades 16 and 31. Green's red value at shade 8 is 12 + 48 * 8 / 16 =
            // 36.
            int t = shade <= 16 ? shade : shade - 16;
            int span = shade <= 16 ? 16 : 15;
            auto lerp = [&](int from, int to) {
                return static_cast<uint8_t>(from + (to - from) * t / span);
            };
            palette[static_cast<size_t>(32 * ramp + shade)] =
                fixture::PaletteEntry{lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), 0};
        }
    }
    // Replaces the darkest green, which ink() cannot return, with black.
    palette[0] = fixture::PaletteEntry{0, 0, 0, 0};
    return palette;
}

// |v| goes to the family unchecked, so it must be below that family's count. A value that is no
// family gives a tile filled with index 1.
TileImage draw(Family family, int v)
{
    switch (family) {
    case kGrass:
        return grass(v);
    case kSandy:
        return sand(v);
    case kBricks:
        return bricks(v);
    case kCobble:
        return cobble(v);
    case kWater:
        return water(v);
    case kLava:
        return lava(v);
    case kPlanks:
        return planks(v);
    case kArrow:
        return arrow(v);
    case kGlyph:
        return glyph(v);
    case kShoreLeft:
        return shore_left(v);
    case kShoreTop:
        return shore_vertical(v, true);
    case kShoreBottom:
        return shore_vertical(v, false);
    case kTree:
        return tree(v);
    case kFamilies:
        break;
    }
    return fixture::solid_tile(1);
}

// ---------------------------------------------------------------------------

Tiles::Tiles(const Flavour& flavour) : flavour_(flavour)
{
    // A running total: families of 3 and 5 images would start at 0 and 3, with a count of 8.
    int first = 0;
    for (int f = 0; f < kFamilies; ++f) {
        first_[f] = first;
        first += kFamilyCount[f];
    }
    count_ = first;
}

// |index| must be from 0 to count_ - 1. The search runs back from the last family to the first one
// that starts at or before it, and stops at family 0 at the latest, since that starts at 0.
TileImage Tiles::image(int index) const
{
    int f = kFamilies - 1;
    while (first_[f] > index)
        --f;
    return draw(Family(f), index - first_[f]);
}

// Record k of each group is frame k of its family; records outside the three groups stay 0.
std::vector<uint16_t> Tiles::animation_records() const
{
    std::vector<uint16_t> records(kRecords);
    for (int k = 0; k < 32; ++k)
        records[kWaterRecords + k] = tile(kWater, k);
    for (int k = 0; k < 16; ++k)
        records[kLavaRecords + k] = tile(kLava, k);
    for (int k = 0; k < 8; ++k)
        records[kArrowRecords + k] = tile(kArrow, k);
    return records;
}

fixture::TilesetRecipe Tiles::tileset() const
{
    fixture::TilesetRecipe recipe;
    recipe.version = flavour_.tileset_version;
    recipe.data1.slots = flavour_.tileset_version == fixture::kTilesetV3 ? 4096 : 1024;
    recipe.data1.palette = sample_palette();
    std::vector<TileImage> images(static_cast<size_t>(count_));
    for (int f = 0; f < kFamilies; ++f) {
        for (int v = 0; v < kFamilyCount[f]; ++v) {
            // The images are stored in reverse order, so an image's place in the data differs from
            // its number. The offsets below must reverse in the same way.
            images[static_cast<size_t>(count_ - 1 - image_index(Family(f), v))] =
                draw(Family(f), v);
        }
    }
    recipe.data2 = fixture::tileset_data2(images);
    // Slots below first_slot keep offset 0.
    recipe.data1.offsets.assign(static_cast<size_t>(flavour_.first_slot + count_), 0);
    for (int i = 0; i < count_; ++i) {
        // An image takes 1024 bytes, 32 x 32 pixels of one byte. With three images, image 0 is
        // stored last, at offset 2048, and image 2 at 0.
        recipe.data1.offsets[static_cast<size_t>(flavour_.first_slot + i)] =
            static_cast<uint32_t>((count_ - 1 - i) * 1024);
    }
    // The same bytes as filler_bytes(64, 77) would give; the next loop matches filler_bytes(16,
    // 78).
    for (uint32_t i = 0; i < 64; ++i)
        recipe.data3.push_back(static_cast<uint8_t>(hash3(i, 0, 77)));
    for (uint32_t i = 0; i < 16; ++i)
        recipe.data4.push_back(static_cast<uint8_t>(hash3(i, 0, 78)));
    return recipe;
}

// ---------------------------------------------------------------------------

Bytes filler_bytes(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(hash3(static_cast<uint32_t>(i), 0, seed));
    return b;
}

// The title is stored twice, in the container's own field and inside the first stream, each cut to
// its own field size by fixed_text(). The stream is patched here, before container_bytes() turns
// the recipe into a file.
fixture::ContainerRecipe level_container(const fixture::LevelRecipe& level, std::string_view title)
{
    fixture::ContainerRecipe file = fixture::level_file(level);
    file.level_name = fixture::fixed_text<32>(title);
    fixture::put_bytes(file.streams[0].raw, fixture::kLevelTitleOffset,
                       fixture::fixed_text<fixture::kLevelTitleSize>(title));
    return file;
}

// Both files get the same stem and differ in extension. The extension is appended, not replaced,
// so a stem with a dot in it stays whole. A directory that already exists is no error.
void write_pair(const std::filesystem::path& dir, std::string_view stem,
                const fixture::ContainerRecipe& level, const fixture::ContainerRecipe& tileset)
{
    std::filesystem::create_directories(dir);
    fixture::write_file(dir / (std::string(stem) + ".tvl"), fixture::container_bytes(level));
    fixture::write_file(dir / (std::string(stem) + ".tst"), fixture::container_bytes(tileset));
}
} // namespace sample
