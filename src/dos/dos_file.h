// Files on the host: a descriptor that closes itself, reads and writes that
// continue short transfers and EINTR (unless a stop was asked), and what the
// host says of a file (its identity). Every failing call keeps its errno in
// error() before anything else can change it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dos/dos_path.h"

namespace dos {

// What the host says about a file at one moment: which file it is (device
// and inode), and the size and modification and change times, which change
// when it is written even in place; equal values mean the very same file,
// unchanged as far as the host can tell.
struct file_id {
    bool exists = false;
    bool regular = false;
    unsigned mode = 0;  // the permission bits
    unsigned uid = 0;
    unsigned gid = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    int64_t ctime_sec = 0;
    long ctime_nsec = 0;
    // Where it could not be looked at, why (the errno of the call): only
    // ENOENT and ENOTDIR mean it is not there.
    int error = 0;
    bool operator==(const file_id&) const = default;
};

// True when the look found no file there, not when it failed.
bool absent(const file_id& id);

// Device and inode, both existing.
bool same_file(const file_id& a, const file_id& b);
// The same file, with the size and modification time seen before.
bool unchanged(const file_id& seen, const file_id& now);

// The file at a host path, as lstat (or stat, following links) sees it.
file_id id_of(const std::string& host, bool follow_links);

// id_of, told apart from a lookup that failed: `error` is the errno of a
// stat that failed otherwise than ENOENT or ENOTDIR, and then the file may
// be there.
struct id_result {
    file_id id;
    int error = 0;
};
id_result id_of_checked(const std::string& host, bool follow_links);

// True when the entry at `entry` (a link not followed) is the file `file`
// names (a link followed), or would become it once `file` is created: a
// missing `file` in the same directory under a name equal with letters folded.
bool names_same_file(const std::string& entry, const std::string& file);

// What lock_for_update() got: both kinds the file system has (or the one of
// them it has), none because it has neither kind (go on unlocked, as with
// no lock at all), none within the time given, or none for another reason
// (a stop was asked, or the host refused it otherwise).
enum class lock_result { locked, unsupported, timed_out, failed };

class file {
  public:
    file() = default;
    explicit file(int fd) : fd_(fd) {}
    // A file that failed to open, for the reason `error`.
    static file failed(int error);
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;
    ~file();

    bool is_open() const { return fd_ >= 0; }
    int error() const { return error_; }

    // Reads up to n bytes, fewer only at the end of the file; -1 on error.
    long read(void* buf, size_t n);
    long pread(void* buf, size_t n, uint64_t offset);
    bool write_all(const void* buf, size_t n);
    bool pwrite_all(const void* buf, size_t n, uint64_t offset);
    bool seek(uint64_t offset);
    bool size(uint64_t& out);
    bool regular();
    // The open file as fstat sees it; exists is false when fstat fails.
    file_id id();
    // The permission bits given, and the owner too when running as root.
    bool take_owner_and_mode(unsigned uid, unsigned gid, unsigned mode);
    // The access and modification times both set to `sec`.`nsec`, as far as
    // the file system keeps them.
    bool set_times(int64_t sec, long nsec);
    // True when both descriptors are the very same file (device and inode).
    bool same_file(file& other);
    bool truncate(uint64_t length);
    bool sync();
    // Asks the host to start writing the data out now, so that a sync()
    // made later, after other work, finds less left to do. A hint only:
    // sync() alone says whether the data is on disk.
    void start_sync();
    // A POSIX write lock on the whole file, waiting for other holders.
    bool lock_write();
    // Locks the whole file against every other writer of a file the BBS
    // writes too: an exclusive flock, as the BBS under a DOS emulator takes,
    // and a POSIX write lock, as other tools take; on Linux neither excludes
    // the other. Always the flock first, then the POSIX lock, so that two
    // callers never hold one each while waiting for the other's. Both
    // together wait at most `timeout`; a kind the file system refuses
    // (ENOLCK, EOPNOTSUPP, ENOSYS) is done without, and so is the flock on
    // NFS, whose client makes it a POSIX lock on the server. Whatever was taken is
    // let go again on any result but locked, and error() says why. Held
    // until the descriptor closes; mind that closing any other descriptor
    // this process has on the same file lets go of the POSIX lock too.
    lock_result lock_for_update(std::chrono::seconds timeout = std::chrono::seconds(30));
    // Lets go of both locks lock_for_update() took, keeping the descriptor:
    // an flock is held by the open file, so another descriptor this process
    // opens on the same file would wait for it.
    void unlock();
    // Every later write fails (EINTR) once a stop was asked: for a copy that
    // a stopped run throws away rather than finishes.
    void stop_writes_on_signal() { stop_writes_ = true; }
    // A second descriptor on the same open file (close-on-exec), or a
    // failed file.
    file duplicate();
    // The descriptor's number (-1 when not open), for a child process that
    // keeps it alone.
    int number() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closed exactly once; a failed close is not retried (the descriptor is gone).
    bool close();

    // Keeps what fstat said as the file was opened, for every id(), size()
    // or regular() that follows with nothing done to the file in between:
    // the same answer an instant later, without asking again.
    bool regular_at_open();

  private:
    bool fail();
    bool stopped_writes();
    // Forgets the answer kept at open: after anything done to the file,
    // only the host knows what it is like now.
    void forget_open_id() { opened_.exists = false; }
    bool take_open_id(file_id& out);
    int fd_ = -1;
    file_id opened_;
    int error_ = 0;
    bool stop_writes_ = false;
};

// A buffer for block transfers, owned by whoever transfers. Page-aligned: a
// copy from the page cache into a buffer off a 32-byte boundary runs
// several times slower on some processors.
class block_buffer {
  public:
    explicit block_buffer(size_t size)
        : size_(size), data_(new (std::align_val_t(4096)) char[size]) {}
    char* data() { return data_.get(); }
    size_t size() const { return size_; }

  private:
    struct aligned_delete {
        void operator()(char* p) const { ::operator delete[](p, std::align_val_t(4096)); }
    };
    size_t size_;
    std::unique_ptr<char[], aligned_delete> data_;
};

// Reads `f` from byte `from` to its end, or through `length` bytes when
// given, a buffer at a time, handing each block and its offset to `use`,
// which says whether to go on. False on a read error or when `use` stops;
// `total` is the number of bytes read. With `length` given, the caller
// learns from the file's size afterwards whether it grew.
template <typename Use>
bool each_block(file& f, block_buffer& buf, uint64_t from, uint64_t& total, Use use,
                std::optional<uint64_t> length = std::nullopt) {
    total = 0;
    for (;;) {
        size_t want = length ? static_cast<size_t>(std::min<uint64_t>(buf.size(), *length - total))
                             : buf.size();
        if (want == 0)
            return true;
        long n = f.pread(buf.data(), want, from + total);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!use(static_cast<const char*>(buf.data()), static_cast<size_t>(n), from + total))
            return false;
        total += static_cast<uint64_t>(n);
        // A read falls short only at the end of the file.
        if (static_cast<size_t>(n) < want)
            return true;
    }
}

// Opens a host path, retrying on EINTR, always close-on-exec; a failed open
// keeps its errno in error().
file open_host(const std::string& host, int flags, unsigned mode = 0);

// Opens an existing regular file for binary reading. Without `follow_links`
// a symbolic link is refused; FIFOs and devices are refused always, and the
// open never blocks on them.
file open_read(std::string_view dos_path, bool follow_links = true);
// The same for a path already resolved; one known to be missing is not
// looked for again.
file open_read(const host_file& f, bool follow_links = true);
// open_read of a DOS path without following a link, where `found` is set
// to what resolve() would return for it (nullopt: its drive is not mapped,
// and the file is not open). Most names are spelled on the host as written,
// so the name is opened at once in its directory as `dirs` remembers it
// (resolved at its first use); only where that fails is the path resolved
// anew and opened as open_read would.
file open_read_in(known_dirs& dirs, std::string_view dos_path, std::optional<host_file>& found);
// Opens an existing regular file for reading and writing; never creates it,
// never follows a symbolic link in its last component, never blocks on a FIFO.
file open_update_host(const std::string& host);
// Creates a file that must not exist yet, for reading and writing, never
// through a link; `like` gives its permission bits (and owner, as root).
file create_new(const std::string& host, file& like);
// True when the host path names the very file `f` is open on (device and inode).
bool names_file(const std::string& host, file& f);
// Flushes a directory, so names created or renamed in it survive a power cut.
bool sync_dir(const std::string& host_dir);
// Opens a regular file for appending, created when missing. Anything else
// is refused, and the open never blocks (a FIFO without a reader).
file open_append(std::string_view dos_path);

// How many descriptors the process may hold open at once.
size_t open_file_limit();
// How many it holds open now, as the host lists them; false, with the
// reason, where it cannot tell (EMFILE: every one is open).
bool count_open_files(size_t& n, int& error);

// Splits a host path into its directory (with the trailing "/", or empty) and name.
void split_host(const std::string& host, std::string& dir, std::string& name);

}  // namespace dos
