#include "base/output_file.h"

#include <cerrno>
#include <cstdio>

int close_output_file(FILE* file)
{
    // A stream already in error failed at a write whose errno still says
    // why; nothing since then has touched errno but libpng's own calls,
    // which set none.
    int failure = 0;
    if (std::ferror(file) != 0)
        failure = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fflush(file) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fclose(file) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;
    errno = failure;
    return failure;
}
