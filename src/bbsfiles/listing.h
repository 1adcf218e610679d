// The listing update: enter a filed file into its directory's listing, as
// the BBS itself does. The header (record 0) counts the entries; the BBS
// reads records 1 to that count and no further. An entry of the same name
// among them is replaced in place; otherwise the entry goes right behind
// them, at record count + 1, and the count grows by one. The file's extended
// description goes to the .EXT file beside the listing, in an order that
// never leaves the listing pointing at text that is not there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/record_scan.h"
#include "bbsfiles/records.h"
#include "bbsfiles/run_memory.h"
#include "config/config.h"
#include "dos/console.h"
#include "dos/dos_file.h"

namespace bbsfiles {

// The update's skip lines, which the other writers of the BBS's files say too.
constexpr std::string_view msg_no_open = "Could not open %s, skipping\n";
constexpr std::string_view msg_no_update = "Could not update %s, skipping\n";
constexpr std::string_view msg_cut_stuck =
    "Listing %s has an unfinished removal it cannot complete, skipping\n";

// The listing's path: datadir, the listing name, ".DIR"; its extended
// descriptions': the same with ".EXT".
std::string listing_path(const config::arearec& ar);
std::string ext_path(const config::arearec& ar);

// Whether the update cannot go on, and the line it skips the ticket with.
struct listing_refusal {
    bool refused = false;
    std::string line;
};
// The refusal of a scan the update cannot go on from (no header, a read error).
listing_refusal refusal_of(const listing_scan& s, const std::string& path);

// What --check says of a listing beyond its count.
struct listing_report {
    listing_scan header;                  // scan_header's result
    uint64_t behind = 0;                  // whole records behind record count + 1
    std::vector<std::string> both_forms;  // names listed both aligned and plain
    uint32_t newest = 0;                  // the latest time among the counted entries
};
listing_report report_listing(dos::file& f);

// The listing as the update will take it, and, for a check, what the update
// would find in it and in the .EXT file now. The run settles the entry's
// place again under the listing's write lock.
struct listing_plan {
    std::string path;
    std::string host;  // `path` on the host, resolved once
    std::string ext;   // the .EXT file's DOS path
    // Whether the update would skip the ticket, and with which line.
    listing_refusal problem;
    listing_scan scan;       // when scanned
    bool unchanged = false;  // when scanned: a re-delivery leaves the entry as it is
    // After an update: whether it added an entry, and the header's count then.
    bool added = false;
    uint64_t count_after = 0;
};
struct wanted_entry {
    uploadsrec entry;                     // its filename in the aligned form
    std::string plain;                    // the plain form of the same name
    std::optional<std::string> ext_text;  // the extended description, if any
    // The copy in the BBS directory was already the delivered file: an entry
    // that says all the same stays as it is, download count and date too.
    bool copy_in_place = false;
    // The description was never learnt (its archive was not read, DIZSECONDS
    // being spent): such an entry of the copy in place stays with its own.
    bool description_unknown = false;
};
// The plan, and the listing opened for reading and writing as the update
// takes it (never created, never through a link), which the caller holds.
struct planned_listing {
    listing_plan plan;
    dos::file f;
};
planned_listing plan_listing(run_memory& m, const config::arearec& ar,
                             const wanted_entry* scan_for);

// One ticket's part in an update of its listing shared with other tickets.
struct group_member {
    const wanted_entry* w = nullptr;
    // Set beforehand when the ticket is already refused; after the update its
    // failure line, or the line that says its entry is in.
    std::string line;
    bool entered = false;  // its entry, and its text, are durable
    bool added = false;    // its entry is a new one
    uint64_t count_after = 0;
};

// Enters the files of several tickets into the listing `f`, held under its
// write lock with no cut left unfinished: the .EXT record first where text
// is added, the listing entry (and the header when it counts one more), the
// .EXT record last where text is removed. Text added is flushed once for
// all, the entries once, the header once; every failed write is undone. A
// failure of one ticket's own text refuses that ticket alone; a failed
// write of the entries or the header refuses every ticket not yet refused
// and puts the listing back as it was.
void enter_group(run_memory& m, listing_plan& p, dos::file& f, std::vector<group_member>& members);

}  // namespace bbsfiles
