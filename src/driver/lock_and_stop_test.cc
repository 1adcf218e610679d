// The run beside other processes: the run lock against other runs and a
// sysop's clean-up, and signals that stop a run. The binary runs in the
// background; where it stands is read from /proc (the system call it waits
// in), never guessed from the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bbsfiles/records.h"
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
            if (!wrapper.empty())  // LeakSanitizer cannot work under ptrace
                setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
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

// True while `pid` waits for a listing's lock: the run tries it without
// blocking and sleeps between the tries.
bool waits_for_listing(pid_t pid) {
    long in = blocked_in(pid);
    return in == SYS_nanosleep || in == SYS_clock_nanosleep;
}

// A lock on a listing, held as the BBS holds it while it writes (a native
// BBS an flock, other tools a POSIX write lock): a run that reaches its
// listing update waits there, holding the run lock.
enum class lock_kind { posix, flock };
struct listing_held {
    int fd;
    explicit listing_held(const std::string& path, lock_kind kind = lock_kind::posix)
        : fd(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock lk = {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (fd < 0 || (kind == lock_kind::posix ? fcntl(fd, F_SETLK, &lk)
                                                : flock(fd, LOCK_EX | LOCK_NB)) != 0)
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
    ASSERT_TRUE(eventually([&] { return waits_for_listing(first.pid); }))
        << "the first run reaches its listing update";
    ASSERT_EQ(unlink((t.prog + "QEL-TIC.LCK").c_str()), 0);
    background second(t, "second", {});
    ASSERT_TRUE(eventually([&] {
        long in = blocked_in(second.pid);
        return in == SYS_flock || waits_for_listing(second.pid) || second.exited();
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

// Options split at blanks, with %IN%, %NODE% and %DATA% filled in.
std::vector<std::string> words_of(std::string s, const fixture::tree& t) {
    for (auto [mark, dir] : {std::pair<std::string, std::string>{"%IN%", t.in},
                             {"%NODE%", t.node},
                             {"%DATA%", t.data}})
        for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, mark.size(), dir);
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::vector<std::string> names_listed(const std::string& path) {
    std::vector<std::string> out;
    auto recs = fixture::read_listing(path);
    for (size_t i = 1; i < recs.size() && i <= bbsfiles::le32(recs[0].numbytes); ++i)
        out.emplace_back(bbsfiles::field(recs[i].filename));
    return out;
}

// A listing the BBS holds locked, with either kind of lock: the run waits
// for it and files once it is let go; held past the 30 seconds the run
// waits (on a clock libfaketime runs ten times as fast), that listing's
// tickets wait for the next run with a line that says so, and the other
// listing's are filed.
TEST(ListingLock, TheRunWaitsForTheBbsAndThenGivesUp) {
    const std::string faketime = fixture::faketime_library();
    if (faketime.empty())
        GTEST_SKIP() << "libfaketime is not installed";
    for (lock_kind kind : {lock_kind::flock, lock_kind::posix}) {
        for (bool let_go : {true, false}) {
            SCOPED_TRACE(std::string(kind == lock_kind::flock ? "flock" : "POSIX lock") +
                         (let_go ? ", let go" : ", held"));
            fixture::tree t;
            t.standard();
            t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "first");
            t.deliver("B.TIC", "UTILS", "U.ZIP", "u", "util");
            std::string listing_path = t.data + "NODELIST.DIR";
            std::string before = read_file(listing_path);
            auto held = std::make_unique<listing_held>(listing_path, kind);
            background run(t, "run",
                           {"env", "LD_PRELOAD=" + faketime, "FAKETIME=+0 x10",
                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
            // Nothing of the listing is read here meanwhile: a close of it
            // would let go of the POSIX lock.
            ASSERT_TRUE(eventually([&] { return waits_for_listing(run.pid); }));
            if (let_go)
                held.reset();
            EXPECT_EQ(run.wait(), let_go ? 0 : 4);
            held.reset();
            EXPECT_EQ(names_listed(t.data + "UTIL.DIR"), std::vector<std::string>{"U       .ZIP"});
            if (let_go) {
                EXPECT_EQ(names_listed(listing_path), std::vector<std::string>{"F       .ZIP"});
                EXPECT_TRUE(fixture::list_dir(t.in).empty()) << run.out();
            } else {
                EXPECT_NE(run.out().find("Could not lock " + listing_path + ", skipping\n"),
                          std::string::npos)
                    << run.out();
                EXPECT_EQ(read_file(listing_path), before);
                EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
            }
        }
    }
}

// The .EXT file is locked as its listing is while its text changes: the run
// waits for the BBS there too.
TEST(ListingLock, TheRunWaitsForTheBbsOnTheExtFile) {
    fixture::tree t;
    t.standard();
    std::string ext = t.data + "NODELIST.EXT";
    fixture::write_file(ext, "");
    fixture::write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP", "Desc d",
                                                            "LDesc more text"}));
    fixture::write_file(t.in + "F.ZIP", "bytes");
    auto held = std::make_unique<listing_held>(ext, lock_kind::flock);
    background run(t, "run", {});
    ASSERT_TRUE(eventually([&] { return waits_for_listing(run.pid); }));
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 1u);
    held.reset();
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(names_listed(t.data + "NODELIST.DIR"), std::vector<std::string>{"F       .ZIP"});
    EXPECT_NE(read_file(ext).find("more text"), std::string::npos);
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << run.out();
}

// A stop signal, wherever it meets a run, leaves every delivery filed once
// or waiting whole with its ticket: a wait for a lock ends at once, a copy
// in progress is thrown away, the copies made are committed (both tickets
// here file into one listing, so they are committed together), and the
// run then stops before the next ticket with 128 + the signal's number. A
// second signal ends the run at once. A rerun files whatever waits.
TEST(Stop, WhereverTheSignalMeetsTheRun) {
    const std::string stopped_copy = "Could not copy %IN%\\BIG.ZIP to %NODE%BIG.ZIP, skipping\n";
    const std::string no_update = "Could not update %DATA%NODELIST.DIR, skipping\n";
    // Each ticket's lines together: its copy, then what its commit did.
    const std::string updated = "Finished updating directory entry, removing old files\n";
    const auto both = [](const std::string& then) {
        return "Finished copying file BIG.ZIP, updating directory entries\n" + then +
               "Processing B.TIC (G.ZIP)\nMoving G.ZIP to %NODE%\n"
               "Finished copying file G.ZIP, updating directory entries\n" +
               then;
    };
    const struct {
        const char* what;
        int sig;
        // strace options that deliver the signal at one call of the run; or
        // none, and the test sends it once the run waits in `waits_in`.
        std::string strace;
        long waits_in;
        std::string lines;  // between "Processing"/"Moving" and "Stopped"; see below
        bool began;         // A.TIC's Processing and Moving lines were printed
        bool filed;         // A.TIC and B.TIC were filed before the run stopped
        int status;         // 128 + the signal, or 128 + the second one
    } cases[] = {
        {"waiting for the run lock", SIGTERM, "", SYS_flock, "", false, false, 143},
        {"waiting for the run lock", SIGINT, "", SYS_flock, "", false, false, 130},
        {"waiting for the run lock", SIGHUP, "", SYS_flock, "", false, false, 129},
        {"waiting for the listing lock", SIGTERM, "", SYS_fcntl, both(no_update), true, false, 143},
        {"copying", SIGTERM,
         "-P %IN%BIG.ZIP -e trace=pread64 -e inject=pread64:signal=SIGTERM:when=2", 0, stopped_copy,
         true, false, 143},
        {"updating the listing", SIGHUP,
         "-P %DATA%NODELIST.DIR -e trace=pwrite64 -e inject=pwrite64:signal=SIGHUP:when=1", 0,
         both(updated), true, true, 129},
        {"deleting the delivered file", SIGINT,
         "-P %IN%BIG.ZIP -e trace=unlink -e inject=unlink:signal=SIGINT:when=1", 0, both(updated),
         true, true, 130},
        // SIGTERM while the ticket is read, SIGINT as the copy begins: it
        // ends the run there, its temporary left for the rerun to remove,
        // and the lines A.TIC held for its commit are lost with it.
        {"a second signal", 0,
         "-P %IN%A.TIC -P %IN%BIG.ZIP -e trace=read,pread64 -e inject=read:signal=SIGTERM:when=1 "
         "-e inject=pread64:signal=SIGINT:when=1",
         0, "", false, false, 130},
    };
    const std::string big = fixture::pattern_bytes(600000, 3);  // five blocks of the copy
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(c.sig));
        fixture::tree t;
        t.standard();
        std::string log = t.root + "/run.log";
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + log, "[AREAS]",
               "NODELIST NODEDIFF"});
        t.deliver("A.TIC", "NODEDIFF", "BIG.ZIP", "big", big);
        t.deliver("B.TIC", "NODEDIFF", "G.ZIP", "small", "small");
        std::string listing_path = t.data + "NODELIST.DIR";
        std::string expected;
        if (c.began)
            expected = "Processing A.TIC (BIG.ZIP)\nMoving BIG.ZIP to " + t.node + "\n";
        expected += c.lines;
        if (c.sig != 0)
            expected += "Stopped by signal " + std::to_string(c.sig) + "\n";
        expected = [&] {
            std::string e = expected;
            for (auto [mark, dir] : {std::pair<std::string, std::string>{"%IN%", t.in},
                                     {"%NODE%", t.node},
                                     {"%DATA%", t.data}})
                for (size_t at; (at = e.find(mark)) != std::string::npos;)
                    e.replace(at, mark.size(), dir);
            return e;
        }();

        int run_lock_holder = -1;
        std::unique_ptr<listing_held> listing;
        if (c.waits_in == SYS_flock) {
            run_lock_holder = open(t.prog.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(flock(run_lock_holder, LOCK_EX), 0);
        } else if (c.waits_in == SYS_fcntl) {
            listing = std::make_unique<listing_held>(listing_path);
        }
        std::vector<std::string> wrapper;
        if (!c.strace.empty()) {
            wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
            for (std::string& w : words_of(c.strace, t)) wrapper.push_back(w);
        }
        background run(t, "run", wrapper);
        if (c.waits_in != 0) {
            ASSERT_TRUE(eventually([&] {
                return c.waits_in == SYS_fcntl ? waits_for_listing(run.pid)
                                               : blocked_in(run.pid) == c.waits_in;
            }));
            kill(run.pid, c.sig);
        }
        EXPECT_EQ(run.wait(), c.status);
        EXPECT_EQ(run.out(), expected);
        EXPECT_EQ(run.err(), "");
        // The log is opened once the settings are read: after the run lock.
        if (c.sig != 0 && c.waits_in != SYS_flock) {
            EXPECT_NE(read_file(log).find("Stopped by signal " + std::to_string(c.sig) + "\n"),
                      std::string::npos)
                << read_file(log);
        }
        if (run_lock_holder >= 0)
            close(run_lock_holder);
        listing.reset();

        std::vector<std::string> waiting = {"A.TIC", "B.TIC", "BIG.ZIP", "G.ZIP"};
        if (c.filed)
            waiting = {};
        EXPECT_EQ(fixture::list_dir(t.in), waiting);
        if (!c.filed) {
            EXPECT_EQ(read_file(t.in + "BIG.ZIP"), big);
        }
        size_t temporaries = 0;
        for (const std::string& n : fixture::list_dir(t.node)) temporaries += n[0] == '.';
        EXPECT_EQ(temporaries, c.sig == 0 ? 1u : 0u) << "a temporary left only by a kill";

        auto rerun = t.run_binary();
        EXPECT_EQ(rerun.status, 0) << rerun.out;
        EXPECT_TRUE(fixture::list_dir(t.in).empty()) << rerun.out;
        EXPECT_EQ(fixture::list_dir(t.node), (std::vector<std::string>{"BIG.ZIP", "G.ZIP"}));
        EXPECT_EQ(read_file(t.node + "BIG.ZIP"), big);
        auto recs = fixture::read_listing(listing_path);
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(bbsfiles::le32(recs[0].numbytes), 2u);
        EXPECT_EQ(bbsfiles::field(recs[1].filename), "BIG     .ZIP");
        EXPECT_EQ(bbsfiles::field(recs[2].filename), "G       .ZIP");
    }
}

}  // namespace
