/* How the tool reports a failure where it finds it.
 *
 * Every message goes to the run's sink (sink.h) as a message_error, in one
 * of two forms:
 *   plain error   "text\n"
 *   system error  "text: <description of errno>\n"
 * The description is "Success" for an errno of 0 and glibc's strerror text
 * otherwise (system_error_text), written here rather than by perror, so that
 * the words are the same whichever C library the tool is built with.
 *
 * C, so that the picture writer's C layer reports through the same
 * functions as the rest of the tool.
 */
#ifndef TOLVAN_BASE_REPORT_H
#define TOLVAN_BASE_REPORT_H

#include "base/sink.h"

#ifdef __cplusplus
extern "C" {
#endif

void report_error(const Sink* sink, const char* text);
void report_system_error(const Sink* sink, const char* text);

/* Reports a failure found in the data, not by a C library call, in the
 * system error form; errno is cleared first so that the description does
 * not depend on whatever call happened to fail last. */
void report_data_error(const Sink* sink, const char* text);

/* The description that follows a system error's text for |error|. */
const char* error_description(int error);

#ifdef __cplusplus
}

/* Passes |pointer| through; when it is null, first reports
 * "Could not allocate memory" as a plain error. Neither ends the run nor
 * frees anything: the caller tests the result. */
template <typename T>
T* check_alloc(const Sink* sink, T* pointer)
{
    if (pointer == nullptr)
        report_error(sink, "Could not allocate memory");
    return pointer;
}
#endif

#endif
