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

void console::say(std::string_view fmt, std::initializer_list<std::string_view> args) {
    std::string line = format(fmt, args);
    // A console that fails (its reader gone) takes no more lines once its
    // stream is bad, and throws nothing: the run and the log go on.
    out_ << line << std::flush;
    log_only(line);
}

void console::log_only(std::string_view line) {
    if (log_.is_open()) {
        std::string stamped = dos::local_timestamp() + " " + std::string(line);
        log_.write_all(stamped.data(), stamped.size());
    }
}

}  // namespace dos
