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
    // A console that fails (its reader gone) takes no more lines once its
    // stream is bad, and throws nothing: the run and the log go on.
    out_ << line << std::flush;
    if (!detail.empty()) {
        size_t end = line.ends_with('\n') ? line.size() - 1 : line.size();
        line.insert(end, " (" + std::string(detail) + ")");
    }
    log_only("%s", {line});
}

void console::log_only(std::string_view fmt, std::initializer_list<std::string_view> args) {
    if (!log_.is_open())
        return;
    std::string stamped = dos::local_timestamp() + " " + format(fmt, args);
    log_.write_all(stamped.data(), stamped.size());
}

}  // namespace dos
