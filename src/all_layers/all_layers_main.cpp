// tolvan2png-all-layers: see all_layers.h.
#include "all_layers/all_layers.h"
#include "base/platform.h"

int main(int argc, char** argv)
{
    // Ctrl-C in the middle of a picture leaves no temporary file.
    remove_temporaries_on_interrupt();
    return run_all_layers(argc, argv);
}
