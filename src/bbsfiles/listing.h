// The listing update: enter a filed file into its directory's listing, by
// replacing the entry of the same name or appending one and counting it in
// the header, then remove the delivery from the inbound directory.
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

// What the update would find in the listing, read only: empty and the scan
// in `s` when it could go ahead, else the very line it would skip with.
std::string preview_listing(const config::arearec& ar, std::string_view name, listing_scan& s);

// Enters the file and removes the ticket and the inbound file. False when
// the ticket was skipped (its message printed).
bool update_listing(const ticket::Ticket& t, std::string_view ticket_name,
                    const config::arearec& ar, uint32_t length, dos::console& con);

}  // namespace bbsfiles
