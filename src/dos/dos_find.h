// The DOS directory search (find first / find next) on the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"

namespace dos {

// The regular files that a wildcard pattern matches, as their names are
// spelled on the host, ordered by their upper-cased names so two runs over one
// directory agree. Only valid 8.3 names are returned; directories, symbolic
// links, FIFOs and devices never are (the host has no hidden or system
// attribute, so the search masks of DOS make no difference here).
std::vector<std::string> find_files(std::string_view dos_pattern);
// The same, told apart from a directory that cannot be searched at all
// (missing, on a drive [DRIVES] does not map, no directory, unreadable), so
// that one is not taken for one that holds nothing.
struct file_search {
    bool searched = false;  // false: `problem` gives the reason
    std::string problem;
    std::vector<std::string> names;
};
file_search search_files(std::string_view dos_pattern);

// True when find_files(dos_path) would return anything. A plain name is
// answered from the directory's index, present or not, without reading it.
bool any_file(std::string_view dos_path);
// The same, given what resolve(dos_path) returned.
bool any_file(std::string_view dos_path, host_file& resolved);

// True when the host path names a regular file (not following a link).
bool is_regular_file(const std::string& host);
// The same, asking the host only when the lookups did not learn it.
bool is_regular_file(host_file& f);

}  // namespace dos
