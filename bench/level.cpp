// tolvan_bench_level: writes the benchmark's level and tileset, and what the
// floor program (floor.c) needs to write the same picture through libpng
// alone.
//
//   tolvan_bench_level [--mirrored] [--layers N] [--fill-budget | --fill-tileset-budget]
//                      <width-tiles> <height-tiles>
//                      <directory>
//
// Writes bench.tvl and bench.tst, whose layer 1 is width x height tiles of
// the sample's artwork; with --mirrored every second tile of a row is
// flipped; with --layers N (1 to 8) layers 2 to N are defined too, of the
// same size, each row of layer n starting n - 1 images further on (the
// band and palette are layer 1's); with --fill-budget the level's data3
// ends in words of zeros that no reference reaches, as many as bring the
// streams of the level and its tileset to the most that the thumbnailer
// lets them inflate to (64 MiB; less by at most a word); with
// --fill-tileset-budget the tileset's data2 (the images) ends in zeros
// instead, that no slot names, as many as bring the streams to the same.
// The level's rows of tiles are all the
// same, so its picture is one band of 32 pixel rows repeated height times.
// For the floor it also writes
// the band as it must appear in the picture (bench.band: 32 rows of 32 w
// palette indices, top row first) and the PNG palette that the tool writes
// (bench.plte: 256 entries of red, green, blue; entry 0 is the tool's fixed
// colour, the others the tileset's).
//
// The directory is created if missing. Nothing is printed on success; errors
// go to standard error with a non-zero exit status. The output depends on the
// arguments only.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"
#include "sample/artwork.h"

namespace {

using fixture::Bytes;
using fixture::TileGrid;
using fixture::TileImage;
using sample::kV2;

// The thumbnailer's budget for the streams of a level and its tileset.
constexpr uint64_t kReadBudget = uint64_t{64} << 20;

// Which stream --fill-budget or --fill-tileset-budget pads.
enum class Fill { none, level, tileset };

void write_bench(const std::filesystem::path& dir, int32_t width, int32_t height, bool mirrored,
                 int layer_count, Fill fill)
{
    sample::Tiles t(kV2);
    fixture::LevelData1Recipe d1;
    d1.version = kV2.level_version;
    d1.tileset_name = "bench.tst";
    // above every tile used, so that nothing is animated
    d1.animated_start = static_cast<int16_t>(t.image_count());
    for (size_t n = 0; n < static_cast<size_t>(layer_count); ++n)
        d1.layers[n] = {1, width, width, height};
    if (fixture::data4_size(d1.layers) > 0x7FFFFFFF) {
        throw std::invalid_argument("the layer is too large for a level file");
    }

    // One row of tiles, stepping through all images (37 is coprime with the
    // 320 images, and jumps from family to family), encoded once and repeated
    // for every row.
    fixture::LayerTable one_row = d1.layers;
    std::array<TileGrid, 8> tiles{};
    for (size_t n = 0; n < static_cast<size_t>(layer_count); ++n) {
        one_row[n].height = 1;
        for (int32_t x = 0; x < width; ++x) {
            const auto ref = static_cast<uint16_t>(
                kV2.first_slot +
                static_cast<int>((int64_t{x} * 37 + static_cast<int64_t>(n)) % t.image_count()));
            tiles[n].push_back(mirrored && x % 2 == 1 ? t.flipped(ref) : ref);
        }
    }
    fixture::EncodedLayers row = fixture::encode_layers(one_row, tiles);

    fixture::LevelRecipe level;
    level.data1 = d1;
    level.data2 = sample::filler_bytes(300, 79);
    level.words = std::move(row.words);
    for (const fixture::RefGrid& refs : row.refs)
        level.refs.emplace_back(static_cast<size_t>(height), refs[0]);
    fixture::ContainerRecipe level_file = sample::level_container(level, "Bench level");
    fixture::ContainerRecipe tileset_file = fixture::tileset_file(t.tileset());
    if (fill != Fill::none) {
        uint64_t total = 0;
        for (const auto& streams : {level_file.streams, tileset_file.streams})
            for (const fixture::StreamRecipe& stream : streams)
                total += stream.raw.size();
        if (total > kReadBudget)
            throw std::invalid_argument("the streams already pass the thumbnailer's budget");
        Bytes& padded =
            fill == Fill::level ? level_file.streams[2].raw : tileset_file.streams[1].raw;
        padded.resize(padded.size() + (kReadBudget - total) / 8 * 8, 0);
    }
    sample::write_pair(dir, "bench", level_file, tileset_file);

    // The band as the picture shows it, drawn from the images themselves and
    // not from the tileset file, so that the floor's picture is an
    // independent account of what the tool must write.
    const size_t stride = static_cast<size_t>(width) * 32;
    Bytes band(32 * stride);
    for (int32_t x = 0; x < width; ++x) {
        const uint16_t ref = tiles[0][static_cast<size_t>(x)];
        const bool flip = (ref & kV2.flip_bit) != 0;
        const TileImage image = t.image((ref & ~kV2.flip_bit) - kV2.first_slot);
        for (size_t r = 0; r < 32; ++r) {
            uint8_t* cell = band.data() + r * stride + static_cast<size_t>(x) * 32;
            for (size_t c = 0; c < 32; ++c)
                cell[c] = image[32 * r + (flip ? 31 - c : c)];
        }
    }
    fixture::write_file(dir / "bench.band", band);
    // The PLTE that the tool writes for the tileset.
    fixture::write_file(dir / "bench.plte", fixture::picture_palette(sample::sample_palette()));
}

bool parse_count(std::string_view text, int32_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--mirrored] [--layers N] [--fill-budget | --fill-tileset-budget] "
                 "<width-tiles> "
                 "<height-tiles> <directory>\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "tolvan_bench_level";
    try {
        std::vector<std::string_view> args(argv + 1, argv + argc);
        const bool mirrored = !args.empty() && args[0] == "--mirrored";
        if (mirrored)
            args.erase(args.begin());
        int32_t layer_count = 1;
        if (!args.empty() && args[0] == "--layers") {
            if (args.size() < 2 || !parse_count(args[1], layer_count) || layer_count > 8) {
                std::fprintf(stderr, "%s: --layers takes a number from 1 to 8\n", program);
                return 2;
            }
            args.erase(args.begin(), args.begin() + 2);
        }
        Fill fill = Fill::none;
        if (!args.empty() && (args[0] == "--fill-budget" || args[0] == "--fill-tileset-budget")) {
            fill = args[0] == "--fill-budget" ? Fill::level : Fill::tileset;
            args.erase(args.begin());
        }
        if (args.size() != 3 || args[0].starts_with("--"))
            return usage(program);
        int32_t width = 0, height = 0;
        if (!parse_count(args[0], width) || !parse_count(args[1], height)) {
            std::fprintf(stderr, "%s: width and height must be positive whole numbers\n", program);
            return 2;
        }
        write_bench(args[2], width, height, mirrored, layer_count, fill);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}
