// The console lines of a run: each is formed from one of the system's fixed
// format strings, written to standard output, and copied to the run log when
// one is set, so both always say the same.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"

namespace dos {

// The format with each "%s" replaced by the next argument.
std::string format(std::string_view fmt, std::initializer_list<std::string_view> args);

// A line of this format tells of a failure of the host (a disk, a
// permission, memory), which a sysop must see to, rather than of a ticket
// refused for what it holds, which its sender must.
bool tells_host_failure(std::string_view fmt);

// Lines said while they cannot be printed yet (a ticket's, while an
// earlier ticket's lines are still to come), in the order they were said.
struct held_lines {
    struct line {
        std::string text;  // for the console, and the log unless `log` says more
        bool log_only;
        std::string log;  // the log's own text of a console line, when it differs
    };
    std::vector<line> lines;
};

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
    // From now on, lines go to `into` (none: out again). They are counted
    // as they are said, so a failure counts once however late it is printed.
    void hold(held_lines* into) { held_ = into; }
    // The lines held, printed and logged as they would have been.
    void release(const held_lines& held);
    // The lines said so far that tell of a failure of the host.
    unsigned failures() const { return failures_; }

  private:
    std::ostream& out_;
    // `line` on the console, and `logged` (empty: the same) in the log.
    void print(const std::string& line, const std::string& logged);
    void log_line(const std::string& line);
    dos::file log_;
    held_lines* held_ = nullptr;
    unsigned failures_ = 0;
};

}  // namespace dos
