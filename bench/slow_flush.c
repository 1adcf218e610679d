/* Preloaded into qel-tic and the yardsticks for the slow-disk figure of
 * workload 2: every fsync and fdatasync first waits SLOW_FLUSH_MS
 * milliseconds (10 unless set), as one flush takes on the SD cards and USB
 * sticks of small single-board computers, then flushes as asked. What the
 * program gains by flushing less shows there as it would on such a disk. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

static void wait_a_flush(void) {
    const char *ms = getenv("SLOW_FLUSH_MS");
    long n = ms != NULL ? strtol(ms, NULL, 10) : 10;
    struct timespec t = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    wait_a_flush();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    wait_a_flush();
    return real(fd);
}
