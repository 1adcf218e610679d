// A ticket that waits for an earlier one: --check names the earlier ticket
// and judges the later one as the earlier one's commit leaves the tree, and
// the run that follows does what the check said.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dos/text.h"
#include "fixture.h"

namespace {

using fixture::write_file;

// Old files date from 2020, so a delivery made now is newer than each.
constexpr time_t old_time = 1577836800;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The check's lines from "Tickets waiting:" up to its "Next run" line.
std::vector<std::string> ticket_lines(const std::string& out) {
    std::vector<std::string> all = lines_of(out), section;
    bool in = false;
    for (const std::string& line : all) {
        if (line.rfind("Next run: ", 0) == 0)
            break;
        if (in)
            section.push_back(line);
        in = in || line == "Tickets waiting:";
    }
    return section;
}

// What the run did with each ticket: "filed" once its entry is in, else its
// last line; and its "Removed" lines. A copied ticket's commit comes later,
// in ticket order, among the lines of the tickets after it.
struct run_outcome {
    std::map<std::string, std::string> last;
    std::vector<std::string> removed;
};
run_outcome outcome_of(const std::string& out) {
    run_outcome r;
    std::string current;
    std::deque<std::string> copied;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("Processing ", 0) == 0) {
            current = line.substr(11, line.find(' ', 11) - 11);
        } else if (line.rfind("Moving ", 0) == 0) {
            continue;
        } else if (line.rfind("Finished copying file ", 0) == 0) {
            copied.push_back(current);
        } else if (line == "Finished updating directory entry, removing old files") {
            r.last[copied.front()] = "filed";
            copied.pop_front();
        } else if (line.rfind("Removed ", 0) == 0) {
            r.removed.push_back(line);
        } else {
            r.last[current] = line;
        }
    }
    return r;
}

// The same, as the check foresees it: a ticket's skip line, or "filed"; and
// for each "would remove" line the run's "Removed" line.
run_outcome foreseen(const std::vector<std::string>& said) {
    run_outcome r;
    std::string ticket, file;
    for (const std::string& line : said) {
        if (line.rfind("    would remove ", 0) == 0) {
            std::string name = line.substr(17, line.find(' ', 17) - 17);
            r.removed.push_back("Removed " + name + ", replaced by " + file);
            continue;
        }
        size_t colon = line.find(".TIC: ");
        if (colon == std::string::npos)
            continue;
        ticket = line.substr(2, colon + 2);
        size_t at = line.find(", file ") + 7;
        file = line.substr(at, line.find_first_of(" :", at) - at);
        std::string v = line.substr(line.find(": ", at) + 2);
        r.last[ticket] = v.rfind("skip: ", 0) == 0 ? v.substr(6) : "filed";
    }
    return r;
}

// The NODELIST listing every row starts from, each entry with its file:
// X.ZIP and NODEDIFF.A12 listed and in the directory. Replaces is on and
// every ticket comes from the one link with its password.
void build(fixture::tree& t, const std::string& overwrite) {
    t.standard();
    t.ini({"[GENERAL]", "TICDIR " + t.in, "ALLOWOVERWRITE " + overwrite, "[OPTIONS]",
           "REPLACES Yes", "LOGFILE " + t.root + "/qel-tic.log", "[LINKS]", "1:2/3 PW", "[AREAS]",
           "NODELIST NODEDIFF"});
    write_file(t.data + "NODELIST.DIR",
               fixture::listing({fixture::header_rec(2), fixture::entry_rec("X       .ZIP", "x", 5),
                                 fixture::entry_rec("NODEDIFF.A12", "day 12", 5)}));
    for (const char* f : {"X.ZIP", "NODEDIFF.A12"}) {
        write_file(t.node + f, "old x");
        struct timespec ts[2] = {{old_time, 0}, {old_time, 0}};
        utimensat(AT_FDCWD, (t.node + f).c_str(), ts, 0);
    }
}

TEST(Waits, CheckForeseesWhatTheRunDoesAfterTheEarlierTicket) {
    const struct {
        const char* what;
        std::string overwrite;
        // A1.TIC, A2.TIC, ...: the lines behind Area, Desc, From and Pw; the first
        // is the File line.
        std::vector<std::vector<std::string>> tickets;
        // The check's lines for the tickets; %NODE% and %DATA% stand for
        // the directories.
        std::vector<std::string> said;
        std::string counts;  // of "Next run" and of the log's "Run ended"
    } rows[] = {
        // Judged on the tree as it stands, A2 would be refused: X.ZIP is there.
        {"a file an earlier ticket's Replaces retires",
         "No",
         {{"File Y.ZIP", "Replaces X.ZIP"}, {"File X.ZIP"}},
         {"  A1.TIC: area NODEDIFF, file Y.ZIP: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR",
          "    would remove X.ZIP (Replaces X.ZIP)",
          "  A2.TIC: area NODEDIFF, file X.ZIP (after A1.TIC): file into %NODE%, adding an entry "
          "to %DATA%NODELIST.DIR"},
         "2 filed, 0 waiting, 0 moved"},
        // The first one's copy stands in the way of the second.
        {"two tickets for one file",
         "No",
         {{"File F.ZIP"}, {"File F.ZIP"}},
         {"  A1.TIC: area NODEDIFF, file F.ZIP: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR",
          "  A2.TIC: area NODEDIFF, file F.ZIP (after A1.TIC): skip: F.ZIP already exists in "
          "directory %NODE%, not replacing"},
         "1 filed, 1 waiting, 0 moved"},
        // Nothing stands in the way, but the first one took the inbound file.
        {"two tickets for one file, overwriting",
         "Yes",
         {{"File F.ZIP"}, {"File f.zip"}},
         {"  A1.TIC: area NODEDIFF, file F.ZIP: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR",
          "  A2.TIC: area NODEDIFF, file f.zip (after A1.TIC): skip: File specified in A2.TIC "
          "does not exist, skipping"},
         "1 filed, 1 waiting, 0 moved"},
        {"a new name an earlier ticket's wildcard matches",
         "No",
         {{"File NODEDIFF.A19", "Replaces NODEDIFF.A*"}, {"File NODEDIFF.A20"}},
         {"  A1.TIC: area NODEDIFF, file NODEDIFF.A19: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR",
          "    would remove NODEDIFF.A12 (Replaces NODEDIFF.A*)",
          "  A2.TIC: area NODEDIFF, file NODEDIFF.A20 (after A1.TIC): file into %NODE%, adding "
          "an entry to %DATA%NODELIST.DIR"},
         "2 filed, 0 waiting, 0 moved"},
        {"a listed name an earlier ticket's wildcard retires",
         "No",
         {{"File NODEDIFF.A19", "Replaces NODEDIFF.A*"}, {"File NODEDIFF.A12"}},
         {"  A1.TIC: area NODEDIFF, file NODEDIFF.A19: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR",
          "    would remove NODEDIFF.A12 (Replaces NODEDIFF.A*)",
          "  A2.TIC: area NODEDIFF, file NODEDIFF.A12 (after A1.TIC): file into %NODE%, adding "
          "an entry to %DATA%NODELIST.DIR"},
         "2 filed, 0 waiting, 0 moved"},
        // The third waits for the second, which the first's commit let in.
        {"a chain",
         "No",
         {{"File Y.ZIP", "Replaces X.ZIP"}, {"File X.ZIP"}, {"File X.ZIP"}},
         {"  A1.TIC: area NODEDIFF, file Y.ZIP: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR",
          "    would remove X.ZIP (Replaces X.ZIP)",
          "  A2.TIC: area NODEDIFF, file X.ZIP (after A1.TIC): file into %NODE%, adding an entry "
          "to %DATA%NODELIST.DIR",
          "  A3.TIC: area NODEDIFF, file X.ZIP (after A2.TIC): skip: X.ZIP already exists in "
          "directory %NODE%, not replacing"},
         "2 filed, 1 waiting, 0 moved"},
        // No wait: the second's name is no name the first touches; in one
        // group the first retires X.ZIP before the second would.
        {"two retiring one file",
         "No",
         {{"File Y.ZIP", "Replaces X.ZIP"}, {"File Z.ZIP", "Replaces X.ZIP"}},
         {"  A1.TIC: area NODEDIFF, file Y.ZIP: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR",
          "    would remove X.ZIP (Replaces X.ZIP)",
          "  A2.TIC: area NODEDIFF, file Z.ZIP: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR"},
         "2 filed, 0 waiting, 0 moved"},
        // No wait either, and a wildcard never retires an entry the run
        // has just written.
        {"a wildcard behind a new copy of a listed file",
         "Yes",
         {{"File NODEDIFF.A12"}, {"File NODEDIFF.A19", "Replaces NODEDIFF.A*"}},
         {"  A1.TIC: area NODEDIFF, file NODEDIFF.A12: file into %NODE%, replacing entry 2 of "
          "%DATA%NODELIST.DIR",
          "  A2.TIC: area NODEDIFF, file NODEDIFF.A19: file into %NODE%, adding an entry to "
          "%DATA%NODELIST.DIR"},
         "2 filed, 0 waiting, 0 moved"},
    };
    for (const auto& row : rows) {
        fixture::tree t;
        build(t, row.overwrite);
        std::set<std::string> delivered;  // one inbound file for one name, letters folded
        for (size_t i = 0; i < row.tickets.size(); ++i) {
            std::vector<std::string> lines = {"Area NODEDIFF", "Desc new", "From 1:2/3", "Pw PW"};
            lines.insert(lines.end(), row.tickets[i].begin(), row.tickets[i].end());
            write_file(t.in + "A" + std::to_string(i + 1) + ".TIC", fixture::dos_lines(lines));
            std::string file = row.tickets[i][0].substr(5);
            if (delivered.insert(text::to_upper(file)).second)
                write_file(t.in + file, "new " + file);
        }
        auto check = t.run({"--check"});
        ASSERT_EQ(check.status, 0) << row.what << "\n" << check.out;
        std::vector<std::string> expected;
        for (std::string line : row.said) {
            for (auto [mark, dir] : {std::pair{"%NODE%", t.node}, std::pair{"%DATA%", t.data}})
                for (size_t at; (at = line.find(mark)) != std::string::npos;)
                    line.replace(at, 6, dir);
            expected.push_back(line);
        }
        std::vector<std::string> said = ticket_lines(check.out);
        EXPECT_EQ(said, expected) << row.what;
        EXPECT_NE(check.out.find("Next run: " + row.counts + "\n"), std::string::npos)
            << row.what << "\n"
            << check.out;

        auto run = t.run_binary();
        ASSERT_EQ(run.status, 0) << row.what << "\n" << run.out;
        run_outcome did = outcome_of(run.out), told = foreseen(said);
        EXPECT_EQ(did.last, told.last) << row.what << "\n" << run.out;
        EXPECT_EQ(did.removed, told.removed) << row.what << "\n" << run.out;
        EXPECT_NE(fixture::read_file(t.root + "/qel-tic.log").find("Run ended: " + row.counts),
                  std::string::npos)
            << row.what;
    }
}

}  // namespace
