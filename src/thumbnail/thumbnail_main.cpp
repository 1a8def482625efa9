// tolvan2png-thumbnail: the thumbnailer of Tolvan levels for the Linux
// desktop (a freedesktop.org thumbnailer; see
// packaging/desktop/tolvan2png.thumbnailer.in).
//
//   tolvan2png-thumbnail -s <size> [--] <level path> <output image path>
//   tolvan2png-thumbnail --help | --version
//
// A desktop runs thumbnailers in the background and shows nothing of what
// they print, so a run that succeeds prints nothing at all: the stages'
// progress lines are dropped, and their failures and repairs are held and
// written on standard error only when the run fails, so that a level whose
// repairs the tool would report still gets its thumbnail in silence. A
// failed run's messages are those of the tool (and of make_thumbnail), in
// the order they were reported.
//
// Exit status: 0 the thumbnail is written (or the help or version text
// printed, on standard output); 1 any failure (nothing new is left at the
// output path); 2 memory ran out for the run's own records.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/platform.h"
#include "base/sink.h"
#include "driver/version.h"
#include "thumbnail/thumbnail.h"

namespace {

struct Arguments {
    std::uint32_t size;
    const char* level_path;
    const char* picture_path;
};

// The size: decimal digits alone, 1 to kMaxThumbnailSide.
std::optional<std::uint32_t> parse_size(const char* text)
{
    std::uint32_t size = 0;
    if (*text == '\0')
        return std::nullopt;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        size = size * 10 + static_cast<std::uint32_t>(*c - '0');
        if (size > kMaxThumbnailSide)
            return std::nullopt;
    }
    if (size == 0)
        return std::nullopt;
    return size;
}

// What the command line asks for: a thumbnail, the help or the version
// text, or nothing that makes sense (the usage text).
struct Request {
    bool help = false;
    bool version = false;
    std::optional<Arguments> thumbnail;
};

// "-s <size>", "--help" and "--version" are the options, up to "--" or the
// first argument that is none of them; then exactly the two paths, so that
// after "--" a level named "--help" is drawn.
Request parse_arguments(int argc, const char* const* argv)
{
    Request request;
    const char* size_text = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0)
            request.help = true;
        else if (std::strcmp(argv[i], "--version") == 0)
            request.version = true;
        else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc)
            size_text = argv[++i];
        else
            break;
    }
    if (size_text == nullptr || argc - i != 2)
        return request;
    if (const std::optional<std::uint32_t> size = parse_size(size_text))
        request.thumbnail = Arguments{*size, argv[i], argv[i + 1]};
    return request;
}

void print_usage(const char* program)
{
    std::fprintf(stderr,
                 "Usage: %s -s <size> <level path> <output image path>\n"
                 "Writes a thumbnail of the level's first defined layer, at most <size> pixels\n"
                 "a side (1 to %u), as a PNG picture.\n",
                 program, static_cast<unsigned>(kMaxThumbnailSide));
}

void print_help(const char* program)
{
    std::printf("Usage: %s -s <size> [--] <level path> <output image path>\n"
                "Writes a thumbnail of the level's first defined layer, at most <size> pixels\n"
                "a side (1 to %u), as a PNG picture.\n"
                "\n"
                "  -s <size>  the thumbnail's longest side at most, in pixels\n"
                "  --help     print this text\n"
                "  --version  print the version\n"
                "  --         end the options: the two paths follow\n",
                program, static_cast<unsigned>(kMaxThumbnailSide));
}

// What a failed run shows: the failures and repairs the core reported and
// the tile beyond the limit that stopped it, in their order; progress is
// dropped. Kept in memory, and only so much of it: a hostile level can
// ask for millions of repairs.
// ask for millions of repairs. A fixed buffer: holding a message never
// needs memory that could run out.
struct HeldMessages {
    std::array<char, std::size_t{64} * 1024> text;
    std::size_t size = 0;
    std::size_t left_out = 0;
};

void hold_message(void* context, MessageKind kind, const char* text, std::size_t length)
{
    if (kind != message_error && kind != message_beyond_limit)
        return;
    auto& held = *static_cast<HeldMessages*>(context);
    if (length > held.text.size() - held.size) {
        ++held.left_out;
        return;
    }
    std::memcpy(held.text.data() + held.size, text, length);
    held.size += length;
}

} // namespace

int main(int argc, char** argv)
{
    // A desktop's resource limits end a thumbnailer by XCPU or XFSZ: its
    // temporary thumbnail goes with it, as the tool's picture does.
    remove_temporaries_on_interrupt();
    guard_standard_streams();
    const Request request = parse_arguments(argc, argv);
    const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "tolvan2png-thumbnail";
    if (request.help) {
        print_help(program);
        return 0;
    }
    if (request.version) {
        std::printf("tolvan2png-thumbnail %s\n", TOLVAN2PNG_VERSION);
        return 0;
    }
    if (!request.thumbnail) {
        print_usage(program);
        return 1;
    }
    const Arguments* args = &*request.thumbnail;
    static HeldMessages held;
    const Sink sink{&held, hold_message, nullptr};
    const Outcome outcome = make_thumbnail(args->level_path, args->size, args->picture_path, &sink);
    if (outcome != Outcome::done) {
        std::fwrite(held.text.data(), 1, held.size, stderr);
        if (held.left_out > 0)
            std::fprintf(stderr, "(%zu more messages left out)\n", held.left_out);
    }
    return exit_status(outcome);
}
