// What a run and --check say of the BBS's view: directories at or past
// their maxfiles, the uploader's name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using fixture::write_file;

// The usual tree with NODELIST's DIRS.DAT record holding `maxfiles` and its
// listing `entries` files.
void with_listing(fixture::tree& t, uint16_t maxfiles, int entries,
                  std::vector<std::string> options = {}) {
    t.standard();
    std::vector<std::string> ini = {"[GENERAL]", "TICDIR " + t.in,
                                    "[AREAS]",   "NODELIST NODEDIFF",
                                    "[OPTIONS]", "LOGFILE " + t.root + "/run.log"};
    ini.insert(ini.end(), options.begin(), options.end());
    t.ini(ini);
    write_file(t.data + "DIRS.DAT",
               fixture::dirs_dat({{"Nodelists", "NODELIST", t.node, maxfiles}}));
    // The header's time later than its entries', as a run leaves it.
    std::vector<bbsfiles::uploadsrec> recs = {
        fixture::header_rec(static_cast<uint32_t>(entries), 2000000)};
    for (int i = 0; i < entries; ++i)
        recs.push_back(fixture::entry_rec("E" + std::to_string(i) + ".ZIP", "e", 1));
    write_file(t.data + "NODELIST.DIR", fixture::listing(recs));
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(MaxFiles, CheckShowsEachDirectoryAgainstIt) {
    const std::string warning = "  Warning: directory %NODE% ";
    const struct {
        const char* what;
        uint16_t maxfiles;
        int entries;
        std::string shown;
        std::string warned;  // the warning line, empty for none
    } cases[] = {
        {"below", 5, 2, "(2 entries); 2 of 5 files\n", ""},
        {"at", 5, 5, "(5 entries); 5 of 5 files\n",
         "is full (5 files, its maximum): the BBS takes no more uploads of its users there; "
         "deliveries are still filed\n"},
        {"past", 5, 7, "(7 entries); 7 of 5 files\n",
         "holds 7 files, more than its maximum of 5: the BBS takes no more uploads of its users "
         "there; deliveries are still filed\n"},
        {"0: no limit", 0, 7, "(7 entries); 7 files, no limit\n", ""},
        // One is said in the singular.
        {"one of one", 1, 1, "(1 entry); 1 of 1 file\n",
         "is full (1 file, its maximum): the BBS takes no more uploads of its users there; "
         "deliveries are still filed\n"},
        {"none of one", 1, 0, "(0 entries); 0 of 1 file\n", ""},
        {"one, no limit", 0, 1, "(1 entry); 1 file, no limit\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        with_listing(t, c.maxfiles, c.entries);
        auto r = t.run({"--check"});
        EXPECT_EQ(r.status, 0) << r.out;  // a warning, no fault
        EXPECT_NE(r.out.find("NODELIST.DIR " + c.shown), std::string::npos) << r.out;
        std::string line = warning + c.warned;
        line.replace(line.find("%NODE%"), 6, t.node);
        EXPECT_EQ(count_of(r.out, "  Warning: directory "), c.warned.empty() ? 0u : 1u) << r.out;
        if (!c.warned.empty()) {
            EXPECT_NE(r.out.find(c.shown + line), std::string::npos) << r.out;
        }
    }
}

// The log names a directory once a run, at the first addition that leaves
// it past its maxfiles; the console says nothing of it.
TEST(MaxFiles, TheLogNamesADirectoryPastItOnceARun) {
    const struct {
        const char* what;
        uint16_t maxfiles;
        int entries;  // before the run, which adds two
        std::string logged;
        size_t after_next;  // lines in the log after a next run that adds one more
    } cases[] = {
        {"below after both", 5, 2, "", 0},
        {"at after both", 5, 3, "", 1},
        {"past after the second", 5, 4, "now holds 6 files, more than its maximum of 5\n", 2},
        {"past after the first", 5, 5, "now holds 6 files, more than its maximum of 5\n", 2},
        {"past before the run", 5, 9, "now holds 10 files, more than its maximum of 5\n", 2},
        {"0: no limit", 0, 9, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        with_listing(t, c.maxfiles, c.entries);
        t.deliver("A.TIC", "NODEDIFF", "A.ZIP", "a", "aa");
        t.deliver("B.TIC", "NODEDIFF", "B.ZIP", "b", "bb");
        auto r = t.run();
        ASSERT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
        std::string log = fixture::read_file(t.root + "/run.log");
        EXPECT_EQ(count_of(r.out, "Directory "), 0u) << r.out;
        EXPECT_EQ(count_of(log, " Directory "), c.logged.empty() ? 0u : 1u) << log;
        if (!c.logged.empty()) {
            EXPECT_NE(log.find(" Directory " + t.node + " " + c.logged), std::string::npos) << log;
        }
        // A replacement adds nothing, and the next run names it again.
        t.deliver("C.TIC", "NODEDIFF", "A.ZIP", "a2", "aaa");
        t.deliver("D.TIC", "NODEDIFF", "D.ZIP", "d", "dd");
        t.run();
        log = fixture::read_file(t.root + "/run.log");
        EXPECT_EQ(count_of(log, " Directory "), c.after_next) << log;
    }
}

TEST(Uploader, CheckShowsTheName) {
    const struct {
        std::vector<std::string> options;
        std::string shown;
    } cases[] = {
        {{}, "UPLOADER: QEL-Tic\n"},
        {{"UPLOADER  Echo Robot  "}, "UPLOADER: Echo Robot\n"},
        {{"UPLOADER"}, "UPLOADER: QEL-Tic\n"},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        with_listing(t, 0, 0, c.options);
        auto r = t.run({"--check"});
        EXPECT_NE(r.out.find("\n" + c.shown), std::string::npos) << r.out;
    }
}

// --check names an .EXT file the next update renames to its listing's
// spelling, and marks two spellings beside one listing.
TEST(ExtFile, CheckNamesItsSpellings) {
    const struct {
        const char* what;
        std::vector<std::string> exts;
        std::string said;  // %D% the data directory
        int status;
    } cases[] = {
        {"the listing's spelling", {"nodelist.ext"}, "; 0 of 500 files\n", 0},
        {"another spelling",
         {"NODELIST.EXT"},
         "; %D%NODELIST.EXT is renamed to %D%nodelist.ext, its listing's spelling, at the next "
         "update; 0 of 500 files\n",
         0},
        {"both spellings",
         {"NODELIST.EXT", "nodelist.ext"},
         "; the extended descriptions under 2 spellings: %D%nodelist.ext and %D%NODELIST.EXT (a "
         "run uses %D%nodelist.ext)  FAULT; 0 of 500 files\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        t.standard();
        ASSERT_EQ(rename((t.data + "NODELIST.DIR").c_str(), (t.data + "nodelist.dir").c_str()), 0);
        for (const std::string& e : c.exts) write_file(t.data + e, "");
        auto r = t.run({"--check"});
        EXPECT_EQ(r.status, c.status) << r.out;
        std::string said = c.said;
        for (size_t at; (at = said.find("%D%")) != std::string::npos;) said.replace(at, 3, t.data);
        EXPECT_NE(r.out.find("NODELIST.DIR (0 entries)" + said), std::string::npos) << r.out;
    }
}

// An .EXT file of another spelling in a data directory the run may not
// write: the rename cannot be made, and everything waits for a run that can.
TEST(ExtFile, ARenameThatCannotBeMadeKeepsEverything) {
    fixture::tree t;
    t.standard();
    ASSERT_EQ(rename((t.data + "NODELIST.DIR").c_str(), (t.data + "nodelist.dir").c_str()), 0);
    std::string b_record = std::string("B       .ZIP\0\x01\0b", 16);
    write_file(t.data + "NODELIST.EXT", b_record);
    write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File A.ZIP", "LDesc text"}));
    write_file(t.in + "A.ZIP", "payload");
    fixture::open_to_all(t);
    chmod(t.data.c_str(), 0555);
    std::string listing = fixture::read_file(t.data + "nodelist.dir");
    std::string refused = "Could not update " + t.data + "NODELIST.EXT, skipping\n";
    auto check = t.run_binary({"--check"}, fixture::as_nobody);
    EXPECT_NE(check.out.find("skip: " + refused), std::string::npos) << check.out;
    auto r = t.run_binary({}, fixture::as_nobody);
    chmod(t.data.c_str(), 0755);
    EXPECT_NE(r.out.find(refused), std::string::npos) << r.out;
    EXPECT_EQ(fixture::read_file(t.data + "nodelist.dir"), listing);
    EXPECT_EQ(fixture::read_file(t.data + "NODELIST.EXT"), b_record);
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "A.ZIP"}));
    r = t.run_binary();  // the next run renames it and files the delivery
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    EXPECT_FALSE(fixture::exists(t.data + "NODELIST.EXT"));
    EXPECT_EQ(fixture::read_file(t.data + "nodelist.ext"),
              b_record + std::string("A       .ZIP\0\x04\0text", 19));
}

// --check notes a header whose time is behind its newest entry's, as a run
// cut off between a replacement and its header leaves it.
TEST(HeaderTime, CheckNotesAHeaderBehindItsNewestEntry) {
    const std::string note = "; its header's time is older than its newest entry's";
    const struct {
        uint32_t header, entry;
        bool noted;
    } cases[] = {{5, 1000000, true}, {1000000, 1000000, false}, {2000000, 1000000, false}};
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        bbsfiles::uploadsrec e = fixture::entry_rec("A.ZIP", "a", 1);
        bbsfiles::set_le32(e.daten, c.entry);
        write_file(t.data + "NODELIST.DIR",
                   fixture::listing({fixture::header_rec(1, c.header), e}));
        auto r = t.run({"--check"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("NODELIST.DIR (1 entry)" + note) != std::string::npos, c.noted)
            << r.out;
    }
}

}  // namespace
