// tolvan2png-all-layers: every layer that a level defines, drawn beside the
// level, for each level given and each level found in a folder given (on
// Windows, the files and folders dropped on the program in Explorer).
//
// Each layer is drawn through the tool's own stages (run/stages.h), as the
// tool's run of "tolvan2png <N> <level> <picture>" draws it: the same checks, the same
// messages, byte for byte the same picture. The helper decides what it
// prints by the stages' outcomes and the facts they return, never by the
// words of a message. No command interpreter ever sees a path, so no file
// name can run anything.
#pragma once

#include <string>

// The picture of layer |layer| of the level at |level_path|: the level's
// path with its extension (from the last '.' of its file name, unless that
// is the name's first character) replaced by "-layer<N>.png", the file
// name shortened before "-layer<N>.png" to what every file system holds
// (bounded_name, base/file_name.h); with a |number| from 2, numbered as
// numbered_name numbers it ("<name>-layer<N> (2).png"). It lies in the
// level's directory, as the tileset does.
std::string layer_picture_path(const std::string& level_path, int layer, unsigned number = 1);

// Runs the helper for the command line |argv| (argv[0] its name, then
// options, levels and folders) and returns its exit status.
//
// Options, before a "--" that ends them (after it every argument is a
// level or a folder): "--help" and "--version" print their text and
// return 0; "-j N" (or "-jN") draws N layers at once, 1 to 64, by
// default one per processor; a wrong -j is refused with status 1, and so
// is any other argument that begins with '-' (a lone "-" is a name), with
// the usage; "--wait" waits for a key before returning, when standard
// input and output are a terminal (a window opened for the helper alone,
// which closes when it ends; on Windows a console of its own always
// waits, as for levels dropped on the program). Every other argument is a
// level, or a folder, walked with its subfolders for every file that
// holds a level's magic, whatever its name, in the byte order of their
// paths; links to folders are followed, except to a folder already walked
// for that argument, so that a link loop ends. A file given that is not a
// level is told by its first bytes (a tileset, a ZIP archive, a picture,
// an empty file, anything else) and left out.
//
// For each argument, in order, whatever the number of layers drawn at
// once: a folder's line ("Folder \"<path>\": <n> levels, <m> other files
// left out.") and its levels, with each entry that could not be examined
// or read named with the system's reason; where the first file given that
// is not a level was given, one line counting the files given ("Files
// given: <n> levels, <m> other files left out.") and one line per kind of
// the others, in a player's words; for each level its path, then per
// layer on standard output the picture drawn or that the layer is not
// defined, and on standard error each layer that failed, with the tool's
// messages and one line naming the cause; the messages of a drawn layer
// (repairs) follow it. On a terminal, the layer being drawn shows its
// progress. Then a one-line summary, and after it each level that failed
// or drew nothing with its cause in one line (the first 20, then "and N
// more"), and the folders that the pictures went to, each once (as many).
//
// Each layer of each level is one task, handed out to the workers in the
// order of the output, so that the layers of one level are drawn at once;
// each task reads the level and the tileset itself.
//
// Returns 0 when at least one level was given or found, each drew at least
// one layer, no layer failed and every folder and file in them could be
// read; 1 otherwise (also without a level: the usage text is printed), 2
// when memory ran out before anything could be drawn.
int run_all_layers(int argc, const char* const* argv);
