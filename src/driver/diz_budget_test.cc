// The run's budget for readings of archives that give no description
// (DIZSECONDS): hostile archives spend it, the deliveries after it are filed
// without their archives read and with one log line for all of them, and
// readings that give a description never count against it.
#include <gtest/gtest.h>

#include <sstream>

#include "archive_fixture.h"
#include "bbsfiles/records.h"
#include "dos/archive_member.h"
#include "fixture.h"

namespace {

using bbsfiles::field;
using fixture::archive_kind;
using fixture::archive_of;
using fixture::read_file;
using fixture::write_file;
using lines = std::vector<std::string>;

struct budget_tree : fixture::tree {
    std::string log = root + "/run.log";
    explicit budget_tree(const lines& options) {
        standard("Yes");
        lines l = {"[GENERAL]",         "TICDIR " + in, "[AREAS]",
                   "NODELIST NODEDIFF", "[OPTIONS]",    "LOGFILE " + log};
        l.insert(l.end(), options.begin(), options.end());
        ini(l);
    }
    void send(const std::string& ticket, const std::string& file, const std::string& bytes,
              const lines& more = {}) {
        lines l = {"Area NODEDIFF", "File " + file};
        l.insert(l.end(), more.begin(), more.end());
        write_file(in + ticket, fixture::dos_lines(l));
        write_file(in + file, bytes);
    }
    // The log's lines of archive readings, without their time stamps.
    lines diz_lines() {
        lines out;
        std::istringstream in(read_file(log));
        for (std::string l; std::getline(in, l);)
            if (l.find("FILE_ID.DIZ") != std::string::npos)
                out.push_back(l.substr(std::string("2026-12-22 04:38:54 ").size()));
        return out;
    }
    // Each entry's file name and description, in listing order.
    std::vector<std::pair<std::string, std::string>> entries() {
        std::vector<std::pair<std::string, std::string>> out;
        auto recs = fixture::read_listing(data + "NODELIST.DIR");
        for (size_t i = 1; i < recs.size(); ++i)
            out.emplace_back(field(recs[i].filename), field(recs[i].description));
        return out;
    }
};

// --check names the budget beside DIZ wherever an area reads archives, and
// warns of a value that is no whole number.
TEST(DizBudget, CheckNamesTheSetting) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    const std::string on = "DIZ: on (" + dos::archive_library() + ")";
    const struct {
        lines options;
        std::string words;  // on the area line
        std::string shown;
    } cases[] = {
        {{}, "", on + "; DIZSECONDS 30\n"},  // the default
        {{"DIZSECONDS 5"}, "", on + "; DIZSECONDS 5\n"},
        {{"DIZSECONDS 0"}, "", on + "; DIZSECONDS 0 (no limit)\n"},
        {{"DIZ No", "DIZSECONDS 5"}, "", "DIZ: off\n"},                    // nothing to limit
        {{"DIZ No", "DIZSECONDS 5"}, " DIZ", "DIZ: off; DIZSECONDS 5\n"},  // one area reads
        {{"DIZSECONDS 5"}, " NODIZ", on + "\n"},                           // no area reads
        {{"DIZSECONDS soon"}, "", on + "; DIZSECONDS 30\n"},               // warned of
    };
    for (const auto& c : cases) {
        budget_tree t({});
        lines ini = {"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NODELIST NODEDIFF" + c.words,
                     "[OPTIONS]"};
        ini.insert(ini.end(), c.options.begin(), c.options.end());
        t.ini(ini);
        auto check = t.run({"--check"});
        EXPECT_NE(check.out.find("\n" + c.shown), std::string::npos) << c.shown << check.out;
        bool warned = check.out.find(
                          "\"DIZSECONDS soon\": DIZSECONDS is no whole number, so it "
                          "is 30\n") != std::string::npos;
        EXPECT_EQ(warned, c.options == lines{"DIZSECONDS soon"}) << check.out;
    }
}

// One reading that exhausts the child's 2 s of CPU time spends a budget of 1
// s at once: the archives after it, hostile or sound, are not read, and the
// log says so once. With 0 there is no budget, and every archive is read.
TEST(DizBudget, HostileArchivesSpendItAndTheRestAreFiledUnread) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    const std::string hostile = fixture::tar_gz_behind_zeros(256, "Never reached\r\n");
    const std::string sound = archive_of(archive_kind::zip, {{"FILE_ID.DIZ", "Sound one\r\n"}});
    const std::string cpu_limit = ": the reading was stopped by its CPU time limit";
    const struct {
        const char* what;
        std::string setting;
        std::string c_description;
        lines (*logged)(const budget_tree&, const std::string&);
    } cases[] = {
        {"DIZSECONDS 1", "DIZSECONDS 1", "",
         [](const budget_tree& t, const std::string& why) {
             return lines{"No FILE_ID.DIZ read from " + t.node + "A.ZIP" + why,
                          "FILE_ID.DIZ reading stopped for this run after 1 second"};
         }},
        {"DIZSECONDS 0: no budget", "DIZSECONDS 0", "Sound one",
         [](const budget_tree& t, const std::string& why) {
             return lines{"No FILE_ID.DIZ read from " + t.node + "A.ZIP" + why,
                          "No FILE_ID.DIZ read from " + t.node + "B.ZIP" + why};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        budget_tree t({c.setting});
        t.send("A.TIC", "A.ZIP", hostile);
        t.send("B.TIC", "B.ZIP", hostile);
        t.send("C.TIC", "C.ZIP", sound);
        t.send("D.TIC", "D.ZIP", sound, {"Desc From the ticket"});
        if (c.setting == "DIZSECONDS 1") {
            // A check reads as the run does, within the same budget.
            auto check = t.run({"--check"});
            EXPECT_NE(check.out.find("DIZ: on (libarchive "), std::string::npos) << check.out;
            EXPECT_NE(check.out.find("); DIZSECONDS 1\n"), std::string::npos) << check.out;
            const std::string adding = "adding an entry to " + t.data + "NODELIST.DIR";
            const std::string unread =
                ", no description (DIZSECONDS spent: its archive is not read)";
            for (const std::string& want :
                 {"A.TIC: area NODEDIFF, file A.ZIP: file into " + t.node + ", " + adding +
                      ", no description\n",
                  "B.TIC: area NODEDIFF, file B.ZIP: file into " + t.node + ", " + adding + unread +
                      "\n",
                  "C.TIC: area NODEDIFF, file C.ZIP: file into " + t.node + ", " + adding + unread +
                      "\n",
                  "D.TIC: area NODEDIFF, file D.ZIP: file into " + t.node + ", " + adding + "\n"})
                EXPECT_NE(check.out.find(want), std::string::npos) << want << check.out;
        }
        auto r = t.run();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
        EXPECT_EQ(r.out.find("FILE_ID"), std::string::npos) << r.out;
        EXPECT_EQ(t.diz_lines(), c.logged(t, cpu_limit));
        using e = std::pair<std::string, std::string>;
        EXPECT_EQ(t.entries(), (std::vector<e>{{"A       .ZIP", ""},
                                               {"B       .ZIP", ""},
                                               {"C       .ZIP", c.c_description},
                                               {"D       .ZIP", "From the ticket"}}));
    }
}

// Sound readings of some 0.5 s each, six of them, together take far longer
// than a budget of 1 s, and every one keeps its description; the hostile
// archive after them is still read, and it alone spends the budget.
TEST(DizBudget, SoundReadingsNeverCount) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    budget_tree t({"DIZSECONDS 1"});
    for (int i = 1; i <= 6; ++i)
        t.send(fixture::numbered("A", i, ".TIC"), fixture::numbered("S", i, ".ZIP"),
               fixture::tar_gz_behind_zeros(4, fixture::numbered("Sound ", i, "\r\n")));
    t.send("B.TIC", "H.ZIP", fixture::tar_gz_behind_zeros(256, "Never reached\r\n"));
    t.send("C.TIC", "L.ZIP", archive_of(archive_kind::zip, {{"FILE_ID.DIZ", "Late\r\n"}}));
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    EXPECT_EQ(t.diz_lines(), (lines{"No FILE_ID.DIZ read from " + t.node +
                                        "H.ZIP: the reading was stopped by its CPU time limit",
                                    "FILE_ID.DIZ reading stopped for this run after 1 second"}));
    using e = std::pair<std::string, std::string>;
    EXPECT_EQ(t.entries(), (std::vector<e>{{"S1      .ZIP", "Sound 1"},
                                           {"S2      .ZIP", "Sound 2"},
                                           {"S3      .ZIP", "Sound 3"},
                                           {"S4      .ZIP", "Sound 4"},
                                           {"S5      .ZIP", "Sound 5"},
                                           {"S6      .ZIP", "Sound 6"},
                                           {"H       .ZIP", ""},
                                           {"L       .ZIP", ""}}));
}

// A re-delivery of a file already filed from its FILE_ID.DIZ, its copy in
// place, whose archive is passed over once the budget is spent, keeps its
// entry and text as they are rather than losing the description it had.
TEST(DizBudget, ARedeliveryPassedOverKeepsItsEntry) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    budget_tree t({"DIZSECONDS 1"});
    const std::string sound =
        archive_of(archive_kind::zip, {{"FILE_ID.DIZ", "Sound one\r\nsecond line\r\n"}});
    t.send("F.TIC", "F.ZIP", sound);
    t.run();
    ASSERT_EQ(t.entries(),
              (std::vector<std::pair<std::string, std::string>>{{"F       .ZIP", "Sound one"}}));
    std::string listing = read_file(t.data + "NODELIST.DIR");
    std::string ext = read_file(t.data + "NODELIST.EXT");
    t.send("A.TIC", "A.ZIP", fixture::tar_gz_behind_zeros(256, "Never reached\r\n"));
    t.send("F.TIC", "F.ZIP", sound);
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    EXPECT_EQ(t.diz_lines(), (lines{"No FILE_ID.DIZ read from " + t.node +
                                        "A.ZIP: the reading was stopped by its CPU time limit",
                                    "FILE_ID.DIZ reading stopped for this run after 1 second"}));
    // F's entry as it was, A's added behind it.
    std::string now = read_file(t.data + "NODELIST.DIR");
    ASSERT_EQ(now.size(), listing.size() + 144);
    EXPECT_EQ(now.substr(144, 144), listing.substr(144, 144));
    EXPECT_EQ(read_file(t.data + "NODELIST.EXT"), ext);
}

}  // namespace
