// Runs one command and reports its wall time on a monotonic clock and its peak resident memory
// (from wait4). A small launcher of its own keeps the measurement clean: a child's peak memory
// includes the memory of the process it was forked from, so a large launcher would inflate it.
// Usage: bench_timer <result file> <command> [arguments...]
// Appends "<seconds> <peak KiB> <exit status>" to the result file; exits with the command's status
// (128 + signal number when it was killed, 127 when it could not be started). Written in C: the
// launcher's own memory stays as small as possible.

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
    fprintf(result, "%.6f %ld %d\n", elapsed, usage.ru_maxrss, exitStatus);
    fclose(result);
    return exitStatus;
}
