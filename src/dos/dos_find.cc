// Wildcard search over a host directory.
#include "dos/dos_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dir_index.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/text.h"

namespace dos {

std::vector<std::string> find_files(std::string_view dos_pattern) {
    return search_files(dos_pattern).names;
}

file_search search_files(std::string_view dos_pattern) {
    file_search found;
    // The last separator of either kind ends the directory part: "C:\MAIL\*.PKT" gives "C:\MAIL\"
    // and "*.PKT". Without one, "C:*.PKT" gives "C:" and "*.PKT".
    size_t cut = dos_pattern.find_last_of("\\/");
    std::string_view dir_part, name_part;
    if (cut != std::string_view::npos) {
        dir_part = dos_pattern.substr(0, cut + 1);
        name_part = dos_pattern.substr(cut + 1);
    } else if (dos_pattern.size() >= 2 && dos_pattern[1] == ':') {
        dir_part = dos_pattern.substr(0, 2);
        name_part = dos_pattern.substr(2);
    } else {
        name_part = dos_pattern;
    }
    std::optional<std::string> dir =
        dir_part.empty() ? std::optional<std::string>(".") : host_path(dir_part);
    std::vector<std::string>& names = found.names;
    if (!dir) {
        found.problem = "drive " + std::string(dir_part.substr(0, 2)) + " is not in [DRIVES]";
        return found;
    }
    DIR* d = opendir(dir->c_str());
    if (d == nullptr) {
        found.problem = strerror(errno);
        return found;
    }
    // Set only once the directory is open, so empty `names` with `searched` true means that
    // nothing matched.
    found.searched = true;
    int dfd = dirfd(d);
    while (dirent* e = readdir(d)) {
        std::string_view name(e->d_name);
        if (!match_83(name_part, name))
            continue;
        struct stat st;
        // An entry that vanished since readdir() fails here and is skipped, like a link, even one
        // to a regular file.
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.emplace_back(name);
    }
    closedir(d);
    // A backlog's names are kept for the whole run, without the room a
    // growing vector leaves.
    names.shrink_to_fit();
    // The host can hold both "a.txt" and "A.TXT", equal when upper-cased; comparing the spellings
    // then puts "A.TXT" first, whatever order readdir() gave.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = text::to_upper(a), ub = text::to_upper(b);
        return ua != ub ? ua < ub : a < b;
    });
    return found;
}

bool is_regular_file(const std::string& host) {
    struct stat st;
    return lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes what it learned back into `f`, so a later call on the same object needs no lstat.
bool is_regular_file(host_file& f) {
    struct stat st;
    // A spelling that vanished since the index named it stays unknown: its
    // name may still stand in another.
    if (f.what == host_file::unknown && lstat(f.path.c_str(), &st) == 0)
        f.what = S_ISREG(st.st_mode) ? host_file::regular : host_file::other;
    return f.what == host_file::regular;
}

namespace {

// The colon counts as a separator too: "C:FOO.TXT" gives "FOO.TXT". A path that ends in a
// separator gives an empty name.
std::string_view last_name(std::string_view dos_path) {
    size_t cut = dos_path.find_last_of("\\/:");
    return dos_path.substr(cut == std::string_view::npos ? 0 : cut + 1);
}

}  // namespace

bool any_file(std::string_view dos_path) {
    if (!valid_83_name(last_name(dos_path)))
        return !find_files(dos_path).empty();
    std::optional<host_file> resolved = resolve(dos_path);
    return resolved && any_file(dos_path, *resolved);
}

bool any_file(std::string_view dos_path, host_file& resolved) {
    std::string_view name = last_name(dos_path);
    if (!valid_83_name(name))
        return !find_files(dos_path).empty();
    std::string dir, found;
    split_host(resolved.path, dir, found);
    if (is_regular_file(resolved) && valid_83_name(found))
        return true;
    // Must come after is_regular_file().
    if (resolved.what == host_file::missing)
        return false;
    // The spelling the lookups settled on is no regular file; another may be.
    for (const std::string& spelling : folded_matches(dir, name))
        if (spelling != found && is_regular_file(dir + spelling))
            return true;
    return false;
}

}  // namespace dos
