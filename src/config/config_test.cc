/*
 * Writes small CONFIG.DAT and QEL-TIC.INI files into fixture trees, runs config::load_data on them
 * and compares the settings it leaves behind with the expected ones. Those settings are globals in
 * config, and the drive map is one in dos, so a check has to stand after its own load and before
 * the next one. load_data resets them all first, which is why cases can follow one another in a
 * loop without inheriting values. Tests that need the failed path, the system's error or files
 * with exact bytes call load_data themselves instead of going through the load helper. The two
 * Settings tests load nothing and try the word readers directly.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "config/words.h"
#include "dos/dos_path.h"
#include "fixture.h"

namespace {

// Loads settings made of `lines` (CR LF each) beside a CONFIG.DAT.
config::load_result::kind load(fixture::tree& t, const std::vector<std::string>& lines) {
    // CONFIG.DAT has to be there even for tests about the INI: load_data opens it first and
    // returns cannot_open before it looks at QEL-TIC.INI.
    t.config_dat("C:\\BBS\\DATA\\");
    t.ini(lines);
    // load_data joins the file names straight onto this path, so it must end in a separator.
    config::path = t.prog;
    return config::load_data().what;
}

TEST(LoadData, ReadsDatadirFromTheConfigurationRecord) {
    fixture::tree t;
    ASSERT_EQ(load(t, {"[AREAS]", "A B"}), config::load_result::loaded);
    EXPECT_EQ(config::datadir, "C:\\BBS\\DATA\\");
    // The reset before a load zeroes the record, so a nonzero byte here can only have come from
    // the file.
    EXPECT_EQ(config::cfgrec.before_datadir[0], 0x80);  // the rest of the record is held as read
}

// The record is 5660 bytes of 'D', the full size of configrec, so no NUL ends datadir. The length
// search must stop at the field's 81 bytes; without that bound it would run on into the bytes
// stored after the field.
TEST(LoadData, ADatadirWithoutNulIsBounded) {
    fixture::tree t;
    std::string rec(5660, 'D');
    fixture::write_file(t.prog + "CONFIG.DAT", rec);
    t.ini({"[AREAS]", "A B"});
    config::path = t.prog;
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    EXPECT_EQ(config::datadir, std::string(81, 'D'));
}

// Both files are required, and the result must name the one that failed along with the system's
// reason. The first tree has only the INI, the second only CONFIG.DAT, so each of the two opens
// fails once.
TEST(LoadData, MissingFilesGiveMinusOne) {
    fixture::tree t;
    config::path = t.prog;
    t.ini({"[AREAS]", "A B"});
    config::load_result r = config::load_data();  // no CONFIG.DAT
    EXPECT_EQ(r.what, config::load_result::cannot_open);
    EXPECT_EQ(r.path, t.prog + "CONFIG.DAT");
    EXPECT_EQ(r.error, ENOENT);
    fixture::tree u;
    u.config_dat("X");
    config::path = u.prog;
    r = config::load_data();  // no QEL-TIC.INI
    EXPECT_EQ(r.what, config::load_result::cannot_open);
    EXPECT_EQ(r.path, u.prog + "QEL-TIC.INI");
    EXPECT_EQ(r.error, ENOENT);
}

TEST(LoadData, GeneralKeys) {
    // TICDIR is matched as a prefix and its value is whatever follows the sixth character:
    // "TICDIRS X" leaves "S X", and then the backslash is added. That step runs only when a TICDIR
    // line is met, so with no such line ticdir stays empty instead of becoming the root.
    // ALLOWOVERWRITE is refused only by a value that holds an N.
    const struct {
        std::vector<std::string> general;
        std::string ticdir;
        uint16_t allow;
    } cases[] = {
        {{}, "", 0},                           // no keys: the current directory
        {{"TICDIR C:\\IN\\"}, "C:\\IN\\", 0},  // backslash kept
        {{"TICDIR C:\\IN"}, "C:\\IN\\", 0},    // backslash appended
        {{"TICDIR"}, "\\", 0},                 // empty value: the root
        {{"TICDIR   "}, "\\", 0},
        {{"TICDIRS X"}, "S X\\", 0},           // keys match by their beginning
        {{"TICDIR=C:\\IN"}, "=C:\\IN\\", 0},   // no separator character
        {{"ticdir a", "TICDIR b"}, "b\\", 0},  // the last line counts
        {{"ALLOWOVERWRITE"}, "", 1},           // no value: yes
        {{"ALLOWOVERWRITE No"}, "", 0},
        {{"ALLOWOVERWRITE ON"}, "", 0},  // holds an N
        {{"ALLOWOVERWRITE 0"}, "", 1},
        {{"allowoverwrite yes"}, "", 1},
        {{"ALLOWOVERWRITE No ; say yes to replace"}, "", 1},       // ";" is part of the value
        {{"ALLOWOVERWRITE N", "[X]", "ALLOWOVERWRITE Y"}, "", 0},  // section ends at "["
    };
    for (const auto& c : cases) {
        fixture::tree t;
        // The lower-case header also shows that section names match without regard to letter case.
        std::vector<std::string> lines = {"[general]"};
        lines.insert(lines.end(), c.general.begin(), c.general.end());
        lines.insert(lines.end(), {"[AREAS]", "A B"});
        ASSERT_EQ(load(t, lines), config::load_result::loaded);
        std::string what = c.general.empty() ? "(none)" : c.general[0];
        EXPECT_EQ(config::ticdir, c.ticdir) << what;
        EXPECT_EQ(config::allow_overwrite, c.allow) << what;
    }
}

TEST(LoadData, SectionHeaders) {
    fixture::tree t;
    // A header with trailing blanks is not one; the first [GENERAL] counts;
    // sections may stand in either order.
    ASSERT_EQ(load(t, {"[AREAS]", "A B", "[GENERAL] ", "TICDIR no", "[GENERAL]", "TICDIR yes",
                       "[GENERAL]", "TICDIR later"}),
              config::load_result::loaded);
    EXPECT_EQ(config::ticdir, "yes\\");
    // "[GENERAL] " opens no section, but its leading bracket still ends [AREAS]. The "TICDIR no"
    // line after it therefore does not become a second area.
    EXPECT_EQ(config::areas.size(), 1);
}

TEST(LoadData, AreaTableCountsCommentLines) {
    fixture::tree t;
    ASSERT_EQ(load(t, {"[AREAS]", "NODELIST NODEDIFF", "; old areas", "", "UTIL UTILS ; tools",
                       "[OTHER]", "X Y", "[AREAS]", "LATER LATER"}),
              config::load_result::loaded);
    // The counting pass takes the two area lines and the comment line but not the blank one, which
    // makes 3. The filling pass skips the comment without using up an entry, then stops at
    // [OTHER], so the spare entry is the last one and "X Y" does not land in it.
    ASSERT_EQ(config::areas.size(), 3);
    EXPECT_EQ(config::areas[0].wwiv_filename, "NODELIST");
    EXPECT_EQ(config::areas[0].fido_areaname, "NODEDIFF");
    EXPECT_EQ(config::areas[1].wwiv_filename, "UTIL");
    EXPECT_EQ(config::areas[1].fido_areaname, "UTILS");
    EXPECT_EQ(config::areas[2].wwiv_filename, "");  // left empty by the comment line
    config::arearec ar;
    EXPECT_EQ(config::getarea("LATER", ar), 1);  // a second [AREAS] is not read
    EXPECT_EQ(config::getarea("nodediff", ar), 0);
    EXPECT_EQ(ar.wwiv_filename, "NODELIST");
    EXPECT_EQ(config::getarea("NODEDIFF ", ar), 1);  // trailing blanks do not match
    // The spare entry has an empty tag that would equal an empty area, so getarea must turn the
    // empty name away before it searches.
    EXPECT_EQ(config::getarea("", ar), 1);
}

TEST(LoadData, AreaLines) {
    fixture::tree t;
    ASSERT_EQ(load(t, {"[AREAS]", "ONEWORD", "A\tB\vC", "\f", "DUP FIRST", "DUP2 FIRST"}),
              config::load_result::loaded);
    // All five lines get an entry, even the lone form feed: it is not blank to the trimming, yet
    // it splits into no words.
    ASSERT_EQ(config::areas.size(), 5);
    config::arearec ar;
    EXPECT_EQ(config::areas[0].wwiv_filename, "ONEWORD");
    EXPECT_EQ(config::areas[0].fido_areaname, "");
    // ONEWORD has no tag either, and it must not serve a ticket that names no area.
    EXPECT_EQ(config::getarea("", ar), 1);
    EXPECT_EQ(config::areas[1].fido_areaname, "B");
    EXPECT_EQ(config::areas[1].options, std::vector<std::string>{"C"});  // words after the second
    EXPECT_EQ(config::areas[2].wwiv_filename, "");  // a form feed uses an empty entry
    ASSERT_EQ(config::getarea("first", ar), 0);
    EXPECT_EQ(ar.wwiv_filename, "DUP");  // the first entry serves
}

// The comment is cut before the line is split, so "comment" does not become an option. has_option
// compares exactly, so callers must pass the word in upper case.
TEST(LoadData, AreaOptionWordsAreUpperCased) {
    fixture::tree t;
    ASSERT_EQ(load(t, {"[AREAS]", "NODELIST NODEDIFF replaces NoDiz ; comment"}),
              config::load_result::loaded);
    const config::arearec& a = config::areas[0];
    EXPECT_EQ(a.options, (std::vector<std::string>{"REPLACES", "NODIZ"}));
    EXPECT_TRUE(a.has_option("NODIZ"));
    EXPECT_FALSE(a.has_option("nodiz"));  // the words are kept upper-cased
}

// yes_no has a third answer for words it does not know, so that the caller picks the side to fall
// on: read_switch turns CHECKCRC and DIZ on in that case and REPLACES off.
TEST(Settings, YesNoFailsClosed) {
    struct {
        const char* value;
        std::optional<bool> is;
    } const cases[] = {
        {"YES", true},
        {"y", true},
        {"On", true},
        {"1", true},
        {"true", true},
        {"NO", false},
        {"n", false},
        {"oFF", false},
        {"0", false},
        {"False", false},
        {"Yse", std::nullopt},  // misspelt: neither, so a
                                // deleting switch stays
                                // off
        {"", std::nullopt},
        {"2", std::nullopt},
        {"YES!", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(config::yes_no(c.value), c.is) << c.value;
}

TEST(LoadData, AreaTableThatCannotBeAllocated) {
    std::vector<std::string> big = {"[AREAS]"};
    // At 137 bytes an entry, 478 entries take 65,486 bytes and fit under the 65,535 limit, while
    // 479 would take 65,623.
    for (int i = 0; i < 479; ++i) {
        std::string n = std::to_string(i);
        big.push_back(std::string("L").append(n).append(" A").append(n));
    }
    // Dropping the last line leaves the header and 478 areas, the largest table that is accepted.
    std::vector<std::string> fits(big.begin(), big.end() - 1);
    // A header with nothing to count under it is an error, but a file without the header loads
    // with an empty table.
    const struct {
        const char* what;
        std::vector<std::string> lines;
        config::load_result::kind rc;
    } cases[] = {
        {"header then another section", {"[AREAS]", "[GENERAL]"}, config::load_result::areas_empty},
        {"header at the end of the file", {"[AREAS]"}, config::load_result::areas_empty},
        {"blank lines only", {"[AREAS]", "", "  ", "\t"}, config::load_result::areas_empty},
        {"no [AREAS] at all", {"[GENERAL]"}, config::load_result::loaded},
        {"479 entries are too many", big, config::load_result::areas_too_many},
        {"478 entries fit", fits, config::load_result::loaded},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        EXPECT_EQ(load(t, c.lines), c.rc) << c.what;
    }
}

TEST(LoadData, LastLineWithoutLineEndCounts) {
    fixture::tree t;
    t.config_dat("X");
    // Written as raw bytes because the ini helper ends its lines with CR LF. The unended line must
    // be seen by both the counting and the filling pass, or the table would lose the area or its
    // words.
    fixture::write_file(t.prog + "QEL-TIC.INI", "[AREAS]\r\nA B\r\nC D NODIZ");
    config::path = t.prog;
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    ASSERT_EQ(config::areas.size(), 2);
    EXPECT_EQ(config::areas[1].wwiv_filename, "C");
    EXPECT_EQ(config::areas[1].fido_areaname, "D");
    EXPECT_EQ(config::areas[1].options, std::vector<std::string>{"NODIZ"});
}

TEST(LoadData, Drives) {
    fixture::tree t;
    // A colon after the letter needs no blank behind it, and without a colon a space or tab must
    // follow. "CD /nope" has neither and is skipped, as is "F:", which names no directory.
    ASSERT_EQ(load(t, {"[DRIVES]", "C: /home/bbs/dosc  ; the BBS", "d\t/mnt/d\t", "E:/x",
                       "CD /nope", "F:", "c: /again", "[AREAS]", "A B"}),
              config::load_result::loaded);
    EXPECT_EQ(dos::drive_dir('C'), "/again");  // a letter given twice: the last line
    EXPECT_EQ(dos::drive_dir('D'), "/mnt/d");
    EXPECT_EQ(dos::drive_dir('E'), "/x");
    EXPECT_EQ(dos::drive_dir('F'), std::nullopt);
    EXPECT_EQ(config::areas.size(), 1);  // [DRIVES] is just another section to [AREAS]
}

TEST(LoadData, OptionsAndLinks) {
    // A bare "checkcrc" has an empty value, which is neither yes nor no and so turns the check on.
    // "CHECKCRCX NO" leaves the default, off, because [OPTIONS] compares the whole key where
    // [GENERAL] compares only its beginning.
    const struct {
        std::string line;
        bool checkcrc;
    } crc_cases[] = {
        {"CHECKCRC YES", true},      {"checkcrc", true},    {"CHECKCRC no", false},
        {"CHECKCRC Off ; x", false}, {"CHECKCRC 0", false}, {"CHECKCRC FALSE", false},
        {"CHECKCRC nope", true},  // a typo can only make it stricter
        {"CHECKCRCX NO", false},  // keys are whole words
    };
    for (const auto& c : crc_cases) {
        fixture::tree t;
        ASSERT_EQ(load(t, {"[OPTIONS]", c.line, "[AREAS]", "A B"}), config::load_result::loaded);
        EXPECT_EQ(config::checkcrc, c.checkcrc) << c.line;
    }
    fixture::tree t;
    // The comment goes first and the blanks around the value after it, so the log path comes out
    // bare. "; none" is left without words and adds no link.
    ASSERT_EQ(load(t, {"[OPTIONS]", "LOGFILE  /var/log/q.log  ; the log", "[LINKS]",
                       "2:280/464 SECRET ; uplink", "1:2/3", "; none", "[AREAS]", "A B"}),
              config::load_result::loaded);
    EXPECT_EQ(config::logfile, "/var/log/q.log");
    ASSERT_EQ(config::links.size(), 2u);
    EXPECT_EQ(config::links[0].address, "2:280/464");
    EXPECT_EQ(config::links[0].password, "SECRET");
    EXPECT_EQ(config::links[1].password, "");
    EXPECT_TRUE(config::links_present);
    ASSERT_EQ(load(t, {"[LINKS]", "; none yet", "[AREAS]", "A B"}), config::load_result::loaded);
    EXPECT_TRUE(config::links_present);  // present, though it lists no link
    EXPECT_TRUE(config::links.empty());
    // Loading again without the header must clear links_present, since a value left from the load
    // before would have every ticket refused.
    ASSERT_EQ(load(t, {"[AREAS]", "A B"}), config::load_result::loaded);
    EXPECT_FALSE(config::links_present);
}

// A value that is no whole number leaves the default, as --check warns; 0
// sets no limit.
TEST(LoadData, DizSeconds) {
    // The value is the whole rest of the line, so "half a minute" is judged as one piece. 9999999
    // is all digits but beyond what is accepted, and it too gives 30. With two lines the later one
    // counts: 5, then 7, leaves 7.
    const struct {
        std::vector<std::string> lines;
        unsigned seconds;
    } cases[] = {
        {{}, 30},
        {{"[OPTIONS]", "DIZSECONDS 5"}, 5},
        {{"[OPTIONS]", "dizseconds 0 ; no limit"}, 0},
        {{"[OPTIONS]", "DIZSECONDS 120"}, 120},
        {{"[OPTIONS]", "DIZSECONDS half a minute"}, 30},
        {{"[OPTIONS]", "DIZSECONDS -1"}, 30},
        {{"[OPTIONS]", "DIZSECONDS 1.5"}, 30},
        {{"[OPTIONS]", "DIZSECONDS 9999999"}, 30},
        {{"[OPTIONS]", "DIZSECONDS"}, 30},
        {{"[OPTIONS]", "DIZSECONDS 5", "DIZSECONDS 7"}, 7},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        std::vector<std::string> lines = c.lines;
        lines.insert(lines.end(), {"[AREAS]", "A B"});
        ASSERT_EQ(load(t, lines), config::load_result::loaded);
        EXPECT_EQ(config::diz_seconds, c.seconds) << (c.lines.empty() ? "" : c.lines.back());
    }
}

TEST(LoadData, ReplacesFailsClosed) {
    // An empty string in unclear means the key stood there without a value, while nullopt means
    // nothing was unclear. An unclear last line also undoes an earlier "On": the switch falls back
    // to off, not to what was said before.
    const struct {
        std::vector<std::string> lines;
        bool on;
        std::optional<std::string> unclear;  // kept for --check to name
    } cases[] = {
        {{}, false, std::nullopt},
        {{"[OPTIONS]", "REPLACES Yes"}, true, std::nullopt},
        {{"[OPTIONS]", "replaces TRUE ; on"}, true, std::nullopt},
        {{"[OPTIONS]", "REPLACES No"}, false, std::nullopt},
        {{"[OPTIONS]", "REPLACES Yse"}, false, "Yse"},
        {{"[OPTIONS]", "REPLACES"}, false, ""},
        // The last line counts, and says whether it was unclear.
        {{"[OPTIONS]", "REPLACES Yse", "REPLACES On"}, true, std::nullopt},
        {{"[OPTIONS]", "REPLACES On", "REPLACES maybe"}, false, "maybe"},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        std::vector<std::string> lines = c.lines;
        lines.insert(lines.end(), {"[AREAS]", "A B"});
        ASSERT_EQ(load(t, lines), config::load_result::loaded);
        EXPECT_EQ(config::replaces, c.on) << testing::PrintToString(c.lines);
        EXPECT_EQ(config::replaces_unclear, c.unclear) << testing::PrintToString(c.lines);
    }
}

// Option words match in either letter case but only as a whole, so the beginnings "REPLACE" and
// "NO" are not taken for the longer words.
TEST(Settings, KnownAreaOptions) {
    for (const char* word : {"REPLACES", "NOREPLACES", "replaces"})
        EXPECT_TRUE(config::known_area_option(word)) << word;
    for (const char* word : {"REPLACE", "NO", ""})
        EXPECT_FALSE(config::known_area_option(word)) << word;
}

// What the settings leave unread without a word, kept for --check to show.
TEST(LoadData, IgnoredLines) {
    using line = config::ignored_line;
    const struct {
        const char* what;
        std::string bytes;
        std::vector<line> blank_headers;
    } cases[] = {
        {"every line ended", "[AREAS]\r\nA B\r\n", {}},
        {"headers with trailing blanks",
         "[LINKS] \r\n[AREAS]\r\nA B\r\n  [options]\t\r\n[NOSUCH] \r\n",
         {line{1, "[LINKS] "}, line{4, "  [options]\t"}}},  // only the headers the settings have
        {"the last one without line end", "[AREAS]\r\nA B\r\n[LINKS] ", {line{3, "[LINKS] "}}},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.config_dat("X");
        fixture::write_file(t.prog + "QEL-TIC.INI", c.bytes);
        config::path = t.prog;
        // A header spoilt by trailing blanks is only recorded; the load itself still succeeds.
        ASSERT_EQ(config::load_data().what, config::load_result::loaded) << c.what;
        // The sizes must agree before the loop, which indexes both lists by the expected length.
        ASSERT_EQ(config::ignored.blank_headers.size(), c.blank_headers.size()) << c.what;
        for (size_t i = 0; i < c.blank_headers.size(); ++i) {
            EXPECT_EQ(config::ignored.blank_headers[i].number, c.blank_headers[i].number);
            EXPECT_EQ(config::ignored.blank_headers[i].text, c.blank_headers[i].text);
        }
    }
}

}  // namespace
