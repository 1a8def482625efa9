// Runs tolvan_sample and checks what it wrote with a decoder of this file's
// own (zlib and little-endian reads only): every reference that the tool will
// follow must be valid, and the sample must really use the features it is
// meant to show (flipped tiles, animated tiles, odd related widths, undefined
// layers, tile numbers above ten bits in the v3 sample).
#include <gtest/gtest.h>
#include <zlib.h>

#include "support.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifndef TOLVAN_SAMPLE_EXE
#error "TOLVAN_SAMPLE_EXE must name the tolvan_sample executable"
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
    std::vector<std::string> argv{TOLVAN_SAMPLE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_program(TOLVAN_SAMPLE_EXE, argv, scratch());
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

size_t distinct_images(const Bytes& data2)
{
    std::set<Bytes> images;
    for (size_t at = 0; at + 1024 <= data2.size(); at += 1024) {
        images.emplace(data2.begin() + static_cast<std::ptrdiff_t>(at),
                       data2.begin() + static_cast<std::ptrdiff_t>(at + 1024));
    }
    return images.size();
}

struct Flavour {
    const char* name;
    std::vector<std::string> option;
    int16_t level_version;
    size_t level_data1;
    int16_t tileset_version;
    size_t slots;
    uint16_t limit;
    size_t table;
};

void PrintTo(const Flavour& f, std::ostream* os)
{
    *os << f.name;
}

class SampleTest : public testing::TestWithParam<Flavour> {};

TEST_P(SampleTest, WritesAValidLevelThatUsesEveryFeature)
{
    const Flavour& f = GetParam();
    const fs::path dir = fresh_dir(f.name) / "nested" / "dir";
    std::vector<std::string> args = f.option;
    args.push_back(dir.string());
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    Level l = load(dir, "sample");
    EXPECT_EQ(l.level.version, f.level_version);
    EXPECT_EQ(l.level.data[0].size(), f.level_data1);
    EXPECT_EQ(l.tileset.version, f.tileset_version);
    EXPECT_EQ(l.tileset.data[0].size(), 1028 + 26 * f.slots);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&l.level.data[0][51])), "sample.tst");

    EXPECT_TRUE(l.layers[0].defined);
    EXPECT_EQ(l.layers[0].related_width, 40);
    EXPECT_EQ(l.layers[0].height, 30);
    size_t undefined = 0, odd_width = 0;
    std::set<std::pair<int32_t, int32_t>> sizes;
    for (const Layer& layer : l.layers) {
        undefined += !layer.defined;
        if (layer.defined) {
            odd_width += layer.related_width % 4 != 0;
            sizes.emplace(layer.related_width, layer.height);
        }
    }
    EXPECT_GE(undefined, 1u);
    EXPECT_GE(odd_width, 1u);
    EXPECT_GE(sizes.size(), 3u);

    Usage use;
    resolve(l, f.limit, f.slots, f.table, use);
    EXPECT_GT(use.flipped, 10u);
    EXPECT_GT(use.animated, 10u);
    EXPECT_GT(use.flipped_animated, 0u);
    EXPECT_GT(use.offsets.size(), 100u);
    EXPECT_GE(distinct_images(l.tileset.data[1]), 300u);
    if (f.limit == 4096) {
        EXPECT_EQ(use.above_ten_bits, use.tiles) << "v3 tile numbers all need eleven bits";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SampleTest,
    testing::Values(Flavour{"v2", {}, 0x202, 33517, 0x200, 1024, 1024, 15981},
                    Flavour{"v3", {"--v3"}, 0x203, 73069, 0x201, 4096, 4096, 37485}),
    [](const testing::TestParamInfo<Flavour>& info) { return std::string(info.param.name); });

TEST(Sample, SameBytesEveryRun)
{
    const fs::path a = fresh_dir("again_a"), b = fresh_dir("again_b");
    ASSERT_EQ(run({a.string()}).status, 0);
    ASSERT_EQ(run({b.string()}).status, 0);
    EXPECT_EQ(support::read_file(a / "sample.tvl"), support::read_file(b / "sample.tvl"));
    EXPECT_EQ(support::read_file(a / "sample.tst"), support::read_file(b / "sample.tst"));
}

TEST(Sample, RefusesBadCommandLines)
{
    const std::string dir = fresh_dir("refused").string();
    const std::vector<std::vector<std::string>> cases = {
        {},                 // no directory
        {"--v3"},           // option without directory
        {"--bogus", dir},   // unknown option
        {dir, dir},         // two directories
        {"--v3", dir, dir}, // two directories after the option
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

TEST(Sample, ReportsAnUnwritableDirectory)
{
    const fs::path dir = fresh_dir("blocked");
    fs::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    Outcome r = run({(dir / "file").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

} // namespace
