// One member at the root of an archive, read through a descriptor already
// open on the archive: never reopened by name, never extracted to disk. The
// formats are the archive library's (ZIP, RAR, RAR5, 7z, LHA/LZH, CAB, tar
// and their compressed forms); a build without it reads none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"

namespace dos {

// False in a build without the archive library.
bool archives_readable();
// The library and its version, e.g. "libarchive 3.6.2" (or the reason it
// cannot be loaded); empty without it.
std::string archive_library();
// Loads the library, once a process, at the first archive to read; false
// with the reason when it cannot be. Asked before a child is started to
// read an archive, so the children find it loaded.
bool archive_library_loaded(std::string& why);

struct archive_member {
    enum kind {
        found,       // `which` names the member, read to its end; `bytes` its first bytes
        none,        // a readable archive without any of the names at its root
        damaged,     // `which` names the member, whose data gave an error: `why`
        too_long,    // `which` names the member, which runs past `most_bytes`
        unreadable,  // not an archive, a damaged or encrypted one: `why`
    } what = none;
    size_t which = 0;  // index into the names asked for
    std::string bytes;
    std::string why;
};

// The first name of `names` (earlier ones win wherever each stands in the
// archive) that a regular file at the archive's root bears, letters a-z
// folded. The root: a name without a folder, also written "./NAME", "/NAME"
// or "\NAME". Its first `keep_bytes` are kept; it counts only when read to
// its end, within `most_bytes`, without an error or warning of the library
// (its data cut short, its checksum wrong), since a member cut short would
// give the text before the cut. Reads `f` with pread only, so its offset is
// left alone.
archive_member read_root_member(file& f, const std::vector<std::string_view>& names,
                                size_t keep_bytes, size_t most_bytes);

}  // namespace dos
