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

typedef int (*flush_fn)(int);

static int flush_late(const char *name, flush_fn *real, int fd) {
    if (*real == NULL)
        *real = (flush_fn)dlsym(RTLD_NEXT, name);
    const char *ms = getenv("SLOW_FLUSH_MS");
    long n = ms != NULL ? strtol(ms, NULL, 10) : 10;
    struct timespec t = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    return (*real)(fd);
}

int fsync(int fd) {
    static flush_fn real;
    return flush_late("fsync", &real, fd);
}

int fdatasync(int fd) {
    static flush_fn real;
    return flush_late("fdatasync", &real, fd);
}
