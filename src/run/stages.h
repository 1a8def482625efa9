// The stages of a run, one function each, so that every front end on the
// tool's core (the command line's run, the page, the thumbnailer, the
// all-layers helper) reads and draws a level exactly as the tool does: the
// same checks in the same order, the same messages and summary lines.
//
// Each stage runs only after the one before it succeeded. It reports its
// messages to the run's sink and returns what it came to:
//   done                  success
//   record_not_allocated  one of the run's own records could not be
//                         allocated ("Could not allocate memory", no
//                         summary line)
//   any other outcome     the failure found (base/outcome.h), reported
//                         where it was found, then the stage's summary
//                         line; run.error holds the system's errno for a
//                         failure that has one (a file that could not be
//                         opened, created or written), else 0
// Whatever a stage creates is stored in the Run at once and released with
// it, on every path. A Run is one run's alone: runs on several threads at
// once share nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory.h"
#include "base/outcome.h"
#include "base/sink.h"
#include "container/container.h"
#include "level/level.h"

// What a front end that reads unasked (a file manager's thumbnail, a
// pack's list) lets the streams of a level and its tileset inflate to, all
// together: far above any real pair, far below what a small hostile file
// can claim (InflateBudget).
inline constexpr std::uint64_t kUnaskedReadBudget = std::uint64_t{64} * 1024 * 1024;

// Everything a run creates, released together when the run ends, and
// where its messages go.
struct Run {
    const Sink* sink = stdio_sink();
    // Null: the streams may inflate to whatever they declare. A front end
    // that reads unasked gives a budget (container.h).
    InflateBudget* budget = nullptr;
    FileHeaderPtr level;
    FileHeaderPtr tileset;
    std::unique_ptr<LevelInfo> info;
    std::unique_ptr<LayerTable> layers;
    // The tileset's path as the level spells it, and the file read for it
    // (choose_tileset): the same, or the name of another letter case.
    std::unique_ptr<char, FreeMemory> tileset_path;
    std::unique_ptr<char, FreeMemory> tileset_file;
    TilesPtr tiles;
    int error = 0; // the errno of the last failure that has one
};

// Reads the level at |level_path|, with |dump| writes its streams to
// out-lvl-1.txt ... out-lvl-4.txt, then reads its general information and
// lists its layers. Fills run.level, run.info and run.layers. Summary
// lines: "Could not read level file.", "Could not dump LEVL data
// streams.", "Error reading lvl data1 (general information)".
Outcome read_level_stage(Run& run, const char* level_path, bool dump);

// Refuses |layer| (1 to 8) when the level does not define it
// (layer_not_defined: "The selected layer is not defined for the given
// level.", alone), names the tileset and where it is looked for (the path
// as the level spells it), finds it in the level's folder by
// choose_tileset over the folder's listing, reads it and with |dump|
// writes its streams to out-tset-1.txt ... out-tset-4.txt. A folder that
// cannot be listed is read by the name as spelled. Fills
// run.tileset_path, run.tileset_file and run.tileset. Summary lines:
// "Could not read the tileset header and decompress its streams.", "Could
// not dump TILE data streams.". Several names that match only in other
// letter cases are tileset_ambiguous: the tileset is not found ("Could not
// open the tileset file for reading: No such file or directory", run.error
// ENOENT), and ambiguous_tileset_text's line names them, before the
// summary line.
Outcome read_tileset_stage(Run& run, const char* level_path, int layer, bool dump);

// Expands |layer| into run.tiles. Summary line: "Could not build layer
// tile array.".
Outcome tile_array_stage(Run& run, int layer);

// Whether |picture_path| names the level at |level_path| or the run's
// tileset, by any spelling or link: a slip of the keyboard, or a picture
// name that is a link to an input, must not replace an input with a
// picture. Reported ("The picture would replace the level or the tileset
// file.") when it does.
bool picture_replaces_input(const Run& run, const char* level_path, const char* picture_path);

// Draws |layer| into the picture at |picture_path|, which must name
// neither the level at |level_path| nor the tileset (would_replace_input).
// Summary line: "Could not build the picture for the tile array.".
Outcome picture_stage(Run& run, const char* level_path, int layer, const char* picture_path);
