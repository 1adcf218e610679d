// Descriptions from the archive through the whole run: which deliveries take
// their FILE_ID.DIZ, the entry and .EXT bytes that result, what --check says,
// and that no archive, however it reads, keeps a delivery from being filed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive_fixture.h"
#include "bbsfiles/entry.h"
#include "bbsfiles/records.h"
#include "dos/archive_member.h"
#include "fixture.h"

namespace {

using bbsfiles::field;
using bbsfiles::le16;
using bbsfiles::le32;
using fixture::archive_kind;
using fixture::archive_of;
using fixture::read_file;
using fixture::write_file;

// The explicit length keeps the final NUL, where a plain literal would end before it: 8 bytes of
// padded name, 4 of extension and the NUL make 13.
const std::string aligned("F       .ZIP\0", 13);

// Builds the record expected in NODELIST.EXT: the 13 name bytes, the text length as two bytes with
// the low one first, then the text without a terminator. "Version 2" has 9 bytes, so its length is
// 09 00 and the record takes 24 bytes. The length field limits the text to 65535 bytes.
std::string ext_record(const std::string& text) {
    return aligned + static_cast<char>(text.size() & 0xFF) + static_cast<char>(text.size() >> 8) +
           text;
}

// A tree with a run log, `options` under [OPTIONS] and `words` on the area line.
struct diz_tree : fixture::tree {
    // The base class is constructed first, so root is ready here, and this initializer runs before
    // the constructor body that puts the path in the LOGFILE line.
    std::string log = root + "/run.log";
    // The words are appended straight to the area line, so a caller has to begin them with a
    // blank, as in " NODIZ". The options go last because [OPTIONS] is the section still open at
    // that point.
    explicit diz_tree(const std::vector<std::string>& options = {}, const std::string& words = "") {
        standard("Yes");
        std::vector<std::string> lines = {"[GENERAL]",
                                          "TICDIR " + in,
                                          "ALLOWOVERWRITE Yes",
                                          "[AREAS]",
                                          "NODELIST NODEDIFF" + words,
                                          "[OPTIONS]",
                                          "LOGFILE " + log};
        lines.insert(lines.end(), options.begin(), options.end());
        ini(lines);
    }
    // Puts a ticket and its file in the inbound directory under fixed names. A second call
    // therefore delivers the same file name again, which the re-delivery test depends on.
    void send(const std::vector<std::string>& ticket_lines, const std::string& bytes) {
        std::vector<std::string> l = {"Area NODEDIFF", "File F.ZIP"};
        l.insert(l.end(), ticket_lines.begin(), ticket_lines.end());
        write_file(in + "A.TIC", fixture::dos_lines(l));
        write_file(in + "F.ZIP", bytes);
    }
    // Gives the entry of the first filed delivery. Record 0 exists beforehand, and at() throws if
    // no entry was added, so a missing entry cannot pass for an empty one.
    bbsfiles::uploadsrec entry() { return fixture::read_listing(data + "NODELIST.DIR").at(1); }
    // The "(none)" marker keeps a file that does not exist apart from one that exists but is
    // empty.
    std::string ext() {
        return fixture::exists(data + "NODELIST.EXT") ? read_file(data + "NODELIST.EXT") : "(none)";
    }
};

const std::string diz = "\xda\xc4 Great Tool 2.1 \xc4\xbf\r\n  Does all\tyou need\r\n";
// What is expected of the text above after cleaning: the tab becomes one blank and the last line
// end goes, while the leading blanks and the CP437 bytes stay. That takes it from 43 bytes to 41.
const std::string cleaned = "\xda\xc4 Great Tool 2.1 \xc4\xbf\r\n  Does all you need";

TEST(DizRun, ArchivesAndTheEntriesTheyGive) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    std::string big;
    for (int i = 1; big.size() < 100 << 10; ++i) big += "Line " + std::to_string(i) + "\r\n";
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += (i > 1 ? "\r\nLine " : "Line ") + std::to_string(i);
    std::string damaged = archive_of(archive_kind::zip_stored, {{"FILE_ID.DIZ", diz}});
    damaged[damaged.find("Great")] = 'g';
    std::string cut_short = archive_of(archive_kind::zip_stored, {{"FILE_ID.DIZ", big}});
    cut_short.resize(cut_short.find("Line 1\r") + (90 << 10));
    const struct {
        const char* what;
        std::string bytes;
        std::string description;  // the entry's
        std::string ext;          // NODELIST.EXT afterwards
        std::string logged;       // the log's DIZ line, after "from DEST: "
    } cases[] = {
        {"ZIP with a root FILE_ID.DIZ",
         archive_of(archive_kind::zip, {{"TOOL.EXE", "MZ"}, {"FILE_ID.DIZ", diz}}),
         "\xda\xc4 Great Tool 2.1 \xc4\xbf", ext_record(cleaned), ""},
        {"lower-case file_id.diz", archive_of(archive_kind::zip, {{"file_id.diz", diz}}),
         "\xda\xc4 Great Tool 2.1 \xc4\xbf", ext_record(cleaned), ""},
        {"DESC.SDI only", archive_of(archive_kind::zip, {{"DESC.SDI", "From the SDI\r\n"}}),
         "From the SDI", ext_record("From the SDI"), ""},
        {"DIZ in a subfolder only", archive_of(archive_kind::zip, {{"TOOL/FILE_ID.DIZ", diz}}), "",
         "(none)", "no FILE_ID.DIZ or DESC.SDI at its root"},
        {"7z", archive_of(archive_kind::seven_zip, {{"FILE_ID.DIZ", diz}}),
         "\xda\xc4 Great Tool 2.1 \xc4\xbf", ext_record(cleaned), ""},
        {"tar", archive_of(archive_kind::tar, {{"FILE_ID.DIZ", diz}}),
         "\xda\xc4 Great Tool 2.1 \xc4\xbf", ext_record(cleaned), ""},
        {"damaged ZIP", damaged, "", "(none)", "its FILE_ID.DIZ is damaged: ZIP bad CRC"},
        {"ZIP cut short inside its FILE_ID.DIZ, behind the 64 KiB its text comes from", cut_short,
         "", "(none)", "its FILE_ID.DIZ is damaged: Truncated ZIP file data\n"},
        {"encrypted ZIP", archive_of(archive_kind::zip_encrypted, {{"FILE_ID.DIZ", diz}}), "",
         "(none)", "it is encrypted"},
        {"ANSI colours, tabs, Ctrl-Z, CP437 box bytes",
         archive_of(archive_kind::zip,
                    {{"FILE_ID.DIZ",
                      "\x1b[1;36m\xc9\xcd\xcd\xbb\x1b[0m\r\n\x1b[33mA\tB\x1b[0m  \r\n"
                      "\x1aSAUCE00 hidden"}}),
         "\xc9\xcd\xcd\xbb", ext_record("\xc9\xcd\xcd\xbb\r\nA B"), ""},
        {"DIZ of 100 KiB", archive_of(archive_kind::zip, {{"FILE_ID.DIZ", big}}), "Line 1",
         ext_record(twenty), ""},
        {"a long first line is cut to 58, the text to 78",
         archive_of(archive_kind::zip, {{"FILE_ID.DIZ", std::string(90, 'x')}}),
         std::string(58, 'x'), ext_record(std::string(78, 'x')), ""},
        {"empty lines only", archive_of(archive_kind::zip, {{"FILE_ID.DIZ", "\r\n \r\n\r\n"}}), "",
         "(none)", "its FILE_ID.DIZ holds no text"},
        {"no archive", "Plain text, no archive.\r\n", "", "(none)", "Unrecognized archive format"},
    };
    for (const auto& c : cases) {
        diz_tree t;
        t.send({}, c.bytes);
        auto r = t.run();
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_TRUE(fixture::list_dir(t.in).empty()) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("FILE_ID"), std::string::npos)
            << c.what << ": the console says nothing";
        bbsfiles::uploadsrec e = t.entry();
        EXPECT_EQ(field(e.description), c.description) << c.what;
        EXPECT_EQ(le16(e.mask), c.ext == "(none)" ? 0 : bbsfiles::mask_extended) << c.what;
        EXPECT_EQ(le32(e.numbytes), c.bytes.size()) << c.what;
        EXPECT_EQ(t.ext(), c.ext) << c.what;
        std::string log = read_file(t.log);
        std::string line = "No FILE_ID.DIZ read from " + t.node + "F.ZIP: ";
        size_t at = log.find(line);
        if (c.logged.empty()) {
            EXPECT_EQ(at, std::string::npos) << c.what << "\n" << log;
        } else {
            ASSERT_NE(at, std::string::npos) << c.what << "\n" << log;
            EXPECT_EQ(log.substr(at + line.size(), c.logged.size()), c.logged) << c.what << "\n"
                                                                               << log;
        }
    }
}

// A ticket's own text wins, and DIZ off leaves a delivery without any.
TEST(DizRun, WhenTheArchiveIsNotAsked) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    // The rows share one archive with a good description, so a different result can come only from
    // the settings or the ticket.
    std::string zip = archive_of(archive_kind::zip, {{"FILE_ID.DIZ", diz}});
    // The rows set out the precedence: ticket text comes before the archive, an area word before
    // the option, and NODIZ before DIZ. A Desc fills the entry alone, while an LDesc also gives a
    // .EXT record and, with no Desc, supplies the entry's line.
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string words;
        std::vector<std::string> ticket;
        std::string description;
        std::string ext;
    } cases[] = {
        {"the ticket's Desc wins", {}, "", {"Desc From the ticket"}, "From the ticket", "(none)"},
        {"the ticket's LDesc wins",
         {},
         "",
         {"LDesc Long from the ticket"},
         "Long from the ticket",
         ext_record("Long from the ticket")},
        {"an LDesc of blanks and tabs says nothing: the DIZ",
         {},
         "",
         {"LDesc  \t "},
         "\xda\xc4 Great Tool 2.1 \xc4\xbf",
         ext_record(cleaned)},
        {"DIZ No", {"DIZ No"}, "", {}, "", "(none)"},
        {"DIZ off, letter case ignored", {"diz OFF"}, "", {}, "", "(none)"},
        {"any other value keeps it on",
         {"DIZ maybe"},
         "",
         {},
         "\xda\xc4 Great Tool 2.1 \xc4\xbf",
         ext_record(cleaned)},
        {"NODIZ on the area", {}, " NODIZ", {}, "", "(none)"},
        {"DIZ on the area wins over DIZ No",
         {"DIZ No"},
         " DIZ",
         {},
         "\xda\xc4 Great Tool 2.1 \xc4\xbf",
         ext_record(cleaned)},
        {"NODIZ wins over DIZ", {}, " DIZ NODIZ", {}, "", "(none)"},
    };
    for (const auto& c : cases) {
        diz_tree t(c.options, c.words);
        t.send(c.ticket, zip);
        auto r = t.run();
        EXPECT_TRUE(fixture::list_dir(t.in).empty()) << c.what << "\n" << r.out;
        EXPECT_EQ(field(t.entry().description), c.description) << c.what;
        EXPECT_EQ(t.ext(), c.ext) << c.what;
        // Not asking the archive is no failure, so the log stays silent about it. A row that does
        // use the description leaves no such line either.
        EXPECT_EQ(read_file(t.log).find("FILE_ID.DIZ"), std::string::npos) << c.what;
    }
}

// An identical re-delivery of a file described by its DIZ leaves its entry
// alone, download count and date included; --check says so beforehand.
TEST(DizRun, ReDeliveryOfADescribedFile) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    diz_tree t;
    std::string zip = archive_of(archive_kind::zip, {{"FILE_ID.DIZ", diz}});
    t.send({}, zip);
    // The check has to leave the delivery where it is, because the run below files the same one.
    auto check = t.run({"--check"});
    EXPECT_NE(check.out.find("DIZ: on (libarchive "), std::string::npos) << check.out;
    // The two lines are those of the cleaned text, whose final line end does not count as a third.
    EXPECT_NE(check.out.find("adding an entry to " + t.data +
                             "NODELIST.DIR, description from FILE_ID.DIZ (2 lines)\n"),
              std::string::npos)
        << check.out;
    t.run();
    std::string listing = read_file(t.data + "NODELIST.DIR");
    // Entry 1 starts at byte 144, after the one record before it. Setting the low byte of the
    // count to 5 and changing the date marks the entry, so a rewrite during the second delivery
    // would show.
    listing[144 + offsetof(bbsfiles::uploadsrec, numdloads)] = 5;
    // The new date is as long as the 8 bytes it replaces, so nothing after it in the record moves.
    listing.replace(144 + offsetof(bbsfiles::uploadsrec, date), 8, "01/02/03");
    write_file(t.data + "NODELIST.DIR", listing);
    std::string ext = t.ext();
    t.send({}, zip);
    check = t.run({"--check"});
    EXPECT_NE(check.out.find("leaving entry 1 of " + t.data + "NODELIST.DIR as it is"),
              std::string::npos)
        << check.out;
    auto r = t.run();
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    // Comparing the whole file covers the marked fields and also shows that no second entry was
    // appended.
    EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), listing);
    EXPECT_EQ(t.ext(), ext);
    // A different archive of the same name is written anew.
    t.send({}, archive_of(archive_kind::zip, {{"FILE_ID.DIZ", "Version 2\r\n"}}));
    t.run();
    EXPECT_EQ(field(t.entry().description), "Version 2");
    // A changed archive gets a fresh entry, so the count of 5 set above is not carried over.
    EXPECT_EQ(le16(t.entry().numdloads), 0);
    // The file must equal this single record, which shows that the old text was replaced and not
    // followed by the new one.
    EXPECT_EQ(t.ext(), ext_record("Version 2"));
}

TEST(DizRun, CheckSaysWhatEachDeliveryWouldGet) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    diz_tree t({}, " NODIZ");
    write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File A.ZIP"}));
    write_file(t.in + "A.ZIP", archive_of(archive_kind::zip, {{"FILE_ID.DIZ", diz}}));
    auto check = t.run({"--check"});
    // Here the area word switches the description off, and the check gives that word as the
    // reason.
    EXPECT_NE(check.out.find("; DIZ off (NODIZ)\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("adding an entry to " + t.data + "NODELIST.DIR, no description\n"),
              std::string::npos)
        << check.out;
    // The second tree switches descriptions off by option and holds two tickets, one with its own
    // Desc and one without, to compare what the check says of them.
    diz_tree u({"DIZ no"});
    write_file(u.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File A.ZIP", "Desc Given"}));
    write_file(u.in + "A.ZIP", "not an archive");
    write_file(u.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File B.ZIP"}));
    write_file(u.in + "B.ZIP", "not an archive");
    check = u.run({"--check"});
    // The newline directly after "off" tells this apart from the line of a build without
    // libarchive, which goes on with a reason.
    EXPECT_NE(check.out.find("DIZ: off\n"), std::string::npos) << check.out;
    // The newline after NODELIST.DIR matters: the line for B.ZIP goes on with ", no description"
    // and so cannot satisfy this search.
    EXPECT_NE(check.out.find("adding an entry to " + u.data + "NODELIST.DIR\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("adding an entry to " + u.data + "NODELIST.DIR, no description\n"),
              std::string::npos)
        << check.out;
    EXPECT_FALSE(fixture::exists(u.log));  // a check writes no log
}

// An archive that takes long to read: its FILE_ID.DIZ stands behind 16 GiB
// of zeros, which the reading has to decompress to reach it.
std::string slow_archive() {
    return fixture::tar_gz_behind_zeros(256, diz);
}

TEST(DizRun, AChildKilledByItsCpuLimitStillFilesTheDelivery) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    const std::string tgz = slow_archive();
    diz_tree t;
    t.send({}, tgz);
    auto r = t.run();
    // The limit ends the reading child and not the run, which goes on to file the delivery without
    // a description and still reports success.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fixture::list_dir(t.in).empty()) << r.out;
    EXPECT_NE(r.out.find("Finished updating directory entry"), std::string::npos) << r.out;
    EXPECT_EQ(field(t.entry().description), "");
    // The entry records the size of the compressed file as delivered, not of what it expands to.
    EXPECT_EQ(le32(t.entry().numbytes), tgz.size());
    EXPECT_NE(read_file(t.log).find("No FILE_ID.DIZ read from " + t.node +
                                    "F.ZIP: the reading was stopped by its CPU time limit\n"),
              std::string::npos)
        << read_file(t.log);
}

// The binary started on the tree, its output to `out_path`, and the pid of
// its reading child once it has started one (0 if it never does).
std::pair<pid_t, pid_t> run_until_reading(diz_tree& t, const std::string& out_path) {
    // The test needs a process of its own that it can signal, so it starts the real program from
    // the tree's program directory, replacing a copy that may be there.
    std::filesystem::copy_file(QEL_BINARY, t.prog + "qel-tic",
                               std::filesystem::copy_options::overwrite_existing);
    pid_t run = fork();
    if (run == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Both streams share one open file, so their lines land in it in the order they are
        // written.
        dup2(out, 1);
        dup2(out, 2);
        std::string bin = t.prog + "qel-tic";
        execl(bin.c_str(), bin.c_str(), nullptr);
        // Reached only if the exec fails. _exit leaves without flushing buffers or running exit
        // handlers inherited from the test process.
        _exit(127);
    }
    // Linux lists the child processes of a thread here, and the main thread's id equals the
    // process id.
    std::string children =
        "/proc/" + std::to_string(run) + "/task/" + std::to_string(run) + "/children";
    pid_t reader = 0;
    // Polls every 10 ms, at most 3000 times, so it gives up after roughly 30 seconds. A failed
    // fork skips the loop. The file is opened anew each time to get the current list.
    for (int i = 0; run > 0 && i < 3000 && reader == 0; ++i) {
        std::ifstream in(children);
        if (!(in >> reader))
            reader = 0;
        if (reader == 0)
            usleep(10000);
    }
    // The caller has to wait for the run. The reader is the run's child and not the test's, so the
    // test cannot wait for it.
    return {run, reader};
}

// A stop asked while the archive is read (of the run and the reading child
// alike, as a service manager sends it) finishes the ticket past its copy:
// the reading ends at its limit, the delivery is filed, the run stops.
TEST(DizRun, AStopWhileTheArchiveIsReadFinishesTheTicket) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    diz_tree t;
    t.send({}, slow_archive());
    std::string out_path = t.root + "/out";
    auto [run, reader] = run_until_reading(t, out_path);
    ASSERT_GT(run, 0);
    // These asserts also protect the kills below: a pid of 0 would signal the test's own process
    // group, and -1 every process it may signal.
    ASSERT_GT(reader, 0) << read_file(out_path);
    // The reader gets the signal first, while the run is still waiting on it. The log line checked
    // at the end shows that the reader is ended by its CPU limit and not by this signal.
    kill(reader, SIGTERM);
    kill(run, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    // 143 is 128 plus 15, the number of SIGTERM. WIFEXITED requires that the run exits by itself
    // with that status instead of dying from the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    // The whole output is compared, so the stop has to be reported after the ticket's last step
    // and nothing may follow it.
    EXPECT_EQ(read_file(out_path), "Processing A.TIC (F.ZIP)\nMoving F.ZIP to " + t.node +
                                       "\n"
                                       "Finished copying file F.ZIP, updating directory entries\n"
                                       "Finished updating directory entry, removing old files\n"
                                       "Stopped by signal 15\n");
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    // One record from the start and one for the delivery.
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 2u);
    EXPECT_NE(read_file(t.log).find("F.ZIP: the reading was stopped by its CPU time limit\n"),
              std::string::npos)
        << read_file(t.log);
}

// A run killed outright while the archive is read leaves the copy in place
// and the delivery waiting; the next run completes it, once.
TEST(DizRun, ARunKilledWhileTheArchiveIsReadIsCompletedByTheNext) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    diz_tree t;
    const std::string tgz = slow_archive();
    t.send({}, tgz);
    std::string out_path = t.root + "/out";
    auto [run, reader] = run_until_reading(t, out_path);
    ASSERT_GT(run, 0);
    ASSERT_GT(reader, 0) << read_file(out_path);
    kill(run, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"A.TIC", "F.ZIP"}));
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 1u);
    // The copy is read before its group commits, so it has only its
    // temporary name yet; the next run copies again and clears it away.
    EXPECT_FALSE(fixture::exists(t.node + "F.ZIP"));
    auto r = t.run_binary();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processing A.TIC (F.ZIP)\nMoving F.ZIP to " + t.node +
                         "\n"
                         "Finished copying file F.ZIP, updating directory entries\n"
                         "Finished updating directory entry, removing old files\n");
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    EXPECT_EQ(fixture::list_dir(t.node), std::vector<std::string>{"F.ZIP"});
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 2u);
}

}  // namespace

// The program loads the archive library only for a delivery whose archive it
// reads: a run of described deliveries never maps it, and the one that
// reads an archive finds it under the name it was built against.
TEST(DizRun, TheArchiveLibraryIsLoadedOnlyToReadAnArchive) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    diz_tree t;
    const std::string zip = archive_of(archive_kind::zip, {{"FILE_ID.DIZ", diz}});
    t.send({"Desc Described by its ticket"}, zip);
    auto described = t.run_binary({}, "LD_DEBUG=files");
    EXPECT_EQ(described.status, 0) << described.err;
    EXPECT_EQ(described.err.find("libarchive"), std::string::npos) << described.err;
    EXPECT_EQ(field(t.entry().description), "Described by its ticket");

    t.send({}, zip);
    auto read = t.run_binary({}, "LD_DEBUG=files");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.err.find("libarchive"), std::string::npos) << read.err;
    EXPECT_EQ(field(t.entry().description), "\xda\xc4 Great Tool 2.1 \xc4\xbf");
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

// A copy waits for its group's commit. A file put under its name meanwhile
// (here while a later ticket's archive is read) is not replaced: the
// ticket is refused and stays for a run that judges it, the file stays as
// it was put there, no temporary is left, and the rest of the group is
// filed.
TEST(DizRun, AFilePutUnderACopysNameWhileItWaitsStays) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    diz_tree t;
    t.send({}, slow_archive());
    write_file(t.in + "0.TIC", fixture::dos_lines({"Area NODEDIFF", "File NEW.ZIP", "Desc New"}));
    write_file(t.in + "NEW.ZIP", "delivered");
    std::string out_path = t.root + "/out";
    auto [run, reader] = run_until_reading(t, out_path);
    ASSERT_GT(run, 0);
    ASSERT_GT(reader, 0) << read_file(out_path);
    write_file(t.node + "NEW.ZIP", "uploaded meanwhile");
    kill(reader, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    std::string out = read_file(out_path);
    // The inbound path as the settings spell it, behind TICDIR's backslash.
    EXPECT_NE(out.find("Could not copy " + t.in), std::string::npos) << out;
    EXPECT_NE(out.find("NEW.ZIP to " + t.node + "NEW.ZIP, skipping\n"), std::string::npos) << out;
    EXPECT_EQ(read_file(t.node + "NEW.ZIP"), "uploaded meanwhile");
    EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"0.TIC", "NEW.ZIP"}));
    EXPECT_EQ(fixture::list_dir(t.node), (std::vector<std::string>{"F.ZIP", "NEW.ZIP"}));
    auto recs = fixture::read_listing(t.data + "NODELIST.DIR");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(field(recs[1].filename), "F       .ZIP");
}
