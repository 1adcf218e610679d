// The setup mistakes --check warns of, and the byte-order mark the run skips.
#include "config/lint.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using fixture::write_file;

TEST(Lint, EditDistanceCountsATranspositionOnce) {
    const struct {
        const char* a;
        const char* b;
        size_t distance;
    } cases[] = {
        {"CHEKCRC", "CHECKCRC", 1},   // a letter left out
        {"CHECKRCC", "CHECKCRC", 1},  // two letters swapped
        {"logfle", "LOGFILE", 1},     // letter case never counts
        {"TICDIRS", "TICDIR", 1},    {"BADIR", "BADDIR", 1}, {"BADDAY", "BADDIR", 2},
        {"ROUTE", "DIZ", 5},         {"", "DIZ", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

// Runs the program with --check once for each table entry, on settings that hold the entry's
// lines, and looks for the expected warning in the output. It searches for a substring, so further
// output, other warnings included, does not fail a case; ASoundFileHasNoWarning covers the
// opposite side, where no warning may appear.
TEST(Lint, CheckWarnsOfEachSetupMistake) {
    const struct {
        const char* what;
        std::vector<std::string> lines;  // between [GENERAL]'s TICDIR and [AREAS]
        std::string warning;             // %I% is QEL-TIC.INI's path
    } cases[] = {
        {"a misspelt [OPTIONS] key",
         {"[OPTIONS]", "CHEKCRC YES"},
         "Warning: line 4 of %I%, \"CHEKCRC YES\", is no [OPTIONS] key and is ignored (did you "
         "mean CHECKCRC?)\n"},
        {"a misspelt key no key is near",
         {"[OPTIONS]", "COLOUR BLUE"},
         "Warning: line 4 of %I%, \"COLOUR BLUE\", is no [OPTIONS] key and is ignored\n"},
        {"LOGFLE",
         {"[OPTIONS]", "LOGFLE /tmp/x.log ; the log"},
         "Warning: line 4 of %I%, \"LOGFLE /tmp/x.log ; the log\", is no [OPTIONS] key and is "
         "ignored (did you mean LOGFILE?)\n"},
        {"a [GENERAL] key the reader takes by its start",
         {"TICDIRS X"},
         "Warning: line 3 of %I%, \"TICDIRS X\", is no [GENERAL] key and is taken as TICDIR with "
         "the value \"S X\\\" (did you mean TICDIR?)\n"},
        {"a [GENERAL] switch taken by its start",
         {"ALLOWOVERWRITES no"},
         "Warning: line 3 of %I%, \"ALLOWOVERWRITES no\", is no [GENERAL] key and is taken as "
         "ALLOWOVERWRITE, so it is off (did you mean ALLOWOVERWRITE?)\n"},
        {"an unknown [GENERAL] key",
         {"ALOWOVERWRITE yes"},
         "Warning: line 3 of %I%, \"ALOWOVERWRITE yes\", is no [GENERAL] key and is ignored (did "
         "you mean ALLOWOVERWRITE?)\n"},
        {"an unknown section",
         {"[ROUTE]", "2:280/464 *"},
         "Warning: line 3 of %I%, \"[ROUTE]\", is no section the program knows; its lines are "
         "ignored\n"},
        {"a known section with trailing blanks",
         {"[OPTIONS]  ", "CHECKCRC YES"},
         "Warning: line 3 of %I%, \"[OPTIONS]  \", is no section header, as it has trailing "
         "blanks\n"},
        {"a comment in [GENERAL]",
         {"ALLOWOVERWRITE No ; say yes to replace"},
         "Warning: line 3 of %I%, \"ALLOWOVERWRITE No ; say yes to replace\": [GENERAL] has no "
         "comments, so the value of ALLOWOVERWRITE is \"No ; say yes to replace\"\n"},
        {"a key with =",
         {"ALLOWOVERWRITE=No"},
         "Warning: line 3 of %I%, \"ALLOWOVERWRITE=No\": a key takes no \"=\", so the value of "
         "ALLOWOVERWRITE is \"=No\"\n"},
        {"BADDAYS that is no number",
         {"[OPTIONS]", "BADDAYS a week"},
         "Warning: line 4 of %I%, \"BADDAYS a week\": BADDAYS is no whole number of at least 1, "
         "so it is 7\n"},
        {"BADDAYS 0",
         {"[OPTIONS]", "BADDAYS 0"},
         "Warning: line 4 of %I%, \"BADDAYS 0\": BADDAYS is no whole number of at least 1, so it "
         "is 7\n"},
        {"DIZSECONDS that is no number",
         {"[OPTIONS]", "DIZSECONDS half a minute"},
         "Warning: line 4 of %I%, \"DIZSECONDS half a minute\": DIZSECONDS is no whole number, so "
         "it is 30\n"},
        {"DIZSECONDS with a fraction",
         {"[OPTIONS]", "DIZSECONDS 1.5 ; seconds"},
         "Warning: line 4 of %I%, \"DIZSECONDS 1.5 ; seconds\": DIZSECONDS is no whole number, so "
         "it is 30\n"},
        {"a misspelt DIZSECONDS",
         {"[OPTIONS]", "DIZSECOND 10"},
         "Warning: line 4 of %I%, \"DIZSECOND 10\", is no [OPTIONS] key and is ignored (did you "
         "mean DIZSECONDS?)\n"},
    };
    // Each entry gets a fresh tree, so nothing left by one run can change the next. The trace
    // names the entry in a failure, since the expectations are the same lines for the whole table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        t.standard();
        std::vector<std::string> lines = {"[GENERAL]", "TICDIR " + t.in};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        lines.insert(lines.end(), {"[AREAS]", "NODELIST NODEDIFF"});
        t.ini(lines);
        auto r = t.run({"--check"});
        std::string warning = c.warning;
        // The path depends on the tree, so it can be filled in only here. The marker must be
        // present in each warning: without it find gives npos, and replace throws.
        warning.replace(warning.find("%I%"), 3, t.prog + "QEL-TIC.INI");
        EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
        // Warnings leave the status alone; TICDIRS X names a missing inbound.
        EXPECT_EQ(r.status, c.lines[0] == "TICDIRS X" ? 1 : 0);
    }
}

// Holds settings close to a warning that must pass: a comment behind a value in [OPTIONS], where
// comments are allowed; DIZSECONDS 0, which is a whole number, although BADDAYS would need at
// least 1; an empty [LINKS]; and [DRIVES] behind [AREAS], as the check for known headers does not
// depend on their order.
TEST(Lint, ASoundFileHasNoWarning) {
    fixture::tree t;
    t.standard();
    t.ini({"[GENERAL]", "TICDIR " + t.in, "ALLOWOVERWRITE No", "[OPTIONS]", "CHECKCRC YES",
           "LOGFILE " + t.root + "/run.log ; the log", "BADDAYS 14", "DIZSECONDS 0", "[LINKS]",
           "[AREAS]", "NODELIST NODEDIFF", "[DRIVES]", "C: " + t.root});
    auto r = t.run({"--check"});
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

// A file saved by a Windows editor begins with a byte-order mark; without
// skipping it the first line ([GENERAL], or a ticket's Area) would be lost.
TEST(Lint, AByteOrderMarkIsSkippedAndNamed) {
    // The three bytes that lint_settings compares with the start of the file. The test puts them
    // before both the settings and a ticket, since both have to be read in spite of them.
    const std::string bom = "\xEF\xBB\xBF";
    fixture::tree t;
    t.standard();
    write_file(t.prog + "QEL-TIC.INI", bom + fixture::dos_lines({"[GENERAL]", "TICDIR " + t.in,
                                                                 "[AREAS]", "NODELIST NODEDIFF"}));
    // Area stands first so that the mark touches the very line that names the area. With another
    // line first, losing it would not show in the expectation on NODEDIFF below.
    write_file(t.in + "A.TIC", bom + fixture::dos_lines({"Area NODEDIFF", "File F.ZIP", "Desc d"}));
    write_file(t.in + "F.ZIP", "x");
    auto check = t.run({"--check"});
    // The warning names the file and no line number, as the mark belongs to the file's start.
    EXPECT_NE(check.out.find("Warning: " + t.prog +
                             "QEL-TIC.INI begins with a UTF-8 byte-order mark, which the run "
                             "skips\n"),
              std::string::npos)
        << check.out;
    // Shows that two marks were passed over: TICDIR was found under the [GENERAL] of the settings,
    // and the ticket's own first line still gave its area.
    EXPECT_NE(check.out.find("A.TIC: area NODEDIFF, file F.ZIP: file into " + t.node),
              std::string::npos)
        << check.out;
    // The real run comes after --check on the same tree. It finds the ticket and F.ZIP still in
    // the inbound, so this also holds --check to moving nothing; afterwards the file lies in the
    // area's directory and the inbound is empty.
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fixture::read_file(t.node + "F.ZIP"), "x");
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
}

// Only at the very start: the same bytes later in a line are text.
TEST(Lint, AByteOrderMarkInsideTheFileIsText) {
    fixture::tree t;
    t.standard();
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    const std::string bom = "\xEF\xBB\xBF";
    // Desc takes the first line so that the mark stands at the start of the second, where it is
    // ordinary text. The word there is then not Area, and the ticket ends up without an area.
    write_file(t.in + "A.TIC", fixture::dos_lines({"Desc d", bom + "Area NODEDIFF", "File F.ZIP"}));
    auto r = t.run();
    // The gap between "area" and the comma is the empty area name. Were the mark skipped on any
    // line, NODEDIFF would be read and this message would not appear.
    EXPECT_NE(r.out.find("No directory defined for area , skipping\n"), std::string::npos) << r.out;
}

}  // namespace
