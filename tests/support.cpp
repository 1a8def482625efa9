#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <random>
#include <stdexcept>

#include <png.h>

namespace support {

TempDir::TempDir()
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("tolvan-test-" + std::to_string(rd()) + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

// The words of TOLVAN_TEST_WRAPPER (a memory checker, say) when |program| is
// the tool under test; empty otherwise.
std::vector<std::string> wrapper_for(const std::string& program)
{
    std::vector<std::string> words;
    const char* env = std::getenv("TOLVAN_TEST_WRAPPER");
    if (env == nullptr || program != tool_path())
        return words;
    std::string word;
    for (const char* p = env;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*p == '\0')
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

} // namespace

bool wrapped()
{
    return std::getenv("TOLVAN_TEST_WRAPPER") != nullptr;
}

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        const std::vector<std::string> wrapper = wrapper_for(program);
        std::vector<char*> argv;
        argv.reserve(wrapper.size() + args.size() + 2);
        for (const std::string& w : wrapper)
            argv.push_back(const_cast<char*>(w.c_str()));
        if (!wrapper.empty())
            argv.push_back(const_cast<char*>(program.c_str()));
        for (std::size_t i = wrapper.empty() ? 0 : 1; i < args.size(); ++i)
            argv.push_back(const_cast<char*>(args[i].c_str()));
        argv.push_back(nullptr);
        execv(wrapper.empty() ? program.c_str() : wrapper[0].c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome outcome;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        outcome.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        outcome.signal = WTERMSIG(wstatus);
    return outcome;
}

std::string tool_path()
{
    return TOLVAN2PNG_PATH;
}

std::string strip_banner(const std::string& out)
{
    std::size_t at = 0;
    for (int line = 0; line < 6; ++line) {
        const std::size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            return {};
        at = nl + 1;
    }
    return out.substr(at);
}

OutputCapture::OutputCapture()
{
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    if (out_ == nullptr || err_ == nullptr || saved_out_ < 0 || saved_err_ < 0 ||
        dup2(fileno(out_), STDOUT_FILENO) < 0 || dup2(fileno(err_), STDERR_FILENO) < 0) {
        restore();
        throw std::runtime_error("cannot capture standard output and error");
    }
}

OutputCapture::~OutputCapture()
{
    restore();
}

void OutputCapture::restore()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_out_ >= 0) {
        dup2(saved_out_, STDOUT_FILENO);
        close(saved_out_);
        saved_out_ = -1;
    }
    if (saved_err_ >= 0) {
        dup2(saved_err_, STDERR_FILENO);
        close(saved_err_);
        saved_err_ = -1;
    }
    for (std::FILE** file : {&out_, &err_}) {
        if (*file != nullptr) {
            std::fclose(*file);
            *file = nullptr;
        }
    }
}

namespace {

// Everything written to |file|, through its stream or its descriptor, read
// from its start.
std::string contents(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        text.append(buf, n);
    if (std::ferror(file) != 0)
        throw std::runtime_error("cannot read captured output");
    return text;
}

} // namespace

Output OutputCapture::finish()
{
    std::fflush(stdout);
    std::fflush(stderr);
    Output output;
    output.out = contents(out_);
    output.err = contents(err_);
    restore();
    return output;
}

StreamPtr stream_of(const Bytes& data)
{
    StreamPtr s(new_stream());
    if (!s)
        throw std::bad_alloc();
    s->uncompressed_size = static_cast<std::int32_t>(data.size());
    s->compressed_size = 0;
    s->data.reset(static_cast<std::uint8_t*>(std::malloc(data.size())));
    if (!s->data && !data.empty())
        throw std::bad_alloc();
    if (!data.empty())
        std::memcpy(s->data.get(), data.data(), data.size());
    return s;
}

namespace {

void on_png_error(png_structp png, png_const_charp message)
{
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp /*png*/, png_const_charp /*message*/) {}

// The libpng calls sit in one function with only plain locals, so that
// longjmp skips no destructor.
bool decode_into(FILE* file, Png* png_out, std::string* error)
{
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_out->width = png_get_image_width(png, info);
    png_out->height = png_get_image_height(png, info);
    png_out->bit_depth = png_get_bit_depth(png, info);
    png_out->color_type = png_get_color_type(png, info);
    png_out->interlace = png_get_interlace_type(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) != 0) {
        png_out->palette.resize(static_cast<std::size_t>(entries) * 3);
        for (std::size_t i = 0; i < static_cast<std::size_t>(entries); ++i) {
            png_out->palette[3 * i] = palette[i].red;
            png_out->palette[3 * i + 1] = palette[i].green;
            png_out->palette[3 * i + 2] = palette[i].blue;
        }
    }
    png_out->pixels.resize(static_cast<std::size_t>(png_out->width) * png_out->height);
    for (std::uint32_t y = 0; y < png_out->height; ++y)
        png_read_row(png, png_out->pixels.data() + static_cast<std::size_t>(y) * png_out->width,
                     nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::vector<std::string> chunk_list(const Bytes& file)
{
    std::vector<std::string> chunks;
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const std::uint32_t length = std::uint32_t{file[at]} << 24 |
                                     std::uint32_t{file[at + 1]} << 16 |
                                     std::uint32_t{file[at + 2]} << 8 | file[at + 3];
        chunks.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        at += 12 + std::size_t{length};
    }
    return chunks;
}

} // namespace

Png decode_png(const std::filesystem::path& path)
{
    Png png;
    png.chunks = chunk_list(read_file(path));
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw std::runtime_error("cannot open " + path.string());
    std::string error;
    const bool ok = decode_into(file, &png, &error);
    std::fclose(file);
    if (!ok)
        throw std::runtime_error("libpng refused " + path.string() + ": " + error);
    return png;
}

} // namespace support
