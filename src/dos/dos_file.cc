// Descriptors, checked transfers and durable replacement.
#include "dos/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "dos/dos_path.h"

namespace dos {

file::file(file&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

file::~file() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool file::fail() {
    error_ = errno;
    return false;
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
            if (errno == EINTR)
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
    auto p = static_cast<const char*>(buf);
    return transfer(p, n, false,
                    [&](const char* q, size_t k, size_t) { return ::write(fd_, q, k); }) >= 0 ||
           fail();
}

bool file::pwrite_all(const void* buf, size_t n, uint64_t offset) {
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
        if (errno != EINTR)
            return fail();
    return true;
}

bool file::sync() {
    while (fsync(fd_) != 0)
        if (errno != EINTR)
            return fail();
    return true;
}

bool file::lock_write() {
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    while (fcntl(fd_, F_SETLKW, &lk) != 0)
        if (errno != EINTR)
            return fail();
    return true;
}

bool file::close() {
    int fd = std::exchange(fd_, -1);
    if (fd < 0)
        return true;
    return ::close(fd) == 0 || (errno == EINTR) || fail();
}

namespace {

file open_host(const std::optional<std::string>& host, int flags) {
    if (!host) {
        file none;
        errno = ENOENT;
        return none;
    }
    int fd;
    do {
        fd = ::open(host->c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return file(fd);
}

}  // namespace

file open_read(std::string_view dos_path, bool follow_links) {
    int flags = O_RDONLY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    file f = open_host(host_path(dos_path), flags);
    if (!f.is_open())
        return f;
    if (!f.regular())
        return file();
    return f;
}

file open_update(std::string_view dos_path) {
    return open_host(host_path(dos_path), O_RDWR);
}

file open_append(std::string_view dos_path) {
    auto host = host_path(dos_path, new_name::as_written);
    if (!host)
        return file();
    int fd;
    do {
        fd = ::open(host->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return file(fd);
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

bool replacement::create(const std::string& target_host) {
    discard();
    renamed_ = false;
    target_ = target_host;
    std::string name;
    split_host(target_host, dir_, name);
    // Derived from the target's name, so a run cut off here leaves one
    // temporary that the next run takes over instead of a growing pile; the
    // leading "." keeps it out of every directory search.
    temp_ = dir_ + "." + name + ".qel-tic-tmp";
    struct stat old;
    bool replacing = lstat(target_host.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Created afresh, never opened through whatever stands there already: a
    // leftover is removed first, and a planted link is never followed.
    int fd;
    bool retried = false;
    for (;;) {
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EEXIST || retried)
            break;
        retried = true;
        unlink(temp_.c_str());
    }
    if (fd < 0) {
        temp_.clear();
        return false;
    }
    out_ = file(fd);
    if (replacing) {
        if (fchmod(fd, old.st_mode & 07777) != 0)
            return false;
        if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0)
            return false;
    }
    return true;
}

bool replacement::commit() {
    if (!out_.sync() || !out_.close())
        return false;
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    renamed_ = true;
    temp_.clear();
    int dfd = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    bool ok = fsync(dfd) == 0;
    ::close(dfd);
    return ok;
}

bool remove_file(std::string_view dos_path) {
    auto host = host_path(dos_path);
    // A file that is already gone is what the caller wanted.
    return host && (unlink(host->c_str()) == 0 || errno == ENOENT);
}

}  // namespace dos
