// Runs tolvan_sample and checks what it wrote with the fixture library's
// readers (zlib and little-endian reads of their own): every reference that
// the tool will follow must be valid, and the sample must really use the
// features it is meant to show (flipped tiles, animated tiles, odd related
// widths, undefined layers, tile numbers above ten bits in the v3 sample).
#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "support.h"

#include <cstdint>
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
using fixture::Bytes;

using support::Outcome;

// Runs the generator with |args| after its name.
Outcome run(const std::vector<std::string>& args)
{
    return support::run_helper(TOLVAN_SAMPLE_EXE, args);
}

// Callers count on a path that does not exist yet: RefusesBadCommandLines ends by checking that
// nothing is there, and ReportsAnUnwritableDirectory creates the directory itself.
fs::path fresh_dir(const std::string& name)
{
    return support::fresh_scratch_dir(name);
}

// Reads a level and its tileset, whose every word reference the reader
// checks, and checks the containers beyond what the reader needs.
fixture::LevelFiles load(const fs::path& dir, const std::string& stem)
{
    fixture::LevelFiles l = fixture::read_level_files(dir, stem);
    // These checks are EXPECTs because the fatal ASSERT macros need a function that returns void,
    // and this one returns the files. The size field is compared with the length of the container
    // encoded again from what was read.
    for (const fixture::ContainerRecipe* file : {&l.level, &l.tileset}) {
        EXPECT_EQ(file->file_size, static_cast<int32_t>(fixture::container_bytes(*file).size()))
            << "file size field";
        EXPECT_TRUE(file->trailing.empty()) << "nothing after data4";
    }
    EXPECT_EQ(l.level.magic, (std::array<uint8_t, 4>{'L', 'E', 'V', 'L'}));
    EXPECT_EQ(l.tileset.magic, (std::array<uint8_t, 4>{'T', 'I', 'L', 'E'}));
    // Streams count from 0, so index 2 is data3. It must hold at least one 8-byte unit and no
    // partial one.
    const Bytes& d3 = l.level.streams[2].raw;
    EXPECT_TRUE(!d3.empty() && d3.size() % 8 == 0);
    for (size_t n = 0; n < 8; ++n) {
        const fixture::Layer& layer = l.data1.layers[n];
        // An undefined layer may still carry a size: the generator gives layer 5 a size of 16 x 16
        // without defining it. Only defined layers must have positive sizes.
        if (layer.defined == 0)
            continue;
        EXPECT_GT(layer.related_width, 0) << "layer " << n + 1;
        EXPECT_GT(layer.height, 0) << "layer " << n + 1;
    }
    return l;
}

// Totals over all layers. A flipped animated tile counts in flipped, animated and flipped_animated
// alike.
struct Usage {
    size_t tiles = 0, flipped = 0, animated = 0, flipped_animated = 0, above_ten_bits = 0;
    std::set<uint32_t> offsets; // distinct images drawn
};

// Resolves every tile the way the picture will, checking each step.
void resolve(const fixture::LevelFiles& l, uint16_t limit, Usage& use)
{
    // A failed ASSERT leaves only this function, so the caller goes on with the partial counts in
    // |use|.
    const Bytes& t2 = l.tileset.streams[1].raw;
    const std::vector<uint16_t>& records = l.data1.animations;
    const std::vector<uint32_t>& offsets = l.tileset_data1.offsets;
    const int16_t start = l.data1.animated_start;
    for (size_t n = 0; n < 8; ++n) {
        for (uint16_t ref : l.tiles[n]) {
            ++use.tiles;
            // The limit is also the flip bit. With a limit of 4096, reference 5597 is tile 1501
            // flipped (5597 - 4096).
            bool flip = (ref & limit) != 0;
            uint32_t tile = ref & ~uint32_t{limit};
            if (flip)
                ++use.flipped;
            // Counted before the animation lookup, since it is the number stored in the level that
            // must exceed 1023, not the one its record leads to.
            if (tile >= 1024)
                ++use.above_ten_bits;
            // Clearing the flip bit leaves any higher bits in place, so a stray one fails here:
            // 8193 with a limit of 4096 stays 8193.
            ASSERT_LT(tile, limit) << "layer " << n + 1;
            // Numbers from |start| up name animation records. In the v3 sample |start| is 3000, so
            // tile 3033 is record 33. The record's value is then used directly as a slot and is
            // not looked up as an animation again.
            if (static_cast<int32_t>(tile) >= start) {
                const size_t record = tile - static_cast<uint32_t>(start);
                ASSERT_LT(record, records.size()) << "animation record inside data1";
                tile = records[record];
                ++use.animated;
                if (flip)
                    ++use.flipped_animated;
            }
            ASSERT_LT(tile, offsets.size());
            uint32_t offset = offsets[tile];
            // An image is 32 x 32 = 1024 bytes, one per pixel. Equality is allowed, as the last
            // image ends exactly where data2 does.
            ASSERT_LE(offset + 1024, t2.size()) << "tile " << tile;
            use.offsets.insert(offset);
            if (flip) {
                // Compares each pixel with its mirror in the same row: p = 33 is row 1, column 1,
                // and its partner is 32 + 31 - 1 = 62, column 30. A symmetric tile would look
                // right even if the flip were ignored, so it would show nothing.
                bool symmetric = true;
                for (size_t p = 0; p < 1024 && symmetric; ++p) {
                    symmetric = t2[offset + p] == t2[offset + (p / 32) * 32 + 31 - p % 32];
                }
                EXPECT_FALSE(symmetric) << "a flipped tile that looks the same flipped: " << tile;
            }
        }
    }
}

// Counts images by content, where Usage::offsets counts them by position, so identical copies at
// different offsets count once here.
size_t distinct_images(const Bytes& data2)
{
    std::set<Bytes> images;
    for (size_t at = 0; at + 1024 <= data2.size(); at += 1024) {
        images.emplace(data2.begin() + static_cast<std::ptrdiff_t>(at),
                       data2.begin() + static_cast<std::ptrdiff_t>(at + 1024));
    }
    return images.size();
}

// One way of running the generator and what its files must then show: |option| goes before the
// directory, |slots| gives the expected size of the tileset's data1, and |limit| is passed to
// resolve().
struct Flavour {
    const char* name;
    std::vector<std::string> option;
    int16_t level_version;
    size_t level_data1;
    int16_t tileset_version;
    size_t slots;
    uint16_t limit;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Flavour's namespace.
// Without it, failures would show the parameter as raw bytes.
void PrintTo(const Flavour& f, std::ostream* os)
{
    *os << f.name;
}

class SampleTest : public testing::TestWithParam<Flavour> {};

TEST_P(SampleTest, WritesAValidLevelThatUsesEveryFeature)
{
    const Flavour& f = GetParam();
    // Neither "nested" nor "dir" exists, so the generator has to create several levels of
    // directories.
    const fs::path dir = fresh_dir(f.name) / "nested" / "dir";
    std::vector<std::string> args = f.option;
    args.push_back(dir.string());
    Outcome r = run(args);
    // Fatal, because load() below needs the files that a failed run may not have written.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    const fixture::LevelFiles l = load(dir, "sample");
    EXPECT_EQ(l.level.version, f.level_version);
    EXPECT_EQ(l.level.streams[0].raw.size(), f.level_data1);
    EXPECT_EQ(l.tileset.version, f.tileset_version);
    EXPECT_EQ(l.tileset.streams[0].raw.size(), fixture::tileset_data1_size(f.slots));
    EXPECT_EQ(l.data1.tileset_name, "sample.tst");

    const fixture::LayerTable& layers = l.data1.layers;
    EXPECT_NE(layers[0].defined, 0);
    EXPECT_EQ(layers[0].related_width, 40);
    EXPECT_EQ(layers[0].height, 30);
    size_t undefined = 0, odd_width = 0;
    std::set<std::pair<int32_t, int32_t>> sizes;
    for (const fixture::Layer& layer : layers) {
        if (layer.defined == 0)
            ++undefined;
        if (layer.defined != 0) {
            // Odd here means not a multiple of four: widths 13, 6 and 1 count, while 40 and 24 do
            // not.
            if (layer.related_width % 4 != 0)
                ++odd_width;
            sizes.emplace(layer.related_width, layer.height);
        }
    }
    EXPECT_GE(undefined, 1u);
    EXPECT_GE(odd_width, 1u);
    EXPECT_GE(sizes.size(), 3u);

    Usage use;
    resolve(l, f.limit, use);
    EXPECT_GT(use.flipped, 10u);
    EXPECT_GT(use.animated, 10u);
    EXPECT_GT(use.flipped_animated, 0u);
    EXPECT_GT(use.offsets.size(), 100u);
    // The family counts in artwork.h add up to 320 images, so this tolerates up to 20 duplicates.
    EXPECT_GE(distinct_images(l.tileset.streams[1].raw), 300u);
    if (f.limit == 4096) {
        EXPECT_EQ(use.above_ten_bits, use.tiles) << "v3 tile numbers all need eleven bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, SampleTest,
                         testing::Values(Flavour{"v2",
                                                 {},
                                                 fixture::kLevelV2,
                                                 fixture::kLevelData1SizeV2,
                                                 fixture::kTilesetV2,
                                                 1024,
                                                 fixture::kTileLimitV2},
                                         Flavour{"v3",
                                                 {"--v3"},
                                                 fixture::kLevelV3,
                                                 fixture::kLevelData1SizeV3,
                                                 fixture::kTilesetV3,
                                                 4096,
                                                 fixture::kTileLimitV3}),
                         [](const testing::TestParamInfo<Flavour>& info) {
                             // This becomes the last part of the test's name, so it must be unique
                             // and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// Two separate processes write to different directories, so output that depended on the path or on
// the run would differ.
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
    // A refused command line must not create the directory either, even where a usable one was
    // given.
    EXPECT_FALSE(fs::exists(dir));
}

TEST(Sample, ReportsAnUnwritableDirectory)
{
    const fs::path dir = fresh_dir("blocked");
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // run. A regular file then stands where the generator needs a directory.
    std::ofstream(dir / "file") << "x";
    Outcome r = run({(dir / "file").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

} // namespace
