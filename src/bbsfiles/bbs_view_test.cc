// What the BBS shows of a filing: the header's time its new-files scan
// reads, the uploader's name, the .EXT file under the spelling it looks for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "bbsfiles/entry.h"
#include "bbsfiles/ext.h"
#include "bbsfiles/ext_name.h"
#include "bbsfiles/listing.h"
#include "bbsfiles/listing_index.h"
#include "dos/dos_host.h"
#include "fixture.h"
#include "listed.h"

namespace {

using bbsfiles::field;
using bbsfiles::le16;
using bbsfiles::le32;
using bbsfiles::uploadsrec;
using fixture::entry_rec;
using fixture::header_rec;

using fixture::listed;

bool same(const uploadsrec& a, const uploadsrec& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// An entry as this program writes it for a ticket of A.ZIP, "d", 5 bytes.
uploadsrec ours(uint32_t daten) {
    uploadsrec e;
    memset(&e, 0, sizeof e);
    bbsfiles::set_field(e.filename, "A       .ZIP");
    bbsfiles::set_field(e.description, "d");
    bbsfiles::set_field(e.date, "01/02/03");
    bbsfiles::set_field(e.upby, "QEL-Tic");
    bbsfiles::set_le16(e.ownerusr, 1);
    bbsfiles::set_le32(e.daten, daten);
    bbsfiles::set_le32(e.numbytes, 5);
    return e;
}

// The header's time follows every entry written, never back; an entry left
// as it is keeps its bytes and moves only a header older than itself.
TEST(HeaderTime, FollowsEveryEntryWritten) {
    const uint32_t later = 0xF0000000u;  // a header time after any entry's
    const uint32_t entry_time = 2000000000u;
    const struct {
        const char* what;
        std::vector<uploadsrec> recs;
        bool in_place;
        bool entry_left;  // the entry's bytes stay as they were
        // The header's time afterwards: 0 for the written entry's own time.
        uint32_t header_time;
    } cases[] = {
        {"a replacement moves it up",
         {header_rec(1, 5), entry_rec("A.ZIP", "old", 9)},
         false,
         false,
         0},
        {"an append moves it up", {header_rec(1, 5), entry_rec("B.ZIP", "b", 9)}, false, false, 0},
        {"a later header time stays",
         {header_rec(1, later), entry_rec("A.ZIP", "old", 9)},
         false,
         false,
         later},
        {"an identical re-delivery leaves both",
         {header_rec(1, later), ours(entry_time)},
         true,
         true,
         later},
        {"a replacement cut off before its header: the re-delivery completes it",
         {header_rec(1, 5), ours(entry_time)},
         true,
         true,
         entry_time},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listed l(fixture::listing(c.recs));
        uint32_t before = static_cast<uint32_t>(time(nullptr));
        ASSERT_TRUE(l.enter(fixture::ticket_of("NODEDIFF", "A.ZIP", "d"), 5, c.in_place))
            << l.out.str();
        auto r = l.recs();
        ASSERT_GE(r.size(), 2u);
        const uploadsrec& written = r.back();
        EXPECT_EQ(field(written.filename), "A       .ZIP");
        if (c.entry_left)
            EXPECT_TRUE(same(written, c.recs.back()));
        else
            EXPECT_GE(le32(written.daten), before);
        EXPECT_EQ(le32(r[0].daten), c.header_time == 0 ? le32(written.daten) : c.header_time);
        // Every other byte of the header as it was.
        uploadsrec h = r[0], old = c.recs[0];
        memcpy(h.daten, old.daten, 4);
        memcpy(h.numbytes, old.numbytes, 4);
        EXPECT_TRUE(same(h, old));
        EXPECT_EQ(le32(r[0].numbytes), r.size() - 1);
    }
}

// A header that cannot be written after a replacement: the replaced entry
// stands (it is sound), the ticket waits, and the next run completes the
// header.
TEST(HeaderTime, AFailedHeaderWriteAfterAReplacement) {
    fixture::tree t;
    t.standard("Yes");
    std::string listing_path = t.data + "NODELIST.DIR";
    fixture::write_file(listing_path,
                        fixture::listing({header_rec(1, 5), entry_rec("F.ZIP", "old", 3, 9)}));
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "new", "payload");
    // The entry's write first, then the header's.
    auto r = t.run_binary({}, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P '" +
                                  listing_path +
                                  "' -e trace=pwrite64 -e inject=pwrite64:error=EIO:when=2");
    EXPECT_NE(r.out.find("Could not update " + listing_path + ", skipping\n"), std::string::npos)
        << r.out;
    auto recs = fixture::read_listing(listing_path);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_TRUE(same(recs[0], header_rec(1, 5)));
    EXPECT_EQ(field(recs[1].description), "new");
    EXPECT_EQ(le32(recs[1].numbytes), 7u);
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    uploadsrec entry = recs[1];
    r = t.run_binary();
    EXPECT_NE(r.out.find("Finished updating directory entry"), std::string::npos) << r.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    recs = fixture::read_listing(listing_path);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_TRUE(same(recs[1], entry));  // left as it was, download count and all
    EXPECT_EQ(le32(recs[0].daten), le32(entry.daten));
}

// [OPTIONS] UPLOADER names the uploader of new and replaced entries.
TEST(Uploader, NamesNewAndReplacedEntries) {
    const struct {
        const char* what;
        std::vector<std::string> options;  // under [OPTIONS]
        std::string upby;                  // the field up to its NUL
    } cases[] = {
        {"absent: the default", {}, "QEL-Tic"},
        {"set", {"UPLOADER Fido Echo Robot"}, "Fido Echo Robot"},
        {"letter case as written", {"uploader fileBOT"}, "fileBOT"},
        {"empty: the default", {"UPLOADER"}, "QEL-Tic"},
        {"blanks only: the default", {"UPLOADER    "}, "QEL-Tic"},
        {"cut to 36", {"UPLOADER " + std::string(40, 'n')}, std::string(36, 'n')},
        {"control bytes removed", {"UPLOADER Sys\x01op\x7f \x1b[5mBot"}, "Sysop [5mBot"},
        {"only control bytes: the default", {"UPLOADER \x01\x02"}, "QEL-Tic"},
        {"bytes past 0x7F kept", {"UPLOADER \x80\xff"}, "\x80\xff"},
        {"a comment is no part of it", {"UPLOADER Robot ; the file echo"}, "Robot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listed l(fixture::listing({header_rec(1), entry_rec("A.ZIP", "old", 9)}),
                 c.options.empty() ? std::vector<std::string>{"CHECKCRC NO"} : c.options);
        ASSERT_TRUE(l.enter(fixture::ticket_of("NODEDIFF", "A.ZIP", "d"), 5)) << l.out.str();
        ASSERT_TRUE(l.enter(fixture::ticket_of("NODEDIFF", "B.ZIP", "d"), 5)) << l.out.str();
        auto r = l.recs();
        ASSERT_EQ(r.size(), 3u);
        for (size_t i : {1, 2}) {
            EXPECT_EQ(field(r[i].upby), c.upby);
            // The rest of the 46-byte field stays zero.
            EXPECT_EQ(std::string(r[i].upby + c.upby.size(), 46 - c.upby.size()),
                      std::string(46 - c.upby.size(), '\0'));
        }
    }
}

// An entry that differs from a re-delivery only in its uploader (the name
// was changed between the two) is the same file, filed just so: left alone.
TEST(Uploader, AnotherNameAloneLeavesTheEntry) {
    uploadsrec old = ours(2000000000u);
    bbsfiles::set_field(old.upby, "Old Robot");
    listed l(fixture::listing({header_rec(1, 0xF0000000u), old}), {"UPLOADER New Robot"});
    std::string before = fixture::read_file(l.t.data + "NODELIST.DIR");
    ASSERT_TRUE(l.enter(fixture::ticket_of("NODEDIFF", "A.ZIP", "d"), 5, true)) << l.out.str();
    EXPECT_EQ(fixture::read_file(l.t.data + "NODELIST.DIR"), before);
    // A delivery that changes the file writes the new name.
    ASSERT_TRUE(l.enter(fixture::ticket_of("NODEDIFF", "A.ZIP", "d2"), 5, true)) << l.out.str();
    EXPECT_EQ(field(l.recs()[1].upby), "New Robot");
}

// An .EXT file that is no plain file is never opened, and says so as a
// listing would.
TEST(ExtFile, ThatIsNoPlainFileIsNotOpened) {
    const struct {
        const char* what;
        void (*make)(const std::string& ext, const std::string& root);
    } cases[] = {
        {"a symbolic link",
         [](const std::string& ext, const std::string& root) {
             fixture::write_file(root + "/elsewhere", "");
             ASSERT_EQ(symlink((root + "/elsewhere").c_str(), ext.c_str()), 0);
         }},
        {"a dangling symbolic link",
         [](const std::string& ext, const std::string& root) {
             ASSERT_EQ(symlink((root + "/nowhere").c_str(), ext.c_str()), 0);
         }},
        {"a FIFO", [](const std::string& ext,
                      const std::string&) { ASSERT_EQ(mkfifo(ext.c_str(), 0644), 0); }},
        {"a directory", [](const std::string& ext,
                           const std::string&) { ASSERT_EQ(mkdir(ext.c_str(), 0755), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listed l(fixture::listing({header_rec(0)}));
        std::string ext = l.t.data + "NODELIST.EXT";
        c.make(ext, l.t.root);
        std::string before = fixture::read_file(l.t.data + "NODELIST.DIR");
        ticket::Ticket tk = fixture::ticket_of("NODEDIFF", "A.ZIP", "d");
        tk.ldesc = {"text"};
        EXPECT_FALSE(l.enter(tk, 5));
        EXPECT_EQ(l.out.str(), "Could not open " + ext + ", skipping\n");
        EXPECT_EQ(fixture::read_file(l.t.data + "NODELIST.DIR"), before);
        if (fixture::exists(l.t.root + "/elsewhere")) {
            EXPECT_EQ(fixture::read_file(l.t.root + "/elsewhere"), "");
        }
    }
}

// The .EXT file records, as the layout has them.
std::string ext_rec(const std::string& aligned, const std::string& text) {
    std::string r(15, '\0');
    memcpy(r.data(), aligned.data(), std::min<size_t>(aligned.size(), 12));
    r[13] = static_cast<char>(text.size() & 0xFF);
    r[14] = static_cast<char>(text.size() >> 8);
    return r + text;
}

TEST(ExtFile, SpelledAsItsListing) {
    const std::string a = "A       .ZIP", b = "B       .ZIP", c = "C       .ZIP";
    const struct {
        const char* what;
        std::string listing;                                     // the listing's name on the host
        std::vector<std::pair<std::string, std::string>> exts;   // .EXT files before
        std::vector<std::pair<std::string, std::string>> after;  // .EXT files after
    } cases[] = {
        {"DIR", "NODELIST.DIR", {}, {{"NODELIST.EXT", ext_rec(a, "x")}}},
        {"dir", "nodelist.dir", {}, {{"nodelist.ext", ext_rec(a, "x")}}},
        {"Dir", "Nodelist.Dir", {}, {{"Nodelist.Ext", ext_rec(a, "x")}}},
        {"dIr", "NodeList.dIr", {}, {{"NodeList.eXt", ext_rec(a, "x")}}},
        {"UTIL.EXT beside util.dir: renamed, then used",
         "nodelist.dir",
         {{"NODELIST.EXT", ext_rec(b, "b")}},
         {{"nodelist.ext", ext_rec(b, "b") + ext_rec(a, "x")}}},
        {"another spelling, the text written anew",
         "nodelist.dir",
         {{"NodeList.Ext", ext_rec(a, "old") + ext_rec(b, "b")}},
         {{"nodelist.ext", ext_rec(b, "b") + ext_rec(a, "x")}}},
        {"both spellings: the listing's is used, the other left",
         "nodelist.dir",
         {{"NODELIST.EXT", ext_rec(b, "b")}, {"nodelist.ext", ext_rec(c, "c")}},
         {{"NODELIST.EXT", ext_rec(b, "b")}, {"nodelist.ext", ext_rec(c, "c") + ext_rec(a, "x")}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        listed l(fixture::listing({header_rec(0)}));
        ASSERT_EQ(rename((l.t.data + "NODELIST.DIR").c_str(), (l.t.data + k.listing).c_str()), 0);
        for (const auto& [name, bytes] : k.exts) fixture::write_file(l.t.data + name, bytes);
        ticket::Ticket tk = fixture::ticket_of("NODEDIFF", "A.ZIP", "d");
        tk.ldesc = {"x"};
        ASSERT_TRUE(l.enter(tk, 5)) << l.out.str();
        std::vector<std::string> names = {"DIRS.DAT", "UTIL.DIR", k.listing};
        for (const auto& [name, bytes] : k.after) {
            names.push_back(name);
            EXPECT_EQ(fixture::read_file(l.t.data + name), bytes) << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(fixture::list_dir(l.t.data), names);
        auto r = fixture::read_listing(l.t.data + k.listing);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(le16(r[1].mask), bbsfiles::mask_extended);
    }
}

TEST(ExtFile, SpellingsOfTheName) {
    const struct {
        std::string listing, ext;
    } cases[] = {
        {"UTIL.DIR", "UTIL.EXT"}, {"util.dir", "util.ext"}, {"Util.Dir", "Util.Ext"},
        {"UTIL.dir", "UTIL.ext"}, {"u.DiR", "u.ExT"},       {"\xe4\xc4.dir", "\xe4\xc4.ext"},
    };
    for (const auto& c : cases) EXPECT_EQ(bbsfiles::ext_spelling(c.listing), c.ext) << c.listing;
}

}  // namespace
