// The platform layer on Windows (MinGW-w64, linked against msvcrt.dll).
//
// Paths are the C runtime's narrow strings throughout. The tool's manifest
// (packaging/windows/tolvan2png.manifest) makes UTF-8 the process's active code
// page, so that the command line, fopen and the "A" functions called here
// all read the same bytes as UTF-8, whatever the system's ANSI code page.
#include "base/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

namespace {

// A descriptor of 0, 1 or 2 is "closed" when the process was started
// without that standard handle: the C runtime then keeps the descriptor
// marked open on no handle (or on one that names nothing), and every write
// to it fails unseen.
bool standard_handle_missing(int fd)
{
    const std::intptr_t handle = _get_osfhandle(fd);
    if (handle == -1 || handle == -2 || handle == 0)
        return true;
    SetLastError(NO_ERROR);
    return GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_UNKNOWN &&
           GetLastError() != NO_ERROR;
}

const DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

UINT g_console_output_code_page = 0;

void restore_console_output_code_page()
{
    SetConsoleOutputCP(g_console_output_code_page);
}

// Whether |fd| is a console: the run's paths are UTF-8 and are printed as
// they are, so a console shows them in UTF-8 for the run's duration.
bool is_console(int fd)
{
    const std::intptr_t handle = _get_osfhandle(fd);
    DWORD mode = 0;
    return handle != -1 && handle != -2 && handle != 0 &&
           GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

} // namespace

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (!standard_handle_missing(fd))
            continue;
        // _dup2 makes |fd| a second descriptor of the null device; the
        // stream stdin, stdout or stderr that sits on |fd| stays as it is,
        // in text mode.
        const int null_fd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null_fd == -1)
            continue;
        if (null_fd != fd) {
            _dup2(null_fd, fd);
            _close(null_fd);
        }
        SetStdHandle(kStandardHandles[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    }
    // C wants standard error not fully buffered, and report.h promises
    // that failures and progress lines keep the run's order on one file;
    // the C runtime buffers stderr fully whenever it is no console.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (g_console_output_code_page == 0 && (is_console(1) || is_console(2))) {
        g_console_output_code_page = GetConsoleOutputCP();
        if (g_console_output_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0)
            std::atexit(restore_console_output_code_page);
    }
}

std::FILE* open_for_reading(const char* path)
{
    // No special open is needed: opening a named pipe that has no free
    // instance fails at once (ERROR_PIPE_BUSY) instead of waiting for a
    // writer as a FIFO's open does, and an unseekable file then fails at
    // its first seek as on POSIX. The tool starts no child processes, so
    // the handle's inheritance does not matter.
    return std::fopen(path, "rb");
}

namespace {

// The handle of an existing file or directory, opened only to be examined:
// no access asked, every kind of sharing allowed, so that a file that is
// open elsewhere (the picture being written, say) can still be compared.
HANDLE open_for_examining(const char* path)
{
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identify(const char* path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE handle = open_for_examining(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return ok;
}

bool is_drive_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

bool same_file(const char* a, const char* b)
{
    // errno is the C runtime's; the Windows calls here leave it alone, and
    // so does this function, as stat does on success.
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    if (!identify(a, ia) || !identify(b, ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::size_t directory_part_length(const char* path)
{
    for (std::size_t i = std::strlen(path); i > 0; --i)
        if (path[i - 1] == '/' || path[i - 1] == '\\')
            return i;
    // "C:battle1.tvl" is battle1.tvl in drive C's current directory, which
    // is where its tileset lies too: "C:" is the directory part.
    if (is_drive_letter(path[0]) && path[1] == ':')
        return 2;
    return 0;
}

namespace {

// The errno of the Windows error |error| of a file operation: those that
// the tool's decisions depend on, and EIO for the rest.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

// A copy of |text| (free it), or null with errno ENOMEM.
char* copy_of(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(copy, text, size);
    return copy;
}

// The path of the file open on |handle|, every link followed ("\\?\C:\..."),
// as a new string, or null (errno ENOMEM when memory ran out).
char* final_path(HANDLE handle)
{
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD size = GetFinalPathNameByHandleA(handle, nullptr, 0, kFlags);
    if (size == 0) {
        errno = EIO;
        return nullptr;
    }
    auto* path = static_cast<char*>(std::malloc(size));
    if (path == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    const DWORD length = GetFinalPathNameByHandleA(handle, path, size, kFlags);
    if (length == 0 || length >= size) {
        std::free(path);
        errno = EIO;
        return nullptr;
    }
    return path;
}

} // namespace

OutputTarget output_target(const char* path, char** resolved)
{
    *resolved = nullptr;
    const std::size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/' || path[length - 1] == '\\')
        return OutputTarget::in_place;
    // The attributes of the path itself, a link included; the handle is
    // the file that the links lead to.
    const DWORD attributes = GetFileAttributesA(path);
    const HANDLE handle = open_for_examining(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Nothing there yet, not even a link that leads nowhere: a new file.
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
            attributes != INVALID_FILE_ATTRIBUTES)
            return OutputTarget::in_place;
        *resolved = copy_of(path);
        return *resolved != nullptr ? OutputTarget::replace : OutputTarget::failed;
    }
    // A device (NUL, CON) is no disk file; a read-only file is not
    // replaced but refused when it is opened, as before.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool replaceable =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    int failure = 0;
    if (replaceable) {
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        *resolved = link ? final_path(handle) : copy_of(path);
        failure = *resolved == nullptr ? errno : 0;
    }
    CloseHandle(handle);
    if (failure == ENOMEM) {
        errno = ENOMEM;
        return OutputTarget::failed;
    }
    return *resolved != nullptr ? OutputTarget::replace : OutputTarget::in_place;
}

int name_replaceable(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errno_of(error);
    }
    // A link to a directory (or a junction) is a directory that a file's
    // move cannot replace.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return 0;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return EACCES;
    // A device (NUL, CON) is no disk file.
    const HANDLE handle = open_for_examining(path);
    if (handle == INVALID_HANDLE_VALUE)
        return errno_of(GetLastError());
    const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return disk_file ? 0 : EEXIST;
}

namespace {

// The held temporary names, each a copy of its own, null where none is held.
// The console's handler runs on a thread of its own, so the lock keeps
// every name whole while it is read; the handler takes it for good.
SRWLOCK g_held_lock = SRWLOCK_INIT;
char* g_held[kHeldTemporaries] = {};

BOOL WINAPI remove_held_names(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Never released: the process is ending, and from here on no
    // temporary file is made or let go. A file still open is removed once
    // the process's end closes it (FILE_SHARE_DELETE).
    AcquireSRWLockExclusive(&g_held_lock);
    for (const char* name : g_held)
        if (name != nullptr)
            DeleteFileA(name);
    // Ctrl-C and Ctrl-Break end the process as Windows' own handler does,
    // with the status that tells an interruption; Wine's (8.0) would end it
    // with 0, as if it had succeeded. For the closing window the system's
    // handling, the next handler, ends it.
    if (event != CTRL_CLOSE_EVENT)
        ExitProcess(STATUS_CONTROL_C_EXIT);
    return FALSE;
}

} // namespace

std::FILE* create_new_file(const char* path, int /*mode*/, int* held)
{
    *held = -1;
    // The name is held in the same step as the file is made: a console
    // event waits for the lock, and then finds both or neither.
    AcquireSRWLockExclusive(&g_held_lock);
    int slot = 0;
    while (slot < kHeldTemporaries && g_held[slot] != nullptr)
        ++slot;
    char* name = slot < kHeldTemporaries ? copy_of(path) : nullptr;
    // CREATE_NEW fails when anything is there, a link included; the
    // sharing is fopen's, and deleting, so that a console event can remove
    // the file while it is being written.
    const HANDLE handle =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE && name != nullptr) {
        g_held[slot] = name;
        *held = slot;
    } else {
        std::free(name);
    }
    ReleaseSRWLockExclusive(&g_held_lock);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(error);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd == -1 ? nullptr : _fdopen(fd, "wb");
    if (file == nullptr) {
        const int saved = errno;
        if (fd == -1)
            CloseHandle(handle);
        else
            _close(fd);
        DeleteFileA(path);
        release_temporary_file(*held);
        *held = -1;
        errno = saved;
    }
    return file;
}

void release_temporary_file(int held)
{
    if (held < 0)
        return;
    AcquireSRWLockExclusive(&g_held_lock);
    std::free(g_held[held]);
    g_held[held] = nullptr;
    ReleaseSRWLockExclusive(&g_held_lock);
}

void remove_temporaries_on_interrupt()
{
    SetConsoleCtrlHandler(remove_held_names, TRUE);
}

int replace_file(const char* from, const char* to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0)
        return 0;
    errno = errno_of(GetLastError());
    return errno;
}

namespace {

// |text| (UTF-8) in UTF-16, or false when it is not UTF-8.
bool to_wide(const std::string& text, std::wstring& wide)
{
    if (text.empty()) {
        wide.clear();
        return true;
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length == 0)
        return false;
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return true;
}

// |wide| (UTF-16) in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

} // namespace

int list_directory(const char* path, std::vector<std::string>& names)
{
    names.clear();
    std::wstring pattern;
    try {
        // "<path>\\*"; "C:" and a path that ends in a separator take the
        // pattern as they are.
        const std::string text(path);
        if (!to_wide(text, pattern))
            return ENOENT;
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
            !(pattern.size() == 2 && pattern[1] == L':'))
            pattern += L'\\';
        pattern += L'*';
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Nothing matched: a directory without even "." (a drive's root).
        if (error == ERROR_FILE_NOT_FOUND)
            return 0;
        return error == ERROR_DIRECTORY ? ENOTDIR : errno_of(error);
    }
    int failure = 0;
    try {
        do {
            if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
                names.push_back(to_utf8(found.cFileName));
        } while (FindNextFileW(search, &found) != 0);
        if (GetLastError() != ERROR_NO_MORE_FILES)
            failure = errno_of(GetLastError());
    } catch (const std::bad_alloc&) {
        failure = ENOMEM;
    }
    FindClose(search);
    if (failure != 0)
        names.clear();
    return failure;
}

const char* system_error_text(int error)
{
    // The C runtime's words; where they differ from glibc's, so do this
    // build's messages.
    return std::strerror(error);
}

// The console's process list, and a key read from the console itself.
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

void write_to_console(const char* line)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const HANDLE out = open_console(L"CONOUT$");
    if (out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteConsoleA(out, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    WriteConsoleA(out, "\r\n", 2, &written, nullptr);
    CloseHandle(out);
}

void wait_for_key(const char* prompt)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (!on_console(STD_INPUT_HANDLE) || !on_console(STD_OUTPUT_HANDLE))
        return;
    const HANDLE in = open_console(L"CONIN$");
    if (in == INVALID_HANDLE_VALUE)
        return;
    write_to_console(prompt);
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

// Folders, the console as a terminal, processors and threads.
namespace {

// The attributes and identity of what |path| names, every link followed.
bool examine(const char* path, BY_HANDLE_FILE_INFORMATION& info, DWORD& type)
{
    const HANDLE handle = open_for_examining(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    type = GetFileType(handle);
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return ok;
}

} // namespace

std::string join_path(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory_part_length(directory.c_str()) == directory.size())
        return directory + name;
    return directory + '\\' + name;
}

PathKind path_kind(const char* path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    if (!examine(path, info, type))
        return PathKind::none;
    if (type != FILE_TYPE_DISK)
        return PathKind::other;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory
                                                                   : PathKind::file;
}

bool file_identity(const char* path, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    if (!examine(path, info, type))
        return false;
    identity = {info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

bool stdout_is_terminal()
{
    return on_console(STD_OUTPUT_HANDLE);
}

unsigned processor_count()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0)
        for (; process != 0; process &= process - 1)
            ++count;
    if (count == 0) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        count = info.dwNumberOfProcessors;
    }
    return count > 0 ? count : 1;
}

namespace {

struct Worker {
    void (*work)(void*);
    void* context;
};

// Through the C runtime's own thread start, so that its per-thread state
// (errno, strerror's buffer) is set up for the thread.
unsigned __stdcall run_worker(void* worker)
{
    const auto* w = static_cast<const Worker*>(worker);
    w->work(w->context);
    return 0;
}

} // namespace

void run_workers(unsigned count, void (*work)(void* context), void* context)
{
    Worker worker{work, context};
    std::vector<HANDLE> threads;
    // Runs on the calling thread: one always (so one worker needs no
    // thread), and any that no thread could be had for.
    unsigned here = count > 0 ? 1 : 0;
    try {
        threads.reserve(count);
    } catch (const std::bad_alloc&) {
        here = count;
    }
    for (unsigned i = here; i < count; ++i) {
        const std::uintptr_t thread = _beginthreadex(nullptr, 0, run_worker, &worker, 0, nullptr);
        if (thread != 0)
            threads.push_back(reinterpret_cast<HANDLE>(thread));
        else
            ++here;
    }
    for (unsigned i = 0; i < here; ++i)
        work(context);
    for (const HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

namespace {

SRWLOCK* srw_lock(unsigned char* storage)
{
    return std::launder(reinterpret_cast<SRWLOCK*>(storage));
}

} // namespace

WorkerLock::WorkerLock()
{
    static_assert(sizeof(SRWLOCK) <= sizeof storage_ && alignof(SRWLOCK) <= alignof(WorkerLock));
    InitializeSRWLock(new (storage_) SRWLOCK);
}

// An SRW lock needs no release.
WorkerLock::~WorkerLock() = default;

void WorkerLock::lock()
{
    AcquireSRWLockExclusive(srw_lock(storage_));
}

void WorkerLock::unlock()
{
    ReleaseSRWLockExclusive(srw_lock(storage_));
}
