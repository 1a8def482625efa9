/*
 * Builds a small level and its matching tileset as fixture recipes, and writes container recipes
 * to disk. Tile grids enter the level through level_with_tiles and images enter the tileset
 * through tileset_with_tiles, so a test can alter the grid or a recipe before any bytes are made.
 */
#include "small_level.h"

namespace support {

std::array<fixture::TileGrid, 8> small_tiles()
{
    std::array<fixture::TileGrid, 8> tiles{};
    tiles[0] = {1, 2 | fixture::kTileLimitV2, 5, 0};
    tiles[2] = {1, 2, 3, 4, 1};
    return tiles;
}

fixture::LevelRecipe small_level(const std::array<fixture::TileGrid, 8>& tiles)
{
    fixture::LevelData1Recipe d;
    d.tileset_name = "small.tst";
    // Each entry gives the defined flag, the width, the related value and the height: {1, 5, 5, 1}
    // is listed as 5 by 1, related 5.
    d.layers[0] = {1, 70, 2, 2};
    d.layers[1] = {0, 9, 9, 9};
    d.layers[2] = {1, 5, 5, 1};
    d.animated_start = 5;
    d.animations = {3};
    fixture::LevelRecipe recipe = fixture::level_with_tiles(d, tiles);
    recipe.data2 = {0xAB, 0xCD, 0xEF}; // not interpreted; dumped all the same
    return recipe;
}

std::vector<fixture::TileImage> small_images()
{
    std::vector<fixture::TileImage> images;
    images.reserve(5);
    for (int i = 0; i < 5; ++i)
        images.push_back(fixture::pattern_tile(static_cast<std::uint8_t>(1 + 50 * i)));
    return images;
}

fixture::TilesetRecipe small_tileset()
{
    fixture::TilesetRecipe recipe = fixture::tileset_with_tiles(small_images());
    recipe.data3 = {0x31, 0x32}; // data3 and data4 are not interpreted; data4 stays empty
    return recipe;
}

void write_container(const std::filesystem::path& path, const fixture::ContainerRecipe& recipe)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    fixture::write_file(path, fixture::container_bytes(recipe));
}

} // namespace support
