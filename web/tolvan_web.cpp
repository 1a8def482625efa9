// The page's way into the tool: the worker calls these through the module's
// exports, on files it has placed in the module's in-memory file system.
// Everything is the tool's own code; only what the page needs to know
// before a run (the layer table and the tileset's name) is read here.
#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>
#include <cstdio>

#include "base/report.h"
#include "base/status.h"
#include "container/container.h"
#include "driver/driver.h"
#include "level/level.h"

namespace {

LevelInfo g_info{};
LayerTable g_layers{};

} // namespace

extern "C" {

// The tool's run for the command line |argv|, exactly as main runs it, but
// with standard output unbuffered, so that each progress dot reaches the
// page as it is printed rather than when the run ends. The bytes written
// are the same.
EMSCRIPTEN_KEEPALIVE int tolvan_run(int argc, const char* const* argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return run(argc, argv);
}

// Reads the level at |path| and its general information as a run does,
// with the same messages and summary lines (and the layer listing on
// success). 0 on success; then tolvan_tileset_name and tolvan_layer tell
// what was read. 1 or 2 as run's status for that stage.
EMSCRIPTEN_KEEPALIVE int tolvan_inspect(const char* path)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    g_info = LevelInfo{};
    g_layers = LayerTable{};
    FileHeaderPtr level(check_alloc(new_file_header()));
    if (!level)
        return kOutOfMemory;
    if (read_stream_file(path, *level, FileKind::level) != 0) {
        report_error("Could not read level file.");
        return kFailure;
    }
    if (read_level_info(g_info, g_layers, *level) != 0) {
        report_error("Error reading lvl data1 (general information)");
        return kFailure;
    }
    return kSuccess;
}

// The tileset file name that the level read last names.
EMSCRIPTEN_KEEPALIVE const char* tolvan_tileset_name()
{
    return g_info.tileset_name;
}

// Of layer |n| (1 to 8) of the level read last, |field| 0: whether it is
// defined (0 or 1); 1: width; 2: related width (tile columns); 3: height
// (tile rows).
EMSCRIPTEN_KEEPALIVE int tolvan_layer(int n, int field)
{
    if (n < 1 || n > 8 || field < 0 || field > 3)
        return 0;
    const auto i = static_cast<std::size_t>(n - 1);
    const std::array<int, 4> fields = {g_layers.defined[i] != 0 ? 1 : 0, g_layers.width[i],
                                       g_layers.related_width[i], g_layers.height[i]};
    return fields[static_cast<std::size_t>(field)];
}

} // extern "C"
