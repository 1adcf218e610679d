// The whole run, in-process and as the real binary.
#include "driver/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "bbsfiles/entry.h"
#include "bbsfiles/records.h"
#include "dos/console.h"
#include "fixture.h"

namespace {

using bbsfiles::field;
using bbsfiles::le16;
using bbsfiles::le32;
using fixture::exists;
using fixture::read_file;
using fixture::write_file;

using fixture::as_nobody;
using fixture::open_to_all;

TEST(Run, TheExampleRoadEndToEnd) {
    fixture::tree t;
    t.standard();
    t.deliver("0A1B2C3D.TIC", "NODEDIFF", "NODEDIFF.A12",
              "Nodelist difference for the week, with a long description tail", "diff bytes");
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    auto r = t.run_binary();
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Processing 0A1B2C3D.TIC (NODEDIFF.A12)\n"
              "Moving NODEDIFF.A12 to " +
                  t.node +
                  "\n"
                  "Finished copying file NODEDIFF.A12, updating directory entries\n"
                  "Finished updating directory entry, removing old files\n");
    EXPECT_EQ(read_file(t.node + "NODEDIFF.A12"), "diff bytes");
    auto recs = fixture::read_listing(t.data + "NODELIST.DIR");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(le32(recs[0].numbytes), 1u);
    EXPECT_GE(le32(recs[0].daten), before);
    EXPECT_LE(le32(recs[0].daten), after);
    const auto& e = recs[1];
    EXPECT_EQ(field(e.filename), "NODEDIFF.A12");
    EXPECT_EQ(field(e.description), "Nodelist difference for the week, with a long description ");
    EXPECT_EQ(field(e.description).size(), 58u);
    EXPECT_TRUE(field(e.date) == fixture::mmddyy(before) || field(e.date) == fixture::mmddyy(after))
        << field(e.date);
    EXPECT_EQ(field(e.upby), "QEL-Tic");
    EXPECT_EQ(le16(e.ownerusr), 1);
    EXPECT_EQ(le16(e.numdloads), 0);
    EXPECT_EQ(le32(e.numbytes), 10u);
    EXPECT_GE(le32(e.daten), before);
    EXPECT_LE(le32(e.daten), after);
    EXPECT_EQ(fixture::list_dir(t.in), std::vector<std::string>{});
}

TEST(Run, DosPathsThroughMappedDrives) {
    fixture::tree t;
    t.config_dat("C:\\DATA\\");
    t.ini({"[GENERAL]", "TICDIR D:\\IN", "[DRIVES]", "C: " + t.root, "D " + t.root, "[AREAS]",
           "NODELIST NODEDIFF"});
    write_file(t.data + "DIRS.DAT", fixture::dirs_dat({{"N", "NODELIST", "c:\\files\\node\\"}}));
    write_file(t.data + "NODELIST.DIR", fixture::listing({fixture::header_rec(0)}));
    t.deliver("X.TIC", "NODEDIFF", "nd.a12", "d", "bytes");
    auto r = t.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Processing X.TIC (nd.a12)\n"
              "Moving nd.a12 to c:\\files\\node\\\n"
              "Finished copying file nd.a12, updating directory entries\n"
              "Finished updating directory entry, removing old files\n");
    EXPECT_EQ(fixture::list_dir(t.node), std::vector<std::string>{"ND.A12"});  // named as listed
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

TEST(Run, NothingToDo) {
    fixture::tree t;
    t.standard();
    auto r = t.run_binary({"unknown", "2:280/464"});  // a hook's own words change nothing
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists(t.prog + "QEL-TIC.LCK"));
}

TEST(Run, UnservedAreaPrintsTwoLinesAndLeavesBoth) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
    auto r = t.run();
    EXPECT_EQ(r.out,
              "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n");
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
}

// Settings that cannot be loaded end the run with 255 and one line on
// standard error that names the cause; standard output stays silent, and no
// lock file is left where the program looked.
TEST(Run, SettingsNotLoadedEndWith255AndSayWhy) {
    const struct {
        const char* what;
        void (*breakit)(fixture::tree&);
        bool as_nobody;
        std::string err;  // %P% stands for the program directory
    } cases[] = {
        {"CONFIG.DAT missing", [](fixture::tree& t) { unlink((t.prog + "CONFIG.DAT").c_str()); },
         false,
         "qel-tic: cannot open %P%CONFIG.DAT: No such file or directory\n"
         "qel-tic: CONFIG.DAT is read from %P% (the program's own directory, or the one --dir "
         "names); put the program there or name the BBS directory with --dir\n"},
        {"QEL-TIC.INI missing", [](fixture::tree& t) { unlink((t.prog + "QEL-TIC.INI").c_str()); },
         false, "qel-tic: cannot open %P%QEL-TIC.INI: No such file or directory\n"},
        {"CONFIG.DAT unreadable",
         [](fixture::tree& t) { chmod((t.prog + "CONFIG.DAT").c_str(), 0); }, true,
         "qel-tic: cannot open %P%CONFIG.DAT: Permission denied\n"},
        // The settings are read before the lock is taken, so the cause is
        // told, not a lock fault.
        {"CONFIG.DAT missing from a read-only program directory",
         [](fixture::tree& t) {
             unlink((t.prog + "CONFIG.DAT").c_str());
             chmod(t.prog.c_str(), 0555);
         },
         true,
         "qel-tic: cannot open %P%CONFIG.DAT: No such file or directory\n"
         "qel-tic: CONFIG.DAT is read from %P% (the program's own directory, or the one --dir "
         "names); put the program there or name the BBS directory with --dir\n"},
        {"an empty area table", [](fixture::tree& t) { t.ini({"[AREAS]"}); }, false,
         "qel-tic: the area table in %P%QEL-TIC.INI is empty\n"},
        {"479 area lines",
         [](fixture::tree& t) {
             std::vector<std::string> lines = {"[AREAS]"};
             for (int i = 0; i < 479; ++i) lines.push_back(fixture::numbered("L", i, " A"));
             t.ini(lines);
         },
         false, "qel-tic: the area table in %P%QEL-TIC.INI has more than 478 lines\n"},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        if (c.as_nobody)
            open_to_all(t);
        c.breakit(t);
        auto r = t.run_binary({}, c.as_nobody ? as_nobody : "");
        std::string err = c.err;
        for (size_t at; (at = err.find("%P%")) != std::string::npos;) err.replace(at, 3, t.prog);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.err, err) << c.what;
        EXPECT_EQ(r.out, r.err) << c.what << ": standard output stays silent";
        EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
        EXPECT_FALSE(exists(t.prog + "QEL-TIC.LCK")) << c.what << ": no lock file is left";
    }
}

TEST(Run, TicketValuesAreShownWithoutControlCharacters) {
    fixture::tree t;
    t.standard();
    write_file(t.in + "A.TIC", fixture::dos_lines({"Area \x1b]0;owned\x07", "File \x1b[2J.ZIP"}));
    auto r = t.run();
    EXPECT_EQ(r.out,
              "Processing A.TIC (?[2J.ZIP)\nNo directory defined for area ?]0;owned?, skipping\n");
}

TEST(Run, EveryTicketStartsFromEmptyValues) {
    fixture::tree t;
    t.standard("Yes");
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    write_file(t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF"}));  // no File line
    auto r = t.run();
    EXPECT_NE(r.out.find("Processing B.TIC ()\nInvalid file name in B.TIC, skipping\n"),
              std::string::npos);
}

TEST(Run, InvalidNameIsRefusedEvenWithoutDirsDat) {
    fixture::tree t;
    t.standard();
    unlink((t.data + "DIRS.DAT").c_str());
    write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File ..\\..\\CONFIG.DAT"}));
    t.deliver("B.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    auto r = t.run_binary();
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out,
              "Processing A.TIC (..\\..\\CONFIG.DAT)\nInvalid file name in A.TIC, skipping\n"
              "Processing B.TIC (F.ZIP)\nCould not open " +
                  t.data + "DIRS.DAT, aborting\n");
}

TEST(Run, TwoTicketsForTheSameFile) {
    const struct {
        std::string allow, second;
    } cases[] = {
        {"No", "F.ZIP already exists in directory %s, not replacing\n"},
        {"Yes", "File specified in B.TIC does not exist, skipping\n"},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard(c.allow);
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "first", "x");
        write_file(t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
        auto r = t.run();
        std::string tail = "Processing B.TIC (F.ZIP)\nMoving F.ZIP to " + t.node + "\n" +
                           dos::format(c.second, {t.node});
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.allow;
        EXPECT_EQ(fixture::list_dir(t.in), std::vector<std::string>{"B.TIC"});
        EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 2u);
    }
}

// A ticket that is there but cannot be opened is reported and left, and the
// scan goes on; one that vanished before its turn (another run took it) is
// passed over without a line. --check predicts the same.
TEST(Run, UnopenableTickets) {
    const struct {
        const char* what;
        bool as_nobody;      // chmod 0 and run as an unprivileged user
        const char* strace;  // injected into the ticket's open
        bool said;           // the run says so
    } cases[] = {
        {"no read permission", true, nullptr, true},
        {"an I/O error", false, "-e trace=openat -e inject=openat:error=EIO", true},
        {"gone before its turn", false, "-e trace=openat -e inject=openat:error=ENOENT", false},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        t.deliver("B.TIC", "ELSEWHERE", "G.ZIP", "d", "x");
        std::string prefix;
        if (c.as_nobody) {
            open_to_all(t);
            chmod((t.in + "A.TIC").c_str(), 0);
            prefix = as_nobody;
        } else {
            prefix = "strace -f -qq -o /dev/null -P '" + t.in + "A.TIC' " + c.strace;
        }
        std::string line = "Could not open " + t.in + "\\A.TIC, skipping\n";
        auto check = t.run_binary({"--check"}, prefix);
        EXPECT_NE(check.out.find("  A.TIC: area , file : " +
                                 (c.said ? "skip: " + line
                                         : std::string("gone: passed over without a line\n"))),
                  std::string::npos)
            << c.what << "\n"
            << check.out;
        auto r = t.run_binary({}, prefix);
        EXPECT_EQ(r.status, c.said ? 4 : 0) << c.what;
        EXPECT_EQ(r.out, (c.said ? line : std::string()) +
                             "Processing B.TIC (G.ZIP)\n"
                             "No directory defined for area ELSEWHERE, skipping\n")
            << c.what;
        EXPECT_EQ(fixture::list_dir(t.in),
                  (std::vector<std::string>{"A.TIC", "B.TIC", "F.ZIP", "G.ZIP"}));
    }
}

// The run lock is a flock on the program directory itself, plus one on
// QEL-TIC.LCK where that file can be opened (for older versions running
// beside); either serves alone, and only without both does a run end.
TEST(Run, RunLockWhereOnlyPartOfItCanBeHad) {
    const std::string filed = "Finished updating directory entry, removing old files\n";
    const struct {
        const char* what;
        bool read_only;  // program directory 0555, run as an unprivileged user
        bool lock_file;  // QEL-TIC.LCK there beforehand (0444)
        const char* strace;
        int status;
        bool lock_file_after;
    } cases[] = {
        {"a read-only directory", true, false, nullptr, 0, false},
        {"a read-only directory with a lock file", true, true, nullptr, 0, true},
        {"the directory lock refused", false, false,
         "-e trace=flock -e inject=flock:error=ENOLCK:when=1", 0, true},
        {"both refused", false, false, "-e trace=flock -e inject=flock:error=ENOLCK", 10, true},
        {"a read-only directory, its lock refused", true, false,
         "-e trace=flock -e inject=flock:error=ENOLCK:when=1", 10, false},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        if (c.lock_file)
            write_file(t.prog + "QEL-TIC.LCK", "");
        std::string prefix;
        if (c.strace)
            prefix = std::string("strace -f -qq -o /dev/null ") + c.strace + " ";
        if (c.read_only) {
            open_to_all(t);
            if (c.lock_file)
                chmod((t.prog + "QEL-TIC.LCK").c_str(), 0444);  // readable is enough
            chmod(t.prog.c_str(), 0555);
            prefix += as_nobody;
        }
        auto r = t.run_binary({}, prefix);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        if (c.status == 10) {
            EXPECT_EQ(r.out, "Could not lock " + t.prog + "QEL-TIC.LCK, aborting\n") << c.what;
            EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
        } else {
            EXPECT_NE(r.out.find(filed), std::string::npos) << c.what << "\n" << r.out;
            EXPECT_TRUE(fixture::list_dir(t.in).empty()) << c.what;
        }
        EXPECT_EQ(exists(t.prog + "QEL-TIC.LCK"), c.lock_file_after) << c.what;
    }
}

TEST(Run, UnwritableBbsDirectoryKeepsTheDelivery) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    open_to_all(t);
    chmod(t.node.c_str(), 0555);
    auto r = t.run_binary({}, as_nobody);
    EXPECT_NE(r.out.find("Could not create file " + t.node + "F.ZIP, skipping\n"),
              std::string::npos);
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    EXPECT_TRUE(fixture::list_dir(t.node).empty());
}

TEST(Run, AFileThatCannotBeRemovedKeepsItsTicketForTheNextRun) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    open_to_all(t);
    chmod(t.in.c_str(), 0555);
    auto r = t.run_binary({}, as_nobody);
    EXPECT_NE(r.out.find("removing old files\nCould not remove " + t.in + "\\F.ZIP\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    chmod(t.in.c_str(), 0777);
    // Meanwhile the file was downloaded, and its entry is a day older.
    std::string listing = read_file(t.data + "NODELIST.DIR");
    listing[144 + offsetof(bbsfiles::uploadsrec, numdloads)] = 5;
    listing.replace(144 + offsetof(bbsfiles::uploadsrec, date), 8, "01/02/03");
    write_file(t.data + "NODELIST.DIR", listing);
    r = t.run_binary();  // completes it: the copy in place is recognised
    EXPECT_NE(r.out.find("Finished updating directory entry"), std::string::npos) << r.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    auto recs = fixture::read_listing(t.data + "NODELIST.DIR");
    ASSERT_EQ(recs.size(), 2u);  // entered once, not twice
    EXPECT_EQ(le32(recs[0].numbytes), 1u);
    // The entry already said all there is to say: it stays as it was.
    EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);
}

TEST(Run, LongDescriptionsEndToEnd) {
    fixture::tree t;
    t.standard("Yes");
    auto deliver = [&](const std::vector<std::string>& ldesc, const std::string& bytes) {
        std::vector<std::string> lines = {"Area NODEDIFF", "File F.ZIP", "Desc Short one"};
        for (const std::string& l : ldesc) lines.push_back("LDesc " + l);
        write_file(t.in + "A.TIC", fixture::dos_lines(lines));
        write_file(t.in + "F.ZIP", bytes);
    };
    const std::string name("F       .ZIP\0", 13);
    auto record = [&](const std::string& text) {
        return name + std::string(1, static_cast<char>(text.size())) + '\0' + text;
    };
    auto entry = [&] { return fixture::read_listing(t.data + "NODELIST.DIR").at(1); };
    write_file(t.data + "NODELIST.EXT", record("other file's text").replace(0, 1, "O"));
    const std::string other = read_file(t.data + "NODELIST.EXT");

    deliver({"The long story,", "  told in two lines."}, "v1");
    auto check = t.run({"--check"});
    EXPECT_NE(check.out.find("adding an entry to " + t.data +
                             "NODELIST.DIR, with an extended description of 2 lines"),
              std::string::npos)
        << check.out;
    auto r = t.run();
    EXPECT_NE(r.out.find("Finished updating directory entry"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(t.data + "NODELIST.EXT"),
              other + record("The long story,\r\n  told in two lines."));
    EXPECT_EQ(le16(entry().mask), bbsfiles::mask_extended);
    EXPECT_EQ(field(entry().description), "Short one");

    deliver({"A new story."}, "v2");  // the same name again: one record for it
    t.run();
    EXPECT_EQ(read_file(t.data + "NODELIST.EXT"), other + record("A new story."));
    EXPECT_EQ(le16(entry().mask), bbsfiles::mask_extended);

    deliver({}, "v3");  // no LDesc now: the record goes
    t.run();
    EXPECT_EQ(read_file(t.data + "NODELIST.EXT"), other);
    EXPECT_EQ(le16(entry().mask), 0);
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 2u);
}

TEST(Run, AnExtFileThatCannotBeWrittenKeepsEverything) {
    fixture::tree t;
    t.standard();
    write_file(t.in + "A.TIC",
               fixture::dos_lines({"Area NODEDIFF", "File F.ZIP", "LDesc long text"}));
    write_file(t.in + "F.ZIP", "payload");
    fixture::open_to_all(t);
    chmod(t.data.c_str(), 0555);  // no NODELIST.EXT can be made
    std::string listing = read_file(t.data + "NODELIST.DIR");
    auto check = t.run_binary({"--check"}, fixture::as_nobody);
    EXPECT_NE(check.out.find("skip: Could not update " + t.data + "NODELIST.EXT, skipping"),
              std::string::npos)
        << check.out;
    auto r = t.run_binary({}, fixture::as_nobody);
    chmod(t.data.c_str(), 0755);
    EXPECT_NE(r.out.find("Could not update " + t.data + "NODELIST.EXT, skipping\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);
    EXPECT_FALSE(exists(t.data + "NODELIST.EXT"));
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    r = t.run_binary();  // and the next run files it whole
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    EXPECT_EQ(le16(fixture::read_listing(t.data + "NODELIST.DIR").at(1).mask),
              bbsfiles::mask_extended);
}

TEST(Run, FailedListingWriteKeepsTheDeliveryAndTheListing) {
    fixture::tree t;
    t.standard();
    std::vector<bbsfiles::uploadsrec> recs = {fixture::header_rec(100)};
    for (int i = 0; i < 100; ++i)
        recs.push_back(fixture::entry_rec(std::string("E").append(std::to_string(i)), "e", 1));
    std::string listing = fixture::listing(recs);
    write_file(t.data + "NODELIST.DIR", listing);
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    auto r = t.run_binary({}, "prlimit --fsize=" + std::to_string(listing.size() + 10));
    EXPECT_NE(r.out.find("Could not update " + t.data + "NODELIST.DIR, skipping\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);  // cut back to whole records
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    // The next run completes the filing.
    r = t.run_binary();
    EXPECT_NE(r.out.find("Finished updating directory entry"), std::string::npos);
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 102u);
}

TEST(Run, ASecondRunWaitsForTheFirst) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    std::string bin = t.prog + "qel-tic";
    std::filesystem::copy_file(QEL_BINARY, bin);
    // Hold the run lock as a run would, with flock(1).
    std::string lock = t.prog + "QEL-TIC.LCK";
    std::string cmd = "flock -o '" + lock + "' sh -c \"'" + bin + "' > '" + t.root +
                      "/out' & sleep 0.3; ls '" + t.in + "' > '" + t.root + "/during'; \"";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // While the lock was held, the second run had touched nothing.
    EXPECT_EQ(fixture::read_file(t.root + "/during"), "A.TIC\nF.ZIP\n");
    // flock(1) has let go; the waiting run then makes its pass.
    for (int i = 0; i < 100 && !fixture::list_dir(t.in).empty(); ++i) usleep(50000);
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

// A mailer that puts a new delivery in place under the name of the one a run
// is filing. The run takes the listing's write lock once the copy is made;
// holding it first lets the test make the change at that very point, and
// the run goes on only once it is made.
TEST(Run, ADeliveryPutInPlaceWhileTheRunFilesTheOldOneStays) {
    using tree = fixture::tree;
    const struct {
        const char* what;
        void (*change)(tree&);
        std::vector<std::string> left;  // the names the run leaves, in its order
        std::vector<std::string> waiting;
        std::string filed_next;  // what the next run files
    } cases[] = {
        {"nothing", [](tree&) {}, {}, {}, ""},
        {"a new file renamed over the old one, with its own ticket",
         [](tree& t) {
             write_file(t.in + "F.NEW", "new bytes!");
             rename((t.in + "F.NEW").c_str(), (t.in + "F.ZIP").c_str());
             write_file(t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
         },
         {"F.ZIP"},
         {"B.TIC", "F.ZIP"},
         "new bytes!"},
        // Mailers that rewrite a file in place keep its inode.
        {"the file rewritten in place, with its own ticket",
         [](tree& t) {
             write_file(t.in + "F.ZIP", "new bytes!");
             write_file(t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
         },
         {"F.ZIP"},
         {"B.TIC", "F.ZIP"},
         "new bytes!"},
        {"the file rewritten in place to the same length",
         [](tree& t) {
             write_file(t.in + "F.ZIP", "new bytes");
             write_file(t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
         },
         {"F.ZIP"},
         {"B.TIC", "F.ZIP"},
         "new bytes"},
        {"a new file and a new ticket of the same names",
         [](tree& t) {
             write_file(t.in + "F.ZIP", "new bytes!");
             write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
         },
         {"F.ZIP", "A.TIC"},
         {"A.TIC", "F.ZIP"},
         "new bytes!"},
        // The old file is the one filed and goes; the new ticket waits for its own.
        {"a new ticket of the same name for another file",
         [](tree& t) {
             write_file(t.in + "A.NEW", fixture::dos_lines({"Area NODEDIFF", "File G.ZIP"}));
             rename((t.in + "A.NEW").c_str(), (t.in + "A.TIC").c_str());
             write_file(t.in + "G.ZIP", "new bytes!");
         },
         {"A.TIC"},
         {"A.TIC", "G.ZIP"},
         "new bytes!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree t;
        t.standard("Yes");
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "old bytes");
        // Written long ago, so that a rewrite within the same clock tick shows.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        for (const char* n : {"A.TIC", "F.ZIP"})
            ASSERT_EQ(utimensat(AT_FDCWD, (t.in + n).c_str(), past, 0), 0);
        std::filesystem::copy_file(QEL_BINARY, t.prog + "qel-tic");

        int lock = open((t.data + "NODELIST.DIR").c_str(), O_RDWR | O_CLOEXEC);
        struct flock lk = {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(lock, F_SETLK, &lk), 0);
        FILE* run = popen(("'" + t.prog + "qel-tic' 2>&1").c_str(), "r");
        ASSERT_NE(run, nullptr);
        // The copy renamed into place: the file has been read, and the run
        // waits for the listing, whose lock is held here. Its lines come
        // only with its commit.
        while (!std::filesystem::exists(t.node + "F.ZIP")) sched_yield();
        c.change(t);
        close(lock);
        std::string out;
        char* line = nullptr;
        size_t cap = 0;
        while (getline(&line, &cap, run) > 0) out += line;
        free(line);
        EXPECT_EQ(pclose(run), 0);

        std::string expected = "Processing A.TIC (F.ZIP)\nMoving F.ZIP to " + t.node +
                               "\nFinished copying file F.ZIP, updating directory entries\n"
                               "Finished updating directory entry, removing old files\n";
        for (const std::string& n : c.left)
            expected += t.in + "\\" + n + " was replaced while it was filed, leaving it\n";
        EXPECT_EQ(out, expected);
        EXPECT_EQ(read_file(t.node + "F.ZIP"), "old bytes");
        EXPECT_EQ(fixture::list_dir(t.in), c.waiting);
        if (c.filed_next.empty())
            continue;
        // Each waiting delivery is filed by its own ticket, once.
        auto next = t.run_binary();
        EXPECT_NE(next.out.find("removing old files\n"), std::string::npos) << next.out;
        EXPECT_EQ(next.out.find("was replaced"), std::string::npos) << next.out;
        EXPECT_EQ(fixture::list_dir(t.in), std::vector<std::string>{});
        std::string name = c.waiting.back();
        EXPECT_EQ(read_file(t.node + name), c.filed_next);
        EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), name == "F.ZIP" ? 2u : 3u);
    }
}

TEST(Run, Options) {
    fixture::tree t;
    t.standard();
    auto r = t.run_binary({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), std::string("qel-tic ") + QEL_VERSION + "\n");
    r = t.run_binary({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: qel-tic", 0), 0u);
    r = t.run_binary({"--dir"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "qel-tic: --dir needs a directory\n");
    EXPECT_FALSE(exists(t.prog + "QEL-TIC.LCK"));

    // --dir stands in for the program's directory.
    fixture::tree other;
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    std::string bin = other.root + "/qel-tic";
    std::filesystem::copy_file(QEL_BINARY, bin);
    std::string cmd = "'" + bin + "' --dir '" + t.root + "/prog' >/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    EXPECT_TRUE(exists(t.prog + "QEL-TIC.LCK"));
}

// How a mailer or a daemon may hand the program its standard streams.
enum class streams { reader_gone, all_closed };

// The built binary in prog/, started with its standard output a pipe whose
// reader has gone, or with standard input, output and error closed. Returns
// the exit status, or 128 + the signal that ended it.
int run_with_streams(fixture::tree& t, streams how) {
    std::string bin = t.prog + "qel-tic";
    if (!exists(bin))
        std::filesystem::copy_file(QEL_BINARY, bin);
    pid_t pid = fork();
    if (pid == 0) {
        if (how == streams::reader_gone) {
            int p[2];
            if (pipe(p) != 0 || dup2(p[1], 1) < 0)
                _exit(126);
            close(p[0]);
            close(p[1]);
        } else {
            close(0);
            close(1);
            close(2);
        }
        execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A console that cannot be written stops nothing: the delivery is filed and
// the log holds every line; nor does a descriptor the run opens stand in for
// a closed standard stream (console lines written into a file of the run).
TEST(Run, ConsoleThatCannotBeWritten) {
    for (streams how : {streams::reader_gone, streams::all_closed}) {
        fixture::tree t;
        t.standard();
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + t.root + "/run.log",
               "[AREAS]", "NODELIST NODEDIFF"});
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        int status = run_with_streams(t, how);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(fixture::list_dir(t.in).empty());
        EXPECT_EQ(read_file(t.node + "F.ZIP"), "x");
        std::string log = read_file(t.root + "/run.log");
        for (const std::string& line : std::vector<std::string>{
                 "Processing A.TIC (F.ZIP)\n", "Moving F.ZIP to " + t.node + "\n",
                 "Finished copying file F.ZIP, updating directory entries\n",
                 "Finished updating directory entry, removing old files\n",
                 "Run ended: 1 filed, 0 waiting, 0 moved, 0 failed\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
        EXPECT_EQ(read_file(t.prog + "QEL-TIC.LCK"), "");
    }
}

// A ticket's memory does not grow with its length: of Crc, Size, From and
// Pw only the last line is kept, of LDesc the first twenty. A ticket of
// 50 MB of Crc lines is filed or refused as any other under an address-space
// limit that leaves it 24 MiB beyond what the binary needs to start (the
// libraries it loads), well below the ticket's size.
TEST(Run, AHugeTicketUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    const struct {
        const char* last_crc;  // the CRC-32 of "payload" is 422C6A15
        std::string line;
    } cases[] = {
        {"Crc 422C6A15", "Finished updating directory entry, removing old files\n"},
        {"Crc 12345678", "F.ZIP does not match the Crc or Size in A.TIC, skipping\n"},
    };
    size_t start = 16u << 20;
    {
        fixture::tree t;
        t.standard();
        while (start < (256u << 20) &&
               t.run_binary({"--version"}, "prlimit --as=" + std::to_string(start)).status != 0)
            start += 1u << 20;
    }
    std::string crc_lines;
    crc_lines.reserve(50u << 20);
    while (crc_lines.size() < (50u << 20)) crc_lines += "Crc 00000000\r\n";
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "CHECKCRC on", "[AREAS]",
               "NODELIST NODEDIFF"});
        write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}) + crc_lines +
                                       fixture::dos_lines({c.last_crc}));
        write_file(t.in + "F.ZIP", "payload");
        auto r = t.run_binary({}, "prlimit --as=" + std::to_string(start + (24u << 20)));
        EXPECT_EQ(r.status, 0) << c.last_crc << "\n" << r.out;
        EXPECT_EQ(r.err, "") << c.last_crc;
        ASSERT_GE(r.out.size(), c.line.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.line.size()), c.line) << c.last_crc;
    }
}

// Memory that runs out ends a run with a word, never with an abort: the
// scan of an inbound directory of 30,000 tickets under an address-space
// limit just above what a run needs with none.
TEST(Run, OutOfMemoryIsSaid) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    fixture::tree t;
    t.standard();
    auto limited = [&](size_t kib) {
        return t.run_binary({}, "prlimit --as=" + std::to_string(kib << 10));
    };
    // The least limit a run with nothing to do gets through, found here, as
    // it depends on the libraries the binary loads.
    size_t least = 4096;
    while (least < 65536 && limited(least).status != 0) least += 128;
    ASSERT_LT(least, 65536u);
    for (int i = 0; i < 30000; ++i) {
        char name[16];
        snprintf(name, sizeof name, "T%05d.TIC", i);
        write_file(t.in + name, "");
    }
    auto r = limited(least + 512);
    EXPECT_EQ(r.status, 255) << r.out.substr(0, 200);
    EXPECT_EQ(r.err, "qel-tic: out of memory\n");
    EXPECT_EQ(r.out, r.err);
}

TEST(Run, HelpListsTheOptionsInOneColumn) {
    fixture::tree t;
    auto r = t.run({"--help"});
    const std::string options =
        "  --check        report the setup and what a run would do; "
        "change nothing\n"
        "  --dir DIR      take CONFIG.DAT, QEL-TIC.INI and the run lock "
        "from DIR\n"
        "  -h, --help     show this text\n"
        "  -V, --version  show the version\n";
    EXPECT_NE(r.out.find("\n\n" + options + "\n"), std::string::npos) << r.out;
}

// Arguments that start with "-" are options or usage errors, so a
// mistyped option never does a real run; nothing is read, locked or changed.
// Other words are a hook's own, and the run goes on without them.
TEST(Run, UsageErrors) {
    fixture::tree t;
    const std::string missing = t.root + "/missing";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--chek"}, "qel-tic: unknown option --chek (see --help)\n"},    // a typo of --check
        {{"--CHECK"}, "qel-tic: unknown option --CHECK (see --help)\n"},  // options are lower case
        {{"-check"}, "qel-tic: unknown option -check (see --help)\n"},    // one dash short
        {{"-c"}, "qel-tic: unknown option -c (see --help)\n"},
        {{"--dry-run"}, "qel-tic: unknown option --dry-run (see --help)\n"},
        {{"--dir=/home/bbs"}, "qel-tic: unknown option --dir=/home/bbs (see --help)\n"},
        {{"--"}, "qel-tic: unknown option -- (see --help)\n"},
        {{"-"}, "qel-tic: unknown option - (see --help)\n"},
        {{"hook-argument", "-x", "--verbose"}, "qel-tic: unknown option -x (see --help)\n"},
        {{"--check", "-H"}, "qel-tic: unknown option -H (see --help)\n"},
        {{"--dir"}, "qel-tic: --dir needs a directory\n"},
        {{"--dir", missing}, "qel-tic: --dir " + missing + ": no such directory\n"},
        {{"--check", "--dir", missing}, "qel-tic: --dir " + missing + ": no such directory\n"},
        {{"--dir", t.prog + "CONFIG.DAT"},  // a file is no directory either
         "qel-tic: --dir " + t.prog + "CONFIG.DAT: no such directory\n"},
    };
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    for (const auto& c : cases) {
        auto r = t.run_binary(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.err) << "nothing on standard output";
        EXPECT_FALSE(exists(t.prog + "QEL-TIC.LCK")) << c.args.back();
        EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    }
    auto r = t.run_binary({"hook-argument", "2:280/464"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(t.node + "F.ZIP"));
    EXPECT_EQ(fixture::list_dir(t.in), std::vector<std::string>{});
}

}  // namespace

namespace {

// The run under strace, its trace in `trace`; faults come from strace's
// injection, never from hooks in the program.
fixture::tree::result traced(fixture::tree& t, const std::string& options,
                             const std::string& trace) {
    // LeakSanitizer cannot work under a tracer; a sanitized build runs without it here.
    return t.run_binary({},
                        "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + trace + "' " + options);
}

size_t count_lines_with(const std::string& text, const std::string& needle) {
    size_t n = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos)
            ++n;
    return n;
}

TEST(Run, EachTicketIsOpenedOnce) {
    fixture::tree t;
    t.standard();
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "CHECKCRC on", "[LINKS]", "2:280/464 SECRET",
           "[AREAS]", "NODELIST NODEDIFF"});
    // Filed, refused by the CRC check, and refused by the link check: every
    // reader of the ticket's lines is reached.
    write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File A.ZIP", "Crc 422C6A15",
                                                   "From 2:280/464", "Pw SECRET"}));
    write_file(t.in + "A.ZIP", "payload");
    write_file(t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File B.ZIP", "Crc 1",
                                                   "From 2:280/464", "Pw SECRET"}));
    write_file(t.in + "B.ZIP", "payload");
    write_file(t.in + "C.TIC", fixture::dos_lines({"Area NODEDIFF", "File C.ZIP", "From 9:9/9"}));
    std::string trace = t.root + "/trace";
    auto r = traced(t, "-e trace=open,openat", trace);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("Processing C.TIC"), std::string::npos) << r.out;
    std::string opens = read_file(trace);
    for (const char* ticket : {"A.TIC", "B.TIC", "C.TIC"})
        EXPECT_EQ(count_lines_with(opens, "/in/" + std::string(ticket) + "\""), 1u)
            << ticket << "\n"
            << opens;
}

// Neither a file in its BBS directory under another spelling nor a ticket
// whose file has not arrived reads a directory: each directory is read once
// a run (the inbound one twice: the ticket search, then its index), however
// many tickets and BBS directories there are.
TEST(Run, TicketsReadNoDirectoryOfTheirOwn) {
    auto directory_reads = [](int areas, int per_area, int missing) {
        fixture::tree t;
        t.config_dat(t.data);
        std::vector<std::string> ini = {"[GENERAL]", "TICDIR " + t.in, "ALLOWOVERWRITE Yes",
                                        "[AREAS]"};
        std::vector<fixture::dir_entry> dirs;
        for (int a = 0; a < areas; ++a) {
            std::string name = "A" + std::to_string(a);
            std::string dir = t.root + "/files/" + name + "/";
            mkdir(dir.c_str(), 0755);
            ini.push_back(name + " " + name);
            dirs.push_back({name, name, dir});
            write_file(t.data + name + ".DIR", fixture::listing({fixture::header_rec(0)}));
            for (int i = 0; i < per_area; ++i) {
                std::string file = name + "F" + std::to_string(i);
                write_file(dir + "a" + file.substr(1) + ".Zip", "old");  // replaced
                t.deliver(name + "_" + std::to_string(i) + ".TIC", name, file + ".ZIP", "d", "new");
            }
        }
        for (int i = 0; i < missing; ++i)
            write_file(t.in + "M" + std::to_string(i) + ".TIC",
                       fixture::dos_lines({"Area A0", "File M" + std::to_string(i) + ".ZIP"}));
        t.ini(ini);
        write_file(t.data + "DIRS.DAT", fixture::dirs_dat(dirs));
        write_file(t.prog + "QEL-TIC.LCK", "");  // else looked for, and its directory read
        std::string trace = t.root + "/trace";
        auto r = traced(t, "-y -e trace=getdents64", trace);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count_lines_with(r.out, "Finished updating"), size_t(areas * per_area));
        EXPECT_EQ(count_lines_with(r.out, "does not exist"), size_t(missing));
        EXPECT_EQ(fixture::list_dir(t.in).size(), size_t(missing));
        // A read ends with the call that returns nothing. The count of the
        // run's own open descriptors, once a group, is no directory of the
        // tree.
        std::istringstream calls(read_file(trace));
        size_t reads = 0;
        for (std::string line; std::getline(calls, line);)
            reads +=
                line.find("= 0") != std::string::npos && line.find("</proc/") == std::string::npos;
        return reads;
    };
    // Each BBS directory twice (its index, and the one look for temporaries
    // a cut-off run left there), and three reads a run of the inbound and
    // data directories (the ticket search, the inbound index, and the data
    // directory for the .EXT files, looked for by folded name): none of it
    // grows with the tickets.
    EXPECT_EQ(directory_reads(40, 1, 1), 2 * 40u + 3u);
    EXPECT_EQ(directory_reads(40, 3, 30), 2 * 40u + 3u);
}

// A mailer delivering while the run goes on: the file a ticket found missing
// arrives, spelled otherwise, before the next ticket that names it.
TEST(Run, AFileThatArrivesBetweenTwoTicketsIsSeen) {
    fixture::tree t;
    t.standard();
    write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
    write_file(t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
    // Every console line is flushed as it is said; the line refusing A is
    // the moment to deliver.
    struct mailer : std::stringbuf {
        std::string file;
        int sync() override {
            if (!file.empty() && str().find("does not exist") != std::string::npos) {
                write_file(file, "late");
                file.clear();
            }
            return 0;
        }
    } console;
    console.file = t.in + "f.zip";
    std::ostream out(&console);
    std::ostringstream err;
    std::string argv0 = t.prog + "qel-tic";
    char* argv[] = {argv0.data(), nullptr};
    EXPECT_EQ(driver::run(1, argv, out, err), 0);
    EXPECT_EQ(console.str(), "Processing A.TIC (F.ZIP)\nMoving F.ZIP to " + t.node +
                                 "\nFile specified in A.TIC does not exist, skipping\n"
                                 "Processing B.TIC (F.ZIP)\nMoving F.ZIP to " +
                                 t.node +
                                 "\nFinished copying file F.ZIP, updating directory entries\n"
                                 "Finished updating directory entry, removing old files\n");
    EXPECT_EQ(read_file(t.node + "F.ZIP"), "late");
    EXPECT_EQ(fixture::list_dir(t.in), std::vector<std::string>{"A.TIC"});
}

// Names in the inbound directory as the mailer spelt them: each ticket and
// file is found, filed and removed whatever the letter case of the name on
// disk or in the ticket.
TEST(Run, InboundNamesInAnyLetterCase) {
    struct {
        const char* ticket;     // as on disk
        const char* file_line;  // the ticket's File value
        const char* file;       // as on disk
    } cases[] = {
        {"A.TIC", "F.ZIP", "F.ZIP"},
        {"a.tic", "F.ZIP", "F.ZIP"},
        {"A.TIC", "f.zip", "F.ZIP"},
        {"a.Tic", "F.ZIP", "f.Zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ticket) + " " + c.file_line + " " + c.file);
        fixture::tree t;
        t.standard();
        write_file(t.in + c.ticket,
                   fixture::dos_lines({"Area NODEDIFF", std::string("File ") + c.file_line}));
        write_file(t.in + c.file, "bytes");
        auto r = t.run();
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Finished updating directory entry, removing old files\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(fixture::list_dir(t.in).empty());
        EXPECT_EQ(fixture::list_dir(t.node), std::vector<std::string>{"F.ZIP"});
        EXPECT_EQ(read_file(t.node + "F.ZIP"), "bytes");
    }
}

// DIRS.DAT is read once a run; the next run reads it again.
TEST(Run, DirsDatIsReadAfreshByTheNextRun) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "one");
    EXPECT_EQ(t.run().status, 0);
    EXPECT_EQ(read_file(t.node + "F.ZIP"), "one");
    write_file(t.data + "DIRS.DAT", fixture::dirs_dat({{"Moved", "NODELIST", t.util}}));
    t.deliver("B.TIC", "NODEDIFF", "G.ZIP", "d", "two");
    auto r = t.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Moving G.ZIP to " + t.util + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(t.util + "G.ZIP"), "two");
    unlink((t.data + "DIRS.DAT").c_str());
    t.deliver("C.TIC", "NODEDIFF", "H.ZIP", "d", "three");
    EXPECT_EQ(t.run().status, 10);
}

TEST(Run, AFailedDirectoryFlushKeepsTheTicketAndTheCopy) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "payload");
    std::string listing = read_file(t.data + "NODELIST.DIR");
    // The copy's fsync first, then its directory's.
    auto r = traced(t, "-P '" + t.node + "' -e trace=fsync -e inject=fsync:error=EIO",
                    t.root + "/trace");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find("Could not flush directory " + t.node + ", skipping\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(t.node + "F.ZIP"), "payload");  // in place, as renamed
    EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    r = t.run_binary();  // the next run completes it
    EXPECT_NE(r.out.find("Finished updating directory entry"), std::string::npos) << r.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

// Settings read in part are no settings: a [LINKS] section a failed read
// cut off would let every ticket in. The run ends before the first ticket,
// and --check names the file as it names one it cannot open.
TEST(Run, SettingsThatFailToReadEndTheRun) {
    const struct {
        const char* what;
        const char* file;
        const char* inject;
    } cases[] = {
        {"a read error in CONFIG.DAT", "CONFIG.DAT", "-e trace=read -e inject=read:error=EIO"},
        {"a read error in QEL-TIC.INI", "QEL-TIC.INI", "-e trace=read -e inject=read:error=EIO"},
        // Each section is a pass of two reads; the fourth pass reads [LINKS].
        {"a read error in the pass over [LINKS]", "QEL-TIC.INI",
         "-e trace=read -e inject=read:error=EIO:when=7"},
        {"a failed rewind of QEL-TIC.INI", "QEL-TIC.INI",
         "-e trace=lseek -e inject=lseek:error=EIO:when=2"},
    };
    // The saved errno names the cause, not whatever a later call left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        t.standard();
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[LINKS]", "2:280/464 SECRET", "[AREAS]",
               "NODELIST NODEDIFF"});
        write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP",
                                                       "From 2:280/464", "Pw WRONG"}));
        write_file(t.in + "F.ZIP", "payload");
        std::string listing = read_file(t.data + "NODELIST.DIR");
        std::string options = "-P '" + t.prog + c.file + "' " + c.inject;
        std::string cause = t.prog + c.file + ": Input/output error";

        auto r = traced(t, options, t.root + "/trace");
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.err, "qel-tic: cannot read " + cause + "\n");
        EXPECT_EQ(r.out, r.err) << "standard output stays silent";
        EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
        EXPECT_EQ(fixture::list_dir(t.node), std::vector<std::string>{});
        EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);

        auto check = t.run_binary({"--check"}, "strace -f -qq -o /dev/null " + options);
        EXPECT_EQ(check.status, 1);
        EXPECT_TRUE(check.out.ends_with("\nCannot read " + cause + "  FAULT\n")) << check.out;
    }
}

}  // namespace

namespace {

// Some network file systems have no POSIX record locks: there the update
// goes on unlocked rather than never filing anything; any other failure of
// the lock refuses the update.
TEST(Run, AListingLockTheFileSystemCannotGive) {
    const struct {
        const char* errno_name;
        bool filed;
    } cases[] = {{"ENOLCK", true}, {"EOPNOTSUPP", true}, {"EIO", false}};
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "payload");
        auto r = traced(
            t,
            "-P '" + t.data + "NODELIST.DIR' -e trace=fcntl -e inject=fcntl:error=" + c.errno_name,
            t.root + "/trace");
        EXPECT_EQ(r.status, c.filed ? 0 : 4) << c.errno_name;
        EXPECT_EQ(r.out.find("Finished updating directory entry") != std::string::npos, c.filed)
            << c.errno_name << "\n"
            << r.out;
        if (!c.filed) {
            EXPECT_NE(r.out.find("Could not update " + t.data + "NODELIST.DIR, skipping\n"),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(fixture::list_dir(t.in).empty(), c.filed) << c.errno_name;
    }
}

}  // namespace

namespace {

// Re-deliveries of described files, several in one run: each entry and its
// text stay exactly as they are, whichever form the names take (a name of
// full width is the same aligned and plain).
TEST(Run, ReDeliveriesInOneRunLeaveEveryEntryAlone) {
    fixture::tree t;
    t.standard();
    const std::vector<std::string> names = {"NODEDIFF.A12", "A.ZIP", "NODEDIFF.A13", "B.ZIP"};
    auto deliver_all = [&] {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            write_file(t.in + "T" + std::to_string(i) + ".TIC",
                       fixture::dos_lines({"Area NODEDIFF", "File " + n, "Desc d",
                                           "LDesc long text of " + n, "LDesc second line"}));
            write_file(t.in + n, "bytes of " + n);
        }
    };
    deliver_all();
    auto r = t.run();
    ASSERT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    std::string listing = read_file(t.data + "NODELIST.DIR");
    std::string ext = read_file(t.data + "NODELIST.EXT");
    struct stat before;
    ASSERT_EQ(stat((t.data + "NODELIST.EXT").c_str(), &before), 0);
    deliver_all();
    r = t.run();
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);
    EXPECT_EQ(read_file(t.data + "NODELIST.EXT"), ext);
    struct stat after;
    ASSERT_EQ(stat((t.data + "NODELIST.EXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even written anew
}

}  // namespace
