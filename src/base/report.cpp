#include "base/report.h"

#include "base/platform.h"

#include <cerrno>

const char* error_description(int error)
{
    return error == 0 ? "Success" : system_error_text(error);
}

void report_error(const Sink* sink, const char* text)
{
    sink_printf(sink, message_error, "%s\n", text);
}

void report_system_error(const Sink* sink, const char* text)
{
    // Formatting may itself touch errno; the description must be of the
    // failure being reported.
    const int saved = errno;
    sink_printf(sink, message_error, "%s: %s\n", text, error_description(saved));
    errno = saved;
}

void report_data_error(const Sink* sink, const char* text)
{
    errno = 0;
    report_system_error(sink, text);
}
