// support::run_program on Windows: CreateProcessW with the standard
// handles on two pipes and the null device, each pipe read by a thread of
// its own so that neither fills up while the other is read; the same in two
// steps on this process's console, for a Ctrl-C pressed in between. The
// POSIX counterpart is process_posix.cpp.
#include "support.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace support {

namespace {

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

// |arg| as one argument of a command line that the C runtime splits back
// into exactly |arg|: quoted when it is empty or holds a space, a tab or a
// quote; inside the quotes a quote is escaped with a backslash, and so is
// each backslash of a run that ends at a quote or at the closing quote.
std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(2 * backslashes, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(2 * backslashes + 1, L'\\');
            out += L'"';
        } else {
            out.append(backslashes, L'\\');
            out += arg[i];
        }
    }
    return out + L"\"";
}

std::wstring command_line(const std::vector<std::string>& args)
{
    std::wstring line;
    for (const std::string& arg : args) {
        if (!line.empty())
            line += L' ';
        line += quoted(wide(arg));
    }
    return line;
}

// A path of the build tree as the cross build wrote it (a Unix path) is
// reached under Wine through drive Z:, the Unix root.
std::wstring program_path(const std::string& program)
{
    if (!program.empty() && program[0] == '/')
        return L"Z:" + wide(program);
    return wide(program);
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    Pipe()
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (CreatePipe(&read, &write, &inherit, 0) == 0)
            throw std::runtime_error("CreatePipe failed");
        // Only the child's end is inherited.
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    }
    ~Pipe()
    {
        if (read != nullptr)
            CloseHandle(read);
        if (write != nullptr)
            CloseHandle(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_write()
    {
        CloseHandle(write);
        write = nullptr;
    }
};

void drain(HANDLE from, std::string* into)
{
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) != 0 && n > 0)
        into->append(buf, n);
}

// Text mode undone: each "\r\n" becomes "\n".
std::string lf_lines(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

} // namespace

namespace {

// Starts |program| with |flags| and the standard handles as |handles|
// says: its process, and the reading ends of its output pipes, which the
// caller closes (collect does).
ConsoleStarted launch(const StandardHandles& handles, DWORD flags, const std::string& program,
                      const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    Pipe out;
    Pipe err;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
    if (null_in == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open NUL");

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles.no_in ? nullptr : null_in;
    startup.hStdOutput = handles.no_out ? nullptr : out.write;
    startup.hStdError = handles.no_err ? nullptr : handles.err_to_out ? out.write : err.write;
    PROCESS_INFORMATION process{};
    const std::wstring application = program_path(program);
    std::wstring line = command_line(args);
    const std::wstring directory = cwd.wstring();
    // Wine, with many processes starting at once, now and then fails to
    // start one with ERROR_INTERNAL_ERROR; a program that cannot be started
    // fails every time, so a few more tries tell the two apart.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && started == 0; ++attempt) {
        started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                 nullptr, directory.c_str(), &startup, &process);
        error = started != 0 ? 0 : GetLastError();
        if (error != ERROR_INTERNAL_ERROR)
            break;
    }
    CloseHandle(null_in);
    out.close_write();
    err.close_write();
    if (started == 0)
        throw std::runtime_error("CreateProcessW failed for " + program + ", error " +
                                 std::to_string(error));
    CloseHandle(process.hThread);
    ConsoleStarted launched{process.hProcess, out.read, err.read};
    out.read = nullptr;
    err.read = nullptr;
    return launched;
}

// Reads both outputs of |started| to their end, waits for it to end, and
// closes its handles.
Outcome collect(ConsoleStarted& started)
{
    Outcome outcome;
    std::thread err_reader(drain, started.err, &outcome.raw_err);
    drain(started.out, &outcome.raw_out);
    err_reader.join();
    WaitForSingleObject(started.process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(started.process, &code);
    for (void* handle : {started.process, started.out, started.err})
        CloseHandle(handle);
    started = ConsoleStarted{};

    // An exit code with the two top bits set is an NTSTATUS error: the
    // process was ended by an exception, not by exit.
    if ((code & 0xC0000000u) == 0xC0000000u)
        outcome.signal = static_cast<int>(code);
    else
        outcome.status = static_cast<int>(code);
    outcome.out = lf_lines(outcome.raw_out);
    outcome.err = lf_lines(outcome.raw_err);
    return outcome;
}

BOOL WINAPI ignore_ctrl_c(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

} // namespace

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd)
{
    return run_program_with({}, program, args, cwd);
}

Outcome run_program_with(const StandardHandles& handles, const std::string& program,
                         const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    ConsoleStarted started = launch(handles, CREATE_NO_WINDOW, program, args, cwd);
    return collect(started);
}

ConsoleStarted start_on_console(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& cwd)
{
    // A console of this process's own: a Ctrl-C pressed there reaches no
    // program but this one and those it starts. Under Wine a test has none,
    // and gets one without a window.
    static const bool own_console = [] {
        FreeConsole();
        return AllocConsole() != 0 && SetConsoleCtrlHandler(ignore_ctrl_c, TRUE) != 0;
    }();
    if (!own_console)
        throw std::runtime_error("cannot make a console, error " + std::to_string(GetLastError()));
    // No flags: the program shares the console and its process group, in
    // which Ctrl-C is not turned off as it is in a new group.
    return launch({}, 0, program, args, cwd);
}

bool still_running(const ConsoleStarted& started)
{
    return WaitForSingleObject(started.process, 0) == WAIT_TIMEOUT;
}

Outcome finish_with_ctrl_c(ConsoleStarted& started)
{
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0)
        throw std::runtime_error("GenerateConsoleCtrlEvent failed, error " +
                                 std::to_string(GetLastError()));
    return collect(started);
}

} // namespace support
