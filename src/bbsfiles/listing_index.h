// What a run knows of the listings it has read, so that a ticket's search is
// a lookup, not a read of the whole listing. The index holds the names of
// records 1 to the count, each at its first record; every answer is checked
// against the listing itself before it is used: under the write lock, the
// listing must be the very file the index last saw (device, inode, size,
// times), and the header and the record the update will write must read as
// the index expects; anything else reads the listing again. Where the
// file's times count whole seconds, a write in the second of our own last
// one leaves no trace in them, so there a name the index lacks is looked
// for in the listing read again before an entry is added. So a write
// another program made between two tickets is never overwritten.
#pragma once

#include <string>
#include <string_view>

#include "bbsfiles/record_scan.h"
#include "bbsfiles/run_memory.h"
#include "dos/dos_file.h"

namespace bbsfiles {

// What scan_listing(f, aligned, plain) would answer; the index is kept in `m`.
listing_scan find_entry(run_memory& m, dos::file& f, const std::string& path,
                        std::string_view aligned, std::string_view plain);
// The same from the header `head` that scan_header(f) just read, for the
// many names of one group that all see the same listing.
listing_scan find_entry(run_memory& m, dos::file& f, const std::string& path, listing_scan head,
                        std::string_view aligned, std::string_view plain);

// After an update: `name` now stands at record `index` of the listing, and
// the header as written counts `count`; `now` is the listing as fstat saw it
// after the writes.
void entry_written(run_memory& m, const dos::file_id& now, const std::string& path, uint64_t index,
                   std::string_view name, const uploadsrec& header, uint64_t count);

// Forgets every listing, so the next search reads afresh: after a write
// that failed, whose effect on the file is not known.
void forget_listings(run_memory& m);

// What the index holds, and the dropping of the listings no ticket searched
// since `since`.
size_t listing_index_bytes(const run_memory& m);
void drop_idle_listings(run_memory& m, uint64_t since);

}  // namespace bbsfiles
