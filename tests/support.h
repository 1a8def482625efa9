// Helpers shared by the test files: scratch directories, running the real
// binary, capturing what in-process calls print, streams as the container
// reader leaves them, reading PNG files back through libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "container/container.h"
#include "fixture/fixture.h"

namespace support {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The whole file; throws std::runtime_error when it cannot be read. The
// fixture library's, beside the fixture::write_file that files are written
// with.
using fixture::read_file;

struct Outcome {
    int status = -1; // exit status, or -1 when the process did not exit
    int signal = 0;  // the signal that ended it, if any
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs |program| with |args| (argv[0] included) in directory |cwd|, with
// standard input on /dev/null, and collects its exit status and both
// outputs. An empty |args| execs with an empty argument vector.
//
// When the environment names a wrapper in TOLVAN_TEST_WRAPPER (the memcheck
// pass sets a valgrind command line), the tool under test runs inside it;
// its argv[0] is then the tool's path whatever |args| says.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd);

// Whether the tool runs inside a wrapper: tests that depend on argv[0]
// being exactly what they passed skip themselves then.
bool wrapped();

// The path of the tolvan2png binary under test.
std::string tool_path();

// The first six lines that every run prints (title, licence, blank,
// library line, blank), so that tests can drop them before comparing.
std::string strip_banner(const std::string& out);

// What a piece of code wrote to standard output and standard error.
struct Output {
    std::string out;
    std::string err;
};

// Redirects descriptors 1 and 2 into temporary files of its own (unnamed,
// so that parallel test processes cannot collide) from construction until
// finish() or destruction, flushing stdio on both sides. finish() restores
// both descriptors and returns what was written; the destructor restores
// them when finish() was not called. Throws std::runtime_error when the
// descriptors cannot be redirected.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    Output finish();

private:
    void restore();
    int saved_out_ = -1;
    int saved_err_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

// The value that |body| returned, and what it wrote.
template <typename T>
struct Captured {
    T value;
    std::string out;
    std::string err;
};

// Runs |body| with standard output and standard error captured. Returns the
// Output for a body that returns nothing, else a Captured of its value. A
// GoogleTest failure inside |body| still fails the test, but its message is
// among the captured text: check results after the capture, not inside it.
template <typename F>
auto capture(F&& body)
{
    OutputCapture capturing;
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        body();
        return capturing.finish();
    } else {
        auto value = body();
        Output output = capturing.finish();
        return Captured<decltype(value)>{std::move(value), std::move(output.out),
                                         std::move(output.err)};
    }
}

// A stream holding |data| as its decompressed contents, in a buffer of
// exactly that size (so that the sanitizer build catches a read past its
// end), with no compressed block: what the reader leaves after a success.
StreamPtr stream_of(const Bytes& data);

struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = 0;
    std::vector<std::uint8_t> palette; // 3 bytes per entry, as stored
    std::vector<std::uint8_t> pixels;  // width * height palette indices
    std::vector<std::string> chunks;   // chunk types in file order
};

// Decodes an 8-bit paletted PNG with libpng; throws std::runtime_error
// when libpng refuses the file.
Png decode_png(const std::filesystem::path& path);

} // namespace support
