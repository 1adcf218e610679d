// The listing update over arbitrary listing and .EXT bytes, against a model
// of what the BBS reads written out here on its own: the header's count
// capped at the whole records, each entry looked for at records 1..count and
// count + 1 in the aligned and the plain form of its name, the .EXT file
// parsed record by record with its cut-short tail, the header's time moved
// up to that of the newest entry written or left, never back. One ticket
// goes through the update of one entry; a group of up to eight through one
// commit of the listing, where names found among the counted records are
// replaced in place and the others appended behind the count in the group's
// order. Both files must end in exactly the bytes the model gives, and each
// ticket's console line must be exactly its line.
//
// Input: a flags byte (1: the ticket has LDesc lines, 2: the copy is already
// in place, 4: there is a .EXT file, 8: a group), the file's length (LE32), a
// name length byte and the name (a name that is no valid 8.3 name becomes
// FILE.ZIP, as only those reach the listing in a run); with flag 8 a byte
// whose value mod 8 is the number of further tickets, each a flags byte (1
// and 2 as above), the file's length and its time (LE32 each), a name length
// byte and the name (FILEn.ZIP for the n-th when not valid; one the group
// already has is left out); in a group, flag 16 of any ticket refuses it
// before the commit and flag 32 gives it other LDesc text; with flag 4 the
// .EXT file's length (LE16) and bytes, then the listing.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/entry.h"
#include "bbsfiles/listing_commit.h"
#include "bbsfiles/records.h"
#include "config/config.h"
#include "dos/console.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "scratch.h"

namespace {

using bbsfiles::uploadsrec;

constexpr size_t rec = sizeof(uploadsrec);
constexpr size_t name_at = offsetof(uploadsrec, filename);
constexpr size_t description_at = offsetof(uploadsrec, description);
constexpr size_t date_at = offsetof(uploadsrec, date);
constexpr size_t upby_at = offsetof(uploadsrec, upby);
constexpr size_t ownerusr_at = offsetof(uploadsrec, ownerusr);
constexpr size_t mask_at = offsetof(uploadsrec, mask);
constexpr size_t daten_at = offsetof(uploadsrec, daten);
constexpr size_t numbytes_at = offsetof(uploadsrec, numbytes);
constexpr size_t ext_head = 15;

const std::string description = "fuzzed";
const std::string date = "12/24/26";
const std::string ext_text = "fuzzed\r\n  text";  // what the LDesc lines below make
const std::string other_text = "other\r\n  lines";

struct world {
    scratch::dir dir;
    std::string data = dir.sub("data");
    std::string in = dir.sub("in");  // stays empty: nothing of the scratch goes
    config::arearec ar{"FUZZ", "FUZZAREA"};
    std::string listing = data + "FUZZ.DIR";
    std::string ext = data + "FUZZ.EXT";

    world() {
        dos::clear_drives();
        config::datadir = data;
        config::ticdir = in;
    }
};

uint32_t get32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
    return v;
}

uint16_t get16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

void put32(std::string& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A text field up to its NUL, at most `width` bytes.
std::string_view text_at(std::string_view b, size_t at, size_t width) {
    std::string_view f = b.substr(at, width);
    return f.substr(0, f.find('\0'));
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// "A.ZIP" -> "A       .ZIP", "README" -> "README  .   ".
std::string aligned(std::string_view name) {
    size_t dot = name.find('.');
    std::string base(name.substr(0, dot));
    std::string ext(dot == std::string_view::npos ? "" : name.substr(dot + 1));
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return upper(base + "." + ext);
}

std::string entry_bytes(const std::string& name, uint32_t length, uint32_t time, bool described) {
    std::string e(rec, '\0');
    e.replace(name_at, 12, aligned(name));
    e.replace(description_at, description.size(), description);
    e.replace(date_at, date.size(), date);
    e.replace(upby_at, 7, "QEL-Tic");
    put16(e, ownerusr_at, 1);
    put16(e, mask_at, described ? 0x0800 : 0);
    put32(e, daten_at, time);
    put32(e, numbytes_at, length);
    return e;
}

std::string ext_record(const std::string& name, std::string_view text) {
    std::string r(ext_head, '\0');
    r.replace(0, 12, aligned(name));
    put16(r, 13, static_cast<uint16_t>(text.size()));
    return r.append(text);
}

// The .EXT file as the update reads it: its whole records in file order.
struct ext_model {
    struct record {
        std::string_view name, bytes, text;
    };
    bool broken = false;
    size_t whole_end = 0;  // behind the last whole record
    std::vector<record> records;
};

ext_model parse_ext(std::string_view b) {
    ext_model m;
    size_t pos = 0;
    while (b.size() - pos >= ext_head) {
        uint16_t len = get16(b, pos + 13);
        if (len & 0x8000) {
            m.broken = true;
            return m;
        }
        if (b.size() - pos - ext_head < len) {
            m.broken = len > 1600;
            break;
        }
        m.records.push_back(
            {text_at(b, pos, 13), b.substr(pos, ext_head + len), b.substr(pos + ext_head, len)});
        pos += ext_head + len;
    }
    m.whole_end = pos;
    return m;
}

// One ticket of the group, as the input gives it.
struct member {
    std::string name;
    uint32_t length = 0;
    uint32_t time = 1;
    bool ldesc = false;
    bool in_place = false;
    std::string text = ext_text;  // with `ldesc`
    std::string refused;          // refused before the commit, with this line
};

struct member_outcome {
    std::string said;
    uint64_t index = 0;      // the record the check finds for it: found, or count + 1
    bool found = false;      // the entry of the name is there already
    bool unchanged = false;  // a re-delivery left as it stands
    size_t texts = 0;        // .EXT records of its name
    bool added = false;
    uint64_t count_after = 0;
};

struct outcome {
    std::string listing;
    std::optional<std::string> ext;
    std::string refusal;  // the line every member skips with, if any
    std::vector<member_outcome> members;
};

// Every member's finding is taken from the files as they were before the
// commit: the group's own writes never move where another member goes.
outcome model(const world& w, std::string_view listing, const std::optional<std::string>& ext,
              const std::vector<member>& ms) {
    outcome o{std::string(listing), ext, "", std::vector<member_outcome>(ms.size())};
    auto refuse_all = [&](const std::string& line) {
        o.refusal = line;
        for (size_t i = 0; i < ms.size(); ++i)
            o.members[i].said = ms[i].refused.empty() ? line : ms[i].refused;
    };
    if (listing.size() < rec) {
        refuse_all(w.listing + " has no header record, skipping\n");
        return o;
    }
    uint64_t records = listing.size() / rec - 1;
    uint32_t claimed = get32(listing, numbytes_at);
    uint64_t count = std::min<uint64_t>(claimed, records);
    for (size_t i = 0; i < ms.size(); ++i) {
        const std::string a = aligned(ms[i].name), p = upper(ms[i].name);
        member_outcome& mo = o.members[i];
        mo.index = count + 1;
        for (uint64_t r = 1; r <= std::min(count + 1, records); ++r) {
            std::string_view n = text_at(listing, r * rec + name_at, 13);
            if (n == a || n == p) {
                mo.index = r;
                mo.found = true;
                break;
            }
        }
    }
    ext_model e = ext ? parse_ext(*ext) : ext_model{};
    if (e.broken) {
        refuse_all("Could not update " + w.ext + ", skipping\n");
        return o;
    }
    // What each member finds, the check's answer too.
    for (size_t i = 0; i < ms.size(); ++i) {
        const member& m = ms[i];
        member_outcome& mo = o.members[i];
        const std::string a = aligned(m.name), p = upper(m.name);
        std::string_view text;
        for (const ext_model::record& r : e.records)
            if (r.name == a || r.name == p) {
                ++mo.texts;
                text = r.text;
            }
        if (m.in_place && mo.found && mo.index <= count) {
            std::string_view old = listing.substr(mo.index * rec, rec);
            bool described = get16(old, mask_at) & 0x0800;
            mo.unchanged = text_at(old, name_at, 13) == a && get32(old, numbytes_at) == m.length &&
                           text_at(old, description_at, 59) == description &&
                           (m.ldesc ? described && mo.texts == 1 && text == m.text
                                    : !described && mo.texts == 0);
        }
    }
    uint32_t header_time = get32(listing, daten_at);
    uint64_t next = count + 1;
    bool writes = false;
    std::vector<std::pair<std::string, std::string>> text_dropped;  // both forms of a name
    std::string text_changed, text_added;
    for (size_t i = 0; i < ms.size(); ++i) {
        const member& m = ms[i];
        member_outcome& mo = o.members[i];
        if (!m.refused.empty()) {
            mo.said = m.refused;
            continue;
        }
        mo.said = "Finished updating directory entry, removing old files\n";
        // A header older than the entry left there is moved up to it.
        if (mo.unchanged) {
            header_time = std::max(header_time, get32(listing, mo.index * rec + daten_at));
            continue;
        }
        writes = true;
        header_time = std::max(header_time, m.time);
        if (m.ldesc && mo.texts == 0)
            text_added += ext_record(m.name, m.text);
        else if (m.ldesc)
            text_changed += ext_record(m.name, m.text);
        if (mo.texts > 0)
            text_dropped.emplace_back(aligned(m.name), upper(m.name));
        uint64_t at = mo.found && mo.index <= count ? mo.index : next++;
        mo.added = at > count;
        if (o.listing.size() < (at + 1) * rec)
            o.listing.resize((at + 1) * rec);
        o.listing.replace(at * rec, rec, entry_bytes(m.name, m.length, m.time, m.ldesc));
    }
    uint64_t new_count = next - 1, counted = count;
    for (size_t i = 0; i < ms.size(); ++i)
        if (ms[i].refused.empty())
            o.members[i].count_after = o.members[i].added ? ++counted : new_count;
    put32(o.listing, daten_at, header_time);
    if (writes)
        put32(o.listing, numbytes_at, static_cast<uint32_t>(new_count));
    // The .EXT: every whole record of a name that gets other text or none
    // gone, the changed texts behind the rest, then the added ones.
    if (!text_dropped.empty() || !text_added.empty()) {
        std::string kept;
        for (const ext_model::record& r : e.records) {
            bool drop = false;
            for (const auto& [a, p] : text_dropped) drop = drop || r.name == a || r.name == p;
            if (!drop)
                kept.append(r.bytes);
        }
        o.ext = kept + text_changed + text_added;
    }
    return o;
}

std::optional<std::string> read_if_there(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0)
        return std::nullopt;
    return scratch::read_file(path);
}

// The ticket that makes member `m`'s entry and text.
bbsfiles::wanted_entry wanted(const member& m) {
    ticket::Ticket t;
    t.area = "FUZZAREA";
    t.filename = m.name;
    t.description = description;
    if (m.ldesc) {
        size_t cr = m.text.find("\r\n");
        t.ldesc = {m.text.substr(0, cr), m.text.substr(cr + 2)};
    }
    bbsfiles::wanted_entry entry;
    entry.entry = bbsfiles::make_entry(t, m.length, m.time, date);
    entry.plain = bbsfiles::plain_name(m.name);
    entry.ext_text = bbsfiles::extended_description(t);
    entry.copy_in_place = m.in_place;
    return entry;
}

// A member's flags in a group: 1 and 2 as the first byte's, 16 refused
// before the commit, 32 LDesc lines of the other text.
member member_of(uint8_t flags, std::string name, uint32_t length, uint32_t time, bool group) {
    member m;
    m.name = std::move(name);
    m.length = length;
    m.time = time;
    m.ldesc = flags & 1;
    m.in_place = flags & 2;
    if (group && (flags & 16))
        m.refused = "Refused before the listing's commit\n";
    if (group && (flags & 32))
        m.text = other_text;
    return m;
}

// A name length byte (mod 13) and the name, from `at`.
std::string name_at_input(std::string_view in, size_t& at) {
    size_t n = at < in.size()
                   ? std::min<size_t>(static_cast<uint8_t>(in[at]) % 13, in.size() - at - 1)
                   : 0;
    std::string name(in.substr(std::min(at + 1, in.size()), n));
    at = std::min(at + 1 + n, in.size());
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() < 6)
        return -1;
    const uint8_t flags = static_cast<uint8_t>(in[0]);
    const bool has_ext = flags & 4, group = flags & 8;
    size_t at = 5;
    std::string name = name_at_input(in, at);
    if (!dos::valid_83_name(name))
        name = "FILE.ZIP";
    std::vector<member> ms = {member_of(flags, name, get32(in, 1), 1, group)};
    if (group && at < in.size()) {
        size_t more = static_cast<uint8_t>(in[at++]) % 8;
        for (size_t k = 1; k <= more && in.size() - at >= 9; ++k) {
            uint8_t f = static_cast<uint8_t>(in[at]);
            uint32_t length = get32(in, at + 1), time = get32(in, at + 5);
            at += 9;
            std::string n = name_at_input(in, at);
            if (!dos::valid_83_name(n))
                n = "FILE" + std::to_string(k) + ".ZIP";
            // The run never groups two tickets of one name: the second waits
            // for the first one's commit.
            if (std::none_of(ms.begin(), ms.end(),
                             [&](const member& m) { return aligned(m.name) == aligned(n); }))
                ms.push_back(member_of(f, n, length, time, true));
        }
    }
    std::optional<std::string> ext;
    if (has_ext) {
        size_t n = 0;
        if (in.size() - at >= 2) {
            n = std::min<size_t>(get16(in, at), in.size() - at - 2);
            at += 2;
        }
        ext = std::string(in.substr(at, n));
        at += n;
    }
    std::string old(in.substr(at));
    scratch::write_file(w.listing, old);
    if (ext)
        scratch::write_file(w.ext, *ext);
    else
        unlink(w.ext.c_str());
    outcome want = model(w, old, ext, ms);

    std::vector<bbsfiles::wanted_entry> entries;
    for (const member& m : ms) {
        entries.push_back(wanted(m));
        FUZZ_CHECK(entries.back().ext_text == (m.ldesc ? std::optional(m.text) : std::nullopt));
    }
    // What the check and the run learn of the files, as one run keeps it.
    bbsfiles::run_memory memory;

    for (size_t i = 0; i < ms.size(); ++i) {
        // What --check says of each ticket, from the same plan, and it writes nothing.
        const member_outcome& mo = want.members[i];
        bbsfiles::listing_plan check = bbsfiles::plan_listing(memory, w.ar, &entries[i]).plan;
        FUZZ_CHECK((check.problem.refused ? check.problem.line : "") == want.refusal);
        FUZZ_CHECK(!want.refusal.empty() || check.unchanged == mo.unchanged);
        if (old.size() >= rec) {
            FUZZ_CHECK(check.scan.size == old.size());
            FUZZ_CHECK(memcmp(&check.scan.header, old.data(), rec) == 0);
            FUZZ_CHECK(check.scan.what == (mo.found ? bbsfiles::listing_scan::found
                                                    : bbsfiles::listing_scan::not_found));
            FUZZ_CHECK(check.scan.index == mo.index);
            FUZZ_CHECK(!mo.found || memcmp(&check.scan.old, old.data() + mo.index * rec, rec) == 0);
        }
    }
    FUZZ_CHECK(scratch::read_file(w.listing) == old);
    FUZZ_CHECK(read_if_there(w.ext) == ext);

    bbsfiles::planned_listing plan = bbsfiles::plan_listing(memory, w.ar, nullptr);
    if (!group) {
        // The one-ticket update, its line on the console.
        const member_outcome& mo = want.members[0];
        std::ostringstream out;
        dos::console con(out);
        bool ok = bbsfiles::update_listing(memory, plan.plan, plan.f, entries[0], con);
        FUZZ_CHECK(ok == want.refusal.empty());
        FUZZ_CHECK(out.str() == mo.said);
        FUZZ_CHECK(plan.plan.added == mo.added);
        FUZZ_CHECK(plan.plan.count_after == mo.count_after);
    } else {
        std::vector<bbsfiles::commit_member> members(ms.size());
        for (size_t i = 0; i < ms.size(); ++i) {
            members[i].w = &entries[i];
            members[i].d.filename = ms[i].name;
            members[i].refused = ms[i].refused;
        }
        std::vector<bbsfiles::commit_result> got =
            bbsfiles::commit_listing(memory, plan.plan, plan.f, members);
        FUZZ_CHECK(got.size() == ms.size());
        for (size_t i = 0; i < ms.size(); ++i) {
            const member_outcome& mo = want.members[i];
            bool filed = ms[i].refused.empty() && want.refusal.empty();
            FUZZ_CHECK(got[i].line == mo.said);
            FUZZ_CHECK(got[i].outcome ==
                       (filed ? bbsfiles::commit_outcome::filed : bbsfiles::commit_outcome::waits));
            FUZZ_CHECK(got[i].retire_lines.empty());
            FUZZ_CHECK(got[i].added == mo.added);
            FUZZ_CHECK(got[i].count_after == mo.count_after);
        }
    }
    std::string now = scratch::read_file(w.listing);
    FUZZ_CHECK(read_if_there(w.ext) == want.ext);
    FUZZ_CHECK(now.size() == want.listing.size());
    FUZZ_CHECK(now == want.listing);
    return 0;
}
