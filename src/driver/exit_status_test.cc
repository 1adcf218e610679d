// The run's exit status: 0 when every ticket was filed, waits for its file
// or was refused for what it holds, 4 when the host failed it somewhere
// (the sysop's to see to), and the graver statuses before 4.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace {

using fixture::read_file;

// The log's lines without their date and time.
std::string unstamped(const std::string& log) {
    // The result keeps each line's newline, so it can be compared directly with console text.
    std::string out;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        // One past the newline, or the end of the text when the last line has none, so the loop
        // also takes an unfinished last line and then stops.
        end = end == std::string::npos ? log.size() : end + 1;
        // The stamp with its trailing blank is 10 + 1 + 8 + 1 = 20 characters, the 20 taken off
        // the length: a 30-character line yields its last 10. Every line has to carry a stamp, as
        // a shorter one would make the unsigned length wrap.
        out += log.substr(at + std::string("2026-12-22 04:38:54 ").size(), end - at - 20);
        at = end;
    }
    return out;
}

// Each case gets a tree of its own, damages it in setup, runs the binary under its prefix and
// compares status, console and log. Several cases hold two conditions at once to show which status
// wins.
TEST(ExitStatus, FailuresOfTheHostAskForTheSysop) {
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas can capture nothing and reach the tree only
        // through their argument.
        void (*setup)(fixture::tree&);
        std::string log;     // LOGFILE; %R% the tree's root
        std::string prefix;  // of the command line; %IN% the inbound on the host
        // 143 is the shell's 128 + 15 for a run ended by SIGTERM.
        int status;
        // %IN% the inbound, %NODE% and %UTIL% the BBS directories, %DATA% the data directory
        std::string out;
        std::string ended;  // the log's last line; empty: no log written
    } cases[] = {
        {"sound deliveries",
         [](fixture::tree& t) {
             t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             t.deliver("B.TIC", "UTILS", "U.ZIP", "u", "y");
         },
         "%R%/run.log", "", 0,
         "Processing A.TIC (F.ZIP)\nMoving F.ZIP to %NODE%\n"
         "Finished copying file F.ZIP, updating directory entries\n"
         "Finished updating directory entry, removing old files\n"
         "Processing B.TIC (U.ZIP)\nMoving U.ZIP to %UTIL%\n"
         "Finished copying file U.ZIP, updating directory entries\n"
         "Finished updating directory entry, removing old files\n",
         "Run ended: 2 filed, 0 waiting, 0 moved, 0 failed\n"},
        {"refused for what the tickets hold, or waiting for a file",
         [](fixture::tree& t) {
             // Three tickets wait for three different reasons: an area with no directory, a target
             // that exists, a file that never came. None counts as failed, so the status stays 0.
             t.deliver("A.TIC", "ELSEWHERE", "G.ZIP", "d", "x");
             t.deliver("B.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             fixture::write_file(t.node + "F.ZIP", "already there");
             // Written by hand rather than delivered, so that N.ZIP is named but absent.
             fixture::write_file(t.in + "C.TIC", fixture::dos_lines({"Area UTILS", "File N.ZIP"}));
         },
         "%R%/run.log", "", 0,
         "Processing A.TIC (G.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n"
         "Processing B.TIC (F.ZIP)\nMoving F.ZIP to %NODE%\n"
         "F.ZIP already exists in directory %NODE%, not replacing\n"
         "Processing C.TIC (N.ZIP)\nMoving N.ZIP to %UTIL%\n"
         "File specified in C.TIC does not exist, skipping\n",
         "Run ended: 0 filed, 3 waiting, 0 moved, 0 failed\n"},
        {"a copy cut short by the file size limit",
         [](fixture::tree& t) {
             // 5000 bytes exceed the 2048 allowed by the prefix. The limit holds for the log too,
             // whose few lines have to fit under it.
             t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", fixture::pattern_bytes(5000));
         },
         "%R%/run.log", "prlimit --fsize=2048", 4,
         "Processing A.TIC (F.ZIP)\nMoving F.ZIP to %NODE%\n"
         "Could not copy %IN%\\F.ZIP to %NODE%F.ZIP, skipping\n",
         "Run ended: 0 filed, 1 waiting, 0 moved, 1 failed\n"},
        {"an inbound the BBS user cannot delete from",
         [](fixture::tree& t) {
             t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             fixture::open_to_all(t);
             // Reading and searching stay allowed, so the copy succeeds and only the removal
             // fails: the one ticket counts as both filed and failed. Root would ignore these mode
             // bits, hence the prefix.
             chmod(t.in.c_str(), 0555);
         },
         "%R%/run.log", fixture::as_nobody, 4,
         "Processing A.TIC (F.ZIP)\nMoving F.ZIP to %NODE%\n"
         "Finished copying file F.ZIP, updating directory entries\n"
         "Finished updating directory entry, removing old files\n"
         "Could not remove %IN%\\F.ZIP\n",
         "Run ended: 1 filed, 0 waiting, 0 moved, 1 failed\n"},
        {"a log that cannot be opened",
         [](fixture::tree& t) { t.deliver("A.TIC", "ELSEWHERE", "G.ZIP", "d", "x"); },
         "%R%/no/such/dir/run.log", "", 4,
         "Could not open log %R%/no/such/dir/run.log\n"
         "Processing A.TIC (G.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n",
         ""},
        {"DIRS.DAT missing, beside a failure",
         [](fixture::tree& t) {
             t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
             // The unopened log alone would give 4; the missing DIRS.DAT takes precedence with 10.
             unlink((t.data + "DIRS.DAT").c_str());
         },
         "%R%/no/such/dir/run.log", "", 10,
         "Could not open log %R%/no/such/dir/run.log\n"
         "Processing A.TIC (F.ZIP)\nCould not open %DATA%DIRS.DAT, aborting\n",
         ""},
        {"an inbound that cannot be searched, beside a failure",
         [](fixture::tree& t) { rmdir(t.in.c_str()); }, "%R%/no/such/dir/run.log", "", 3,
         "Could not open log %R%/no/such/dir/run.log\n"
         "qel-tic: cannot search the inbound directory %IN%\\: No such file or directory\n",
         ""},
        {"stopped while a copy fails",
         [](fixture::tree& t) {
             // The signal arrives at the second pread64 of this file, so the copy must need more
             // than one read. The failed copy alone would give 4, but the signal's 143 wins.
             t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", fixture::pattern_bytes(1 << 20));
         },
         "%R%/run.log",
         "strace -f -qq -o /dev/null -P %IN%F.ZIP -e trace=pread64 "
         "-e inject=pread64:signal=SIGTERM:when=2",
         143,
         "Processing A.TIC (F.ZIP)\nMoving F.ZIP to %NODE%\n"
         "Could not copy %IN%\\F.ZIP to %NODE%F.ZIP, skipping\nStopped by signal 15\n",
         "Run ended: 0 filed, 1 waiting, 0 moved, 1 failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The skip leaves the whole test, not just this case. The strace case stands last so that
        // the others have run by then.
        if (!c.prefix.empty() && c.prefix.starts_with("strace") &&
            system("command -v strace >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace is needed";
        fixture::tree t;
        t.standard();
        auto fill = [&](std::string s) {
            // Each marker is replaced until none is left, which ends only because no value
            // contains its own marker.
            for (auto [key, value] : {std::pair<std::string, std::string>{"%R%", t.root},
                                      {"%IN%", t.in},
                                      {"%NODE%", t.node},
                                      {"%UTIL%", t.util},
                                      {"%DATA%", t.data}})
                for (size_t at; (at = s.find(key)) != std::string::npos;)
                    s.replace(at, key.size(), value);
            return s;
        };
        std::string log = fill(c.log);
        // Written after the standard tree is laid out, so that this configuration, with the case's
        // log path, is the one the run reads.
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + log, "[AREAS]",
               "NODELIST NODEDIFF", "UTIL UTILS"});
        // Last before the run, since a setup may delete or lock what the steps above created; the
        // rmdir case also needs the inbound still empty.
        c.setup(t);
        auto r = t.run_binary({}, fill(c.prefix));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, fill(c.out));
        if (c.ended.empty()) {
            EXPECT_FALSE(fixture::exists(log));
        } else {
            std::string logged = unstamped(read_file(log));
            // The log repeats the console line for line, and the closing count goes to the log
            // alone.
            EXPECT_EQ(logged, fill(c.out) + c.ended);
        }
    }
}

}  // namespace
