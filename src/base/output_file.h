/* Writing a file of the tool's own making: closing it, and putting it in
 * place only once it is complete.
 *
 * Some C runtimes return 0 from fclose although its final flush failed,
 * so a small file on a full disk would pass for complete. The buffered
 * tail is flushed and the stream's error flag tested before the close.
 *
 * A run that fails half-way (damaged data, a full disk, a library error,
 * Ctrl-C) must not leave half a file under the name asked for, nor destroy
 * the file that had that name. So when the path names a regular file, or
 * nothing yet, the new file is written under a temporary name in the same
 * directory,
 *
 *     .<name>.XXXXXX    (<name> the file's name, X a letter or digit)
 *
 * and moved over the path in one step only when every byte of it has
 * reached the system; on any failure it is removed and the path keeps
 * what it had. A symbolic link is followed: the file it leads to is
 * replaced, beside which the temporary file is then made, and the link
 * stays. The new file has the permissions of any new file (0666 less the
 * umask on POSIX), not those of the file it replaces, and other hard links
 * of the old file keep the old contents. A program that asked for it
 * (remove_temporaries_on_interrupt in base/platform.h) removes its
 * temporary file when it is interrupted (Ctrl-C, SIGTERM, SIGHUP, any other
 * signal sent to end it, its console window closed); only an end that
 * cannot be caught (SIGKILL, a power loss) or a fault of the program's own
 * (SIGSEGV) leaves one behind.
 *
 * A path that names anything else (a device such as /dev/stdout or NUL, a
 * FIFO) is opened and written as it is. So is a regular file in a
 * directory where no new file can be made (one the user may not add to,
 * or a name too long to take the temporary name's 8 more characters), as
 * the only way to write it at all.
 *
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

/* A file being written, from begin_output_file until commit_output_file or
 * discard_output_file, which release it. */
typedef struct OutputFile OutputFile; /* NOLINT(modernize-use-using): a C header too */

/* Opens a new file to be written and put at |path| as described above.
 * Null, with errno set and nothing created, when it cannot be opened. */
OutputFile* begin_output_file(const char* path);

/* The same, but a new file gets the permissions |mode| less the umask on
 * POSIX instead of 0666 less the umask (0600 for a file that only its
 * owner should read, such as a thumbnail of the user's files); a file
 * written in place keeps its own. Windows ignores |mode|. */
OutputFile* begin_output_file_mode(const char* path, int mode);

/* Opens a new file to be written and put at the name |path| itself, for a
 * file whose name anyone who may write in its directory could have taken
 * first (the stream dumps, at fixed names in the working directory). The
 * new file is always written under a temporary name beside |path| and
 * moved over it, as above, but the name's links are never followed: a
 * symbolic link at |path|, wherever it leads, is replaced by the file, and
 * the file that it led to stays as it was, as does every other hard link
 * of a file replaced. Nothing is ever written in place: a name that holds
 * anything but a regular file or a link (a directory, a device, a FIFO),
 * an existing file that may not be written, and a directory where no new
 * file can be made are refused, with null and errno set as
 * name_replaceable (base/platform.h) or create_new_file sets it. The new
 * file has the permissions 0666 less the umask on POSIX. */
OutputFile* begin_output_file_at_name(const char* path);

/* The stream to write the file's contents to ("wb"). Closed by
 * commit_output_file or discard_output_file, never by the caller. */
FILE* output_file_stream(const OutputFile* file);

/* Closes the file and, when every byte reached the system, moves it over
 * its path. 0 on success. Otherwise the errno of the failed write, close or
 * move, with errno set to it; the temporary file is then removed and the
 * path keeps what it had. Releases |file| either way. */
int commit_output_file(OutputFile* file);

/* Gives the file up: closes it and removes the temporary file, so that the
 * path keeps what it had (a path written in place keeps what was written).
 * Returns what close_output_file returns for its stream, with errno set
 * to it, so that a write that failed can still be reported. Releases
 * |file|. */
int discard_output_file(OutputFile* file);

#ifdef __cplusplus
}
#endif

#endif
