// Looking a name up in a host directory without regard to letter case.
// DOS finds names by folding them; the host does not, so a lookup that misses
// the exact spelling would have to read the whole directory every time, which
// grows with every file a BBS directory holds. An index of the directory's
// folded names, kept exact by inotify from the moment it is made, tells
// instead when no entry can match.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// The first entry of `dir` in byte order whose name equals `name` with ASCII
// letters folded, or empty when there is none.
std::string folded_lookup(const std::string& dir, std::string_view name);

}  // namespace dos
