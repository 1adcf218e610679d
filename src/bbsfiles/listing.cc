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

bool same_record(const uploadsrec& a, const uploadsrec& b) {
    return memcmp(&a, &b, rec) == 0;
}

// The header's time as the BBS's new-files scan reads it: the newest time of
// an entry written, never moved back, so a replaced file shows as new too.
void stamp_header(uploadsrec& header, const uploadsrec& entry) {
    set_le32(header.daten, std::max(le32(header.daten), le32(entry.daten)));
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
        le32(old.numbytes) != le32(w.entry.numbytes))
        return false;
    if (w.description_unknown)
        return true;
    if (field(old.description) != field(w.entry.description))
        return false;
    bool described = le16(old.mask) & mask_extended;
    if (!w.ext_text)
        return !described && e.of_name.empty();
    return described && e.of_name.size() == 1 && e.of_name[0].text == *w.ext_text;
}

// What an update does with one entry, in the listing and the .EXT file as
// they stand: refuse, add it behind the count, replace the entry found, or
// leave it as it is. The one decision of both the check and the update
// under the lock.
struct entry_action {
    listing_refusal problem;
    listing_scan scan;  // the entry of that name, when found
    ext_file ext;       // the .EXT as read for that name
    bool unchanged = false;
};

// What the update of one listing learns once, while it holds the lock and
// writes nothing: the header, where the .EXT file is, and whether it is
// missing. A check's look at one entry learns the same.
struct group_view {
    listing_scan head;
    std::optional<std::string> ext_at;
    bool ext_missing = false;
};

group_view view_of(dos::file& f, const std::string& ext) {
    return {scan_header(f), ext_host(ext), false};
}

entry_action settle(run_memory& m, dos::file& f, const std::string& path, const std::string& ext,
                    std::string_view aligned, const wanted_entry& w, group_view& g) {
    entry_action a;
    a.scan = find_entry(m, f, path, g.head, aligned, w.plain);
    if ((a.problem = refusal_of(a.scan, path)).refused)
        return a;
    // Nothing is written while a group settles: an .EXT missing for one
    // name is missing for the next.
    if (g.ext_missing) {
        a.ext.memory = &m;
        a.ext.path = ext;
        a.ext.host = *g.ext_at;
    } else {
        a.ext = read_ext(m, ext, g.ext_at, aligned, w.plain);
        g.ext_missing = a.ext.what == ext_file::missing && g.ext_at;
    }
    if ((a.problem = ext_refusal(a.ext)).refused)
        return a;
    a.unchanged = unchanged(a.scan, a.ext, w);
    return a;
}

// --check: an entry that a ticket before this one would retire is gone, with
// its text, by the time the run judges this one.
void foreseen_unlisted(const foreseen_tree& f, const std::string& path, const wanted_entry& w,
                       entry_action& a) {
    auto names = f.unlisted.find(path);
    if (a.scan.what != listing_scan::found || names == f.unlisted.end() ||
        !names->second.contains(w.plain))
        return;
    a.scan.what = listing_scan::not_found;
    a.scan.index = a.scan.count + 1;
    a.ext.of_name.clear();
    a.unchanged = false;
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

planned_listing plan_listing(run_memory& m, const config::arearec& ar,
                             const wanted_entry* scan_for) {
    planned_listing out;
    listing_plan& p = out.plan;
    dos::file& f = out.f;
    p.path = listing_path(ar);
    p.ext = ext_path(ar);
    std::optional<std::string> host = dos::host_path(p.path);
    p.host = host ? *host : std::string();
    f = host ? dos::open_update_host(p.host) : dos::file::failed(ENOENT);
    if (!f.is_open()) {
        p.problem = refused_with(dos::format(msg_no_open, {p.path}));
        return out;
    }
    if (scan_for == nullptr)
        return out;
    std::string aligned(field(scan_for->entry.filename));
    // The decision the update makes under the lock, through the run's index.
    group_view view = view_of(f, p.ext);
    entry_action a = settle(m, f, p.path, p.ext, aligned, *scan_for, view);
    foreseen_unlisted(m.foreseen, p.path, *scan_for, a);
    p.scan = a.scan;
    if ((p.problem = a.problem).refused)
        return out;
    const ext_file& e = a.ext;
    p.unchanged = a.unchanged;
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
    return out;
}

namespace {

// What the group update knows of one ticket once its entry is settled.
struct settled {
    group_member* m;
    std::string aligned;
    listing_scan s;
    bool unchanged = false;
    bool appends_text = false;
    bool rewrites_text = false;  // its name has text, and the ticket brings other text
    bool removes_text = false;
    uint64_t index = 0;  // where its entry goes
};

// The bytes that stood in the listing before the group wrote, to put back.
struct written_span {
    uint64_t offset = 0;
    std::string old;  // as read; shorter where the file ended
};

void put_back(dos::file& f, const std::vector<written_span>& spans, uint64_t old_size) {
    for (const written_span& w : spans)
        if (!w.old.empty())
            f.pwrite_all(w.old.data(), w.old.size(), w.offset);
    uint64_t size = 0;
    if (f.size(size) && size > old_size)
        f.truncate(old_size);
    f.sync();
}

// Writes `bytes` at `offset`, keeping what stood there in `spans`.
bool write_span(dos::file& f, const char* bytes, size_t n, uint64_t offset,
                std::vector<written_span>& spans) {
    written_span w;
    w.offset = offset;
    w.old.resize(n);
    long got = f.pread(w.old.data(), n, offset);
    if (got < 0)
        return false;
    w.old.resize(static_cast<size_t>(got));
    spans.push_back(std::move(w));
    return f.pwrite_all(bytes, n, offset);
}

// Writes the .EXT anew without the records `drop` (read for the listing
// just now, nothing written since) and with `records` at its end; `k` is one
// ticket whose name they include, to open the file by.
bool rewrite_without(run_memory& m, listing_plan& p, dos::file& f, const settled& k,
                     std::vector<ext_record> drop, const std::string& records) {
    ext_file e = read_ext(m, p.ext, k.aligned, k.m->w->plain);
    if (ext_refusal(e).refused || e.what != ext_file::readable)
        return false;
    e.of_name = std::move(drop);
    return rewrite_ext(e, records, f);
}

}  // namespace

namespace {

// One group's update of its listing, step by step, each step on what the
// ones before it left: its members settled, the texts that replace others
// written, the texts added appended, the entries and the header written
// (or all of it undone), the texts no entry points at any more removed.
class group_update {
  public:
    group_update(run_memory& m, listing_plan& p, dos::file& f, std::vector<group_member>& members)
        : memory_(m),
          p_(p),
          f_(f),
          members_(members),
          no_listing_update_(dos::format(msg_no_update, {p.path})),
          no_ext_update_(dos::format(msg_no_update, {p.ext})) {}

    void run() {
        if (!adopt_ext_spelling(p_.host)) {
            refuse_rest(no_ext_update_);
            return;
        }
        settle_all();
        if (!rewrite_changed_texts() || !append_new_texts())
            return;
        place_entries();
        if (!write_entries())
            return;
        note_entered();
        remove_unused_texts();
        for (settled& k : work_)
            if (k.m->entered)
                k.m->line = std::string(msg_updated);
    }

  private:
    void refuse_rest(const std::string& line) {
        for (group_member& m : members_)
            if (!m.entered && m.line.empty())
                m.line = line;
    }
    // Drops the members `which` says from the work, refused with the .EXT's line.
    template <typename Which>
    void refuse_text(Which which) {
        for (settled& k : work_)
            if (which(k))
                k.m->line = no_ext_update_;
        std::erase_if(work_, which);
    }
    void settle_all();
    bool rewrite_changed_texts();
    bool append_new_texts();
    void place_entries();
    void undo(bool header_written);
    bool write_entries();
    void note_entered();
    void remove_unused_texts();

    run_memory& memory_;
    listing_plan& p_;
    dos::file& f_;
    std::vector<group_member>& members_;
    const std::string no_listing_update_, no_ext_update_;
    group_view view_;
    std::vector<settled> work_;
    std::string text_added_, text_changed_;
    std::vector<ext_record> changed_from_;
    ext_file added_to_;
    bool appended_text_ = false;
    listing_scan base_;
    uint64_t count_ = 0, new_count_ = 0;
    uploadsrec header_;
    std::string appended_;
    std::vector<written_span> spans_, appended_spans_;
};

// Settled again under the lock: another program may have written the
// listing since it was planned. Every ticket's place is found before
// anything is written, so all of them see the listing the header counts.
void group_update::settle_all() {
    // The .EXT's spelling settled just now and nothing renames it under the
    // lock: looked up once for every name of the group, as is the header.
    view_ = view_of(f_, p_.ext);
    for (group_member& m : members_) {
        if (!m.line.empty())
            continue;
        settled k{&m, std::string(field(m.w->entry.filename)), {}};
        entry_action a = settle(memory_, f_, p_.path, p_.ext, k.aligned, *m.w, view_);
        k.s = a.scan;
        if (a.problem.refused) {
            m.line = a.problem.line;
            continue;
        }
        const ext_file& e = a.ext;
        k.unchanged = a.unchanged;
        if (!k.unchanged && m.w->ext_text) {
            std::string record = ext_record_bytes(k.aligned, *m.w->ext_text);
            if (e.of_name.empty()) {
                k.appends_text = true;
                text_added_ += record;
            } else {
                k.rewrites_text = true;
                text_changed_ += record;
                changed_from_.insert(changed_from_.end(), e.of_name.begin(), e.of_name.end());
            }
        }
        k.removes_text = !k.unchanged && !m.w->ext_text && !e.of_name.empty();
        work_.push_back(std::move(k));
    }
}

// Texts that replace others: the .EXT written anew once for the group,
// without their old records and with the new ones at its end, before any
// entry points at them. False when no member is left.
bool group_update::rewrite_changed_texts() {
    if (!text_changed_.empty()) {
        const settled& first = *std::find_if(work_.begin(), work_.end(),
                                             [](const settled& k) { return k.rewrites_text; });
        if (!rewrite_without(memory_, p_, f_, first, changed_from_, text_changed_))
            refuse_text([](const settled& k) { return k.rewrites_text; });
    }
    return !work_.empty();
}

// Text added is on disk before the entry that points at it, all of the
// group's in one append; text removed goes only once the entry no longer
// points at it. False when no member is left.
bool group_update::append_new_texts() {
    auto first =
        std::find_if(work_.begin(), work_.end(), [](const settled& k) { return k.appends_text; });
    if (first == work_.end())
        return true;
    // Read again: a rewrite for another ticket may have replaced the file.
    added_to_ = read_ext(memory_, p_.ext, first->aligned, first->m->w->plain);
    if (!ext_refusal(added_to_).refused && added_to_.of_name.empty() &&
        append_ext(added_to_, text_added_, f_)) {
        appended_text_ = true;
        return true;
    }
    refuse_text([](const settled& k) { return k.appends_text; });
    return !work_.empty();
}

// Where each entry goes, and the header that counts them.
void group_update::place_entries() {
    base_ = work_.front().s;
    count_ = base_.count;
    uint64_t next = count_ + 1;
    for (settled& k : work_) {
        if (k.unchanged)
            k.index = k.s.index;
        else if (k.s.what == listing_scan::found && k.s.index <= count_)
            k.index = k.s.index;
        else {
            k.index = next++;
            appended_.append(reinterpret_cast<const char*>(&k.m->w->entry), rec);
        }
    }
    header_ = base_.header;
    for (const settled& k : work_) stamp_header(header_, k.unchanged ? k.s.old : k.m->w->entry);
    new_count_ = next - 1;
    // A header that claims records the file does not hold is set to those
    // it has once an entry is written; a re-delivery left as it stands moves
    // only the header's time.
    bool writes =
        std::any_of(work_.begin(), work_.end(), [](const settled& k) { return !k.unchanged; });
    if (new_count_ <= 0xFFFFFFFFu && (new_count_ != count_ || (writes && base_.claimed != count_)))
        set_le32(header_.numbytes, static_cast<uint32_t>(new_count_));
}

// After a failed header, replacements stand: they are sound, and the next
// run's re-delivery moves the header's time up to them. They keep the text
// they point at.
void group_update::undo(bool header_written) {
    bool replacements_stand = false;
    if (header_written) {
        f_.pwrite_all(&base_.header, rec, 0);
        replacements_stand = !spans_.empty();
        spans_.clear();
    }
    spans_.insert(spans_.end(), appended_spans_.begin(), appended_spans_.end());
    put_back(f_, spans_, base_.size);
    bool text_stands = false;
    for (const settled& k : work_)
        text_stands = text_stands || (replacements_stand && k.appends_text && k.index <= count_);
    if (appended_text_ && !text_stands)
        undo_append(added_to_);
    forget_listings(memory_);
    refuse_rest(no_listing_update_);
}

// Replacements where they stand, the new entries behind the count in one
// write, then one flush for all; then the header. False, all of it undone,
// when a write fails.
bool group_update::write_entries() {
    if (new_count_ > 0xFFFFFFFFu) {
        undo(false);
        return false;
    }
    bool ok = true;
    bool wrote = false;
    for (const settled& k : work_) {
        if (k.unchanged || k.index > count_)
            continue;
        wrote = true;
        ok = ok && write_span(f_, reinterpret_cast<const char*>(&k.m->w->entry), rec, k.index * rec,
                              spans_);
    }
    if (!appended_.empty()) {
        wrote = true;
        ok = ok && write_span(f_, appended_.data(), appended_.size(), (count_ + 1) * rec,
                              appended_spans_);
    }
    if (!ok || (wrote && !f_.sync())) {
        undo(false);
        return false;
    }
    if (!same_record(header_, base_.header) && !write_rec(f_, header_, 0)) {
        // A header whose flush failed may still have reached the file.
        undo(true);
        return false;
    }
    return true;
}

void group_update::note_entered() {
    uint64_t counted = count_;
    const dos::file_id written = f_.id();
    for (settled& k : work_) {
        group_member& m = *k.m;
        entry_written(memory_, written, p_.path, k.index, k.aligned, header_, new_count_);
        m.entered = true;
        m.added = !k.unchanged && k.index > count_;
        if (m.added)
            ++counted;
        m.count_after = m.added ? counted : new_count_;
    }
}

// Text that no entry points at any more: gone in one rewrite for the group,
// after the header.
void group_update::remove_unused_texts() {
    std::vector<ext_record> unused;
    const settled* first_remover = nullptr;
    for (settled& k : work_) {
        if (!k.removes_text)
            continue;
        ext_file e = read_ext(memory_, p_.ext, view_.ext_at, k.aligned, k.m->w->plain);
        if (ext_refusal(e).refused) {
            k.m->entered = false;
            k.m->line = no_ext_update_;
            continue;
        }
        if (first_remover == nullptr && !e.of_name.empty())
            first_remover = &k;
        unused.insert(unused.end(), e.of_name.begin(), e.of_name.end());
    }
    if (first_remover != nullptr &&
        !rewrite_without(memory_, p_, f_, *first_remover, unused, std::string())) {
        for (settled& k : work_)
            if (k.removes_text) {
                k.m->entered = false;
                k.m->line = no_ext_update_;
            }
    }
}

}  // namespace

void enter_group(run_memory& memory, listing_plan& p, dos::file& f,
                 std::vector<group_member>& members) {
    group_update(memory, p, f, members).run();
}

}  // namespace bbsfiles
