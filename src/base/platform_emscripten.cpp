// The browser build's POSIX, as Emscripten emulates it: Node's file system
// for the Node command (NODERAWFS), an in-memory one in the page's worker.
// As platform_posix.cpp but for opening a file to read, since neither file
// system knows O_NONBLOCK, and for the words of system errors, which are
// musl's here.
#include "base/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open returns the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd && opened != -1)
            close(opened);
    }
}

namespace {

std::FILE* open_descriptor(int fd)
{
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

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
        return open_descriptor(ends[0]);
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    return open_descriptor(fd);
}

bool same_file(const char* a, const char* b)
{
    struct stat sa {};
    struct stat sb {};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::size_t directory_part_length(const char* path)
{
    for (std::size_t i = std::strlen(path); i > 0; --i)
        if (path[i - 1] == '/' || path[i - 1] == '\\')
            return i;
    return 0;
}

const char* system_error_text(int error)
{
    // The errors that the tool's file operations can end in whose words in
    // musl differ from glibc's; any other keeps musl's.
    switch (error) {
    case EBUSY:
        return "Device or resource busy";
    case EDQUOT:
        return "Disk quota exceeded";
    case EIO:
        return "Input/output error";
    case ELOOP:
        return "Too many levels of symbolic links";
    case EMFILE:
        return "Too many open files";
    case ENAMETOOLONG:
        return "File name too long";
    case ENOMEM:
        return "Cannot allocate memory";
    case ENOTSUP:
        return "Operation not supported";
    case ENOTTY:
        return "Inappropriate ioctl for device";
    case EOVERFLOW:
        return "Value too large for defined data type";
    case ESPIPE:
        return "Illegal seek";
    case ETIMEDOUT:
        return "Connection timed out";
    case EXDEV:
        return "Invalid cross-device link";
    default:
        return std::strerror(error);
    }
}
