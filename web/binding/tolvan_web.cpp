// The page's way into the tool: its workers call these through the module's
// exports, on files placed in the module's in-memory file system.
//
// A render is the tool's run() itself. A view reads the level and its
// tileset with the run's own stages (run/stages.h), so that the page
// says what the tool says about the same files, and draws what the picture
// would show from the same tile resolution (picture/tile_source.h,
// picture/overview.h): nothing of a run is copied here.
#include <emscripten/emscripten.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/file_name.h"
#include "base/memory.h"
#include "base/report.h"
#include "container/container.h"
#include "driver/driver.h"
#include "level/level.h"
#include "picture/overview.h"
#include "picture/tile_source.h"
#include "run/stages.h"

// The page's sink: each message to Module.tolvanMessage(kind, text) and
// each row of tiles drawn to Module.tolvanProgress(done, total), where the
// worker has set them; where it has not, the messages go to the standard
// streams as on the command line.
EM_JS(int, page_takes_events, (), { return typeof Module['tolvanMessage'] == 'function' ? 1 : 0; });
EM_JS(void, page_message, (int kind, const char* text, int length),
      { Module['tolvanMessage'](kind, UTF8ToString(text, length)); });
EM_JS(void, page_progress, (double done, double total), {
    if (typeof Module['tolvanProgress'] == 'function')
        Module['tolvanProgress'](done, total);
});

namespace {

// What a view holds: the records of a run that has read the level and,
// once a layer is shown, the tileset and that layer's tile array.
struct View {
    Run run;
    Outcome outcome = Outcome::done; // of the last tolvan_read_level or tolvan_view_layer
    InflateBudget budget{};          // for a level read unasked (tolvan_read_level's |unasked|)
    bool tileset_read = false;
    int layer = 0; // the layer whose tiles run.tiles holds, 0 for none
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    TileSource source{};
    OverviewImage pixels; // the last region drawn, until the next
};

View g_view;

// One cell of the layer as tolvan_view_cell tells it: ResolvedTile's
// fields, each widened to 32 bits, in the order tolvan_view_cell_fields
// names them.
struct ViewCell {
    std::uint32_t reference;
    std::uint32_t flipped;
    std::uint32_t number;
    std::uint32_t beyond_limit;
    std::uint32_t animated;
    std::uint32_t record;
    std::uint32_t drawn;
    std::uint32_t offset;
    std::uint32_t repairs;
};
constexpr const char* kViewCellFields =
    "reference flipped number beyond_limit animated record drawn offset repairs";
static_assert(sizeof(ViewCell) == 9 * sizeof(std::uint32_t));

ViewCell g_cell{};

// The tiles of the tileset view and the cell mask of the highlight, each
// valid until the next call that makes one.
std::unique_ptr<std::uint8_t[], FreeMemory> g_tiles;
std::unique_ptr<std::uint8_t[], FreeMemory> g_mask;

// The last name that tolvan_portable_path and its kin made.
std::string g_name;

void to_page(void* /*context*/, MessageKind kind, const char* text, std::size_t length)
{
    if (page_takes_events() == 0) {
        stdio_sink()->message(nullptr, kind, text, length);
        return;
    }
    page_message(static_cast<int>(kind), text, static_cast<int>(length));
}

void progress_to_page(void* /*context*/, std::uint64_t done, std::uint64_t total)
{
    page_progress(static_cast<double>(done), static_cast<double>(total));
}

constexpr Sink kPageSink{nullptr, to_page, progress_to_page};

// A position or an extent that the page passes, in pixels or cells: any
// double of JavaScript's. False for NaN and below 0; one beyond every
// layer (an infinity too) stands at 2^53, so that it is clipped as any
// other beyond the layer, and no conversion is asked of a value that no
// integer type holds.
bool page_count(double x, std::uint64_t& out)
{
    constexpr double kLimit = 9007199254740992.0; // 2^53: exact in a double
    if (!(x >= 0))
        return false;
    out = static_cast<std::uint64_t>(std::min(x, kLimit));
    return true;
}

// Layer |n| (1 to 8), or none.
bool layer_number(int n)
{
    return n >= 1 && n <= 8;
}

std::size_t layer_index(int n)
{
    return static_cast<std::size_t>(n - 1);
}

// Shows |layer| in |v|, as tolvan_view_layer describes.
Outcome view_layer(View& v, const char* level_path, int layer)
{
    v.layer = 0;
    v.pixels = OverviewImage{};
    if (!v.run.layers || !layer_number(layer))
        return Outcome::bad_request;
    // The run's reading of the tileset refuses a layer that the level does
    // not define, but a view reads the tileset once, for its first layer:
    // every layer asked for later is refused here, in the same words, before
    // its tile array would be looked for where the level holds none.
    if (v.run.layers->defined[layer_index(layer)] == 0) {
        report_error(v.run.sink, "The selected layer is not defined for the given level.");
        return Outcome::layer_not_defined;
    }
    if (!v.tileset_read) {
        const Outcome read = read_tileset_stage(v.run, level_path, layer, false);
        if (read != Outcome::done)
            return read;
        v.tileset_read = true;
    }
    if (const Outcome built = tile_array_stage(v.run, layer); built != Outcome::done)
        return built;
    if (const TilesetFault fault =
            make_tile_source(v.source, *v.run.info, *v.run.level, *v.run.tileset);
        fault != TilesetFault::none) {
        report_error(v.run.sink, tileset_fault_text(fault));
        return fault == TilesetFault::format ? Outcome::tileset_format : Outcome::tileset_no_image;
    }
    v.columns = static_cast<std::uint64_t>(v.run.layers->related_width[layer_index(layer)]);
    v.rows = static_cast<std::uint64_t>(v.run.layers->height[layer_index(layer)]);
    v.layer = layer;
    return Outcome::done;
}

} // namespace

extern "C" {

// The tool's run for the command line |argv|, exactly as main runs it, its
// messages and progress to the page as they come (standard output
// unbuffered where the worker takes no events, so that each dot reaches it
// as it is printed). The bytes are the same.
EMSCRIPTEN_KEEPALIVE int tolvan_run(int argc, const char* const* argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return run(argc, argv, &kPageSink);
}

// The kinds of message that Module.tolvanMessage receives, by number from
// 0, as the core lists them (message_kind_name, message_kind_stream): a
// JSON array of {"name": ..., "fd": ...}, fd the standard stream that the
// command line writes the kind to (1 output, 2 error).
EMSCRIPTEN_KEEPALIVE const char* tolvan_message_kinds()
{
    static char text[64 * message_kind_count + 2];
    if (text[0] == '\0') {
        char made[sizeof text];
        std::size_t at = 0;
        for (int k = 0; k <= message_kind_count; ++k) {
            const auto kind = static_cast<MessageKind>(k);
            const int n = k == message_kind_count
                              ? std::snprintf(made + at, sizeof made - at, "]")
                              : std::snprintf(made + at, sizeof made - at,
                                              R"(%c{"name":"%s","fd":%d})", k == 0 ? '[' : ',',
                                              message_kind_name(kind), message_kind_stream(kind));
            if (n < 0 || static_cast<std::size_t>(n) >= sizeof made - at)
                return "[]";
            at += static_cast<std::size_t>(n);
        }
        std::memcpy(text, made, at + 1);
    }
    return text;
}

// Starts a view of the level at |path|: reads it and its general
// information as a run does (read_level_stage, without dumps), with the
// same messages, summary lines and layer listing. With |unasked| (a pack's
// list and its thumbnails, which the player did not ask for one by one),
// the streams of the level and, later, of its tileset may inflate to
// kUnaskedReadBudget bytes together; otherwise to what the tool allows.
// The status is the stage's; on success tolvan_tileset_name,
// tolvan_layer_* and tolvan_level_* tell what was read.
EMSCRIPTEN_KEEPALIVE int tolvan_read_level(const char* path, int unasked)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    g_view.run = Run{};
    g_view.run.sink = &kPageSink;
    g_view.budget = InflateBudget{kUnaskedReadBudget};
    g_view.run.budget = unasked != 0 ? &g_view.budget : nullptr;
    g_view.tileset_read = false;
    g_view.layer = 0;
    g_view.pixels = OverviewImage{};
    g_view.outcome = read_level_stage(g_view.run, path, false);
    return exit_status(g_view.outcome);
}

// The facts of the level read, from its header: its version (as the
// 16-bit field holds it, signed), its name (the header's 32 bytes up to
// the first NUL), whether it is hidden, and the file size it records.
EMSCRIPTEN_KEEPALIVE int tolvan_level_version()
{
    return g_view.run.level ? g_view.run.level->version : 0;
}
EMSCRIPTEN_KEEPALIVE const char* tolvan_level_name()
{
    static char name[33];
    name[0] = '\0';
    if (g_view.run.level) {
        std::memcpy(name, g_view.run.level->level_name.data(), 32);
        name[32] = '\0';
    }
    return name;
}
EMSCRIPTEN_KEEPALIVE int tolvan_level_hidden()
{
    return g_view.run.level && g_view.run.level->hide_level != 0 ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double tolvan_level_file_size()
{
    return g_view.run.level ? static_cast<double>(g_view.run.level->file_size) : 0;
}

// The tileset file name that the level read names ("" before one is read).
EMSCRIPTEN_KEEPALIVE const char* tolvan_tileset_name()
{
    return g_view.run.info ? g_view.run.info->tileset_name : "";
}

// The layer table of the level read, for layer |n| (1 to 8); 0 for any
// other n or before a level is read.
EMSCRIPTEN_KEEPALIVE int tolvan_layer_defined(int n)
{
    return layer_number(n) && g_view.run.layers && g_view.run.layers->defined[layer_index(n)] != 0
               ? 1
               : 0;
}
EMSCRIPTEN_KEEPALIVE int tolvan_layer_width(int n)
{
    return layer_number(n) && g_view.run.layers ? g_view.run.layers->width[layer_index(n)] : 0;
}
EMSCRIPTEN_KEEPALIVE int tolvan_layer_related_width(int n)
{
    return layer_number(n) && g_view.run.layers ? g_view.run.layers->related_width[layer_index(n)]
                                                : 0;
}
EMSCRIPTEN_KEEPALIVE int tolvan_layer_height(int n)
{
    return layer_number(n) && g_view.run.layers ? g_view.run.layers->height[layer_index(n)] : 0;
}

// Shows layer |layer| of the level read from |level_path|: the first time,
// the tileset is read as a run reads it for that layer
// (read_tileset_stage), then the layer's tile array is built as the run
// builds it (tile_array_stage), with their messages and summary lines. A
// tileset that the picture would refuse is reported in the picture's words.
// The status is that of the first stage that failed; 0 when the layer can
// be drawn (tolvan_view_columns, tolvan_view_rows give its size).
EMSCRIPTEN_KEEPALIVE int tolvan_view_layer(const char* level_path, int layer)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    g_view.outcome = view_layer(g_view, level_path, layer);
    return exit_status(g_view.outcome);
}

// What the last tolvan_read_level or tolvan_view_layer came to, by name
// (outcome_name: "done", "out_of_memory", "cannot_open", ...), so that
// the page decides by the value, never by the words of a message.
EMSCRIPTEN_KEEPALIVE const char* tolvan_outcome()
{
    return outcome_name(g_view.outcome);
}

EMSCRIPTEN_KEEPALIVE double tolvan_view_columns()
{
    return static_cast<double>(g_view.columns);
}
EMSCRIPTEN_KEEPALIVE double tolvan_view_rows()
{
    return static_cast<double>(g_view.rows);
}

// The pixels of the region |left|, |top|, |width| x |height| (clipped to
// the layer) of the layer shown, at |scale|: 1 for the picture itself
// (make_picture_region), a power of two from 2 on for its averaged overview
// (make_overview), the region then in overview pixels. RGBA, row by row,
// tolvan_view_pixels_width x tolvan_view_pixels_height of them, valid until
// the next call; null when no layer is shown or the pixels cannot be made.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tolvan_view_pixels(double scale, double left, double top,
                                                            double width, double height)
{
    View& v = g_view;
    v.pixels = OverviewImage{};
    OverviewRegion region{};
    if (v.layer == 0 || !(scale >= 1 && scale <= 4294967295.0) || !page_count(left, region.left) ||
        !page_count(top, region.top) || !page_count(width, region.width) ||
        !page_count(height, region.height))
        return nullptr;
    const std::span<const std::uint16_t> tiles(v.run.tiles.get(), v.columns * v.rows);
    const Outcome drawn =
        scale == 1 ? make_picture_region(v.pixels, v.source, tiles, v.columns, v.rows, region)
                   : make_overview(v.pixels, v.source, tiles, v.columns, v.rows,
                                   static_cast<std::uint32_t>(scale), region);
    if (drawn != Outcome::done) {
        v.pixels = OverviewImage{};
        return nullptr;
    }
    return v.pixels.rgba.get();
}

EMSCRIPTEN_KEEPALIVE int tolvan_view_pixels_width()
{
    return static_cast<int>(g_view.pixels.width);
}
EMSCRIPTEN_KEEPALIVE int tolvan_view_pixels_height()
{
    return static_cast<int>(g_view.pixels.height);
}

// What the cell at |column|, |row| of the layer shown draws, as
// resolve_tile tells it; null outside the layer. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const ViewCell* tolvan_view_cell(double column, double row)
{
    const View& v = g_view;
    if (v.layer == 0 || !(column >= 0 && column < static_cast<double>(v.columns)) ||
        !(row >= 0 && row < static_cast<double>(v.rows)))
        return nullptr;
    const std::uint64_t at =
        static_cast<std::uint64_t>(row) * v.columns + static_cast<std::uint64_t>(column);
    const ResolvedTile t = resolve_tile(v.source, v.run.tiles[at]);
    g_cell = ViewCell{t.reference,
                      t.flipped ? 1u : 0u,
                      t.number,
                      t.beyond_limit ? 1u : 0u,
                      t.animated ? 1u : 0u,
                      t.record,
                      t.drawn,
                      t.offset,
                      t.repairs};
    return &g_cell;
}

// The names of ViewCell's fields, in order, separated by spaces.
EMSCRIPTEN_KEEPALIVE const char* tolvan_view_cell_fields()
{
    return kViewCellFields;
}

// The scale at which the page shows a picture of |width| x |height| pixels
// in at most |max_side| pixels a side: the core's overview_scale, the one
// the thumbnailer uses too. 0 for sizes out of range (negative, or a side
// of less than 1).
EMSCRIPTEN_KEEPALIVE double tolvan_overview_scale(double width, double height, double max_side)
{
    constexpr double kLimit = 9007199254740992.0; // 2^53: exact in a double
    if (!(width >= 0 && height >= 0 && max_side >= 1) || width > kLimit || height > kLimit ||
        max_side > kLimit)
        return 0;
    return overview_scale(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                          static_cast<std::uint64_t>(max_side));
}

// The overview's side in pixels for |tiles| tiles at |scale|
// (overview_side); 0 for a scale below 1.
EMSCRIPTEN_KEEPALIVE double tolvan_overview_side(double tiles, double scale)
{
    if (!(tiles >= 0 && scale >= 1 && scale <= 4294967295.0) || tiles > 9007199254740992.0)
        return 0;
    return static_cast<double>(
        overview_side(static_cast<std::uint64_t>(tiles), static_cast<std::uint32_t>(scale)));
}

// The core's constants that the page's drawing needs, as one JSON object:
// the side of a tile in pixels (kTileSide) and the bits of ViewCell's
// repairs field (TileRepair).
EMSCRIPTEN_KEEPALIVE const char* tolvan_constants()
{
    static char text[160];
    if (text[0] == '\0')
        std::snprintf(text, sizeof text,
                      "{\"tile_side\":%zu,\"repair_animated\":%d,\"repair_number\":%d,"
                      "\"repair_offset\":%d}",
                      kTileSide, int{kRepairAnimated}, int{kRepairNumber}, int{kRepairOffset});
    return text;
}

// Which of the folder's names is the tileset that a level names |name|,
// by the core's own rule (choose_tileset): the folder holds |count| names,
// the |i|th |lengths|[i] bytes long, one after another in |bytes|, so that
// any byte, a line end or a NUL too, belongs to its name and none can
// part or join names. The index of the chosen name, the exact name first,
// else the one that matches in another letter case; -1 when none matches
// (and for a negative |count|), -2 when several match in other letter
// cases and none exactly (not found either), -3 when memory ran out.
EMSCRIPTEN_KEEPALIVE int tolvan_choose_tileset(const char* name, int count,
                                               const std::uint32_t* lengths, const char* bytes)
{
    try {
        std::vector<std::string> names;
        names.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        std::uint64_t at = 0;
        for (int i = 0; i < count; ++i) {
            names.emplace_back(bytes + at, lengths[i]);
            at += lengths[i];
        }
        const TilesetChoice choice = choose_tileset(name, names);
        switch (choice.match) {
        case TilesetMatch::exact:
        case TilesetMatch::other_case:
            return static_cast<int>(choice.index);
        case TilesetMatch::none:
            return -1;
        case TilesetMatch::ambiguous:
            return -2;
        }
    } catch (const std::bad_alloc&) {
    }
    return -3;
}

// The words in which the tool describes the system error |error| (as after
// a system error's colon), for a file-system error met outside the tool's
// own calls.
EMSCRIPTEN_KEEPALIVE const char* tolvan_error_text(int error)
{
    return error_description(error);
}

// The tileset of the layer shown, as a view of its own: the number of its
// tile slots (0 while no layer is shown).
EMSCRIPTEN_KEEPALIVE int tolvan_tileset_slots()
{
    return g_view.layer == 0 ? 0 : static_cast<int>(g_view.source.slots);
}

// The images of slots |first| to |first| + |count| - 1 (clipped to the
// tileset) as the picture colours them (picture_colours), RGBA, one 32 x 32
// tile under the other: 32 pixels wide, 32 x the slots drawn high. A slot
// whose offset lies outside data2 shows offset 0's image, as the picture
// would. Null while no layer is shown or when memory runs out.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tolvan_tileset_pixels(int first, int count)
{
    const View& v = g_view;
    g_tiles.reset();
    if (v.layer == 0 || first < 0 || count <= 0 ||
        static_cast<std::uint32_t>(first) >= v.source.slots)
        return nullptr;
    const std::uint32_t n = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(count), v.source.slots - static_cast<std::uint32_t>(first));
    g_tiles.reset(static_cast<std::uint8_t*>(allocate_zeroed(std::uint64_t{n} * kTileBytes, 4)));
    if (!g_tiles)
        return nullptr;
    const PictureColours colours = picture_colours(v.source.palette);
    for (std::uint32_t i = 0; i < n; ++i) {
        ResolvedTile tile{};
        resolve_slot(v.source, static_cast<std::uint32_t>(first) + i, tile);
        colour_pixels(g_tiles.get() + std::size_t{i} * kTileBytes * 4, tile_image(v.source, tile),
                      kTileBytes, colours);
    }
    return g_tiles.get();
}

// How many cells of the layer shown draw tile slot |slot| (the slot whose
// image resolve_tile gives them); -1 while no layer is shown.
EMSCRIPTEN_KEEPALIVE double tolvan_cells_drawing(double slot)
{
    const View& v = g_view;
    if (v.layer == 0)
        return -1;
    std::uint64_t count = 0;
    for (std::uint64_t at = 0; at < v.columns * v.rows; ++at) {
        const ResolvedTile t = resolve_tile(v.source, v.run.tiles[at]);
        if (!t.beyond_limit && t.drawn == slot)
            ++count;
    }
    return static_cast<double>(count);
}

// One byte per cell of the region |left|, |top|, |columns| x |rows| of
// cells (clipped to the layer), row by row: 1 where the cell draws tile
// slot |slot|, else 0. Valid until the next call; null while no layer is
// shown, for an empty region, or when memory runs out.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tolvan_region_drawing(double slot, double left, double top,
                                                               double columns, double rows)
{
    const View& v = g_view;
    g_mask.reset();
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t wanted_columns = 0;
    std::uint64_t wanted_rows = 0;
    if (v.layer == 0 || !page_count(left, x0) || !page_count(top, y0) ||
        !page_count(columns, wanted_columns) || !page_count(rows, wanted_rows) ||
        wanted_columns == 0 || wanted_rows == 0 || x0 >= v.columns || y0 >= v.rows)
        return nullptr;
    const std::uint64_t w = std::min(wanted_columns, v.columns - x0);
    const std::uint64_t h = std::min(wanted_rows, v.rows - y0);
    g_mask.reset(static_cast<std::uint8_t*>(allocate_zeroed(w * h, 1)));
    if (!g_mask)
        return nullptr;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const ResolvedTile t =
                resolve_tile(v.source, v.run.tiles[(y0 + y) * v.columns + x0 + x]);
            g_mask[y * w + x] = !t.beyond_limit && t.drawn == slot ? 1 : 0;
        }
    return g_mask.get();
}

// The names the page gives what it writes, by the tool's one rule
// (base/file_name.h): |path| made portable, the |n|th name for a taken
// one, a name quoted for a report. Each valid until the next call of any
// of the three.
EMSCRIPTEN_KEEPALIVE const char* tolvan_portable_path(const char* path)
{
    g_name = portable_path(path);
    return g_name.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* tolvan_numbered_name(const char* name, int n)
{
    g_name = numbered_name(name, static_cast<unsigned>(n));
    return g_name.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* tolvan_quoted_text(const char* text)
{
    g_name = quoted_text(text);
    return g_name.c_str();
}

// The CRC-32 of the file at |path| (the picture a run wrote), as zlib
// computes it and a ZIP entry records it, so that the page's thread never
// reads a picture to make its entry; read in pieces, with no allocation.
// -1 when the file cannot be read.
EMSCRIPTEN_KEEPALIVE double tolvan_file_crc32(const char* path)
{
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, Close> file(std::fopen(path, "rb"));
    if (!file)
        return -1;
    static unsigned char piece[1 << 16];
    uLong crc = crc32_z(0, nullptr, 0);
    for (;;) {
        const std::size_t n = std::fread(piece, 1, sizeof piece, file.get());
        if (n == 0)
            break;
        crc = crc32_z(crc, piece, n);
    }
    if (std::ferror(file.get()) != 0)
        return -1;
    return static_cast<double>(crc);
}

} // extern "C"
