// Judging Replaces patterns and retiring what they name.
#include "bbsfiles/replaces.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>

#include "bbsfiles/dirs.h"
#include "bbsfiles/entry.h"
#include "bbsfiles/ext.h"
#include "bbsfiles/listing.h"
#include "bbsfiles/listing_cut.h"
#include "bbsfiles/listing_index.h"
#include "bbsfiles/placement.h"
#include "bbsfiles/record_scan.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/dos_remove.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr std::string_view msg_too_broad = "Replaces %s in %s is too broad, ignored\n";
constexpr std::string_view msg_not_a_name = "Replaces %s in %s is not a file name, ignored\n";
constexpr std::string_view msg_not_plain = "Not removing %s (not a plain file)\n";
constexpr std::string_view msg_removed = "Removed %s, replaced by %s\n";
constexpr std::string_view msg_no_remove = "Could not remove %s, skipping\n";
constexpr std::string_view msg_newer = "Not retiring %s: its file is newer than %s\n";

// Splits at the first dot. Any further dot stays in `ext`, and without a dot `base` is the whole
// text and `ext` is empty.
void split_part(std::string_view s, std::string_view& base, std::string_view& ext, bool& dot) {
    size_t at = s.find('.');
    dot = at != std::string_view::npos;
    base = s.substr(0, at);
    ext = dot ? s.substr(at + 1) : std::string_view();
}

// The part with "?" made a letter and a last "*" dropped (a part that was
// only "*" becomes one letter), for the character and length rules of a
// name; empty when a "*" stands anywhere but last.
std::string stand_in(std::string_view part, bool& ok) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '*') {
            if (i + 1 != part.size())
                ok = false;
            if (out.empty())
                out.push_back('X');
            break;
        }
        out += part[i] == '?' ? 'X' : part[i];
    }
    return out;
}

// Compares one part without regard to letter case. "*" accepts whatever is left, even nothing,
// while "?" needs a character: "AB?" fails on "AB" because the part is used up at i = 2.
bool match_part(std::string_view pattern, std::string_view part) {
    size_t i = 0;
    for (char p : pattern) {
        if (p == '*')
            return true;
        if (i >= part.size() || (p != '?' && text::upper(p) != text::upper(part[i])))
            return false;
        ++i;
    }
    // Without this, "AB" would also match "ABC", where i ends at 2 of 3 characters.
    return i == part.size();
}

// A listed name without the aligned form's padding: "A       .ZIP" is
// "A.ZIP", "README  .   " is "README". Blanks anywhere else stay, so such
// a name is no 8.3 name and matches nothing.
std::string plain_form(std::string_view listed) {
    if (listed.size() != 12 || listed[8] != '.')
        return std::string(listed);
    std::string base = text::strip_trailing(listed.substr(0, 8), " ");
    std::string ext = text::strip_trailing(listed.substr(9), " ");
    return ext.empty() ? base : base + "." + ext;
}

// Strictly newer: files with equal seconds and nanoseconds are not newer than each other.
bool newer(const dos::file_id& f, const dos::file_id& than) {
    return f.mtime_sec > than.mtime_sec ||
           (f.mtime_sec == than.mtime_sec && f.mtime_nsec > than.mtime_nsec);
}

// The upper-cased names a run entered into one listing. A backlog of tens of
// thousands of tickets is kept as twelve-byte keys in one open-addressing
// table (an 8.3 name fills twelve at most; all zeros marks an empty slot),
// not a string and a tree node each.
class entered_names {
  public:
    using key = std::array<char, 12>;

    // False for a name no key can hold, which is no name a ticket files.
    static bool key_of(std::string_view upper, key& k) {
        if (upper.empty() || upper.size() > k.size())
            return false;
        k.fill('\0');
        std::copy(upper.begin(), upper.end(), k.begin());
        return true;
    }
    bool contains(const key& k) const {
        if (slots_.empty())
            return false;
        for (size_t i = slot(k); slots_[i] != key{}; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i] == k)
                return true;
        return false;
    }
    void insert(const key& k) {
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow();
        size_t i = slot(k);
        for (; slots_[i] != key{}; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i] == k)
                return;
        slots_[i] = k;
        ++used_;
    }

  private:
    size_t slot(const key& k) const {
        return static_cast<size_t>(text::fnv1a(std::string_view(k.data(), k.size()))) &
               (slots_.size() - 1);
    }
    void grow() {
        std::vector<key> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, key{});
        used_ = 0;
        for (const key& k : old)
            if (k != key{})
                insert(k);
    }
    std::vector<key> slots_;
    size_t used_ = 0;
};

// The names, upper-cased and without blanks, that other listings kept in
// the same host directory count among 1..count. A listing that cannot be
// read there lists, for safety, every name.
struct shared_names {
    bool all = false;
    std::set<std::string> names;
};
shared_names names_beside(run_memory& m, const config::arearec& ar, const std::string& directory) {
    shared_names out;
    std::optional<std::string> host = dos::host_path(directory);
    dos::file_id dir = host ? dos::id_of(*host, true) : dos::file_id{};
    const std::vector<directory_record>* table = all_directories(m);
    // Without the directory table there is no telling which listings share the directory, so every
    // name counts as listed.
    if (table == nullptr) {
        out.all = true;
        return out;
    }
    for (const directory_record& d : *table) {
        if (text::equal_nocase(d.listing, ar.wwiv_filename))
            continue;
        std::optional<std::string> other = dos::host_path(d.path);
        if (!other || !dos::same_file(dir, dos::id_of(*other, true)))
            continue;
        dos::file f = dos::open_read(config::datadir + d.listing + ".DIR");
        listing_scan s = scan_header(f);
        bool ok = f.is_open() && s.what == listing_scan::not_found &&
                  (s.count == 0 || each_record(f, 1, s.count, [&](uint64_t, const uploadsrec& r) {
                       out.names.insert(text::to_upper(plain_form(field(r.filename))));
                       // Returning false keeps each_record going; true would end the scan at the
                       // first name and leave the set short.
                       return false;
                   }));
        // A listing whose file does not exist shows no names, so ENOENT alone does not block
        // deletions.
        if (!ok && !(f.error() == ENOENT))
            out.all = true;
    }
    return out;
}

// The run log, the run lock, and whatever is in the inbound directory or
// the BBS's own directories are never the BBS's files to delete.
bool own_file(run_memory& m, const std::string& host, const std::string& directory) {
    if (run_file(m, host) || own_directory(m, directory))
        return true;
    std::optional<std::string> bbs = dos::host_path(directory);
    std::optional<std::string> inbound = dos::host_path(config::ticdir);
    return bbs && inbound &&
           dos::same_file(dos::id_of(*bbs, true),
                          dos::id_of(inbound->empty() ? "." : *inbound, true));
}

// Takes every .EXT record of the names out, in one rewrite.
bool remove_ext_names(run_memory& m, dos::file& listing, const config::arearec& ar,
                      const std::vector<std::string>& names) {
    ext_file e;
    std::vector<ext_record> gone;
    for (const std::string& n : names) {
        e = read_ext(m, ext_path(ar), n, n);
        if (e.what != ext_file::readable)
            return false;
        gone.insert(gone.end(), e.of_name.begin(), e.of_name.end());
    }
    e.of_name = std::move(gone);
    return rewrite_ext(e, std::string(), listing);
}

}  // namespace

struct entered_memo {
    std::map<std::string, entered_names, std::less<>> by_listing;
};

void drop(entered_memo* m) {
    delete m;
}

// NOREPLACES on an area beats everything else, and REPLACES turns the feature on there even when
// the global setting is off.
bool replaces_wanted(const config::arearec& ar) {
    if (ar.has_option("NOREPLACES"))
        return false;
    return ar.has_option("REPLACES") || config::replaces;
}

// Wanting it is not enough: with no links configured, Replaces stays off.
bool replaces_on(const config::arearec& ar) {
    return replaces_wanted(ar) && config::links_present && !config::links.empty();
}

pattern_kind classify_pattern(std::string_view pattern) {
    std::string_view base, ext;
    bool dot = false;
    split_part(pattern, base, ext, dot);
    bool ok = true;
    std::string name = stand_in(base, ok);
    if (dot) {
        name += '.';
        name += stand_in(ext, ok);
    }
    // valid_83_name refuses drives, separators, a second dot and blanks.
    if (!ok || !dos::valid_83_name(name) || dos::device_name(pattern) ||
        (dot && text::equal_nocase(ext, "TIC")))
        return pattern_kind::invalid;
    return pattern.find_first_of("?*") == std::string_view::npos ? pattern_kind::plain
                                                                 : pattern_kind::wildcard;
}

// Base and extension are matched apart, so a "*" does not reach across the dot: "AB*" matches
// "AB1" but not "AB1.ZIP", while "AB*.*" matches both.
bool pattern_matches(std::string_view pattern, std::string_view name) {
    std::string_view pbase, pext, nbase, next;
    bool pdot, ndot;
    split_part(pattern, pbase, pext, pdot);
    split_part(name, nbase, next, ndot);
    return match_part(pbase, nbase) && match_part(pext, next);
}

// Sorts the ticket's patterns into those to act on and ready-made lines for those ignored, which
// retire prints later. With Replaces off for the area the plan stays empty.
replaces_plan judge_replaces(const ticket::Ticket& t, std::string_view ticket_name,
                             const config::arearec& ar) {
    replaces_plan rp;
    rp.on = replaces_on(ar);
    if (!rp.on)
        return rp;
    for (const std::string& p : t.replaces) {
        pattern_kind k = classify_pattern(p);
        std::string_view base = std::string_view(p).substr(0, p.find('.'));
        if (k == pattern_kind::invalid)
            rp.ignored.push_back(dos::format(msg_not_a_name, {text::printable(p), ticket_name}));
        else if (k == pattern_kind::wildcard &&
                 (base.find_first_not_of("?*") == std::string_view::npos ||
                  !pattern_matches(p, t.filename)))
            rp.ignored.push_back(dos::format(msg_too_broad, {text::printable(p), ticket_name}));
        else
            rp.patterns.push_back(p);
    }
    return rp;
}

bool plan_retirement(run_memory& m, dos::file& f, const std::string& listing_path,
                     const config::arearec& ar, const replaces_plan& rp, const delivery& d,
                     retirement& out) {
    out = {};
    if (!rp.on || rp.patterns.empty())
        return true;
    listing_scan s = scan_header(f);
    if (s.what != listing_scan::not_found)
        return false;
    std::string aligned = aligned_name(d.filename), plain = plain_name(d.filename);
    std::string delivered = text::to_upper(d.filename);
    // Text of a matched name that no entry shows any more goes too, so a
    // rerun after a cut-off run still finds it. Those names are read first,
    // so the scan keeps only them of the names it sees stay, however long
    // the listing.
    ext_file ext = read_ext(m, ext_path(ar), {}, {});
    if (ext.what != ext_file::missing && ext.what != ext_file::readable)
        return false;
    std::vector<std::pair<std::string, std::string>> unshown;  // upper-cased name, name field
    std::set<std::string> unshown_names, staying;  // of those, the names still listed afterwards
    if (ext.what == ext_file::readable)
        for (const std::string& n : record_names(ext)) {
            std::string name = plain_form(n);
            std::string upper = text::to_upper(name);
            if (upper == delivered || !dos::valid_83_name(name))
                continue;
            if (std::any_of(rp.patterns.begin(), rp.patterns.end(),
                            [&](const std::string& p) { return pattern_matches(p, name); })) {
                unshown.emplace_back(upper, n);
                unshown_names.insert(upper);
            }
        }
    auto stays = [&](const std::string& upper) {
        if (unshown_names.count(upper) != 0)
            staying.insert(upper);
    };
    bool own_seen = false;
    const entered_names* this_run = nullptr;
    if (m.entered) {
        auto it = m.entered->by_listing.find(listing_path);
        if (it != m.entered->by_listing.end())
            this_run = &it->second;
    }
    entered_names::key k;
    bool unseen = false;
    std::set<std::string> newer_seen;  // upper-cased
    bool ok = s.count == 0 || each_record(f, 1, s.count, [&](uint64_t i, const uploadsrec& r) {
                  std::string_view listed = field(r.filename);
                  std::string name = plain_form(listed);
                  std::string upper = text::to_upper(name);
                  // The delivery's own entry: the first of its name, as the
                  // update finds it.
                  bool own = !own_seen && (listed == aligned || listed == plain);
                  own_seen = own_seen || own;
                  const std::string* by = nullptr;
                  retiree e;
                  e.index = i;
                  e.record = r;
                  e.name = name;
                  e.dos_path = d.directory + name;
                  bool looked = false;
                  bool held_newer = false;
                  bool same_name = upper == delivered;
                  for (const std::string& p : rp.patterns) {
                      if (own || !dos::valid_83_name(name) || !pattern_matches(p, name))
                          continue;
                      if (!looked) {
                          std::optional<dos::host_file> h = dos::resolve(e.dos_path);
                          e.host = h ? h->path : std::string();
                          e.file = h ? dos::id_of(h->path, false) : dos::file_id{};
                          // A file that cannot be looked at may be there: its
                          // entry must not go while it stays, unlisted.
                          unseen = unseen || (h && !e.file.exists && !dos::absent(e.file));
                          looked = true;
                      }
                      // A backlog in ticket order, or a hub sending an old
                      // version again, must not retire the newer file.
                      if (classify_pattern(p) == pattern_kind::wildcard && !same_name) {
                          if (this_run != nullptr && entered_names::key_of(upper, k) &&
                              this_run->contains(k))
                              continue;
                          if (e.file.exists && newer(e.file, d.inbound)) {
                              held_newer = true;
                              continue;
                          }
                      }
                      by = &p;
                      break;
                  }
                  if (by == nullptr) {
                      // A sysop reading the log learns why nothing went.
                      if (held_newer && newer_seen.insert(upper).second)
                          out.newer.push_back(name);
                      stays(upper);
                      return false;
                  }
                  e.pattern = *by;
                  if (same_name || !e.file.exists) {
                      e.host.clear();
                  } else if (!e.file.regular || own_file(m, e.host, d.directory)) {
                      e.kept = true;
                      stays(upper);
                  }
                  out.entries.push_back(std::move(e));
                  return false;
              });
    if (!ok || unseen)
        return false;
    // Another listing of the same host directory still shows the file.
    bool deleting = std::any_of(out.entries.begin(), out.entries.end(),
                                [](const retiree& e) { return !e.host.empty() && !e.kept; });
    if (deleting) {
        shared_names beside = names_beside(m, ar, d.directory);
        for (retiree& e : out.entries)
            if (beside.all || beside.names.count(text::to_upper(e.name)) != 0)
                e.host.clear();
    }
    for (const auto& [upper, n] : unshown)
        if (staying.count(upper) == 0)
            out.ext_names.push_back(n);
    return true;
}

std::string kept_line(const retiree& r) {
    return dos::format(msg_not_plain, {r.dos_path});
}

std::string newer_line(const std::string& name, const delivery& d) {
    return dos::format(msg_newer, {name, d.filename});
}

retired retire(run_memory& m, dos::file& f, const std::string& host, const config::arearec& ar,
               const replaces_plan& rp, const delivery& d) {
    retired out;
    if (!rp.on)
        return out;
    auto wait = [&](std::string_view format, const std::string& what) {
        out.lines.push_back(dos::format(format, {what}));
        out.done = false;
        return out;
    };
    out.lines = rp.ignored;
    if (rp.patterns.empty())
        return out;
    std::string path = listing_path(ar);
    retirement r;
    if (!plan_retirement(m, f, path, ar, rp, d, r))
        return wait(msg_no_update, path);
    for (const std::string& n : r.newer) out.log_lines.push_back(newer_line(n, d));
    for (const retiree& e : r.entries)
        if (e.kept)
            out.lines.push_back(kept_line(e));
    // Files first: a cut-off run leaves entries whose files are gone, which
    // the ticket's next run removes, never a file no entry shows.
    std::vector<uploadsrec> doomed;
    uint64_t first = 0;
    for (const retiree& e : r.entries) {
        if (e.kept)
            continue;
        first = first == 0 ? e.index : first;
        doomed.push_back(e.record);
        if (!e.host.empty() && dos::remove_if_unchanged(e.host, e.file) != dos::removal::removed)
            return wait(msg_no_remove, e.dos_path);
    }
    std::optional<std::string> dir = dos::host_path(d.directory);
    if (!doomed.empty() && (!dir || !dos::sync_dir(*dir)))
        return wait(msg_no_flush, d.directory);
    if (cut_result c = remove_entries(m, f, host, doomed, first); c != cut_result::done)
        return wait(c == cut_result::unaccountable ? msg_cut_stuck : msg_no_update, path);
    if (!r.ext_names.empty() && !remove_ext_names(m, f, ar, r.ext_names))
        return wait(msg_no_update, ext_path(ar));
    for (const retiree& e : r.entries)
        if (!e.kept)
            out.lines.push_back(dos::format(msg_removed, {e.name, d.filename}));
    return out;
}

void entered_this_run(run_memory& m, const std::string& listing_path, std::string_view filename) {
    entered_names::key k;
    if (!entered_names::key_of(text::to_upper(filename), k))
        return;
    if (!m.entered)
        m.entered.reset(new entered_memo);
    m.entered->by_listing[listing_path].insert(k);
}

}  // namespace bbsfiles
