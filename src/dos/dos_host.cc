// The program's own directory, the clock, signals, the current directory.
#include "dos/dos_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

namespace dos {

// Gives the rest of the program its host services: where it was started, the time, signal
// handling, the boot's name and simple checks on directories and files. The signal part shares
// state: a stop_signals object installs the handler, the handler records the signal's number in
// `stop_signal`, and stop_requested() and retry() read it from there. Failures come back as an
// empty string or false, without a reason.
std::string program_dir(const char* argv0) {
    std::string start = argv0 != nullptr ? argv0 : "";
    size_t cut = start.find_last_of("\\/");
    if (cut != std::string::npos)
        return start.substr(0, cut + 1);
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    // readlink() writes no terminating zero, so the length comes from `n`.
    std::string exe(buf.data(), static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

uint32_t now() {
    return static_cast<uint32_t>(time(nullptr));
}

// localtime_r counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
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

// With the signal ignored, a write beyond the limit fails with EFBIG instead.
void ignore_file_size_signal() {
    signal(SIGXFSZ, SIG_IGN);
}

void guard_standard_streams() {
    signal(SIGPIPE, SIG_IGN);
    // Goes upward from 0, as open() takes the lowest free number; in another order /dev/null could
    // land on a different stream.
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
// Written by the handler and read by ordinary code, hence the volatile sig_atomic_t.
volatile sig_atomic_t stop_signal = 0;
struct sigaction old_actions[3];
// Marks the signals whose action was replaced; the handler and the destructor touch no others, so
// an ignored one stays ignored.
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
    // All three are blocked while the handler runs, so a second signal waits until the default
    // actions are back.
    for (int sig : stop_signal_numbers) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns EINTR
    for (int i = 0; i < 3; ++i) {
        caught[i] = false;
        if (sigaction(stop_signal_numbers[i], nullptr, &old_actions[i]) != 0 ||
            old_actions[i].sa_handler == SIG_IGN)
            continue;
        // Set before the handler goes in, so that a signal arriving at once finds its mark and is
        // reset.
        caught[i] = true;
        sigaction(stop_signal_numbers[i], &sa, nullptr);
    }
}

// Leaves `stop_signal` as it is: stop_requested() still answers after the object is gone, until
// another one is constructed. The saved actions are shared, so only one object may stand at a
// time.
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

std::string boot_id() {
    int fd;
    do {
        fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    char buf[64];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return {};
    // Without the trailing newline.
    std::string id(buf, static_cast<size_t>(n));
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// Empty when getcwd() fails, as for a path that does not fit the buffer.
std::string current_dir() {
    std::vector<char> buf(4096);
    return getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string();
}

bool is_directory(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_create_in(const std::string& host_dir) {
    // split_host() gives an empty directory for a bare name, which means the current one.
    const char* d = host_dir.empty() ? "." : host_dir.c_str();
    // A new entry needs both write and search permission; AT_EACCESS asks for the effective user,
    // not the real one.
    return is_directory(d) && faccessat(AT_FDCWD, d, W_OK | X_OK, AT_EACCESS) == 0;
}

bool can_write_file(const std::string& host) {
    return faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace dos
