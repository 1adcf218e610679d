// Moves into another directory.
#include "dos/dos_move.h"

#include <fcntl.h>

#include <cerrno>

#include "dos/dir_index.h"
#include "dos/dos_remove.h"
#include "dos/dos_replace.h"

namespace dos {
namespace {

// Copies `in` to a new file at `to` and deletes `from` once the copy is on disk.
bool copy_across(file& in, const std::string& from, const file_id& seen, const std::string& to) {
    replacement copy;
    if (!copy.create(to, &in))
        return false;
    block_buffer buf(128 << 10);
    uint64_t offset = 0;
    if (!each_block(in, buf, 0, offset,
                    [&](const char* b, size_t n, uint64_t) { return copy.out().write_all(b, n); }))
        return false;
    if (offset != seen.size || !copy.commit(replacement::commit_as::create)) {
        // A copy that reached its name but not the disk is taken back; a
        // temporary goes with `copy`.
        if (copy.renamed())
            remove_if_unchanged(to, id_of(to, false));
        return false;
    }
    // Changed while it was copied: the copy is not of the file that was
    // refused, and the file in the inbound is new.
    if (remove_if_unchanged(from, seen) != removal::removed) {
        remove_if_unchanged(to, id_of(to, false));
        return false;
    }
    return true;
}

}  // namespace

bool name_taken(const std::string& host_dir, std::string_view name) {
    std::string dir = host_dir.empty() || host_dir.back() == '/' ? host_dir : host_dir + "/";
    if (id_of(dir + std::string(name), false).exists)
        return true;
    if (errno != ENOENT)
        return true;
    return folded_lookup(dir, name).has_value();
}

bool move_file(const std::string& from, const file_id& seen, const std::string& to) {
    // A rename needs no read access: a file the run cannot open moves too.
    file_id now = id_of(from, false);
    if (!now.regular || !unchanged(seen, now))
        return false;
    std::string from_dir, to_dir, name;
    split_host(from, from_dir, name);
    split_host(to, to_dir, name);
    if (rename_new(from, to))
        return sync_dir(to_dir) && sync_dir(from_dir);
    if (errno != EXDEV)
        return false;
    file in = open_host(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!in.is_open() || !in.regular() || !unchanged(seen, in.id()))
        return false;
    return copy_across(in, from, seen, to) && sync_dir(from_dir);
}

}  // namespace dos
