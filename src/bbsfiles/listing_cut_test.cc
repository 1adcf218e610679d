// Entries cut from a listing in place, and a cut an earlier run left half
// done, then written by another program before the next run: cut files are
// written here field by field from their layout.
#include "bbsfiles/listing_cut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "bbsfiles/records.h"
#include "dos/dos_file.h"
#include "dos/dos_host.h"
#include "fixture.h"

namespace {

using bbsfiles::cut_outlook;
using bbsfiles::cut_result;
using bbsfiles::uploadsrec;
using fixture::exists;
using fixture::read_file;
using fixture::write_file;

constexpr size_t rec = sizeof(uploadsrec);
using records = std::vector<uploadsrec>;

uploadsrec entry(const std::string& name, uint16_t downloads = 0,
                 const std::string& desc = "entry \x80\xff") {
    return fixture::entry_rec(name, desc, 100, downloads);
}

// A header counting five entries, with text in its other fields; the five,
// and one behind the count.
records old_records() {
    uploadsrec h = fixture::header_rec(5, 0x80FF1234);
    bbsfiles::set_field(h.description, "header \x80\xff");
    records v = {h};
    for (const char* n : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP", "STALE.ZIP"})
        v.push_back(entry(n));
    return v;
}

const records doomed_two_four = {entry("TWO.ZIP"), entry("FOUR.ZIP")};

// `names` in that order, counting `count`, the header's other bytes as
// old_records has them.
records listed(std::vector<std::string> names, uint32_t count) {
    records v = {old_records()[0]};
    bbsfiles::set_le32(v[0].numbytes, count);
    for (const std::string& n : names) v.push_back(entry(n));
    return v;
}

std::string name_of(const uploadsrec& r) {
    return std::string(bbsfiles::field(r.filename));
}

// What a reader of the listing sees: the counted names, in order.
std::vector<std::string> shown(const std::string& path) {
    records v = fixture::read_listing(path);
    std::vector<std::string> names;
    uint32_t count = bbsfiles::le32(v.at(0).numbytes);
    for (size_t i = 1; i <= count && i < v.size(); ++i) names.push_back(name_of(v[i]));
    return names;
}

bool holds_any(const std::string& path, const records& doomed) {
    for (const uploadsrec& r : fixture::read_listing(path))
        for (const uploadsrec& d : doomed)
            if (bbsfiles::same_entry(r, d))
                return true;
    return false;
}

ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void put(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
}
uint32_t crc(std::string_view s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The cut file's head: the listing at `path` and the doomed entries.
std::string cut_head(const std::string& path, const records& doomed) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    std::string out = "QELCUT2\n";
    put(out, st.st_dev, 8);
    put(out, st.st_ino, 8);
    put(out, doomed.size(), 4);
    for (const uploadsrec& r : doomed) out.append(reinterpret_cast<const char*>(&r), rec);
    put(out, crc(out), 4);
    return out;
}

// Its slot: a step in boot `boot` writing at byte `at` over `before`.
std::string cut_slot(std::string boot, uint64_t at, const std::string& before) {
    boot.resize(40, '\0');
    std::string out = boot;
    put(out, at, 8);
    put(out, before.size(), 8);
    out += before;
    put(out, crc(out), 4);
    return out;
}

std::string cut_file_of(const fixture::tree& t) {
    return t.data + ".L.DIR.qel-tic-cut";
}

// Another program's writes, each as it makes them on the open file.
using writer = std::function<void(records&)>;
const uploadsrec upload = [] {
    uploadsrec r = entry("UPLOAD.ZIP");
    bbsfiles::set_le32(r.daten, 2000000);
    return r;
}();
// A tool that appends behind the count and leaves the header's time.
void append(records& v) {
    uint32_t count = bbsfiles::le32(v[0].numbytes);
    if (v.size() <= count + 1)
        v.resize(count + 2);
    v[count + 1] = upload;
    bbsfiles::set_le32(v[0].numbytes, count + 1);
}
// The BBS's own upload: the new entry at record 1, the others moved down,
// the count and the header's time moved on.
void bbs_upload(records& v) {
    uint32_t count = bbsfiles::le32(v[0].numbytes);
    if (v.size() <= count + 1)
        v.resize(count + 2);
    for (size_t i = count + 1; i > 1; --i) v[i] = v[i - 1];
    v[1] = upload;
    bbsfiles::set_le32(v[0].numbytes, count + 1);
    bbsfiles::set_le32(v[0].daten, 2000000);
}
// A newer BBS: the whole listing saved from the copy it read, cut to its count.
void bbs_rewrite(records& v) {
    bbs_upload(v);
    v.resize(bbsfiles::le32(v[0].numbytes) + 1);
}

void write_over(dos::file& f, const records& v) {
    std::string bytes = fixture::listing(v);
    ASSERT_TRUE(f.truncate(0));
    ASSERT_TRUE(f.pwrite_all(bytes.data(), bytes.size(), 0));
}

TEST(ListingCut, RemovesTheEntriesWhereverTheyStand) {
    const struct {
        const char* what;
        records doomed;
        uint64_t hint;
        std::vector<std::string> left;  // every record behind the header afterwards
        uint32_t count;
    } cases[] = {
        {"the first: everything behind moves",
         {entry("ONE.ZIP")},
         1,
         {"TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP", "STALE.ZIP"},
         4},
        {"the last counted: the stale one moves up",
         {entry("FIVE.ZIP")},
         5,
         {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "STALE.ZIP"},
         4},
        {"two apart", doomed_two_four, 2, {"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "STALE.ZIP"}, 3},
        {"a wrong hint", doomed_two_four, 5, {"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "STALE.ZIP"}, 3},
        {"all of them",
         {entry("ONE.ZIP"), entry("TWO.ZIP"), entry("THREE.ZIP"), entry("FOUR.ZIP"),
          entry("FIVE.ZIP")},
         1,
         {"STALE.ZIP"},
         0},
        {"one behind the count only",
         {entry("STALE.ZIP")},
         1,
         {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP"},
         5},
        {"a download count and description changed since are the same entry",
         {entry("TWO.ZIP", 9, "edited")},
         2,
         {"ONE.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP", "STALE.ZIP"},
         4},
        {"an entry not listed: nothing changes",
         {entry("SIX.ZIP")},
         1,
         {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP", "STALE.ZIP"},
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        std::string path = t.data + "L.DIR";
        write_file(path, fixture::listing(old_records()));
        ino_t before = inode(path);
        dos::file f = dos::open_update_host(path);
        bbsfiles::run_memory memory;
        ASSERT_TRUE(f.is_open());
        EXPECT_EQ(bbsfiles::remove_entries(memory, f, path, c.doomed, c.hint), cut_result::done);
        EXPECT_EQ(read_file(path), fixture::listing(listed(c.left, c.count)));
        EXPECT_EQ(inode(path), before);
        EXPECT_EQ(fixture::list_dir(t.data), std::vector<std::string>{"L.DIR"});
    }
}

// More records than one step moves, and a piece short of a record at the
// end, which stays.
TEST(ListingCut, ALongListingInSteps) {
    fixture::tree t;
    std::string path = t.data + "L.DIR";
    records v = {fixture::header_rec(10000, 5)};
    for (int i = 0; i < 10000; ++i) v.push_back(entry(fixture::numbered("F", i, ".ZIP")));
    records doomed = {v[1], v[4500], v[9999]};
    std::string bytes = fixture::listing(v) + "tail";
    write_file(path, bytes);
    dos::file f = dos::open_update_host(path);
    bbsfiles::run_memory memory;
    ASSERT_EQ(bbsfiles::remove_entries(memory, f, path, doomed, 1), cut_result::done);
    v.erase(v.begin() + 9999);
    v.erase(v.begin() + 4500);
    v.erase(v.begin() + 1);
    bbsfiles::set_le32(v[0].numbytes, 9997);
    EXPECT_EQ(read_file(path), fixture::listing(v) + "tail");
    EXPECT_FALSE(exists(cut_file_of(t)));
}

// A run cut off anywhere in a cut leaves the listing a reordering of what it
// held, which another program then writes as it would any listing; the next
// run takes out the doomed entries and nothing else, whatever was written.
TEST(ListingCut, ACutOffCutIsCompletedWhateverWasWrittenSince) {
    const struct {
        const char* what;
        records listing;  // as the cut-off run left it
    } states[] = {
        {"not begun", old_records()},
        {"the doomed block part way",
         listed({"ONE.ZIP", "THREE.ZIP", "TWO.ZIP", "FOUR.ZIP", "FIVE.ZIP", "STALE.ZIP"}, 5)},
        {"the block at the count's end",
         listed({"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "TWO.ZIP", "FOUR.ZIP", "STALE.ZIP"}, 5)},
        {"the count dropped",
         listed({"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "TWO.ZIP", "FOUR.ZIP", "STALE.ZIP"}, 3)},
        {"the block at the file's end",
         listed({"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "STALE.ZIP", "TWO.ZIP", "FOUR.ZIP"}, 3)},
        {"done but for the cut file", listed({"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "STALE.ZIP"}, 3)},
    };
    const struct {
        const char* what;
        writer write;
    } writers[] = {
        {"nothing", [](records&) {}},
        {"an append", append},
        {"the BBS's upload", bbs_upload},
        {"a newer BBS's save", bbs_rewrite},
    };
    for (const auto& s : states) {
        for (const auto& w : writers) {
            for (bool slot : {false, true}) {
                SCOPED_TRACE(std::string(s.what) + ", then " + w.what + (slot ? ", a slot" : ""));
                fixture::tree t;
                std::string path = t.data + "L.DIR";
                write_file(path, fixture::listing(s.listing));
                std::string cut = cut_head(path, doomed_two_four);
                if (slot)  // this boot's: nothing of the step can be torn
                    cut += cut_slot(dos::boot_id(), 2 * rec, std::string(3 * rec, 'x'));
                write_file(cut_file_of(t), cut);
                records written = s.listing;
                w.write(written);
                dos::file f = dos::open_update_host(path);
                write_over(f, written);
                // What the other program's reader shows, less the doomed two.
                std::vector<std::string> want;
                uint32_t count = bbsfiles::le32(written[0].numbytes);
                for (size_t i = 1; i <= count; ++i)
                    if (name_of(written[i]) != "TWO.ZIP" && name_of(written[i]) != "FOUR.ZIP")
                        want.push_back(name_of(written[i]));
                ino_t before = inode(path);
                bbsfiles::run_memory memory;
                EXPECT_EQ(bbsfiles::judge_cut(f, path), cut_outlook::completes);
                EXPECT_EQ(bbsfiles::finish_cut(memory, f, path), cut_result::done);
                EXPECT_EQ(shown(path), want);
                EXPECT_FALSE(holds_any(path, doomed_two_four));
                EXPECT_EQ(fixture::read_listing(path)[0].daten[0], written[0].daten[0]);
                EXPECT_EQ(inode(path), before);
                EXPECT_EQ(fixture::list_dir(t.data), std::vector<std::string>{"L.DIR"});
            }
        }
    }
}

// Only a boot can tear a step, and only one whose bytes were not yet
// flushed: the slot's bytes before it square the listing with the step, or
// the listing is left for the sysop.
TEST(ListingCut, AStepABootMayHaveTorn) {
    // The step that moves THREE.ZIP up over TWO.ZIP and FOUR.ZIP: four
    // records from record 2, crossing the sectors at bytes 512 and 1024.
    const records old = old_records();
    const std::string before = fixture::listing(old).substr(2 * rec, 4 * rec);
    const records stepped =
        listed({"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "TWO.ZIP", "FOUR.ZIP", "STALE.ZIP"}, 5);
    auto mixed = [&](uint64_t new_from, uint64_t new_to) {
        std::string m = fixture::listing(old);
        m.replace(new_from, new_to - new_from,
                  fixture::listing(stepped).substr(new_from, new_to - new_from));
        return m;
    };
    auto upload_over = [](std::string bytes) {
        records v(bytes.size() / rec);
        memcpy(v.data(), bytes.data(), v.size() * rec);
        bbs_upload(v);
        return fixture::listing(v);
    };
    const std::string old_header = fixture::listing(old).substr(0, rec);
    const struct {
        const char* what;
        std::string listing;
        bool completes;
        uint64_t at = 2 * rec;  // where the slot's step writes
    } cases[] = {
        {"the step not written", fixture::listing(old), true},
        {"the step written", fixture::listing(stepped), true},
        {"its first sector only", mixed(2 * rec, 512), true},
        {"its second sector only", mixed(512, 1024), true},
        {"the step written, then the BBS's upload", upload_over(fixture::listing(stepped)), true},
        {"one sector, then the BBS's upload", upload_over(mixed(512, 1024)), false},
        {"an entry the step moved deleted since",
         fixture::listing(listed({"ONE.ZIP", "FIVE.ZIP", "TWO.ZIP", "FOUR.ZIP", "STALE.ZIP"}, 4)),
         false},
        // The header is one record in the first sector: written whole or not.
        {"the header written, the file not yet cut",
         fixture::listing(
             listed({"ONE.ZIP", "THREE.ZIP", "FIVE.ZIP", "TWO.ZIP", "FOUR.ZIP", "STALE.ZIP"}, 3)),
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        std::string path = t.data + "L.DIR";
        write_file(path, c.listing);
        write_file(cut_file_of(t),
                   cut_head(path, doomed_two_four) +
                       cut_slot("an earlier boot", c.at, c.at == 0 ? old_header : before));
        dos::file f = dos::open_update_host(path);
        bbsfiles::run_memory memory;
        EXPECT_EQ(bbsfiles::judge_cut(f, path),
                  c.completes ? cut_outlook::completes : cut_outlook::unaccountable);
        EXPECT_EQ(bbsfiles::finish_cut(memory, f, path),
                  c.completes ? cut_result::done : cut_result::unaccountable);
        if (c.completes) {
            EXPECT_FALSE(holds_any(path, doomed_two_four));
            EXPECT_FALSE(exists(cut_file_of(t)));
        } else {
            EXPECT_EQ(read_file(path), c.listing);
            EXPECT_TRUE(exists(cut_file_of(t)));
        }
    }
}

// A cut file proves what it holds before it is trusted: one torn as it was
// first written never took effect and goes; one this build cannot read
// leaves the listing alone.
TEST(ListingCut, ACutFileThatIsNotWhole) {
    const std::string old = fixture::listing(old_records());
    const struct {
        const char* what;
        std::function<std::string(std::string)> spoil;
        cut_outlook outlook;
    } cases[] = {
        {"empty", [](std::string) { return std::string(); }, cut_outlook::none},
        {"zeros", [](std::string s) { return std::string(s.size(), '\0'); }, cut_outlook::none},
        {"torn in its magic", [](std::string s) { return s.substr(0, 5); }, cut_outlook::none},
        {"torn in its head", [](std::string s) { return s.substr(0, 100); }, cut_outlook::none},
        {"a bit flipped in its head",
         [](std::string s) {
             s.replace(30, 1, 1, static_cast<char>(s.at(30) ^ 1));
             return s;
         },
         cut_outlook::none},
        {"an earlier build's cut file", [](std::string s) { return "QELCUT1\n" + s.substr(8); },
         cut_outlook::unaccountable},
        {"something else under its name", [](std::string) { return std::string("hello"); },
         cut_outlook::unaccountable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        std::string path = t.data + "L.DIR";
        write_file(path, old);
        write_file(cut_file_of(t), c.spoil(cut_head(path, doomed_two_four)));
        dos::file f = dos::open_update_host(path);
        bbsfiles::run_memory memory;
        EXPECT_EQ(bbsfiles::judge_cut(f, path), c.outlook);
        EXPECT_EQ(bbsfiles::finish_cut(memory, f, path),
                  c.outlook == cut_outlook::none ? cut_result::done : cut_result::unaccountable);
        EXPECT_EQ(read_file(path), old);
        EXPECT_EQ(exists(cut_file_of(t)), c.outlook == cut_outlook::unaccountable);
    }
}

TEST(ListingCut, NoCutFileNothingDone) {
    fixture::tree t;
    std::string path = t.data + "L.DIR";
    std::string old = fixture::listing(old_records());
    write_file(path, old);
    dos::file f = dos::open_update_host(path);
    bbsfiles::run_memory memory;
    EXPECT_EQ(bbsfiles::judge_cut(f, path), cut_outlook::none);
    EXPECT_EQ(bbsfiles::finish_cut(memory, f, path), cut_result::done);
    EXPECT_EQ(read_file(path), old);
    EXPECT_FALSE(exists(cut_file_of(t)));
}

}  // namespace
