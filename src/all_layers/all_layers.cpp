#include "all_layers/all_layers.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "driver/driver.h"

namespace {

// The tool's own lines that the helper reads its runs by; they are part of
// the tool's interface (and of its manual), so they change only with it.
constexpr std::string_view kNotDefined = "The selected layer is not defined for the given level.\n";
constexpr std::string_view kLevelNotRead = "Could not read level file.";
constexpr std::string_view kLevelRefused = "Error reading lvl data1 (general information)";
constexpr std::string_view kTilesetLine = "Looking for the tileset in ";
constexpr std::string_view kTileLine = "tile is ";

// The last line of |text|, without its line end.
std::string_view last_line(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const std::size_t nl = text.rfind('\n');
    return nl == std::string_view::npos ? text : text.substr(nl + 1);
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// All of |file| from its start, with "\r\n" read as "\n" (a C runtime in
// text mode writes its lines so).
std::string text_of(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c == '\n' && !text.empty() && text.back() == '\r')
            text.back() = '\n';
        else
            text += static_cast<char>(c);
    }
    return text;
}

struct LayerRun {
    int status;
    std::string out;
    std::string err;
};

// The tool's run() on |argv|, with its standard output and standard error
// each sent into a scratch file for the length of the run; nothing when
// the descriptors cannot be redirected (and then nothing was run).
std::optional<LayerRun> run_captured(const char* const (&argv)[4])
{
    std::fflush(stdout);
    std::fflush(stderr);
    const FilePtr out(scratch_file());
    const FilePtr err(scratch_file());
    if (!out || !err)
        return std::nullopt;
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    const bool redirected = saved_out >= 0 && saved_err >= 0 && dup2(fileno(out.get()), 1) >= 0 &&
                            dup2(fileno(err.get()), 2) >= 0;
    int status = 1;
    if (redirected)
        status = run(4, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    for (const auto& [saved, fd] : {std::pair{saved_out, 1}, std::pair{saved_err, 2}}) {
        if (saved >= 0) {
            dup2(saved, fd);
            close(saved);
        }
    }
    if (!redirected)
        return std::nullopt;
    return LayerRun{status, text_of(out.get()), text_of(err.get())};
}

// Each line of |text| on standard error, indented under its layer's line.
void show_messages(std::string_view text)
{
    std::fflush(stdout);
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        std::fprintf(stderr, "    %.*s\n", static_cast<int>(line.size()), line.data());
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
}

// What the tool's standard output says of a failed run: where it looked for
// the tileset (if it got so far), and the tile number beyond the level's
// limit that stopped the drawing (after the progress dots of the rows
// drawn before it); the rest is progress.
std::string failure_lines(std::string_view out)
{
    std::string lines;
    while (!out.empty()) {
        const std::size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl == std::string_view::npos ? out.size() : nl);
        out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
        const std::size_t dots = line.find_first_not_of('.');
        if (line.substr(0, kTilesetLine.size()) == kTilesetLine)
            (lines += line) += '\n';
        else if (dots != std::string_view::npos && line.substr(dots, kTileLine.size()) == kTileLine)
            (lines += line.substr(dots)) += '\n';
    }
    return lines;
}

struct Tally {
    int levels = 0;
    int drawn = 0;
    int failed = 0;
    int without_picture = 0;
};

const char* plural(int n, const char* one, const char* many)
{
    return n == 1 ? one : many;
}

void draw_level(const char* level, Tally& tally)
{
    ++tally.levels;
    std::printf("Level \"%s\":\n", level);
    int drawn = 0;
    bool unreadable = false; // every other layer would fail the same way
    // A missing or damaged tileset fails every layer alike: its messages
    // are shown once, at the first layer that met them.
    std::string first_messages;
    int first_failed = 0;
    for (int layer = 1; layer <= 8 && !unreadable; ++layer) {
        const std::string picture = layer_picture_path(level, layer);
        const char digit[] = {static_cast<char>('0' + layer), '\0'};
        const char* const argv[4] = {"tolvan2png", digit, level, picture.c_str()};
        const std::optional<LayerRun> r = run_captured(argv);
        if (!r) {
            std::fflush(stdout);
            std::fprintf(
                stderr, "  layer %d could not be drawn: no scratch file for its messages\n", layer);
            ++tally.failed;
            continue;
        }
        switch (judge_layer_run(r->status, r->err)) {
        case LayerResult::drawn:
            std::printf("  layer %d drawn into %s\n", layer,
                        picture.c_str() + directory_part_length(picture.c_str()));
            show_messages(r->err);
            ++drawn;
            break;
        case LayerResult::not_defined:
            std::printf("  layer %d not defined\n", layer);
            break;
        case LayerResult::level_failed:
            std::fflush(stdout);
            std::fprintf(stderr, "  the level could not be read:\n");
            show_messages(r->err);
            unreadable = true;
            break;
        case LayerResult::failed: {
            const std::string messages = failure_lines(r->out) + r->err;
            std::fflush(stdout);
            if (first_failed != 0 && messages == first_messages) {
                std::fprintf(stderr, "  layer %d could not be drawn, as layer %d\n", layer,
                             first_failed);
            } else {
                std::fprintf(stderr, "  layer %d could not be drawn:\n", layer);
                show_messages(messages);
                if (first_failed == 0) {
                    first_failed = layer;
                    first_messages = messages;
                }
            }
            ++tally.failed;
            break;
        }
        }
    }
    tally.drawn += drawn;
    if (drawn == 0)
        ++tally.without_picture;
}

void print_helper_usage()
{
    std::printf("Usage: tolvan2png-all-layers <level path>...\n"
                "\n"
                "Draws every layer that each level defines into a PNG picture beside the\n"
                "level, named \"<level name>-layer<N>.png\", with tolvan2png's own checks and\n"
                "messages. Each level's tileset must lie in the level's own folder. On\n"
                "Windows, level files can also be dropped on tolvan2png-all-layers.exe.\n");
}

} // namespace

std::string layer_picture_path(const std::string& level_path, int layer)
{
    const std::size_t name = directory_part_length(level_path.c_str());
    std::size_t end = level_path.rfind('.');
    if (end == std::string::npos || end <= name)
        end = level_path.size();
    return level_path.substr(0, end) + "-layer" + std::to_string(layer) + ".png";
}

LayerResult judge_layer_run(int status, const std::string& err)
{
    if (status == 0)
        return LayerResult::drawn;
    if (err == kNotDefined)
        return LayerResult::not_defined;
    const std::string_view last = last_line(err);
    if (last == kLevelNotRead || last == kLevelRefused)
        return LayerResult::level_failed;
    return LayerResult::failed;
}

int run_all_layers(int argc, const char* const* argv)
{
    // Once for the helper's own lines (on Windows, a console then shows
    // the UTF-8 paths as they are); each run does the same for itself.
    guard_standard_streams();
    if (argc < 2) {
        print_helper_usage();
        return 1;
    }
    Tally tally;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            std::printf("\n");
        draw_level(argv[i], tally);
    }
    std::printf("\n%d %s, %d %s drawn, %d failed", tally.levels,
                plural(tally.levels, "level", "levels"), tally.drawn,
                plural(tally.drawn, "layer", "layers"), tally.failed);
    if (tally.without_picture > 0)
        std::printf(", %d %s without a picture", tally.without_picture,
                    plural(tally.without_picture, "level", "levels"));
    std::printf(".\n");
    std::fflush(stdout);
    return tally.failed == 0 && tally.without_picture == 0 ? 0 : 1;
}
