// fuzz_page: the page's binding (web/binding/tolvan_web.cpp), compiled natively as
// it is, called as the page's worker calls it.
//
// The input is framed as framing.h describes for fuzz_page: a level file,
// a tileset file and the requests of a view, one after another. The
// harness does what web/worker.js does with each: an open places the
// level in an emptied working directory (a per-process scratch directory,
// as the worker's in-memory /work), reads it, places the tileset under
// the name the level gives, asks the core which file of the listing (the
// folder's, or one of the input's own, any bytes) is the tileset, and
// shows the first defined layer; then layers, overviews, pixels of
// regions, cells, tiles of the tileset, the cells that draw a slot, the
// names the page writes and renders, each with the input's numbers, any
// double or any 32-bit integer as JavaScript passes them.
//
// Beyond what the sanitizers see, each answer must keep the promise of
// its entry point: a status of 0, 1 or 2 and an outcome of the core's own
// vocabulary that gives that status; the chosen tileset the core's
// choice among the same names; a view of the layer's size; pixels, tiles
// and masks of the size they say, every byte readable, a mask of 0 and 1
// whose ones over the layer are the cells that draw the slot; no cell
// outside the layer; names as the core makes them; every message of a
// kind that the binding's table names, the table being the core's. The
// binding's state lives on from request to request as in a worker, and
// every input starts from a view that has read nothing.
//
// Inputs refused (skipped, which is not a finding), as in fuzz_job: a
// declared uncompressed stream above 1 MiB, and a request to show a layer
// of more than 4096 tiles or to render one of more than 256 (the render is
// the tool's run, which fuzz_job fuzzes whole).
#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/file_name.h"
#include "base/outcome.h"
#include "base/sink.h"
#include "framing.h"
#include "level/level.h"
#include "scratch.h"

// The binding's entry points (web/binding/tolvan_web.cpp).
extern "C" {
int tolvan_run(int argc, const char* const* argv);
const char* tolvan_message_kinds();
int tolvan_read_level(const char* path, int unasked);
const char* tolvan_tileset_name();
int tolvan_layer_defined(int n);
int tolvan_layer_related_width(int n);
int tolvan_layer_height(int n);
int tolvan_view_layer(const char* level_path, int layer);
const char* tolvan_outcome();
double tolvan_view_columns();
double tolvan_view_rows();
const std::uint8_t* tolvan_view_pixels(double scale, double left, double top, double width,
                                       double height);
int tolvan_view_pixels_width();
int tolvan_view_pixels_height();
const std::uint32_t* tolvan_view_cell(double column, double row);
double tolvan_overview_scale(double width, double height, double max_side);
double tolvan_overview_side(double tiles, double scale);
int tolvan_choose_tileset(const char* name, int count, const std::uint32_t* lengths,
                          const char* bytes);
int tolvan_tileset_slots();
const std::uint8_t* tolvan_tileset_pixels(int first, int count);
double tolvan_cells_drawing(double slot);
const std::uint8_t* tolvan_region_drawing(double slot, double left, double top, double columns,
                                          double rows);
const char* tolvan_portable_path(const char* path);
const char* tolvan_numbered_name(const char* name, int n);
const char* tolvan_quoted_text(const char* text);
}

namespace {

using tolvan_fuzz::PageRequest;

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

constexpr std::int32_t kMaxStreamSize = 1 << 20;
constexpr std::int64_t kMaxTiles = 4096;
// A render is the tool's run, which fuzz_job fuzzes whole; here only its
// way through the binding's sink, on small layers.
constexpr std::int64_t kMaxRenderedTiles = 256;
constexpr char kLevelName[] = "level.tvl";
constexpr char kPictureName[] = "picture.png";
constexpr std::size_t kTileSide = 32;

// Made on the first input, not at start-up: the parent process of
// libFuzzer's -fork mode runs no input and so leaves no directory behind.
tolvan_fuzz::Scratch& scratch()
{
    static tolvan_fuzz::Scratch s;
    return s;
}

// Reads the requests' bytes; 0 for whatever the input no longer holds.
struct Reader {
    std::span<const std::uint8_t> bytes;

    bool done() const { return bytes.empty(); }
    std::uint8_t byte()
    {
        if (bytes.empty())
            return 0;
        const std::uint8_t b = bytes.front();
        bytes = bytes.subspan(1);
        return b;
    }
    double number()
    {
        const std::uint8_t tag = byte();
        switch (tag >> 6) {
        case 0:
            return tag & 0x3F;
        case 1: {
            const unsigned low = byte();
            return low | (unsigned{byte()} << 8);
        }
        case 2: {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= std::uint64_t{byte()} << (8 * i);
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        default:
            return tolvan_fuzz::kSpecialNumbers[tag & 15];
        }
    }
    // A number as JavaScript hands it to a C int: ToInt32, modulo 2^32.
    int integer()
    {
        const double value = number();
        if (!std::isfinite(value))
            return 0;
        const double wrapped = std::fmod(std::trunc(value), 4294967296.0);
        const auto bits = static_cast<std::uint32_t>(
            static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
        return static_cast<int>(bits);
    }
    std::string text()
    {
        const std::size_t n = std::min<std::size_t>(byte(), bytes.size());
        std::string out(reinterpret_cast<const char*>(bytes.data()), n);
        bytes = bytes.subspan(n);
        return out;
    }
};

// The worker's side of the binding's sink: every message of a kind that
// the table names, every count of rows within its total.
extern "C" int page_takes_events()
{
    return 1;
}
extern "C" void page_message(int kind, const char* text, int length)
{
    check(kind >= 0 && kind < message_kind_count && length >= 0 && text != nullptr);
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(text[i]);
    __asm__ volatile("" : : "r"(sum));
}
extern "C" void page_progress(double done, double total)
{
    check(done >= 0 && done <= total);
}

void touch(const std::uint8_t* bytes, std::uint64_t count)
{
    unsigned sum = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        sum += bytes[i];
    __asm__ volatile("" : : "r"(sum));
}

// The binding's table of kinds is the core's, kind by kind in its order.
void check_kinds()
{
    std::string expected = "[";
    for (int k = 0; k < message_kind_count; ++k) {
        const auto kind = static_cast<MessageKind>(k);
        expected += k == 0 ? "" : ",";
        expected += std::string(R"({"name":")") + message_kind_name(kind) + R"(","fd":)" +
                    std::to_string(message_kind_stream(kind)) + "}";
    }
    check(tolvan_message_kinds() == expected + "]");
}

// A status and tolvan_outcome's name: a value of the core's, of that status.
void check_outcome(int status)
{
    check(status >= 0 && status <= 2);
    const std::string name = tolvan_outcome();
    for (int i = 0;; ++i) {
        const auto value = static_cast<Outcome>(i);
        const std::string known = outcome_name(value);
        check(known != "unknown");
        if (known == name) {
            check(exit_status(value) == status);
            return;
        }
    }
}

std::int64_t layer_tiles(int n)
{
    return std::int64_t{tolvan_layer_related_width(n)} * tolvan_layer_height(n);
}

bool too_large(int n, std::int64_t most = kMaxTiles)
{
    return n >= 1 && n <= 8 && tolvan_layer_defined(n) != 0 && layer_tiles(n) > most;
}

// Shows layer |n|, as the worker's showLayer does.
void show_layer(int n)
{
    if (too_large(n))
        return;
    const int status = tolvan_view_layer(kLevelName, n);
    check_outcome(status);
    // Layers are 1 to 8: any other number is the page's slip, never read
    // from the level's table.
    if (n < 1 || n > 8) {
        check(std::string(tolvan_outcome()) == outcome_name(Outcome::bad_request));
        check(tolvan_layer_defined(n) == 0 && tolvan_layer_height(n) == 0);
    }
    if (status != 0)
        return;
    check(tolvan_view_columns() == tolvan_layer_related_width(n));
    check(tolvan_view_rows() == tolvan_layer_height(n));
    const double tile = kTileSide;
    tolvan_overview_scale(tolvan_view_columns() * tile, tolvan_view_rows() * tile, 2048);
}

std::vector<std::string> folder_names()
{
    std::vector<std::string> names;
    DIR* d = opendir(".");
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

void open_level(Reader& in, const tolvan_fuzz::PageInput& page)
{
    const std::uint8_t flags = in.byte();
    scratch().clear();
    if (!scratch().write(kLevelName, page.level))
        return;
    const int status = tolvan_read_level(kLevelName, flags & 1);
    check_outcome(status);
    std::vector<std::string> names;
    if ((flags & 2) != 0) {
        const std::uint8_t count = in.byte();
        for (unsigned i = 0; i < count && !in.done(); ++i)
            names.push_back(in.text());
    }
    if (status != 0)
        return;
    const std::string tileset = tolvan_tileset_name();
    if (is_plain_file_name(tileset) && tileset != kLevelName)
        scratch().write(tileset.c_str(), page.tileset);
    if ((flags & 2) == 0)
        names = folder_names();

    // The listing as the worker hands it over: lengths and bytes.
    std::vector<std::uint32_t> lengths;
    std::string bytes;
    for (const std::string& name : names) {
        lengths.push_back(static_cast<std::uint32_t>(name.size()));
        bytes += name;
    }
    const int chosen = tolvan_choose_tileset(tileset.c_str(), static_cast<int>(names.size()),
                                             lengths.data(), bytes.data());
    const TilesetChoice choice = choose_tileset(tileset, names);
    switch (choice.match) {
    case TilesetMatch::exact:
    case TilesetMatch::other_case:
        check(chosen == static_cast<int>(choice.index));
        break;
    case TilesetMatch::none:
        check(chosen == -1);
        break;
    case TilesetMatch::ambiguous:
        check(chosen == -2);
        break;
    }
    int first = 1;
    while (first <= 8 && tolvan_layer_defined(first) == 0)
        ++first;
    if (chosen >= 0 && (flags & 2) == 0 && first <= 8)
        show_layer(first);
}

void pixels(Reader& in)
{
    const double scale = in.number();
    const double left = in.number();
    const double top = in.number();
    const double width = in.number();
    const double height = in.number();
    const std::uint8_t* rgba = tolvan_view_pixels(scale, left, top, width, height);
    // A scale below 1 is no picture and no overview.
    if (!(scale >= 1))
        check(rgba == nullptr);
    if (rgba == nullptr)
        return;
    const int w = tolvan_view_pixels_width();
    const int h = tolvan_view_pixels_height();
    check(w >= 0 && h >= 0);
    touch(rgba, std::uint64_t(w) * std::uint64_t(h) * 4);
}

void cell(Reader& in)
{
    const double column = in.number();
    const double row = in.number();
    const std::uint32_t* fields = tolvan_view_cell(column, row);
    const bool inside =
        column >= 0 && row >= 0 && column < tolvan_view_columns() && row < tolvan_view_rows();
    if (!inside)
        check(fields == nullptr);
    if (fields != nullptr) {
        // flipped, beyond_limit and animated are yes or no.
        check(fields[1] <= 1 && fields[3] <= 1 && fields[4] <= 1);
    }
}

void tiles(Reader& in)
{
    const int first = in.integer();
    const int count = in.integer();
    const std::uint8_t* rgba = tolvan_tileset_pixels(first, count);
    const int slots = tolvan_tileset_slots();
    if (first < 0 || count <= 0 || first >= slots) {
        check(rgba == nullptr);
        return;
    }
    if (rgba != nullptr)
        touch(rgba, std::uint64_t(std::min(count, slots - first)) * kTileSide * kTileSide * 4);
}

// The cells of region |left|, |top|, |columns| x |rows| that draw |slot|,
// counted from its mask; -1 for no mask.
std::int64_t masked(double slot, double left, double top, double columns, double rows)
{
    const std::uint8_t* mask = tolvan_region_drawing(slot, left, top, columns, rows);
    if (mask == nullptr)
        return -1;
    const double w = std::min(std::floor(columns), tolvan_view_columns() - std::floor(left));
    const double h = std::min(std::floor(rows), tolvan_view_rows() - std::floor(top));
    check(w > 0 && h > 0);
    std::int64_t ones = 0;
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(w * h); ++i) {
        check(mask[i] <= 1);
        ones += mask[i];
    }
    return ones;
}

void drawing(Reader& in)
{
    const double slot = in.number();
    const double count = tolvan_cells_drawing(slot);
    const double columns = tolvan_view_columns();
    const double rows = tolvan_view_rows();
    if (count < 0 || columns * rows == 0)
        return;
    check(masked(slot, 0, 0, columns, rows) == static_cast<std::int64_t>(count));
}

void mask(Reader& in)
{
    const double slot = in.number();
    const double left = in.number();
    const double top = in.number();
    const double columns = in.number();
    const double rows = in.number();
    masked(slot, left, top, columns, rows);
}

void names(Reader& in)
{
    // A JavaScript string reaches the binding as UTF-8 up to its first NUL.
    const std::string given = in.text();
    const std::string text = given.substr(0, given.find('\0'));
    const int n = in.integer();
    check(tolvan_portable_path(text.c_str()) == portable_path(text));
    check(tolvan_numbered_name(text.c_str(), n) == numbered_name(text, static_cast<unsigned>(n)));
    check(tolvan_quoted_text(text.c_str()) == quoted_text(text));
}

void render(Reader& in)
{
    const int layer = in.integer();
    const bool dump = (in.byte() & 1) != 0;
    if (too_large(layer, kMaxRenderedTiles))
        return;
    const std::string number = std::to_string(layer);
    std::vector<const char*> argv = {"tolvan2png"};
    if (dump)
        argv.push_back("/D");
    argv.insert(argv.end(), {number.c_str(), kLevelName, kPictureName});
    const int status = tolvan_run(static_cast<int>(argv.size()), argv.data());
    check(status >= 0 && status <= 2);
}

int home = -1; // the working directory at start-up

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tolvan_fuzz::PageInput page = tolvan_fuzz::unframe_page({data, size});
    if (!tolvan_fuzz::declared_sizes_bounded(page.level, kMaxStreamSize) ||
        !tolvan_fuzz::declared_sizes_bounded(page.tileset, kMaxStreamSize))
        return 0;
    static const bool kinds_checked = (check_kinds(), true);
    (void)kinds_checked;
    if (home < 0)
        home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || chdir(scratch().dir().c_str()) != 0)
        std::abort();
    scratch().clear();
    // A view that has read nothing: the read of a file that is not there.
    tolvan_read_level("no level", 0);

    Reader in{page.requests};
    while (!in.done()) {
        const auto request =
            static_cast<PageRequest>(in.byte() % static_cast<std::uint8_t>(PageRequest::count));
        switch (request) {
        case PageRequest::open:
            open_level(in, page);
            break;
        case PageRequest::layer:
            show_layer(in.integer());
            break;
        case PageRequest::overview: {
            const double side = in.number();
            const double tile = kTileSide;
            const double scale = tolvan_overview_scale(tolvan_view_columns() * tile,
                                                       tolvan_view_rows() * tile, side);
            tolvan_overview_side(tolvan_view_columns(), scale);
            tolvan_overview_side(tolvan_view_rows(), scale);
            break;
        }
        case PageRequest::pixels:
            pixels(in);
            break;
        case PageRequest::cell:
            cell(in);
            break;
        case PageRequest::tiles:
            tiles(in);
            break;
        case PageRequest::drawing:
            drawing(in);
            break;
        case PageRequest::mask:
            mask(in);
            break;
        case PageRequest::names:
            names(in);
            break;
        case PageRequest::render:
            render(in);
            break;
        case PageRequest::count:
            break;
        }
    }
    scratch().clear();
    if (fchdir(home) != 0)
        std::abort();
    return 0;
}
