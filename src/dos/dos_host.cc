// The program's own directory, the clock, signals, the run lock.
#include "dos/dos_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

#include "dos/dos_file.h"
#include "dos/dos_path.h"

namespace dos {

std::string program_dir(const char* argv0) {
    std::string start = argv0 != nullptr ? argv0 : "";
    size_t cut = start.find_last_of("\\/");
    if (cut != std::string::npos)
        return start.substr(0, cut + 1);
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    std::string exe(buf.data(), static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

uint32_t now() {
    return static_cast<uint32_t>(time(nullptr));
}

date today() {
    time_t t = time(nullptr);
    struct tm local = {};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string local_timestamp() {
    time_t t = time(nullptr);
    struct tm local = {};
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

void ignore_file_size_signal() {
    signal(SIGXFSZ, SIG_IGN);
}

void guard_standard_streams() {
    signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor, so this one: the lower ones are open.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
            close(null);
    }
}

namespace {

constexpr int stop_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t stop_signal = 0;
struct sigaction old_actions[3];
bool caught[3];

void on_stop_signal(int sig) {
    int saved = errno;  // the interrupted code may be about to read it
    stop_signal = sig;
    // The second signal, of any of the three, ends the run at once.
    for (int i = 0; i < 3; ++i) {
        if (caught[i]) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigaction(stop_signal_numbers[i], &dfl, nullptr);
        }
    }
    errno = saved;
}

}  // namespace

stop_signals::stop_signals() {
    stop_signal = 0;
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : stop_signal_numbers) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns EINTR
    for (int i = 0; i < 3; ++i) {
        caught[i] = false;
        if (sigaction(stop_signal_numbers[i], nullptr, &old_actions[i]) != 0 ||
            old_actions[i].sa_handler == SIG_IGN)
            continue;
        caught[i] = true;
        sigaction(stop_signal_numbers[i], &sa, nullptr);
    }
}

stop_signals::~stop_signals() {
    for (int i = 0; i < 3; ++i)
        if (caught[i])
            sigaction(stop_signal_numbers[i], &old_actions[i], nullptr);
}

int stop_requested() {
    return stop_signal;
}

bool retry(int error) {
    return error == EINTR && stop_signal == 0;
}

namespace {

unsigned lock_generation = 0;
unsigned held_generation = 0;

// The descriptor of `f` once flock has granted it, else -1 (f closed).
int flocked(file f, int how) {
    if (!f.is_open())
        return -1;
    int fd = f.release();
    while (flock(fd, how) != 0) {
        if (!retry(errno)) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

run_lock::~run_lock() {
    if (fd_ >= 0)
        close(fd_);
    if (dir_fd_ >= 0)
        close(dir_fd_);
    if (exclusive_)
        held_generation = 0;
}

bool run_lock::take(std::string_view dir, bool exclusive) {
    int how = exclusive ? LOCK_EX : LOCK_SH;
    std::string dos_dir(dir);
    // The directory first, then the file, in every run: two runs never hold
    // one each while waiting for the other's. Read-only, so a directory the
    // run cannot write is locked all the same.
    if (auto host = host_path(dos_dir))
        dir_fd_ = flocked(open_host(*host, O_RDONLY | O_DIRECTORY), how);
    if (stop_requested())
        return false;
    if (auto host = host_path(dos_dir + "QEL-TIC.LCK")) {
        // flock needs no write access: a lock file another user created, or
        // one in a read-only directory, still serves when it can be read.
        file f;
        if (exclusive)
            f = open_host(*host, O_RDWR | O_CREAT, 0644);
        if (!f.is_open())
            f = open_host(*host, O_RDONLY);
        fd_ = flocked(std::move(f), how);
    }
    if ((dir_fd_ < 0 && fd_ < 0) || stop_requested())
        return false;
    if (exclusive) {
        exclusive_ = true;
        held_generation = ++lock_generation;
    }
    return true;
}

unsigned exclusive_run_lock() {
    return held_generation;
}

std::string current_dir() {
    std::vector<char> buf(4096);
    return getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string();
}

bool is_directory(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_create_in(const std::string& host_dir) {
    const char* d = host_dir.empty() ? "." : host_dir.c_str();
    return is_directory(d) && faccessat(AT_FDCWD, d, W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace dos
