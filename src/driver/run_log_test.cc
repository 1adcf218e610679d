// The run log: what it holds, and the logs a run refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#include "fixture.h"

namespace {

TEST(RunLog, HoldsExactlyTheConsoleLines) {
    fixture::tree t;
    t.standard();
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + t.root + "/run.log", "[AREAS]",
           "NODELIST NODEDIFF"});
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    t.deliver("B.TIC", "ELSEWHERE", "G.ZIP", "d", "x");
    auto r = t.run();
    std::istringstream log(fixture::read_file(t.root + "/run.log")), out(r.out);
    std::string logged, said;
    // "2026-12-22 04:38:54 " then the console line.
    auto unstamped = [](const std::string& l) -> std::optional<std::string> {
        const std::string shape = "dddd-dd-dd dd:dd:dd ";
        if (l.size() < shape.size())
            return std::nullopt;
        for (size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(l[i])) : l[i] != shape[i])
                return std::nullopt;
        return l.substr(shape.size());
    };
    int lines = 0;
    while (std::getline(out, said)) {
        ASSERT_TRUE(std::getline(log, logged));
        EXPECT_EQ(unstamped(logged), said) << logged;
        ++lines;
    }
    // Then the run's own last line, for the log alone.
    ASSERT_TRUE(std::getline(log, logged));
    EXPECT_EQ(unstamped(logged), "Run ended: 1 filed, 1 waiting, 0 moved, 0 failed");
    EXPECT_FALSE(std::getline(log, logged));
    EXPECT_EQ(lines, 6);
    // A second run appends its lines behind the first run's.
    std::string first = fixture::read_file(t.root + "/run.log");
    t.deliver("C.TIC", "ELSEWHERE", "H.ZIP", "d", "x");
    t.run();
    std::string both = fixture::read_file(t.root + "/run.log");
    ASSERT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_NE(both.find("Processing C.TIC (H.ZIP)\n", first.size()), std::string::npos);
}

TEST(RunLog, ALogThatCannotBeOpenedIsTheFirstLine) {
    fixture::tree t;
    t.standard();
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + t.root + "/no/such/dir/x.log",
           "[AREAS]", "NODELIST NODEDIFF"});
    t.deliver("B.TIC", "ELSEWHERE", "G.ZIP", "d", "x");
    auto r = t.run();
    EXPECT_EQ(r.out,
              "Could not open log " + t.root +
                  "/no/such/dir/x.log\n"
                  "Processing B.TIC (G.ZIP)\nNo directory defined for area ELSEWHERE, skipping\n");
    EXPECT_EQ(r.status, 4);
}

// The log must be a regular file: a FIFO nobody reads would hold the run
// (and its lock) for ever, one read by something else takes lines away.
// Such a log is refused and the run goes on without it.
TEST(RunLog, ALogThatIsNoRegularFileIsRefused) {
    const struct {
        const char* what;
        bool fifo;
        bool reader;  // held open for reading, never read
    } cases[] = {
        {"a FIFO without a reader", true, false},
        {"a FIFO with a reader", true, true},
        {"a device", false, false},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        std::string log = c.fifo ? t.root + "/run.log" : "/dev/null";
        if (c.fifo) {
            ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        }
        int reader = c.reader ? open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + log, "[AREAS]",
               "NODELIST NODEDIFF"});
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        // A guard against a hang only; nothing is timed.
        auto r = t.run_binary({}, "timeout 60");
        if (reader >= 0)
            close(reader);
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_EQ(r.out, "Could not open log " + log +
                             "\n"
                             "Processing A.TIC (F.ZIP)\n"
                             "Moving F.ZIP to " +
                             t.node +
                             "\n"
                             "Finished copying file F.ZIP, updating directory entries\n"
                             "Finished updating directory entry, removing old files\n")
            << c.what;
        EXPECT_TRUE(fixture::list_dir(t.in).empty()) << c.what;
    }
}

}  // namespace
