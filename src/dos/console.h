// The console lines of a run: each is formed from one of the system's fixed
// format strings, written to standard output, and copied to the run log when
// one is set, so both always say the same.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "dos/dos_file.h"

namespace dos {

// The format with each "%s" replaced by the next argument.
std::string format(std::string_view fmt, std::initializer_list<std::string_view> args);

// A line of this format tells of a failure of the host (a disk, a
// permission, memory), which a sysop must see to, rather than of a ticket
// refused for what it holds, which its sender must.
bool tells_host_failure(std::string_view fmt);

class console {
  public:
    explicit console(std::ostream& out) : out_(out) {}
    // Every later line is also appended to `log`, behind the local date and time.
    void set_log(dos::file log) { log_ = std::move(log); }
    void say(std::string_view fmt, std::initializer_list<std::string_view> args = {});
    // The console line of `fmt` as `say` writes it, and in the log the same
    // line with " (detail)" before its line end: the log may say why where
    // the console's fixed line cannot. An empty `detail` adds nothing.
    void say_with_log_detail(std::string_view fmt, std::initializer_list<std::string_view> args,
                             std::string_view detail);
    // A line for the log alone, where a run's console lines are fixed.
    void log_only(std::string_view fmt, std::initializer_list<std::string_view> args = {});
    // The lines said so far that tell of a failure of the host.
    unsigned failures() const { return failures_; }

  private:
    std::ostream& out_;
    dos::file log_;
    unsigned failures_ = 0;
};

}  // namespace dos
