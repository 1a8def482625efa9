// tolvan_icon: writes a Windows program's icon file (icon.h).
//
//   tolvan_icon tolvan2png <file.ico>
//   tolvan_icon tolvan2png-all-layers <file.ico>
//
// Nothing is printed on success; errors go to standard error with exit
// status 1. The build runs it on the build machine, also when the programs
// are cross-compiled for Windows.
#include <cstdio>
#include <fstream>

#include "icon/icon.h"

int main(int argc, char** argv)
{
    const std::optional<icon::Program> program =
        argc == 3 ? icon::program_named(argv[1]) : std::nullopt;
    if (!program) {
        std::fprintf(stderr, "Usage: tolvan_icon tolvan2png|tolvan2png-all-layers <file.ico>\n");
        return 1;
    }
    const fixture::Bytes bytes = icon::ico_file(*program);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "tolvan_icon: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
