// The tickets of a run that file into one listing, committed together.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bbsfiles/records.h"
#include "fixture.h"

namespace {

using bbsfiles::field;
using bbsfiles::le32;
using fixture::read_file;

// Five tickets dealt over two listings, in the inbound's order.
void deliver_five(fixture::tree& t, const std::string& big_third = "") {
    t.deliver("A1.TIC", "NODEDIFF", "N1.ZIP", "first", "n1");
    t.deliver("A2.TIC", "UTILS", "U1.ZIP", "tool one", "u1");
    t.deliver("A3.TIC", "NODEDIFF", "N2.ZIP", "second", big_third.empty() ? "n2" : big_third);
    t.deliver("A4.TIC", "UTILS", "U2.ZIP", "tool two", "u2");
    t.deliver("A5.TIC", "NODEDIFF", "N3.ZIP", "third", "n3");
}

std::vector<std::string> names_listed(const std::string& path) {
    std::vector<std::string> out;
    auto recs = fixture::read_listing(path);
    for (size_t i = 1; i < recs.size() && i <= le32(recs[0].numbytes); ++i)
        out.emplace_back(field(recs[i].filename));
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each ticket's lines as one block, in inbound order, once its listing's
// commit is done, listing by listing though the commit goes.
TEST(GroupCommit, LinesAndOneFlushOfEachSharedStep) {
    fixture::tree t;
    t.standard();
    deliver_five(t);
    std::string trace = t.root + "/fsync.trace";
    auto r = t.run_binary({}, "strace -f -qq -o " + trace + " -e trace=fsync,fdatasync");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string expected;
    const char* tickets[][3] = {{"A1", "N1.ZIP", "NODE"},
                                {"A2", "U1.ZIP", "UTIL"},
                                {"A3", "N2.ZIP", "NODE"},
                                {"A4", "U2.ZIP", "UTIL"},
                                {"A5", "N3.ZIP", "NODE"}};
    for (auto& k : tickets)
        expected += std::string("Processing ") + k[0] + ".TIC (" + k[1] + ")\nMoving " + k[1] +
                    " to " + (std::string(k[2]) == "NODE" ? t.node : t.util) +
                    "\nFinished copying file " + k[1] +
                    ", updating directory entries\n"
                    "Finished updating directory entry, removing old files\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(names_listed(t.data + "NODELIST.DIR"),
              (std::vector<std::string>{"N1      .ZIP", "N2      .ZIP", "N3      .ZIP"}));
    EXPECT_EQ(names_listed(t.data + "UTIL.DIR"),
              (std::vector<std::string>{"U1      .ZIP", "U2      .ZIP"}));
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    // Five copies; two BBS directories; two listings, each one flush of its
    // entries and one of its header.
    EXPECT_EQ(count_of(read_file(trace), "fsync("), 5u + 2u + 2u * 2u) << read_file(trace);
}

// Two listings interleaved, a ticket refused while the others wait, and a
// log-only line at a commit: the console and the log give each ticket's
// lines together, in inbound order; the refused ticket does not overtake
// those before it, and the log-only line stays inside its ticket's block.
TEST(GroupCommit, EachTicketsLinesTogetherOnTheConsoleAndInTheLog) {
    fixture::tree t;
    t.standard();
    std::string log = t.root + "/run.log";
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + log, "[AREAS]",
           "NODELIST NODEDIFF", "UTIL UTILS"});
    // NODELIST takes one file: A3's makes it two, which the log notes.
    fixture::write_file(
        t.data + "DIRS.DAT",
        fixture::dirs_dat({{"Nodelists", "NODELIST", t.node, 1}, {"Utilities", "UTIL", t.util}}));
    t.deliver("A1.TIC", "NODEDIFF", "N1.ZIP", "first", "n1");
    t.deliver("A2.TIC", "UTILS", "U1.ZIP", "tool one", "u1");
    t.deliver("A3.TIC", "NODEDIFF", "N2.ZIP", "second", "n2");
    t.deliver("A4.TIC", "ELSEWHERE", "E.ZIP", "lost", "e");
    auto r = t.run();
    ASSERT_EQ(r.status, 0) << r.out;
    auto filed = [&](const std::string& tic, const std::string& file, const std::string& dir) {
        return "Processing " + tic + " (" + file + ")\nMoving " + file + " to " + dir +
               "\nFinished copying file " + file +
               ", updating directory entries\n"
               "Finished updating directory entry, removing old files\n";
    };
    std::string refused =
        "Processing A4.TIC (E.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n";
    EXPECT_EQ(r.out, filed("A1.TIC", "N1.ZIP", t.node) + filed("A2.TIC", "U1.ZIP", t.util) +
                         filed("A3.TIC", "N2.ZIP", t.node) + refused);
    std::string logged;
    std::istringstream lines(read_file(log));
    for (std::string l; std::getline(lines, l);) logged += l.substr(l.find(' ', 11) + 1) + "\n";
    EXPECT_EQ(logged, filed("A1.TIC", "N1.ZIP", t.node) + filed("A2.TIC", "U1.ZIP", t.util) +
                          filed("A3.TIC", "N2.ZIP", t.node) + "Directory " + t.node +
                          " now holds 2 files, more than its maximum of 1\n" + refused +
                          "Run ended: 3 filed, 1 waiting, 0 moved, 0 failed\n");
}

// A copy that fails refuses its ticket alone; the rest of its group files.
TEST(GroupCommit, AFailedCopyInTheMiddleRefusesThatTicketAlone) {
    fixture::tree t;
    t.standard();
    std::string big = fixture::pattern_bytes(5000);
    deliver_five(t, big);
    auto r = t.run_binary({}, "prlimit --fsize=2048");
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("Could not copy " + t.in + "\\N2.ZIP to " + t.node + "N2.ZIP, skipping\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count_of(r.out, "Finished updating directory entry"), 4u) << r.out;
    EXPECT_EQ(names_listed(t.data + "NODELIST.DIR"),
              (std::vector<std::string>{"N1      .ZIP", "N3      .ZIP"}));
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A3.TIC", "N2.ZIP"}));
    EXPECT_EQ(read_file(t.in + "N2.ZIP"), big);
}

// Every copy of a group is written, and the host asked to write it out,
// before the first is flushed: that is what lets the host flush them
// together. Each is renamed into place only once it is flushed; one whose
// flush fails refuses its ticket alone, at the commit, and leaves no
// temporary behind.
TEST(GroupCommit, CopiesAreFlushedTogetherAndAFailedFlushRefusesOneTicket) {
    fixture::tree t;
    t.standard();
    deliver_five(t);
    std::string trace = t.root + "/copy.trace";
    // The third flush is N2.ZIP's: the copies are flushed in ticket order.
    auto r = t.run_binary({}, "strace -f -qq -o " + trace +
                                  " -e trace=fsync,rename,renameat2,sync_file_range"
                                  " -e inject=fsync:error=EIO:when=3");
    ASSERT_EQ(r.status, 4) << r.out;
    std::string tail = "Finished updating directory entry, removing old files\n";
    EXPECT_NE(
        r.out.find("Finished copying file N2.ZIP, updating directory entries\nCould not copy " +
                   t.in + "\\N2.ZIP to " + t.node + "N2.ZIP, skipping\nProcessing A4.TIC"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(count_of(r.out, tail), 4u) << r.out;
    EXPECT_TRUE(
        r.out.ends_with("Finished copying file N3.ZIP, updating directory entries\n" + tail))
        << r.out;
    std::string calls = read_file(trace);
    EXPECT_EQ(count_of(calls, "sync_file_range("), 5u) << calls;
    EXPECT_LT(calls.rfind("sync_file_range("), calls.find("fsync(")) << calls;
    // No copy is renamed before its own flush: the flushes and renames of
    // the copies (renameat2 for a new file, which must replace nothing), in
    // order, pair up, the failed one's flush alone.
    std::string order;
    for (size_t at = 0; (at = calls.find_first_of("fr", at)) != std::string::npos; ++at)
        if (calls.compare(at, 6, "fsync(") == 0)
            order += 'f';
        else if (calls.compare(at, 7, "rename(") == 0 || calls.compare(at, 10, "renameat2(") == 0)
            order += 'r';
    EXPECT_EQ(order.substr(0, 9), "frfrffrfr") << calls;
    EXPECT_EQ(names_listed(t.data + "NODELIST.DIR"),
              (std::vector<std::string>{"N1      .ZIP", "N3      .ZIP"}));
    EXPECT_EQ(fixture::list_dir(t.node), (std::vector<std::string>{"N1.ZIP", "N3.ZIP"}));
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A3.TIC", "N2.ZIP"}));
    auto rerun = t.run_binary();
    EXPECT_EQ(rerun.status, 0) << rerun.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

// A copy waiting for its group holds a descriptor: a run allowed few
// commits its groups sooner rather than failing to create copies.
TEST(GroupCommit, FewDescriptorsCommitSooner) {
    fixture::tree t;
    t.standard();
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(100 + i);
        t.deliver("T" + n + ".TIC", i % 2 ? "UTILS" : "NODEDIFF", "F" + n + ".ZIP", "file " + n,
                  "bytes " + n);
    }
    auto r = t.run_binary({}, "prlimit --nofile=32");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "Finished updating directory entry"), 40u) << r.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

// A header that cannot be written refuses every ticket of its group, each
// with its line, and the listing is as before; the other group files.
TEST(GroupCommit, AFailedHeaderRefusesTheWholeGroup) {
    fixture::tree t;
    t.standard();
    deliver_five(t);
    std::string listing_path = t.data + "NODELIST.DIR";
    std::string before = read_file(listing_path);
    // The group's entries in one write, then its header.
    auto r = t.run_binary({}, "strace -f -qq -o /dev/null -P '" + listing_path +
                                  "' -e trace=pwrite64 -e inject=pwrite64:error=EIO:when=2");
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(count_of(r.out, "Could not update " + listing_path + ", skipping\n"), 3u) << r.out;
    EXPECT_EQ(count_of(r.out, "Finished updating directory entry"), 2u) << r.out;
    EXPECT_EQ(read_file(listing_path), before);
    EXPECT_EQ(names_listed(t.data + "UTIL.DIR"),
              (std::vector<std::string>{"U1      .ZIP", "U2      .ZIP"}));
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A1.TIC", "A3.TIC", "A5.TIC",
                                                                 "N1.ZIP", "N2.ZIP", "N3.ZIP"}));
    auto rerun = t.run_binary();
    EXPECT_EQ(rerun.status, 0) << rerun.out;
    EXPECT_EQ(names_listed(listing_path),
              (std::vector<std::string>{"N1      .ZIP", "N2      .ZIP", "N3      .ZIP"}));
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

// Two tickets of one file: the second is judged once the first is filed,
// as if each ran alone, so it finds the first's copy in place.
TEST(GroupCommit, ASecondTicketOfTheSameFileWaitsForTheFirst) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "once", "bytes");
    t.deliver("B.TIC", "NODEDIFF", "F.ZIP", "twice", "bytes");
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Processing A.TIC (F.ZIP)\nMoving F.ZIP to " + t.node +
                         "\nFinished copying file F.ZIP, updating directory entries\n"
                         "Finished updating directory entry, removing old files\n"
                         "Processing B.TIC (F.ZIP)\nMoving F.ZIP to " +
                         t.node + "\nF.ZIP already exists in directory " + t.node +
                         ", not replacing\n");
    EXPECT_EQ(names_listed(t.data + "NODELIST.DIR"), (std::vector<std::string>{"F       .ZIP"}));
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"B.TIC"}));
}

}  // namespace

namespace {

void deliver_described(fixture::tree& t, const std::string& ticket, const std::string& file,
                       const std::string& text) {
    fixture::write_file(t.in + ticket, fixture::dos_lines({"Area NODEDIFF", "File " + file,
                                                           "Desc " + file, "LDesc " + text}));
    fixture::write_file(t.in + file, "bytes of " + file);
}

// New texts for three filed files: the .EXT is written anew once for the
// group, each name's old record gone and its new one at the end.
TEST(GroupCommit, ChangedTextsRewriteTheExtOnce) {
    fixture::tree t;
    t.standard("Yes");
    for (const char* f : {"A.ZIP", "B.ZIP", "C.ZIP"})
        deliver_described(t, std::string(f, 1) + "1.TIC", f, std::string("old text of ") + f);
    ASSERT_EQ(t.run().status, 0);
    for (const char* f : {"A.ZIP", "B.ZIP", "C.ZIP"})
        deliver_described(t, std::string(f, 1) + "2.TIC", f, std::string("new text of ") + f);
    std::string trace = t.root + "/rename.trace";
    auto r = t.run_binary({}, "strace -f -qq -o " + trace + " -e trace=rename,renameat,renameat2");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string ext = t.data + "NODELIST.EXT";
    EXPECT_EQ(count_of(read_file(trace), ext + "\""), 1u) << read_file(trace);
    auto record = [](const std::string& aligned, const std::string& text) {
        std::string r = aligned + std::string(13 - aligned.size(), '\0');
        r += static_cast<char>(text.size());
        r += '\0';
        return r + text;
    };
    EXPECT_EQ(read_file(ext), record("A       .ZIP", "new text of A.ZIP") +
                                  record("B       .ZIP", "new text of B.ZIP") +
                                  record("C       .ZIP", "new text of C.ZIP"));
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

}  // namespace

namespace {

// A close of the listing that fails after the group's writes (where a
// network share reports a failed write): the group's tickets wait, and the
// next run finds their entries and completes each.
TEST(GroupCommit, AFailedCloseOfTheListingKeepsTheTickets) {
    fixture::tree t;
    t.standard();
    t.deliver("A1.TIC", "NODEDIFF", "N1.ZIP", "first", "n1");
    t.deliver("A2.TIC", "NODEDIFF", "N2.ZIP", "second", "n2");
    std::string listing = t.data + "NODELIST.DIR";
    auto r = t.run_binary({}, "strace -f -qq -o /dev/null -P '" + listing +
                                  "' -e trace=close -e inject=close:error=EIO:when=1");
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(count_of(r.out,
                       "Finished updating directory entry, removing old files\nCould not "
                       "update " +
                           listing + ", skipping\n"),
              2u)
        << r.out;
    EXPECT_EQ(fixture::list_dir(t.in),
              (std::vector<std::string>{"A1.TIC", "A2.TIC", "N1.ZIP", "N2.ZIP"}));
    auto rerun = t.run_binary();
    EXPECT_EQ(rerun.status, 0) << rerun.out;
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << rerun.out;
    EXPECT_EQ(names_listed(listing), (std::vector<std::string>{"N1      .ZIP", "N2      .ZIP"}));
}

}  // namespace
