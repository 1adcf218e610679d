// The rest of the host services: the program's own directory, the clock,
// signals and the current directory.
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

// While one stands, SIGTERM, SIGINT and SIGHUP ask the run to stop instead
// of cutting it wherever it is: the first sets stop_requested() and ends a
// blocking wait (the call fails with EINTR, as the handler does not restart
// it), and the waits and loops of this layer then give up instead of
// retrying; a second one acts at once (its default action). A signal that
// was ignored when the program started (nohup) stays ignored. The old
// actions come back when the object goes.
class stop_signals {
  public:
    stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;
    ~stop_signals();
};
// The number of the signal that asked the run to stop, or 0.
int stop_requested();
// True when a call that failed with `error` should be made again: EINTR,
// unless a stop was asked.
bool retry(int error);

std::string current_dir();

// The host's boot, as the kernel names it (a new name each boot); empty
// where it cannot be read. A process killed leaves its writes in the page
// cache, whole; only a boot since can have lost or torn what was written
// and not yet flushed.
std::string boot_id();
bool is_directory(const std::string& host);
// True when this process may create files in the directory (its effective
// user, and a file system mounted for writing).
bool can_create_in(const std::string& host_dir);
// True when this process may write the existing file at the host path (its
// effective user, and a file system mounted for writing).
bool can_write_file(const std::string& host);

}  // namespace dos
