/* Writing a thumbnail: an 8-bit RGB PNG through libpng, band by band, in
 * the thin C layer style of the tool's picture writer (setjmp lives only
 * here; nothing with a destructor stands between it and libpng's longjmp).
 *
 * The picture is written into the output path as it is: the file there is
 * opened, truncated and written, never replaced by another file, or made
 * (mode 0600, less the umask) when there is none. A desktop's thumbnail
 * service creates that file itself, keeps it open and reads the result
 * through its own handle (XFCE's tumbler), and makes the thumbnail
 * atomic in its cache on its own; a file moved over the path would leave
 * it reading the old, empty one. A failure once the file is opened
 * leaves it empty, which no PNG reader takes. The rows come in bands, so
 * that no more of the picture than a band need be held at once. POSIX:
 * the thumbnailer is a program of the Linux desktop.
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

/* A text chunk of the PNG (tEXt): a keyword such as "Software" and its
 * text, both Latin-1 without NUL. */
typedef struct ThumbnailText { /* NOLINT(modernize-use-using): a C header too */
    const char* keyword;
    const char* text;
} ThumbnailText;

/* Begins the thumbnail of |width| x |height| pixels (8-bit RGB, no
 * interlace, libpng's defaults otherwise, then the |text_count| chunks of
 * |texts| before the pixels) at |path|, reporting to |sink|, which must
 * outlive it. Null on failure, reported; a file that was at |path| is
 * then as it was, or empty once it was opened:
 *   "The thumbnail would replace something that is not a file."  |path|
 *       leads to something other than a regular file (a device, a FIFO,
 *       a directory), which is never written;
 *   "Could not create the thumbnail file: <reason>"  the file cannot be
 *       opened, made or truncated;
 *   "libpng error: <message>"  libpng refused the size;
 *   "Could not allocate memory"  for libpng. */
ThumbnailPng* thumbnail_begin(const char* path, uint32_t width, uint32_t height,
                              const ThumbnailText* texts, int text_count, const Sink* sink);

/* Hands the next |rows| rows to libpng: |rgba| holds them top to bottom,
 * width pixels of 4 bytes each (the fourth byte is left out). 0 on
 * success; 1 after "libpng error: <message>", when the caller abandons
 * the thumbnail. */
int thumbnail_write_rows(ThumbnailPng* thumbnail, const uint8_t* rgba, uint32_t rows);

/* Finishes the PNG once every row is written and closes the file. 0 on
 * success; 1 after "libpng error: <message>" or "Error writing the picture
 * file: <reason>" (a write or the flush failed; the file is then left
 * empty). Releases |thumbnail| either way. */
int thumbnail_end(ThumbnailPng* thumbnail);

/* Gives the thumbnail up: the file is left empty. Releases it. */
void thumbnail_abandon(ThumbnailPng* thumbnail);

/* A libpng warning prints "libpng warning: <message>" and writing goes
 * on. */

#ifdef __cplusplus
}
#endif

#endif
