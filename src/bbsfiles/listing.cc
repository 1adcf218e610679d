// Listing update. Every write is flushed before the next, and every failed
// write is undone, so a listing never ends in a broken record nor counts an
// entry it lacks.
#include "bbsfiles/listing.h"

#include <algorithm>
#include <cstring>

#include "dos/dos_file.h"
#include "dos/dos_host.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr std::string_view msg_no_listing = "Could not open %s, skipping\n";
constexpr std::string_view msg_no_header = "%s has no header record, skipping\n";
constexpr std::string_view msg_no_update = "Could not update %s, skipping\n";
constexpr std::string_view msg_updated = "Finished updating directory entry, removing old files\n";

constexpr size_t rec = sizeof(uploadsrec);

// A header already at the largest count stays there rather than wrap to 0,
// which would make the BBS see an empty listing.
uint32_t counted_up(const uploadsrec& header) {
    uint32_t n = le32(header.numbytes);
    return n == 0xFFFFFFFFu ? n : n + 1;
}
constexpr size_t records_per_read = 4096;

bool write_rec(dos::file& f, const uploadsrec& r, uint64_t offset) {
    return f.pwrite_all(&r, rec, offset) && f.sync();
}

// Appends `entry` behind the last byte and then counts it in the header; a
// crash between the two leaves a header one short, never one too many.
bool append_entry(dos::file& f, const listing_scan& s, const uploadsrec& entry) {
    if (!write_rec(f, entry, s.size)) {
        f.truncate(s.size);
        f.sync();
        return false;
    }
    uploadsrec header = s.header;
    set_le32(header.numbytes, counted_up(s.header));
    set_le32(header.daten, dos::now());
    if (!write_rec(f, header, 0)) {
        // A header whose flush failed may still have reached the file: put
        // the old one back before the entry it would count goes.
        f.pwrite_all(&s.header, rec, 0);
        f.truncate(s.size);
        f.sync();
        return false;
    }
    return true;
}

bool replace_entry(dos::file& f, const listing_scan& s, const uploadsrec& entry) {
    uint64_t offset = s.index * rec;
    if (!write_rec(f, entry, offset)) {
        f.pwrite_all(&s.old, rec, offset);
        f.sync();
        return false;
    }
    // The entry right behind the counted ones is one that an earlier run
    // appended and was cut off before it could count it.
    if (s.index >= 1 && s.index == static_cast<uint64_t>(le32(s.header.numbytes)) + 1) {
        uploadsrec header = s.header;
        set_le32(header.numbytes, counted_up(s.header));
        set_le32(header.daten, dos::now());
        if (!write_rec(f, header, 0)) {
            f.pwrite_all(&s.header, rec, 0);
            f.sync();
            return false;
        }
    }
    return true;
}

}  // namespace

std::string listing_path(const config::arearec& ar) {
    return config::datadir + ar.wwiv_filename + ".DIR";
}

uploadsrec make_entry(const ticket::Ticket& t, uint32_t length, uint32_t when,
                      std::string_view date) {
    uploadsrec ur;
    memset(&ur, 0, sizeof ur);
    set_field(ur.filename, text::to_upper(t.filename));
    set_field(ur.description, std::string_view(t.description).substr(0, 58));
    set_field(ur.date, date);
    set_field(ur.upby, "QEL-Tic");
    set_le16(ur.ownerusr, 1);
    set_le32(ur.daten, when);
    set_le32(ur.numbytes, length);
    return ur;
}

namespace {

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

}  // namespace

listing_scan scan_listing(dos::file& f, std::string_view name) {
    listing_scan s;
    if (!f.size(s.size)) {
        s.what = listing_scan::read_error;
        return s;
    }
    if (s.size < rec) {
        s.what = listing_scan::no_header;
        return s;
    }
    // Page-aligned: a copy from the page cache into a buffer off a 32-byte
    // boundary runs several times slower on some processors.
    alignas(4096) static uploadsrec recs[records_per_read];
    uint64_t n = s.size / rec;
    name_test wanted(name);
    for (uint64_t first = 0; first < n; first += records_per_read) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(records_per_read, n - first));
        long got = f.pread(recs, want * rec, first * rec);
        if (got != static_cast<long>(want * rec)) {
            s.what = listing_scan::read_error;
            return s;
        }
        if (first == 0)
            s.header = recs[0];
        for (size_t i = 0; i < want; ++i) {
            if (wanted.matches(recs[i])) {
                s.what = listing_scan::found;
                s.index = first + i;
                s.old = recs[i];
                return s;
            }
        }
    }
    s.what = listing_scan::not_found;
    return s;
}

// The skip line for a listing the update cannot take.
std::optional<std::string> problem_of(const listing_scan& s, const std::string& path) {
    switch (s.what) {
        case listing_scan::no_header:
            return dos::format(msg_no_header, {path});
        case listing_scan::read_error:
            return dos::format(msg_no_update, {path});
        default:
            return std::nullopt;
    }
}

listing_scan scan_header(dos::file& f) {
    listing_scan s;
    if (!f.size(s.size)) {
        s.what = listing_scan::read_error;
    } else if (s.size < rec) {
        s.what = listing_scan::no_header;
    } else if (f.pread(&s.header, rec, 0) != static_cast<long>(rec)) {
        s.what = listing_scan::read_error;
    }
    return s;
}

listing_plan plan_listing(const config::arearec& ar, std::string_view name, bool scan) {
    listing_plan p;
    p.path = listing_path(ar);
    p.f = dos::open_update(p.path);
    if (!p.f.is_open()) {
        p.problem = dos::format(msg_no_listing, {p.path});
        return p;
    }
    if (scan) {
        p.scan = scan_listing(p.f, name);
        p.problem = problem_of(p.scan, p.path);
    }
    return p;
}

bool update_listing(listing_plan& p, const uploadsrec& entry, dos::console& con) {
    if (!p.f.is_open()) {
        con.say(p.problem ? *p.problem : dos::format(msg_no_listing, {p.path}));
        return false;
    }
    if (!p.f.lock_write()) {
        con.say(msg_no_update, {p.path});
        return false;
    }
    // Settled again under the lock: another program may have written the
    // listing since it was planned.
    listing_scan s = scan_listing(p.f, field(entry.filename));
    if (std::optional<std::string> problem = problem_of(s, p.path)) {
        con.say(*problem);
        return false;
    }
    bool ok =
        s.what == listing_scan::found ? replace_entry(p.f, s, entry) : append_entry(p.f, s, entry);
    if (!ok) {
        con.say(msg_no_update, {p.path});
        return false;
    }
    p.f.close();
    con.say(msg_updated);
    return true;
}

}  // namespace bbsfiles
