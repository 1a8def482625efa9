// Helpers shared by the test files: scratch directories, running the real
// binary, capturing what in-process calls print, streams as the container
// reader leaves them, reading PNG files back through libpng.
#pragma once

#include <cstddef>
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

// fopen for a std::filesystem::path, whose c_str() is a wide string on
// Windows: _wfopen there, fopen elsewhere.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// |path| as the narrow string that the tool's functions take: on Windows
// UTF-8 (the tool's active code page), elsewhere the path's own bytes.
std::string narrow(const std::filesystem::path& path);

struct Outcome {
    int status = -1; // exit status, or -1 when the process did not exit
    int signal = 0;  // the signal that ended it, if any (on Windows, the
                     // exception code, such as 0xC0000005, that ended it)
    std::string out; // everything written to standard output, lines ending in "\n"
    std::string err; // everything written to standard error, likewise
    // The two outputs byte for byte as written. On Windows, where the C
    // runtime writes standard output and error in text mode, each line of
    // these ends in "\r\n", and out and err are these with every "\r\n"
    // turned back into "\n"; elsewhere they are the same as out and err.
    std::string raw_out;
    std::string raw_err;
};

// Runs |program| with |args| (argv[0] included) in directory |cwd|, with
// standard input on the null device, and collects its exit status and both
// outputs. An empty |args| execs with an empty argument vector (POSIX; on
// Windows the command line is then empty).
//
// When the environment names a wrapper in TOLVAN_TEST_WRAPPER (the memcheck
// pass sets a valgrind command line), the tool under test runs inside it;
// its argv[0] is then the tool's path whatever |args| says (POSIX only).
// The same holds for another build of the tool named in
// TOLVAN_TEST_COMMAND, a command line whose last word is the program
// (scripts/web sets "node" "/abs/build-web/tolvan2png.js"): the words before
// it run it.
//
// Both variables are split into words at spaces. A part of a word between
// double quotes is taken as it stands, spaces included, except that a
// backslash there escapes a double quote or a backslash: any path is one
// word when it is put in double quotes with each '"' and '\' in it written
// as '\"' and '\\' ("" is an empty word). Outside quotes a backslash is an
// ordinary character.
//
// The POSIX runner is process_posix.cpp. On Windows (process_win32.cpp)
// the program is started with CreateProcessW, |args| (UTF-8) quoted so
// that the C runtime splits the command line back into exactly them; a
// |program| that begins with '/' is a path of the build tree on the Unix
// side, which a cross-built test running under Wine reaches through drive
// Z:.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd);

#ifndef _WIN32
// run_program with the started program's address space limited to
// |address_space| bytes (RLIMIT_AS, set in the child before it execs), as
// "ulimit -v" limits it: an allocation beyond the limit fails as on a
// machine without the memory. A limit of 0 is no limit.
Outcome run_program_limited(std::uint64_t address_space, const std::string& program,
                            const std::vector<std::string>& args, const std::filesystem::path& cwd);

// A program that start_program started and finish_program has not yet
// waited for.
struct Started {
    int pid = -1;
    int out = -1; // the reading ends of its standard output and error
    int err = -1;
};

// How start_program sets up the program's process.
struct StartOptions {
    // Standard output is a pipe of one page, the least that Linux allows,
    // that nobody reads until finish_program: a program that writes more
    // than that and its own buffer waits at its write until then.
    bool narrow_output = false;
    // Bytes that a write may reach in any file (RLIMIT_FSIZE), 0 for no
    // limit: a write beyond them fails with EFBIG, as one fails on a full
    // disk, and SIGXFSZ is ignored so that it does not end the program.
    std::uint64_t file_size_limit = 0;
    // With file_size_limit: SIGXFSZ keeps the action that this process
    // gives it (its default, which ends the program) instead of being
    // ignored, as under "ulimit -f" in a shell.
    bool file_size_signal = false;
    // No core file (RLIMIT_CORE 0), whatever signal ends the program: a
    // core would be a new file in the folder.
    bool no_core_dump = false;
    // Bytes of address space (RLIMIT_AS), 0 for no limit.
    std::uint64_t address_space_limit = 0;
};

// run_program in two steps (POSIX only): starts |program| as run_program
// does, with |options|, and returns while it runs.
Started start_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const StartOptions& options);

// Whether the program has not ended yet.
bool still_running(const Started& started);

// Sends |signal_number| to the program (none for 0), then reads both of its
// outputs to their end and waits for it to end.
Outcome finish_program(Started& started, int signal_number = 0);
#endif

// Runs the helper program |program| (a generator the tests drive) with
// |args| after its own path, in the scratch directory of this process.
Outcome run_helper(const std::string& program, const std::vector<std::string>& args);

// A directory of this process alone, made on first use and removed with
// everything in it when the process ends, so that test binaries that ctest
// runs at the same time never share files.
const std::filesystem::path& process_scratch();

// |name| under process_scratch(), removed first if it exists.
std::filesystem::path fresh_scratch_dir(const std::string& name);

#ifdef _WIN32
// How run_program_with hands a program its standard handles: what a POSIX
// shell's ">&-" (a closed descriptor) and "2>&1" are on Windows.
struct StandardHandles {
    bool no_in = false;      // started without a standard input handle
    bool no_out = false;     // without a standard output handle: its output is lost
    bool no_err = false;     // without a standard error handle: likewise
    bool err_to_out = false; // standard error on standard output's pipe: all in out
};

// run_program, with the standard handles as |handles| says.
Outcome run_program_with(const StandardHandles& handles, const std::string& program,
                         const std::vector<std::string>& args, const std::filesystem::path& cwd);

// A program that start_on_console started and finish_with_ctrl_c has not
// yet waited for (Windows handles).
struct ConsoleStarted {
    void* process = nullptr;
    void* out = nullptr; // the reading ends of its standard output and error
    void* err = nullptr;
};

// Starts |program| as run_program does, but on this process's own console
// (made on first use, replacing any it had; this process then ignores
// Ctrl-C), and returns while it runs. Its outputs are read only by
// finish_with_ctrl_c: a program that writes more than the pipes hold waits
// at its write until then.
ConsoleStarted start_on_console(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& cwd);

// Whether the program has not ended yet.
bool still_running(const ConsoleStarted& started);

// Presses Ctrl-C on the console (GenerateConsoleCtrlEvent(CTRL_C_EVENT) to
// every process on it), then reads both outputs of the program to their end
// and waits for it to end.
Outcome finish_with_ctrl_c(ConsoleStarted& started);
#endif

// Whether the tool runs inside a wrapper or through another command: tests
// that depend on argv[0] being exactly what they passed skip themselves
// then.
bool wrapped();

// Whether TOLVAN_TEST_COMMAND names another build of the tool to test.
bool other_command();

// The path of the tolvan2png binary under test: the last word of
// TOLVAN_TEST_COMMAND when that is set.
std::string tool_path();

// The path of the tolvan2png-all-layers binary under test. In the memcheck
// pass it runs inside TOLVAN_TEST_WRAPPER as the tool does (helper_wrapper);
// TOLVAN_TEST_COMMAND, which names another build of the tool alone, does
// not change it.
std::string all_layers_path();

// The words that run_program puts before the helper's path: those of
// TOLVAN_TEST_WRAPPER. Empty when it is not set.
std::vector<std::string> helper_wrapper();

// The words that run_program puts before the tool's path when it runs the
// tool under test: those of TOLVAN_TEST_WRAPPER, then those of
// TOLVAN_TEST_COMMAND but its last. Empty when neither is set.
std::vector<std::string> tool_wrapper();

// The command line that runs the tool under test by itself, with no
// wrapper: the words of TOLVAN_TEST_COMMAND, or the tool's path alone.
std::vector<std::string> tool_command();

// The size of a pointer in the tool under test: this program's, unless
// another command is tested and TOLVAN_TEST_POINTER_BYTES gives its size
// (4 for the WebAssembly build).
std::size_t tool_pointer_bytes();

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
    std::vector<std::uint8_t> pixels;  // rows as stored: width * height palette indices
                                       // for the tool's pictures, 3 bytes a pixel for RGB
    std::vector<std::string> chunks;   // chunk types in file order
};

// Decodes an 8-bit PNG (paletted, or the thumbnailer's RGB) with libpng;
// throws std::runtime_error when libpng refuses the file.
Png decode_png(const std::filesystem::path& path);

// File name stems that a command interpreter would act on if one ever saw
// them: cmd's "&", "%", "^", "!" and parentheses, spaces, letters beyond
// ASCII, and one plain name beside them.
const std::vector<std::string>& command_line_stems();

// The mean colour of each |scale| x |scale| square of a decoded paletted
// picture (the last squares of a row or column cut by its edge), worked out
// pixel by pixel and rounded to nearest: red, green, blue, then 255 when
// |with_alpha|. What a view or a thumbnail of that picture at |scale| must
// show.
std::vector<std::uint8_t> block_means(const Png& png, std::uint32_t scale, bool with_alpha);

} // namespace support
