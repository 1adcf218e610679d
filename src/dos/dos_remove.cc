// Removal of a file that is still the one seen.
#include "dos/dos_remove.h"

#include <unistd.h>

#include <cerrno>

namespace dos {

removal remove_if_unchanged(const std::string& host, const file_id& seen) {
    if (host.empty())
        return removal::failed;
    file_id now = id_of(host, false);
    // Only a file that is really gone counts as removed; one that cannot
    // even be looked at stays, and says so.
    if (!now.exists)
        return errno == ENOENT ? removal::removed : removal::failed;
    if (!unchanged(seen, now))
        return removal::replaced;
    return unlink(host.c_str()) == 0 || errno == ENOENT ? removal::removed : removal::failed;
}

bool remove_host(const std::string& host) {
    return !host.empty() && (unlink(host.c_str()) == 0 || errno == ENOENT);
}

}  // namespace dos
