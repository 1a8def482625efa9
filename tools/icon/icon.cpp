/*
 * Paints an icon as a 96 by 96 grid of palette indices, averages that grid down or repeats it up
 * to the wanted size as RGBA, and encodes the result as an icon file, a PNG or an SVG. Every
 * encoder starts from the Picture that draw returns: ico_file asks ico_entry for each size, which
 * passes the picture to png_file or ico_image, while svg_file takes it at the grid's own size.
 * Nothing is kept between calls, as the layouts are constant tables and each Drawing is built
 * afresh.
 */
#include "icon/icon.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include <zlib.h>

#include "sample/artwork.h"

namespace icon {

namespace {

constexpr int kDrawing = kDrawingSide;
constexpr int kTile = fixture::kTileSide;

// A drawing of kDrawing x kDrawing pixels, each a palette colour or
// transparent.
struct Drawing {
    fixture::Palette palette = sample::sample_palette();
    // The constructor has to fill this with -1, because the zeros from the braces would mean
    // palette entry 0, not transparency.
    std::array<int, std::size_t{kDrawing} * kDrawing> index{}; // -1: transparent; -2: outline
    Drawing() { index.fill(-1); }

    // Copies every pixel of the tile over whatever was there, so later calls cover earlier ones.
    // Nothing is clipped, unlike in frame: the caller must keep the whole tile within the drawing.
    void tile(sample::Family family, int variant, int left, int top)
    {
        const fixture::TileImage image = sample::draw(family, variant);
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x)
                index[static_cast<std::size_t>((top + y) * kDrawing + left + x)] =
                    image[static_cast<std::size_t>(y * kTile + x)];
    }
    // A frame of |width| pixels around the square from (left, top) of side
    // |side|, just outside it.
    void frame(int left, int top, int side, int width)
    {
        // Walks the square enlarged by the frame's width and skips the square itself, so pixels
        // already inside it survive.
        for (int y = top - width; y < top + side + width; ++y)
            for (int x = left - width; x < left + side + width; ++x) {
                const bool inside = x >= left && x < left + side && y >= top && y < top + side;
                // The bounds are tested per axis, since an x beyond the right edge would otherwise
                // land in the next row of the flat array.
                if (!inside && x >= 0 && y >= 0 && x < kDrawing && y < kDrawing)
                    index[static_cast<std::size_t>(y * kDrawing + x)] = -2;
            }
    }
};

struct Placed {
    sample::Family family;
    int variant;
    int column, row;
};

// One layer: a lake's shore, meadow and a tree, three by three tiles.
constexpr Placed kLayer[] = {
    {sample::kWater, 0, 0, 0},    {sample::kShoreLeft, 1, 1, 0}, {sample::kGrass, 3, 2, 0},
    {sample::kWater, 5, 0, 1},    {sample::kShoreLeft, 2, 1, 1}, {sample::kTree, 4, 2, 1},
    {sample::kShoreTop, 0, 0, 2}, {sample::kGrass, 9, 1, 2},     {sample::kGrass, 17, 2, 2},
};

// Three layers, back to front, each two by two tiles, stepped down and to
// the right by half a tile: water, a brick wall, meadow with a tree.
struct Sheet {
    int left, top;
    Placed tiles[4];
};
// Array order is painting order. The last square runs from 30 to 30 + 64 = 94 and its frame of two
// pixels ends at 96, exactly the drawing's edge, so a larger offset would push tiles out of the
// grid.
constexpr Sheet kSheets[] = {
    {2,
     2,
     {{sample::kWater, 0, 0, 0},
      {sample::kWater, 7, 1, 0},
      {sample::kWater, 14, 0, 1},
      {sample::kWater, 21, 1, 1}}},
    {16,
     16,
     {{sample::kBricks, 0, 0, 0},
      {sample::kBricks, 5, 1, 0},
      {sample::kBricks, 11, 0, 1},
      {sample::kBricks, 17, 1, 1}}},
    {30,
     30,
     {{sample::kGrass, 3, 0, 0},
      {sample::kTree, 4, 1, 0},
      {sample::kTree, 7, 0, 1},
      {sample::kGrass, 9, 1, 1}}},
};

// A tileset: four tiles of different kinds, apart on the sheet, each
// framed.
constexpr Placed kSheet[] = {
    {sample::kWater, 0, 0, 0},
    {sample::kBricks, 5, 1, 0},
    {sample::kGrass, 3, 0, 1},
    {sample::kTree, 4, 1, 1},
};
constexpr int kSheetMargin = 10;
// The second tile starts at 10 + 44 = 54 and ends at 86, leaving the same margin of 10 on the far
// side.
constexpr int kSheetStep = 44; // pixels from one tile's left to the next

Drawing drawing(Program program)
{
    Drawing d;
    if (program == Program::tileset) {
        for (const Placed& p : kSheet) {
            const int left = kSheetMargin + p.column * kSheetStep;
            const int top = kSheetMargin + p.row * kSheetStep;
            d.frame(left, top, kTile, 2);
            d.tile(p.family, p.variant, left, top);
        }
        return d;
    }
    // The nine tiles cover the whole grid, so this drawing has no transparent pixel.
    if (program == Program::tool) {
        for (const Placed& p : kLayer)
            d.tile(p.family, p.variant, p.column * kTile, p.row * kTile);
        return d;
    }
    for (const Sheet& sheet : kSheets) {
        // Each frame goes over the layers already painted, which sets the new layer off from those
        // behind it. The corners at top right and bottom left are never reached and stay
        // transparent.
        d.frame(sheet.left, sheet.top, 2 * kTile, 2);
        for (const Placed& p : sheet.tiles)
            d.tile(p.family, p.variant, sheet.left + p.column * kTile, sheet.top + p.row * kTile);
    }
    return d;
}

// Writes the low 16 bits, least significant byte first; higher bits are dropped.
void put16(fixture::Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(fixture::Bytes& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

std::optional<Program> program_named(std::string_view name)
{
    if (name == "tolvan2png" || name == "level")
        return Program::tool;
    if (name == "tolvan2png-all-layers")
        return Program::all_layers;
    if (name == "tileset")
        return Program::tileset;
    return std::nullopt;
}

// The side must be at least 1, as the box bounds divide by it.
Picture draw(Program program, int side)
{
    const Drawing d = drawing(program);
    Picture picture{side, std::vector<uint8_t>(static_cast<std::size_t>(side * side * 4), 0)};
    // The drawing's pixels [first, end) that pixel |at| stands for, one axis.
    const auto first = [side](int at) { return at * kDrawing / side; };
    // Above 96 pixels the division alone can give an empty box: at side 256, pixel 0 would span 0
    // to 96 / 256 = 0 and come out transparent. The maximum makes it 0 to 1. At side 64 the boxes
    // are alternately one and two pixels wide.
    const auto end = [side, &first](int at) {
        return std::max(first(at) + 1, (at + 1) * kDrawing / side);
    };
    // Colours are averaged weighted by their opacity, so that a box half
    // transparent keeps its colour and is half as opaque.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int red = 0, green = 0, blue = 0, opaque = 0, all = 0;
            // The total is counted in the loop header, so that transparent pixels skipped by the
            // continue below still lower the opacity.
            for (int dy = first(y); dy < end(y); ++dy)
                for (int dx = first(x); dx < end(x); ++dx, ++all) {
                    const int i = d.index[static_cast<std::size_t>(dy * kDrawing + dx)];
                    if (i == -1)
                        continue;
                    const fixture::PaletteEntry c = i == -2
                                                        ? fixture::PaletteEntry{24, 20, 28, 0}
                                                        : d.palette[static_cast<std::size_t>(i)];
                    red += c.red;
                    green += c.green;
                    blue += c.blue;
                    ++opaque;
                }
            // The four bytes stay zero, and the divisions below never see a zero count.
            if (opaque == 0)
                continue;
            uint8_t* p = &picture.rgba[static_cast<std::size_t>((y * side + x) * 4)];
            // Adding half the divisor rounds to nearest. With three of four pixels opaque, alpha
            // is (765 + 2) / 4 = 191, while the colours are divided by 3 only.
            p[0] = static_cast<uint8_t>((red + opaque / 2) / opaque);
            p[1] = static_cast<uint8_t>((green + opaque / 2) / opaque);
            p[2] = static_cast<uint8_t>((blue + opaque / 2) / opaque);
            p[3] = static_cast<uint8_t>((255 * opaque + all / 2) / all);
        }
    return picture;
}

fixture::Bytes ico_image(const Picture& picture)
{
    const auto side = static_cast<uint32_t>(picture.side);
    // One bit per pixel, rounded up to whole 32-bit words: 4 bytes for a side of 16, 8 for 48.
    const uint32_t mask_row = (side + 31) / 32 * 4;
    fixture::Bytes out;
    put32(out, 40);       // the header's size
    put32(out, side);     // width
    put32(out, 2 * side); // height: the colours and the mask
    put16(out, 1);        // planes
    put16(out, 32);       // bits per pixel
    put32(out, 0);        // BI_RGB
    put32(out, side * side * 4 + mask_row * side);
    for (int i = 0; i < 4; ++i)
        put32(out, 0); // resolution, colours used and important
    // The test comes before the decrement, so the unsigned counter visits side - 1 down to 0 and
    // then stops.
    for (uint32_t row = side; row-- > 0;)
        for (uint32_t x = 0; x < side; ++x) {
            const uint8_t* p = &picture.rgba[(std::size_t{row} * side + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    for (uint32_t row = side; row-- > 0;) {
        fixture::Bytes bits(mask_row, 0);
        // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
        for (uint32_t x = 0; x < side; ++x)
            if (picture.rgba[(std::size_t{row} * side + x) * 4 + 3] == 0)
                bits[x / 8] = static_cast<uint8_t>(bits[x / 8] | (0x80 >> (x % 8)));
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

fixture::Bytes ico_file(Program program)
{
    // All images are encoded first, because the directory ahead of them needs their sizes. They
    // stay in the order of kSides, which the loop below relies on.
    std::vector<fixture::Bytes> images;
    images.reserve(kSides.size());
    for (int side : kSides)
        images.push_back(ico_entry(program, side));
    fixture::Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<uint32_t>(images.size()));
    // The first image follows the directory, at 6 + 16 * 4 = 70. The 16-pixel one takes 40 + 1024
    // + 64 = 1128 bytes, so the second starts at 1198.
    auto offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // A side of 256 is written 0.
        out.push_back(static_cast<uint8_t>(kSides[i] & 0xFF));
        out.push_back(static_cast<uint8_t>(kSides[i] & 0xFF));
        out.push_back(0); // no palette
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const fixture::Bytes& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

fixture::Bytes ico_entry(Program program, int side)
{
    const Picture picture = draw(program, side);
    return side >= 256 ? png_file(picture) : ico_image(picture);
}

fixture::Bytes png_file(const Picture& picture)
{
    const auto side = static_cast<uint32_t>(picture.side);
    fixture::Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The type must have four characters. The length counts the data alone, but the checksum
    // covers type and data, hence the joined body. Numbers are big-endian here, so put32 does not
    // fit.
    const auto chunk = [&out](const char* type, const fixture::Bytes& data) {
        fixture::Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        const auto length = static_cast<uint32_t>(data.size());
        out.insert(out.end(),
                   {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                    static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        out.insert(out.end(), body.begin(), body.end());
        const auto crc =
            static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        out.insert(out.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                               static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
    };
    fixture::Bytes header;
    for (const uint32_t v : {side, side})
        header.insert(header.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                     static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, filter 0, no interlace
    chunk("IHDR", header);
    fixture::Bytes rows;
    rows.reserve((std::size_t{side} * 4 + 1) * side);
    for (uint32_t y = 0; y < side; ++y) {
        // Each row starts with its filter type, which is why a row takes side * 4 + 1 bytes.
        rows.push_back(0);
        const auto* row = &picture.rgba[std::size_t{y} * side * 4];
        rows.insert(rows.end(), row, row + std::size_t{side} * 4);
    }
    chunk("IDAT", fixture::zlib_compress(rows));
    chunk("IEND", {});
    return out;
}

std::string svg_file(Program program)
{
    // At the drawing's own size each box is a single pixel, so alpha is either 0 or 255 and the
    // fill colour needs no opacity.
    const Picture picture = draw(program, kDrawing);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 96 96\" "
                      "width=\"96\" height=\"96\" shape-rendering=\"crispEdges\">\n";
    const auto at = [&picture](int x, int y) {
        return &picture.rgba[static_cast<std::size_t>((y * kDrawing + x) * 4)];
    };
    for (int y = 0; y < kDrawing; ++y) {
        for (int x = 0; x < kDrawing;) {
            const uint8_t* p = at(x, y);
            int run = 1;
            // The bound is checked first, so a run never continues into the next row.
            while (x + run < kDrawing && std::equal(p, p + 4, at(x + run, y)))
                ++run;
            if (p[3] != 0) {
                // With coordinates below 96 and widths up to 96, a line has at most 59 characters
                // and fits.
                char rect[96];
                std::snprintf(rect, sizeof rect,
                              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" "
                              "fill=\"#%02x%02x%02x\"/>\n",
                              x, y, run, p[0], p[1], p[2]);
                svg += rect;
            }
            // Transparent runs are stepped over as well, though they write no rectangle.
            x += run;
        }
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace icon
