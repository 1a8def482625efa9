// Runs tolvan_bench_level and checks what it wrote with the fixture
// library's readers (zlib and little-endian reads of their own): the level
// must repeat one varied row of tiles, and the band and palette that the
// floor program hands to libpng must be what the tool draws for it.
#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "support.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef TOLVAN_BENCH_LEVEL_EXE
#error "TOLVAN_BENCH_LEVEL_EXE must name the tolvan_bench_level executable"
#endif

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

using support::Outcome;

// Runs the level maker with |args| after its name.
Outcome run(const std::vector<std::string>& args)
{
    return support::run_helper(TOLVAN_BENCH_LEVEL_EXE, args);
}

fs::path fresh_dir(const std::string& name)
{
    return support::fresh_scratch_dir(name);
}

// The bench level, and the band and palette that a program writing its
// picture through libpng alone hands over: both must be what the tool
// draws, as the fixture library's readers resolve it.
TEST(BenchLevel, RepeatsOneVariedRow)
{
    struct Case {
        const char* name;
        std::vector<std::string> option;
        bool mirrored; // every second tile of the row flipped
    };
    const Case cases[] = {
        {"plain", {}, false},               // plain tiles only
        {"mirrored", {"--mirrored"}, true}, // odd columns flipped
    };
    constexpr uint16_t kFlip = fixture::kTileLimitV2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fresh_dir("bench");
        std::vector<std::string> args = c.option;
        args.insert(args.end(), {"37", "5", dir.string()});
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");

        const fixture::LevelFiles l = fixture::read_level_files(dir, "bench");
        EXPECT_EQ(l.level.version, fixture::kLevelV2);
        EXPECT_EQ(l.level.streams[0].raw.size(), fixture::kLevelData1SizeV2);
        EXPECT_EQ(l.tileset.version, fixture::kTilesetV2);
        EXPECT_EQ(l.data1.tileset_name, "bench.tst");
        const fixture::LayerTable& layers = l.data1.layers;
        ASSERT_NE(layers[0].defined, 0);
        EXPECT_EQ(layers[0].related_width, 37);
        EXPECT_EQ(layers[0].height, 5);
        for (size_t n = 1; n < 8; ++n)
            EXPECT_EQ(layers[n].defined, 0) << n + 1;

        const auto& tiles = l.tiles[0];
        ASSERT_EQ(tiles.size(), 37u * 5u);
        std::vector<uint16_t> first(tiles.begin(), tiles.begin() + 37);
        for (size_t r = 1; r < 5; ++r) {
            EXPECT_TRUE(std::equal(first.begin(), first.end(),
                                   tiles.begin() + static_cast<std::ptrdiff_t>(37 * r)))
                << "row " << r;
        }
        EXPECT_GT(std::set<uint16_t>(first.begin(), first.end()).size(), 30u);
        const auto flipped =
            std::count_if(tiles.begin(), tiles.end(), [](uint16_t t) { return (t & kFlip) != 0; });
        const auto animated = std::count_if(tiles.begin(), tiles.end(), [&](uint16_t t) {
            return (t & (kFlip - 1)) >= l.data1.animated_start;
        });
        EXPECT_EQ(flipped, c.mirrored ? 18 * 5 : 0);
        EXPECT_EQ(animated, 0);

        // The band: row y of the picture, for every y, as the tiles resolve.
        const Bytes& t2 = l.tileset.streams[1].raw;
        const std::vector<uint32_t>& offsets = l.tileset_data1.offsets;
        const Bytes band = support::read_file(dir / "bench.band");
        ASSERT_EQ(band.size(), 32u * 37u * 32u);
        size_t wrong = 0;
        for (size_t x = 0; x < 37; ++x) {
            const bool flip = (first[x] & kFlip) != 0;
            EXPECT_EQ(flip, c.mirrored && x % 2 == 1) << "column " << x;
            const size_t offset = offsets.at(first[x] & (kFlip - 1u));
            ASSERT_LE(offset + 1024, t2.size()) << "column " << x;
            for (size_t y = 0; y < 32; ++y) {
                for (size_t p = 0; p < 32; ++p) {
                    if (band[y * 37 * 32 + x * 32 + p] != t2[offset + 32 * y + (flip ? 31 - p : p)])
                        ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << "pixels of the band unlike the tiles";

        // The palette as the picture has it.
        EXPECT_EQ(support::read_file(dir / "bench.plte"),
                  fixture::picture_palette(l.tileset_data1.palette));
    }
}

// With --layers N, layers 1 to N are defined, all of the same size, each
// repeating a row of its own: a pack's levels with several layers to draw.
TEST(BenchLevel, DefinesSeveralLayers)
{
    const fs::path dir = fresh_dir("layers");
    Outcome r = run({"--layers", "3", "9", "4", dir.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fixture::LevelFiles l = fixture::read_level_files(dir, "bench");
    const fixture::LayerTable& layers = l.data1.layers;
    for (size_t n = 0; n < 8; ++n) {
        SCOPED_TRACE(n + 1);
        if (n >= 3) {
            EXPECT_EQ(layers[n].defined, 0);
            continue;
        }
        ASSERT_NE(layers[n].defined, 0);
        EXPECT_EQ(layers[n].related_width, 9);
        EXPECT_EQ(layers[n].height, 4);
        const auto& tiles = l.tiles[n];
        ASSERT_EQ(tiles.size(), 9u * 4u);
        for (size_t i = 0; i < tiles.size(); ++i) {
            // Layer n + 1's row is layer 1's, n images further on (9
            // columns step no further than 8 x 37 + 2 < 320 images).
            EXPECT_EQ(tiles[i], l.tiles[0][i % 9] + n) << i;
        }
    }
}

TEST(BenchLevel, RefusesBadCommandLines)
{
    const std::string dir = fresh_dir("refused").string();
    const std::vector<std::vector<std::string>> cases = {
        {},                               // nothing at all
        {"4", "4"},                       // no directory
        {"--mirrored", "4", "4"},         // mirrored without directory
        {"0", "4", dir},                  // zero width
        {"4", "-1", dir},                 // negative height
        {"4x", "4", dir},                 // not a number
        {"--mirrored", "4", "0", dir},    // zero height
        {"99999999", "99999999", dir},    // data4 would not fit a level
        {"--bogus", "4", "4", dir},       // unknown option
        {"4", "4", dir, dir},             // two directories
        {"--layers", "0", "4", "4", dir}, // no layer
        {"--layers", "9", "4", "4", dir}, // more than eight
        {"--layers", "4", "4", dir},      // the count missing
        {"--layers"},                     // nothing after it
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        Outcome r = run(args);
        EXPECT_NE(r.status, 0) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err, "") << shown;
    }
    EXPECT_FALSE(fs::exists(dir));
}

} // namespace
