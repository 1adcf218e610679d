// The run lock.
#include "dos/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos_file.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"

namespace dos {

namespace {

// `f` once flock has granted it, else a file not open.
file flocked(file f, int how) {
    if (!f.is_open())
        return f;
    while (flock(f.number(), how) != 0)
        if (!retry(errno))
            return file::failed(errno);
    return f;
}

}  // namespace

run_lock::~run_lock() {
    release();
}

bool run_lock::release() {
    bool closed = file_.close();
    closed = dir_.close() && closed;
    exclusive_ = false;
    return closed;
}

bool run_lock::take(std::string_view dir, bool exclusive) {
    int how = exclusive ? LOCK_EX : LOCK_SH;
    std::string dos_dir(dir);
    // The directory first, then the file, in every run: two runs never hold
    // one each while waiting for the other's. Read-only, so a directory the
    // run cannot write is locked all the same.
    if (auto host = host_path(dos_dir))
        dir_ = flocked(open_host(*host, O_RDONLY | O_DIRECTORY), how);
    if (stop_requested())
        return false;
    if (auto host = host_path(dos_dir + std::string(lock_file_name))) {
        // flock needs no write access: a lock file another user created, or
        // one in a read-only directory, still serves when it can be read.
        file f;
        if (exclusive)
            f = open_host(*host, O_RDWR | O_CREAT, 0644);
        if (!f.is_open())
            f = open_host(*host, O_RDONLY);
        file_ = flocked(std::move(f), how);
    }
    if ((!dir_.is_open() && !file_.is_open()) || stop_requested())
        return false;
    exclusive_ = exclusive;
    return true;
}

}  // namespace dos
