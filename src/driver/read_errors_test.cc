// Reads that fail part-way through a ticket or DIRS.DAT: the ticket is
// refused whole and waits, and --check says the same. The faults are
// strace's, injected into the reads of the one file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace {

using fixture::list_dir;
using fixture::read_file;
using fixture::write_file;
using strings = std::vector<std::string>;

// The binary's reads of `path` under strace, the `when`th of them failing
// with EIO.
std::string failing_reads(const std::string& path, const std::string& when) {
    return "strace -f -qq -o /dev/null -P '" + path +
           "' -e trace=read -e inject=read:error=EIO:when=" + when;
}

// A ticket several reads long: its first block names the area and the file,
// so a reader that stops at the failure would file it.
std::string long_ticket() {
    strings lines = {"Area NODEDIFF", "File F.ZIP", "Desc d"};
    for (int i = 0; i < 300; ++i)
        lines.push_back("LDesc line " + std::to_string(i) + " of a long description, " +
                        std::string(40, 'x'));
    return fixture::dos_lines(lines);
}

TEST(ReadErrors, ATicketThatFailsToReadIsRefusedWhole) {
    const struct {
        const char* what;
        bool long_one;     // several reads long, else one
        const char* when;  // the read that fails
    } cases[] = {
        {"its first read", false, "1"},
        // The first block is read, and would file the delivery on its own.
        {"part-way, after its Area and File lines", true, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        t.standard();
        std::string log = t.root + "/run.log";
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + log, "[AREAS]",
               "NODELIST NODEDIFF"});
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "payload");
        if (c.long_one)
            write_file(t.in + "A.TIC", long_ticket());
        t.deliver("B.TIC", "ELSEWHERE", "G.ZIP", "d", "x");
        std::string listing = read_file(t.data + "NODELIST.DIR");
        std::string prefix = failing_reads(t.in + "A.TIC", c.when);
        std::string line = "Could not read " + t.in + "\\A.TIC, skipping\n";

        auto check = t.run_binary({"--check"}, prefix);
        EXPECT_NE(check.out.find("  A.TIC: area , file : skip: " + line), std::string::npos)
            << check.out;
        EXPECT_NE(check.out.find("Next run: 0 filed, 2 waiting, 0 moved\n"), std::string::npos)
            << check.out;

        auto r = t.run_binary({}, prefix);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, line +
                             "Processing B.TIC (G.ZIP)\n"
                             "No directory defined for area ELSEWHERE, skipping\n");
        std::string logged = read_file(log);
        EXPECT_NE(logged.find(" " + line), std::string::npos) << logged;
        EXPECT_NE(logged.find(" Run ended: 0 filed, 2 waiting, 0 moved, 1 failed\n"),
                  std::string::npos)
            << logged;
        EXPECT_EQ(list_dir(t.in), (strings{"A.TIC", "B.TIC", "F.ZIP", "G.ZIP"}));
        EXPECT_EQ(list_dir(t.node), strings{});
        EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);

        // It waited whole: a run that reads it files it.
        r = t.run_binary();
        EXPECT_NE(r.out.find("Processing A.TIC (F.ZIP)\n"), std::string::npos) << r.out;
        EXPECT_EQ(list_dir(t.node), strings{"F.ZIP"});
    }
}

TEST(ReadErrors, DirsDatThatFailsToReadRefusesEveryTicket) {
    const struct {
        const char* what;
        bool long_one;     // the NODELIST record in the table's second block
        const char* when;  // the read that fails
    } cases[] = {
        {"its first read", false, "1"},
        // A search that stopped at the failure would find no NODELIST record.
        {"part-way, before the record", true, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        t.standard();
        if (c.long_one) {
            std::vector<fixture::dir_entry> dirs;
            for (int i = 0; i < 600; ++i) dirs.push_back({"Empty", fixture::numbered("E", i), ""});
            dirs[550] = {"Nodelists", "NODELIST", t.node};
            dirs[599] = {"Utilities", "UTIL", t.util};
            write_file(t.data + "DIRS.DAT", fixture::dirs_dat(dirs));
        }
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        t.deliver("B.TIC", "UTILS", "G.ZIP", "d", "y");
        std::string dirs = t.data + "DIRS.DAT";
        std::string prefix = failing_reads(dirs, c.when);
        std::string line = "Could not read " + dirs + ", skipping\n";

        auto check = t.run_binary({"--check"}, prefix);
        EXPECT_EQ(check.status, 1);
        for (const std::string& expected : {
                 "  NODEDIFF -> NODELIST: DIRS.DAT " + dirs + " cannot be read  FAULT\n",
                 "  UTILS -> UTIL: DIRS.DAT " + dirs + " cannot be read  FAULT\n",
                 "  A.TIC: area NODEDIFF, file F.ZIP: skip: " + line,
                 "  B.TIC: area UTILS, file G.ZIP: skip: " + line,
                 std::string("Next run: 0 filed, 2 waiting, 0 moved\n"),
             })
            EXPECT_NE(check.out.find(expected), std::string::npos) << expected << check.out;

        // Read once a run: the table's failure answers the second ticket too.
        auto r = t.run_binary({}, prefix);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, "Processing A.TIC (F.ZIP)\n" + line + "Processing B.TIC (G.ZIP)\n" + line);
        EXPECT_EQ(list_dir(t.in), (strings{"A.TIC", "B.TIC", "F.ZIP", "G.ZIP"}));
        EXPECT_EQ(list_dir(t.node), strings{});
        EXPECT_EQ(list_dir(t.util), strings{});

        r = t.run_binary();
        EXPECT_EQ(list_dir(t.in), strings{}) << r.out;
        EXPECT_EQ(list_dir(t.node), strings{"F.ZIP"});
        EXPECT_EQ(list_dir(t.util), strings{"G.ZIP"});
    }
}

}  // namespace
