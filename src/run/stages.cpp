/*
 * Runs the reading and drawing of one level as separate stages that hand their results on through
 * a Run. The level stage fills the records that the tileset stage needs to check the layer and
 * locate its file; the tile array and picture stages then build on both. Most failures pass
 * through step, which fixes the error number and adds the summary line, while a failed allocation
 * of a record returns at once without one. The stages dereference what earlier ones stored, so
 * they must be called in order.
 */
#include "run/stages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/report.h"
#include "container/dump.h"
#include "picture/picture.h"

namespace {

template <typename T>
T* new_zeroed()
{
    // T{} zeroes the plain members, and nothrow turns a lack of memory into null, which callers
    // test instead of catching an exception.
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
    // errno is read before report_error, whose own output could change it. A failure without a
    // system reason clears run.error, so no older number is left behind; success leaves it
    // untouched.
    run.error = has_errno(outcome) ? errno : 0;
    report_error(run.sink, summary);
    return outcome;
}

// |length| bytes of |text| and then |name|, as a new string, or null when
// memory ran out.
char* joined(const char* text, std::size_t length, const std::string& name)
{
    // Allocated with malloc because the result goes to a pointer that releases it through
    // FreeMemory. The extra byte is for the terminating null, which the second memcpy copies along
    // with the name.
    auto* joined = static_cast<char*>(std::malloc(length + name.size() + 1));
    if (joined != nullptr) {
        std::memcpy(joined, text, length);
        std::memcpy(joined + length, name.c_str(), name.size() + 1);
    }
    return joined;
}

// Finds the file to read for the tileset at run.tileset_path in its
// folder's listing and stores it in run.tileset_file.
Outcome find_tileset_file(Run& run)
{
    const char* const path = run.tileset_path.get();
    const std::size_t folder_length = directory_part_length(path);
    // The name starts right where the folder part ends, so a separator belongs to the folder part
    // and joined has none to add.
    const char* const name = path + folder_length;
    try {
        // No directory part: the current directory.
        const std::string folder = folder_length == 0 ? "." : std::string(path, folder_length);
        std::vector<std::string> names;
        // A folder that cannot be listed counts as no match, which leads to the spelled name below
        // rather than to a failure here.
        const TilesetChoice choice = list_directory(folder.c_str(), names) == 0
                                         ? choose_tileset(name, names)
                                         : TilesetChoice{TilesetMatch::none, 0};
        if (choice.match == TilesetMatch::ambiguous) {
            report_cannot_open(FileKind::tileset, ENOENT, run.sink);
            report_error(run.sink, ambiguous_tileset_text(name, names).c_str());
            return Outcome::tileset_ambiguous;
        }
        // Only a match in another letter case replaces the spelled name. With no match the spelled
        // name is kept as well, so that a missing file is reported by the read that follows.
        const std::string& chosen =
            choice.match == TilesetMatch::other_case ? names[choice.index] : std::string(name);
        run.tileset_file.reset(check_alloc(run.sink, joined(path, folder_length, chosen)));
    } catch (const std::bad_alloc&) {
        // The strings and the listing can throw. Catching that here lets the stage return an
        // outcome; tileset_file is then still unset, which the line below turns into
        // record_not_allocated.
        report_error(run.sink, "Could not allocate memory");
    }
    return run.tileset_file ? Outcome::done : Outcome::record_not_allocated;
}

} // namespace

// Compares with tileset_file, the name really read, rather than tileset_path, whose letter case
// may differ. It therefore needs the tileset to have been found first.
bool picture_replaces_input(const Run& run, const char* level_path, const char* picture_path)
{
    if (!same_file(picture_path, level_path) && !same_file(picture_path, run.tileset_file.get()))
        return false;
    report_error(run.sink, "The picture would replace the level or the tileset file.");
    return true;
}

Outcome read_level_stage(Run& run, const char* level_path, bool dump)
{
    run.level.reset(check_alloc(run.sink, new_file_header()));
    if (!run.level)
        return Outcome::record_not_allocated;
    // The read is evaluated before step is entered, so its own messages come out ahead of the
    // summary and errno is still the one it left.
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

    // Both records start zeroed and are stored in the run before read_level_info fills them, so a
    // failure there still leaves them owned.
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
    // Layers count from 1 and the table from 0: layer 3 is defined[2]. A layer of 0 would index
    // far outside the table, so the caller must keep to 1 to 8.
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

    constexpr const char* kSummary =
        "Could not read the tileset header and decompress its streams.";
    if (const Outcome found = find_tileset_file(run); found != Outcome::done) {
        // Does not go through step, which would set run.error to 0 for this outcome. No system
        // call failed, so ENOENT is set by hand to agree with the message already reported. The
        // other failure, lack of memory, gets no summary.
        if (found == Outcome::tileset_ambiguous) {
            report_error(run.sink, kSummary);
            run.error = ENOENT;
        }
        return found;
    }
    run.tileset.reset(check_alloc(run.sink, new_file_header()));
    if (!run.tileset)
        return Outcome::record_not_allocated;
    // Uses the same run.budget as the level, so what the level's streams used up counts against
    // the tileset too.
    if (const Outcome read = step(run,
                                  read_stream_file(run.tileset_file.get(), *run.tileset,
                                                   FileKind::tileset, run.sink, run.budget),
                                  kSummary);
        read != Outcome::done)
        return read;
    const char* const inputs[] = {level_path, run.tileset_file.get()};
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
    // Tested before build_picture is given the path, so a refused picture never gets as far as
    // being created. Passing the refusal through step adds the summary line and clears run.error.
    if (picture_replaces_input(run, level_path, picture_path))
        return step(run, Outcome::would_replace_input, kSummary);
    return step(run,
                build_picture(picture_path, *run.info, *run.layers, layer, *run.level, *run.tileset,
                              run.tiles.get(), run.sink),
                kSummary);
}
