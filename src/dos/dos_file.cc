// Descriptors, checked transfers, and what the host says of a file.
#include "dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "dos/dir_index.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/text.h"

namespace dos {

namespace {

// Of st_mode only the permission, set-id and sticky bits are kept, and the file type survives as
// `regular` alone: 0100644 gives `regular` true and mode 0644.
file_id id_from(const struct stat& st) {
    file_id id;
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.mode = static_cast<unsigned>(st.st_mode & 07777);
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.mtime_nsec = st.st_mtim.tv_nsec;
    id.ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
    id.ctime_nsec = st.st_ctim.tv_nsec;
    id.uid = static_cast<unsigned>(st.st_uid);
    id.gid = static_cast<unsigned>(st.st_gid);
    return id;
}

}  // namespace

// An id whose stat failed for another reason, such as EACCES, neither exists nor is absent:
// whether the file is there stays open.
bool absent(const file_id& id) {
    return !id.exists && (id.error == ENOENT || id.error == ENOTDIR);
}

// Inode numbers are unique only within one device, so both must agree. Two ids that do not exist
// are never the same file.
bool same_file(const file_id& a, const file_id& b) {
    return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

// The ctime is left out, so a new mode or owner does not count as a change; another file put under
// the same name does, by its inode.
bool unchanged(const file_id& seen, const file_id& now) {
    return same_file(seen, now) && seen.size == now.size && seen.mtime_sec == now.mtime_sec &&
           seen.mtime_nsec == now.mtime_nsec;
}

// Without `follow_links` a symbolic link is described itself, and so is not regular. The errno
// goes into the id, where absent() looks for it.
file_id id_of(const std::string& host, bool follow_links) {
    struct stat st;
    int r = follow_links ? stat(host.c_str(), &st) : lstat(host.c_str(), &st);
    if (r == 0)
        return id_from(st);
    file_id none;
    none.error = errno;
    return none;
}

// Unlike id_of, the error stands beside the id, and ENOENT and ENOTDIR come back as 0: a missing
// file is an answer, while EACCES or EIO is a failure to look.
id_result id_of_checked(const std::string& host, bool follow_links) {
    struct stat st;
    int r = follow_links ? stat(host.c_str(), &st) : lstat(host.c_str(), &st);
    if (r == 0)
        return {id_from(st), 0};
    int error = errno;
    return {file_id{}, lookup_failed(error) ? error : 0};
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
file::file(file&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      opened_(std::exchange(other.opened_, {})),
      error_(other.error_),
      stop_writes_(other.stop_writes_) {}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the new one is taken over, and the result of that
        // close is lost; call close() first where it matters.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        opened_ = std::exchange(other.opened_, {});
        error_ = other.error_;
        stop_writes_ = other.stop_writes_;
    }
    return *this;
}

file::~file() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Carries an errno in place of a descriptor, so the open functions can return success and failure
// as one type.
file file::failed(int error) {
    file f;
    f.error_ = error;
    return f;
}

// Call it straight after the failed system call, before anything else can set errno. It returns
// false so that `|| fail()` can end a return expression.
bool file::fail() {
    error_ = errno;
    return false;
}

// Asked once as write_all or pwrite_all begins, so a write refused here has put no byte in the
// file; the caller sees EINTR.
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
    // With n = 10 and a first call that moves 4 bytes, the next gets buf + 4, a count of 6 and
    // done = 4.
    size_t done = 0;
    while (done < n) {
        ssize_t r = call(buf + done, n - done, done);
        if (r < 0) {
            if (retry(errno))
                continue;
            // The bytes moved before the error are not reported, though they may already be in the
            // file or past the read position.
            return -1;
        }
        // A read that returns 0 is at the end of the file, and asking again would loop forever;
        // the caller gets the shorter count.
        if (r == 0 && stop_at_end)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<long>(done);
}

}  // namespace

// Fewer than n bytes means the end of the file was reached, not an interrupted read; -1 means
// failure, with the errno in error_.
long file::read(void* buf, size_t n) {
    forget_open_id();
    long got = transfer(static_cast<char*>(buf), n, true,
                        [&](char* p, size_t k, size_t) { return ::read(fd_, p, k); });
    if (got < 0)
        fail();
    return got;
}

// The file position stays where it was. With offset 512 and 40 bytes already done, the next call
// reads at 552.
long file::pread(void* buf, size_t n, uint64_t offset) {
    forget_open_id();
    long got = transfer(static_cast<char*>(buf), n, true, [&](char* p, size_t k, size_t done) {
        return ::pread(fd_, p, k, static_cast<off_t>(offset + done));
    });
    if (got < 0)
        fail();
    return got;
}

// True only when all n bytes were accepted. After a failure some of them may have been written, so
// the end of the file is not known.
bool file::write_all(const void* buf, size_t n) {
    forget_open_id();
    if (stopped_writes())
        return false;
    auto p = static_cast<const char*>(buf);
    return transfer(p, n, false,
                    [&](const char* q, size_t k, size_t) { return ::write(fd_, q, k); }) >= 0 ||
           fail();
}

// On Linux a descriptor opened with O_APPEND, as open_append does, writes at the end whatever
// `offset` says.
bool file::pwrite_all(const void* buf, size_t n, uint64_t offset) {
    forget_open_id();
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
    forget_open_id();
    return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0 || fail();
}

// Hands out what regular_at_open learned from its fstat, which spares size(), regular() and id()
// another one after an open.
bool file::take_open_id(file_id& out) {
    if (!opened_.exists)
        return false;
    out = opened_;
    return true;
}

// False covers a failed fstat as well as a directory, FIFO or device, and sets no error_; the open
// functions turn it into EINVAL.
bool file::regular_at_open() {
    forget_open_id();
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    opened_ = id_from(st);
    return true;
}

bool file::size(uint64_t& out) {
    if (file_id kept; take_open_id(kept)) {
        out = kept.size;
        return true;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0)
        return fail();
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

bool file::take_owner_and_mode(unsigned uid, unsigned gid, unsigned mode) {
    forget_open_id();
    if (fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0)
        return fail();
    // Only root may give a file away. For any other user the file stays with its creator, and that
    // counts as success.
    if (geteuid() == 0 && fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        return fail();
    return true;
}

// Sets the access and the modification time to the same moment.
bool file::set_times(int64_t sec, long nsec) {
    forget_open_id();
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(sec);
    ts[0].tv_nsec = nsec;
    ts[1] = ts[0];
    return futimens(fd_, ts) == 0 || fail();
}

bool file::regular() {
    if (file_id kept; take_open_id(kept))
        return kept.regular;
    struct stat st;
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

// On failure the errno is kept twice, in the file and in the returned id.
file_id file::id() {
    if (file_id kept; take_open_id(kept))
        return kept;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        fail();
        file_id none;
        none.error = error_;
        return none;
    }
    return id_from(st);
}

bool file::same_file(file& other) {
    struct stat a, b;
    return fstat(fd_, &a) == 0 && fstat(other.fd_, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool file::truncate(uint64_t length) {
    forget_open_id();
    while (ftruncate(fd_, static_cast<off_t>(length)) != 0)
        if (!retry(errno))
            return fail();
    return true;
}

bool file::sync() {
    forget_open_id();
    while (fsync(fd_) != 0)
        if (!retry(errno))
            return fail();
    return true;
}

// Offset and length 0 mean the whole file. This begins the writing without waiting for it to
// finish, so only sync() tells that the data is on disk.
void file::start_sync() {
    forget_open_id();
    // Not every file system has it, and nothing depends on it.
    (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Waits with no time limit, unlike lock_for_update. A POSIX lock belongs to the process: closing
// any descriptor it has on this file lets the lock go.
bool file::lock_write() {
    forget_open_id();
    // Zero start and length cover the whole file, including whatever is appended later.
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    while (fcntl(fd_, F_SETLKW, &lk) != 0)
        if (!retry(errno))
            return fail();
    return true;
}

namespace {

using lock_clock = std::chrono::steady_clock;

// How one kind of lock went, and the errno that says why when not taken.
struct lock_try {
    lock_result result;
    int error;
};

// Tries a non-blocking lock call (`take()`: 0, or -1 with errno) until it is
// granted, refused for good, or `deadline` passes. Polled, so the wait has an
// end without a timer signal that would cut the caller's own calls short.
// The pauses grow, so a lock let go soon is had soon and a long wait costs
// little.
template <typename Take>
lock_try poll_lock(Take take, lock_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(10);
    for (;;) {
        // The lock is tried before the clock is read, so even a deadline already past gets one
        // attempt.
        if (take() == 0)
            return {lock_result::locked, 0};
        int error = errno;
        if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS)
            return {lock_result::unsupported, error};
        if (error == EINTR && retry(error))
            continue;
        // flock says EWOULDBLOCK for a lock held elsewhere, F_SETLK EAGAIN
        // or EACCES.
        if (error != EWOULDBLOCK && error != EAGAIN && error != EACCES)
            return {lock_result::failed, error};
        if (stop_requested() != 0)
            return {lock_result::failed, EINTR};
        lock_clock::time_point now = lock_clock::now();
        if (now >= deadline)
            return {lock_result::timed_out, error};
        // The pause never runs past the deadline: with 80 ms due and 30 ms left it sleeps 30 ms,
        // then tries a last time.
        auto nap = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min<lock_clock::duration>(pause, deadline - now));
        struct timespec ts = {static_cast<time_t>(nap.count() / 1000000000),
                              static_cast<long>(nap.count() % 1000000000)};
        // A stop signal ends the pause early; the next refusal sees it.
        nanosleep(&ts, nullptr);
        // The pauses run 10, 20, 40, 80 and then 100 ms each.
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// An NFS client makes an flock a POSIX lock of the whole file on the
// server, so there the two kinds are one lock, and ours of one kind would
// wait for ours of the other.
bool flock_is_posix(int fd) {
    constexpr long nfs_super_magic = 0x6969;
    struct statfs st;
    return fstatfs(fd, &st) == 0 && st.f_type == nfs_super_magic;
}

}  // namespace

// Takes the flock first and the POSIX lock second, both against one deadline, so the whole wait is
// bounded by `timeout`. As the order is fixed, two callers cannot each hold one kind and wait for
// the other. One kind is enough where the other is unsupported.
lock_result file::lock_for_update(std::chrono::seconds timeout) {
    // Whoever held the lock may have written the file while we waited.
    forget_open_id();
    lock_clock::time_point deadline = lock_clock::now() + timeout;
    lock_try bsd = flock_is_posix(fd_)
                       ? lock_try{lock_result::unsupported, EOPNOTSUPP}
                       : poll_lock([&] { return flock(fd_, LOCK_EX | LOCK_NB); }, deadline);
    if (bsd.result == lock_result::timed_out || bsd.result == lock_result::failed) {
        error_ = bsd.error;
        return bsd.result;
    }
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lock_try posix = poll_lock([&] { return fcntl(fd_, F_SETLK, &lk); }, deadline);
    bool flocked = bsd.result == lock_result::locked;
    if (posix.result == lock_result::locked ||
        (posix.result == lock_result::unsupported && flocked))
        return lock_result::locked;
    // The POSIX lock is the last taken, so only the flock can be held here.
    if (flocked)
        flock(fd_, LOCK_UN);
    error_ = posix.error;
    return posix.result;
}

// Lets go of both kinds without asking which was taken; releasing a lock not held does no harm.
void file::unlock() {
    struct flock lk = {};
    lk.l_type = F_UNLCK;
    lk.l_whence = SEEK_SET;
    (void)fcntl(fd_, F_SETLK, &lk);
    (void)flock(fd_, LOCK_UN);
}

// The copy shares the file position and any flock with this one, so a seek or unlock through
// either acts on both.
file file::duplicate() {
    int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? file(fd) : file::failed(errno);
}

bool file::close() {
    forget_open_id();
    // Forgotten before the close, so a failure is never followed by a second close of a number
    // that may have been reused. Linux frees the descriptor even on EINTR, which therefore counts
    // as closed.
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
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before regular_at_open can
    // refuse it.
    int flags = O_RDONLY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    file f = open_dos(dos_path, flags);
    if (f.is_open() && !f.regular_at_open())
        return file::failed(EINVAL);
    return f;
}

file open_read(const host_file& hf, bool follow_links) {
    if (hf.what == host_file::missing)
        return file::failed(ENOENT);
    file f = open_host(hf.path, O_RDONLY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
    if (f.is_open() && !f.regular_at_open())
        return file::failed(EINVAL);
    return f;
}

// Tries the name exactly as written in a directory whose host path `dirs` remembers, and leaves
// the rest to resolve(). "C:\FILES\A.ZIP" splits into "C:\FILES\" and "A.ZIP".
file open_read_in(known_dirs& dirs, std::string_view dos_path, std::optional<host_file>& found) {
    size_t cut = dos_path.find_last_of("\\/");
    std::string_view name =
        cut == std::string_view::npos ? std::string_view() : dos_path.substr(cut + 1);
    // A path without a separator gives an empty name, and "." and ".." are no entries of their
    // own; these go to resolve().
    if (!name.empty() && name != "." && name != "..") {
        std::string_view dir = dos_path.substr(0, cut + 1);
        auto at = dirs.host.find(dir);
        if (at == dirs.host.end())
            if (std::optional<std::string> h = host_path(dir))
                at = dirs.host.emplace(std::string(dir), std::move(*h)).first;
        if (at != dirs.host.end()) {
            std::string path = at->second;
            if (!path.empty() && path.back() != '/')
                path += '/';
            path += name;
            file f = open_host(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
            // Opened without following a link, the descriptor is the entry
            // itself: what lstat would have said of it.
            if (f.is_open()) {
                bool regular = f.regular_at_open();
                // Set even when the file is refused, so the caller learns what stands at the name.
                found = host_file{std::move(path), regular ? host_file::regular : host_file::other};
                return regular ? std::move(f) : file::failed(EINVAL);
            }
        }
    }
    // Reached also when the direct open failed, as for another letter case or a symbolic link. If
    // nothing is resolved, `found` is empty and so is the file returned.
    found = resolve(dos_path);
    return found ? open_read(*found, false) : file();
}

file open_update_host(const std::string& host) {
    file f = open_host(host, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (f.is_open() && !f.regular_at_open())
        return file::failed(EINVAL);
    return f;
}

// O_EXCL means an existing file is never touched: the open fails with EEXIST. A new file that
// cannot take the owner and mode of `like` is removed again.
file create_new(const std::string& host, file& like) {
    file f = open_host(host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    file_id id = like.id();
    if (f.is_open() && (!id.exists || !f.take_owner_and_mode(id.uid, id.gid, id.mode))) {
        // Read before close(), which may set an error of its own. No error in `f` means it was the
        // fstat of `like` that failed.
        int error = f.error() != 0 ? f.error() : like.error();
        f.close();
        unlink(host.c_str());
        return file::failed(error);
    }
    return f;
}

// False once the name has been removed, replaced by another file, or turned into a link, even one
// leading to `f`.
bool names_file(const std::string& host, file& f) {
    return same_file(id_of(host, false), f.id());
}

// Syncing a file does not make its name durable; a creation, rename or removal needs its directory
// synced too.
bool sync_dir(const std::string& host_dir) {
    file d = open_host(host_dir.empty() ? "." : host_dir, O_RDONLY | O_DIRECTORY);
    bool synced = d.is_open() && d.sync();
    // close() stands first so that it runs even when the sync failed.
    return d.close() && synced;
}

// With O_APPEND each write lands at the end as it is then, so several writers do not overwrite one
// another.
file open_append(std::string_view dos_path) {
    file f = open_dos(dos_path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK);
    if (f.is_open() && !f.regular_at_open())
        return file::failed(EINVAL);
    return f;
}

// Counts the entries not starting with a dot. With 0, 1 and 2 open, opendir adds a fourth, and the
// result is 3.
bool count_open_files(size_t& n, int& error) {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        error = errno;
        return false;
    }
    n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    // Less the one the count was read through.
    n = n > 0 ? n - 1 : 0;
    return true;
}

// This is the soft limit, the one in force; no limit, or none that can be read, gives SIZE_MAX.
size_t open_file_limit() {
    struct rlimit l;
    if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<size_t>(l.rlim_cur);
}

// The directory keeps its slash, so dir + name is `host` again: "/a/b" gives "/a/" and "b", a bare
// "b" gives "" and "b".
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

// Links are followed for `file` but not for `entry`, so a log reached through a link still matches
// the entry it leads to.
bool names_same_file(const std::string& entry, const std::string& file) {
    file_id f = id_of(file, true);
    if (f.exists)
        return same_file(id_of(entry, false), f);
    // The run creates its log and lock under the name as written, and a
    // lookup of the entry's name would find that one then.
    std::string entry_dir, entry_name, file_dir, file_name;
    split_host(entry, entry_dir, entry_name);
    split_host(file, file_dir, file_name);
    // For a file not yet there, "/bbs/RUN.LOG" matches "/bbs/run.log": the names are equal with
    // case folded and the directories are one, however each is spelled.
    return text::equal_nocase(entry_name, file_name) &&
           same_file(id_of(entry_dir.empty() ? "." : entry_dir, true),
                     id_of(file_dir.empty() ? "." : file_dir, true));
}

}  // namespace dos
