// support::run_program on POSIX systems: fork, exec, two pipes read with
// poll; the same in two steps, start_program and finish_program; and
// run_program_limited. The Windows counterpart is process_win32.cpp.
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace support {

namespace {

// What runs |program| when it is the tool or the helper under test
// (tool_wrapper, helper_wrapper); nothing for any other program.
std::vector<std::string> wrapper_for(const std::string& program)
{
    if (program == tool_path())
        return tool_wrapper();
    if (program == all_layers_path())
        return helper_wrapper();
    return {};
}

} // namespace

// Throws only for failures before or at the fork. What fails in the child afterwards shows as its
// exit status: 126 for the directory, 125 for a resource limit, 127 for the exec. The result must
// go to finish_program, which closes both descriptors and reaps the process.
Started start_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const StartOptions& options)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
#ifdef F_SETPIPE_SZ
    // The kernel rounds the size of 1 up to its minimum, a page, so a program that writes more
    // than that blocks until finish_program reads.
    if (options.narrow_output && fcntl(out_pipe[1], F_SETPIPE_SZ, 1) < 0)
        throw std::runtime_error("cannot narrow the output pipe");
#else
    if (options.narrow_output)
        throw std::runtime_error("no way to narrow a pipe on this system");
#endif
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The copies at 1 and 2 survive the exec; the four original descriptors are then surplus.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        // Comes before the exec, so a relative program path is resolved from |cwd|. _exit skips
        // the exit handlers and stdio buffers copied from the parent, which would otherwise run or
        // be written twice.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // Set after the fork, so the limits bind the child and not the test process.
        if (options.address_space_limit != 0) {
            const rlimit limit{options.address_space_limit, options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(125);
        }
        if (options.file_size_limit != 0) {
            // Ignored, SIGXFSZ stays ignored across exec, and a write past
            // the limit fails with EFBIG instead of ending the program.
            if (!options.file_size_signal)
                signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(125);
        }
        if (options.no_core_dump) {
            const rlimit limit{0, 0};
            if (setrlimit(RLIMIT_CORE, &limit) != 0)
                _exit(125);
        }
        const std::vector<std::string> wrapper = wrapper_for(program);
        std::vector<char*> argv;
        argv.reserve(wrapper.size() + args.size() + 2);
        for (const std::string& w : wrapper)
            argv.push_back(const_cast<char*>(w.c_str()));
        if (!wrapper.empty())
            argv.push_back(const_cast<char*>(program.c_str()));
        // args[0] is the program's own name. Behind a wrapper the path pushed above takes its
        // place: wrapper {w, x}, program p and args {n, a} give w x p a, and without a wrapper n
        // a.
        for (std::size_t i = wrapper.empty() ? 0 : 1; i < args.size(); ++i)
            argv.push_back(const_cast<char*>(args[i].c_str()));
        argv.push_back(nullptr);
        execv(wrapper.empty() ? program.c_str() : wrapper[0].c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a writing end, the reads in finish_program would never reach end of
    // file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return Started{pid, out_pipe[0], err_pipe[0]};
}

bool still_running(const Started& started)
{
    // Looked at, not reaped: finish_program still waits for it.
    siginfo_t info{};
    // With WNOHANG and no exit yet, waitid succeeds and si_pid stays 0.
    while (waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    return info.si_pid == 0;
}

Outcome finish_program(Started& started, int signal_number)
{
    // The process has not been reaped yet, so its pid cannot have passed to another one.
    if (signal_number != 0)
        kill(started.pid, signal_number);
    Outcome outcome;
    pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_fds = 2;
    while (open_fds > 0) {
        // Waiting on both pipes at once keeps the program from blocking on one while the other is
        // read.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed entry has fd -1, which poll skips. A hangup also sets revents, so read
            // drains what is left and then returns 0.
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
    // Reaped only after both outputs have ended, since a program blocked on a full pipe would
    // never exit.
    int wstatus = 0;
    while (waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    started = Started{};
    if (WIFEXITED(wstatus))
        outcome.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        outcome.signal = WTERMSIG(wstatus);
    // No line ending is translated here, so the raw and the plain text are equal.
    outcome.raw_out = outcome.out;
    outcome.raw_err = outcome.err;
    return outcome;
}

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd)
{
    Started started = start_program(program, args, cwd, StartOptions{});
    return finish_program(started);
}

Outcome run_program_limited(std::uint64_t address_space, const std::string& program,
                            const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    StartOptions options;
    // An |address_space| of 0 sets no limit.
    options.address_space_limit = address_space;
    Started started = start_program(program, args, cwd, options);
    return finish_program(started);
}

} // namespace support
