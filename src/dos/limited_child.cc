// The limited child: fork, limits, pipe, and the wait with a deadline.
#include "dos/limited_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "dos/console.h"

namespace dos {
namespace {

constexpr std::string_view why_answered = "answered";
constexpr std::string_view why_not_started = "the reading process could not be started: %s";
constexpr std::string_view why_no_memory = "the reading ran out of memory";
constexpr std::string_view why_cpu_limit = "the reading was stopped by its CPU time limit";
constexpr std::string_view why_timed_out = "the reading took too long and was stopped";
constexpr std::string_view why_too_long = "the reading process gave too long an answer";
constexpr std::string_view why_signal = "the reading process died (signal %s)";
constexpr std::string_view why_no_answer = "the reading process ended without an answer";

// The child's exit codes beside 0 (answered).
constexpr int exit_no_memory = 3;
constexpr int exit_failed = 4;
constexpr int exit_no_limits = 5;

// The address space the child starts with, in bytes; 0 when unknown.
uint64_t address_space_now() {
    FILE* f = fopen("/proc/self/statm", "re");
    if (f == nullptr)
        return 0;
    unsigned long long pages = 0;
    bool ok = fscanf(f, "%llu", &pages) == 1;
    fclose(f);
    long page = sysconf(_SC_PAGESIZE);
    return ok && page > 0 ? pages * static_cast<uint64_t>(page) : 0;
}

bool set_limit(int which, rlim_t soft, rlim_t hard) {
    struct rlimit now;
    if (getrlimit(which, &now) != 0)
        return false;
    if (now.rlim_max != RLIM_INFINITY) {
        hard = std::min(hard, now.rlim_max);
        soft = std::min(soft, hard);
    }
    struct rlimit want = {soft, hard};
    return setrlimit(which, &want) == 0;
}

// Without its limits the work is never done: the memory limit is what the
// child starts with plus the allowance (the run's own address space, a
// sanitizer's shadow included, is not the work's), or the allowance alone
// when that cannot be read.
bool limit_child(const child_limits& l) {
    rlim_t memory = static_cast<rlim_t>(address_space_now() + l.memory);
    // The soft CPU limit sends SIGXCPU; the hard one a second later SIGKILL,
    // for a child that has SIGXCPU ignored.
    signal(SIGXCPU, SIG_DFL);
    // No file may grow, so work gone wrong cannot fill the run's files or
    // the disk; the pipe is no file and takes the answer.
    return set_limit(RLIMIT_AS, memory, memory) &&
           set_limit(RLIMIT_CPU, l.cpu_seconds, l.cpu_seconds + 1) &&
           set_limit(RLIMIT_CORE, 0, 0) && set_limit(RLIMIT_FSIZE, 0, 0);
}

// Every descriptor but the standard streams and `keep` closed.
void close_all_but(std::vector<int> keep) {
    keep.push_back(2);
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int k : keep) {
        if (k < 3)
            continue;
        auto upto = static_cast<unsigned>(k);
        if (from < upto)
            close_range(from, upto - 1, 0);
        from = std::max(from, upto + 1);
    }
    close_range(from, ~0U, 0);
}

[[noreturn]] void child(int out, int input, pid_t parent, const child_limits& limits,
                        const std::function<std::string()>& work) {
    // A run killed meanwhile takes the child with it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(exit_no_limits);
    close_all_but({out, input});
    if (!limit_child(limits))
        _exit(exit_no_limits);
    std::string answer;
    try {
        answer = work();
    } catch (const std::bad_alloc&) {
        _exit(exit_no_memory);
    } catch (...) {
        _exit(exit_failed);
    }
    size_t done = 0;
    while (done < answer.size()) {
        ssize_t n = write(out, answer.data() + done, answer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(exit_failed);
        done += static_cast<size_t>(n);
    }
    // The answer is whole only once its end is closed without an error.
    _exit(::close(out) == 0 ? 0 : exit_failed);
}

int64_t now_ms() {
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

enum class reading { whole, late, too_long, failed };

// Reads the answer until the child closes its end, the deadline passes or
// the answer grows too long.
reading read_answer(int in, const child_limits& limits, std::string& answer) {
    int64_t deadline = now_ms() + static_cast<int64_t>(limits.wall_seconds) * 1000;
    char buf[16384];
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return reading::late;
        struct pollfd p = {in, POLLIN, 0};
        // A stop asked meanwhile does not cut the wait: the child is bounded.
        int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return reading::failed;
        if (ready <= 0)
            continue;
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return reading::failed;
        if (n == 0)
            return reading::whole;
        if (answer.size() + static_cast<size_t>(n) > limits.max_answer)
            return reading::too_long;
        answer.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

namespace {

// SIGCHLD ignored (as some programs start theirs) would have the child
// reaped unseen, its end unknown: while the child lives it is the default.
class child_signal_default {
  public:
    child_signal_default() {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGCHLD, &dfl, &old_);
    }
    ~child_signal_default() { sigaction(SIGCHLD, &old_, nullptr); }
    child_signal_default(const child_signal_default&) = delete;
    child_signal_default& operator=(const child_signal_default&) = delete;

  private:
    struct sigaction old_ = {};
};

}  // namespace

child_result run_limited(const child_limits& limits, file* input,
                         const std::function<std::string()>& work) {
    child_result r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = errno;
        return r;
    }
    file from_child(fds[0]), to_parent(fds[1]);
    child_signal_default reaped_here;
    int64_t started = now_ms();
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        r.error = errno;
        return r;
    }
    if (pid == 0) {
        from_child.close();
        child(to_parent.number(), input != nullptr ? input->number() : -1, parent, limits, work);
    }
    // The child's end, as this process holds it, carries nothing.
    to_parent.close();
    reading got = read_answer(from_child.number(), limits, r.answer);
    bool whole = got == reading::whole;
    // Killed before its pipe closes: a child still writing would otherwise
    // die of SIGPIPE first, and its end would read as a crash.
    if (!whole)
        kill(pid, SIGKILL);
    from_child.close();
    int status = 0;
    struct rusage ru = {};
    pid_t waited;
    while ((waited = wait4(pid, &status, 0, &ru)) < 0 && errno == EINTR) {
    }
    r.wall_seconds = static_cast<double>(now_ms() - started) / 1000;
    if (waited != pid) {
        // An end that cannot be seen is no answer.
        r.what = child_result::died;
        r.answer.clear();
        return r;
    }
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.cpu_seconds = cpu;
    if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        if (r.signal == SIGXCPU || (r.signal == SIGKILL && cpu >= limits.cpu_seconds))
            r.what = child_result::cpu_limit;
        else if (got == reading::late && r.signal == SIGKILL)
            r.what = child_result::timed_out;
        else if (got == reading::too_long && r.signal == SIGKILL)
            r.what = child_result::too_long;
        else
            r.what = child_result::died;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && whole) {
        r.what = child_result::answered;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == exit_no_memory) {
        r.what = child_result::out_of_memory;
    } else {
        r.what = child_result::died;
    }
    if (r.what != child_result::answered)
        r.answer.clear();
    return r;
}

std::string why(const child_result& r) {
    switch (r.what) {
        case child_result::answered:
            return std::string(why_answered);
        case child_result::not_started:
            return format(why_not_started, {strerror(r.error)});
        case child_result::out_of_memory:
            return std::string(why_no_memory);
        case child_result::cpu_limit:
            return std::string(why_cpu_limit);
        case child_result::timed_out:
            return std::string(why_timed_out);
        case child_result::too_long:
            return std::string(why_too_long);
        case child_result::died:
            break;
    }
    if (r.signal != 0)
        return format(why_signal, {std::to_string(r.signal)});
    return std::string(why_no_answer);
}

}  // namespace dos
