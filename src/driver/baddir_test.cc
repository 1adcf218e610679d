// BADDIR: refused deliveries leave the inbound once their ticket is BADDAYS
// old, and never sooner. A ticket's age is its change time, which no test
// can set back; the program is run under libfaketime instead, whose clock
// is days ahead while the file times it reads stay the host's.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fixture.h"

namespace {

using fixture::exists;
using fixture::list_dir;
using fixture::read_file;
using fixture::tree;
using fixture::write_file;
using strings = std::vector<std::string>;

// The run's clock 8 days ahead; file times as they are. Shell assignments,
// so "env" may stand before them.
const std::string eight_days_on = "LD_PRELOAD=" + fixture::faketime_library() +
                                  " FAKETIME=+8d NO_FAKE_STAT=1 "
                                  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";

// libfaketime keeps a semaphore and a shared memory object named by its
// process id, removed at exit; a run killed elsewhere (the crash sweep) leaves
// them, and a later run of the same id then fails to start. Those of
// processes that are gone are removed.
void clear_stale_faketime_objects() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        std::string name = e.path().filename().string();
        if (!name.starts_with("faketime_shm_") && !name.starts_with("sem.faketime_sem_"))
            continue;
        // The process id is what follows the last underscore: "faketime_shm_4711" and
        // "sem.faketime_sem_4711" both give "4711".
        std::string pid = name.substr(name.rfind('_') + 1);
        // Only a tail made of digits alone is looked up in /proc, and a process that still runs
        // keeps its objects, since it may be using them. A removal that fails is left in `ec` and
        // passed over.
        if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
            !exists("/proc/" + pid))
            std::filesystem::remove(e.path(), ec);
    }
}

bool have_faketime() {
    if (fixture::faketime_library().empty())
        return false;
    clear_stale_faketime_objects();
    return true;
}

// The usual tree with BADDIR, and the lines after [GENERAL] and [AREAS].
struct bad_tree {
    tree t;
    std::string bad;
    std::string ticdir;  // as the run forms its paths
    // The options follow BADDIR inside [OPTIONS], but one that is itself a section heading opens a
    // new section, as the case with [LINKS] does. An empty `baddir` stands for the tree's own bad
    // directory.
    explicit bad_tree(const strings& options = {}, const std::string& baddir = "") {
        t.standard();
        bad = t.root + "/bad/";
        mkdir(bad.c_str(), 0755);
        // t.in already ends in a slash and the run appends a backslash all the same, so expected
        // messages spell a moved ticket as <t.in>\A.TIC, with both separators.
        ticdir = t.in + "\\";
        strings lines = {"[GENERAL]", "TICDIR " + t.in, "ALLOWOVERWRITE No", "[OPTIONS]",
                         "BADDIR " + (baddir.empty() ? bad : baddir)};
        lines.insert(lines.end(), options.begin(), options.end());
        // LOST is served by NOSUCH, for which DIRS.DAT has no record, while ELSEWHERE, used by the
        // tests, is in no line at all. The two reach different refusals.
        lines.insert(lines.end(), {"[AREAS]", "NODELIST NODEDIFF", "UTIL UTILS", "NOSUCH LOST"});
        t.ini(lines);
    }
    // The BADDIR line of the settings made to say `value` instead (more
    // lines may follow it).
    void baddir_is(const std::string& value) {
        std::string ini = read_file(t.prog + "QEL-TIC.INI");
        // The 7 is the length of "BADDIR " with its space. The old line must still be there: if it
        // is not found, replace() throws. So this works once, on a tree built with its own bad
        // directory.
        ini.replace(ini.find("BADDIR " + bad), 7 + bad.size(), "BADDIR " + value);
        write_file(t.prog + "QEL-TIC.INI", ini);
    }
    // The line the run prints for one item moved. `as` is its name in BADDIR when that differs
    // from the one it had in the inbound.
    std::string moved(const std::string& name, const std::string& as = "") {
        return "Moved " + ticdir + name + " to " + bad + (as.empty() ? name : as) + "\n";
    }
};

// The run's clock stopped at `when` (seconds since 1970); file times as they are.
std::string stopped_clock(int64_t when) {
    return "LD_PRELOAD=" + fixture::faketime_library() +
           " FAKETIME_FMT=%s FAKETIME=" + std::to_string(when) +
           " FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 "
           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
}

// A ticket's Crc value.
std::string crc_text(const std::string& bytes) {
    char hex[9];
    snprintf(hex, sizeof hex, "%08X",
             static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                         static_cast<uInt>(bytes.size()))));
    return hex;
}

// The line that opens each ticket's output. The File value stands in it as the ticket has it, even
// when it is not a valid file name.
std::string processing(const std::string& ticket, const std::string& file) {
    return "Processing " + ticket + " (" + file + ")\n";
}

TEST(Baddir, EachRefusalMovesOnceOldEnoughAndNotBefore) {
    if (!have_faketime())
        GTEST_SKIP() << "libfaketime is not installed (Debian: faketime)";
    const struct {
        const char* what;
        strings options;  // more [OPTIONS] lines
        void (*setup)(bad_tree&);
        std::string file;     // the File value
        bool file_moves;      // the delivered file goes with the ticket
        std::string refused;  // the refusal's line; %T% is TICDIR as formed, %R% the root
    } cases[] = {
        {"an area no [AREAS] line serves",
         {},
         [](bad_tree& b) { b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x"); },
         "F.ZIP",
         true,
         "No directory defined for area ELSEWHERE, skipping\n"},
        {"an area with no DIRS.DAT record",
         {},
         [](bad_tree& b) { b.t.deliver("A.TIC", "LOST", "F.ZIP", "d", "x"); },
         "F.ZIP",
         true,
         "No directory found that uses filename of NOSUCH, skipping\n"},
        {"a file of that name already in the BBS directory",
         {},
         [](bad_tree& b) {
             b.t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             write_file(b.t.node + "F.ZIP", "older");
         },
         "F.ZIP",
         true,
         "Moving F.ZIP to %R%/files/NODE/\nF.ZIP already exists in directory %R%/files/NODE/, not "
         "replacing\n"},
        {"a file that never came",
         {},
         [](bad_tree& b) {
             b.t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             unlink((b.t.in + "F.ZIP").c_str());
         },
         "F.ZIP",
         false,
         "Moving F.ZIP to %R%/files/NODE/\nFile specified in A.TIC does not exist, skipping\n"},
        {"an invalid file name, never resolved",
         {},
         [](bad_tree& b) {
             write_file(b.t.in + "A.TIC",
                        fixture::dos_lines({"Area NODEDIFF", "File ..\\OUT.ZIP"}));
             write_file(b.t.root + "/OUT.ZIP", "outside");
         },
         "..\\OUT.ZIP",
         false,
         "Invalid file name in A.TIC, skipping\n"},
        {"a ticket from no listed link",
         {"[LINKS]", "2:280/464 SECRET"},
         [](bad_tree& b) { b.t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x"); },
         "F.ZIP",
         true,
         "Ticket A.TIC is from an unknown link, skipping\n"},
        {"CHECKCRC and a Crc that does not match",
         {"CHECKCRC YES"},
         [](bad_tree& b) {
             write_file(b.t.in + "A.TIC",
                        fixture::dos_lines({"Area NODEDIFF", "File F.ZIP", "Crc 12345678"}));
             write_file(b.t.in + "F.ZIP", "x");
         },
         "F.ZIP",
         true,
         "Moving F.ZIP to %R%/files/NODE/\nF.ZIP does not match the Crc or Size in A.TIC, "
         "skipping\n"},
        {"a listing that cannot be opened",
         {},
         [](bad_tree& b) {
             b.t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             unlink((b.t.data + "NODELIST.DIR").c_str());
         },
         "F.ZIP",
         true,
         "Moving F.ZIP to %R%/files/NODE/\nFinished copying file F.ZIP, updating directory "
         "entries\nCould not open %R%/data/NODELIST.DIR, skipping\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad_tree b(c.options);
        c.setup(b);
        std::string refused = c.refused;
        for (size_t at; (at = refused.find("%R%")) != std::string::npos;)
            refused.replace(at, 3, b.t.root);
        strings inbound = list_dir(b.t.in);
        std::string head = processing("A.TIC", c.file);
        // Refused for what the ticket holds, or for what the host did: a
        // listing that is gone is the sysop's to see to.
        const int status = refused.find("Could not ") == std::string::npos ? 0 : 4;

        // Younger than BADDAYS: refused as ever, nothing moved.
        auto young = b.t.run_binary();
        EXPECT_EQ(young.status, status);
        EXPECT_EQ(young.out, head + refused);
        EXPECT_EQ(list_dir(b.t.in), inbound);
        EXPECT_EQ(list_dir(b.bad), strings{});
        auto young_check = b.t.run_binary({"--check"});
        EXPECT_EQ(young_check.out.find("then: move"), std::string::npos) << young_check.out;
        EXPECT_NE(young_check.out.find("BADDIR: " + b.bad + " -> " + b.bad +
                                       " (exists, "
                                       "writable)\nBADDAYS: 7\n"),
                  std::string::npos)
            << young_check.out;
        EXPECT_NE(young_check.out.find("Next run: 0 filed, 1 waiting, 0 moved\n"),
                  std::string::npos);

        // --check says what the run will do.
        auto check = b.t.run_binary({"--check"}, eight_days_on);
        std::string then =
            c.file_moves ? "    then: move " + b.ticdir + c.file + " to " + b.bad + c.file + "\n"
                         : "";
        then += "    then: move " + b.ticdir + "A.TIC to " + b.bad + "A.TIC\n";
        EXPECT_NE(check.out.find(then), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("Next run: 0 filed, 0 waiting, 1 moved\n"), std::string::npos)
            << check.out;

        auto old = b.t.run_binary({}, eight_days_on);
        EXPECT_EQ(old.status, status);
        std::string moves = (c.file_moves ? b.moved(c.file) : "") + b.moved("A.TIC");
        EXPECT_EQ(old.out, head + refused + moves);
        strings in_bad = c.file_moves ? strings{"A.TIC", c.file} : strings{"A.TIC"};
        EXPECT_EQ(list_dir(b.bad), in_bad);
        strings left;
        for (const std::string& n : inbound)
            if (std::find(in_bad.begin(), in_bad.end(), n) == in_bad.end())
                left.push_back(n);
        EXPECT_EQ(list_dir(b.t.in), left);
        if (c.file_moves) {
            EXPECT_EQ(read_file(b.bad + c.file), "x");
        }
        if (exists(b.t.root + "/OUT.ZIP")) {
            EXPECT_EQ(read_file(b.t.root + "/OUT.ZIP"), "outside");
        }
    }
}

TEST(Baddir, BaddaysLongerThanTheWaitKeepsTheTicket) {
    if (!have_faketime())
        GTEST_SKIP() << "libfaketime is not installed (Debian: faketime)";
    // The ticket has waited 8 days, one short of 9 and far short of 30, so the output ends with
    // the refusal and has no line for a move.
    for (const char* days : {"9", "30"}) {
        bad_tree b({std::string("BADDAYS ") + days});
        b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
        auto r = b.t.run_binary({}, eight_days_on);
        EXPECT_EQ(r.out, processing("A.TIC", "F.ZIP") +
                             "No directory defined for area ELSEWHERE, skipping\n");
        EXPECT_EQ(list_dir(b.t.in), (strings{"A.TIC", "F.ZIP"}));
    }
    // 8 days are BADDAYS 8; a value that is no number counts as 7.
    for (const char* days : {"8", "0", "soon"}) {
        SCOPED_TRACE(days);
        bad_tree b({std::string("BADDAYS ") + days});
        b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
        auto r = b.t.run_binary({}, eight_days_on);
        // With BADDAYS 8 the wait just equals the limit, and the ticket must go: the limit is
        // reached at 8 days, not passed.
        EXPECT_EQ(list_dir(b.bad), (strings{"A.TIC", "F.ZIP"})) << r.out;
    }
}

TEST(Baddir, WhatMovesAndUnderWhichName) {
    if (!have_faketime())
        GTEST_SKIP() << "libfaketime is not installed (Debian: faketime)";
    // Each case gets a fresh tree and a single run with the clock 8 days ahead, so the tickets are
    // old enough and only the rule under test decides what moves.
    const struct {
        const char* what;
        void (*setup)(bad_tree&);
        std::string out;        // %T% TICDIR as formed, %B% BADDIR, %N% the NODE directory
        strings bad_after;      // BADDIR afterwards
        strings inbound_after;  // the inbound afterwards
    } cases[] = {
        // A hostile or broken ticket must not divert a sound one's file.
        {"a file another waiting ticket names",
         [](bad_tree& b) {
             // Two files differing in case are delivered and the lower-case one removed, so
             // A.TIC's f.zip can only match the F.ZIP that B.TIC names. A.TIC leaves alone, and
             // B.TIC still finds its file and has it filed.
             b.t.deliver("A.TIC", "ELSEWHERE", "f.zip", "d", "x");
             b.t.deliver("B.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             unlink((b.t.in + "f.zip").c_str());
         },
         "Processing A.TIC (f.zip)\nNo directory defined for area ELSEWHERE, skipping\n"
         "Moved %T%A.TIC to %B%A.TIC\n"
         "Processing B.TIC (F.ZIP)\nMoving F.ZIP to %N%\n"
         "Finished copying file F.ZIP, updating directory entries\n"
         "Finished updating directory entry, removing old files\n",
         {"A.TIC"},
         {}},
        {"a name taken in BADDIR: the first suffix free for both",
         [](bad_tree& b) {
             // a.tic takes A.TIC's name without regard to case, so a suffix is needed. With .001
             // the ticket would be free but F.ZIP.001 exists, so both get .002 and ticket and file
             // keep matching suffixes.
             b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
             write_file(b.bad + "a.tic", "older ticket");
             write_file(b.bad + "F.ZIP.001", "older file");
         },
         "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n"
         "Moved %T%F.ZIP to %B%F.ZIP.002\nMoved %T%A.TIC to %B%A.TIC.002\n",
         {"A.TIC.002", "F.ZIP.001", "F.ZIP.002", "a.tic"},
         {}},
        {"the run log kept in the inbound is never moved",
         [](bad_tree& b) {
             // The log's path depends on the tree's root, so the line can be added only once the
             // tree exists. The 11 is the length of "[OPTIONS]" with its CR and LF.
             std::string ini = read_file(b.t.prog + "QEL-TIC.INI");
             ini.replace(ini.find("[OPTIONS]\r\n"), 11,
                         "[OPTIONS]\r\nLOGFILE " + b.t.in + "RUN.LOG\r\n");
             write_file(b.t.prog + "QEL-TIC.INI", ini);
             // Nothing here creates RUN.LOG; the run does, as its own log. The ticket naming it
             // leaves, and the log stays in the inbound.
             write_file(b.t.in + "A.TIC", fixture::dos_lines({"Area ELSEWHERE", "File RUN.LOG"}));
         },
         "Processing A.TIC (RUN.LOG)\nNo directory defined for area ELSEWHERE, skipping\n"
         "Moved %T%A.TIC to %B%A.TIC\n",
         {"A.TIC"},
         {"RUN.LOG"}},
        // A DOS path on a mapped drive, a backslash appended as to TICDIR.
        {"BADDIR on a mapped drive",
         [](bad_tree& b) {
             // The value carries a [DRIVES] section along, placed before [AREAS]. Q: is the root,
             // so Q:\BAD is the tree's bad directory: the messages show the DOS path, while the
             // files are looked for under the host one.
             b.baddir_is("Q:\\BAD\r\n[DRIVES]\r\nQ: " + b.t.root);
             b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
         },
         "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n"
         "Moved %T%F.ZIP to Q:\\BAD\\F.ZIP\nMoved %T%A.TIC to Q:\\BAD\\A.TIC\n",
         {"A.TIC", "F.ZIP"},
         {}},
        {"BADDIR that is TICDIR is ignored",
         [](bad_tree& b) {
             // An unusable BADDIR is reported once, ahead of the first ticket. After that the
             // refusal runs as if BADDIR were not given, and ticket and file stay.
             b.baddir_is(b.t.in);
             b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
         },
         "BADDIR %I% cannot be used (it is TICDIR), ignored\n"
         "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n",
         {},
         {"A.TIC", "F.ZIP"}},
        {"BADDIR that is a BBS directory is ignored",
         [](bad_tree& b) {
             // Refused files moved here would land among those the BBS offers.
             b.baddir_is(b.t.util);
             b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
         },
         "BADDIR %U% cannot be used (it is a BBS directory), ignored\n"
         "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n",
         {},
         {"A.TIC", "F.ZIP"}},
        {"BADDIR that is the data directory is ignored",
         [](bad_tree& b) {
             b.baddir_is(b.t.data);
             b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
         },
         "BADDIR %D% cannot be used (it is the data directory), ignored\n"
         "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n",
         {},
         {"A.TIC", "F.ZIP"}},
        {"BADDIR that does not exist is ignored",
         [](bad_tree& b) {
             // The directory is gone before the run and must not be made by it; the listing below
             // is therefore skipped.
             rmdir(b.bad.c_str());
             b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
         },
         "BADDIR %B% cannot be used (it does not exist), ignored\n"
         "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n",
         {},
         {"A.TIC", "F.ZIP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad_tree b;
        c.setup(b);
        std::string out = c.out;
        // Every key is 3 characters long, which is the count replace() is given. A mark the case
        // does not use is simply not found.
        for (auto [key, value] : {std::pair<std::string, std::string>{"%T%", b.ticdir},
                                  {"%B%", b.bad},
                                  {"%N%", b.t.node},
                                  {"%I%", b.t.in},
                                  {"%U%", b.t.util},
                                  {"%D%", b.t.data}})
            for (size_t at; (at = out.find(key)) != std::string::npos;) out.replace(at, 3, value);
        auto r = b.t.run_binary({}, eight_days_on);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, out);
        // Absent in the case that removes it, where there is nothing to list.
        if (exists(b.bad)) {
            EXPECT_EQ(list_dir(b.bad), c.bad_after);
        }
        strings inbound = list_dir(b.t.in);
        EXPECT_EQ(inbound, c.inbound_after);
    }
}

// Reads that fail, injected by strace into the reads of one file. A ticket
// that cannot be read through ages as one that cannot be opened, and goes
// alone: none of its lines is trusted to name its file. A DIRS.DAT that
// cannot be read through may hide a BBS directory, so nothing moves; nor
// does the file of a ticket whose reading fails, as another ticket may
// name it.
TEST(Baddir, ReadsThatFail) {
    if (!have_faketime() || system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "faketime and strace are needed";
    const struct {
        const char* what;
        std::string file;  // whose first read fails; %I% the inbound, %D% the data directory
        void (*setup)(bad_tree&);
        std::string out;       // %T% TICDIR as formed, %B% BADDIR, %N% the NODE directory
        std::string next_run;  // --check's counts
        strings bad_after;
        strings inbound_after;
    } cases[] = {
        {"a ticket that fails to read",
         "%I%A.TIC",
         [](bad_tree& b) { b.t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x"); },
         "Could not read %T%A.TIC, skipping\nMoved %T%A.TIC to %B%A.TIC\n",
         "0 filed, 0 waiting, 1 moved",
         {"A.TIC"},
         {"F.ZIP"}},
        {"DIRS.DAT that fails to read",
         "%D%DIRS.DAT",
         [](bad_tree& b) { b.t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x"); },
         "BADDIR %B% cannot be used (DIRS.DAT cannot be read, so it may be a BBS directory), "
         "ignored\nProcessing A.TIC (F.ZIP)\nCould not read %D%DIRS.DAT, skipping\n",
         "0 filed, 1 waiting, 0 moved",
         {},
         {"A.TIC", "F.ZIP"}},
        // B.TIC is first read to learn whether it names A.TIC's file.
        {"a file another ticket may name, that ticket failing to read",
         "%I%B.TIC",
         [](bad_tree& b) {
             b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
             write_file(b.t.in + "B.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
         },
         "Processing A.TIC (F.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n"
         "Moved %T%A.TIC to %B%A.TIC\n"
         "Processing B.TIC (F.ZIP)\nMoving F.ZIP to %N%\n"
         "Finished copying file F.ZIP, updating directory entries\n"
         "Finished updating directory entry, removing old files\n",
         "1 filed, 0 waiting, 1 moved",
         {"A.TIC"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad_tree b;
        c.setup(b);
        auto fill = [&](std::string s) {
            for (auto [key, value] : {std::pair<std::string, std::string>{"%T%", b.ticdir},
                                      {"%B%", b.bad},
                                      {"%N%", b.t.node},
                                      {"%I%", b.t.in},
                                      {"%D%", b.t.data}})
                for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 3, value);
            return s;
        };
        std::string prefix = "strace -f -qq -o /dev/null -P '" + fill(c.file) +
                             "' -e trace=read -e inject=read:error=EIO:when=1 env " + eight_days_on;
        auto check = b.t.run_binary({"--check"}, prefix);
        EXPECT_NE(check.out.find("Next run: " + c.next_run + "\n"), std::string::npos) << check.out;
        auto r = b.t.run_binary({}, prefix);
        // A read that fails is the sysop's to see to; one only looked ahead is not said.
        EXPECT_EQ(r.status, c.out.find("Could not ") == std::string::npos ? 0 : 4);
        EXPECT_EQ(r.out, fill(c.out));
        EXPECT_EQ(list_dir(b.bad), c.bad_after);
        EXPECT_EQ(list_dir(b.t.in), c.inbound_after);
    }
}

// A BADDIR the run cannot write is named before the first ticket, and
// --check marks it; the tickets stay.
TEST(Baddir, ThatCannotBeWrittenIsIgnored) {
    if (!have_faketime())
        GTEST_SKIP() << "libfaketime is not installed (Debian: faketime)";
    bad_tree b({"LOGFILE " + std::string("/tmp/qel-tic-baddir-nobody.log")});
    unlink("/tmp/qel-tic-baddir-nobody.log");
    b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
    b.t.deliver("B.TIC", "ELSEWHERE", "G.ZIP", "d", "x");
    fixture::open_to_all(b.t);
    chmod(b.bad.c_str(), 0755);
    auto r = b.t.run_binary({}, fixture::as_nobody + " env " + eight_days_on);
    EXPECT_EQ(r.out, "BADDIR " + b.bad + " cannot be used (it cannot be written), ignored\n" +
                         processing("A.TIC", "F.ZIP") +
                         "No directory defined for area ELSEWHERE, skipping\n" +
                         processing("B.TIC", "G.ZIP") +
                         "No directory defined for area ELSEWHERE, skipping\n");
    EXPECT_EQ(list_dir(b.t.in), (strings{"A.TIC", "B.TIC", "F.ZIP", "G.ZIP"}));
    std::string log = read_file("/tmp/qel-tic-baddir-nobody.log");
    EXPECT_NE(log.find("cannot be used (it cannot be written), ignored\n"), std::string::npos);
    EXPECT_TRUE(log.ends_with(" Run ended: 0 filed, 2 waiting, 0 moved, 0 failed\n")) << log;
    unlink("/tmp/qel-tic-baddir-nobody.log");
    auto check = b.t.run_binary({"--check"}, fixture::as_nobody);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(
        check.out.find("BADDIR: " + b.bad + " cannot be used (it cannot be written)  FAULT\n"),
        std::string::npos)
        << check.out;
}

bool have_strace() {
    return system("command -v strace >/dev/null 2>&1") == 0;
}

// The keys of a table's texts replaced by the tree's paths.
std::string paths_of(std::string text, const bad_tree& b) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"%T%", b.ticdir},
                              {"%B%", b.bad},
                              {"%N%", b.t.node},
                              {"%I%", b.t.in}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 3, value);
    return text;
}

// The run logged beside the tree's directories; its path.
std::string log_in_root(bad_tree& b) {
    b.baddir_is(b.bad + "\r\nLOGFILE " + b.t.root + "/run.log");
    return b.t.root + "/run.log";
}

// The log's last line.
std::string run_ended(const std::string& log) {
    std::string text = read_file(log);
    size_t at = text.rfind(" Run ended: ");
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Each step of a move on one file system that fails says what it is: a
// rename that did not happen leaves the item where it was, and a rename
// that happened is a move, whatever its directory's flush then says.
TEST(Baddir, EachFailedStepSaysWhatItIs) {
    if (!have_faketime() || !have_strace())
        GTEST_SKIP() << "faketime and strace are needed";
    const struct {
        const char* what;
        std::string strace;  // the fault; %B% BADDIR and %I% the inbound on the host
        std::string out;     // after the refusal; %T% TICDIR as the run forms it
        strings bad_after;
        strings inbound_after;
        std::string counts;
    } cases[] = {
        {"the file's rename",
         "-e trace=renameat2 -e inject=renameat2:error=EIO:when=1",
         "Could not move %T%F.ZIP to %B%\n",
         {},
         {"A.TIC", "F.ZIP"},
         "0 filed, 1 waiting, 0 moved, 1 failed"},
        {"the ticket's rename",
         "-e trace=renameat2 -e inject=renameat2:error=EIO:when=2",
         "Moved %T%F.ZIP to %B%F.ZIP\nCould not move %T%A.TIC to %B%\n",
         {"F.ZIP"},
         {"A.TIC"},
         "0 filed, 1 waiting, 0 moved, 1 failed"},
        {"BADDIR's flush after each rename",
         "-P %B% -e trace=fsync -e inject=fsync:error=EIO",
         "Moved %T%F.ZIP to %B%F.ZIP\nCould not flush directory %B%\n"
         "Moved %T%A.TIC to %B%A.TIC\nCould not flush directory %B%\n",
         {"A.TIC", "F.ZIP"},
         {},
         "0 filed, 0 waiting, 1 moved, 2 failed"},
        {"the inbound's flush after each rename",
         "-P %I% -e trace=fsync -e inject=fsync:error=EIO",
         "Moved %T%F.ZIP to %B%F.ZIP\nCould not flush directory %T%\n"
         "Moved %T%A.TIC to %B%A.TIC\nCould not flush directory %T%\n",
         {"A.TIC", "F.ZIP"},
         {},
         "0 filed, 0 waiting, 1 moved, 2 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad_tree b;
        std::string log = log_in_root(b);
        b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
        auto r = b.t.run_binary({}, "strace -f --quiet=all -o /dev/null " + paths_of(c.strace, b) +
                                        " env " + eight_days_on);
        EXPECT_EQ(r.out, processing("A.TIC", "F.ZIP") +
                             "No directory defined for area ELSEWHERE, skipping\n" +
                             paths_of(c.out, b));
        EXPECT_EQ(list_dir(b.bad), c.bad_after);
        EXPECT_EQ(list_dir(b.t.in), c.inbound_after);
        EXPECT_EQ(run_ended(log), "Run ended: " + c.counts + "\n");
        EXPECT_EQ(r.status, 4);
    }
}

// On another file system the move is a copy, flushed, and only then the
// original deleted.
// A lookup on a move's way that fails otherwise than ENOENT or ENOTDIR
// cannot tell whether a file is there: the move waits, and nothing is left
// behind without its ticket.
TEST(Baddir, ALookupThatFailsIsNoAbsence) {
    if (!have_faketime() || !have_strace())
        GTEST_SKIP() << "faketime and strace are needed";
    const std::string stats = " -e trace=%%stat -e inject=%%stat:error=EACCES";
    const struct {
        const char* what;
        void (*setup)(bad_tree&);
        std::string strace;  // the fault; %B% BADDIR and %I% the inbound on the host
        std::string out;     // %T% TICDIR as the run forms it, %N% the NODE directory
        strings bad_after;
        std::string counts;
    } cases[] = {
        {"the delivered file, looked at",
         [](bad_tree&) {},
         "-P %I%F.ZIP" + stats,
         "Could not look up %T%F.ZIP (Permission denied), not moving %T%A.TIC\n",
         {},
         "0 filed, 1 waiting, 0 moved, 1 failed"},
        // Whether it names the same file; the run reads it again as its own.
        {"another waiting ticket, read",
         [](bad_tree& b) { b.t.deliver("B.TIC", "NODEDIFF", "G.ZIP", "g", "y"); },
         "-P %I%B.TIC -e trace=openat -e inject=openat:error=EMFILE:when=1",
         "Could not look up %T%B.TIC (Too many open files), not moving %T%A.TIC\n"
         "Processing B.TIC (G.ZIP)\nMoving G.ZIP to %N%\n"
         "Finished copying file G.ZIP, updating directory entries\n"
         "Finished updating directory entry, removing old files\n",
         {},
         "1 filed, 1 waiting, 0 moved, 1 failed"},
        {"a name in BADDIR, looked at as written",
         [](bad_tree&) {},
         "-P %B%F.ZIP" + stats,
         "Could not look up %B%F.ZIP (Permission denied), not moving %T%A.TIC\n",
         {},
         "0 filed, 1 waiting, 0 moved, 1 failed"},
        // Never a second F.ZIP beside it.
        {"a name in BADDIR, with letters folded",
         [](bad_tree& b) { write_file(b.bad + "f.zip", "older"); },
         "-P %B% -e trace=openat -e inject=openat:error=EMFILE",
         "Could not look up %B%A.TIC (Too many open files), not moving %T%A.TIC\n",
         {"f.zip"},
         "0 filed, 1 waiting, 0 moved, 1 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad_tree b;
        std::string log = log_in_root(b);
        b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
        c.setup(b);
        auto r = b.t.run_binary({}, "strace -f --quiet=all -o /dev/null " + paths_of(c.strace, b) +
                                        " env " + eight_days_on);
        EXPECT_EQ(r.out, processing("A.TIC", "F.ZIP") +
                             "No directory defined for area ELSEWHERE, skipping\n" +
                             paths_of(c.out, b));
        EXPECT_EQ(list_dir(b.bad), c.bad_after);
        EXPECT_EQ(list_dir(b.t.in), (strings{"A.TIC", "F.ZIP"}));
        EXPECT_EQ(run_ended(log), "Run ended: " + c.counts + "\n");
        EXPECT_EQ(r.status, 4);
    }
}

// A delivered file moves only once it too is BADDAYS old. One the hub sent
// anew after a ticket that never had it whole stays for the new ticket,
// which comes later; the old ticket goes alone.
TEST(Baddir, AFileYoungerThanItsTicketsWaitStaysForTheNextTicket) {
    if (!have_faketime())
        GTEST_SKIP() << "libfaketime is not installed (Debian: faketime)";
    const struct {
        const char* what;
        bool resent;  // the file came after the ticket, else before it
        std::string moves;
        strings bad_after;
        strings inbound_after;
    } cases[] = {
        {"a file sent anew after the ticket",
         true,
         "Moved %T%A.TIC to %B%A.TIC\n",
         {"A.TIC"},
         {"F.ZIP"}},
        {"a file as old as its ticket",
         false,
         "Moved %T%F.ZIP to %B%F.ZIP\nMoved %T%A.TIC to %B%A.TIC\n",
         {"A.TIC", "F.ZIP"},
         {}},
    };
    const std::string first = "the first, cut short", again = "the file sent again";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad_tree b({"CHECKCRC YES"});
        // The Crc of the file as first sent, which never came whole.
        std::string ticket = fixture::dos_lines(
            {"Area NODEDIFF", "File F.ZIP", "Crc " + crc_text(first + " and its end")});
        if (!c.resent)
            write_file(b.t.in + "F.ZIP", first);
        write_file(b.t.in + "A.TIC", ticket);
        struct stat ticket_st, file_st;
        ASSERT_EQ(stat((b.t.in + "A.TIC").c_str(), &ticket_st), 0);
        // No call sets a change time: the file comes once the clock has
        // passed the ticket's second.
        while (c.resent) {
            write_file(b.t.in + "F.ZIP", again);
            ASSERT_EQ(stat((b.t.in + "F.ZIP").c_str(), &file_st), 0);
            if (file_st.st_ctim.tv_sec > ticket_st.st_ctim.tv_sec)
                break;
            usleep(20000);
        }
        // The ticket exactly BADDAYS (7) old.
        std::string clock = stopped_clock(ticket_st.st_ctim.tv_sec + 7 * 86400);
        std::string refused = processing("A.TIC", "F.ZIP") + "Moving F.ZIP to " + b.t.node +
                              "\nF.ZIP does not match the Crc or Size in A.TIC, skipping\n";
        std::string moves = paths_of(c.moves, b);
        std::string then;
        for (size_t at = 0, end; (end = moves.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = moves.substr(at, end - at);  // "Moved X to Y"
            then += "    then: move " + line.substr(6) + "\n";
        }
        auto check = b.t.run_binary({"--check"}, clock);
        EXPECT_NE(check.out.find("F.ZIP does not match the Crc or Size in A.TIC, skipping\n" +
                                 then + "Next run: 0 filed, 0 waiting, 1 moved\n"),
                  std::string::npos)
            << check.out;
        auto r = b.t.run_binary({}, clock);
        EXPECT_EQ(r.out, refused + moves);
        EXPECT_EQ(list_dir(b.bad), c.bad_after);
        EXPECT_EQ(list_dir(b.t.in), c.inbound_after);
        if (!c.resent)
            continue;
        // The new ticket, for the file as sent again, finds it waiting.
        write_file(b.t.in + "B.TIC",
                   fixture::dos_lines({"Area NODEDIFF", "File F.ZIP", "Crc " + crc_text(again)}));
        auto next = b.t.run_binary({}, clock);
        EXPECT_EQ(next.out, processing("B.TIC", "F.ZIP") + "Moving F.ZIP to " + b.t.node +
                                "\nFinished copying file F.ZIP, updating directory entries\n"
                                "Finished updating directory entry, removing old files\n");
        EXPECT_EQ(read_file(b.t.node + "F.ZIP"), again);
        EXPECT_EQ(list_dir(b.t.in), strings{});
        EXPECT_EQ(list_dir(b.bad), strings{"A.TIC"});
    }
}

// BADDIR on a tmpfs of its own, while the object lives; false in `mounted`
// where none can be had (it needs root).
struct tmpfs_at {
    std::string dir;
    bool mounted;
    explicit tmpfs_at(const std::string& d)
        : dir(d), mounted(mount("tmpfs", d.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0) {}
    ~tmpfs_at() {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
};

TEST(Baddir, OnAnotherFileSystem) {
    if (!have_faketime())
        GTEST_SKIP() << "libfaketime is not installed (Debian: faketime)";
    bad_tree b;
    tmpfs_at bad(b.bad);
    if (!bad.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << strerror(errno);
    std::string bytes = fixture::pattern_bytes(300000);
    b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", bytes);
    chmod((b.t.in + "F.ZIP").c_str(), 0640);
    auto r = b.t.run_binary({}, eight_days_on);
    EXPECT_EQ(r.out, processing("A.TIC", "F.ZIP") +
                         "No directory defined for area ELSEWHERE, skipping\n" + b.moved("F.ZIP") +
                         b.moved("A.TIC"));
    EXPECT_EQ(list_dir(b.bad), (strings{"A.TIC", "F.ZIP"}));
    EXPECT_EQ(read_file(b.bad + "F.ZIP"), bytes);
    EXPECT_EQ(read_file(b.bad + "A.TIC"),
              fixture::dos_lines({"Area ELSEWHERE", "File F.ZIP", "Desc d"}));
    struct stat st;
    ASSERT_EQ(stat((b.bad + "F.ZIP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(list_dir(b.t.in), strings{});
}

// Across file systems a move is a copy given its name and flushed, then the
// original's deletion and its directory's flush. A step that fails before
// the original went takes the copy back and leaves the item where it was;
// one after is a move.
TEST(Baddir, AcrossFileSystemsEachFailedStepSaysWhatItIs) {
    if (!have_faketime() || !have_strace())
        GTEST_SKIP() << "faketime and strace are needed";
    const std::string unlinks = " -e trace=unlink,unlinkat -e inject=unlink,unlinkat:error=EACCES";
    const struct {
        const char* what;
        std::string strace;  // the fault; %B% BADDIR and %I% the inbound on the host
        std::string out;     // after the refusal; %T% TICDIR as the run forms it
        strings bad_after;
        strings inbound_after;
        std::string counts;
    } cases[] = {
        {"BADDIR's flush once the copy has its name",
         "-P %B% -e trace=fsync -e inject=fsync:error=EIO",
         "Could not flush directory %B%\nCould not move %T%F.ZIP to %B%\n",
         {},
         {"A.TIC", "F.ZIP"},
         "0 filed, 1 waiting, 0 moved, 2 failed"},
        {"the original's deletion once its copy is on disk",
         "-P %I%F.ZIP" + unlinks,
         "Could not remove %T%F.ZIP\nCould not move %T%F.ZIP to %B%\n",
         {},
         {"A.TIC", "F.ZIP"},
         "0 filed, 1 waiting, 0 moved, 2 failed"},
        {"the original's deletion, and then the copy's",
         "-P %I%F.ZIP -P %B%F.ZIP" + unlinks,
         "Could not remove %T%F.ZIP\nCould not remove %B%F.ZIP\nCould not move %T%F.ZIP to %B%\n",
         {"F.ZIP"},
         {"A.TIC", "F.ZIP"},
         "0 filed, 1 waiting, 0 moved, 3 failed"},
        {"the inbound's flush once the original went",
         "-P %I% -e trace=fsync -e inject=fsync:error=EIO",
         "Moved %T%F.ZIP to %B%F.ZIP\nCould not flush directory %T%\n"
         "Moved %T%A.TIC to %B%A.TIC\nCould not flush directory %T%\n",
         {"A.TIC", "F.ZIP"},
         {},
         "0 filed, 0 waiting, 1 moved, 2 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad_tree b;
        tmpfs_at bad(b.bad);
        if (!bad.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << strerror(errno);
        std::string log = log_in_root(b);
        b.t.deliver("A.TIC", "ELSEWHERE", "F.ZIP", "d", "x");
        auto r = b.t.run_binary({}, "strace -f --quiet=all -o /dev/null " + paths_of(c.strace, b) +
                                        " env " + eight_days_on);
        EXPECT_EQ(r.out, processing("A.TIC", "F.ZIP") +
                             "No directory defined for area ELSEWHERE, skipping\n" +
                             paths_of(c.out, b));
        EXPECT_EQ(list_dir(b.bad), c.bad_after);
        EXPECT_EQ(list_dir(b.t.in), c.inbound_after);
        if (exists(b.bad + "F.ZIP")) {
            EXPECT_EQ(read_file(b.bad + "F.ZIP"), "x");
        }
        EXPECT_EQ(run_ended(log), "Run ended: " + c.counts + "\n");
        EXPECT_EQ(r.status, 4);
    }
}

}  // namespace
