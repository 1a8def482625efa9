// What the POSIX platform files share: Linux's and the browser build's
// emulated POSIX differ only in how a file is opened for reading, in the
// words of system errors, and in interruptions, which only Linux has.
#pragma once

#include <cstdio>

// A buffered stream ("rb") on the open descriptor |fd|, or null with errno
// set and the descriptor closed.
std::FILE* stream_on_descriptor(int fd);

// The temporary names that an interruption removes (platform.h), kept by
// platform_linux.cpp with its signal handlers; the browser build keeps none.
//
// Reserves a place for |path| before the file is made and keeps the
// interruptions from this thread until settle_held_name, so that none can
// come between the file's making and its name's holding. -1 when no place
// is free or the name does not fit one (nothing is then kept from the
// thread).
int reserve_held_name(const char* path);

// After the attempt to make the file of the name reserved in |slot|
// (nothing for -1): holds the name when the file was |created|, else frees
// the place; the interruptions reach the thread again. errno may change.
void settle_held_name(int slot, bool created);
