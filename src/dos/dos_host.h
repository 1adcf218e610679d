// The rest of the host services: the program's own directory, the clock,
// signals, the run lock and the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// argv[0] cut behind its last "/" or "\"; started through PATH (neither
// present), the directory of the real executable instead.
std::string program_dir(const char* argv0);

// Seconds since 1970-01-01 00:00 UTC.
uint32_t now();
struct date {
    int year;   // e.g. 2026
    int month;  // 1-12
    int day;    // 1-31
};
// Today in the host's local time zone.
date today();

// "2026-12-22 04:38:54" in the host's local time zone.
std::string local_timestamp();

// A file-size limit must show up as a failed write, not kill the run.
void ignore_file_size_signal();

// Standard output may be a pipe whose reader is gone, or a standard stream
// closed outright (a mailer or daemon that starts the run so): a console
// line that cannot be written must not kill the run (SIGPIPE), and no file
// the run opens may take a closed stream's descriptor and get console lines
// written into it. Closed ones are opened onto /dev/null.
void guard_standard_streams();

// Holds a lock file for the life of the process. exclusive: taken for a run,
// created when missing; shared: only when the file already exists.
class run_lock {
  public:
    run_lock() = default;
    run_lock(const run_lock&) = delete;
    run_lock& operator=(const run_lock&) = delete;
    ~run_lock();
    // False when the lock file can be neither opened nor created.
    bool take(std::string_view dos_path, bool exclusive);

  private:
    int fd_ = -1;
};

std::string current_dir();
bool is_directory(const std::string& host);
// True when this process may create files in the directory (its effective
// user, and a file system mounted for writing).
bool can_create_in(const std::string& host_dir);

}  // namespace dos
