// tolvan_sample: writes a small but real-looking Tolvan level and its tileset,
// for trying the tool by hand, for screenshots, and as a seed for fuzzing.
//
//   tolvan_sample <directory>          sample.tvl (0x202) + sample.tst (0x200)
//   tolvan_sample --v3 <directory>     sample.tvl (0x203) + sample.tst (0x201)
//
// The directory is created if missing. Nothing is printed on success; errors
// go to standard error with a non-zero exit status. The output depends on the
// arguments only: the same bytes come out every run.
//
// This file lays out the sample's layers; the tiles they are made of, their
// palette and the tileset are the artwork's (artwork.h). The files are built
// with the fixture library, which encodes the layouts independently of the
// tool itself.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"
#include "sample/artwork.h"

namespace {

using fixture::TileGrid;
using namespace sample;

// A layer being drawn: related_width x height tile references.
struct Grid {
    int w, h;
    TileGrid cells;
    Grid(int width, int height) : w(width), h(height), cells(static_cast<size_t>(width * height), 0)
    {}
    void set(int x, int y, uint16_t ref)
    {
        if (x >= 0 && y >= 0 && x < w && y < h)
            cells[static_cast<size_t>(y * w + x)] = ref;
    }
};

uint32_t at(int x, int y, uint32_t seed)
{
    return hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed);
}

// Layer 1: the landscape, 40 x 30: meadow, two paths, a lake, a lava pit, a
// house and scattered trees.
Grid landscape(const Tiles& t)
{
    Grid g(40, 30);
    auto lake = [](int x, int y) {
        double dx = (x - 27.0) / 8.5, dy = (y - 19.0) / 5.5;
        return dx * dx + dy * dy <= 1.0;
    };
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            uint32_t h = at(x, y, 11);
            uint16_t ref = t.tile(kGrass, h % 100 < 88 ? h % 48 : 48 + (h / 100) % 16);
            bool plain = true;
            if (lake(x, y)) {
                ref = t.animated(kWaterRecords + static_cast<int>(h % 32));
            } else if (lake(x + 1, y)) {
                ref = t.flipped(t.tile(kShoreLeft, h));
            } else if (lake(x - 1, y)) {
                ref = t.tile(kShoreLeft, h);
            } else if (lake(x, y - 1)) {
                ref = t.tile(kShoreTop, h);
            } else if (lake(x, y + 1)) {
                ref = t.tile(kShoreBottom, h);
            } else if (y == 8 || x == 10) {
                ref = t.tile(kCobble, h);
            } else if (x >= 33 && x <= 37 && y >= 2 && y <= 4) {
                ref = t.animated(kLavaRecords + static_cast<int>(h % 16));
            } else if (x >= 32 && x <= 38 && y >= 1 && y <= 5) {
                ref = t.tile(kSandy, h);
            } else if (x >= 2 && x <= 8 && y >= 17 && y <= 24) {
                bool wall = x == 2 || x == 8 || y == 17 || y == 24;
                ref = x == 5 && y == 24 ? t.tile(kSandy, h)
                      : wall            ? t.tile(kBricks, h % 32)
                                        : t.tile(kPlanks, h);
            } else if (y == 27 && x >= 14 && x <= 22) {
                ref = t.tile(kBricks, 32 + h % 16); // a mossy, cracked ruin
            } else {
                plain = false;
            }
            if (!plain && at(x, y, 23) % 9 == 0) {
                ref = t.tile(kTree, h);
                if (((h >> 9) & 1) != 0)
                    ref = t.flipped(ref);
            }
            g.set(x, y, ref);
        }
    }
    return g;
}

// Layer 2: a walled courtyard, 24 x 18, with the tool's name written plainly
// and in mirror writing, rows of arrows both ways, animated arrows and a pool.
Grid courtyard(const Tiles& t)
{
    Grid g(24, 18);
    const std::string_view name = "TOLVAN2PNG";
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            uint32_t h = at(x, y, 31);
            bool wall = x == 0 || y == 0 || x == g.w - 1 || y == g.h - 1;
            g.set(x, y, wall ? t.tile(kBricks, h) : t.tile(kCobble, h));
        }
    }
    for (int i = 0; i < static_cast<int>(name.size()); ++i) {
        g.set(3 + i, 2, t.letter(name[static_cast<size_t>(i)]));
        g.set(12 - i, 4, t.flipped(t.letter(name[static_cast<size_t>(i)])));
    }
    for (int i = 0; i < 8; ++i) {
        g.set(2 + i, 7, t.tile(kArrow, i));
        g.set(12 + i, 7, t.tile(kArrow, 8 + i));
        g.set(2 + i, 8, t.flipped(t.tile(kArrow, i)));
        g.set(12 + i, 8, t.flipped(t.tile(kArrow, 8 + i)));
        g.set(2 + i, 10, t.animated(kArrowRecords + i));
        g.set(2 + i, 11, t.flipped(t.animated(kArrowRecords + i)));
    }
    for (int x = 2; x <= 21; ++x) {
        uint32_t h = at(x, 0, 37);
        g.set(x, 12, t.tile(kShoreBottom, h));
        for (int y = 13; y <= 15; ++y)
            g.set(x, y, t.animated(kWaterRecords + static_cast<int>(at(x, y, 41) % 32)));
        g.set(x, 16, t.tile(kShoreTop, h));
    }
    for (int y = 13; y <= 15; ++y) {
        g.set(1, y, t.flipped(t.tile(kShoreLeft, y)));
        g.set(22, y, t.tile(kShoreLeft, y + 3));
    }
    g.set(20, 2, t.tile(kTree, 3));
    g.set(21, 4, t.flipped(t.tile(kTree, 7)));
    g.set(14, 10, t.animated(kLavaRecords + 2));
    g.set(15, 10, t.flipped(t.animated(kLavaRecords + 5)));
    return g;
}

// Layer 4: a signboard 13 tiles wide, so its rows end in a partly used word.
Grid signboard(const Tiles& t)
{
    Grid g(13, 9);
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x)
            g.set(x, y, t.tile(kPlanks, at(x, y, 43)));
    }
    const std::string_view lines[] = {"TOLVAN2PNG", "0123456789", "ABCDEFGHIJKLM", "NOPQRSTUVWXYZ"};
    const int rows[] = {1, 3, 7, 8};
    for (int l = 0; l < 4; ++l) {
        for (size_t i = 0; i < lines[l].size(); ++i)
            g.set(static_cast<int>(i), rows[l], t.letter(lines[l][i]));
    }
    for (int x = 0; x < g.w; ++x) {
        uint16_t a = t.tile(kArrow, x);
        g.set(x, 5, x % 2 != 0 ? t.flipped(a) : a);
    }
    return g;
}

// Layer 6: one row per kind of tile, the second of each pair flipped.
Grid sampler(const Tiles& t)
{
    Grid g(6, 5);
    for (int x = 0; x < 6; ++x) {
        g.set(x, 0, t.tile(kGrass, 48 + x));
        g.set(x, 1, t.tile(kBricks, 8 * x));
        uint16_t tr = t.tile(kTree, x);
        g.set(x, 2, x % 2 != 0 ? t.flipped(tr) : tr);
        g.set(x, 3, t.animated(kLavaRecords + 3 * x));
    }
    const uint16_t last[6] = {t.letter('F'),     t.flipped(t.letter('F')),
                              t.letter('R'),     t.flipped(t.letter('R')),
                              t.tile(kArrow, 4), t.flipped(t.tile(kArrow, 4))};
    for (int x = 0; x < 6; ++x)
        g.set(x, 4, last[x]);
    return g;
}

void write_sample(const std::filesystem::path& dir, const Flavour& flavour)
{
    Tiles t(flavour);
    fixture::LevelData1Recipe d1;
    d1.version = flavour.level_version;
    d1.tileset_name = "sample.tst";
    d1.animated_start = flavour.animated_start;
    d1.animations = t.animation_records();

    std::array<TileGrid, 8> tiles{};
    auto place = [&](int layer, Grid grid) {
        d1.layers[static_cast<size_t>(layer - 1)] = {1, grid.w, grid.w, grid.h};
        tiles[static_cast<size_t>(layer - 1)] = std::move(grid.cells);
    };
    place(1, landscape(t));
    place(2, courtyard(t));
    place(4, signboard(t));
    place(6, sampler(t));
    Grid single(1, 1);
    single.set(0, 0, t.flipped(t.tile(kArrow, 1)));
    place(8, single);
    // Layer 5 has a size but is not defined: it must take no room in data4.
    d1.layers[4] = {0, 16, 16, 16};

    fixture::LevelRecipe level = fixture::level_with_tiles(d1, tiles);
    level.data2 = filler_bytes(300, 79);
    write_pair(dir, "sample", level_container(level, "Sample level"),
               fixture::tileset_file(t.tileset()));
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <directory>\n"
                 "       %s --v3 <directory>\n",
                 program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "tolvan_sample";
    try {
        std::vector<std::string_view> args(argv + 1, argv + argc);
        if (args.size() == 1 && !args[0].starts_with("--")) {
            write_sample(args[0], kV2);
        } else if (args.size() == 2 && args[0] == "--v3") {
            write_sample(args[1], kV3);
        } else {
            return usage(program);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}
