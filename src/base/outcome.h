// What an operation of the core came to: one vocabulary for every module
// and every front end. An operation returns one of these; its messages
// have gone to the run's sink by then. A caller decides by the value,
// never by the words of a message; outcome_name names each value.
#pragma once

#include <cstdint>

enum class Outcome : std::uint8_t {
    done, // success

    // Memory.
    record_not_allocated, // one of the run's own records ("Could not
                          // allocate memory"): the command line's status 2
    out_of_memory,        // any other buffer

    // Reading a level or tileset file.
    cannot_open,    // the file could not be opened (a system error)
    read_failed,    // a seek, a read or the close failed, or the file ended
    wrong_magic,    // not a level, or not a tileset
    stream_damaged, // zlib refused a block, or it holds more than declared
    stream_short,   // a block holds fewer bytes than declared
    over_budget,    // the streams inflate past what may be read unasked

    // Interpreting a level.
    level_format,         // version and data1 size match no known format
    tileset_name_refused, // the tileset name is not a plain file name
    layer_dimensions,     // a defined layer's sizes are out of range
    stream4_size,         // data4 is not as long as the layer table says
    stream3_size,         // data3 is empty or not a whole number of words
    layer_not_defined,    // the chosen layer is not defined
    tileset_ambiguous,    // several files of the folder match the tileset
                          // name in other letter cases, none exactly

    // Drawing from a tileset.
    tileset_format,   // its version and data1 size match no known format
    tileset_no_image, // data2 holds no whole tile image

    // Writing.
    would_replace_input, // the output would replace the level or the tileset
    cannot_create,       // an output file could not be created
    write_failed,        // an output file could not be written whole
    library_error,       // libpng refused the picture
    beyond_limit,        // a tile number at or above the level's tile limit

    // A caller's request that does not fit the data (a scale, a region).
    bad_request,

    // The thumbnail's own refusals.
    no_layer,        // the level defines no layer
    layer_empty,     // the layer holds no tile
    layer_too_large, // more tiles than a thumbnail may draw
};

// The value's name as written above, e.g. "cannot_open".
const char* outcome_name(Outcome outcome);

// The exit status of a program whose run came to |outcome|: 0 done, 2 when
// one of the run's own records could not be allocated, 1 for every other
// failure.
int exit_status(Outcome outcome);
