// --check: the report, its faults, and its agreement with the run after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>

#include "config/config.h"
#include "fixture.h"

namespace {

using fixture::write_file;

// Every file of the tree with its bytes, to prove a check changed nothing.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    // Builds the map by recursion. The keys are full paths of everything that is not a directory;
    // a directory shows up only through the files inside it.
    std::map<std::string, std::string> files;
    for (const std::string& n : fixture::list_dir(dir)) {
        std::string p = dir + "/" + n;
        struct stat st;
        // lstat, not stat, so a symbolic link is not taken for the directory it points to and the
        // walk never leaves the tree through one.
        lstat(p.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            // The inner call already returns full paths as keys, so merging them needs no prefix
            // and names from different directories cannot collide.
            for (auto& [k, v] : snapshot(p)) files[k] = v;
        } else {
            files[p] = fixture::read_file(p);
        }
    }
    return files;
}

// Runs --check on an unharmed tree with one waiting ticket and compares the whole tree before and
// after. The area line must tie the tag to its listing, title and host directory, and the ticket
// line must name both the directory and the listing the run would touch.
TEST(Check, SoundSetup) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    // Taken after deliver, since the ticket and its file are themselves new files in the tree;
    // taken earlier, the final comparison would fail on them.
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
    // Comparing the maps catches a file added, removed or altered, as both the set of paths and
    // the bytes must be equal.
    EXPECT_EQ(snapshot(t.root), before);  // not even a lock file
}

// Each row breaks one thing in a sound tree, and the check must end with status 1 and print the
// text in named. The breakit lambdas capture nothing, as they are held as plain function pointers,
// so all they need comes through the tree they are given.
TEST(Check, FindsAndNamesEachFault) {
    const struct {
        const char* what;
        void (*breakit)(fixture::tree&);
        std::string named;
    } cases[] = {
        {"an area with no DIRS.DAT record",
         [](fixture::tree& t) {
             // An [AREAS] line gives the listing first and the area tag second. NOSUCH is
             // therefore the listing that DIRS.DAT lacks, and the report turns the pair round:
             // NODEDIFF -> NOSUCH.
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NOSUCH NODEDIFF"});
         },
         "NODEDIFF -> NOSUCH: no DIRS.DAT record"},
        {"an unmapped drive",
         [](fixture::tree& t) {
             // Only the NODELIST record is moved to Q:, a drive letter the settings do not map.
             // The UTIL record keeps its real host path, so the fault comes from the drive alone.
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
         "CONFIG.DAT: No such file or directory  FAULT"},
        {"QEL-TIC.INI missing", [](fixture::tree& t) { unlink((t.prog + "QEL-TIC.INI").c_str()); },
         "QEL-TIC.INI: No such file or directory  FAULT"},
        {"an empty area table", [](fixture::tree& t) { t.ini({"[AREAS]"}); },
         "The [AREAS] table is empty  FAULT\n"},
        {"479 area lines",
         [](fixture::tree& t) {
             std::vector<std::string> lines = {"[AREAS]"};
             // 479 is the smallest count that breaks the limit of 478. The [AREAS] header pushed
             // before the loop is not one of the counted lines.
             for (int i = 0; i < 479; ++i) lines.push_back(fixture::numbered("L", i, " A"));
             t.ini(lines);
         },
         "The [AREAS] table has more than 478 lines  FAULT\n"},
    };
    // A new tree for each row, because the damage is not undone: a directory or file removed by
    // one row would otherwise show up as a second fault in the next.
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        c.breakit(t);
        auto r = t.run({"--check"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << c.what << "\n" << r.out;
    }
}

// TICDIR is shown as the sysop wrote it, beside the host directory it names.
TEST(Check, ShowsTicdirAsWritten) {
    // A single tree serves all four rows, as only QEL-TIC.INI is rewritten between them and
    // --check leaves the rest as it was.
    fixture::tree t;
    const std::string in = t.in.substr(0, t.in.size() - 1);  // without its trailing '/'
    const struct {
        std::string written;
    } cases[] = {
        {in + "/"},  // a host path ending in a separator
        {in},        // and without one
        {"C:\\in"},  // a DOS path on a mapped drive
        {"C:\\in\\"},
    };
    t.standard();
    for (const auto& c : cases) {
        t.ini({"[GENERAL]", "TICDIR " + c.written, "[DRIVES]", "C: " + t.root, "[AREAS]",
               "NODELIST NODEDIFF"});
        auto r = t.run({"--check"});
        // The newline in front pins the text to the start of a line, and the one behind it proves
        // that nothing follows, such as a FAULT mark.
        EXPECT_NE(r.out.find("\nTICDIR: " + c.written + " -> " + in + " (exists, writable)\n"),
                  std::string::npos)
            << r.out;
    }
}

// Lines of QEL-TIC.INI that the run ignores without a word are pointed out
// by --check as warnings, which leave the exit status alone; a [LINKS]
// section that lists no link is a fault, as it refuses every ticket.
TEST(Check, WarnsOfIgnoredSettingsLines) {
    // The tails are given as raw bytes because the missing line end or the trailing blanks are the
    // very thing under test; a helper that ends each line would hide them.
    const struct {
        const char* what;
        std::string ini_tail;            // behind [GENERAL] and [AREAS], exact bytes
        std::vector<std::string> lines;  // expected, in order; %INI% is the settings' path
        int status;
    } cases[] = {
        // A last line without line end is read like any other.
        {"a link line without line end", "[LINKS]\r\n2:280/464 SECRET", {"Links: 1 listed\n"}, 0},
        {"a header with trailing blanks",
         "[LINKS]  \r\n2:280/464 SECRET\r\n",
         {"Warning: line 5 of %INI%, \"[LINKS]  \", is no section header, as it has trailing "
          "blanks\n",
          "Links: any (no [LINKS])\n"},
         0},
        {"a comment without line end", "; the end", {}, 0},
        {"a last line of blanks", "  \t", {}, 0},
        {"a misspelt key without line end",
         "[OPTIONS]\r\nCHEKCRC YES",
         {"Warning: line 6 of %INI%, \"CHEKCRC YES\", is no [OPTIONS] key and is ignored (did "
          "you mean CHECKCRC?)\n"},
         0},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        write_file(t.prog + "QEL-TIC.INI", fixture::dos_lines({"[GENERAL]", "TICDIR " + t.in,
                                                               "[AREAS]", "NODELIST NODEDIFF"}) +
                                               c.ini_tail);
        auto r = t.run({"--check"});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        // The search position moves past each line found, so the expected lines must turn up in
        // the order given and one piece of output cannot satisfy two of them.
        size_t at = 0;
        // Copied by value, as the %INI% mark is replaced in place by a path that differs for each
        // tree.
        for (std::string line : c.lines) {
            size_t mark = line.find("%INI%");
            if (mark != std::string::npos)
                line.replace(mark, 5, t.prog + "QEL-TIC.INI");
            size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << line << "\n" << r.out;
            // After a miss the position stays where it was, so the remaining lines are still
            // looked for from a valid offset and each failure is reported on its own.
            at = found == std::string::npos ? at : found + line.size();
        }
        // A row that expects no Warning line must get none, and so the quiet rows fail too if the
        // check starts to complain about them.
        bool warns = std::any_of(c.lines.begin(), c.lines.end(),
                                 [](const std::string& l) { return l.rfind("Warning: ", 0) == 0; });
        EXPECT_EQ(r.out.find("Warning: ") != std::string::npos, warns) << c.what << "\n" << r.out;
        // SECRET is the password of the link line. It must not appear in the report of any row,
        // not even where the line is counted or misplaced.
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << c.what;
    }
}

// Every switch, every word it reads, and what --check says of a value it
// does not read as written: the run's setting, and the one warning line.
TEST(Check, SwitchesSayHowTheyWereRead) {
    using setting = bool (*)();
    // These read the settings as the run left them. That works because t.run reads the settings
    // inside this process; a separate process, as run_binary starts, would leave these variables
    // untouched.
    const setting checkcrc = [] { return config::checkcrc; };
    const setting diz = [] { return config::diz; };
    const setting replaces = [] { return config::replaces; };
    const setting overwrite = [] { return config::allow_overwrite != 0; };
    struct row {
        std::string section, line;
        setting is;
        bool on;
        std::string warning;  // empty: no warning at all
    };
    // Three switches times ten words make 30 rows that must be read without a warning. The 12 rows
    // of unclear are added behind them, two of which are silent as well.
    std::vector<row> rows;
    const struct {
        const char* key;
        setting is;
    } switches[] = {{"CHECKCRC", checkcrc}, {"DIZ", diz}, {"REPLACES", replaces}};
    const struct {
        const char* word;
        bool on;
    } words[] = {{"YES", true}, {"y", true},  {"On", true},   {"1", true},  {"true", true},
                 {"NO", false}, {"n", false}, {"oFF", false}, {"0", false}, {"False", false}};
    for (const auto& sw : switches)
        for (const auto& w : words)
            rows.push_back({"[OPTIONS]", std::string(sw.key) + " " + w.word, sw.is, w.on, ""});
    // For an [OPTIONS] switch an unreadable word falls back to a fixed side: on for CHECKCRC and
    // DIZ, off for REPLACES. ALLOWOVERWRITE looks at letters instead, and Y is tried before N: Nay
    // holds both and is on, ON holds only an N and is off, 0 holds neither and is on. The warning
    // quotes the value without its trailing comment, so "2 ; two" is shown as 2.
    const row unclear[] = {
        // A typo makes the run only stricter.
        {"[OPTIONS]", "CHECKCRC Yse", checkcrc, true,
         "Warning: CHECKCRC Yse is neither yes nor no, so it is on\n"},
        {"[OPTIONS]", "CHECKCRC", checkcrc, true,
         "Warning: CHECKCRC is neither yes nor no, so it is on\n"},
        // Its default.
        {"[OPTIONS]", "DIZ nein", diz, true,
         "Warning: DIZ nein is neither yes nor no, so it is on\n"},
        // It deletes, so only a plain yes turns it on.
        {"[OPTIONS]", "REPLACES Yse", replaces, false,
         "Warning: REPLACES Yse is neither yes nor no, so it is off\n"},
        {"[OPTIONS]", "REPLACES 2 ; two", replaces, false,
         "Warning: REPLACES 2 is neither yes nor no, so it is off\n"},
        // Read as stored settings always were: a Y anywhere, else an N.
        {"[GENERAL]", "ALLOWOVERWRITE Yes", overwrite, true, ""},
        {"[GENERAL]", "ALLOWOVERWRITE no \t", overwrite, false, ""},
        {"[GENERAL]", "ALLOWOVERWRITE ON", overwrite, false,
         "Warning: ALLOWOVERWRITE ON is read as off: the value holds an N; write Yes or No\n"},
        {"[GENERAL]", "ALLOWOVERWRITE Nay", overwrite, true,
         "Warning: ALLOWOVERWRITE Nay is read as on: the value holds a Y; write Yes or No\n"},
        {"[GENERAL]", "ALLOWOVERWRITE Yes please", overwrite, true,
         "Warning: ALLOWOVERWRITE Yes please is read as on: the value holds a Y; write Yes or "
         "No\n"},
        {"[GENERAL]", "ALLOWOVERWRITE 0", overwrite, true,
         "Warning: ALLOWOVERWRITE 0 is read as on: the value holds neither a Y nor an N; write "
         "Yes or No\n"},
        {"[GENERAL]", "ALLOWOVERWRITE", overwrite, true,
         "Warning: ALLOWOVERWRITE is read as on: the value holds neither a Y nor an N; write Yes "
         "or No\n"},
    };
    rows.insert(rows.end(), std::begin(unclear), std::end(unclear));
    for (const row& c : rows) {
        fixture::tree t;
        t.standard();
        std::vector<std::string> lines = {"[GENERAL]", "TICDIR " + t.in};
        // The row's line must stand under its own section. A [GENERAL] line goes directly behind
        // TICDIR; an [OPTIONS] line needs the section header first, and the tree gets a plain
        // ALLOWOVERWRITE No in front of it, which raises no warning of its own.
        if (c.section == "[GENERAL]")
            lines.push_back(c.line);
        else
            lines.insert(lines.end(), {"ALLOWOVERWRITE No", "[OPTIONS]", c.line});
        lines.insert(lines.end(), {"[LINKS]", "1:2/3 PW", "[AREAS]", "NODELIST NODEDIFF"});
        t.ini(lines);
        auto r = t.run({"--check"});
        // Status 0 in all rows: a value that is not read as written is worth a warning but is no
        // fault.
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.out;
        // Checks the value in force, not just the wording, so a warning that says on while the
        // setting is off would be caught.
        EXPECT_EQ(c.is(), c.on) << c.line;
        size_t first = r.out.find("Warning: ");
        if (c.warning.empty()) {
            EXPECT_EQ(first, std::string::npos) << c.line << "\n" << r.out;
            continue;
        }
        // Asserted and not merely expected, as substr below would throw if it were given npos. A
        // failure here ends the test, and the rows after it are not tried.
        ASSERT_NE(first, std::string::npos) << c.line << "\n" << r.out;
        EXPECT_EQ(r.out.substr(first, c.warning.size()), c.warning) << c.line;
        // Searching from one past the first hit proves that the warning compared above is the only
        // one.
        EXPECT_EQ(r.out.find("Warning: ", first + 1), std::string::npos) << c.line << "\n" << r.out;
    }
}

// ticket name -> what --check said it would do, and what the run printed last.
std::map<std::string, std::string> check_verdicts(const std::string& out) {
    // Picks the ticket lines out of a report. For "  T.TIC: area NODEDIFF, file F.ZIP: skip: ..."
    // the text ".TIC: " is found at 3, so the name is the 5 characters from position 2, T.TIC. The
    // verdict starts behind the first ": " that follows ", file ", which passes over the colon
    // after the ticket name and keeps the one inside "skip: ".
    std::map<std::string, std::string> said;
    std::istringstream cs(out);
    std::string line;
    while (std::getline(cs, line)) {
        size_t colon = line.find(".TIC: ");
        // The two leading blanks set the ticket lines apart from the other lines that may hold a
        // ticket name.
        if (line.rfind("  ", 0) == 0 && colon != std::string::npos)
            said[line.substr(2, colon + 2)] =
                line.substr(line.find(": ", line.find(", file ")) + 2);
    }
    return said;
}

// A ticket copied waits for its listing's commit, whose lines come later,
// in ticket order, among those of later tickets (this test's tickets each
// go to a listing of their own or are refused before it).
std::map<std::string, std::string> last_lines(const std::string& out) {
    // Walks the run's output and lets each line overwrite the one before it, so every ticket ends
    // up with its last line. The queue holds tickets whose copy is done but whose commit is still
    // to come. If A is copied and B is then being processed, the next commit line belongs to A,
    // the front of the queue, and not to B.
    std::map<std::string, std::string> did;
    std::istringstream rs(out);
    std::string line, current;
    std::deque<std::string> copied;
    while (std::getline(rs, line)) {
        if (line.rfind("Processing ", 0) == 0) {
            // "Processing " is 11 characters long, so the name runs from there to the next blank.
            // If there is none, the count is huge and substr simply takes the rest of the line.
            current = line.substr(11, line.find(' ', 11) - 11);
        } else if (line == "Finished updating directory entry, removing old files" &&
                   !copied.empty()) {
            did[copied.front()] = line;
            copied.pop_front();
        } else {
            // The line is also stored as the ticket's last one. A ticket that is copied but never
            // committed therefore keeps "Finished copying file" and fails the comparison with the
            // expected commit line.
            if (line.rfind("Finished copying file ", 0) == 0)
                copied.push_back(current);
            did[current] = line;
        }
    }
    return did;
}

// One setup a row at a time, each with one ticket T.TIC: the check must
// predict the run's very line, and mark the setup when it is at fault.
TEST(Check, PredictsEveryRefusalOfTheRun) {
    const std::string ok = "Finished updating directory entry, removing old files";
    // One expected line serves both sides: the run must print it last, and the check must show it
    // behind "skip: ". The check's status is kept apart from the refusal, as a ticket may be
    // refused in a sound setup: a wrong password gives status 0, a directory that cannot be
    // written gives 1. as_nobody is set where the row relies on permission bits, which root is not
    // held to.
    const struct {
        const char* what;
        std::vector<std::string> options;  // [OPTIONS] and [LINKS] lines
        std::vector<std::string> ticket;
        void (*setup)(fixture::tree&);
        bool as_nobody;
        std::string run_line;  // the run's last line; "" for the filed line
        int check_status;
    } cases[] = {
        {"filed", {}, {"Area NODEDIFF", "File F.ZIP"}, nullptr, false, "", 0},
        {"a BBS directory that cannot be written",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) { chmod(t.node.c_str(), 0555); },
         true,
         "Could not create file %NODE%F.ZIP, skipping",
         1},
        {"a listing that cannot be opened",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) { unlink((t.data + "NODELIST.DIR").c_str()); },
         false,
         "Could not open %DATA%NODELIST.DIR, skipping",
         1},
        {"a listing the user cannot write",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) { chmod((t.data + "NODELIST.DIR").c_str(), 0444); },
         true,
         "Could not open %DATA%NODELIST.DIR, skipping",
         1},
        {"an unknown link",
         {"[LINKS]", "2:280/464 SECRET"},
         {"Area NODEDIFF", "File F.ZIP", "From 1:1/1", "Pw SECRET"},
         nullptr,
         false,
         "Ticket T.TIC is from an unknown link, skipping",
         0},
        {"a wrong password",
         {"[LINKS]", "2:280/464 SECRET"},
         {"Area NODEDIFF", "File F.ZIP", "From 2:280/464", "Pw WRONG"},
         nullptr,
         false,
         "Ticket T.TIC has a wrong password, skipping",
         0},
        {"a listed link",
         {"[LINKS]", "2:280/464 SECRET"},
         {"Area NODEDIFF", "File F.ZIP", "From 2:280/464", "Pw secret"},
         nullptr,
         false,
         "",
         0},
        {"a [LINKS] header with no link under it",
         {"[LINKS]", "; 2:280/464 SECRET"},
         {"Area NODEDIFF", "File F.ZIP", "From 2:280/464", "Pw SECRET"},
         nullptr,
         false,
         "Ticket T.TIC is from an unknown link, skipping",
         1},
        {"no Crc line under CHECKCRC",
         {"[OPTIONS]", "CHECKCRC on"},
         {"Area NODEDIFF", "File F.ZIP"},
         nullptr,
         false,
         "No Crc line in T.TIC, skipping",
         0},
        {"a Crc line that is no number",
         {"[OPTIONS]", "CHECKCRC on"},
         {"Area NODEDIFF", "File F.ZIP", "Crc ZZZZ"},
         nullptr,
         false,
         "Invalid Crc line in T.TIC, skipping",
         0},
        {"a Crc that does not match",
         {"[OPTIONS]", "CHECKCRC on"},
         {"Area NODEDIFF", "File F.ZIP", "Crc 12345678"},
         nullptr,
         false,
         "F.ZIP does not match the Crc or Size in T.TIC, skipping",
         0},
        {"no Area line, with an entry a comment line left without a tag",
         {},
         {"File F.ZIP"},
         [](fixture::tree& t) {
             // The "; retired" line leaves an area entry with an empty tag, and a ticket without
             // an Area line asks for an empty area. The two must not match, hence the message with
             // nothing between "area" and the comma.
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NODELIST NODEDIFF", "; retired"});
         },
         false,
         "No directory defined for area , skipping",
         0},
        {"a BBS directory that is the data directory",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) {
             // Points the NODELIST area at the directory that holds DIRS.DAT and the listings, so
             // a delivery would land among the BBS's own files. This is a fault of the setup, and
             // so the check ends with 1.
             write_file(t.data + "DIRS.DAT", fixture::dirs_dat({{"N", "NODELIST", t.data}}));
         },
         false,
         "%DATA% is one of the BBS's own directories, skipping",
         1},
        {"TICDIR the program directory",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) {
             t.ini({"[GENERAL]", "TICDIR " + t.prog, "[AREAS]", "NODELIST NODEDIFF"});
             // The ticket and its file were already written to the usual inbound before setup is
             // called, so they have to follow TICDIR to the program directory. The expected line
             // has a backslash behind the path's own slash, as the run prints it.
             for (const char* n : {"T.TIC", "F.ZIP"})
                 rename((t.in + n).c_str(), (t.prog + n).c_str());
         },
         false,
         "%PROG%\\ is one of the BBS's own directories, skipping",
         1},
        {"a DIRS.DAT path without its trailing separator",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) {
             // Written out from the root because t.node ends in a separator, the very thing this
             // row leaves off. %FILES% stands for the parent directory, so the expected line can
             // show the path as it is in the record.
             write_file(t.data + "DIRS.DAT",
                        fixture::dirs_dat({{"N", "NODELIST", t.root + "/files/NODE"}}));
         },
         false,
         "Directory path %FILES%NODE does not end in \\, skipping",
         1},
        // The check sees no log yet; the run has created it by then.
        {"the run log as the destination",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) {
             // The log is named f.zip and the delivery F.ZIP, so they are the same file only when
             // letter case is ignored. This rewrites the settings made for the row, which is
             // possible because setup runs after them.
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + t.node + "f.zip",
                    "[AREAS]", "NODELIST NODEDIFF"});
         },
         false,
         "%NODE%F.ZIP is one of the BBS's own directories, skipping",
         0},
        {"a DOS device name",
         {},
         {"Area NODEDIFF", "File NUL.ZIP"},
         nullptr,
         false,
         "Invalid file name in T.TIC, skipping",
         0},
        {"a link at the destination",
         {},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) { symlink("../../elsewhere", (t.node + "F.ZIP").c_str()); },
         false,
         "F.ZIP already exists in directory %NODE%, not replacing",
         0},
        {"a read-only destination, overwriting",
         {"ALLOWOVERWRITE Yes"},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) {
             // The file has to be written before its write permission is taken away. With
             // ALLOWOVERWRITE on, a read-only copy is still not replaced.
             write_file(t.node + "F.ZIP", "old");
             chmod((t.node + "F.ZIP").c_str(), 0444);
         },
         false,
         "Could not create file %NODE%F.ZIP, skipping",
         0},
        {"a directory at the destination, overwriting",
         {"ALLOWOVERWRITE Yes"},
         {"Area NODEDIFF", "File F.ZIP"},
         [](fixture::tree& t) { mkdir((t.node + "F.ZIP").c_str(), 0755); },
         false,
         "Could not create file %NODE%F.ZIP, skipping",
         0},
        {"a file name padded with blanks",
         {},
         {"Area NODEDIFF", "File F.ZIP  "},
         nullptr,
         false,
         "",
         0},
        {"a copy already in place, its Crc not matching",
         {"[OPTIONS]", "CHECKCRC on"},
         {"Area NODEDIFF", "File F.ZIP", "Crc 12345678"},
         [](fixture::tree& t) { write_file(t.node + "F.ZIP", "payload"); },
         false,
         "F.ZIP does not match the Crc or Size in T.TIC, skipping",
         0},
        {"a Crc that matches",
         {"[OPTIONS]", "CHECKCRC on"},
         // The CRC-32 of "payload".
         {"Area NODEDIFF", "File F.ZIP", "Crc 422C6A15"},
         nullptr,
         false,
         "",
         0},
    };
    // For each row: build the tree, apply its changes, run the check, then the real run on the
    // same tree, and hold both outputs against one expected line.
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        std::vector<std::string> ini = {"[GENERAL]", "TICDIR " + t.in};
        // The row's options go between TICDIR and [AREAS]. A line without a header of its own,
        // such as ALLOWOVERWRITE Yes, thus still belongs to [GENERAL].
        ini.insert(ini.end(), c.options.begin(), c.options.end());
        ini.insert(ini.end(), {"[AREAS]", "NODELIST NODEDIFF"});
        t.ini(ini);
        // The ticket is written line by line, since many rows depend on a line that is missing or
        // wrong, such as no Area, a bad Crc or another Pw.
        write_file(t.in + "T.TIC", fixture::dos_lines(c.ticket));
        // The bytes matter: the rows with a Crc line are matched against the checksum of exactly
        // this text.
        write_file(t.in + "F.ZIP", "payload");
        // The tree is opened before the row's setup, which then takes single rights away again. In
        // the other order the opening could undo a chmod of the row.
        if (c.as_nobody)
            fixture::open_to_all(t);
        if (c.setup != nullptr)
            c.setup(t);
        std::string prefix = c.as_nobody ? fixture::as_nobody : "";
        // The check has to come first. It leaves the tree alone, whereas the run uses up the
        // ticket and changes the listing.
        auto check = t.run_binary({"--check"}, prefix);
        auto run = t.run_binary({}, prefix);
        std::string expected = c.run_line.empty() ? ok : c.run_line;
        // Fills in the paths of this tree. Each mark occurs at most once in an expected line, so
        // one replacement for each is enough.
        for (auto [mark, dir] :
             {std::pair{"%NODE%", t.node}, std::pair{"%DATA%", t.data}, std::pair{"%PROG%", t.prog},
              std::pair{"%FILES%", t.root + "/files/"}}) {
            size_t at = expected.find(mark);
            if (at != std::string::npos)
                expected.replace(at, strlen(mark), dir);
        }
        // If the report has no line for the ticket, the lookup yields an empty string, and the
        // comparisons below fail with the whole report shown.
        std::string said = check_verdicts(check.out)["T.TIC"];
        EXPECT_EQ(last_lines(run.out)["T.TIC"], expected) << c.what << "\n" << run.out;
        if (c.run_line.empty()) {
            // For a ticket that will be filed only the start is compared, as the rest of the
            // verdict tells what becomes of the listing entry.
            EXPECT_EQ(said.rfind("file into " + t.node, 0), 0u) << c.what << "\n" << check.out;
        } else {
            EXPECT_EQ(said, "skip: " + expected) << c.what << "\n" << check.out;
        }
        EXPECT_EQ(check.status, c.check_status) << c.what << "\n" << check.out;
        // The word FAULT and a status other than 0 must go together: neither may appear without
        // the other.
        EXPECT_EQ(check.out.find("FAULT") != std::string::npos, c.check_status != 0) << c.what;
    }
}

// The ticket's line of a check report and the last line a run printed for
// it must tell the same story.
TEST(Check, AgreesWithTheRunThatFollows) {
    fixture::tree t;
    t.standard("No");
    t.deliver("A1.TIC", "NODEDIFF", "NEW.ZIP", "filed", "new");
    t.deliver("A2.TIC", "ELSEWHERE", "X.ZIP", "unserved", "x");
    // Written by hand, so that no file comes with the ticket: A3 names a path that leads out of
    // the inbound, and A4 names a file that is not there.
    write_file(t.in + "A3.TIC", fixture::dos_lines({"Area UTILS", "File ../../X"}));
    write_file(t.in + "A4.TIC", fixture::dos_lines({"Area UTILS", "File MISSING.ZIP"}));
    // A5 and A6 differ in one point, the bytes already at the destination. Other bytes under the
    // same name make the ticket refused, and equal bytes make it complete.
    t.deliver("A5.TIC", "UTILS", "OLD.ZIP", "refused", "new bytes");
    write_file(t.util + "OLD.ZIP", "old bytes");
    t.deliver("A6.TIC", "UTILS", "SAME.ZIP", "already there", "same");
    write_file(t.util + "SAME.ZIP", "same");

    auto check = t.run({"--check"});
    // Four of the six tickets will be skipped, yet the status is 0, because a refused ticket is no
    // fault of the setup.
    ASSERT_EQ(check.status, 0) << check.out;
    auto run = t.run();
    ASSERT_EQ(run.status, 0);

    std::map<std::string, std::string> said = check_verdicts(check.out);
    std::map<std::string, std::string> did = last_lines(run.out);
    // Without this count the loop below would pass on an empty map, proving nothing.
    ASSERT_EQ(said.size(), 6u) << check.out;
    for (const auto& [ticket, verdict] : said) {
        const std::string& last = did[ticket];
        if (verdict.rfind("skip: ", 0) == 0) {
            // Cuts off the 6 characters of "skip: ", and what is left must be the run's line to
            // the letter.
            EXPECT_EQ(verdict.substr(6), last) << ticket;
        } else {
            // Holds for A1, which is filed, and for A6, whose copy was there already: the run
            // still finishes the directory entry of both.
            EXPECT_EQ(last, "Finished updating directory entry, removing old files") << ticket;
        }
    }
    EXPECT_EQ(said["A6.TIC"].rfind("complete: its copy is already in", 0), 0u) << said["A6.TIC"];
}

}  // namespace

namespace {

// Covers remarks on a listing that leave the status at 0, and what the check says of an entry
// before and after a run has rewritten it.
TEST(Check, NotesWhatTheBbsDoesNotShow) {
    fixture::tree t;
    t.standard();
    // The header counts 2 entries, but four records follow. The report speaks of 1 record behind
    // the count and not 2, so the third record, described as "window", is left out of that number.
    // The first two records are one file name in two forms: plain A.ZIP, and the name padded with
    // blanks to 8 characters before the dot.
    write_file(
        t.data + "NODELIST.DIR",
        fixture::listing({fixture::header_rec(2, 2000000), fixture::entry_rec("A.ZIP", "p", 1),
                          fixture::entry_rec("A       .ZIP", "a", 1),
                          fixture::entry_rec("B.ZIP", "window", 1),
                          fixture::entry_rec("C.ZIP", "behind", 1)}));
    // The delivery has the same bytes as the copy written on the next line, which gives the
    // verdict "complete"; other bytes would test a refusal instead.
    t.deliver("T.TIC", "NODEDIFF", "A.ZIP", "p", "same");
    write_file(t.node + "A.ZIP", "same");
    auto r = t.run({"--check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("NODELIST.DIR (2 entries); 1 record behind the count, which the BBS "
                         "does not show; A.ZIP listed both aligned and plain; 2 of 500 files\n"),
              std::string::npos)
        << r.out;
    // The plain-form entry is the first: it is written anew, in the aligned form.
    EXPECT_NE(r.out.find("T.TIC: area NODEDIFF, file A.ZIP: complete: its copy is already in " +
                         t.node + ", replacing entry 1 of " + t.data + "NODELIST.DIR\n"),
              std::string::npos)
        << r.out;
    // This run rewrites entry 1 in the aligned form. The same file delivered again under a new
    // ticket then finds nothing to change, and the verdict goes from "replacing entry 1" to
    // "leaving entry 1 as it is".
    t.run();
    t.deliver("U.TIC", "NODEDIFF", "A.ZIP", "p", "same");
    r = t.run({"--check"});
    EXPECT_NE(r.out.find("U.TIC: area NODEDIFF, file A.ZIP: complete: its copy is already in " +
                         t.node + ", leaving entry 1 of " + t.data + "NODELIST.DIR as it is\n"),
              std::string::npos)
        << r.out;
}

}  // namespace

namespace {

// The failures of the host that a check can see before the run meets them:
// each row's setup, the check's exact lines, and the run's status after it.
TEST(Check, ForeseesTheFailuresOfTheHost) {
    // The two statuses use different scales. The check ends with 1 for any fault in these rows.
    // The run ends with 3 when it cannot search the inbound and so never starts on a ticket, and
    // with 4 when it goes on but a log or a removal failed. Mode 0555 lets the inbound be listed
    // but nothing removed from it; 0333 has no read bit, so it cannot be listed at all.
    const struct {
        const char* what;
        std::vector<std::string> extra;  // behind [GENERAL] TICDIR, before [AREAS]; %ROOT%
        void (*setup)(fixture::tree&);   // after the tree is opened to all
        std::vector<std::string>
            lines;  // whole lines of the check; %IN% %ROOT% its paths, without a trailing "/"
        std::vector<std::string> absent;
        int check_status;
        int run_status;
    } cases[] = {
        // Each delivery is filed, and then neither it nor its ticket can go.
        {"an inbound the run cannot delete from",
         {},
         [](fixture::tree& t) { chmod(t.in.c_str(), 0555); },
         {"TICDIR: %IN%/ -> %IN% (exists, not writable, so a run cannot remove the deliveries it "
          "files)  FAULT"},
         {},
         1,
         4},
        // The run ends before its first ticket, so there is no list of them.
        {"an inbound that cannot be searched",
         {},
         [](fixture::tree& t) { chmod(t.in.c_str(), 0333); },
         {"Next run: would end with status 3, as the inbound directory cannot be searched "
          "(Permission denied)  FAULT"},
         {"Tickets waiting", "Next run: 1"},
         1,
         3},
        {"a missing inbound",
         {},
         [](fixture::tree& t) { system(("rm -rf '" + t.in + "'").c_str()); },
         {"TICDIR: %IN%/ -> %IN% (missing)  FAULT",
          "Next run: would end with status 3, as the inbound directory cannot be searched (No "
          "such file or directory)  FAULT"},
         {"Tickets waiting", "Next run: 1"},
         1,
         3},
        // The run says "Could not open log", goes on without one, and ends with status 4.
        {"a log in a missing directory",
         {"[OPTIONS]", "LOGFILE %ROOT%/gone/run.log"},
         [](fixture::tree&) {},
         {"LOGFILE: %ROOT%/gone/run.log -> %ROOT%/gone/run.log (its directory is missing)  FAULT"},
         {},
         1,
         4},
        {"a new log in a directory the run cannot write",
         {"[OPTIONS]", "LOGFILE %ROOT%/logs/run.log"},
         [](fixture::tree& t) { mkdir((t.root + "/logs").c_str(), 0555); },
         {"LOGFILE: %ROOT%/logs/run.log -> %ROOT%/logs/run.log (not there, and its directory is "
          "not writable)  FAULT"},
         {},
         1,
         4},
        {"a log the run cannot write",
         {"[OPTIONS]", "LOGFILE %ROOT%/run.log"},
         [](fixture::tree& t) {
             // Created first and closed to writing afterwards. It is made after the tree was
             // opened to all, so its mode is decided here alone.
             write_file(t.root + "/run.log", "");
             chmod((t.root + "/run.log").c_str(), 0444);
         },
         {"LOGFILE: %ROOT%/run.log -> %ROOT%/run.log (exists, not writable)  FAULT"},
         {},
         1,
         4},
        {"a log that is a directory",
         {"[OPTIONS]", "LOGFILE %ROOT%/run.log"},
         [](fixture::tree& t) { mkdir((t.root + "/run.log").c_str(), 0777); },
         {"LOGFILE: %ROOT%/run.log -> %ROOT%/run.log (not a plain file)  FAULT"},
         {},
         1,
         4},
        {"a new log",
         {"[OPTIONS]", "LOGFILE %ROOT%/run.log"},
         [](fixture::tree&) {},
         {"LOGFILE: %ROOT%/run.log -> %ROOT%/run.log (not there yet: the run creates it)"},
         {"FAULT"},
         0,
         0},
        {"a log the run can write",
         {"[OPTIONS]", "LOGFILE %ROOT%/run.log"},
         [](fixture::tree& t) {
             write_file(t.root + "/run.log", "");
             // Needs a mode of its own, as the file is made after open_to_all and would otherwise
             // get the default rights, which need not let another user write.
             chmod((t.root + "/run.log").c_str(), 0666);
         },
         {"LOGFILE: %ROOT%/run.log -> %ROOT%/run.log (exists, writable)"},
         {"FAULT"},
         0,
         0},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        std::vector<std::string> ini = {"[GENERAL]", "TICDIR " + t.in};
        for (std::string line : c.extra) {
            // The extra lines hold %ROOT% at most once, so a single replacement does. The expected
            // report lines may hold it twice, once as written and once as the host path, and are
            // filled in by a loop.
            if (size_t at = line.find("%ROOT%"); at != std::string::npos)
                line.replace(at, 6, t.root);
            ini.push_back(line);
        }
        ini.insert(ini.end(), {"[AREAS]", "NODELIST NODEDIFF", "UTIL UTILS"});
        t.ini(ini);
        t.deliver("T.TIC", "NODEDIFF", "F.ZIP", "d", "payload");
        // Comes after the settings and the delivery, so these are opened as well, and before the
        // row's setup, so the rights it takes away stay away.
        fixture::open_to_all(t);
        c.setup(t);
        auto check = t.run_binary({"--check"}, fixture::as_nobody);
        // The report is split so that whole lines can be compared. A plain search for "(exists,
        // writable)" would still succeed if "  FAULT" followed it.
        std::vector<std::string> said;
        std::istringstream in(check.out);
        for (std::string l; std::getline(in, l);) said.push_back(l);
        for (std::string line : c.lines) {
            for (auto [mark, dir] :
                 {std::pair{"%IN%", t.in.substr(0, t.in.size() - 1)}, std::pair{"%ROOT%", t.root}})
                for (size_t at; (at = line.find(mark)) != std::string::npos;)
                    line.replace(at, strlen(mark), dir);
            EXPECT_TRUE(std::find(said.begin(), said.end(), line) != said.end())
                << c.what << ": " << line << "\n"
                << check.out;
        }
        // Text that must not occur: the list of waiting tickets where the run would end before
        // reading it, or a FAULT mark on a log that is fine.
        for (const std::string& a : c.absent)
            EXPECT_EQ(check.out.find(a), std::string::npos) << c.what << ": " << a << "\n"
                                                            << check.out;
        EXPECT_EQ(check.status, c.check_status) << c.what << "\n" << check.out;
        // Runs on the tree the check has just seen, with the same rights, so its status shows
        // whether the forecast came true.
        auto run = t.run_binary({}, fixture::as_nobody);
        EXPECT_EQ(run.status, c.run_status) << c.what << "\n" << run.out;
        // Gives the owner back the rights a row took from the inbound, as without write permission
        // the entries in it cannot be deleted. Where the row removed the directory, the call fails
        // and that is ignored.
        chmod(t.in.c_str(), 0755);
    }
}

}  // namespace

namespace {

// A tag is served by its first [AREAS] line, as getarea finds it; each later
// one is named, with the line that is used, and is no fault.
TEST(Check, WarnsOfARepeatedAreaTag) {
    const struct {
        const char* what;
        std::vector<std::string> areas;
        std::vector<std::string> warnings;  // in order
    } cases[] = {
        {"a tag twice",
         {"NODELIST NODEDIFF", "UTIL NODEDIFF"},
         {"  Warning: the area NODEDIFF is on two [AREAS] lines: \"NODELIST NODEDIFF\" is used, "
          "\"UTIL NODEDIFF\" is ignored\n"}},
        // Tags match whatever their letter case, as a ticket's Area line does.
        {"a tag in other letters, with options",
         {"NODELIST NodeDiff DIZ", "UTIL nodediff NODIZ"},
         {"  Warning: the area NodeDiff is on two [AREAS] lines: \"NODELIST NodeDiff DIZ\" is "
          "used, \"UTIL nodediff NODIZ\" is ignored\n"}},
        {"a tag three times",
         {"NODELIST NODEDIFF", "UTIL NODEDIFF", "UTIL UTILS", "NODELIST NODEDIFF"},
         {"  Warning: the area NODEDIFF is on two [AREAS] lines: \"NODELIST NODEDIFF\" is used, "
          "\"UTIL NODEDIFF\" is ignored\n",
          "  Warning: the area NODEDIFF is on two [AREAS] lines: \"NODELIST NODEDIFF\" is used, "
          "\"NODELIST NODEDIFF\" is ignored\n"}},
        {"one-word lines have no tag to repeat", {"NODELIST NODEDIFF", "UTIL", "UTIL"}, {}},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        std::vector<std::string> ini = {"[GENERAL]", "TICDIR " + t.in, "[AREAS]"};
        ini.insert(ini.end(), c.areas.begin(), c.areas.end());
        t.ini(ini);
        // The ticket asks for the area in small letters, so every row also depends on tags being
        // matched without regard to case.
        t.deliver("T.TIC", "nodediff", "F.ZIP", "d", "payload");
        auto r = t.run({"--check"});
        // A repeated tag leaves the setup usable, so the status stays 0.
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        size_t at = 0, count = 0;
        for (const std::string& w : c.warnings) {
            size_t found = r.out.find(w, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << w << "\n" << r.out;
            at = found == std::string::npos ? at : found + w.size();
        }
        // Counts all warnings of this kind; stepping on by one after each hit keeps the loop from
        // finding the same one again. The total must equal the expected number, so an extra
        // warning fails the row, as would any at all for the one-word lines.
        for (size_t p = 0; (p = r.out.find("is on two [AREAS] lines", p)) != std::string::npos; ++p)
            ++count;
        EXPECT_EQ(count, c.warnings.size()) << c.what << "\n" << r.out;
        // The first line's listing gets the ticket.
        EXPECT_NE(r.out.find("T.TIC: area nodediff, file F.ZIP: file into " + t.node),
                  std::string::npos)
            << c.what << "\n"
            << r.out;
    }
}

}  // namespace
