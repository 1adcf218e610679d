// Moving a file into another directory without ever replacing what stands
// there, and so that a cut at any instant leaves it whole in one of the two
// places (in both, after a move across file systems cut off before the
// original could go).
#pragma once

#include <string>
#include <string_view>

#include "dos/dos_file.h"
#include "dos/run_lock.h"

namespace dos {

// Whether the host directory holds an entry equal to `name` with ASCII
// letters folded. `error` is the errno of a lookup that failed otherwise
// than ENOENT or ENOTDIR: then it cannot be told, and `taken` says nothing.
struct name_in_dir {
    bool taken = false;
    int error = 0;
};
name_in_dir name_taken(const std::string& host_dir, std::string_view name);

// What move_file did, each failure for what it is.
struct move_result {
    // `to` names the file, and `from` no longer does.
    bool moved = false;
    // Why not, when not: the rename or the copy failed, or the file changed
    // meanwhile; or, across file systems, the copy had its name but its
    // directory could not be flushed, or the original could not be deleted
    // once its copy was on disk. In the last two the copy is taken back,
    // and `copy_left` says when that failed too.
    enum class failure { none, move, flush_to, remove_from } failed = failure::none;
    bool copy_left = false;
    // Moved, but the directory of `to` or of `from` could not be flushed
    // afterwards: a power cut may still leave the file where it was (or,
    // across file systems, in both places), never in neither.
    bool to_unflushed = false;
    bool from_unflushed = false;
};

// Moves the file at `from` (while it is still the regular file `seen`
// describes) to `to`, where nothing may stand yet. On one file system by
// rename; across file systems by a copy under a temporary name beside `to`,
// flushed, renamed to `to`, its directory flushed, and only then the
// original deleted. Both directories are flushed at the end. `lock`: the run
// lock the caller holds, as replacement::create takes it.
move_result move_file(const std::string& from, const file_id& seen, const std::string& to,
                      run_lock* lock = nullptr);

}  // namespace dos
