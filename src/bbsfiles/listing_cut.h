// Taking entries out of a listing in place. The listing keeps its inode: the
// BBS and other runs wait for its lock on the open file, and one that woke on
// a file renamed away would write to nothing.
//
// The entries to go are named by what they hold, never by where they stand,
// and every step leaves the listing a reordering of what it held: each
// entry there once, the doomed ones still among them as one block that
// moves towards the end, until the header's count drops them and the file
// is cut behind them. So a run cut off at any call leaves a listing the BBS
// reads whole (the doomed entries, whose files are already gone, still
// shown), and whatever the BBS or another tool writes afterwards (an upload
// at record 1, an append, a deletion, a whole rewrite) is a write to a sound
// listing. The cut file beside the listing (".NAME.DIR.qel-tic-cut") names
// the doomed entries; completing it means taking out whatever records hold
// them now, which is idempotent and never touches another entry. A cut
// completed but whose cut file was left finds nothing to take out.
//
// Only a boot between the cut-off run and the next can have torn the one
// step in flight (its write not yet flushed): for that the cut file keeps
// the step's bytes before it, and where the listing no longer shows that
// step whole, old or new, the cut is not completed and the listing is left
// alone for the sysop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bbsfiles/records.h"
#include "bbsfiles/run_memory.h"
#include "dos/dos_file.h"

namespace bbsfiles {

// True when two records are the same entry: the same file filed at the same
// moment by the same uploader. The download count, description and mask,
// which the BBS changes in place, do not count.
bool same_entry(const uploadsrec& a, const uploadsrec& b);

enum class cut_result {
    done,           // nothing of the cut is left to do
    failed,         // a read or write failed; the cut file stays for a later run
    unaccountable,  // a cut file the listing cannot be squared with: left alone
};

// Takes every record that is one of the entries `doomed` (as read from the
// listing under its write lock) out of the listing `f` at host path `host`:
// the records behind each move up, the header's count goes down by those
// it counted and keeps every other byte, the file is cut to its new length.
// `first` is where the first of them stands, a hint only.
cut_result remove_entries(run_memory& m, dos::file& f, const std::string& host,
                          const std::vector<uploadsrec>& doomed, uint64_t first = 1);

// Completes a cut an earlier run left for the listing, under its write lock.
cut_result finish_cut(run_memory& m, dos::file& f, const std::string& host);

// What finish_cut would do with a cut left beside the listing, found
// without writing anything.
enum class cut_outlook {
    none,           // no cut file, or one that never took effect
    completes,      // the next update completes it
    unaccountable,  // the next update leaves the listing alone
    unreadable,     // the cut file or the listing could not be read
};
cut_outlook judge_cut(dos::file& f, const std::string& host);

// The cut file an earlier run left beside the listing at `host`, when there is one.
std::optional<std::string> cut_left(const std::string& host);

}  // namespace bbsfiles
