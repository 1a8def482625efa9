// Runs tolvan_bench_level and checks what it wrote with a decoder of this
// file's own (zlib and little-endian reads only): the level must repeat one
// varied row of tiles, and the band and palette that the floor program hands
// to libpng must be what the tool draws for it.
#include <gtest/gtest.h>
#include <zlib.h>

#include "support.h"

#include <algorithm>
#include <array>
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
using Bytes = std::vector<uint8_t>;

uint16_t u16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

int32_t i32(const Bytes& b, size_t at)
{
    return static_cast<int32_t>(
        static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
        (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24));
}

struct File {
    std::string magic;
    int16_t version = 0;
    std::array<Bytes, 4> data;
};

File open_container(const fs::path& path)
{
    const Bytes b = support::read_file(path);
    File f;
    EXPECT_GE(b.size(), 262u) << path;
    if (b.size() < 262)
        return f;
    f.magic.assign(b.begin() + 180, b.begin() + 184);
    f.version = static_cast<int16_t>(u16(b, 220));
    EXPECT_EQ(i32(b, 222), static_cast<int32_t>(b.size())) << "file size field";
    size_t at = 262;
    for (size_t i = 0; i < 4; ++i) {
        int32_t c = i32(b, 230 + 8 * i);
        int32_t u = i32(b, 234 + 8 * i);
        EXPECT_GT(c, 0);
        EXPECT_GE(u, 0);
        EXPECT_LE(at + static_cast<size_t>(c), b.size());
        f.data[i].resize(static_cast<size_t>(u));
        uLongf length = static_cast<uLongf>(u);
        EXPECT_EQ(uncompress(f.data[i].data(), &length, b.data() + at, static_cast<uLong>(c)), Z_OK)
            << path << " stream " << i + 1;
        EXPECT_EQ(length, static_cast<uLongf>(u));
        at += static_cast<size_t>(c);
    }
    EXPECT_EQ(at, b.size()) << "nothing after data4";
    return f;
}

using support::Outcome;

// Scratch space of this process alone, removed when it ends: ctest runs
// the tests of several builds and binaries at once.
const fs::path& scratch()
{
    static const support::TempDir dir;
    return dir.path();
}

// Runs the generator with |args| after its name.
Outcome run(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{TOLVAN_BENCH_LEVEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_program(TOLVAN_BENCH_LEVEL_EXE, argv, scratch());
}

fs::path fresh_dir(const std::string& name)
{
    fs::path dir = scratch() / name;
    fs::remove_all(dir);
    return dir;
}

struct Layer {
    bool defined;
    int32_t width, related_width, height;
};

struct Level {
    File level, tileset;
    std::array<Layer, 8> layers{};
    std::array<std::vector<uint16_t>, 8> tiles; // per defined layer, row by row
};

int32_t words_per_row(int32_t rw)
{
    return (rw + 3) / 4;
}

// Decodes a level and its tileset and checks every reference on the way.
Level load(const fs::path& dir, const std::string& stem)
{
    Level l;
    l.level = open_container(dir / (stem + ".tvl"));
    l.tileset = open_container(dir / (stem + ".tst"));
    const Bytes& d1 = l.level.data[0];
    const Bytes& d3 = l.level.data[2];
    const Bytes& d4 = l.level.data[3];
    EXPECT_EQ(l.level.magic, "LEVL");
    EXPECT_EQ(l.tileset.magic, "TILE");
    if (d1.size() < 8813) {
        ADD_FAILURE() << "level data1 too short";
        return l;
    }
    EXPECT_TRUE(d3.size() > 0 && d3.size() % 8 == 0);
    size_t words = d3.size() / 8;
    size_t at = 0;
    for (size_t n = 0; n < 8; ++n) {
        l.layers[n] = {d1[8443 + n] != 0, i32(d1, 8451 + 4 * n), i32(d1, 8483 + 4 * n),
                       i32(d1, 8515 + 4 * n)};
        const Layer& layer = l.layers[n];
        if (!layer.defined)
            continue;
        EXPECT_GT(layer.related_width, 0);
        EXPECT_GT(layer.height, 0);
        for (int32_t r = 0; r < layer.height; ++r) {
            for (int32_t m = 0; m < words_per_row(layer.related_width); ++m, at += 2) {
                uint16_t ref = u16(d4, at);
                EXPECT_LT(ref, words) << "layer " << n + 1;
                if (ref >= words)
                    continue;
                for (int32_t j = 0; j < 4 && 4 * m + j < layer.related_width; ++j) {
                    l.tiles[n].push_back(u16(d3, 8 * ref + 2 * static_cast<size_t>(j)));
                }
            }
        }
    }
    EXPECT_EQ(at, d4.size()) << "data4 holds exactly the defined layers";
    return l;
}

struct Usage {
    size_t tiles = 0, flipped = 0, animated = 0, flipped_animated = 0, above_ten_bits = 0;
    std::set<uint32_t> offsets; // distinct images drawn
};

// Resolves every tile the way the picture will, checking each step.
void resolve(const Level& l, uint16_t limit, size_t slots, size_t table, Usage& use)
{
    const Bytes& d1 = l.level.data[0];
    const Bytes& t1 = l.tileset.data[0];
    const Bytes& t2 = l.tileset.data[1];
    const int16_t start = static_cast<int16_t>(u16(d1, 8811));
    for (size_t n = 0; n < 8; ++n) {
        for (uint16_t ref : l.tiles[n]) {
            ++use.tiles;
            bool flip = (ref & limit) != 0;
            uint32_t tile = ref & ~uint32_t{limit};
            use.flipped += flip;
            use.above_ten_bits += tile >= 1024;
            ASSERT_LT(tile, limit) << "layer " << n + 1;
            if (static_cast<int32_t>(tile) >= start) {
                size_t field = table + 137 * (tile - static_cast<uint32_t>(start)) + 9;
                ASSERT_LE(field + 2, d1.size()) << "animation record inside data1";
                tile = u16(d1, field);
                ++use.animated;
                use.flipped_animated += flip;
            }
            ASSERT_LT(tile, slots);
            uint32_t offset = static_cast<uint32_t>(i32(t1, 1028 + 2 * slots + 4 * tile));
            ASSERT_LE(offset + 1024, t2.size()) << "tile " << tile;
            use.offsets.insert(offset);
            if (flip) {
                bool symmetric = true;
                for (size_t p = 0; p < 1024 && symmetric; ++p) {
                    symmetric = t2[offset + p] == t2[offset + (p / 32) * 32 + 31 - p % 32];
                }
                EXPECT_FALSE(symmetric) << "a flipped tile that looks the same flipped: " << tile;
            }
        }
    }
}

// The bench level, and the band and palette that a program writing its
// picture through libpng alone hands over: both must be what the tool
// draws, as this file's own decoder resolves it.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fresh_dir("bench");
        std::vector<std::string> args = c.option;
        args.insert(args.end(), {"37", "5", dir.string()});
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");

        Level l = load(dir, "bench");
        EXPECT_EQ(l.level.version, 0x202);
        EXPECT_EQ(l.level.data[0].size(), 33517u);
        EXPECT_EQ(l.tileset.version, 0x200);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&l.level.data[0][51])), "bench.tst");
        ASSERT_TRUE(l.layers[0].defined);
        EXPECT_EQ(l.layers[0].related_width, 37);
        EXPECT_EQ(l.layers[0].height, 5);
        for (size_t n = 1; n < 8; ++n)
            EXPECT_FALSE(l.layers[n].defined) << n + 1;

        const auto& tiles = l.tiles[0];
        ASSERT_EQ(tiles.size(), 37u * 5u);
        std::vector<uint16_t> first(tiles.begin(), tiles.begin() + 37);
        for (size_t r = 1; r < 5; ++r) {
            EXPECT_TRUE(std::equal(first.begin(), first.end(),
                                   tiles.begin() + static_cast<std::ptrdiff_t>(37 * r)))
                << "row " << r;
        }
        EXPECT_GT(std::set<uint16_t>(first.begin(), first.end()).size(), 30u);
        Usage use;
        resolve(l, 1024, 1024, 15981, use);
        EXPECT_EQ(use.flipped, c.mirrored ? 18u * 5u : 0u);
        EXPECT_EQ(use.animated, 0u);

        // The band: row y of the picture, for every y, as the tiles resolve.
        const Bytes& t1 = l.tileset.data[0];
        const Bytes& t2 = l.tileset.data[1];
        const Bytes band = support::read_file(dir / "bench.band");
        ASSERT_EQ(band.size(), 32u * 37u * 32u);
        size_t wrong = 0;
        for (size_t x = 0; x < 37; ++x) {
            const bool flip = (first[x] & 1024) != 0;
            EXPECT_EQ(flip, c.mirrored && x % 2 == 1) << "column " << x;
            const auto offset =
                static_cast<size_t>(i32(t1, 1028 + 2 * 1024 + 4 * (first[x] & 1023u)));
            for (size_t y = 0; y < 32; ++y) {
                for (size_t p = 0; p < 32; ++p) {
                    wrong += band[y * 37 * 32 + x * 32 + p] !=
                             t2.at(offset + 32 * y + (flip ? 31 - p : p));
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << "pixels of the band unlike the tiles";

        // The palette as the picture has it: entry 0 fixed, the rest the tileset's.
        const Bytes plte = support::read_file(dir / "bench.plte");
        ASSERT_EQ(plte.size(), 768u);
        EXPECT_EQ(Bytes(plte.begin(), plte.begin() + 3), (Bytes{87, 0, 203}));
        for (size_t i = 1; i < 256; ++i) {
            EXPECT_EQ(Bytes(plte.begin() + static_cast<std::ptrdiff_t>(3 * i),
                            plte.begin() + static_cast<std::ptrdiff_t>(3 * i + 3)),
                      Bytes(t1.begin() + static_cast<std::ptrdiff_t>(4 * i),
                            t1.begin() + static_cast<std::ptrdiff_t>(4 * i + 3)))
                << "entry " << i;
        }
    }
}

TEST(BenchLevel, RefusesBadCommandLines)
{
    const std::string dir = fresh_dir("refused").string();
    const std::vector<std::vector<std::string>> cases = {
        {},                            // nothing at all
        {"4", "4"},                    // no directory
        {"--mirrored", "4", "4"},      // mirrored without directory
        {"0", "4", dir},               // zero width
        {"4", "-1", dir},              // negative height
        {"4x", "4", dir},              // not a number
        {"--mirrored", "4", "0", dir}, // zero height
        {"99999999", "99999999", dir}, // data4 would not fit a level
        {"--bogus", "4", "4", dir},    // unknown option
        {"4", "4", dir, dir},          // two directories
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
