/*
 * Works out from the environment which program the tests run, gives the process a scratch
 * directory, captures the process's own output and decodes PNG files for comparison. The
 * environment is read again at every call and split by one shared word splitter, so a test may
 * change a variable between calls. A capture follows a fixed order: flush, redirect, let the body
 * run, flush, read back, restore. One restoring step serves the normal end, a failed constructor
 * and the destructor. Errors inside libpng arrive by longjmp, which stays within one function and
 * becomes an exception only after the file is closed.
 */
#include "support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>

#include <png.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace support {

TempDir::TempDir()
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("tolvan-test-" + std::to_string(rd()) + std::to_string(attempt));
        // create_directory returns false when the name already exists, so path_ only ever names a
        // directory that this object made, and the destructor removes nobody else's. Other errors
        // throw at once instead of using up the attempts.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

const std::filesystem::path& process_scratch()
{
    // Built on the first call and destroyed at normal process exit, which is when the directory
    // goes.
    static const TempDir dir;
    return dir.path();
}

std::filesystem::path fresh_scratch_dir(const std::string& name)
{
    // The directory is removed but not made again: the caller gets a path where nothing exists
    // yet.
    std::filesystem::path dir = process_scratch() / name;
    std::filesystem::remove_all(dir);
    return dir;
}

Outcome run_helper(const std::string& program, const std::vector<std::string>& args)
{
    // The program's own path goes in as argv[0], so |args| holds only the real arguments.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(program, argv, process_scratch());
}

namespace {

// The words of |text| by the rule in support.h: split at spaces, a part in
// double quotes taken as it stands (a backslash there escaping a double
// quote or a backslash); none for a null.
std::vector<std::string> words_of(const char* text)
{
    // One pass with two flags. For a"b c" d the quote after a sets quoted, the space inside is
    // appended as text, and the space after the closing quote ends the word: the result is "ab c"
    // and "d". A quote left open runs to the end of the text, and the word is still kept.
    std::vector<std::string> words;
    if (text == nullptr)
        return words;
    std::string word;
    bool in_word = false; // a word has begun, perhaps with an empty quoted part
    bool quoted = false;
    // Looking at p[1] below stays inside the string, because *p is not the terminator there and
    // p[1] is at worst the terminator itself.
    for (const char* p = text; *p != '\0'; ++p) {
        if (quoted) {
            if (*p == '"')
                quoted = false;
            else if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
                word += *++p;
            else
                word += *p;
        } else if (*p == ' ') {
            // Runs of spaces add no words, since only a word that has begun is stored. Testing
            // in_word rather than word.empty() is what lets "" through as an empty word.
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            in_word = true;
            if (*p == '"')
                quoted = true;
            else
                word += *p;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

} // namespace

bool wrapped()
{
    return std::getenv("TOLVAN_TEST_WRAPPER") != nullptr || other_command();
}

bool other_command()
{
    return !words_of(std::getenv("TOLVAN_TEST_COMMAND")).empty();
}

std::vector<std::string> tool_wrapper()
{
    std::vector<std::string> words = words_of(std::getenv("TOLVAN_TEST_WRAPPER"));
    const std::vector<std::string> command = words_of(std::getenv("TOLVAN_TEST_COMMAND"));
    // end() - 1 needs at least one word. With a wrapper of "valgrind -q" and a command of "node
    // /t.js" the result is valgrind, -q, node; tool_path() supplies the /t.js.
    if (!command.empty())
        words.insert(words.end(), command.begin(), command.end() - 1);
    return words;
}

std::string all_layers_path()
{
    // Taken whole, not split into words, so a path with spaces needs no quotes here. Unset and
    // empty both fall back to the path built in.
    const char* copy = std::getenv("TOLVAN_TEST_ALL_LAYERS");
    return copy != nullptr && *copy != '\0' ? copy : TOLVAN_ALL_LAYERS_PATH;
}

std::vector<std::string> helper_wrapper()
{
    return words_of(std::getenv("TOLVAN_TEST_WRAPPER"));
}

std::vector<std::string> tool_command()
{
    const std::vector<std::string> command = words_of(std::getenv("TOLVAN_TEST_COMMAND"));
    return command.empty() ? std::vector<std::string>{TOLVAN2PNG_PATH} : command;
}

std::size_t tool_pointer_bytes()
{
    const char* bytes = std::getenv("TOLVAN_TEST_POINTER_BYTES");
    // The variable counts only together with another command; the native tool is taken to have
    // this program's pointer size.
    if (!other_command() || bytes == nullptr)
        return sizeof(void*);
    return static_cast<std::size_t>(std::atoi(bytes));
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    // Widens character by character, which is enough for the plain ASCII of fopen modes.
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string narrow(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

std::string tool_path()
{
    const std::vector<std::string> command = words_of(std::getenv("TOLVAN_TEST_COMMAND"));
    return command.empty() ? TOLVAN2PNG_PATH : command.back();
}

std::string strip_banner(const std::string& out)
{
    // After each round |at| is the start of the next line. Text with fewer than six newlines gives
    // an empty string, so a run that stopped within its banner compares as no output.
    std::size_t at = 0;
    for (int line = 0; line < 6; ++line) {
        const std::size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            return {};
        at = nl + 1;
    }
    return out.substr(at);
}

namespace {

// A temporary file of this process alone, removed when it is closed. On
// Windows tmpfile() makes its files in the root of the current drive, where
// a user may not write, under names that processes running at once share.
std::FILE* scratch_file()
{
#ifdef _WIN32
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // GetTempFileNameW with 0 picks an unused name and creates the file, which keeps parallel
    // processes apart. The D in the mode below deletes it on closing, and the b keeps line endings
    // as written.
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"tvc", 0, name) == 0)
        return nullptr;
    return _wfopen(name, L"w+bD");
#else
    return std::tmpfile();
#endif
}

} // namespace

OutputCapture::OutputCapture()
{
    // Text that stdio still holds from before the capture must go to the old destination; without
    // these flushes it would turn up in the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    // Unbuffered, as the tool's platform layer makes it: the C runtime
    // buffers stderr fully when it is no console.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
#endif
    out_ = scratch_file();
    err_ = scratch_file();
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    if (out_ == nullptr || err_ == nullptr || saved_out_ < 0 || saved_err_ < 0 ||
        dup2(fileno(out_), STDOUT_FILENO) < 0 || dup2(fileno(err_), STDERR_FILENO) < 0) {
        // The destructor does not run for a constructor that throws, so whatever was acquired is
        // given back here. restore() copes with any part of it missing.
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
    // Flushed while descriptors 1 and 2 still lead to the capture files; after the dup2 calls,
    // leftover text would reach the real output. Each member is reset once released, so the
    // destructor's call after finish() has nothing left to undo.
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
    // The stream and the redirected descriptor share one file offset, so writes made through
    // either follow one another, and the rewind is needed to read from the start.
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
    // Buffered text has to be in the files before they are read. restore() closes them, so
    // finish() may be called once per object. If reading throws, the destructor still restores the
    // descriptors.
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
    s->held = data.size();
    // malloc may return null for a size of zero, so null counts as a failure only when there are
    // bytes to hold, and the copy is skipped for empty data.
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
    // The error pointer is the string that decode_into() handed to libpng. An error handler must
    // not return to libpng, so it jumps back to the setjmp there.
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
    // An error raised by the reads below lands here. png and info were set before setjmp and are
    // not reassigned before a jump, so their values are still valid for the cleanup.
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
    // No libpng transformations are requested, so rows come out as stored: one byte per pixel for
    // 8-bit palette images, three for RGB.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    png_out->pixels.resize(row_bytes * png_out->height);
    for (std::uint32_t y = 0; y < png_out->height; ++y)
        png_read_row(png, png_out->pixels.data() + y * row_bytes, nullptr);
    // Reads on through the end chunk, so damage after the last row is also reported.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::vector<std::string> chunk_list(const Bytes& file)
{
    std::vector<std::string> chunks;
    // Skips the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the
    // data and a 4-byte CRC, hence 12 plus the length: an IHDR of 13 bytes at 8 puts the next
    // chunk at 33.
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
    FILE* file = open_file(path, "rb");
    if (file == nullptr)
        throw std::runtime_error("cannot open " + path.string());
    std::string error;
    const bool ok = decode_into(file, &png, &error);
    // Closed before the result is looked at, so a refused file does not leave the stream open.
    std::fclose(file);
    if (!ok)
        throw std::runtime_error("libpng refused " + path.string() + ": " + error);
    return png;
}

std::vector<std::uint8_t> block_means(const Png& png, std::uint32_t scale, bool with_alpha)
{
    // Rounds up so that a partial block at the edge counts: width 10 at scale 4 gives 3 blocks,
    // the last 2 pixels wide. |scale| must not be zero.
    const std::uint32_t width = (png.width + scale - 1) / scale;
    const std::uint32_t height = (png.height + scale - 1) / scale;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{width} * height * (with_alpha ? 4 : 3));
    for (std::uint32_t oy = 0; oy < height; ++oy)
        for (std::uint32_t ox = 0; ox < width; ++ox) {
            std::uint64_t sum[3] = {};
            std::uint64_t n = 0;
            for (std::uint32_t y = oy * scale; y < std::min(png.height, (oy + 1) * scale); ++y)
                for (std::uint32_t x = ox * scale; x < std::min(png.width, (ox + 1) * scale);
                     ++x, ++n) {
                    // One byte per pixel is assumed, so the picture must be an 8-bit paletted one.
                    // at() throws for an index beyond the palette.
                    const std::size_t index = png.pixels[std::size_t{y} * png.width + x];
                    for (std::size_t c = 0; c < 3; ++c)
                        sum[c] += png.palette.at(3 * index + c);
                }
            // Adding half the divisor rounds to nearest with halves going up: a sum of 10 over 4
            // pixels gives (20 + 4) / 8 = 3. Every block holds at least one pixel, so n is not
            // zero.
            for (const std::uint64_t channel : sum)
                out.push_back(static_cast<std::uint8_t>((channel * 2 + n) / (n * 2)));
            if (with_alpha)
                out.push_back(255);
        }
    return out;
}

const std::vector<std::string>& command_line_stems()
{
    static const std::vector<std::string> stems = {
        "x&whoami&",
        "100%PATH%done",
        "up^^and^down",
        "!bang!",
        "(left) (right)",
        "a b  c",
        "caf\u00e9 \u0161\u0165astn\u00fd \u65e5\u672c",
        "plain",
    };
    return stems;
}

} // namespace support
