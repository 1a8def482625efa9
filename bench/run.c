/* tolvan_bench_run: runs one command and tells what it cost.
 *
 *   tolvan_bench_run <program> [arguments...]
 *
 * The command's standard output goes to /dev/null (tolvan2png prints a dot
 * per row of tiles, which is not what is measured). On success prints
 * "<wall seconds> <peak resident KiB> <CPU seconds>" of that one child:
 * the wall time from fork to its reaping, and ru_maxrss and user + system
 * time from wait4, which cover only this child and not earlier ones, as
 * RUSAGE_CHILDREN would. A command that fails gives status 1, with its
 * status on standard error. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv)
{
    struct rusage usage;
    double start, end;
    int status;
    pid_t child;

    if (argc < 2) {
        fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    start = now();
    child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        return 1;
    }
    end = now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: failed (status %d)\n", argv[1],
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 1;
    }
    printf("%.4f %ld %.4f\n", end - start, usage.ru_maxrss,
           (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 +
               (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec * 1e-6);
    return 0;
}
