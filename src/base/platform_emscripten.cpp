// The browser build's POSIX, as Emscripten emulates it: Node's file system
// for the Node command (NODERAWFS), an in-memory one in the page's worker.
// It differs from Linux in opening a file to read, since neither file
// system knows O_NONBLOCK, in the words of system errors, which are
// musl's here, and in interruptions: no signal of the system reaches the
// program (Node's own handling ends it, and a page's worker is stopped by
// the page), so no temporary name is held.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform.h"
#include "base/platform_posix.h"

namespace {

// The errors that the tool's file operations can end in whose words in
// musl differ from glibc's, with glibc's; any other keeps musl's.
struct ErrorText {
    int error;
    const char* text;
};
constexpr ErrorText kGlibcWords[] = {
    {EBUSY, "Device or resource busy"},
    {EDQUOT, "Disk quota exceeded"},
    {EIO, "Input/output error"},
    {ELOOP, "Too many levels of symbolic links"},
    {EMFILE, "Too many open files"},
    {ENAMETOOLONG, "File name too long"},
    {ENOMEM, "Cannot allocate memory"},
    {ENOTSUP, "Operation not supported"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {EOVERFLOW, "Value too large for defined data type"},
    {ESPIPE, "Illegal seek"},
    {ETIMEDOUT, "Connection timed out"},
    {EXDEV, "Invalid cross-device link"},
};

} // namespace

std::FILE* open_for_reading(const char* path)
{
    // Node's file system drops O_NONBLOCK, so opening a FIFO would wait for
    // a writer. A FIFO is not opened, then: the run gets the reading end of
    // an empty pipe of its own instead, which, like the FIFO, cannot be
    // positioned and fails at the first seek. (A file replaced by a FIFO
    // between the stat and the open can still make the open wait.)
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
        int ends[2];
        if (pipe(ends) != 0)
            return nullptr;
        close(ends[1]);
        return stream_on_descriptor(ends[0]);
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    return stream_on_descriptor(fd);
}

const char* system_error_text(int error)
{
    for (const ErrorText& e : kGlibcWords)
        if (e.error == error)
            return e.text;
    return std::strerror(error);
}

// The browser build runs without threads: one worker at a time.
unsigned processor_count()
{
    return 1;
}

int reserve_held_name(const char* /*path*/)
{
    return -1;
}

void settle_held_name(int /*slot*/, bool /*created*/) {}

void release_temporary_file(int /*held*/) {}

void remove_temporaries_on_interrupt() {}
