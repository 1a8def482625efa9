#include "base/platform.h"
#include "driver/driver.h"

int main(int argc, char** argv)
{
    const int status = run(argc, argv);
    // A double-clicked tolvan2png.exe has only the usage text to show, in
    // a window of its own that would close at once.
    if (usage_due(argc, argv) && waits_for_key(console_process_count()))
        wait_for_key(kPressAKey);
    return status;
}
