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

class console {
  public:
    explicit console(std::ostream& out) : out_(out) {}
    // Every later line is also appended to `log`, behind the local date and time.
    void set_log(dos::file log) { log_ = std::move(log); }
    void say(std::string_view fmt, std::initializer_list<std::string_view> args = {});
    // A line for the log alone (nothing when there is none): a record of the
    // run that the console, whose lines are fixed, does not carry.
    void log_only(std::string_view line);

  private:
    std::ostream& out_;
    dos::file log_;
};

}  // namespace dos
