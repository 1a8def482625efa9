// The stages of a run, one function each, so that every front end on the
// tool's core (the command line's run, the page, the thumbnailer, the
// all-layers helper) reads and draws a level exactly as the tool does: the
// same checks in the same order, the same messages and summary lines.
//
// Each stage runs only after the one before it succeeded, and returns
//   kSuccess
//   kFailure      its failure reported, then the stage's summary line
//   kOutOfMemory  one of the run's own records could not be allocated
//                 ("Could not allocate memory", no summary line)
// Whatever a stage creates is stored in the Run at once and released with
// it, on every path.
#pragma once

#include <memory>

#include "base/memory.h"
#include "container/container.h"
#include "level/level.h"

// Everything a run creates, released together when the run ends.
struct Run {
    FileHeaderPtr level;
    FileHeaderPtr tileset;
    std::unique_ptr<LevelInfo> info;
    std::unique_ptr<LayerTable> layers;
    std::unique_ptr<char, FreeMemory> tileset_path;
    TilesPtr tiles;
};

// Reads the level at |level_path|, with |dump| writes its streams to
// out-lvl-1.txt ... out-lvl-4.txt, then reads its general information and
// lists its layers. Fills run.level, run.info and run.layers.
int read_level_stage(Run& run, const char* level_path, bool dump);

// Refuses |layer| (1 to 8) when the level does not define it, names the
// tileset and where it is looked for, reads it and with |dump| writes its
// streams to out-tset-1.txt ... out-tset-4.txt. Fills run.tileset_path and
// run.tileset.
int read_tileset_stage(Run& run, const char* level_path, int layer, bool dump);

// Expands |layer| into run.tiles.
int tile_array_stage(Run& run, int layer);

// Whether |picture_path| names the level at |level_path| or the run's
// tileset, by any spelling or link: a slip of the keyboard, or a picture
// name that is a link to an input, must not replace an input with a
// picture. Reported ("The picture would replace the level or the tileset
// file.") when it does.
bool picture_replaces_input(const Run& run, const char* level_path, const char* picture_path);

// Draws |layer| into the picture at |picture_path|, which must name
// neither the level at |level_path| nor the tileset.
int picture_stage(Run& run, const char* level_path, int layer, const char* picture_path);
