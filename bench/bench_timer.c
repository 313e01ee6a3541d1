// Runs one command and reports its wall time on a monotonic clock, its CPU time and its peak
// resident memory (from wait4). The launcher is small and written in C on purpose: a child's peak
// memory includes the memory of the process it was forked from, so a large launcher would inflate it.
// Usage: bench_timer <result file> <command> [arguments...]
// Appends "<wall seconds> <peak KiB> <exit status> <CPU seconds, user + system>" to the result
// file; exits with the command's status (128 + signal number when it was killed, 127 when it could
// not be started).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: bench_timer <result file> <command> [arguments...]\n");
        return 127;
    }
    const double start = Now();
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "bench_timer: fork: %s\n", strerror(errno));
        return 127;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        fprintf(stderr, "bench_timer: cannot run %s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }

    int status = 0;
    struct rusage usage;
    pid_t waited;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const double elapsed = Now() - start;
    if (waited < 0) {
        fprintf(stderr, "bench_timer: wait4: %s\n", strerror(errno));
        return 127;
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    FILE* result = fopen(argv[1], "a");
    if (result == NULL) {
        fprintf(stderr, "bench_timer: cannot open %s: %s\n", argv[1], strerror(errno));
        return 127;
    }
    const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                       (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
    fprintf(result, "%.6f %ld %d %.6f\n", elapsed, usage.ru_maxrss, exitStatus, cpu);
    fclose(result);
    return exitStatus;
}
