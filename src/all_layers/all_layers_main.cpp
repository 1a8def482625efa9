// tolvan2png-all-layers: see all_layers.h. Started from Explorer (levels
// dropped on it, or a double-click), its console window is its own and
// would close with it: it waits for a key first.
#include "all_layers/all_layers.h"
#include "base/platform.h"

int main(int argc, char** argv)
{
    // Ctrl-C in the middle of a picture leaves no temporary file.
    remove_temporaries_on_interrupt();
    const int status = run_all_layers(argc, argv);
    if (waits_for_key(console_process_count()))
        wait_for_key(kPressAKey);
    return status;
}
