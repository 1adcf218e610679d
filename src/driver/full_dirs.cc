// Naming full directories in the log.
#include "driver/full_dirs.h"

#include <set>

namespace driver {
namespace {

constexpr std::string_view msg_past_maxfiles =
    "Directory %s now holds %s files, more than its maximum of %s\n";

}  // namespace

void note_full_directory(std::set<std::string>& named, dos::console& con, const std::string& dir,
                         uint64_t count, uint16_t maxfiles) {
    // The insert stands last so that a directory enters `named` only once it is past its limit.
    // With maxfiles 10, count 10 returns early and 11 logs.
    if (maxfiles == 0 || count <= maxfiles || !named.insert(dir).second)
        return;
    con.log_only(msg_past_maxfiles, {dir, std::to_string(count), std::to_string(maxfiles)});
}

}  // namespace driver
