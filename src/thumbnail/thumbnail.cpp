#include "thumbnail/thumbnail.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <span>

#include "base/memory.h"
#include "base/platform.h"
#include "base/report.h"
#include "driver/version.h"
#include "picture/picture.h"
#include "picture/tile_source.h"
#include "run/stages.h"
#include "thumbnail/thumbnail_png.h"

namespace {

// The most of the thumbnail drawn at once, in bytes.
constexpr std::uint64_t kBandBytes = std::uint64_t{4} << 20;

// The streams each file keeps (InflateBudget): level data1 (general
// information, animation records), data3 and data4 (the tile array's
// source); tileset data1 (palette, offsets) and data2 (images).
constexpr std::uint8_t kLevelStreamsRead = 0b1101;
constexpr std::uint8_t kTilesetStreamsRead = 0b0011;

constexpr const char* kSoftware = "tolvan2png-thumbnail " TOLVAN2PNG_VERSION;

// A failure of the thumbnail stage: its summary line, then the outcome.
Outcome failed(const Run& run, Outcome outcome)
{
    report_error(run.sink, "Could not make the thumbnail.");
    return outcome;
}

// Whether |tiles| hold a tile that the tool cannot draw, which is then
// reported as the tool reports it: the thumbnail, like the tool, refuses
// the layer, before its file is opened.
bool reported_beyond_limit(const Run& run, const TileSource& source,
                           std::span<const std::uint16_t> tiles)
{
    const auto first = std::ranges::find_if(tiles, [&](std::uint16_t reference) {
        return resolve_tile(source, reference).beyond_limit;
    });
    const bool found = first != tiles.end();
    if (found)
        report_beyond_limit(run.sink, resolve_tile(source, *first).number);
    return found;
}

// The first picture pixel of box |i| of a tile cut into |per_side| boxes a
// side: the boxes differ by at most one pixel where per_side does not
// divide 32.
std::uint32_t box_start(std::uint32_t i, std::uint32_t per_side)
{
    return i * kTileSide / per_side;
}

std::uint8_t rounded_mean(std::uint64_t sum, std::uint64_t count)
{
    return static_cast<std::uint8_t>((sum * 2 + count) / (count * 2));
}

// The layer to draw: its tile references and the geometry that fits it.
struct Layer {
    std::span<const std::uint16_t> tiles;
    std::uint64_t columns;
    std::uint64_t rows;
    ThumbnailGeometry geometry;

    std::uint16_t at(std::uint64_t column, std::uint64_t row) const
    {
        return tiles[row * columns + column];
    }
};

// What a pixel of the tool's picture scaled down shows, memoised per tile
// image: the tile_pixels x tile_pixels box means of each image (mirrored
// or not, since the boxes are not symmetric where tile_pixels does not
// divide 32), or, when pixels stand for several tiles, each image's colour
// sums. A slot whose offset needed repair draws offset 0's image, which
// has a key of its own after the last slot.
class PictureMeans {
public:
    PictureMeans(const TileSource& source, const Layer& layer) : source_(source), layer_(layer) {}

    // Takes the colours and the memo's memory; false when memory runs out.
    bool allocate()
    {
        colours_ = picture_colours(source_.palette);
        const std::uint64_t keys = (std::uint64_t{source_.slots} + 1) * 2;
        const std::uint64_t k = layer_.geometry.tile_pixels;
        per_key_ = layer_.geometry.pixel_tiles > 1 ? 3 * sizeof(std::uint32_t) : k * k * 3;
        values_.reset(static_cast<std::uint8_t*>(allocate_zeroed(keys, per_key_)));
        filled_.reset(static_cast<std::uint8_t*>(allocate_zeroed(keys, 1)));
        return values_ && filled_;
    }

    // Draws rows [top, top + count) of the thumbnail into |rgba| (4 bytes a
    // pixel). The layer holds no tile beyond the limit (reported_beyond_limit).
    void draw(std::uint64_t top, std::uint64_t count, std::uint8_t* rgba)
    {
        const ThumbnailGeometry& g = layer_.geometry;
        for (std::uint64_t y = top; y < top + count; ++y) {
            for (std::uint64_t x = 0; x < g.width; ++x, rgba += 4) {
                if (g.pixel_tiles > 1)
                    block_mean(x, y, rgba);
                else
                    box_mean(x, y, rgba);
                rgba[3] = 255;
            }
        }
    }

private:
    std::size_t key_of(const ResolvedTile& tile) const
    {
        const std::size_t slot = (tile.repairs & kRepairOffset) != 0 ? source_.slots : tile.drawn;
        return slot * 2 + (tile.flipped ? 1 : 0);
    }

    const std::uint8_t* colour(std::uint8_t index) const
    {
        return colours_.data() + 3 * std::size_t{index};
    }

    std::uint8_t* values(std::size_t key) { return values_.get() + key * per_key_; }

    // The box means of |tile|'s image as drawn.
    const std::uint8_t* boxes(const ResolvedTile& tile)
    {
        const std::size_t key = key_of(tile);
        std::uint8_t* means = values(key);
        if (filled_[key] != 0)
            return means;
        filled_[key] = 1;
        const std::uint8_t* image = tile_image(source_, tile);
        const std::uint32_t k = layer_.geometry.tile_pixels;
        for (std::uint32_t j = 0; j < k; ++j) {
            for (std::uint32_t i = 0; i < k; ++i) {
                std::array<std::uint64_t, 3> sum{};
                std::uint64_t n = 0;
                for (std::uint32_t py = box_start(j, k); py < box_start(j + 1, k); ++py) {
                    for (std::uint32_t px = box_start(i, k); px < box_start(i + 1, k); ++px) {
                        const std::uint32_t from = tile.flipped ? kTileSide - 1 - px : px;
                        const std::uint8_t* c = colour(image[py * kTileSide + from]);
                        sum[0] += c[0];
                        sum[1] += c[1];
                        sum[2] += c[2];
                        ++n;
                    }
                }
                for (std::size_t c = 0; c < 3; ++c)
                    means[(std::size_t{j} * k + i) * 3 + c] = rounded_mean(sum[c], n);
            }
        }
        return means;
    }

    // The colour sums of |tile|'s whole image (a mirror does not change them).
    const std::uint32_t* sums(const ResolvedTile& tile)
    {
        const std::size_t key = key_of(tile) & ~std::size_t{1};
        auto* sums = reinterpret_cast<std::uint32_t*>(values(key));
        if (filled_[key] != 0)
            return sums;
        filled_[key] = 1;
        const std::uint8_t* image = tile_image(source_, tile);
        for (std::size_t p = 0; p < kTileBytes; ++p) {
            const std::uint8_t* c = colour(image[p]);
            sums[0] += c[0];
            sums[1] += c[1];
            sums[2] += c[2];
        }
        return sums;
    }

    void box_mean(std::uint64_t x, std::uint64_t y, std::uint8_t* to)
    {
        const std::uint32_t k = layer_.geometry.tile_pixels;
        const ResolvedTile tile = resolve_tile(source_, layer_.at(x / k, y / k));
        std::copy_n(boxes(tile) + ((y % k) * k + x % k) * 3, 3, to);
    }

    void block_mean(std::uint64_t x, std::uint64_t y, std::uint8_t* to)
    {
        const std::uint64_t t = layer_.geometry.pixel_tiles;
        const std::uint64_t row_end = std::min((y + 1) * t, layer_.rows);
        const std::uint64_t column_end = std::min((x + 1) * t, layer_.columns);
        std::array<std::uint64_t, 3> total{};
        std::uint64_t tiles = 0;
        for (std::uint64_t row = y * t; row < row_end; ++row) {
            for (std::uint64_t column = x * t; column < column_end; ++column, ++tiles) {
                const std::uint32_t* s = sums(resolve_tile(source_, layer_.at(column, row)));
                for (std::size_t c = 0; c < 3; ++c)
                    total[c] += s[c];
            }
        }
        for (std::size_t c = 0; c < 3; ++c)
            to[c] = rounded_mean(total[c], tiles * kTileBytes);
    }

    const TileSource& source_;
    const Layer& layer_;
    PictureColours colours_{};
    std::size_t per_key_ = 0;
    std::unique_ptr<std::uint8_t[], FreeMemory> values_;
    std::unique_ptr<std::uint8_t[], FreeMemory> filled_;
};

// Draws rows [top, top + count) of the layout thumbnail into |rgba|.
void draw_layout(const Layer& layer, std::uint32_t tile_limit, std::uint64_t top,
                 std::uint64_t count, std::uint8_t* rgba)
{
    const ThumbnailGeometry& g = layer.geometry;
    // The cell of a pixel: the tile it is part of, or the tile at the
    // centre of the block it stands for.
    const auto cell = [&](std::uint64_t at, std::uint64_t limit) {
        if (g.pixel_tiles == 1)
            return at / g.tile_pixels;
        return std::min(at * g.pixel_tiles + g.pixel_tiles / 2, limit - 1);
    };
    for (std::uint64_t y = top; y < top + count; ++y) {
        const std::uint64_t row = cell(y, layer.rows);
        for (std::uint64_t x = 0; x < g.width; ++x, rgba += 4) {
            const std::uint16_t reference = layer.at(cell(x, layer.columns), row);
            const LayoutColour c = layout_colour(reference & ~tile_limit);
            rgba[0] = c.red;
            rgba[1] = c.green;
            rgba[2] = c.blue;
            rgba[3] = 255;
        }
    }
}

// What the thumbnail is drawn from: the picture, or the layout alone with
// the words of its Description.
struct Drawing {
    const char* layout_description = nullptr; // null: the picture
};

Outcome thumbnail_stage(Run& run, int layer_number, std::uint32_t max_side, const char* level_path,
                        const char* picture_path, Drawing drawing)
{
    const auto index = static_cast<std::size_t>(layer_number - 1);
    // Never negative: read_level_info refuses a defined layer with a
    // negative related width or height.
    const auto rw = static_cast<std::uint64_t>(run.layers->related_width[index]);
    const auto h = static_cast<std::uint64_t>(run.layers->height[index]);
    if (rw == 0 || h == 0) {
        report_error(run.sink, "The first defined layer holds no tile.");
        return failed(run, Outcome::layer_empty);
    }
    const bool layout = drawing.layout_description != nullptr;
    TileSource source{};
    if (!layout) {
        if (const TilesetFault fault =
                make_tile_source(source, *run.info, *run.level, *run.tileset);
            fault != TilesetFault::none) {
            report_error(run.sink, tileset_fault_text(fault));
            return failed(run, fault == TilesetFault::format ? Outcome::tileset_format
                                                             : Outcome::tileset_no_image);
        }
    }
    // As the tool's picture: the thumbnail must not be written into either
    // input.
    if (run.tileset_file != nullptr ? picture_replaces_input(run, level_path, picture_path)
                                    : same_file(picture_path, level_path)) {
        if (run.tileset_file == nullptr)
            report_error(run.sink, "The picture would replace the level or the tileset file.");
        return failed(run, Outcome::would_replace_input);
    }

    const Layer layer{{run.tiles.get(), rw * h}, rw, h, thumbnail_geometry(rw, h, max_side)};
    const ThumbnailGeometry& g = layer.geometry;
    PictureMeans means(source, layer);
    // Drawn and written a band of rows at a time, so that at most four
    // megabytes of the thumbnail are held, however large it is.
    const std::uint64_t band =
        std::max<std::uint64_t>(1, kBandBytes / (std::uint64_t{g.width} * 4));
    const std::unique_ptr<std::uint8_t[], FreeMemory> rgba(static_cast<std::uint8_t*>(
        allocate_zeroed(std::min<std::uint64_t>(band, g.height) * g.width, 4)));
    if (!rgba || (!layout && !means.allocate())) {
        report_error(run.sink, "Could not allocate memory");
        return Outcome::record_not_allocated;
    }
    if (!layout && reported_beyond_limit(run, source, layer.tiles))
        return failed(run, Outcome::beyond_limit);
    const ThumbnailText texts[] = {{"Software", kSoftware},
                                   {"Description", drawing.layout_description}};
    ThumbnailPng* png =
        thumbnail_begin(picture_path, g.width, g.height, texts, layout ? 2 : 0, run.sink);
    if (png == nullptr)
        return failed(run, Outcome::cannot_create);
    for (std::uint64_t top = 0; top < g.height; top += band) {
        const std::uint64_t rows = std::min<std::uint64_t>(band, g.height - top);
        if (layout)
            draw_layout(layer, static_cast<std::uint16_t>(run.info->tile_limit), top, rows,
                        rgba.get());
        else
            means.draw(top, rows, rgba.get());
        if (thumbnail_write_rows(png, rgba.get(), static_cast<std::uint32_t>(rows)) != 0) {
            thumbnail_abandon(png);
            return failed(run, Outcome::library_error);
        }
    }
    if (thumbnail_end(png) != 0)
        return failed(run, Outcome::write_failed);
    return Outcome::done;
}

// The fixed palette of layouts: 32 colours of hues spread round the
// circle at four lightnesses, so that neighbours in it differ clearly.
constexpr std::array<LayoutColour, 32> kLayoutPalette = {{
    {156, 22, 22},   {54, 104, 226},  {193, 237, 130}, {201, 29, 179},  {36, 143, 125},
    {209, 146, 71},  {162, 141, 226}, {52, 184, 46},   {138, 40, 73},   {77, 156, 203},
    {216, 223, 144}, {151, 52, 178},  {9, 170, 89},    {244, 80, 37},   {119, 130, 248},
    {89, 218, 11},   {156, 22, 112},  {54, 220, 226},  {237, 210, 130}, {107, 29, 201},
    {36, 143, 53},   {209, 71, 89},   {141, 177, 226}, {144, 184, 46},  {138, 40, 138},
    {77, 203, 166},  {223, 177, 144}, {67, 52, 178},   {36, 170, 9},    {244, 37, 132},
    {119, 216, 248}, {218, 209, 11},
}};

// Why a tileset that could not be opened gives a layout: the system's
// reason, as the Description says it. A reason not listed (memory or
// descriptors run out, a read error) fails the thumbnail as it fails the
// tool: the tileset may well be there.
const char* layout_description(int error)
{
    struct Reason {
        int error;
        const char* description;
    };
    static constexpr Reason kReasons[] = {
        {ENOENT, kLayoutNotFound}, {ENOTDIR, kLayoutNotFound}, {EACCES, kLayoutNotOpened},
        {EPERM, kLayoutNotOpened}, {ELOOP, kLayoutNotOpened},  {ENAMETOOLONG, kLayoutNotOpened},
    };
    for (const Reason& reason : kReasons)
        if (reason.error == error)
            return reason.description;
    return nullptr;
}

} // namespace

int first_defined_layer(const LayerTable& table)
{
    for (std::size_t i = 0; i < table.defined.size(); ++i)
        if (table.defined[i] != 0)
            return static_cast<int>(i + 1);
    return 0;
}

ThumbnailGeometry thumbnail_geometry(std::uint64_t columns, std::uint64_t rows,
                                     std::uint32_t max_side)
{
    const std::uint64_t longer = std::max(columns, rows);
    ThumbnailGeometry g;
    if (longer <= max_side) {
        g.tile_pixels =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kTileSide, max_side / longer));
        g.width = static_cast<std::uint32_t>(columns * g.tile_pixels);
        g.height = static_cast<std::uint32_t>(rows * g.tile_pixels);
        return g;
    }
    g.pixel_tiles = (longer + max_side - 1) / max_side;
    g.width = static_cast<std::uint32_t>((columns + g.pixel_tiles - 1) / g.pixel_tiles);
    g.height = static_cast<std::uint32_t>((rows + g.pixel_tiles - 1) / g.pixel_tiles);
    return g;
}

LayoutColour layout_colour(std::uint32_t tile_number)
{
    // Fibonacci hashing: consecutive numbers (a tileset's variants of one
    // wall sit side by side) land far apart in the palette.
    return kLayoutPalette[(tile_number * 0x9E3779B1u) >> 27];
}

Outcome make_thumbnail(const char* level_path, std::uint32_t max_side, const char* picture_path,
                       const Sink* sink)
{
    InflateBudget budget{kUnaskedReadBudget};
    budget.level_streams_kept = kLevelStreamsRead;
    budget.tileset_streams_kept = kTilesetStreamsRead;
    // Of level data3, only what a word reference can reach: a data3 padded
    // to the budget would otherwise be held whole while the tile array is
    // built beside it.
    budget.level_bytes_held[2] = kLevelData3Reachable;
    // Of tileset data2, only the images that its slots name.
    TileImagePlan images;
    budget.tileset_pieces = plan_tile_images;
    budget.pieces_context = &images;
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
    Drawing drawing;
    outcome = read_tileset_stage(run, level_path, layer, false);
    if (outcome == Outcome::tileset_ambiguous || outcome == Outcome::cannot_open) {
        drawing.layout_description = layout_description(run.error);
        if (drawing.layout_description != nullptr)
            outcome = Outcome::done;
    }
    if (outcome == Outcome::done)
        outcome = tile_array_stage(run, layer);
    if (outcome != Outcome::done)
        return outcome;
    // Nothing reads the tile array's source streams once it is built.
    for (const std::size_t source : {std::size_t{2}, std::size_t{3}}) {
        run.level->streams[source]->data.reset();
        run.level->streams[source]->held = 0;
    }
    return thumbnail_stage(run, layer, max_side, level_path, picture_path, drawing);
}
