// Linux, with glibc: opening without waiting is O_NONBLOCK, strerror's
// words are the ones the messages are written in, and the processors a
// process may use are its affinity mask's.
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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

unsigned processor_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}
