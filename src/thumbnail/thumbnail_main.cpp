// tolvan2png-thumbnail: the thumbnailer of Tolvan levels for the Linux
// desktop (a freedesktop.org thumbnailer; see
// packaging/desktop/tolvan2png.thumbnailer.in).
//
//   tolvan2png-thumbnail -s <size> <level path> <output image path>
//
// A desktop runs thumbnailers in the background and shows nothing of what
// they print, so a run that succeeds prints nothing at all: the stages'
// progress lines are dropped, and standard error is held in an unnamed
// temporary file that is copied out only when the run fails, so that a
// level whose repairs the tool would report still gets its thumbnail in
// silence. A failed run's messages are those of the tool (and of
// make_thumbnail), in the order they were reported.
//
// Exit status: 0 the thumbnail is written; 1 any failure (nothing new is
// left at the output path); 2 memory ran out for the run's own records.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/platform.h"
#include "base/status.h"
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

std::optional<Arguments> parse_arguments(int argc, const char* const* argv)
{
    if (argc != 5 || std::strcmp(argv[1], "-s") != 0)
        return std::nullopt;
    const std::optional<std::uint32_t> size = parse_size(argv[2]);
    if (!size)
        return std::nullopt;
    return Arguments{*size, argv[3], argv[4]};
}

void print_usage(const char* program)
{
    std::fprintf(stderr,
                 "Usage: %s -s <size> <level path> <output image path>\n"
                 "Writes a thumbnail of the level's first defined layer, at most <size> pixels\n"
                 "a side (1 to %u), as a PNG picture.\n",
                 program, static_cast<unsigned>(kMaxThumbnailSide));
}

// Standard output on the null device and standard error in a temporary
// file, from hold() until release().
class QuietStreams {
public:
    QuietStreams() = default;
    QuietStreams(const QuietStreams&) = delete;
    QuietStreams& operator=(const QuietStreams&) = delete;
    ~QuietStreams() { release(false); }

    // Either stream that cannot be redirected is left as it is: the run
    // is then less quiet, never less honest.
    void hold()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            saved_out_ = dup(STDOUT_FILENO);
            if (saved_out_ >= 0 && dup2(null, STDOUT_FILENO) < 0)
                forget(saved_out_);
            close(null);
        }
        held_ = std::tmpfile();
        if (held_ != nullptr) {
            saved_err_ = dup(STDERR_FILENO);
            if (saved_err_ < 0 || dup2(fileno(held_), STDERR_FILENO) < 0) {
                forget(saved_err_);
                std::fclose(held_);
                held_ = nullptr;
            }
        }
    }

    // Puts both streams back; with |replay|, what went to standard error
    // meanwhile is written there now.
    void release(bool replay)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        restore(saved_out_, STDOUT_FILENO);
        restore(saved_err_, STDERR_FILENO);
        if (held_ == nullptr)
            return;
        if (replay) {
            std::rewind(held_);
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, held_)) > 0)
                std::fwrite(buffer, 1, n, stderr);
            std::fflush(stderr);
        }
        std::fclose(held_);
        held_ = nullptr;
    }

private:
    static void forget(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    static void restore(int& saved, int fd)
    {
        if (saved < 0)
            return;
        dup2(saved, fd);
        forget(saved);
    }

    int saved_out_ = -1;
    int saved_err_ = -1;
    std::FILE* held_ = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    guard_standard_streams();
    const std::optional<Arguments> args = parse_arguments(argc, argv);
    if (!args) {
        print_usage(argc > 0 && argv[0][0] != '\0' ? argv[0] : "tolvan2png-thumbnail");
        return kFailure;
    }
    QuietStreams quiet;
    quiet.hold();
    const int status = make_thumbnail(args->level_path, args->size, args->picture_path);
    quiet.release(status != kSuccess);
    return status;
}
