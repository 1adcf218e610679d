// Removal of a file only while it is still the file seen.
#pragma once

#include <string>

#include "dos/dos_file.h"

namespace dos {

enum class removal { removed, replaced, failed };
// Deletes a file only while its path still names the file `seen` describes
// (unchanged); a file already gone counts as removed. A change made in the
// instant between that look and the unlink goes unseen.
removal remove_if_unchanged(const std::string& host, const file_id& seen);

// Deletes the name at a host path, never following a link; a name already
// gone counts as deleted.
bool remove_host(const std::string& host);
}  // namespace dos
