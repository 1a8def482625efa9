/* A thin C layer over libpng for writing an 8-bit paletted PNG band by band.
 *
 * It is C so that nothing with a destructor can ever stand between libpng's
 * setjmp and its longjmp. Every call sets its own recovery point: an error
 * inside libpng reports "libpng error: <message>" to the picture's sink and
 * the call returns non-zero. A warning reports "libpng warning: <message>"
 * and writing goes on. Whenever the file is closed, a write, close or move
 * into place that failed is reported as the system error "Error writing
 * the picture file".
 *
 * The picture is written through base/output_file.h: under a temporary name
 * beside the picture path, moved over it only by a picture_end that
 * succeeds. Every failure, and picture_abandon, leaves the picture path as
 * it was (a device or FIFO at the path is written in place, and keeps what
 * reached it).
 */
#ifndef TOLVAN_PNG_WRITER_H
#define TOLVAN_PNG_WRITER_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header too */

#include <png.h>

#include "base/output_file.h"
#include "base/sink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What libpng's error pointer leads to in every PNG the tool writes: the
 * sink its messages go to, and the file being written (null until there is
 * one). The caller owns it; it must outlive the PNG's structures. */
typedef struct PngContext { /* NOLINT(modernize-use-using): a C header too */
    const Sink* sink;
    OutputFile* file;
} PngContext;

/* The error and warning handlers of every PNG the tool writes, for
 * png_create_write_struct with a PngContext as the error pointer:
 * "libpng error: <message>" or "libpng warning: <message>" to its sink as
 * a message_error; an error then returns to the caller's recovery point
 * (png_longjmp), with errno as the failing call left it. */
void picture_png_error(png_structp png, png_const_charp message);
void picture_png_warning(png_structp png, png_const_charp message);

/* Creates the picture for |path|, reporting to |context|'s sink (which the
 * caller sets; its file is set here), and writes the signature, IHDR (8 bits,
 * palette, no interlace) and a PLTE of the 256 entries of |colours|: 768
 * bytes, red, green and blue of each entry in turn, as picture_colours
 * makes them from the tileset (picture/tile_source.h).
 * 0 on success, with |*png| and |*info| set. On failure both are set to
 * null and nothing is left to release: 1 when the file cannot be created,
 * which prints nothing (errno tells why); 2 when libpng fails (a width or
 * height of 0 or above libpng's limit, or no memory for its structures),
 * which prints libpng's message. Either way the picture path keeps what it had. */
int picture_begin(const char* path, const uint8_t* colours, uint32_t width, uint32_t height,
                  PngContext* context, png_structp* png, png_infop* info);

/* Hands |count| rows, top to bottom, to libpng. 0 on success; non-zero
 * after a libpng error, when the caller abandons the picture. */
int picture_write_rows(png_structp png, png_bytepp rows, uint32_t count);

/* Finishes the PNG (IEND), releases both structures, closes the file and
 * puts it at the picture path. 0 only when the whole file reached the disk
 * and is in place; otherwise non-zero, with the failure reported, the
 * picture path as it was and everything released all the same. */
int picture_end(png_structp png, png_infop info);

/* Releases both structures and gives up the file of a picture left
 * unfinished (after a failed picture_write_rows, or when drawing stops):
 * the picture path keeps what it had. A write that had failed is reported. */
void picture_abandon(png_structp png, png_infop info);

#ifdef __cplusplus
}
#endif

#endif
