// tolvan_icon: writes an icon file (icon.h).
//
//   tolvan_icon <drawing> <file.ico>         a Windows program's icon file
//   tolvan_icon <drawing> <side> <file.png>  one PNG of the icon theme
//   tolvan_icon <drawing> svg <file.svg>     the icon theme's scalable icon
//
// <drawing> is tolvan2png (or level), tolvan2png-all-layers or tileset;
// <side> 1 to 256. Nothing is printed on success; errors go to standard
// error with exit status 1. The build runs it on the build machine, also
// when the programs are cross-compiled for Windows.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "icon/icon.h"

namespace {

// The side of a PNG: decimal digits alone, 1 to 256.
int side_named(const char* text)
{
    int side = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || side > 256)
            return 0;
        side = side * 10 + (*c - '0');
    }
    return side <= 256 ? side : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<icon::Program> program =
        argc == 3 || argc == 4 ? icon::program_named(argv[1]) : std::nullopt;
    const bool svg = argc == 4 && std::strcmp(argv[2], "svg") == 0;
    const int side = argc == 4 && !svg ? side_named(argv[2]) : 0;
    if (!program || (argc == 4 && !svg && side == 0)) {
        std::fprintf(stderr, "Usage: tolvan_icon tolvan2png|tolvan2png-all-layers|level|tileset "
                             "[<side>|svg] <file>\n");
        return 1;
    }
    fixture::Bytes bytes;
    if (svg) {
        const std::string text = icon::svg_file(*program);
        bytes.assign(text.begin(), text.end());
    } else if (side != 0) {
        bytes = icon::png_file(icon::draw(*program, side));
    } else {
        bytes = icon::ico_file(*program);
    }
    const char* path = argv[argc - 1];
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "tolvan_icon: could not write %s\n", path);
        return 1;
    }
    return 0;
}
