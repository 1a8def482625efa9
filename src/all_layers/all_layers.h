// tolvan2png-all-layers: every layer that a level defines, drawn beside the
// level, for each level given (on Windows, the files dropped on the
// program in Explorer).
//
// Each layer is drawn by the tool's own run(), in this process, with the
// argument vector {"tolvan2png", "<N>", <level path>, <picture path>}: the
// same checks, messages and pictures as the tool run by hand. No command
// interpreter ever sees a path, so no file name can run anything.
#pragma once

#include <string>

// The picture of layer |layer| of the level at |level_path|: the level's
// path with its extension (from the last '.' of its file name, unless that
// is the name's first character) replaced by "-layer<N>.png". It lies in
// the level's directory, as the tileset does.
std::string layer_picture_path(const std::string& level_path, int layer);

// What the run of one layer came to, as the helper reports it.
enum class LayerResult {
    drawn,        // status 0: the picture is complete
    not_defined,  // the level does not define the layer
    level_failed, // the level itself could not be read or interpreted: no
                  // layer of it can be drawn
    failed,       // any other failure of the layer
};

// Judges one run by its exit status and its standard error, which are the
// tool's interface: a failure whose last line is the summary of the
// level's reading or interpretation is the level's, and one whose only
// line is the tool's "not defined" message is no failure at all.
LayerResult judge_layer_run(int status, const std::string& err);

// Runs the helper for the command line |argv| (argv[0] its name, then the
// level paths) and returns its exit status: 0 when every level given drew
// at least one layer and no layer failed, 1 otherwise (also without a
// level). For each level it prints to standard output which layers were
// drawn (the picture's file name) and which are not defined, and to
// standard error the layers that failed, each with the tool's messages (and
// the lines of its output that tell where the run ended: where it looked
// for the tileset, a tile number beyond the limit); then a one-line
// summary. The
// tool's messages for a drawn layer (repairs of bad references) follow it
// on standard error too.
int run_all_layers(int argc, const char* const* argv);
