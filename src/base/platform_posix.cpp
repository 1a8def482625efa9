// The platform functions that every POSIX system shares; see
// platform_linux.cpp and platform_emscripten.cpp for the rest.
#include "base/platform_posix.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "base/memory.h"
#include "base/platform.h"

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open returns the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd && opened != -1)
            close(opened);
    }
}

std::FILE* stream_on_descriptor(int fd)
{
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

bool same_file(const char* a, const char* b)
{
    struct stat sa {};
    struct stat sb {};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::size_t directory_part_length(const char* path)
{
    for (std::size_t i = std::strlen(path); i > 0; --i)
        if (path[i - 1] == '/' || path[i - 1] == '\\')
            return i;
    return 0;
}

namespace {

using Text = std::unique_ptr<char, FreeMemory>;

// Linux's own limit on the links followed in one path (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// |first| followed by |second|, or null (errno ENOMEM) when memory ran out.
Text joined(const char* first, std::size_t first_length, const char* second)
{
    const std::size_t second_length = std::strlen(second);
    Text text(static_cast<char*>(std::malloc(first_length + second_length + 1)));
    if (!text) {
        errno = ENOMEM;
        return text;
    }
    std::memcpy(text.get(), first, first_length);
    std::memcpy(text.get() + first_length, second, second_length + 1);
    return text;
}

// What the symbolic link |path| holds, or null with errno set.
Text link_contents(const char* path)
{
    for (std::size_t size = 256;; size *= 2) {
        Text buffer(static_cast<char*>(std::malloc(size)));
        if (!buffer) {
            errno = ENOMEM;
            return buffer;
        }
        const ssize_t length = readlink(path, buffer.get(), size);
        if (length < 0)
            return nullptr;
        if (static_cast<std::size_t>(length) < size) {
            buffer.get()[length] = '\0';
            return buffer;
        }
    }
}

// The length of |path|'s directory part, separators being '/' alone, as
// the system takes them in a link's contents.
std::size_t link_directory_length(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path + 1);
}

} // namespace

OutputTarget output_target(const char* path, char** resolved)
{
    *resolved = nullptr;
    // Only a regular file or no file at all is replaced. stat follows the
    // links, so a link to a device (/dev/stdout on a pipe) is a device here.
    struct stat named {};
    const bool exists = stat(path, &named) == 0;
    if (exists ? !S_ISREG(named.st_mode) : errno != ENOENT)
        return OutputTarget::in_place;
    const std::size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/')
        return OutputTarget::in_place;

    // The file to replace is the one the links lead to, so that the
    // replacing move puts the picture there and leaves the links as they are.
    Text current = joined(path, length, "");
    if (!current)
        return OutputTarget::failed;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (lstat(current.get(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        if (links == kMaxLinks)
            return OutputTarget::in_place;
        Text contents = link_contents(current.get());
        if (!contents)
            return errno == ENOMEM ? OutputTarget::failed : OutputTarget::in_place;
        current = contents.get()[0] == '/'
                      ? std::move(contents)
                      : joined(current.get(), link_directory_length(current.get()), contents.get());
        if (!current)
            return OutputTarget::failed;
    }

    // The system's own links (those of /proc, which /dev/stdout leads
    // through) need not lead where their contents say: unless the path
    // found names the very file that |path| names, or again none, the
    // file is written in place.
    struct stat found {};
    const bool found_exists = stat(current.get(), &found) == 0;
    if (found_exists != exists ||
        (exists && (found.st_dev != named.st_dev || found.st_ino != named.st_ino)))
        return OutputTarget::in_place;
    // A file that may not be written is not replaced either: opened in
    // place, it is refused as before.
    if (exists && access(current.get(), W_OK) != 0)
        return OutputTarget::in_place;
    *resolved = current.release();
    return OutputTarget::replace;
}

int name_replaceable(const char* path)
{
    struct stat st {};
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode))
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EEXIST;
    // The last part of |path| is no link, so access judges the file itself.
    return access(path, W_OK) == 0 ? 0 : errno;
}

std::FILE* create_new_file(const char* path, int mode, int* held)
{
    *held = -1;
    // A name longer than the systems' limit is refused here, as Linux
    // refuses it: the browser build's Node file system would cut it to 255
    // bytes and create a file of another name, which nothing removes.
    if (std::strlen(path) - link_directory_length(path) > NAME_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // The name is ready before the file exists, and held as soon as it
    // does, with no interruption of this thread in between.
    const int slot = reserve_held_name(path);
    // The umask narrows the mode, as it does fopen's 0666.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    std::FILE* file = fd == -1 ? nullptr : fdopen(fd, "wb");
    if (fd != -1 && file == nullptr) {
        const int saved = errno;
        close(fd);
        unlink(path);
        errno = saved;
    }
    const int saved = errno;
    settle_held_name(slot, file != nullptr);
    errno = saved;
    if (file != nullptr)
        *held = slot;
    return file;
}

int list_directory(const char* path, std::vector<std::string>& names)
{
    names.clear();
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return errno != 0 ? errno : EIO;
    int failure = 0;
    try {
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                failure = errno;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
    } catch (const std::bad_alloc&) {
        failure = ENOMEM;
    }
    closedir(dir);
    if (failure != 0)
        names.clear();
    return failure;
}

int replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0 ? 0 : errno;
}

// A terminal is never a program's own window, so nothing ever waits.
unsigned long console_process_count()
{
    return 0;
}

void write_to_console(const char* /*line*/) {}

void wait_for_key(const char* prompt)
{
    std::fflush(stdout);
    std::fflush(stderr);
    termios saved{};
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0 ||
        tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    // One key, without Enter and without its echo. TCSAFLUSH drops what
    // was typed while the run went on, before the prompt shows: only a key
    // pressed after it counts. A failed write or read (the terminal gone)
    // ends the wait too.
    termios key = saved;
    key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    key.c_cc[VMIN] = 1;
    key.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &key) != 0)
        return;
    const bool shown = std::printf("%s\n", prompt) >= 0 && std::fflush(stdout) == 0;
    char c = 0;
    while (shown && read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

std::string join_path(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory_part_length(directory.c_str()) == directory.size())
        return directory + name;
    return directory + '/' + name;
}

PathKind path_kind(const char* path)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return PathKind::none;
    if (S_ISREG(st.st_mode))
        return PathKind::file;
    return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::other;
}

bool file_identity(const char* path, FileIdentity& identity)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool stdout_is_terminal()
{
    return isatty(1) != 0;
}

namespace {

struct Worker {
    void (*work)(void*);
    void* context;
};

void* run_worker(void* worker)
{
    const auto* w = static_cast<const Worker*>(worker);
    w->work(w->context);
    return nullptr;
}

} // namespace

void run_workers(unsigned count, void (*work)(void* context), void* context)
{
    Worker worker{work, context};
    std::vector<pthread_t> threads;
    // Runs on the calling thread: one always (so one worker needs no
    // thread), and any that no thread could be had for.
    unsigned here = count > 0 ? 1 : 0;
    try {
        threads.reserve(count);
    } catch (const std::bad_alloc&) {
        here = count;
    }
    for (unsigned i = here; i < count; ++i) {
        pthread_t thread{};
        if (pthread_create(&thread, nullptr, run_worker, &worker) == 0)
            threads.push_back(thread);
        else
            ++here;
    }
    for (unsigned i = 0; i < here; ++i)
        work(context);
    for (const pthread_t thread : threads)
        pthread_join(thread, nullptr);
}

WorkerLock::WorkerLock()
{
    static_assert(sizeof(pthread_mutex_t) <= sizeof storage_ &&
                  alignof(pthread_mutex_t) <= alignof(WorkerLock));
    new (storage_) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER);
}

WorkerLock::~WorkerLock()
{
    pthread_mutex_destroy(std::launder(reinterpret_cast<pthread_mutex_t*>(storage_)));
}

void WorkerLock::lock()
{
    pthread_mutex_lock(std::launder(reinterpret_cast<pthread_mutex_t*>(storage_)));
}

void WorkerLock::unlock()
{
    pthread_mutex_unlock(std::launder(reinterpret_cast<pthread_mutex_t*>(storage_)));
}
