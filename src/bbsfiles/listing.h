// The listing update: enter a filed file into its directory's listing, by
// replacing the entry of the same name or appending one and counting it in
// the header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbsfiles/records.h"
#include "config/config.h"
#include "dos/console.h"
#include "ticket/ticket.h"

namespace bbsfiles {

// The listing's path: datadir, the listing name, ".DIR".
std::string listing_path(const config::arearec& ar);

// The entry a filing would write, all bytes zero but those it sets.
uploadsrec make_entry(const ticket::Ticket& t, uint32_t length, uint32_t when,
                      std::string_view date);

struct listing_scan {
    enum kind { found, not_found, no_header, read_error } what = not_found;
    uint64_t size = 0;    // the listing's length in bytes
    uint64_t index = 0;   // for found: the record number of the equal entry
    uploadsrec header{};  // record 0 as read
    uploadsrec old{};     // for found: the entry as it was
};

// Reads the whole listing in large blocks and finds the first record, header
// included, whose filename equals `name` exactly. Whole records only.
listing_scan scan_listing(dos::file& f, std::string_view name);

// Reads only the header: not_found and the header, or no_header or read_error.
listing_scan scan_header(dos::file& f);
// The skip line of a scan the update cannot go on from (no header, a read error).
std::optional<std::string> problem_of(const listing_scan& s, const std::string& path);

// The listing as the update will take it: opened for reading and writing
// (never created), and, for a check, what the update would find in it now.
// The run settles the entry's place again under the listing's write lock.
struct listing_plan {
    std::string path;
    dos::file f;
    // The line the update would skip with, when it cannot go ahead.
    std::optional<std::string> problem;
    listing_scan scan;  // when scanned
};
listing_plan plan_listing(const config::arearec& ar, std::string_view name, bool scan);

// Enters `entry` under the listing's write lock: replaces the entry of its
// name or appends it and counts it in the header, every write flushed, every
// failed write undone. False when the ticket was skipped (its line printed).
bool update_listing(listing_plan& p, const uploadsrec& entry, dos::console& con);

}  // namespace bbsfiles
