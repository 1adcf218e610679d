/* The benchmark's yardsticks: the durable file work of filing a ticket with
 * no ticket logic at all, and the cost of reading a file's bytes from the
 * page cache. Whatever qel-tic spends beyond these is its own.
 *
 *   baseline file MANIFEST    one line per ticket: source, ticket, BBS
 *                             directory (with its trailing "/"), name, listing
 *   baseline group MANIFEST   the same tickets, those of one listing under one
 *                             flush chain: every copy written, flushed and
 *                             renamed; each directory flushed once; each
 *                             listing's entries in one write and one flush, its
 *                             header in one write and one flush; then the
 *                             deletions
 *   baseline read FILE REPS   prints the median nanoseconds of one whole read
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { record = 144, block = 1 << 20 };

/* Page-aligned: on some processors a copy from the page cache into a buffer
 * off a 32-byte boundary runs several times slower, which would flatter
 * the program against its yardstick. */
_Alignas(4096) static char buf[block];

static void die(const char *what, const char *path) {
    fprintf(stderr, "baseline: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static void write_all(int fd, const char *p, size_t n, off_t at, const char *path) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            die("write", path);
        }
        p += w;
        n -= (size_t)w;
        at += w;
    }
}

static void sync_fd(int fd, const char *path) {
    if (fsync(fd) != 0) die("fsync", path);
}

struct ticket {
    char *src, *ticket, *dir, *name, *listing;
};

static void copy_in(const struct ticket *t) {
    char temp[4096], dest[4096];
    snprintf(temp, sizeof temp, "%s.%s.tmp", t->dir, t->name);
    snprintf(dest, sizeof dest, "%s%s", t->dir, t->name);
    int in = open(t->src, O_RDONLY | O_CLOEXEC);
    if (in < 0) die("open", t->src);
    int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) die("create", temp);
    off_t at = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("read", t->src);
        if (n == 0) break;
        write_all(out, buf, (size_t)n, at, temp);
        at += n;
    }
    sync_fd(out, temp);
    close(out);
    close(in);
    if (rename(temp, dest) != 0) die("rename", dest);
}

static void sync_path(const char *path) {
    int d = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) die("open", path);
    sync_fd(d, path);
    close(d);
}

/* The header rewritten to count `k` more entries, and flushed. */
static void count_more(int l, unsigned k, const char *listing) {
    char header[record];
    if (pread(l, header, record, 0) != record) die("read", listing);
    unsigned count = (unsigned)(unsigned char)header[140] | (unsigned)(unsigned char)header[141] << 8 |
                     (unsigned)(unsigned char)header[142] << 16 |
                     (unsigned)(unsigned char)header[143] << 24;
    count += k;
    for (int i = 0; i < 4; i++) header[140 + i] = (char)(count >> (8 * i));
    write_all(l, header, record, 0, listing);
    sync_fd(l, listing);
}

/* The manifest's tickets; their number, or (size_t)-1 on a short line. */
static size_t read_manifest(const char *manifest, struct ticket **out) {
    FILE *m = fopen(manifest, "r");
    if (m == NULL) die("open", manifest);
    size_t n = 0, room = 1024;
    struct ticket *t = malloc(room * sizeof *t);
    char line[5 * 4096];
    while (t != NULL && fgets(line, sizeof line, m) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        char *f[5];
        char *rest = line;
        for (int i = 0; i < 5; i++) f[i] = strsep(&rest, "\t");
        if (f[4] == NULL) {
            fprintf(stderr, "baseline: short manifest line\n");
            exit(1);
        }
        if (n == room) t = realloc(t, (room *= 2) * sizeof *t);
        if (t == NULL) break;
        t[n++] = (struct ticket){strdup(f[0]), strdup(f[1]), strdup(f[2]), strdup(f[3]), strdup(f[4])};
    }
    fclose(m);
    if (t == NULL) {
        fprintf(stderr, "baseline: out of memory\n");
        exit(1);
    }
    *out = t;
    return n;
}

/* The same steps, in the same order, that a crash-safe filing needs. */
static void file_one(const struct ticket *t) {
    const char *listing = t->listing;
    copy_in(t);
    sync_path(t->dir);

    int l = open(listing, O_RDWR | O_CLOEXEC);
    if (l < 0) die("open", listing);
    struct stat st;
    if (fstat(l, &st) != 0) die("stat", listing);
    char entry[record] = {0};
    memcpy(entry, t->name, strnlen(t->name, 12));
    write_all(l, entry, record, st.st_size, listing);
    sync_fd(l, listing);
    count_more(l, 1, listing);
    close(l);

    if (unlink(t->src) != 0) die("unlink", t->src);
    if (unlink(t->ticket) != 0) die("unlink", t->ticket);
}

static int file_all(const char *manifest) {
    struct ticket *t;
    size_t n = read_manifest(manifest, &t);
    for (size_t i = 0; i < n; i++) file_one(&t[i]);
    return 0;
}

static int file_grouped(const char *manifest) {
    struct ticket *t;
    size_t n = read_manifest(manifest, &t);
    char *done = calloc(n, 1);
    char *entries = malloc(n * record);
    if (done == NULL || entries == NULL) return 1;
    for (size_t i = 0; i < n; i++) copy_in(&t[i]);
    for (size_t i = 0; i < n; i++) {
        int first = 1;
        for (size_t j = 0; j < i && first; j++) first = strcmp(t[j].dir, t[i].dir) != 0;
        if (first) sync_path(t[i].dir);
    }
    for (size_t i = 0; i < n; i++) {
        if (done[i]) continue;
        size_t k = 0;
        for (size_t j = i; j < n; j++) {
            if (done[j] || strcmp(t[j].listing, t[i].listing) != 0) continue;
            memset(entries + k * record, 0, record);
            memcpy(entries + k * record, t[j].name, strnlen(t[j].name, 12));
            k++;
        }
        int l = open(t[i].listing, O_RDWR | O_CLOEXEC);
        if (l < 0) die("open", t[i].listing);
        struct stat st;
        if (fstat(l, &st) != 0) die("stat", t[i].listing);
        write_all(l, entries, k * record, st.st_size, t[i].listing);
        sync_fd(l, t[i].listing);
        count_more(l, (unsigned)k, t[i].listing);
        close(l);
        for (size_t j = i; j < n; j++) {
            if (done[j] || strcmp(t[j].listing, t[i].listing) != 0) continue;
            if (unlink(t[j].src) != 0) die("unlink", t[j].src);
            if (unlink(t[j].ticket) != 0) die("unlink", t[j].ticket);
            done[j] = 1;
        }
    }
    return 0;
}

static int cmp_long(const void *a, const void *b) {
    long x = *(const long *)a, y = *(const long *)b;
    return (x > y) - (x < y);
}

static long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

/* Record-sized chunks would measure the system call count rather than the
 * bytes, so the read goes in large blocks, as a scan that cares would. */
static int read_timing(const char *path, int reps) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open", path);
    long *t = calloc((size_t)reps, sizeof *t);
    if (t == NULL) return 1;
    for (int r = 0; r < reps; r++) {
        long start = now_ns();
        off_t at = 0;
        ssize_t n;
        while ((n = pread(fd, buf, 64 * 1024, at)) > 0) at += n;
        if (n < 0) die("read", path);
        t[r] = now_ns() - start;
    }
    qsort(t, (size_t)reps, sizeof *t, cmp_long);
    printf("%ld\n", t[reps / 2]);
    close(fd);
    free(t);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "file") == 0) return file_all(argv[2]);
    if (argc == 3 && strcmp(argv[1], "group") == 0) return file_grouped(argv[2]);
    if (argc == 4 && strcmp(argv[1], "read") == 0) return read_timing(argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: baseline file|group MANIFEST | baseline read FILE REPS\n");
    return 2;
}
