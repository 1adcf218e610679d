// The commit of one listing for the tickets of a run that file into it, from
// the lock to the last retirement: the listing locked once, a cut an
// earlier run left completed, every ticket's entry settled and entered
// (their text, the entries and the header each flushed once for all), then
// in ticket order each ticket's retirements, and only then the lock let go.
// Whatever happens, a ticket's outcome is a value the caller carries out:
// filed, and its inbound copy may go; or waiting for a later run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsfiles/listing.h"
#include "bbsfiles/replaces.h"
#include "bbsfiles/run_memory.h"
#include "config/config.h"
#include "dos/console.h"
#include "dos/dos_file.h"

namespace bbsfiles {

struct commit_member {
    const wanted_entry* w = nullptr;
    delivery d;
    // The Replaces lines to carry out in the area `ar`; none without them.
    const config::arearec* ar = nullptr;
    const replaces_plan* replaces = nullptr;
    // Set when the ticket was refused before the commit: that line.
    std::string refused;
};

enum class commit_outcome { filed, waits };

struct commit_result {
    commit_outcome outcome = commit_outcome::waits;
    // The line that says its entry is in, or why the ticket waits.
    std::string line;
    // Its retirement's lines after it; where the ticket waits for its
    // retirement, the last one says why.
    std::vector<std::string> retire_lines;
    // Its retirement's lines for the run log alone.
    std::vector<std::string> log_lines;
    bool added = false;  // its entry is a new one
    uint64_t count_after = 0;
};

// `f` is the listing as plan_listing opened it for `p` (not open: every
// ticket waits, with the line of why it could not be opened).
std::vector<commit_result> commit_listing(run_memory& m, listing_plan& p, dos::file& f,
                                          const std::vector<commit_member>& members);

// The commit of one ticket that retires nothing, its line printed; false
// when it waits.
bool update_listing(run_memory& m, listing_plan& p, dos::file& f, const wanted_entry& w,
                    dos::console& con);

}  // namespace bbsfiles
