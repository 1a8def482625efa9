// Writing the decompressed streams of a file out, unchanged, for inspection.
#pragma once

#include "container/container.h"

// Writes data1..data4 of |header| to the files named by |name_format|
// (one %i, the stream number 1 to 4), in the working directory, each
// closed right after its write, printing "Written: %u bytes into %s" for
// each. 0 when all four were written; 1 when a file could not be created
// (plain error, the later streams are skipped) or could not be written
// whole (system error, after its "Written" line; the dump stops there).
int dump_streams(const FileHeader& header, const char* name_format);
