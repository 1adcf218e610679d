// The run beside other processes: the run lock against other runs and a
// sysop's clean-up, and signals that stop a run. The binary runs in the
// background; where it stands is read from /proc (the system call it waits
// in), never guessed from the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using fixture::exists;
using fixture::read_file;

// Polls until `ready` holds; false after two minutes, a guard against a hang
// only: nothing is timed.
template <typename Ready>
bool eventually(Ready ready) {
    for (int i = 0; i < 12000; ++i) {
        if (ready())
            return true;
        usleep(10000);
    }
    return false;
}

// The built binary in prog/, started in the background with `args`, behind
// `wrapper` (e.g. strace and its options) when given; standard output and
// error in files of their own.
struct background {
    pid_t pid = -1;
    int status = -1;
    std::string out_path, err_path;

    background(fixture::tree& t, const std::string& name, const std::vector<std::string>& wrapper,
               const std::vector<std::string>& args = {}) {
        std::string bin = t.prog + "qel-tic";
        if (!exists(bin))
            std::filesystem::copy_file(QEL_BINARY, bin);
        out_path = t.root + "/" + name + ".out";
        err_path = t.root + "/" + name + ".err";
        std::vector<std::string> argv_s = wrapper;
        argv_s.push_back(bin);
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
            std::vector<char*> argv;
            for (std::string& a : argv_s) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~background() {
        if (status < 0 && pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
    }

    bool exited() {
        int st;
        if (status >= 0)
            return true;
        if (waitpid(pid, &st, WNOHANG) != pid)
            return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    }
    int wait() {
        int st;
        if (status < 0 && waitpid(pid, &st, 0) == pid)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status;
    }
    std::string out() const { return read_file(out_path); }
    std::string err() const { return read_file(err_path); }
};

// The system call `pid` is blocked in, or -1 while it runs or is gone.
long blocked_in(pid_t pid) {
    std::string s = read_file("/proc/" + std::to_string(pid) + "/syscall");
    if (s.empty() || s.rfind("running", 0) == 0)
        return -1;
    return std::stol(s);
}

// A POSIX write lock on a listing, held as the BBS holds it while it writes:
// a run that reaches its listing update waits there, holding the run lock.
struct listing_held {
    int fd;
    explicit listing_held(const std::string& path) : fd(open(path.c_str(), O_RDWR)) {
        struct flock lk = {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &lk) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    // Closing is letting go; nothing else in this process may open the
    // listing meanwhile, as any close of it would let go too.
    ~listing_held() { release(); }
    void release() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

std::string filed_lines(const fixture::tree& t, const std::string& ticket,
                        const std::string& file) {
    return "Processing " + ticket + " (" + file + ")\nMoving " + file + " to " + t.node +
           "\nFinished copying file " + file +
           ", updating directory entries\nFinished updating directory entry, removing old files\n";
}

// A sysop's clean-up that deletes stale lock files may delete QEL-TIC.LCK
// while a run holds it: the next run must still wait, as the lock is held on
// the program directory too.
TEST(RunLock, HoldsWhenItsFileIsDeleted) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "first");
    listing_held listing(t.data + "NODELIST.DIR");
    background first(t, "first", {});
    ASSERT_TRUE(eventually([&] { return blocked_in(first.pid) == SYS_fcntl; }))
        << "the first run reaches its listing update";
    ASSERT_EQ(unlink((t.prog + "QEL-TIC.LCK").c_str()), 0);
    background second(t, "second", {});
    ASSERT_TRUE(eventually([&] {
        long in = blocked_in(second.pid);
        return in == SYS_flock || in == SYS_fcntl || second.exited();
    }));
    EXPECT_EQ(blocked_in(second.pid), SYS_flock) << "the second run waits for the run lock";
    EXPECT_FALSE(first.exited());
    listing.release();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(first.out(), filed_lines(t, "A.TIC", "F.ZIP"));
    EXPECT_EQ(second.out(), "");  // nothing left for it
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 2u);
    EXPECT_EQ(fixture::list_dir(t.node), std::vector<std::string>{"F.ZIP"});
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

}  // namespace
