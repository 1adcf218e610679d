// What a run learns of the BBS's files as it goes, so that a ticket's
// searches are lookups rather than reads of whole files: the listings' and
// the .EXT files' indexes, DIRS.DAT as read, and the entries the run has
// made, the run's own files and directories as first looked at, and the
// time its readings of archives have taken against DIZSECONDS. One
// value, made with the run and dropped with it: nothing a run
// learnt is trusted by the next, and nothing else holds any of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bbsfiles/diz_budget.h"
#include "dos/dos_path.h"
#include "dos/run_lock.h"

namespace bbsfiles {

struct listing_memo;  // listing_index.cc
struct ext_memo;      // ext.cc
struct dirs_memo;     // dirs.cc
struct own_memo;      // placement.cc
struct entered_memo;  // replaces.cc
void drop(listing_memo* m);
void drop(ext_memo* m);
void drop(dirs_memo* m);
void drop(own_memo* m);
void drop(entered_memo* m);
struct memo_drop {
    template <typename T>
    void operator()(T* m) const {
        drop(m);
    }
};

// --check: what the tickets it foresees filed would have changed by the
// time the run judges a later ticket of a name they touch, which the run
// does only after their commit. A run changes the tree itself and leaves
// this empty.
struct foreseen_tree {
    // Host paths of the files they take away: inbound files, retired files.
    std::set<std::string> gone;
    // Host paths of their copies, each with the inbound file whose bytes it holds.
    std::map<std::string, std::string> placed;
    // By listing path: the upper-cased names whose entries they retire.
    std::map<std::string, std::set<std::string>> unlisted;
};

struct run_memory {
    std::unique_ptr<listing_memo, memo_drop> listings;  // made at first use
    std::unique_ptr<ext_memo, memo_drop> exts;
    std::unique_ptr<dirs_memo, memo_drop> dirs;
    std::unique_ptr<own_memo, memo_drop> own;
    // The names the run entered, by listing path.
    std::unique_ptr<entered_memo, memo_drop> entered;
    // The inbound directory on the host, for the tickets and files in it.
    dos::known_dirs inbound;
    // The tickets taken so far: each index notes the last one that used it.
    uint64_t clock = 0;
    // The run lock the run holds (none for a check): what only a run under
    // it may do, such as sweeping earlier runs' temporaries, asks it.
    dos::run_lock* lock = nullptr;
    foreseen_tree foreseen;
    // What its readings of archives that gave no description took.
    diz_budget diz;
};

}  // namespace bbsfiles
