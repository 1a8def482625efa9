#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "base/memory.h"
#include "base/platform.h"
#include "base/report.h"
#include "base/status.h"
#include "container/container.h"
#include "container/dump.h"
#include "driver/version.h"
#include "level/level.h"
#include "picture/picture.h"

void print_banner()
{
    std::printf("tolvan2png " TOLVAN2PNG_VERSION
                " - renders a layer of a Tolvan level as a PNG picture\n"
                "Copyright (c) 2026 the tolvan2png authors; MIT licence (see LICENSE).\n"
                "This program comes with ABSOLUTELY NO WARRANTY.\n"
                "\n"
                "This software uses the zlib and libpng libraries\n"
                "\n");
}

void print_usage(const char* program)
{
    std::printf("Usage: %s [/D] <layer number> <level path> <output image path>\n"
                "Example: %s 4 \"C:\\My Games\\Tolvan\\battle1.tvl\" \"out.png\"\n"
                "\n"
                "The /D parameter dumps the data streams of the level and its respective\n"
                "tileset into separate files on the working directory.\n",
                program, program);
}

namespace {

struct Arguments {
    bool dump;
    int layer;
    const char* level_path;
    const char* picture_path;
};

// The command line after the program name, or nothing when the usage text
// is due. Only the single characters "1" to "8" name a layer.
std::optional<Arguments> parse_arguments(int argc, const char* const* argv)
{
    if (argc < 4)
        return std::nullopt;
    const bool dump = std::strcmp(argv[1], "/D") == 0 || std::strcmp(argv[1], "/d") == 0;
    if (dump && argc < 5)
        return std::nullopt;
    const char* const* proper = argv + (dump ? 2 : 1);
    const int layer = std::atoi(proper[0]);
    if (std::strlen(proper[0]) != 1 || layer < 1 || layer > 8)
        return std::nullopt;
    return Arguments{dump, layer, proper[1], proper[2]};
}

template <typename T>
T* new_zeroed()
{
    return new (std::nothrow) T{};
}

// Everything a run creates, released together when the run ends.
struct Run {
    FileHeaderPtr level;
    FileHeaderPtr tileset;
    std::unique_ptr<LevelInfo> info;
    std::unique_ptr<LayerTable> layers;
    std::unique_ptr<char, FreeMemory> tileset_path;
    TilesPtr tiles;
};

// A stage that failed: its summary line, then the run's failure status.
int failed(const char* summary)
{
    report_error(summary);
    return kFailure;
}

// A slip of the keyboard, or a picture name that is a link to an input,
// must not replace the level or the tileset with a picture that may then
// fail half-way.
bool picture_replaces_input(const Arguments& args, const char* tileset)
{
    if (!same_file(args.picture_path, args.level_path) && !same_file(args.picture_path, tileset))
        return false;
    report_error("The picture would replace the level or the tileset file.");
    return true;
}

int run_job(const Arguments& args, Run& r)
{
    r.level.reset(check_alloc(new_file_header()));
    if (!r.level)
        return kOutOfMemory;
    if (read_stream_file(args.level_path, *r.level, FileKind::level) != 0)
        return failed("Could not read level file.");
    if (args.dump && dump_streams(*r.level, "out-lvl-%i.txt") != 0)
        return failed("Could not dump LEVL data streams.");

    r.info.reset(check_alloc(new_zeroed<LevelInfo>()));
    if (!r.info)
        return kOutOfMemory;
    r.layers.reset(check_alloc(new_zeroed<LayerTable>()));
    if (!r.layers)
        return kOutOfMemory;
    if (read_level_info(*r.info, *r.layers, *r.level) != 0)
        return failed("Error reading lvl data1 (general information)");
    if (r.layers->defined[static_cast<std::size_t>(args.layer - 1)] == 0)
        return failed("The selected layer is not defined for the given level.");

    std::printf("\nThe tileset is %s.\n", r.info->tileset_name);
    r.tileset_path.reset(tileset_path(*r.info, args.level_path));
    if (!r.tileset_path)
        return kOutOfMemory;
    std::printf("Looking for the tileset in %s.\n\n", r.tileset_path.get());

    r.tileset.reset(check_alloc(new_file_header()));
    if (!r.tileset)
        return kOutOfMemory;
    if (read_stream_file(r.tileset_path.get(), *r.tileset, FileKind::tileset) != 0)
        return failed("Could not read the tileset header and decompress its streams.");
    if (args.dump && dump_streams(*r.tileset, "out-tset-%i.txt") != 0)
        return failed("Could not dump TILE data streams.");

    if (build_tile_array(r.tiles, *r.layers, args.layer, *r.level) != 0)
        return failed("Could not build layer tile array.");
    if (picture_replaces_input(args, r.tileset_path.get()) ||
        build_picture(args.picture_path, *r.info, *r.layers, args.layer, *r.level, *r.tileset,
                      r.tiles.get()) != 0)
        return failed("Could not build the picture for the tile array.");

    std::printf("+ [done]\n");
    return kSuccess;
}

} // namespace

int run(int argc, const char* const* argv)
{
    guard_standard_streams();
    print_banner();
    if (argc == 0) {
        report_error("File name not passed. Unexpected.");
        return kFailure;
    }
    const std::optional<Arguments> args = parse_arguments(argc, argv);
    if (!args) {
        print_usage(argv[0]);
        return kFailure;
    }
    Run r;
    const int status = run_job(*args, r);
    std::fflush(stdout);
    return status;
}

bool usage_due(int argc, const char* const* argv)
{
    return argc > 0 && !parse_arguments(argc, argv);
}
