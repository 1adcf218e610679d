// --check: the report, its faults, and its agreement with the run after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "fixture.h"

namespace {

using fixture::write_file;

// Every file of the tree with its bytes, to prove a check changed nothing.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& n : fixture::list_dir(dir)) {
        std::string p = dir + "/" + n;
        struct stat st;
        lstat(p.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            for (auto& [k, v] : snapshot(p)) files[k] = v;
        } else {
            files[p] = fixture::read_file(p);
        }
    }
    return files;
}

TEST(Check, SoundSetup) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    auto before = snapshot(t.root);
    auto r = t.run({"--check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("NODEDIFF -> NODELIST: directory \"Nodelists\" " + t.node),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("A.TIC: area NODEDIFF, file F.ZIP: file into " + t.node +
                         ", adding an entry to " + t.data + "NODELIST.DIR"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(snapshot(t.root), before);  // not even a lock file
}

TEST(Check, FindsAndNamesEachFault) {
    const struct {
        const char* what;
        void (*breakit)(fixture::tree&);
        std::string named;
    } cases[] = {
        {"an area with no DIRS.DAT record",
         [](fixture::tree& t) {
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NOSUCH NODEDIFF"});
         },
         "NODEDIFF -> NOSUCH: no DIRS.DAT record"},
        {"an unmapped drive",
         [](fixture::tree& t) {
             write_file(t.data + "DIRS.DAT", fixture::dirs_dat({{"N", "NODELIST", "Q:\\NODE\\"},
                                                                {"U", "UTIL", t.util}}));
         },
         "drive Q: is not in [DRIVES]"},
        {"a missing BBS directory", [](fixture::tree& t) { rmdir(t.node.c_str()); },
         "NODE (missing)  FAULT"},
        {"a missing listing", [](fixture::tree& t) { unlink((t.data + "UTIL.DIR").c_str()); },
         "UTIL.DIR missing"},
        {"a listing without header", [](fixture::tree& t) { write_file(t.data + "UTIL.DIR", "x"); },
         "UTIL.DIR has no header record"},
        {"CONFIG.DAT missing", [](fixture::tree& t) { unlink((t.prog + "CONFIG.DAT").c_str()); },
         "CONFIG.DAT  FAULT"},
        {"QEL-TIC.INI missing", [](fixture::tree& t) { unlink((t.prog + "QEL-TIC.INI").c_str()); },
         "QEL-TIC.INI  FAULT"},
        {"an empty area table", [](fixture::tree& t) { t.ini({"[AREAS]"}); },
         "[AREAS] table is empty"},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        c.breakit(t);
        auto r = t.run({"--check"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << c.what << "\n" << r.out;
    }
}

// The ticket's line of a check report and the last line a run printed for
// it must tell the same story.
TEST(Check, AgreesWithTheRunThatFollows) {
    fixture::tree t;
    t.standard("No");
    t.deliver("A1.TIC", "NODEDIFF", "NEW.ZIP", "filed", "new");
    t.deliver("A2.TIC", "ELSEWHERE", "X.ZIP", "unserved", "x");
    write_file(t.in + "A3.TIC", fixture::dos_lines({"Area UTILS", "File ../../X"}));
    write_file(t.in + "A4.TIC", fixture::dos_lines({"Area UTILS", "File MISSING.ZIP"}));
    t.deliver("A5.TIC", "UTILS", "OLD.ZIP", "refused", "new bytes");
    write_file(t.util + "OLD.ZIP", "old bytes");
    t.deliver("A6.TIC", "UTILS", "SAME.ZIP", "already there", "same");
    write_file(t.util + "SAME.ZIP", "same");

    auto check = t.run({"--check"});
    ASSERT_EQ(check.status, 0) << check.out;
    auto run = t.run();
    ASSERT_EQ(run.status, 0);

    std::map<std::string, std::string> said, did;
    std::istringstream cs(check.out), rs(run.out);
    std::string line, current;
    while (std::getline(cs, line)) {
        size_t colon = line.find(".TIC: ");
        if (line.rfind("  A", 0) == 0 && colon != std::string::npos)
            said[line.substr(2, colon + 2)] =
                line.substr(line.find(": ", line.find(", file ")) + 2);
    }
    while (std::getline(rs, line)) {
        if (line.rfind("Processing ", 0) == 0)
            current = line.substr(11, line.find(' ', 11) - 11);
        else
            did[current] = line;
    }
    ASSERT_EQ(said.size(), 6u) << check.out;
    for (const auto& [ticket, verdict] : said) {
        const std::string& last = did[ticket];
        if (verdict.rfind("skip: ", 0) == 0) {
            EXPECT_EQ(verdict.substr(6), last) << ticket;
        } else {
            EXPECT_EQ(last, "Finished updating directory entry, removing old files") << ticket;
        }
    }
    EXPECT_EQ(said["A6.TIC"].rfind("complete: its copy is already in", 0), 0u) << said["A6.TIC"];
}

}  // namespace
