/* Writing a thumbnail: an 8-bit RGB PNG through libpng, band by band, in
 * the thin C layer style of the tool's picture writer (setjmp lives only
 * here; nothing with a destructor stands between it and libpng's longjmp).
 *
 * The picture is written through base/output_file.h, as the tool's are:
 * into a new temporary file beside its destination, of mode 0600, moved
 * onto it only once the whole file has reached the system, so that a
 * reader (a desktop's thumbnail cache) never finds half a picture under the
 * destination's name and a failure leaves no file behind: the destination
 * stays as it was. The rows come in bands, so that no more of the picture
 * than a band need be held at once. POSIX (lstat): the thumbnailer is a
 * program of the Linux desktop.
 */
#ifndef TOLVAN_THUMBNAIL_PNG_H
#define TOLVAN_THUMBNAIL_PNG_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header too */

#include "base/sink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A thumbnail being written, from thumbnail_begin until thumbnail_end or
 * thumbnail_abandon, which release it. */
typedef struct ThumbnailPng ThumbnailPng; /* NOLINT(modernize-use-using): a C header too */

/* Begins the thumbnail of |width| x |height| pixels (8-bit RGB, no
 * interlace, libpng's defaults otherwise) at |path|, reporting to |sink|,
 * which must outlive it. Null on failure, reported, with no file left:
 *   "The thumbnail would replace something that is not a file."  |path|
 *       exists and is neither a regular file nor a symbolic link (a
 *       device, a FIFO, a directory), which is never written;
 *   "Could not create the thumbnail file: <reason>"  the file cannot be
 *       begun (begin_output_file_mode: no temporary file can be made in
 *       the destination's directory, nor, where output_file writes in
 *       place, the file itself);
 *   "libpng error: <message>"  libpng refused the size;
 *   "Could not allocate memory"  for libpng. */
ThumbnailPng* thumbnail_begin(const char* path, uint32_t width, uint32_t height, const Sink* sink);

/* Hands the next |rows| rows to libpng: |rgba| holds them top to bottom,
 * width pixels of 4 bytes each (the fourth byte is left out). 0 on
 * success; 1 after "libpng error: <message>", when the caller abandons
 * the thumbnail. */
int thumbnail_write_rows(ThumbnailPng* thumbnail, const uint8_t* rgba, uint32_t rows);

/* Finishes the PNG once every row is written and puts it at its path. 0 on
 * success; 1 after "libpng error: <message>" or "Error writing the picture
 * file: <reason>" (a write, flush or close failed, or the move onto the
 * path), the path as it was. Releases |thumbnail| either way. */
int thumbnail_end(ThumbnailPng* thumbnail);

/* Gives the thumbnail up: the path keeps what it had. Releases it. */
void thumbnail_abandon(ThumbnailPng* thumbnail);

/* A libpng warning prints "libpng warning: <message>" and writing goes
 * on. */

#ifdef __cplusplus
}
#endif

#endif
