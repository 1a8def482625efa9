#include "base/platform.h"
#include "driver/driver.h"

namespace {

// A level dropped on tolvan2png.exe only brings up the usage text: the
// window itself says which program draws dropped levels. Never on standard
// output, whose usage text is the tool's interface.
constexpr const char* kDropOnTheHelper =
    "Levels dropped on tolvan2png-all-layers.exe are drawn layer by layer.";

} // namespace

int main(int argc, char** argv)
{
    // Ctrl-C in the middle of a picture leaves no temporary file.
    remove_temporaries_on_interrupt();
    const int status = run(argc, argv);
    // A double-clicked tolvan2png.exe has only the usage text to show, in
    // a window of its own that would close at once.
    if (usage_due(argc, argv) && waits_for_key(console_process_count())) {
        write_to_console(kDropOnTheHelper);
        wait_for_key(kPressAKey);
    }
    return status;
}
