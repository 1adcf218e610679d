// Console and run log.
#include "dos/console.h"

#include "dos/dos_host.h"

namespace dos {

std::string format(std::string_view fmt, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

// Every failure line starts from one of these fixed words, and no refusal
// does, so a new failure line is counted without a list to keep.
bool tells_host_failure(std::string_view fmt) {
    // A listing left alone for an unfinished removal waits for the sysop too.
    return fmt.starts_with("Could not ") || fmt.starts_with("Out of memory ") ||
           (fmt.starts_with("Listing ") && fmt.find("has an unfinished removal") != fmt.npos);
}

void console::say(std::string_view fmt, std::initializer_list<std::string_view> args) {
    say_with_log_detail(fmt, args, {});
}

void console::say_with_log_detail(std::string_view fmt,
                                  std::initializer_list<std::string_view> args,
                                  std::string_view detail) {
    if (tells_host_failure(fmt))
        ++failures_;
    std::string line = format(fmt, args);
    std::string logged;
    if (!detail.empty()) {
        size_t end = line.ends_with('\n') ? line.size() - 1 : line.size();
        logged = line;
        logged.insert(end, " (" + std::string(detail) + ")");
    }
    if (held_)
        held_->lines.push_back({std::move(line), false, std::move(logged)});
    else
        print(line, logged);
}

void console::log_only(std::string_view fmt, std::initializer_list<std::string_view> args) {
    if (!log_.is_open())
        return;
    std::string line = format(fmt, args);
    if (held_)
        held_->lines.push_back({std::move(line), true, {}});
    else
        log_line(line);
}

void console::release(const held_lines& held) {
    for (const held_lines::line& l : held.lines)
        if (l.log_only)
            log_line(l.text);
        else
            print(l.text, l.log);
}

void console::print(const std::string& line, const std::string& logged) {
    // A console that fails (its reader gone) takes no more lines once its
    // stream is bad, and throws nothing: the run and the log go on.
    out_ << line << std::flush;
    log_line(logged.empty() ? line : logged);
}

void console::log_line(const std::string& line) {
    if (!log_.is_open())
        return;
    std::string stamped = dos::local_timestamp() + " " + line;
    log_.write_all(stamped.data(), stamped.size());
}

}  // namespace dos
