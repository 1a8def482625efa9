// What an operation of the core came to: one vocabulary for every module
// and every front end. An operation returns one of these; its messages
// have gone to the run's sink by then. A caller decides by the value,
// never by the words of a message; outcome_name names each value.
#pragma once

#include <cstdint>

// The one list of the values, in their order: the enum and outcome_name
// are made from it.
#define TOLVAN_OUTCOMES(X)                                                                         \
    X(done) /* success */                                                                          \
                                                                                                   \
    /* Memory. */                                                                                  \
    X(record_not_allocated) /* one of the run's own records ("Could not allocate memory"): the     \
                               command line's status 2 */                                          \
    X(out_of_memory)        /* any other buffer */                                                 \
                                                                                                   \
    /* Reading a level or tileset file. */                                                         \
    X(cannot_open)    /* the file could not be opened (a system error) */                          \
    X(read_failed)    /* a seek, a read or the close failed, or the file ended */                  \
    X(wrong_magic)    /* not a level, or not a tileset */                                          \
    X(stream_damaged) /* zlib refused a block, or it holds more than declared */                   \
    X(stream_short)   /* a block holds fewer bytes than declared */                                \
    X(over_budget)    /* the streams inflate past what may be read unasked */                      \
                                                                                                   \
    /* Interpreting a level. */                                                                    \
    X(level_format)         /* version and data1 size match no known format */                     \
    X(tileset_name_refused) /* the tileset name is not a plain file name */                        \
    X(layer_dimensions)     /* a defined layer's sizes are out of range */                         \
    X(stream4_size)         /* data4 is not as long as the layer table says */                     \
    X(stream3_size)         /* data3 is empty or not a whole number of words */                    \
    X(layer_not_defined)    /* the chosen layer is not defined */                                  \
    X(tileset_ambiguous)    /* several files of the folder match the tileset name in other         \
                               letter cases, none exactly */                                       \
                                                                                                   \
    /* Drawing from a tileset. */                                                                  \
    X(tileset_format)   /* its version and data1 size match no known format */                     \
    X(tileset_no_image) /* data2 holds no whole tile image */                                      \
                                                                                                   \
    /* Writing. */                                                                                 \
    X(would_replace_input) /* the output would replace the level or the tileset */                 \
    X(cannot_create)       /* an output file could not be created */                               \
    X(write_failed)        /* an output file could not be written whole */                         \
    X(library_error)       /* libpng refused the picture */                                        \
    X(beyond_limit)        /* a tile number at or above the level's tile limit */                  \
                                                                                                   \
    /* A caller's request that does not fit the data (a scale, a region). */                       \
    X(bad_request)                                                                                 \
                                                                                                   \
    /* The thumbnail's own refusals. */                                                            \
    X(no_layer)        /* the level defines no layer */                                            \
    X(layer_empty)     /* the layer holds no tile */                                               \
    X(layer_too_large) /* more tiles than a thumbnail may draw */

#define TOLVAN_OUTCOME_ENUMERATOR(name) name,
enum class Outcome : std::uint8_t { TOLVAN_OUTCOMES(TOLVAN_OUTCOME_ENUMERATOR) };
#undef TOLVAN_OUTCOME_ENUMERATOR

// The value's name as the list spells it, e.g. "cannot_open"; "unknown"
// for a number that is no value.
const char* outcome_name(Outcome outcome);

// The exit status of a program whose run came to |outcome|: 0 done, 2 when
// one of the run's own records could not be allocated, 1 for every other
// failure.
int exit_status(Outcome outcome);
