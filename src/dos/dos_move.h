// Moving a file into another directory without ever replacing what stands
// there, and so that a cut at any instant leaves it whole in one of the two
// places (in both, after a move across file systems cut off before the
// original could go).
#pragma once

#include <string>
#include <string_view>

#include "dos/dos_file.h"

namespace dos {

// True when the host directory holds an entry equal to `name` with ASCII
// letters folded, or when that cannot be told.
bool name_taken(const std::string& host_dir, std::string_view name);

// Moves the file at `from` (while it is still the regular file `seen`
// describes) to `to`, where nothing may stand yet. On one file system by
// rename; across file systems by a copy under a temporary name beside `to`,
// flushed, renamed to `to`, its directory flushed, and only then the
// original deleted. Both directories are flushed at the end. False on any
// failure, with the original where it was and no copy left.
bool move_file(const std::string& from, const file_id& seen, const std::string& to);

}  // namespace dos
