// Linux, with glibc: opening without waiting is O_NONBLOCK, strerror's
// words are the ones the messages are written in, interruptions are
// signals, whose handler removes the temporary files, and the processors
// a process may use are its affinity mask's.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "base/platform.h"
#include "base/platform_posix.h"

std::FILE* open_for_reading(const char* path)
{
    // O_NONBLOCK lets a FIFO with no writer open at once; reads of a
    // regular file do not heed it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    return stream_on_descriptor(fd);
}

const char* system_error_text(int error)
{
    return std::strerror(error);
}

unsigned processor_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

namespace {

// A place for a held name. Its state tells who may touch the name:
//   free      anyone may reserve it (reserve_held_name);
//   filling   the thread that reserved it, which writes the name and makes
//             the file with the interruptions kept from it;
//   held      the name is complete and its file exists: the handler may
//             take it, and the thread may free it (release_temporary_file);
//   removing  the handler took it and removes the file; it stays taken,
//             since the program is ending.
// The handler reads a name only after taking it from held, so it never
// sees one half written or being rewritten, on whatever thread it runs.
enum SlotState : int { kFree, kFilling, kHeld, kRemoving };

struct HeldName {
    std::atomic<int> state{kFree};
    // The filling thread's signal mask from before the reservation.
    sigset_t saved_mask{};
    // PATH_MAX bytes, the terminating zero included: every path that Linux
    // opens fits.
    char name[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");

HeldName g_held[kHeldTemporaries];

// The signals that end a program unless it catches them (their default
// action ends it, with or without a core dump) and that it may catch:
// sent by someone (Ctrl-C, Ctrl-\, kill, a closed terminal, a resource
// limit of the desktop's: XCPU, XFSZ) rather than by a fault of the
// program's own. SEGV, BUS, FPE, ILL, ABRT and TRAP are faults: the state
// in which the handler would run cannot be trusted, so they end the
// program as they do, and may leave a temporary file. SYS is sent for a
// system call that is not allowed (seccomp) or by kill; the handler's own
// calls are plain ones. The real-time signals, SIGRTMIN to SIGRTMAX,
// come after these.
constexpr int kInterruptions[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,  SIGPWR,  SIGSTKFLT,
};

sigset_t interruptions()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kInterruptions)
        sigaddset(&set, signal_number);
    // Not constants: the C library keeps the first few for itself.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&set, signal_number);
    return set;
}

// Only async-signal-safe calls: atomics, unlink and raise.
extern "C" void remove_held_names(int signal_number)
{
    for (HeldName& held : g_held) {
        int state = held.state.load(std::memory_order_acquire);
        // Another thread is making this file, with the interruptions kept
        // from it: it is about to hold the name or to free the place.
        while (state == kFilling)
            state = held.state.load(std::memory_order_acquire);
        if (state == kHeld &&
            held.state.compare_exchange_strong(state, kRemoving, std::memory_order_acq_rel))
            unlink(held.name);
    }
    // SA_RESETHAND restored the default action, and the signal is kept from
    // this thread while its handler runs: the program ends by it as soon
    // as the handler returns.
    raise(signal_number);
}

} // namespace

int reserve_held_name(const char* path)
{
    if (std::strlen(path) >= sizeof g_held[0].name)
        return -1;
    // Kept from this thread before a place is filling: a handler here would
    // wait for it for ever.
    const sigset_t blocked = interruptions();
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    for (int slot = 0; slot < kHeldTemporaries; ++slot) {
        HeldName& held = g_held[slot];
        int expected = kFree;
        if (held.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
            std::strcpy(held.name, path);
            held.saved_mask = saved;
            return slot;
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return -1;
}

void settle_held_name(int slot, bool created)
{
    if (slot < 0)
        return;
    HeldName& held = g_held[slot];
    // Read before the place is given up, as another thread may reuse it.
    const sigset_t saved = held.saved_mask;
    held.state.store(created ? kHeld : kFree, std::memory_order_release);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void release_temporary_file(int held)
{
    if (held < 0)
        return;
    // A place that the handler took stays its own.
    int expected = kHeld;
    g_held[held].state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
}

void remove_temporaries_on_interrupt()
{
    struct sigaction action {};
    action.sa_handler = remove_held_names;
    // The other interruptions wait too, so that none ends the program
    // while a file is being removed.
    action.sa_mask = interruptions();
    action.sa_flags = SA_RESETHAND;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction old {};
        // A signal that the program was started with ignored (nohup, a
        // background job of a script, SIGPIPE ignored by the caller) stays
        // ignored.
        if (sigismember(&action.sa_mask, signal_number) == 1 &&
            sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}
