// Durable replacement of a file, and the sweep of the temporaries that
// runs cut off mid-copy left behind.
#include "dos/dos_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "dos/run_lock.h"

namespace dos {

replacement::~replacement() {
    discard();
}

void replacement::discard() {
    out_.close();
    if (!temp_.empty() && !renamed_)
        unlink(temp_.c_str());
    temp_.clear();
}

namespace {

constexpr std::string_view temp_suffix = ".qel-tic-tmp";

// A part of a temporary's name that no other process picks: the process id
// tells runs apart, the random part (drawn once a process, then counted on)
// a process's own earlier names and those an earlier process of the same id
// left behind. Drawn once, not for each name: a copy's every system call
// counts in a backlog.
std::string unique_part() {
    static uint32_t start = 0;
    static uint32_t counter = 0;
    static bool drawn = false;
    if (!drawn) {
        if (getrandom(&start, sizeof start, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof start)) {
            struct timespec ts = {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            start = static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(ts.tv_sec << 20);
        }
        drawn = true;
    }
    // Asked once: the only child the program forks writes no file.
    static const pid_t pid = getpid();
    uint32_t r = start + counter++;
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", r);
    return std::to_string(pid) + "-" + hex;
}

// Temporaries of earlier runs, cut off mid-copy, in `dir`: removed once per
// directory and run, and only by a run that holds the run lock, since
// without it another run may be writing them. Links are removed, never
// followed; a failure leaves a leftover, which harms nothing.
void remove_leftovers(const std::string& dir, run_lock* lock) {
    if (lock == nullptr || !lock->exclusive() || !lock->first_sweep_of(dir))
        return;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n.size() > temp_suffix.size() + 1 && n[0] == '.' &&
            n.substr(n.size() - temp_suffix.size()) == temp_suffix)
            stale.emplace_back(n);
    }
    for (const std::string& n : stale) {
        struct stat st;
        if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            unlinkat(dirfd(d), n.c_str(), 0);
    }
    closedir(d);
}

}  // namespace

bool replacement::create(const std::string& target_host, file* like, bool target_missing,
                         run_lock* lock) {
    discard();
    renamed_ = false;
    target_ = target_host;
    std::string name;
    split_host(target_host, dir_, name);
    remove_leftovers(dir_, lock);
    struct stat old;
    bool replacing =
        !target_missing && lstat(target_host.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A name of its own, created afresh and never opened through whatever
    // stands there: an existing file of that name (a leftover, another run's
    // copy, a planted link) is left alone and another name tried. The
    // leading "." keeps it out of every directory search.
    for (int tries = 0; tries < 16; ++tries) {
        temp_ = dir_ + "." + name + "." + unique_part() + std::string(temp_suffix);
        out_ = open_host(temp_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (out_.is_open() || out_.error() != EEXIST)
            break;
    }
    if (!out_.is_open()) {
        temp_.clear();
        return false;
    }
    out_.stop_writes_on_signal();
    if (like != nullptr) {
        file_id id = like->id();
        return id.exists && out_.take_owner_and_mode(id.uid, id.gid, id.mode);
    }
    if (replacing && !out_.take_owner_and_mode(old.st_uid, old.st_gid, old.st_mode))
        return false;
    return true;
}

bool replacement::commit(commit_as how) {
    if (!out_.sync() || !out_.close())
        return false;
    bool create = how == commit_as::create || how == commit_as::create_unflushed;
    if (create ? rename_new(temp_, target_) != 0 : rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    renamed_ = true;
    temp_.clear();
    return how == commit_as::replace_unflushed || how == commit_as::create_unflushed ||
           sync_dir(dir_);
}

int rename_new(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: a hard link cannot replace
    // either, and the old name goes once the new one stands.
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0)
            return 0;
        int error = errno;
        unlink(to.c_str());
        return error;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    // Nor hard links (FAT, many shares): look, then rename, as close
    // together as can be.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace dos
