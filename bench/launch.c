/* Runs one command with its output discarded and prints
 * "NANOSECONDS MAXRSS_KIB CPU_NANOSECONDS" of it.
 *
 * A child's peak RSS on Linux includes what its process held before exec,
 * so a child forked from Python would report the interpreter's size; forked
 * from this small program it reports its own. The CPU time (user and
 * system) leaves out the waits for the disk, which other work on the
 * machine stretches at random.
 *
 *   launch CMD [ARG...]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: launch CMD [ARG...]\n");
        return 2;
    }
    long start = now_ns();
    pid_t pid = fork();
    if (pid < 0) {
        perror("launch: fork");
        return 1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execvp(argv[1], argv + 1);
        perror("launch: exec");
        _exit(127);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) {
        perror("launch: wait4");
        return 1;
    }
    long spent = now_ns() - start;
    long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000L +
               (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000L;
    printf("%ld %ld %ld\n", spent, ru.ru_maxrss, cpu);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
