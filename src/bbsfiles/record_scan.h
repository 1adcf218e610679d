// Reading a listing's records in large blocks, the name test every record
// of a search goes through, and the search of a listing for a name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bbsfiles/records.h"
#include "dos/dos_file.h"

namespace bbsfiles {

constexpr size_t records_per_read = 4096;

// field(filename) == name, as two word compares against the name padded with
// NULs under a mask that covers the name and the NUL ending it: a scan makes
// this test for every record, and a call to memcmp for each costs more than
// reading the record.
class name_test {
  public:
    explicit name_test(std::string_view name) {
        constexpr size_t width = sizeof(uploadsrec::filename);
        // A field never holds a NUL within its text nor more than its width.
        possible_ = name.size() <= width && name.find('\0') == std::string_view::npos;
        unsigned char k[16] = {}, m[16] = {};
        memcpy(k, name.data(), std::min(name.size(), width));
        memset(m, 0xFF, std::min(name.size() + 1, width));
        memcpy(key_, k, sizeof k);
        memcpy(mask_, m, sizeof m);
    }
    bool matches(const uploadsrec& r) const {
        static_assert(sizeof(uploadsrec) >= 16);
        uint64_t w[2];
        memcpy(w, &r, sizeof w);
        return possible_ && ((w[0] ^ key_[0]) & mask_[0]) == 0 &&
               ((w[1] ^ key_[1]) & mask_[1]) == 0;
    }

  private:
    bool possible_;
    uint64_t key_[2];
    uint64_t mask_[2];
};

// One buffer for every scan of the run, page-aligned: a copy from the page
// cache into a buffer off a 32-byte boundary runs several times slower on
// some processors.
uploadsrec* record_buffer();

// Calls `use(index, record)` for records first..last (inclusive) until it
// returns true; false on a read error.
template <typename Use>
inline bool each_record(dos::file& f, uint64_t first, uint64_t last, Use use) {
    uploadsrec* recs = record_buffer();
    for (uint64_t at = first; at <= last; at += records_per_read) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(records_per_read, last - at + 1));
        if (f.pread(recs, want * sizeof(uploadsrec), at * sizeof(uploadsrec)) !=
            static_cast<long>(want * sizeof(uploadsrec)))
            return false;
        for (size_t i = 0; i < want; ++i)
            if (use(at + i, recs[i]))
                return true;
    }
    return true;
}

struct listing_scan {
    enum kind { found, not_found, no_header, read_error } what = not_found;
    dos::file_id id;       // the listing as fstat saw it before its header was read
    uint64_t size = 0;     // the listing's length in bytes
    uint64_t records = 0;  // whole records behind the header
    uint32_t claimed = 0;  // the header's count as it stands
    uint64_t count = 0;    // that count, capped at `records`
    // found: the record of the entry; not_found: count + 1, where it goes.
    uint64_t index = 0;
    uploadsrec header{};  // record 0 as read
    uploadsrec old{};     // for found: the entry as it was
};

// The first record among 1..count, then count + 1 (the record an append cut
// off before its header was written leaves), whose filename is `aligned` or
// `plain`, letter case counting. Never the header.
listing_scan scan_listing(dos::file& f, std::string_view aligned, std::string_view plain);

// Reads only the header: not_found and the header, or no_header or read_error.
listing_scan scan_header(dos::file& f);
}  // namespace bbsfiles
