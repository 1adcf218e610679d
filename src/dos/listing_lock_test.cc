// The lock for a file the BBS writes too, against other processes that hold
// an flock, a POSIX lock or both: what the call returns, that it returns only
// once the holder has let go (the holder writes a marker before it does), and
// which locks another process finds afterwards. A file system without a kind
// of lock is played by strace refusing that call in the locking process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos/dos_file.h"
#include "dos/dos_host.h"
#include "fixture.h"

namespace {

using dos::lock_result;
using namespace std::chrono_literals;

// The kinds of lock, as a mask.
constexpr unsigned by_flock = 1, by_posix = 2, both = by_flock | by_posix;

constexpr char unlocked[] = "--------";
constexpr char let_go[] = "released";

int set_posix(int fd, short type) {
    struct flock lk = {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &lk);
}

// Which kinds another process can take at this moment, each without waiting.
unsigned free_kinds(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0)
            _exit(100);
        unsigned got = 0;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            got |= by_flock;
        else if (errno != EWOULDBLOCK)
            _exit(101);
        if (set_posix(fd, F_WRLCK) == 0)
            got |= by_posix;
        else if (errno != EAGAIN && errno != EACCES)
            _exit(102);
        _exit(static_cast<int>(got));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) < 100) << "the probe failed: " << st;
    return WIFEXITED(st) ? static_cast<unsigned>(WEXITSTATUS(st)) : ~0u;
}

// Reads one byte of a pipe: false at its end.
bool wait_on(int fd) {
    char c;
    ssize_t r;
    while ((r = read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    return r == 1;
}

// flock_late: the flock after a second, the POSIX lock 1.6 s after that.
enum class release { together, flock_first, posix_first, flock_late, never };

// Another process holding `kinds` on the file. Unless it keeps them, it lets
// go on its own after a while, in the order given, writing `let_go` into the
// file just before the last one; one that keeps them lets go once told to.
struct holder {
    pid_t pid = -1;
    int go = -1;  // closed: let go now

    holder(const std::string& path, unsigned kinds, release how) {
        int ready[2], told[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(told, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(told[1]);
            int fd = open(path.c_str(), O_RDWR);
            if (fd < 0 || ((kinds & by_flock) && flock(fd, LOCK_EX | LOCK_NB) != 0) ||
                ((kinds & by_posix) && set_posix(fd, F_WRLCK) != 0))
                _exit(2);
            if (write(ready[1], "h", 1) != 1)
                _exit(3);
            if (how == release::never) {
                wait_on(told[0]);
                _exit(0);
            }
            usleep(how == release::flock_late ? 1000000 : 300000);
            if (how == release::flock_first || how == release::flock_late)
                flock(fd, LOCK_UN);
            if (how == release::posix_first)
                set_posix(fd, F_UNLCK);
            if (how != release::together)
                usleep(how == release::flock_late ? 1600000 : 300000);
            if (pwrite(fd, let_go, 8, 0) != 8)
                _exit(4);
            _exit(0);  // lets go of whatever it still holds
        }
        close(ready[1]);
        close(told[0]);
        go = told[1];
        bool held = wait_on(ready[0]);
        close(ready[0]);
        if (!held)
            throw std::runtime_error("the holder could not lock");
    }
    ~holder() {
        if (pid > 0)
            wait();
    }
    // The holder's exit status, once it has let go.
    int wait() {
        if (go >= 0)
            close(go);
        go = -1;
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// A file in a fresh temporary directory, holding `unlocked`.
struct temp_file {
    fixture::tree t;
    std::string path = t.root + "/FILES.DIR";
    temp_file() { fixture::write_file(path, unlocked); }
};

TEST(ListingLock, WaitsForEveryOtherHolder) {
    const struct {
        const char* what;
        unsigned held;  // by the other process; 0: no other process
        release how;
        int timeout;  // seconds; long enough for any holder that lets go in time
        lock_result want;
    } cases[] = {
        {"nobody else", 0, release::never, 20, lock_result::locked},
        {"an flock let go", by_flock, release::together, 20, lock_result::locked},
        {"a POSIX lock let go", by_posix, release::together, 20, lock_result::locked},
        {"both let go together", both, release::together, 20, lock_result::locked},
        // The flock taken while the POSIX lock is still held elsewhere.
        {"both, the flock let go first", both, release::flock_first, 20, lock_result::locked},
        {"both, the POSIX lock let go first", both, release::posix_first, 20, lock_result::locked},
        {"an flock kept", by_flock, release::never, 1, lock_result::timed_out},
        // The flock is had at once: it must be let go again.
        {"a POSIX lock kept", by_posix, release::never, 1, lock_result::timed_out},
        {"both kept", both, release::never, 1, lock_result::timed_out},
        // Each kind is let go within the time, but not both: the time is for
        // the two together, not for each.
        {"both, the last let go too late", both, release::flock_late, 2, lock_result::timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_file tf;
        std::optional<holder> other;
        if (c.held != 0)
            other.emplace(tf.path, c.held, c.how);
        dos::file f = dos::open_update_host(tf.path);
        ASSERT_TRUE(f.is_open());
        std::chrono::seconds timeout(c.timeout);
        auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(f.lock_for_update(timeout), c.want);
        auto waited = std::chrono::steady_clock::now() - began;
        if (c.want == lock_result::locked) {
            char seen[9] = {};
            ASSERT_EQ(f.pread(seen, 8, 0), 8);
            EXPECT_STREQ(seen, c.held != 0 ? let_go : unlocked)
                << "locked before the holder let go";
            EXPECT_EQ(free_kinds(tf.path), 0u);
            if (other) {
                EXPECT_EQ(other->wait(), 0);
            }
        } else {
            EXPECT_EQ(f.error(), EWOULDBLOCK);
            EXPECT_GE(waited, timeout);
            ASSERT_EQ(other->wait(), 0);
            // Our descriptor is still open: anything it kept would show.
            EXPECT_EQ(free_kinds(tf.path), both);
        }
    }
}

// lock_for_update in a child process, so that a signal or strace can meet
// it there; the child keeps what it got until told to go.
struct locker {
    pid_t pid = -1;
    int go = -1;
    int answer = -1;

    // With `traced`, the child first waits for strace to answer getpgid with
    // ESRCH: from then on strace meets every call the child makes.
    locker(const std::string& path, std::chrono::seconds timeout, bool traced) {
        int back[2], told[2];
        if (pipe2(back, O_CLOEXEC) != 0 || pipe2(told, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            close(back[0]);
            close(told[1]);
            dos::stop_signals stops;
            for (int i = 0; traced && getpgid(0) >= 0; ++i)
                if (i == 120000)  // two minutes: a guard against a hang only
                    _exit(2);
                else
                    usleep(1000);
            dos::file f = dos::open_update_host(path);
            int got[2] = {static_cast<int>(f.lock_for_update(timeout)), f.error()};
            if (write(back[1], got, sizeof got) != sizeof got)
                _exit(3);
            wait_on(told[0]);
            _exit(0);
        }
        close(back[1]);
        close(told[0]);
        go = told[1];
        answer = back[0];
    }
    ~locker() {
        close(answer);
        if (pid > 0)
            wait();
    }
    // What the call returned, and error() after it.
    bool result(lock_result& r, int& error) {
        int got[2];
        ssize_t n;
        while ((n = read(answer, got, sizeof got)) < 0 && errno == EINTR) {
        }
        if (n != static_cast<ssize_t>(sizeof got))
            return false;
        r = static_cast<lock_result>(got[0]);
        error = got[1];
        return true;
    }
    int wait() {
        if (go >= 0)
            close(go);
        go = -1;
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// The system call `pid` is blocked in, or -1 while it runs.
long blocked_in(pid_t pid) {
    std::string s = fixture::read_file("/proc/" + std::to_string(pid) + "/syscall");
    if (s.empty() || s.rfind("running", 0) == 0)
        return -1;
    return std::stol(s);
}

// The flock comes first, and is held while the POSIX lock is waited for. A
// run told to stop gives up the wait at once rather than at its end, and
// lets go of the flock it had.
TEST(ListingLock, AStopEndsTheWait) {
    temp_file tf;
    holder other(tf.path, by_posix, release::never);
    locker l(tf.path, 30s, false);
    bool pausing = false;
    for (int i = 0; i < 12000 && !pausing; ++i) {
        long in = blocked_in(l.pid);
        pausing = in == SYS_clock_nanosleep || in == SYS_nanosleep;
        if (!pausing)
            usleep(10000);
    }
    ASSERT_TRUE(pausing) << "the child waits for the POSIX lock";
    EXPECT_EQ(free_kinds(tf.path), 0u) << "the flock is taken first, and held while it waits";
    ASSERT_EQ(kill(l.pid, SIGTERM), 0);
    lock_result r;
    int error;
    ASSERT_TRUE(l.result(r, error));
    EXPECT_EQ(r, lock_result::failed);
    EXPECT_EQ(error, EINTR);
    EXPECT_EQ(free_kinds(tf.path), by_flock);
    EXPECT_EQ(l.wait(), 0);
    EXPECT_EQ(other.wait(), 0);
}

// A file system without one kind of lock is locked by the other kind alone;
// without both, the file goes unlocked; any other refusal is a failure, and
// nothing is kept then.
TEST(ListingLock, AFileSystemWithoutAKindOfLock) {
    const struct {
        const char* what;
        std::vector<std::string> inject;  // strace's, in the locking process
        lock_result want;
        int error;
        unsigned free_while_held;  // what another process can take meanwhile
    } cases[] = {
        {"no flock", {"flock:error=ENOLCK"}, lock_result::locked, 0, by_flock},
        {"no POSIX locks", {"fcntl:error=EOPNOTSUPP"}, lock_result::locked, 0, by_posix},
        {"neither",
         {"flock:error=EOPNOTSUPP", "fcntl:error=ENOSYS"},
         lock_result::unsupported,
         ENOSYS,
         both},
        {"the flock fails", {"flock:error=EIO"}, lock_result::failed, EIO, both},
        // The flock had already must be let go again.
        {"the POSIX lock fails", {"fcntl:error=EIO"}, lock_result::failed, EIO, both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_file tf;
        locker l(tf.path, 1s, true);
        std::vector<std::string> args = {"strace", "-qq",
                                         "-o",     "/dev/null",
                                         "-e",     "trace=flock,fcntl,getpgid",
                                         "-e",     "inject=getpgid:error=ESRCH"};
        for (const std::string& i : c.inject) {
            args.push_back("-e");
            args.push_back("inject=" + i);
        }
        args.push_back("-p");
        args.push_back(std::to_string(l.pid));
        pid_t tracer = fork();
        if (tracer == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        lock_result r;
        int error;
        ASSERT_TRUE(l.result(r, error));
        EXPECT_EQ(r, c.want);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(free_kinds(tf.path), c.free_while_held);
        EXPECT_EQ(l.wait(), 0);
        int st = 0;
        waitpid(tracer, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "strace: " << st;
    }
}

}  // namespace
