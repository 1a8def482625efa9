// The sample's artwork: its palette, its tile images and the tileset that
// holds them, and the numbering by which a level refers to them. Shared by
// the sample generator, which lays out the sample's layers from these
// tiles, and the benchmark's level maker (bench/level.cpp).
//
// Everything here is deterministic: all "randomness" is a hash of fixed
// seeds, and all drawing is integer or plain IEEE arithmetic, so the same
// bytes come out every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"

namespace sample {

// A hash of three numbers, for noise and every other seeded choice.
uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed);

// Eight ramps of 32 shades, index = 32 * ramp + shade. Index 0 is never
// drawn (the tool shows it as a fixed colour anyway).
fixture::Palette sample_palette();

// Tile families; each draws variants 0 to kFamilyCount[family] - 1.
enum Family {
    kGrass,
    kSandy,
    kBricks,
    kCobble,
    kWater,
    kLava,
    kPlanks,
    kArrow,
    kGlyph,
    kShoreLeft,
    kShoreTop,
    kShoreBottom,
    kTree,
    kFamilies
};

inline constexpr int kFamilyCount[kFamilies] = {64, 24, 48, 40, 32, 16, 16, 16, 36, 8, 4, 4, 12};

// The glyph family's variants, in order.
inline constexpr std::string_view kGlyphChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Variant |v| of |family|, drawn anew.
fixture::TileImage draw(Family family, int v);

// ---------------------------------------------------------------------------
// Versions and tile numbering.

struct Flavour {
    int16_t level_version;
    int16_t tileset_version;
    uint16_t flip_bit;   // the level's tile limit
    uint16_t first_slot; // slot of the first image
    int16_t animated_start;
};

// The v3 sample puts its images at slots 1500 and up, so its tile numbers
// need more than ten bits and the flip bit is the only bit of value 4096.
inline constexpr Flavour kV2{fixture::kLevelV2, fixture::kTilesetV2, fixture::kTileLimitV2, 0, 900};
inline constexpr Flavour kV3{fixture::kLevelV3, fixture::kTilesetV3, fixture::kTileLimitV3, 1500,
                             3000};

// Animation records: water frames, lava frames, then arrows.
inline constexpr int kWaterRecords = 0;
inline constexpr int kLavaRecords = 32;
inline constexpr int kArrowRecords = 48;
inline constexpr int kRecords = 56;

// Every image of every family, numbered family by family, and the tile
// references of one flavour that name them.
class Tiles {
public:
    explicit Tiles(const Flavour& flavour);

    int image_count() const { return count_; }

    // The image with index |index| (0 to image_count() - 1), drawn anew.
    fixture::TileImage image(int index) const;
    int image_index(Family f, int v) const { return first_[f] + v % kFamilyCount[f]; }

    uint16_t tile(Family f, int v) const
    {
        return static_cast<uint16_t>(flavour_.first_slot + image_index(f, v));
    }
    uint16_t tile(Family f, uint32_t v) const { return tile(f, static_cast<int>(v % 1024)); }
    uint16_t flipped(uint16_t ref) const { return static_cast<uint16_t>(ref | flavour_.flip_bit); }
    uint16_t animated(int record) const
    {
        return static_cast<uint16_t>(flavour_.animated_start + record);
    }
    uint16_t letter(char c) const { return tile(kGlyph, static_cast<int>(kGlyphChars.find(c))); }

    // The tile numbers of animation records 0 to kRecords - 1.
    std::vector<uint16_t> animation_records() const;

    // The tileset of every image. Images are stored in data2 in reverse
    // order, so that the tile offset table is more than the identity; slots
    // below first_slot show the image at offset 0.
    fixture::TilesetRecipe tileset() const;

private:
    Flavour flavour_;
    int first_[kFamilies] = {};
    int count_ = 0;
};

// ---------------------------------------------------------------------------
// Writing a level and its tileset.

// |n| bytes of seeded noise, for the streams that the tool does not read.
fixture::Bytes filler_bytes(size_t n, uint32_t seed);

// The level's container, with |title| as its level name and, as in the
// game's own files, in text field 1 of data1.
fixture::ContainerRecipe level_container(const fixture::LevelRecipe& level, std::string_view title);

// Writes <stem>.tvl and <stem>.tst into |dir|, creating it if missing.
// Throws std::runtime_error (or std::filesystem::filesystem_error) when a
// file cannot be written.
void write_pair(const std::filesystem::path& dir, std::string_view stem,
                const fixture::ContainerRecipe& level, const fixture::ContainerRecipe& tileset);

} // namespace sample
