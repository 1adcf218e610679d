// The record scans of a listing and the buffer they share.
#include "bbsfiles/record_scan.h"

#include <algorithm>

namespace bbsfiles {

// Every call returns the same memory, so a callback of each_record that starts another scan
// overwrites the records its own loop is still walking.
uploadsrec* record_buffer() {
    alignas(4096) static uploadsrec recs[records_per_read];
    return recs;
}

namespace {

constexpr size_t rec = sizeof(uploadsrec);

}  // namespace

listing_scan scan_header(dos::file& f) {
    listing_scan s;
    s.id = f.id();
    s.size = s.id.size;
    if (!s.id.exists) {
        s.what = listing_scan::read_error;
    } else if (s.size < rec) {
        s.what = listing_scan::no_header;
    } else if (f.pread(&s.header, rec, 0) != static_cast<long>(rec)) {
        s.what = listing_scan::read_error;
    } else {
        // Integer division drops a partial record at the end: 482 bytes give 482 / 144 - 1 = 2
        // records. The size check above keeps the subtraction from wrapping below zero.
        s.records = s.size / rec - 1;
        s.claimed = le32(s.header.numbytes);
        s.count = std::min<uint64_t>(s.claimed, s.records);
        s.index = s.count + 1;
    }
    return s;
}

listing_scan scan_listing(dos::file& f, std::string_view aligned, std::string_view plain) {
    listing_scan s = scan_header(f);
    if (s.what != listing_scan::not_found)
        return s;
    name_test a(aligned), b(plain);
    // With a count of 2 and 5 records this covers 1..3; with a count equal to the records, the cap
    // keeps the scan inside the file.
    uint64_t last = std::min(s.count + 1, s.records);
    bool ok = last == 0 || each_record(f, 1, last, [&](uint64_t i, const uploadsrec& r) {
                  if (!a.matches(r) && !b.matches(r))
                      return false;
                  s.what = listing_scan::found;
                  s.index = i;
                  s.old = r;
                  return true;
              });
    if (!ok)
        s.what = listing_scan::read_error;
    return s;
}

}  // namespace bbsfiles
