// Descriptors, checked transfers and durable replacement.
#include "dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "dos/dos_host.h"
#include "dos/dos_path.h"

namespace dos {

file::file(file&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), stop_writes_(other.stop_writes_) {}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        stop_writes_ = other.stop_writes_;
    }
    return *this;
}

file::~file() {
    if (fd_ >= 0)
        ::close(fd_);
}

file file::failed(int error) {
    file f;
    f.error_ = error;
    return f;
}

bool file::fail() {
    error_ = errno;
    return false;
}

bool file::stopped_writes() {
    if (!stop_writes_ || stop_requested() == 0)
        return false;
    error_ = EINTR;
    return true;
}

namespace {

// Repeats a transfer call until n bytes are done, through EINTR and short
// counts; `call(buf, count, done)` is read(2), pread(2) and the like.
template <typename Bytes, typename Call>
long transfer(Bytes* buf, size_t n, bool stop_at_end, Call call) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = call(buf + done, n - done, done);
        if (r < 0) {
            if (retry(errno))
                continue;
            return -1;
        }
        if (r == 0 && stop_at_end)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<long>(done);
}

}  // namespace

long file::read(void* buf, size_t n) {
    long got = transfer(static_cast<char*>(buf), n, true,
                        [&](char* p, size_t k, size_t) { return ::read(fd_, p, k); });
    if (got < 0)
        fail();
    return got;
}

long file::pread(void* buf, size_t n, uint64_t offset) {
    long got = transfer(static_cast<char*>(buf), n, true, [&](char* p, size_t k, size_t done) {
        return ::pread(fd_, p, k, static_cast<off_t>(offset + done));
    });
    if (got < 0)
        fail();
    return got;
}

bool file::write_all(const void* buf, size_t n) {
    if (stopped_writes())
        return false;
    auto p = static_cast<const char*>(buf);
    return transfer(p, n, false,
                    [&](const char* q, size_t k, size_t) { return ::write(fd_, q, k); }) >= 0 ||
           fail();
}

bool file::pwrite_all(const void* buf, size_t n, uint64_t offset) {
    if (stopped_writes())
        return false;
    auto p = static_cast<const char*>(buf);
    return transfer(p, n, false,
                    [&](const char* q, size_t k, size_t done) {
                        return ::pwrite(fd_, q, k, static_cast<off_t>(offset + done));
                    }) >= 0 ||
           fail();
}

bool file::seek(uint64_t offset) {
    return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0 || fail();
}

bool file::size(uint64_t& out) {
    struct stat st;
    if (fstat(fd_, &st) != 0)
        return fail();
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

bool file::take_owner_and_mode(unsigned uid, unsigned gid, unsigned mode) {
    if (fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0)
        return fail();
    if (geteuid() == 0 && fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        return fail();
    return true;
}

bool file::regular() {
    struct stat st;
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool file::same_file(file& other) {
    struct stat a, b;
    return fstat(fd_, &a) == 0 && fstat(other.fd_, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool file::truncate(uint64_t length) {
    while (ftruncate(fd_, static_cast<off_t>(length)) != 0)
        if (!retry(errno))
            return fail();
    return true;
}

bool file::sync() {
    while (fsync(fd_) != 0)
        if (!retry(errno))
            return fail();
    return true;
}

bool file::lock_write() {
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    while (fcntl(fd_, F_SETLKW, &lk) != 0)
        if (!retry(errno))
            return fail();
    return true;
}

bool file::close() {
    int fd = std::exchange(fd_, -1);
    if (fd < 0)
        return true;
    return ::close(fd) == 0 || (errno == EINTR) || fail();
}

file open_host(const std::string& host, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(host.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && retry(errno));
    return fd >= 0 ? file(fd) : file::failed(errno);
}

namespace {

file open_dos(std::string_view dos_path, int flags, new_name missing = new_name::as_written) {
    std::optional<std::string> host = host_path(dos_path, missing);
    if (!host)
        return file::failed(ENOENT);  // a drive [DRIVES] does not map
    return open_host(*host, flags, 0644);
}

}  // namespace

file open_read(std::string_view dos_path, bool follow_links) {
    int flags = O_RDONLY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    file f = open_dos(dos_path, flags);
    if (f.is_open() && !f.regular())
        return file::failed(EINVAL);
    return f;
}

file open_update(std::string_view dos_path) {
    return open_dos(dos_path, O_RDWR);
}

file open_append(std::string_view dos_path) {
    file f = open_dos(dos_path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK);
    if (f.is_open() && !f.regular())
        return file::failed(EINVAL);
    return f;
}

void split_host(const std::string& host, std::string& dir, std::string& name) {
    size_t cut = host.rfind('/');
    if (cut == std::string::npos) {
        dir.clear();
        name = host;
    } else {
        dir = host.substr(0, cut + 1);
        name = host.substr(cut + 1);
    }
}

replacement::~replacement() {
    discard();
}

void replacement::discard() {
    out_.close();
    if (!temp_.empty() && !renamed_)
        unlink(temp_.c_str());
    temp_.clear();
}

namespace {

constexpr std::string_view temp_suffix = ".qel-tic-tmp";

// A part of a temporary's name that no other process picks: the process id
// tells runs apart, the random part a process's own earlier names and those
// an earlier process of the same id left behind.
std::string unique_part() {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        static uint32_t counter = 0;
        struct timespec ts = {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        r = static_cast<uint32_t>(ts.tv_nsec) ^ (++counter << 24);
    }
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", r);
    return std::to_string(getpid()) + "-" + hex;
}

// Temporaries of earlier runs, cut off mid-copy, in `dir`: removed once per
// directory and run, and only by a run that holds the run lock, since
// without it another run may be writing them. Links are removed, never
// followed; a failure leaves a leftover, which harms nothing.
void remove_leftovers(const std::string& dir) {
    static unsigned swept_under = 0;
    static std::set<std::string> swept;
    unsigned lock = exclusive_run_lock();
    if (lock == 0)
        return;
    if (lock != swept_under) {
        swept.clear();
        swept_under = lock;
    }
    if (!swept.insert(dir).second)
        return;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n.size() > temp_suffix.size() + 1 && n[0] == '.' &&
            n.substr(n.size() - temp_suffix.size()) == temp_suffix)
            stale.emplace_back(n);
    }
    for (const std::string& n : stale) {
        struct stat st;
        if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            unlinkat(dirfd(d), n.c_str(), 0);
    }
    closedir(d);
}

}  // namespace

bool replacement::create(const std::string& target_host) {
    discard();
    renamed_ = false;
    target_ = target_host;
    std::string name;
    split_host(target_host, dir_, name);
    remove_leftovers(dir_);
    struct stat old;
    bool replacing = lstat(target_host.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A name of its own, created afresh and never opened through whatever
    // stands there: an existing file of that name (a leftover, another run's
    // copy, a planted link) is left alone and another name tried. The
    // leading "." keeps it out of every directory search.
    for (int tries = 0; tries < 16; ++tries) {
        temp_ = dir_ + "." + name + "." + unique_part() + std::string(temp_suffix);
        out_ = open_host(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (out_.is_open() || out_.error() != EEXIST)
            break;
    }
    if (!out_.is_open()) {
        temp_.clear();
        return false;
    }
    out_.stop_writes_on_signal();
    if (replacing && !out_.take_owner_and_mode(old.st_uid, old.st_gid, old.st_mode))
        return false;
    return true;
}

bool replacement::commit() {
    if (!out_.sync() || !out_.close())
        return false;
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    renamed_ = true;
    temp_.clear();
    file d = open_host(dir_.empty() ? "." : dir_, O_RDONLY | O_DIRECTORY);
    bool synced = d.is_open() && d.sync();
    return d.close() && synced;
}

bool remove_file(std::string_view dos_path) {
    auto host = host_path(dos_path);
    // A file that is already gone is what the caller wanted.
    return host && (unlink(host->c_str()) == 0 || errno == ENOENT);
}

}  // namespace dos
