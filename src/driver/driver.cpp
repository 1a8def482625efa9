/*
 * Turns a command line into one rendering run. The arguments are parsed into a small record, then
 * the level, tileset, tile array and picture stages run in that order, sharing their state and the
 * sink through one Run object. The first stage that does not return done ends the job, and its
 * outcome becomes the exit status. The banner is printed before the arguments are judged, so it
 * also precedes the usage text.
 */
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/platform.h"
#include "base/report.h"
#include "driver/version.h"
#include "run/stages.h"

void print_banner(const Sink* sink)
{
    sink_text(sink, message_progress,
              "tolvan2png " TOLVAN2PNG_VERSION
              " - renders a layer of a Tolvan level as a PNG picture\n"
              "Copyright (c) 2026 the tolvan2png authors; MIT licence (see " TOLVAN2PNG_LICENCE_FILE
              ").\n"
              "This program comes with ABSOLUTELY NO WARRANTY.\n"
              "\n"
              "This software uses the zlib and libpng libraries\n"
              "\n");
}

void print_usage(const char* program, const Sink* sink)
{
    sink_printf(sink, message_progress,
                "Usage: %s [/D] <layer number> <level path> <output image path>\n"
                "Example: %s 4 \"C:\\My Games\\Tolvan\\battle1.tvl\" \"out.png\"\n"
                "\n"
                "The /D parameter dumps the data streams of the level and its respective\n"
                "tileset into separate files on the working directory.\n",
                program, program);
}

namespace {

// The paths point into argv and are not copied, so argv must outlive this record.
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
    // The count includes the program name: three arguments make 4, and the dump switch raises the
    // minimum to 5.
    if (argc < 4)
        return std::nullopt;
    const bool dump = std::strcmp(argv[1], "/D") == 0 || std::strcmp(argv[1], "/d") == 0;
    if (dump && argc < 5)
        return std::nullopt;
    // Skips the program name and the switch if present: with /D the layer is argv[2], without it
    // argv[1].
    const char* const* proper = argv + (dump ? 2 : 1);
    const int layer = std::atoi(proper[0]);
    // The length test rejects what atoi would let through: "04" and "4x" both convert to 4. A
    // single non-digit converts to 0 and fails the range test.
    if (std::strlen(proper[0]) != 1 || layer < 1 || layer > 8)
        return std::nullopt;
    return Arguments{dump, layer, proper[1], proper[2]};
}

Outcome run_job(const Arguments& args, Run& r)
{
    Outcome outcome = read_level_stage(r, args.level_path, args.dump);
    if (outcome == Outcome::done)
        outcome = read_tileset_stage(r, args.level_path, args.layer, args.dump);
    if (outcome == Outcome::done)
        outcome = tile_array_stage(r, args.layer);
    if (outcome == Outcome::done)
        outcome = picture_stage(r, args.level_path, args.layer, args.picture_path);
    if (outcome == Outcome::done)
        sink_text(r.sink, message_progress, "+ [done]\n");
    return outcome;
}

} // namespace

int run(int argc, const char* const* argv, const Sink* sink)
{
    guard_standard_streams();
    print_banner(sink);
    // Handled before parsing because the usage text needs argv[0], which names no program here.
    if (argc == 0) {
        report_error(sink, "File name not passed. Unexpected.");
        return 1;
    }
    const std::optional<Arguments> args = parse_arguments(argc, argv);
    if (!args) {
        print_usage(argv[0], sink);
        return 1;
    }
    Run r;
    r.sink = sink;
    const int status = exit_status(run_job(*args, r));
    std::fflush(stdout);
    return status;
}

// Repeats the parse without printing anything. An empty vector gives false because run() answers
// it with an error instead of the usage text.
bool usage_due(int argc, const char* const* argv)
{
    return argc > 0 && !parse_arguments(argc, argv);
}
