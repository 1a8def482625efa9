// What differs between the systems the tool runs on, behind one header.
// The build compiles one implementation: platform_posix.cpp with
// platform_linux.cpp (Linux) or with platform_emscripten.cpp (the browser
// build's emulated POSIX), or platform_win32.cpp. Nothing else in the tool
// knows which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the
// null device. Called first thing in a run, before anything is opened, so
// that no file of the run can take a standard descriptor's number and
// receive progress lines or messages meant for the user.
void guard_standard_streams();

// Opens |path| for reading in binary mode, as fopen(path, "rb") would, but
// without waiting: a FIFO with no writer opens at once (and then fails at
// its first seek, as any unseekable file does). Reading a regular file is
// not affected. Null, with errno set, when the file cannot be opened.
std::FILE* open_for_reading(const char* path);

// Whether |a| and |b| name one and the same existing file, however they
// are spelled or linked (device and inode; volume and file index). False
// when either names no file that can be examined.
bool same_file(const char* a, const char* b);

// How a file of the tool's own making is to be written to |path| (see
// output_file.h), decided before it is opened.
enum class OutputTarget {
    // |path| names a regular file, or nothing yet: the new file is written
    // beside the one to replace and moved over it once complete.
    replace,
    // |path| names something else (a device, a FIFO, a directory) or
    // cannot be examined: it is opened and written as it is.
    in_place,
    // Memory ran out (errno ENOMEM).
    failed,
};

// Examines |path| for output_target's decision. With replace, *resolved is
// the path of the file to replace, as a new string (release it with
// std::free): |path| itself, or, when |path| is a symbolic link, the file
// that the link leads to, every link followed, so that the link stays and
// its target is replaced. Otherwise *resolved is null.
OutputTarget output_target(const char* path, char** resolved);

// Whether a new file may take the place of the name |path| itself by a
// replacing move (replace_file), its links not followed: 0 when it names
// nothing yet, a symbolic link (which the move replaces, wherever it leads
// or if it leads nowhere), or a regular file that may be written; else the
// errno that refuses it: EISDIR for a directory, EEXIST for anything else
// that is no regular file (a device, a FIFO, a socket), EACCES for a file
// that may not be written, or the error met in examining the name.
int name_replaceable(const char* path);

// Creates the file |path|, which must not exist yet (EEXIST when it does:
// never a file of someone else's, nor one that a link leads to), and opens
// it for writing in binary mode, as fopen(path, "wb") would. On POSIX the
// file gets the permissions |mode| less the umask (0666 for any new file,
// as fopen's); Windows has no such permissions and ignores |mode|.
// Null, with errno set and no file left behind, on failure.
//
// The new file is a temporary one: from the moment it exists until
// release_temporary_file(*held), its name is held, so that an interruption
// (see remove_temporaries_on_interrupt) removes it. *held is -1 when the
// name could not be held: kHeldTemporaries names held already, or a name
// longer than the system's longest path (PATH_MAX on Linux; Windows holds
// any that memory allows); the file is made all the same, and an
// interruption leaves it. The browser build holds none.
std::FILE* create_new_file(const char* path, int mode, int* held);

// How many temporary names are held at once, at most: one for each file
// written at the same time. A program writes one picture at a time; a
// helper that draws several at once in threads may have up to this many
// (the all-layers helper draws no more levels at once).
inline constexpr int kHeldTemporaries = 64;

// Lets go of the name that create_new_file held in |held| (nothing for -1),
// once the file has been moved away or removed, never before: an
// interruption in between then finds no file under the name.
void release_temporary_file(int held);

// From this call on, an interruption removes every temporary file whose name
// is held (create_new_file) and then ends the program as it would have
// ended it anyway: on Linux every signal whose default action ends the
// program (with or without a core dump) and that can be caught, but those
// of the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP): SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS, SIGPWR,
// SIGSTKFLT and SIGRTMIN to SIGRTMAX, each that the program was not
// started with ignored (an ignored one stays ignored), re-raised with its
// default action, so that the exit status still says which signal ended
// it; on
// Windows Ctrl-C and Ctrl-Break, which end the process with
// STATUS_CONTROL_C_EXIT as Windows' own handling does, and the closing of
// the console window, after which the system ends it. Only an end that no
// program can catch (SIGKILL, a power loss) leaves a temporary file behind.
// Nothing in the browser build, where no interruption reaches the program.
// Called once, first thing in main.
void remove_temporaries_on_interrupt();

// Moves the file |from| over the file |to| in one step, replacing |to| if
// it exists (rename on POSIX, a replacing move on Windows). 0, or the
// errno of the failure, with errno set to it.
int replace_file(const char* from, const char* to);

// The length of the directory part of |path|: everything up to and
// including its last '/' or '\\', or 0 when it has neither. A file placed
// after that many characters lies in the same directory.
std::size_t directory_part_length(const char* path);

// The names of the entries of the directory |path|, "." and ".." left out,
// in no particular order, in |names| (replacing what it held): each a name
// within the directory, which joined to |path| names the entry.
// Returns 0, or the errno of the failure (ENOENT, ENOTDIR, EACCES, ENOMEM,
// EIO for any other) with |names| empty. Never throws. On Windows the names
// are UTF-8, the programs' active code page (their manifest), as every
// path the tool takes.
int list_directory(const char* path, std::vector<std::string>& names);

// The description of the system error |error| (not 0): strerror's, in
// glibc's words, so that a message reads the same whichever C library the
// tool was built with. The browser build's file maps musl's words to
// glibc's; the Windows build keeps its C runtime's.
const char* system_error_text(int error);

// What the programs need from the system around a run, beyond the run
// itself: whether the console window they write to is their own, and
// waiting for a key there.
// How many processes share this process's console (GetConsoleProcessList):
// 1 when Windows opened the console window for this program alone, as it
// does for a program started from Explorer, which closes the window when
// the program ends; 2 or more in a Command Prompt, PowerShell or a script,
// whose own process shares it. 0 without a console, with one that has no
// window (a program started in the background), or when standard input or
// output is not the console (redirected); always 0 on other systems, where
// a terminal never belongs to the program alone.
unsigned long console_process_count();

// Whether a program about to end should wait for a key before its window
// closes, given console_process_count(): only when the console is its own,
// so that a double-clicked program or a helper that levels were dropped on
// can be read; never in a prompt, a script or a terminal.
inline bool waits_for_key(unsigned long console_processes)
{
    return console_processes == 1;
}

// What the waiting program writes before it waits.
inline constexpr const char* kPressAKey = "Press a key to close this window.";

// Writes |line| and a line end to the console itself, not to standard
// output (a redirection never receives it). Standard output and error are
// flushed first, so that the line comes after everything printed before.
// Writes nothing when there is no console (and never on other systems).
void write_to_console(const char* line);

// Writes |prompt| as write_to_console does (elsewhere, to the terminal)
// and waits until a key is pressed on the console or terminal. Returns at
// once unless standard input and output are both the console or terminal,
// where someone can read the prompt and press the key.
void wait_for_key(const char* prompt);

// Folders, terminals and processors, for a program that walks folders and
// draws several levels at once (the all-layers helper).

// |directory| and |name| as one path, with the system's separator between
// them ('\\' on Windows, '/' elsewhere) unless |directory| already ends in
// one (or is "C:"): "levels" and "a.tvl" give "levels/a.tvl". Throws
// std::bad_alloc when memory runs out.
std::string join_path(const std::string& directory, const std::string& name);

// What |path| names, every link followed.
enum class PathKind {
    none,      // nothing that can be examined: missing, a link leading
               // nowhere, or not allowed to look
    file,      // a regular file
    directory, // a directory
    other,     // a device, a FIFO, a socket
};
PathKind path_kind(const char* path);

// What tells one existing file or directory from every other, however it
// is reached: device and inode, or volume serial number and file index.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend bool operator<(const FileIdentity& a, const FileIdentity& b)
    {
        return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
    }
};
// The identity of what |path| names, every link followed; false when it
// cannot be examined.
bool file_identity(const char* path, FileIdentity& identity);

// Whether standard output is a terminal (on Windows, a console) that a
// line can be redrawn on with a carriage return, rather than a file or a
// pipe.
bool stdout_is_terminal();

// How many processors this process may run on (its affinity), at least 1.
unsigned processor_count();

// Runs work(context) |count| times at once, once on the calling thread and
// the others on threads of their own, and returns when every one has
// returned; a count of 1 starts no thread. Where the system has no
// threads, or a thread cannot be started, the runs that have no thread of
// their own take place on the calling thread, one after another, after the
// others are started: so a worker must never wait for another, only take
// what is left to do.
void run_workers(unsigned count, void (*work)(void* context), void* context);

// Mutual exclusion among the workers of run_workers: lock() waits until no
// other thread holds the lock. Not recursive; a plain, fixed-size object
// that allocates nothing.
class WorkerLock {
public:
    WorkerLock();
    ~WorkerLock();
    WorkerLock(const WorkerLock&) = delete;
    WorkerLock& operator=(const WorkerLock&) = delete;
    void lock();
    void unlock();

private:
    // The system's lock lives here (pthread_mutex_t, SRWLOCK).
    alignas(8) unsigned char storage_[64];
};

// Holds |lock| for its lifetime.
class WorkerLockHold {
public:
    explicit WorkerLockHold(WorkerLock& lock) : lock_(lock) { lock_.lock(); }
    ~WorkerLockHold() { lock_.unlock(); }
    WorkerLockHold(const WorkerLockHold&) = delete;
    WorkerLockHold& operator=(const WorkerLockHold&) = delete;

private:
    WorkerLock& lock_;
};
