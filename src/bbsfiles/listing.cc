// Listing update. Every write is flushed before the next, and every failed
// write is undone, so a listing never ends in a broken record nor counts an
// entry it lacks, and a crash between two writes leaves what the next run
// completes: an entry right behind the count is found there and counted.
#include "bbsfiles/listing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "bbsfiles/entry.h"
#include "bbsfiles/ext.h"
#include "bbsfiles/ext_name.h"
#include "bbsfiles/listing_cut.h"
#include "bbsfiles/listing_index.h"
#include "bbsfiles/record_scan.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr std::string_view msg_no_header = "%s has no header record, skipping\n";
constexpr std::string_view msg_updated = "Finished updating directory entry, removing old files\n";

constexpr size_t rec = sizeof(uploadsrec);

bool write_rec(dos::file& f, const uploadsrec& r, uint64_t offset) {
    return f.pwrite_all(&r, rec, offset) && f.sync();
}

// Puts back the `n` bytes that stood at `offset` and the file's old length.
void restore(dos::file& f, const char* old, long n, uint64_t offset, uint64_t old_size) {
    if (n > 0)
        f.pwrite_all(old, static_cast<size_t>(n), offset);
    if (old_size < offset + rec)
        f.truncate(old_size);
    f.sync();
}

bool same_record(const uploadsrec& a, const uploadsrec& b) {
    return memcmp(&a, &b, rec) == 0;
}

// The header's time as the BBS's new-files scan reads it: the newest time of
// an entry written, never moved back, so a replaced file shows as new too.
void stamp_header(uploadsrec& header, const uploadsrec& entry) {
    set_le32(header.daten, std::max(le32(header.daten), le32(entry.daten)));
}

enum class entry_write {
    done,
    failed,         // nothing changed
    header_failed,  // a replacement stands, sound, but the header could not follow it
};

// Writes the entry where the scan placed it, then the header: its count when
// it counts one more (or stops claiming records the file does not hold), its
// time when the entry's is later. A crash between the two leaves the entry
// at count + 1, where the next run finds it, or a replacement in place under
// an older time, which the next run's re-delivery moves up.
entry_write write_entry(dos::file& f, const listing_scan& s, const uploadsrec& entry,
                        uploadsrec& header) {
    bool adds = s.index == s.count + 1;
    if (adds && s.count >= 0xFFFFFFFFu)
        return entry_write::failed;  // the count cannot grow
    uint64_t offset = s.index * rec;
    char old[rec];
    long n = f.pread(old, rec, offset);
    if (n < 0)
        return entry_write::failed;
    if (!write_rec(f, entry, offset)) {
        restore(f, old, n, offset, s.size);
        return entry_write::failed;
    }
    header = s.header;
    stamp_header(header, entry);
    if (adds)
        set_le32(header.numbytes, static_cast<uint32_t>(s.count + 1));
    else if (s.claimed != s.count)
        set_le32(header.numbytes, static_cast<uint32_t>(s.count));
    if (same_record(header, s.header))
        return entry_write::done;
    if (!write_rec(f, header, 0)) {
        // A header whose flush failed may still have reached the file: put
        // the old one back, then take back an entry it would have counted.
        f.pwrite_all(&s.header, rec, 0);
        if (!adds) {
            f.sync();
            return entry_write::header_failed;
        }
        restore(f, old, n, offset, s.size);
        return entry_write::failed;
    }
    return entry_write::done;
}

// An entry left as it is still moves the header's time up to its own: a run
// cut off between a replacement and its header left it behind.
bool catch_up_header(dos::file& f, const listing_scan& s, uploadsrec& header) {
    header = s.header;
    stamp_header(header, s.old);
    if (same_record(header, s.header))
        return true;
    if (write_rec(f, header, 0))
        return true;
    f.pwrite_all(&s.header, rec, 0);
    f.sync();
    return false;
}

// A file system without POSIX record locks (some network file systems)
// would otherwise refuse every update; there the update goes on unlocked.
bool lock_listing(dos::file& f) {
    if (f.lock_write())
        return true;
    return f.error() == ENOLCK || f.error() == EOPNOTSUPP;
}

listing_refusal refused_with(std::string line) {
    return {true, std::move(line)};
}

// The refusal of an .EXT file the update cannot use.
listing_refusal ext_refusal(const ext_file& e) {
    switch (e.what) {
        case ext_file::missing:
        case ext_file::readable:
            return {};
        case ext_file::not_plain:
            return refused_with(dos::format(msg_no_open, {e.path}));
        default:
            return refused_with(dos::format(msg_no_update, {e.path}));
    }
}

// A re-delivery of a file already filed just so: the entry and its text say
// all the same, so they stay exactly as they are.
bool unchanged(const listing_scan& s, const ext_file& e, const wanted_entry& w) {
    if (!w.copy_in_place || s.what != listing_scan::found || s.index > s.count)
        return false;
    const uploadsrec& old = s.old;
    if (field(old.filename) != field(w.entry.filename) ||
        le32(old.numbytes) != le32(w.entry.numbytes) ||
        field(old.description) != field(w.entry.description))
        return false;
    bool described = le16(old.mask) & mask_extended;
    if (!w.ext_text)
        return !described && e.of_name.empty();
    return described && e.of_name.size() == 1 && e.of_name[0].text == *w.ext_text;
}

}  // namespace

std::string listing_path(const config::arearec& ar) {
    return config::datadir + ar.wwiv_filename + ".DIR";
}

std::string ext_path(const config::arearec& ar) {
    return config::datadir + ar.wwiv_filename + ".EXT";
}

listing_refusal refusal_of(const listing_scan& s, const std::string& path) {
    switch (s.what) {
        case listing_scan::no_header:
            return refused_with(dos::format(msg_no_header, {path}));
        case listing_scan::read_error:
            return refused_with(dos::format(msg_no_update, {path}));
        default:
            return {};
    }
}

listing_report report_listing(dos::file& f) {
    listing_report r;
    r.header = scan_header(f);
    if (r.header.what != listing_scan::not_found)
        return r;
    const listing_scan& s = r.header;
    r.behind = s.records > s.count + 1 ? s.records - (s.count + 1) : 0;
    std::set<std::string> names;
    bool ok = s.count == 0 || each_record(f, 1, s.count, [&](uint64_t, const uploadsrec& e) {
                  names.emplace(field(e.filename));
                  r.newest = std::max(r.newest, le32(e.daten));
                  return false;
              });
    if (!ok) {
        r.header.what = listing_scan::read_error;
        return r;
    }
    for (const std::string& n : names) {
        if (n.size() != 12 || n[8] != '.')
            continue;
        std::string base = text::strip_trailing(n.substr(0, 8), " ");
        std::string ext = text::strip_trailing(n.substr(9), " ");
        std::string plain = ext.empty() ? base : base + "." + ext;
        if (plain != n && names.count(plain) != 0)
            r.both_forms.push_back(plain);
    }
    return r;
}

listing_plan plan_listing(run_memory& m, const config::arearec& ar, const wanted_entry* scan_for) {
    listing_plan p;
    p.path = listing_path(ar);
    p.ext = ext_path(ar);
    std::optional<std::string> host = dos::host_path(p.path);
    p.host = host ? *host : std::string();
    p.f = host ? dos::open_update_host(p.host) : dos::file::failed(ENOENT);
    if (!p.f.is_open()) {
        p.problem = refused_with(dos::format(msg_no_open, {p.path}));
        return p;
    }
    if (scan_for == nullptr)
        return p;
    std::string aligned(field(scan_for->entry.filename));
    // The lookup the update makes under the lock, through the run's index.
    p.scan = find_entry(m, p.f, p.path, aligned, scan_for->plain);
    p.problem = refusal_of(p.scan, p.path);
    if (p.problem.refused)
        return p;
    ext_file e = read_ext(m, p.ext, aligned, scan_for->plain);
    if ((p.problem = ext_refusal(e)).refused)
        return p;
    p.unchanged = unchanged(p.scan, e, *scan_for);
    // Creating the file, or writing it anew, needs a new name in the data
    // directory; only an append does not.
    bool new_name =
        scan_for->ext_text ? e.what == ext_file::missing || !e.of_name.empty() : !e.of_name.empty();
    // So does the rename of a file of another spelling to the listing's,
    // which every update makes first.
    bool respelled = e.what == ext_file::readable && e.host != find_ext_names(p.host).wanted;
    std::string dir, name;
    dos::split_host(e.host, dir, name);
    if (((!p.unchanged && new_name) || respelled) && !dos::can_create_in(dir))
        p.problem = refused_with(dos::format(msg_no_update, {p.ext}));
    return p;
}

bool update_listing(run_memory& m, listing_plan& p, const wanted_entry& w, dos::console& con) {
    if (!p.f.is_open()) {
        con.say(p.problem.refused ? p.problem.line : dos::format(msg_no_open, {p.path}));
        return false;
    }
    if (!lock_listing(p.f)) {
        con.say(msg_no_update, {p.path});
        return false;
    }
    // A program that writes its listings anew and renames them into place
    // may have done so since the listing was opened: the lock must be on
    // the file the path names now, or the update would go to a file that
    // is gone.
    for (int tries = 0; !dos::names_file(p.host, p.f); ++tries) {
        p.f = dos::open_update_host(p.host);
        if (tries == 8 || !p.f.is_open() || !lock_listing(p.f)) {
            con.say(msg_no_update, {p.path});
            return false;
        }
    }
    // A cut an earlier run left half done is completed before anything
    // else reads the listing.
    if (!finish_cut(m, p.f, p.host)) {
        con.say(msg_no_update, {p.path});
        return false;
    }
    // Settled again under the lock: another program may have written the
    // listing since it was planned.
    std::string aligned(field(w.entry.filename));
    listing_scan s = find_entry(m, p.f, p.path, aligned, w.plain);
    if (listing_refusal r = refusal_of(s, p.path); r.refused) {
        con.say(r.line);
        return false;
    }
    if (!adopt_ext_spelling(p.host)) {
        con.say(msg_no_update, {p.ext});
        return false;
    }
    ext_file e = read_ext(m, p.ext, aligned, w.plain);
    if (listing_refusal r = ext_refusal(e); r.refused) {
        con.say(r.line);
        return false;
    }
    if (unchanged(s, e, w)) {
        uploadsrec header;
        if (!catch_up_header(p.f, s, header)) {
            forget_listings(m);
            con.say(msg_no_update, {p.path});
            return false;
        }
        entry_written(m, p.f, p.path, s.index, aligned, header, s.count);
    } else {
        // Text added is on disk before the entry that points at it; text
        // removed goes only once the entry no longer points at it.
        std::string record = w.ext_text ? ext_record_bytes(aligned, *w.ext_text) : std::string();
        bool appended = false;
        if (w.ext_text) {
            bool written = e.of_name.empty() ? (appended = append_ext(e, record, p.f))
                                             : rewrite_ext(e, record, p.f);
            if (!written) {
                con.say(msg_no_update, {p.ext});
                return false;
            }
        }
        uploadsrec header;
        entry_write done = write_entry(p.f, s, w.entry, header);
        if (done != entry_write::done) {
            // A replacement that stands keeps the text it points at.
            if (appended && done == entry_write::failed)
                undo_append(e);
            forget_listings(m);
            con.say(msg_no_update, {p.path});
            return false;
        }
        entry_written(m, p.f, p.path, s.index, aligned, header, std::max(s.count, s.index));
        p.added = s.index == s.count + 1;
        p.count_after = le32(header.numbytes);
        if (!w.ext_text && !e.of_name.empty() && !rewrite_ext(e, record, p.f)) {
            con.say(msg_no_update, {p.ext});
            return false;
        }
    }
    p.f.close();
    con.say(msg_updated);
    return true;
}

}  // namespace bbsfiles
