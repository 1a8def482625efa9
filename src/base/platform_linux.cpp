// Linux, with glibc: opening without waiting is O_NONBLOCK, and strerror's
// words are the ones the messages are written in.
#include <cstring>
#include <fcntl.h>

#include "base/platform.h"
#include "base/platform_posix.h"

std::FILE* open_for_reading(const char* path)
{
    // O_NONBLOCK lets a FIFO with no writer open at once; reads of a
    // regular file do not heed it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    return stream_on_descriptor(fd);
}

const char* system_error_text(int error)
{
    return std::strerror(error);
}
