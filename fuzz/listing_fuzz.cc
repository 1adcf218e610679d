// The listing update over arbitrary listing bytes. The first input byte gives
// the length of the file name that follows it (a name that is no valid 8.3
// name becomes FILE.ZIP, as only those reach the listing in a run); the rest
// is the listing. Afterwards the listing must be untouched (no header), have
// one record replaced in place, or have grown by one record behind its last
// byte, with the header counting at most one more entry and every other byte
// as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "bbsfiles/listing.h"
#include "bbsfiles/records.h"
#include "config/config.h"
#include "dos/console.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/text.h"
#include "scratch.h"

namespace {

using bbsfiles::field;
using bbsfiles::le16;
using bbsfiles::le32;
using bbsfiles::uploadsrec;

constexpr size_t rec = sizeof(uploadsrec);
constexpr size_t daten_at = offsetof(uploadsrec, daten);

struct world {
    scratch::dir dir;
    std::string data = dir.sub("data");
    std::string in = dir.sub("in");  // stays empty: nothing of the scratch goes
    config::arearec ar{"FUZZ", "FUZZAREA"};
    std::string listing = data + "FUZZ.DIR";

    world() {
        dos::clear_drives();
        config::datadir = data;
        config::ticdir = in;
    }
};

uploadsrec record_at(std::string_view bytes, size_t index) {
    uploadsrec r;
    memcpy(&r, bytes.data() + index * rec, rec);
    return r;
}

uint32_t count_of(std::string_view bytes) {
    return le32(record_at(bytes, 0).numbytes);
}

// Bytes [from, to) of both are equal.
bool same_range(std::string_view a, std::string_view b, size_t from, size_t to) {
    return a.substr(from, to - from) == b.substr(from, to - from);
}

void check_entry(const uploadsrec& e, const std::string& name, uint32_t length) {
    FUZZ_CHECK(field(e.filename) == text::to_upper(name));
    FUZZ_CHECK(field(e.description) == "fuzzed");
    FUZZ_CHECK(field(e.upby) == "QEL-Tic");
    FUZZ_CHECK(e.filetype == 0 && le16(e.numdloads) == 0 && le16(e.ownersys) == 0);
    FUZZ_CHECK(le16(e.ownerusr) == 1 && le16(e.mask) == 0);
    FUZZ_CHECK(le32(e.numbytes) == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    if (size < 1)
        return -1;
    size_t name_len = std::min<size_t>(data[0] % 13, size - 1);
    std::string name(reinterpret_cast<const char*>(data) + 1, name_len);
    if (!dos::valid_83_name(name))
        name = "FILE.ZIP";
    std::string old(reinterpret_cast<const char*>(data) + 1 + name_len, size - 1 - name_len);
    uint32_t length = static_cast<uint32_t>(size * 2654435761u);
    scratch::write_file(w.listing, old);

    // Where the entry of that name stands: the first whole record, header
    // included, whose name equals the upper-cased name exactly.
    std::string upper = text::to_upper(name);
    size_t whole = old.size() / rec;
    size_t found = whole;
    for (size_t i = 0; i < whole && found == whole; ++i)
        if (field(record_at(old, i).filename) == upper)
            found = i;

    {
        dos::file f = dos::open_read(w.listing);
        FUZZ_CHECK(f.is_open());
        bbsfiles::listing_scan s = bbsfiles::scan_listing(f, upper);
        FUZZ_CHECK(s.size == old.size());
        if (old.size() < rec) {
            FUZZ_CHECK(s.what == bbsfiles::listing_scan::no_header);
        } else if (found < whole) {
            FUZZ_CHECK(s.what == bbsfiles::listing_scan::found && s.index == found);
            FUZZ_CHECK(memcmp(&s.old, old.data() + found * rec, rec) == 0);
        } else {
            FUZZ_CHECK(s.what == bbsfiles::listing_scan::not_found);
        }
        if (old.size() >= rec)
            FUZZ_CHECK(memcmp(&s.header, old.data(), rec) == 0);
    }

    std::ostringstream out;
    dos::console con(out);
    ticket::Ticket t;
    t.area = "FUZZAREA";
    t.filename = name;
    t.description = "fuzzed";
    bbsfiles::listing_plan plan = bbsfiles::plan_listing(w.ar, name, false);
    bool ok = bbsfiles::update_listing(plan, bbsfiles::make_entry(t, length, 1, "12/24/26"), con);
    std::string now = scratch::read_file(w.listing);

    if (old.size() < rec) {
        FUZZ_CHECK(!ok);
        FUZZ_CHECK(now == old);
        FUZZ_CHECK(out.str() == w.listing + " has no header record, skipping\n");
        return 0;
    }
    FUZZ_CHECK(ok);
    FUZZ_CHECK(out.str().rfind("Finished updating directory entry, removing old files\n", 0) == 0);
    uint32_t before = count_of(old);
    // The count goes up by one, but stays at its largest value, never wraps.
    uint32_t counted = before == 0xFFFFFFFFu ? before : before + 1;

    if (found == whole) {
        // Appended behind the last byte, and counted.
        FUZZ_CHECK(now.size() == old.size() + rec);
        check_entry(record_at(std::string_view(now).substr(old.size() % rec), whole), name, length);
        FUZZ_CHECK(same_range(now, old, 0, daten_at));
        FUZZ_CHECK(same_range(now, old, rec, old.size()));
        FUZZ_CHECK(count_of(now) == counted);
        return 0;
    }

    // Replaced in place; the header counts it when it stood right behind
    // the counted entries, or is itself the record replaced.
    FUZZ_CHECK(now.size() == old.size());
    size_t at = found * rec;
    check_entry(record_at(now, found), name, length);
    FUZZ_CHECK(same_range(now, old, at + rec, old.size()));
    if (found == 0)
        return 0;
    FUZZ_CHECK(same_range(now, old, rec, at));
    if (found == uint64_t{before} + 1) {
        FUZZ_CHECK(same_range(now, old, 0, daten_at));
        FUZZ_CHECK(count_of(now) == counted);
    } else {
        FUZZ_CHECK(same_range(now, old, 0, rec));
    }
    return 0;
}
