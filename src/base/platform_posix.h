// What the POSIX platform files share: Linux's and the browser build's
// emulated POSIX differ only in how a file is opened for reading and in
// the words of system errors.
#pragma once

#include <cstdio>

// A buffered stream ("rb") on the open descriptor |fd|, or null with errno
// set and the descriptor closed.
std::FILE* stream_on_descriptor(int fd);
