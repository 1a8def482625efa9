/* Closing a file the tool has written.
 *
 * Some C runtimes return 0 from fclose although its final flush failed,
 * so a small file on a full disk would pass for complete. The buffered
 * tail is flushed and the stream's error flag tested before the close.
 * C, for the picture writer's C layer.
 */
#ifndef TOLVAN_BASE_OUTPUT_FILE_H
#define TOLVAN_BASE_OUTPUT_FILE_H

#include <stdio.h> /* NOLINT(modernize-deprecated-headers): a C header too */

#ifdef __cplusplus
extern "C" {
#endif

/* Flushes and closes |file|; the file is closed on every path. 0 when every
 * byte written to it reached the system; otherwise the errno of the first
 * failure (EIO when the C library left none), with errno set to it. */
int close_output_file(FILE* file);

#ifdef __cplusplus
}
#endif

#endif
