// Moves into another directory.
#include "dos/dos_move.h"

#include <fcntl.h>

#include <cerrno>

#include "dos/dir_index.h"
#include "dos/dos_remove.h"
#include "dos/dos_replace.h"

namespace dos {
namespace {

using failure = move_result::failure;

// A copy that reached its name but must not stay there.
void take_back(move_result& r, const std::string& to) {
    if (remove_if_unchanged(to, id_of(to, false)) != removal::removed)
        r.copy_left = true;
}

// Copies `in` to a new file at `to`, flushed with its directory, and deletes
// `from` once the copy is on disk.
move_result copy_across(file& in, const std::string& from, const file_id& seen,
                        const std::string& to, const std::string& to_dir, run_lock* lock) {
    move_result r;
    r.failed = failure::move;
    replacement copy;
    if (!copy.create(to, &in, false, lock))
        return r;
    block_buffer buf(128 << 10);
    uint64_t offset = 0;
    if (!each_block(in, buf, 0, offset,
                    [&](const char* b, size_t n, uint64_t) { return copy.out().write_all(b, n); }))
        return r;
    // A temporary that never got its name goes with `copy`.
    if (offset != seen.size || !copy.commit(replacement::commit_as::create_unflushed))
        return r;
    // Deleting the original before the copy's name is on disk could lose both
    // to a power cut, as the two directories are flushed apart.
    if (!sync_dir(to_dir)) {
        r.failed = failure::flush_to;
        take_back(r, to);
        return r;
    }
    switch (remove_if_unchanged(from, seen)) {
        case removal::removed:
            break;
        case removal::replaced:
            // Changed while it was copied: the copy is not of the file that
            // was refused, and the file in the inbound is new.
            take_back(r, to);
            return r;
        case removal::failed:
            r.failed = failure::remove_from;
            take_back(r, to);
            return r;
    }
    r.failed = failure::none;
    r.moved = true;
    return r;
}

}  // namespace

name_in_dir name_taken(const std::string& host_dir, std::string_view name) {
    std::string dir = host_dir.empty() || host_dir.back() == '/' ? host_dir : host_dir + "/";
    id_result exact = id_of_checked(dir + std::string(name), false);
    if (exact.id.exists || exact.error != 0)
        return {exact.id.exists, exact.error};
    folded_name folded = folded_lookup_checked(dir, name);
    return {folded.name.has_value(), folded.error};
}

move_result move_file(const std::string& from, const file_id& seen, const std::string& to,
                      run_lock* lock) {
    move_result r;
    // A rename needs no read access: a file the run cannot open moves too.
    file_id now = id_of(from, false);
    if (!now.regular || !unchanged(seen, now)) {
        r.failed = failure::move;
        return r;
    }
    std::string from_dir, to_dir, name;
    split_host(from, from_dir, name);
    split_host(to, to_dir, name);
    int error = rename_new(from, to);
    if (error == 0) {
        r.moved = true;
        r.to_unflushed = !sync_dir(to_dir);
    } else if (error != EXDEV) {
        r.failed = failure::move;
        return r;
    } else {
        file in = open_host(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (!in.is_open() || !in.regular() || !unchanged(seen, in.id())) {
            r.failed = failure::move;
            return r;
        }
        r = copy_across(in, from, seen, to, to_dir, lock);
        if (!r.moved)
            return r;
    }
    r.from_unflushed = !sync_dir(from_dir);
    return r;
}

}  // namespace dos
