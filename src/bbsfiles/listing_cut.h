// Taking entries out of a listing in place. The listing keeps its inode: the
// BBS and other runs wait for its lock on the open file, and one that woke on
// a file renamed away would write to nothing. So the records behind the first
// removed one are written anew where they stand, and what they become is
// first put, flushed, into a cut file beside the listing
// (".NAME.DIR.qel-tic-cut"). A run cut off while it writes in place leaves
// that file; the next update of the listing completes the cut from it, as
// long as the listing still holds what the cut was made from (or part of
// what it makes), and otherwise throws it away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbsfiles/run_memory.h"
#include "dos/dos_file.h"

namespace bbsfiles {

// Removes records `doomed` (indexes among 1..count, ascending, no repeats)
// from the listing `f` is open on, held under its write lock, at host path
// `host`: the records behind each move up, the header's count goes down by
// their number and keeps every other byte, the file is cut to its new
// length. False when it could not be done; the listing is then as it was,
// or is completed by finish_cut.
bool remove_entries(run_memory& m, dos::file& f, const std::string& host,
                    const std::vector<uint64_t>& doomed);

// Completes a cut an earlier run left for this listing, or removes its cut
// file when the listing no longer holds what the cut was made from. True
// when no cut file is left.
bool finish_cut(run_memory& m, dos::file& f, const std::string& host);

// The cut file an earlier run left beside the listing at `host`, when there is one.
std::optional<std::string> cut_left(const std::string& host);

}  // namespace bbsfiles
