// The small level that the end-to-end tests of every build use, with its
// tileset, as fixture descriptions.
//
// Layer 1: 2 x 2 tiles: tile 1, tile 2 flipped / tile 5 (animated: shows
//          tile 3), tile 0. One word per row, two wasted tiles.
// Layer 2: not defined, although it has dimensions.
// Layer 3: 5 x 1 tiles.
// The level names its tileset "small.tst"; the tileset (version 0x200)
// holds five patterned tiles, 0 to 4.
#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include "fixture/fixture.h"

namespace support {

// The tile references of the layers above, for a test to change.
std::array<fixture::TileGrid, 8> small_tiles();

fixture::LevelRecipe small_level(const std::array<fixture::TileGrid, 8>& tiles = small_tiles());

// The five tile images of the small tileset, tile 0 first.
std::vector<fixture::TileImage> small_images();

fixture::TilesetRecipe small_tileset();

// Writes the container |recipe| to |path|, making its directory first.
void write_container(const std::filesystem::path& path, const fixture::ContainerRecipe& recipe);

} // namespace support
