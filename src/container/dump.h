// Writing the decompressed streams of a file out, unchanged, for inspection.
#pragma once

#include <span>

#include "container/container.h"

// Writes data1..data4 of |header| to the files named by |name_format|
// (one %i, the stream number 1 to 4), in the working directory, each
// closed right after its write, printing "Written: %u bytes into %s" for
// each. Each file is written under a temporary name and moved over its
// name once complete (begin_output_file_at_name in base/output_file.h): a
// link at the name is replaced, never followed, and a name that holds
// anything but a regular file or a link (a FIFO, a device, a directory) is
// refused as a file that cannot be created. A dump file that names one of |inputs| (the level, and
// the tileset once it is read: by any spelling or link) is refused before it is opened, so that a
// level called out-lvl-1.txt survives its own dump.
//   done                 all four were written
//   would_replace_input  a file would replace an input (plain error; the
//                        later streams are skipped)
//   cannot_create        a file could not be created or its name may not
//                        be replaced (plain error; the later streams are
//                        skipped)
//   write_failed         a file could not be written whole or moved over
//                        its name (system error, after its "Written" line;
//                        the name keeps what it had and the dump stops)
Outcome dump_streams(const FileHeader& header, const char* name_format,
                     std::span<const char* const> inputs, const Sink* sink);
