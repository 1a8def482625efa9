#include "thumbnail/thumbnail.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "base/platform.h"
#include "base/report.h"
#include "picture/overview.h"
#include "picture/picture.h"
#include "picture/tile_source.h"
#include "run/stages.h"
#include "thumbnail/thumbnail_png.h"

namespace {

// The most of the overview drawn at once, in bytes.
constexpr std::uint64_t kBandBytes = std::uint64_t{4} << 20;

// A failure of the thumbnail stage: its summary line, then the outcome.
Outcome failed(const Run& run, Outcome outcome)
{
    report_error(run.sink, "Could not make the thumbnail.");
    return outcome;
}

// The first tile of |tiles| that the tool cannot draw, reported as the
// tool reports it.
void report_first_beyond_limit(const Run& run, const TileSource& source,
                               std::span<const std::uint16_t> tiles)
{
    for (const std::uint16_t reference : tiles) {
        const ResolvedTile tile = resolve_tile(source, reference);
        if (tile.beyond_limit) {
            report_beyond_limit(run.sink, tile.number);
            return;
        }
    }
}

Outcome thumbnail_stage(Run& run, int layer, std::uint32_t max_side, const char* level_path,
                        const char* picture_path)
{
    const auto index = static_cast<std::size_t>(layer - 1);
    // Never negative: read_level_info refuses a defined layer with a
    // negative related width or height.
    const auto rw = static_cast<std::uint64_t>(run.layers->related_width[index]);
    const auto h = static_cast<std::uint64_t>(run.layers->height[index]);
    if (rw == 0 || h == 0) {
        report_error(run.sink, "The first defined layer holds no tile.");
        return failed(run, Outcome::layer_empty);
    }
    TileSource source{};
    if (const TilesetFault fault = make_tile_source(source, *run.info, *run.level, *run.tileset);
        fault != TilesetFault::none) {
        report_error(run.sink, tileset_fault_text(fault));
        return failed(run, fault == TilesetFault::format ? Outcome::tileset_format
                                                         : Outcome::tileset_no_image);
    }
    // As the tool's picture: the rename at the end must not put the
    // thumbnail in the place of either input.
    if (picture_replaces_input(run, level_path, picture_path))
        return failed(run, Outcome::would_replace_input);

    const std::span<const std::uint16_t> tiles(run.tiles.get(), rw * h);
    const std::uint32_t scale = overview_scale(rw * kTileSide, h * kTileSide, max_side);
    // Both fit 32 bits: neither side exceeds max_side.
    const auto width = static_cast<std::uint32_t>(overview_side(rw, scale));
    const auto height = static_cast<std::uint32_t>(overview_side(h, scale));
    ThumbnailPng* png = thumbnail_begin(picture_path, width, height, run.sink);
    if (png == nullptr)
        return failed(run, Outcome::cannot_create);
    // Drawn and written a band of rows at a time, so that at most four
    // megabytes of the overview are held, however large the thumbnail.
    const std::uint64_t band = std::max<std::uint64_t>(1, kBandBytes / (std::uint64_t{width} * 4));
    for (std::uint64_t top = 0; top < height; top += band) {
        OverviewImage image;
        const Outcome drawn =
            make_overview(image, source, tiles, rw, h, scale, {0, top, std::uint64_t{width}, band});
        if (drawn != Outcome::done)
            thumbnail_abandon(png);
        if (drawn == Outcome::out_of_memory) {
            report_error(run.sink, "Could not allocate memory");
            return Outcome::record_not_allocated;
        }
        if (drawn != Outcome::done)
            return failed(run, drawn);
        // The overview shows such a tile in palette entry 0's colour; the
        // thumbnail, like the tool, refuses the layer.
        if (image.beyond_limit != 0) {
            thumbnail_abandon(png);
            report_first_beyond_limit(run, source, tiles);
            return failed(run, Outcome::beyond_limit);
        }
        if (thumbnail_write_rows(png, image.rgba.get(), image.height) != 0) {
            thumbnail_abandon(png);
            return failed(run, Outcome::library_error);
        }
    }
    if (thumbnail_end(png) != 0)
        return failed(run, Outcome::write_failed);
    return Outcome::done;
}

} // namespace

int first_defined_layer(const LayerTable& table)
{
    for (std::size_t i = 0; i < table.defined.size(); ++i)
        if (table.defined[i] != 0)
            return static_cast<int>(i + 1);
    return 0;
}

Outcome make_thumbnail(const char* level_path, std::uint32_t max_side, const char* picture_path,
                       const Sink* sink)
{
    InflateBudget budget{kUnaskedReadBudget};
    Run run;
    run.sink = sink;
    run.budget = &budget;
    Outcome outcome = read_level_stage(run, level_path, false);
    if (outcome != Outcome::done)
        return outcome;
    const int layer = first_defined_layer(*run.layers);
    if (layer == 0) {
        report_error(run.sink, "The level defines no layer.");
        return Outcome::no_layer;
    }
    const auto index = static_cast<std::size_t>(layer - 1);
    if (std::uint64_t{static_cast<std::uint32_t>(run.layers->related_width[index])} *
            static_cast<std::uint32_t>(run.layers->height[index]) >
        kMaxThumbnailTiles) {
        report_error(run.sink, "The first defined layer is too large for a thumbnail.");
        return Outcome::layer_too_large;
    }
    outcome = read_tileset_stage(run, level_path, layer, false);
    if (outcome == Outcome::done)
        outcome = tile_array_stage(run, layer);
    if (outcome == Outcome::done)
        outcome = thumbnail_stage(run, layer, max_side, level_path, picture_path);
    return outcome;
}
