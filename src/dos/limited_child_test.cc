// The limited child: what comes back from work that answers, fails, dies,
// spins or grows, and that the run goes on whatever the child does.
#include "dos/limited_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using dos::child_limits;
using dos::child_result;

TEST(LimitedChild, EachEndOfTheChildIsAValue) {
    child_limits quick;
    quick.wall_seconds = 2;
    quick.max_answer = 100;
    const struct {
        const char* what;
        std::string (*work)();
        child_result::kind want;
        std::string answer;
        std::string why;
        // AddressSanitizer catches the signal or the failed allocation itself
        // and ends the child with its own report.
        bool sanitizer_reports = false;
    } cases[] = {
        {"answers", [] { return std::string("a\0b\xff", 4); }, child_result::answered,
         std::string("a\0b\xff", 4), "answered"},
        {"answers nothing", [] { return std::string(); }, child_result::answered, "", "answered"},
        {"crashes",
         []() -> std::string {
             raise(SIGSEGV);
             return "never";
         },
         child_result::died, "", "the reading process died (signal 11)", true},
        {"exits on its own", []() -> std::string { _exit(9); }, child_result::died, "",
         "the reading process ended without an answer"},
        {"throws", []() -> std::string { throw std::bad_alloc(); }, child_result::out_of_memory, "",
         "the reading ran out of memory"},
        // 64 MiB more than it started with cannot be had.
        {"takes too much memory",
         []() -> std::string {
             std::vector<char> v(100 << 20, 'x');
             return std::string(1, v[12345]);
         },
         child_result::out_of_memory, "", "the reading ran out of memory", true},
        {"takes a little memory",
         []() -> std::string {
             std::vector<char> v(32 << 20, 'x');
             return std::string(1, v[12345]);
         },
         child_result::answered, "x", "answered"},
        {"spins",
         []() -> std::string {
             for (;;) asm volatile("");
         },
         child_result::cpu_limit, "", "the reading was stopped by its CPU time limit"},
        {"sleeps past the wall-clock time",
         []() -> std::string {
             sleep(30);
             return "late";
         },
         child_result::timed_out, "", "the reading took too long and was stopped"},
        {"writes a file",
         []() -> std::string {
             signal(SIGXFSZ, SIG_IGN);
             FILE* f = tmpfile();
             bool wrote = f != nullptr && fputs("x", f) >= 0 && fflush(f) == 0;
             return wrote ? "wrote" : "refused";
         },
         child_result::answered, "refused", "answered"},
        {"answers too much", [] { return std::string(200000, 'a'); }, child_result::too_long, "",
         "the reading process gave too long an answer"},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.sanitizer_reports)
            continue;
#endif
        child_limits l = quick;
        if (std::string(c.what) == "spins")
            l.cpu_seconds = 1, l.wall_seconds = 10;
        child_result r = dos::run_limited(l, nullptr, c.work);
        EXPECT_EQ(r.what, c.want) << c.what;
        EXPECT_EQ(r.answer, c.answer) << c.what;
        EXPECT_EQ(dos::why(r), c.why) << c.what;
    }
}

// A program that starts the run with SIGCHLD ignored would have the child
// reaped unseen; its end is still told, and the setting comes back.
TEST(LimitedChild, AnIgnoredSigchldChangesNothing) {
    signal(SIGCHLD, SIG_IGN);
    child_result died = dos::run_limited({}, nullptr, []() -> std::string {
        if (write(1, "", 0) == 0)
            raise(SIGKILL);
        return "never";
    });
    child_result answered = dos::run_limited({}, nullptr, [] { return std::string("ok"); });
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    signal(SIGCHLD, SIG_DFL);
    EXPECT_EQ(died.what, child_result::died);
    EXPECT_EQ(died.signal, SIGKILL);
    EXPECT_EQ(answered.what, child_result::answered);
    EXPECT_EQ(answered.answer, "ok");
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// The child holds none of the run's files (its locks, listings, log) but
// the one it is to read.
TEST(LimitedChild, KeepsOnlyItsInputOpen) {
    dos::file input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    dos::file other(open("/dev/null", O_RDONLY | O_CLOEXEC));
    dos::file later(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int in = input.number(), o = other.number(), l = later.number();
    child_result r = dos::run_limited({}, &input, [&] {
        auto open_now = [](int fd) { return fcntl(fd, F_GETFD) != -1 ? "open" : "closed"; };
        return std::string(open_now(in)) + " " + open_now(o) + " " + open_now(l) + " " +
               open_now(2);
    });
    EXPECT_EQ(r.answer, "open closed closed open");
    EXPECT_EQ(fcntl(o, F_GETFD), FD_CLOEXEC);  // the run's own stay open
}

TEST(LimitedChild, TheParentsLimitsStayAsTheyWere) {
    struct rlimit before_as, before_cpu, after_as, after_cpu;
    getrlimit(RLIMIT_AS, &before_as);
    getrlimit(RLIMIT_CPU, &before_cpu);
    child_result r = dos::run_limited({}, nullptr, [] { return std::string("ok"); });
    EXPECT_EQ(r.answer, "ok");
    getrlimit(RLIMIT_AS, &after_as);
    getrlimit(RLIMIT_CPU, &after_cpu);
    EXPECT_EQ(after_as.rlim_cur, before_as.rlim_cur);
    EXPECT_EQ(after_cpu.rlim_cur, before_cpu.rlim_cur);
}

}  // namespace
