// The host functions on Windows: the console's process list, a key read
// from the console itself, a scratch file in the user's temporary folder.
#include "driver/host.h"

#include <cstring>

#include <windows.h>

namespace {

bool on_console(DWORD standard_handle)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

} // namespace

unsigned long console_process_count()
{
    // A console that no one can see or type into does not count: one made
    // without a window (CREATE_NO_WINDOW, as programs that run others in
    // the background start them), or one that the standard input and
    // output were redirected away from, would wait for a key forever.
    if (GetConsoleWindow() == nullptr || !on_console(STD_INPUT_HANDLE) ||
        !on_console(STD_OUTPUT_HANDLE))
        return 0;
    // The list itself is not needed: the call returns how many processes
    // are attached even when they do not fit.
    DWORD processes[4];
    return GetConsoleProcessList(processes, 4);
}

namespace {

// The console's own input or output, whatever the standard handles were
// redirected to; INVALID_HANDLE_VALUE without a console.
HANDLE open_console(const wchar_t* name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

void wait_for_key(const char* prompt)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const HANDLE in = open_console(L"CONIN$");
    if (in == INVALID_HANDLE_VALUE)
        return;
    const HANDLE out = open_console(L"CONOUT$");
    if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteConsoleA(out, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
        WriteConsoleA(out, "\r\n", 2, &written, nullptr);
        CloseHandle(out);
    }
    // A key pressed before the prompt (while the run went on) does not
    // count; the first key pressed after it does, without Enter. A failed
    // read (the console gone) ends the wait too.
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (ReadConsoleInputW(in, &record, 1, &read) == 0 || read == 0)
            break;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0)
            break;
    }
    CloseHandle(in);
}

std::FILE* scratch_file()
{
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"tvl", 0, name) == 0)
        return nullptr;
    // "D": the C runtime removes the file when it is closed.
    std::FILE* file = _wfopen(name, L"w+bD");
    if (file == nullptr)
        DeleteFileW(name);
    return file;
}
