// The whole run, in-process and as the real binary.
#include "driver/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    EXPECT_EQ(field(e.date), bbsfiles::strdate());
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
    auto r = t.run_binary({"unknown", "-x"});  // other arguments change nothing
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

TEST(Run, MissingSettingsEndWith255AndSilence) {
    for (const char* missing : {"CONFIG.DAT", "QEL-TIC.INI"}) {
        fixture::tree t;
        t.standard();
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        unlink((t.prog + missing).c_str());
        auto r = t.run_binary();
        EXPECT_EQ(r.status, 255) << missing;
        EXPECT_EQ(r.out, "") << missing;
    }
    fixture::tree t;
    t.standard();
    t.ini({"[AREAS]"});  // an empty area table
    EXPECT_EQ(t.run_binary().status, 255);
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

TEST(Run, UnreadableTicketPrintsNothing) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    open_to_all(t);
    chmod((t.in + "A.TIC").c_str(), 0);
    auto r = t.run_binary({}, as_nobody);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists(t.in + "F.ZIP"));
}

TEST(Run, ReadOnlyProgramDirectory) {
    for (bool lock_file : {false, true}) {
        fixture::tree t;
        t.standard();
        if (lock_file)
            write_file(t.prog + "QEL-TIC.LCK", "");
        open_to_all(t);
        if (lock_file)
            chmod((t.prog + "QEL-TIC.LCK").c_str(), 0444);  // readable is enough
        chmod(t.prog.c_str(), 0555);
        auto r = t.run_binary({}, as_nobody);
        EXPECT_EQ(r.status, lock_file ? 0 : 10);
        EXPECT_EQ(r.out, lock_file ? "" : "Could not lock " + t.prog + "QEL-TIC.LCK, aborting\n");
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
        std::string out;
        char* line = nullptr;
        size_t cap = 0;
        while (getline(&line, &cap, run) > 0) {
            out += line;
            if (out.ends_with("updating directory entries\n")) {
                c.change(t);
                close(lock);
                lock = -1;
            }
        }
        free(line);
        if (lock >= 0)
            close(lock);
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
    EXPECT_EQ(r.out, std::string("qel-tic ") + QEL_VERSION + "\n");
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
        auto r = traced(t, "-e trace=getdents64", trace);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count_lines_with(r.out, "Finished updating"), size_t(areas * per_area));
        EXPECT_EQ(count_lines_with(r.out, "does not exist"), size_t(missing));
        EXPECT_EQ(fixture::list_dir(t.in).size(), size_t(missing));
        // A read ends with the call that returns nothing.
        return count_lines_with(read_file(trace), "= 0");
    };
    // Each BBS directory once, and three reads a run of the inbound and data
    // directories (the ticket search, the inbound index, and the data
    // directory for the .EXT files, looked for by folded name): none of it
    // grows with the tickets.
    EXPECT_EQ(directory_reads(40, 1, 1), 40u + 3u);
    EXPECT_EQ(directory_reads(40, 3, 30), 40u + 3u);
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
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Could not flush directory " + t.node + ", skipping\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(t.node + "F.ZIP"), "payload");  // in place, as renamed
    EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    r = t.run_binary();  // the next run completes it
    EXPECT_NE(r.out.find("Finished updating directory entry"), std::string::npos) << r.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

TEST(Run, SettingsThatFailToReadEndTheRun) {
    const struct {
        const char* what;
        const char* file;
        const char* inject;
    } cases[] = {
        {"a read error in CONFIG.DAT", "CONFIG.DAT", "-e trace=read -e inject=read:error=EIO"},
        {"a read error in QEL-TIC.INI", "QEL-TIC.INI", "-e trace=read -e inject=read:error=EIO"},
        {"a failed rewind of QEL-TIC.INI", "QEL-TIC.INI",
         "-e trace=lseek -e inject=lseek:error=EIO:when=2"},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "payload");
        auto r = traced(t, "-P '" + t.prog + c.file + "' " + c.inject, t.root + "/trace");
        EXPECT_EQ(r.status, 255) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Processing"), std::string::npos) << c.what;
        EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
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
        EXPECT_EQ(r.status, 0) << c.errno_name;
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
