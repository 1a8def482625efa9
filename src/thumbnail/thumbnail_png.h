/* Writing a thumbnail: an 8-bit RGB PNG through libpng, in the thin C layer
 * style of the tool's picture writer (setjmp lives only here; nothing with
 * a destructor stands between it and libpng's longjmp).
 *
 * The picture is written into a new temporary file beside its destination
 * and renamed onto it only once the whole file has reached the system, so
 * that a reader (a desktop's thumbnail cache) never finds half a picture
 * under the destination's name and a failure leaves no file behind: the
 * destination stays as it was. POSIX (mkstemp, rename): the thumbnailer is
 * a program of the Linux desktop.
 */
#ifndef TOLVAN_THUMBNAIL_PNG_H
#define TOLVAN_THUMBNAIL_PNG_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header too */

#include "base/sink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes |rgba| (|width| x |height| pixels, 4 bytes each, row by row; the
 * fourth byte is left out) as an 8-bit RGB PNG with no interlace, libpng's
 * defaults otherwise, at |path|. 0 on success. 1 on failure, reported to
 * |sink|, with no file left at the temporary name:
 *   "The thumbnail would replace something that is not a file."  |path|
 *       exists and is neither a regular file nor a symbolic link (a
 *       device, a FIFO, a directory), which a rename must never replace;
 *   "Could not create the thumbnail file: <reason>"  no temporary file
 *       can be made in the destination's directory;
 *   "libpng error: <message>"  libpng refused the picture;
 *   "Error writing the picture file: <reason>"  a write, flush or close
 *       failed (a full disk);
 *   "Could not put the thumbnail in place: <reason>"  the rename failed;
 *   "Could not allocate memory"  for the temporary name or libpng.
 * A libpng warning prints "libpng warning: <message>" and writing goes on. */
int thumbnail_write(const char* path, const uint8_t* rgba, uint32_t width, uint32_t height,
                    const Sink* sink);

#ifdef __cplusplus
}
#endif

#endif
