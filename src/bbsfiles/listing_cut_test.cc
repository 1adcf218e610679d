// Entries cut from a listing in place, and a cut an earlier run left half
// done: cut files are written here field by field from their layout.
#include "bbsfiles/listing_cut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "bbsfiles/records.h"
#include "dos/dos_file.h"
#include "fixture.h"

namespace {

using bbsfiles::uploadsrec;
using fixture::exists;
using fixture::read_file;
using fixture::write_file;

constexpr size_t rec = sizeof(uploadsrec);

// A header of count 5 with text in its other fields, five entries and one
// behind the count.
std::vector<uploadsrec> old_records() {
    uploadsrec h = fixture::header_rec(5, 0x80FF1234);
    bbsfiles::set_field(h.description, "header \x80\xff");
    std::vector<uploadsrec> v = {h};
    for (const char* n : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP", "STALE.ZIP"})
        v.push_back(fixture::entry_rec(n, std::string("entry ") + n, 100, 0xFF));
    return v;
}

// The listing once `gone` (indexes) are cut from `v`, counting `count`.
std::string after_cut(std::vector<uploadsrec> v, std::vector<size_t> gone, uint32_t count) {
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) v.erase(v.begin() + *it);
    bbsfiles::set_le32(v[0].numbytes, count);
    return fixture::listing(v);
}

ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ListingCut, RemovesInPlace) {
    const struct {
        std::vector<uint64_t> doomed;
        std::vector<size_t> gone;
        uint32_t count;
    } cases[] = {
        {{1}, {1}, 4},                          // the first: everything behind moves
        {{5}, {5}, 4},                          // the last counted: the stale one moves up
        {{2, 4}, {2, 4}, 3},                    // two apart
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 0},  // all of them
    };
    for (const auto& c : cases) {
        fixture::tree t;
        std::string path = t.data + "L.DIR";
        write_file(path, fixture::listing(old_records()));
        ino_t before = inode(path);
        dos::file f = dos::open_update_host(path);
        bbsfiles::run_memory memory;
        ASSERT_TRUE(f.is_open());
        EXPECT_TRUE(bbsfiles::remove_entries(memory, f, path, c.doomed));
        EXPECT_EQ(read_file(path), after_cut(old_records(), c.gone, c.count));
        EXPECT_EQ(inode(path), before);
        EXPECT_EQ(fixture::list_dir(t.data), std::vector<std::string>{"L.DIR"});
    }
}

TEST(ListingCut, TheLastRecordLeavesNothingToMove) {
    fixture::tree t;
    std::string path = t.data + "L.DIR";
    std::vector<uploadsrec> v = old_records();
    v.pop_back();  // no record behind the count
    write_file(path, fixture::listing(v));
    dos::file f = dos::open_update_host(path);
    bbsfiles::run_memory memory;
    EXPECT_TRUE(bbsfiles::remove_entries(memory, f, path, {5}));
    v.pop_back();
    bbsfiles::set_le32(v[0].numbytes, 4);
    EXPECT_EQ(read_file(path), fixture::listing(v));
    EXPECT_EQ(fixture::list_dir(t.data), std::vector<std::string>{"L.DIR"});
}

TEST(ListingCut, NothingPastTheCount) {
    fixture::tree t;
    std::string path = t.data + "L.DIR";
    std::string old = fixture::listing(old_records());
    write_file(path, old);
    dos::file f = dos::open_update_host(path);
    bbsfiles::run_memory memory;
    EXPECT_FALSE(bbsfiles::remove_entries(memory, f, path, {2, 6}));
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(fixture::list_dir(t.data), std::vector<std::string>{"L.DIR"});
}

void put(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
}
uint32_t crc(std::string_view s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The cut file of cutting records 2 and 4 from `old`, for the file at `path`.
std::string cut_file(const std::string& path, const std::string& old) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    std::string now = after_cut(old_records(), {2, 4}, 3);
    uint64_t from = 2, start = from * rec;
    std::string out = "QELCUT1\n";
    put(out, st.st_dev, 8);
    put(out, st.st_ino, 8);
    put(out, from, 8);
    put(out, old.size(), 8);
    put(out, now.size(), 8);
    put(out, crc(old.substr(rec, start - rec)), 4);
    out += old.substr(0, rec);
    out += now.substr(0, rec);
    put(out, now.size() - start, 8);
    out += now.substr(start);
    // One sum a 512-byte sector of the old bytes from `start`.
    std::vector<uint32_t> sums;
    for (uint64_t a = start / 512 * 512; a < old.size(); a += 512) {
        uint64_t lo = std::max(a, start), hi = std::min<uint64_t>(a + 512, old.size());
        sums.push_back(crc(old.substr(lo, hi - lo)));
    }
    put(out, sums.size(), 8);
    for (uint32_t s : sums) put(out, s, 4);
    put(out, crc(out), 4);
    return out;
}

TEST(ListingCut, ALeftCutIsCompletedOrThrownAway) {
    const std::string old = fixture::listing(old_records());
    const std::string now = after_cut(old_records(), {2, 4}, 3);
    const uint64_t start = 2 * rec;
    auto mixed = [&](uint64_t new_upto) {
        // New bytes from the cut up to a point, old behind it: a power cut
        // that took some sectors and not others.
        std::string m = old;
        m.replace(start, new_upto - start, now.substr(start, new_upto - start));
        return m;
    };
    const struct {
        const char* what;
        std::string listing;  // as the cut-off run left it
        bool completed;
        std::function<std::string(std::string)> spoil = nullptr;  // the cut file
    } cases[] = {
        {"not begun", old, true},
        {"tail written, header not", mixed(now.size()), true},
        {"first sector only", mixed(512), true},
        {"done but for the cut file", now, true},
        {"the header written, the tail not", now.substr(0, rec) + old.substr(rec), true},
        {"a record behind the cut changed since",
         old.substr(0, 5 * rec) + "X" + old.substr(5 * rec + 1), false},
        {"a record before the cut changed since", "X" + old.substr(1), false},
        {"another entry added since", old + old.substr(rec, rec), false},
        {"cut file torn", old, false, [](std::string s) { return s.substr(0, s.size() - 1); }},
        {"cut file of another listing", old, false,
         [](std::string s) {
             s[8 + 8] ^= 1;  // the inode, the file's sum made anew
             s.resize(s.size() - 4);
             put(s, crc(s), 4);
             return s;
         }},
        {"cut file bit flip", old, false,
         [](std::string s) {
             s[s.size() / 2] ^= 1;
             return s;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        std::string path = t.data + "L.DIR";
        write_file(path, old);
        std::string cut = cut_file(path, old);
        // Written over in place, so the inode the cut file names stays.
        dos::file f = dos::open_update_host(path);
        bbsfiles::run_memory memory;
        ASSERT_TRUE(f.is_open());
        ASSERT_TRUE(f.truncate(0));
        ASSERT_TRUE(f.pwrite_all(c.listing.data(), c.listing.size(), 0));
        write_file(t.data + ".L.DIR.qel-tic-cut", c.spoil ? c.spoil(cut) : cut);
        EXPECT_TRUE(bbsfiles::finish_cut(memory, f, path));
        EXPECT_EQ(read_file(path), c.completed ? now : c.listing);
        EXPECT_EQ(fixture::list_dir(t.data), std::vector<std::string>{"L.DIR"});
    }
}

TEST(ListingCut, NoCutFileNothingDone) {
    fixture::tree t;
    std::string path = t.data + "L.DIR";
    std::string old = fixture::listing(old_records());
    write_file(path, old);
    dos::file f = dos::open_update_host(path);
    bbsfiles::run_memory memory;
    EXPECT_TRUE(bbsfiles::finish_cut(memory, f, path));
    EXPECT_EQ(read_file(path), old);
    EXPECT_FALSE(exists(t.data + ".L.DIR.qel-tic-cut"));
}

}  // namespace
