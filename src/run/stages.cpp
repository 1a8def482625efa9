#include "run/stages.h"

#include <cerrno>
#include <new>

#include "base/platform.h"
#include "base/report.h"
#include "container/dump.h"
#include "picture/picture.h"

namespace {

template <typename T>
T* new_zeroed()
{
    return new (std::nothrow) T{};
}

// The failures whose reason is the system's.
bool has_errno(Outcome outcome)
{
    return outcome == Outcome::cannot_open || outcome == Outcome::read_failed ||
           outcome == Outcome::cannot_create || outcome == Outcome::write_failed;
}

// The outcome of a stage's step: done, or the failure with its errno kept
// in the run and the stage's summary line reported after the step's own
// messages.
Outcome step(Run& run, Outcome outcome, const char* summary)
{
    if (outcome == Outcome::done)
        return outcome;
    run.error = has_errno(outcome) ? errno : 0;
    report_error(run.sink, summary);
    return outcome;
}

} // namespace

bool picture_replaces_input(const Run& run, const char* level_path, const char* picture_path)
{
    if (!same_file(picture_path, level_path) && !same_file(picture_path, run.tileset_path.get()))
        return false;
    report_error(run.sink, "The picture would replace the level or the tileset file.");
    return true;
}

Outcome read_level_stage(Run& run, const char* level_path, bool dump)
{
    run.level.reset(check_alloc(run.sink, new_file_header()));
    if (!run.level)
        return Outcome::record_not_allocated;
    if (const Outcome read = step(
            run, read_stream_file(level_path, *run.level, FileKind::level, run.sink, run.budget),
            "Could not read level file.");
        read != Outcome::done)
        return read;
    const char* const inputs[] = {level_path};
    if (dump) {
        if (const Outcome dumped =
                step(run, dump_streams(*run.level, "out-lvl-%i.txt", inputs, run.sink),
                     "Could not dump LEVL data streams.");
            dumped != Outcome::done)
            return dumped;
    }

    run.info.reset(check_alloc(run.sink, new_zeroed<LevelInfo>()));
    if (!run.info)
        return Outcome::record_not_allocated;
    run.layers.reset(check_alloc(run.sink, new_zeroed<LayerTable>()));
    if (!run.layers)
        return Outcome::record_not_allocated;
    return step(run, read_level_info(*run.info, *run.layers, *run.level, run.sink),
                "Error reading lvl data1 (general information)");
}

Outcome read_tileset_stage(Run& run, const char* level_path, int layer, bool dump)
{
    if (run.layers->defined[static_cast<std::size_t>(layer - 1)] == 0) {
        report_error(run.sink, "The selected layer is not defined for the given level.");
        return Outcome::layer_not_defined;
    }

    sink_printf(run.sink, message_progress, "\nThe tileset is %s.\n", run.info->tileset_name);
    run.tileset_path.reset(tileset_path(*run.info, level_path, run.sink));
    if (!run.tileset_path)
        return Outcome::record_not_allocated;
    sink_printf(run.sink, message_tileset_location, "Looking for the tileset in %s.\n\n",
                run.tileset_path.get());

    run.tileset.reset(check_alloc(run.sink, new_file_header()));
    if (!run.tileset)
        return Outcome::record_not_allocated;
    if (const Outcome read = step(run,
                                  read_stream_file(run.tileset_path.get(), *run.tileset,
                                                   FileKind::tileset, run.sink, run.budget),
                                  "Could not read the tileset header and decompress its streams.");
        read != Outcome::done)
        return read;
    const char* const inputs[] = {level_path, run.tileset_path.get()};
    if (!dump)
        return Outcome::done;
    return step(run, dump_streams(*run.tileset, "out-tset-%i.txt", inputs, run.sink),
                "Could not dump TILE data streams.");
}

Outcome tile_array_stage(Run& run, int layer)
{
    return step(run, build_tile_array(run.tiles, *run.layers, layer, *run.level, run.sink),
                "Could not build layer tile array.");
}

Outcome picture_stage(Run& run, const char* level_path, int layer, const char* picture_path)
{
    constexpr const char* kSummary = "Could not build the picture for the tile array.";
    if (picture_replaces_input(run, level_path, picture_path))
        return step(run, Outcome::would_replace_input, kSummary);
    return step(run,
                build_picture(picture_path, *run.info, *run.layers, layer, *run.level, *run.tileset,
                              run.tiles.get(), run.sink),
                kSummary);
}
