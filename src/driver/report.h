// How the tool reports a failure where it finds it.
//
// Every message goes to standard error in one of two forms:
//   plain error   "text\n"
//   system error  "text: <description of errno>\n", as perror writes it.
// Standard output is flushed first, so that progress lines and failures
// interleave in the order the run produced them, pipe or terminal alike.
#pragma once

#include <cstddef>
#include <cstdlib>

void report_error(const char* text);
void report_system_error(const char* text);

// Reports a failure found in the data, not by a C library call, in the
// system error form; errno is cleared first so that the description does
// not depend on whatever call happened to fail last.
void report_data_error(const char* text);

// Passes |pointer| through; when it is null, first reports
// "Could not allocate memory" as a plain error. Neither ends the run nor
// frees anything: the caller tests the result.
template <typename T>
T* check_alloc(T* pointer)
{
    if (pointer == nullptr)
        report_error("Could not allocate memory");
    return pointer;
}

// Releases memory obtained from the C allocator; the deleter of every
// buffer whose size comes from a file, since those are allocated with
// malloc/calloc so that running out of memory is a null, never a throw.
struct FreeMemory {
    void operator()(void* p) const noexcept { std::free(p); }
};
