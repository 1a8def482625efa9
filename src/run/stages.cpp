#include "run/stages.h"

#include <cstdio>
#include <new>

#include "base/platform.h"
#include "base/report.h"
#include "base/status.h"
#include "container/dump.h"
#include "picture/picture.h"

namespace {

template <typename T>
T* new_zeroed()
{
    return new (std::nothrow) T{};
}

// A stage that failed: its summary line, then the run's failure status.
int failed(const char* summary)
{
    report_error(summary);
    return kFailure;
}

} // namespace

bool picture_replaces_input(const Run& run, const char* level_path, const char* picture_path)
{
    if (!same_file(picture_path, level_path) && !same_file(picture_path, run.tileset_path.get()))
        return false;
    report_error("The picture would replace the level or the tileset file.");
    return true;
}

int read_level_stage(Run& run, const char* level_path, bool dump)
{
    run.level.reset(check_alloc(new_file_header()));
    if (!run.level)
        return kOutOfMemory;
    if (read_stream_file(level_path, *run.level, FileKind::level) != 0)
        return failed("Could not read level file.");
    const char* const inputs[] = {level_path};
    if (dump && dump_streams(*run.level, "out-lvl-%i.txt", inputs) != 0)
        return failed("Could not dump LEVL data streams.");

    run.info.reset(check_alloc(new_zeroed<LevelInfo>()));
    if (!run.info)
        return kOutOfMemory;
    run.layers.reset(check_alloc(new_zeroed<LayerTable>()));
    if (!run.layers)
        return kOutOfMemory;
    if (read_level_info(*run.info, *run.layers, *run.level) != 0)
        return failed("Error reading lvl data1 (general information)");
    return kSuccess;
}

int read_tileset_stage(Run& run, const char* level_path, int layer, bool dump)
{
    if (run.layers->defined[static_cast<std::size_t>(layer - 1)] == 0)
        return failed("The selected layer is not defined for the given level.");

    std::printf("\nThe tileset is %s.\n", run.info->tileset_name);
    run.tileset_path.reset(tileset_path(*run.info, level_path));
    if (!run.tileset_path)
        return kOutOfMemory;
    std::printf("Looking for the tileset in %s.\n\n", run.tileset_path.get());

    run.tileset.reset(check_alloc(new_file_header()));
    if (!run.tileset)
        return kOutOfMemory;
    if (read_stream_file(run.tileset_path.get(), *run.tileset, FileKind::tileset) != 0)
        return failed("Could not read the tileset header and decompress its streams.");
    const char* const inputs[] = {level_path, run.tileset_path.get()};
    if (dump && dump_streams(*run.tileset, "out-tset-%i.txt", inputs) != 0)
        return failed("Could not dump TILE data streams.");
    return kSuccess;
}

int tile_array_stage(Run& run, int layer)
{
    if (build_tile_array(run.tiles, *run.layers, layer, *run.level) != 0)
        return failed("Could not build layer tile array.");
    return kSuccess;
}

int picture_stage(Run& run, const char* level_path, int layer, const char* picture_path)
{
    if (picture_replaces_input(run, level_path, picture_path) ||
        build_picture(picture_path, *run.info, *run.layers, layer, *run.level, *run.tileset,
                      run.tiles.get()) != 0)
        return failed("Could not build the picture for the tile array.");
    return kSuccess;
}
