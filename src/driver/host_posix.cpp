// The host functions on Linux and other POSIX systems: a terminal is never
// a program's own window, so nothing ever waits.
#include "driver/host.h"

unsigned long console_process_count()
{
    return 0;
}

void wait_for_key(const char* /*prompt*/) {}

std::FILE* scratch_file()
{
    return std::tmpfile();
}
