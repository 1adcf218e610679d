// The listing update over arbitrary listing and .EXT bytes, against a model
// of what the BBS reads written out here on its own: the header's count
// capped at the whole records, the entry looked for at records 1..count and
// count + 1 in the aligned and the plain form of its name, the .EXT file
// parsed record by record with its cut-short tail, the header's time moved
// up to that of the entry written or left, never back. Both files must end
// in exactly the bytes the model gives, and the console in exactly its line.
//
// Input: a flags byte (1: the ticket has LDesc lines, 2: the copy is already
// in place, 4: there is a .EXT file), the file's length (LE32), a name length
// byte and the name (a name that is no valid 8.3 name becomes FILE.ZIP, as
// only those reach the listing in a run), with flag 4 the .EXT file's length
// (LE16) and bytes, then the listing.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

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

std::string entry_bytes(const std::string& name, uint32_t length, bool described) {
    std::string e(rec, '\0');
    e.replace(name_at, 12, aligned(name));
    e.replace(description_at, description.size(), description);
    e.replace(date_at, date.size(), date);
    e.replace(upby_at, 7, "QEL-Tic");
    put16(e, ownerusr_at, 1);
    put16(e, mask_at, described ? 0x0800 : 0);
    put32(e, daten_at, 1);
    put32(e, numbytes_at, length);
    return e;
}

std::string ext_record(const std::string& name, std::string_view text) {
    std::string r(ext_head, '\0');
    r.replace(0, 12, aligned(name));
    put16(r, 13, static_cast<uint16_t>(text.size()));
    return r.append(text);
}

// The .EXT file as the update reads it.
struct ext_model {
    bool broken = false;
    size_t whole_end = 0;   // behind the last whole record
    std::string without;    // its whole records but those of the name
    size_t of_name = 0;     // records of the name
    std::string_view text;  // the last record of the name's text
};

ext_model parse_ext(std::string_view b, std::string_view a, std::string_view p) {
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
        std::string_view name = text_at(b, pos, 13);
        if (name == a || name == p) {
            ++m.of_name;
            m.text = b.substr(pos + ext_head, len);
        } else {
            m.without.append(b.substr(pos, ext_head + len));
        }
        pos += ext_head + len;
    }
    m.whole_end = pos;
    return m;
}

struct outcome {
    std::string listing;
    std::optional<std::string> ext;
    std::string said;
    uint64_t index = 0;      // the record the entry goes to
    bool found = false;      // the entry of the name is there already
    bool unchanged = false;  // a re-delivery left as it stands
};

outcome model(const world& w, std::string_view listing, const std::optional<std::string>& ext,
              const std::string& name, uint32_t length, bool ldesc, bool in_place) {
    outcome o{std::string(listing), ext, ""};
    if (listing.size() < rec) {
        o.said = w.listing + " has no header record, skipping\n";
        return o;
    }
    const std::string a = aligned(name), p = upper(name);
    uint64_t records = listing.size() / rec - 1;
    uint32_t claimed = get32(listing, numbytes_at);
    uint64_t count = std::min<uint64_t>(claimed, records);
    uint64_t index = count + 1;
    for (uint64_t i = 1; i <= std::min(count + 1, records); ++i) {
        std::string_view n = text_at(listing, i * rec + name_at, 13);
        if (n == a || n == p) {
            index = i;
            o.found = true;
            break;
        }
    }
    o.index = index;
    ext_model e = ext ? parse_ext(*ext, a, p) : ext_model{};
    if (e.broken) {
        o.said = "Could not update " + w.ext + ", skipping\n";
        return o;
    }
    o.said = "Finished updating directory entry, removing old files\n";
    if (in_place && index <= count) {
        std::string_view old = listing.substr(index * rec, rec);
        bool described = get16(old, mask_at) & 0x0800;
        o.unchanged = text_at(old, name_at, 13) == a && get32(old, numbytes_at) == length &&
                      text_at(old, description_at, 59) == description &&
                      (ldesc ? described && e.of_name == 1 && e.text == ext_text
                             : !described && e.of_name == 0);
        // A header older than the entry left there is moved up to it.
        if (o.unchanged) {
            put32(o.listing, daten_at, std::max(get32(listing, daten_at), get32(old, daten_at)));
            return o;
        }
    }
    if (ldesc)
        o.ext = e.of_name == 0
                    ? (ext ? ext->substr(0, e.whole_end) : "") + ext_record(name, ext_text)
                    : e.without + ext_record(name, ext_text);
    else if (e.of_name > 0)
        o.ext = e.without;
    size_t at = index * rec;
    if (o.listing.size() < at + rec)
        o.listing.resize(at + rec);
    o.listing.replace(at, rec, entry_bytes(name, length, ldesc));
    // The entry written is made at time 1.
    put32(o.listing, daten_at, std::max<uint32_t>(get32(listing, daten_at), 1));
    if (index == count + 1)
        put32(o.listing, numbytes_at, static_cast<uint32_t>(count + 1));
    else if (claimed != count)
        put32(o.listing, numbytes_at, static_cast<uint32_t>(count));
    return o;
}

std::optional<std::string> read_if_there(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0)
        return std::nullopt;
    return scratch::read_file(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() < 6)
        return -1;
    bool ldesc = in[0] & 1, in_place = in[0] & 2, has_ext = in[0] & 4;
    uint32_t length = get32(in, 1);
    size_t at = 6;
    size_t name_len = std::min<size_t>(static_cast<uint8_t>(in[5]) % 13, in.size() - at);
    std::string name(in.substr(at, name_len));
    at += name_len;
    if (!dos::valid_83_name(name))
        name = "FILE.ZIP";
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
    outcome want = model(w, old, ext, name, length, ldesc, in_place);

    ticket::Ticket t;
    t.area = "FUZZAREA";
    t.filename = name;
    t.description = description;
    if (ldesc)
        t.ldesc = {"fuzzed", "  text"};
    bbsfiles::wanted_entry entry;
    entry.entry = bbsfiles::make_entry(t, length, 1, date);
    entry.plain = bbsfiles::plain_name(name);
    entry.ext_text = bbsfiles::extended_description(t);
    entry.copy_in_place = in_place;
    bool skips = want.said.find("skipping") != std::string::npos;
    // What the check and the run learn of the files, as one run keeps it.
    bbsfiles::run_memory memory;

    {
        // What --check says, from the same plan, and it writes nothing.
        bbsfiles::listing_plan check = bbsfiles::plan_listing(memory, w.ar, &entry).plan;
        FUZZ_CHECK((check.problem.refused ? check.problem.line : "") == (skips ? want.said : ""));
        FUZZ_CHECK(skips || check.unchanged == want.unchanged);
        if (old.size() >= rec) {
            FUZZ_CHECK(check.scan.size == old.size());
            FUZZ_CHECK(memcmp(&check.scan.header, old.data(), rec) == 0);
            FUZZ_CHECK(check.scan.what == (want.found ? bbsfiles::listing_scan::found
                                                      : bbsfiles::listing_scan::not_found));
            FUZZ_CHECK(check.scan.index == want.index);
            FUZZ_CHECK(!want.found ||
                       memcmp(&check.scan.old, old.data() + want.index * rec, rec) == 0);
        }
    }
    FUZZ_CHECK(scratch::read_file(w.listing) == old);
    FUZZ_CHECK(read_if_there(w.ext) == ext);

    std::ostringstream out;
    dos::console con(out);
    bbsfiles::planned_listing plan = bbsfiles::plan_listing(memory, w.ar, nullptr);
    bool ok = bbsfiles::update_listing(memory, plan.plan, plan.f, entry, con);
    std::string now = scratch::read_file(w.listing);

    FUZZ_CHECK(ok == !skips);
    FUZZ_CHECK(out.str() == want.said);
    FUZZ_CHECK(read_if_there(w.ext) == want.ext);
    FUZZ_CHECK(now.size() == want.listing.size());
    FUZZ_CHECK(now == want.listing);
    return 0;
}
