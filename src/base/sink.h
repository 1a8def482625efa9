/* Where the core's messages and progress go: a sink that the caller gives.
 *
 * The core never writes to standard output or standard error itself. Each
 * message it would print reaches the caller's sink as an event with the
 * bytes as the command line prints them (line ends included) and what
 * kind of message it is; the drawing of a picture also reports how many
 * rows of tiles are done. The command line's sink (stdio_sink) writes the
 * bytes unchanged, in the order they come, on standard output or, for an
 * error, on standard error after flushing standard output; another front
 * end keeps, shows or drops each event by its kind, never by its words.
 *
 * C, so that the picture writer's C layer reports through it too.
 */
#ifndef TOLVAN_BASE_SINK_H
#define TOLVAN_BASE_SINK_H

#include <stddef.h> /* NOLINT(modernize-deprecated-headers): a C header too */
#include <stdint.h> /* NOLINT(modernize-deprecated-headers) */

#ifdef __cplusplus
extern "C" {
#endif

/* What a message is, and the standard stream that the command line writes
 * it to (1 output, 2 error). The one list of the kinds, in their order:
 * the enum, message_kind_name and message_kind_stream are made from it, and
 * every front end learns the kinds from those, never from a copy.
 *
 *   progress          the banner, the usage text, listings, facts and
 *                     progress lines
 *   row_done          one dot after each row of tiles drawn (".", no line
 *                     end)
 *   tileset_location  "Looking for the tileset in <path>.\n\n": where the
 *                     tileset is looked for, worth showing when the tileset
 *                     is what failed
 *   beyond_limit      "tile is <number>\n": the tile number beyond the
 *                     level's limit that stopped the drawing
 *   error             a failure or a repair, in the plain or the
 *                     system-error form (report.h)
 */
#define TOLVAN_MESSAGE_KINDS(X)                                                                    \
    X(progress, 1)                                                                                 \
    X(row_done, 1)                                                                                 \
    X(tileset_location, 1)                                                                         \
    X(beyond_limit, 1)                                                                             \
    X(error, 2)

#define TOLVAN_MESSAGE_KIND_ENUMERATOR(name, stream) message_##name,
typedef enum MessageKind { /* NOLINT(modernize-use-using): a C header too */
                           TOLVAN_MESSAGE_KINDS(TOLVAN_MESSAGE_KIND_ENUMERATOR)
} MessageKind;
#undef TOLVAN_MESSAGE_KIND_ENUMERATOR

/* How many kinds there are: the kinds are 0 to message_kind_count - 1. */
#define TOLVAN_MESSAGE_KIND_COUNTED(name, stream) message_kind_counted_##name,
enum { TOLVAN_MESSAGE_KINDS(TOLVAN_MESSAGE_KIND_COUNTED) message_kind_count };
#undef TOLVAN_MESSAGE_KIND_COUNTED

/* The kind's name as the list spells it ("progress", "error", ...), or
 * "unknown" for a number that is no kind. */
const char* message_kind_name(MessageKind kind);

/* The standard stream that the command line writes a message of |kind| to:
 * 1 (output) or 2 (error); 0 for a number that is no kind. */
int message_kind_stream(MessageKind kind);

typedef struct Sink { /* NOLINT(modernize-use-using): a C header too */
    void* context;
    /* |length| bytes of |text| (not terminated), a whole message. */
    void (*message)(void* context, MessageKind kind, const char* text, size_t length);
    /* |done| of |total| rows of tiles of the layer drawn; may be null. */
    void (*progress)(void* context, uint64_t done, uint64_t total);
} Sink;

/* The command line's sink: standard output and standard error, exactly as
 * described above, progress ignored. */
const Sink* stdio_sink(void);

/* A sink that drops everything. */
const Sink* null_sink(void);

/* Sends |text| (terminated) as one message of |kind|. */
void sink_text(const Sink* sink, MessageKind kind, const char* text);

/* Sends the printf-style |format| as one message of |kind|; only when
 * memory for a long one runs out is it cut short. */
void sink_printf(const Sink* sink, MessageKind kind, const char* format, ...)
/* Checked as the C99 printf that the C++ library's vsnprintf is, also on
 * MinGW, whose plain "printf" format means the Microsoft one. */
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 3, 4)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Reports |done| of |total| rows, when the sink takes progress. */
void sink_progress(const Sink* sink, uint64_t done, uint64_t total);

#ifdef __cplusplus
}
#endif

#endif
