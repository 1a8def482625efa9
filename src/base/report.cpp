#include "base/report.h"

#include "base/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* error_description(int error)
{
    return error == 0 ? "Success" : system_error_text(error);
}

void report_error(const char* text)
{
    std::fflush(stdout);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

void report_system_error(const char* text)
{
    // Flushing may itself touch errno; the description must be of the
    // failure being reported.
    const int saved = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", text, error_description(saved));
}

void report_data_error(const char* text)
{
    errno = 0;
    report_system_error(text);
}
