// The opt-in checks of a ticket: [LINKS] senders and passwords, and CHECKCRC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <optional>
#include <sstream>

#include "driver/links.h"
#include "driver/verdict.h"
#include "fixture.h"

namespace {

using fixture::write_file;

TEST(Links, AddressForms) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"2:280/464", "2:280/464"},     {"2:280/464@fidonet", "2:280/464"},
        {"2:280/464.0", "2:280/464"},   {"2:280/464.0@fidonet", "2:280/464"},
        {"2:280/464.1", "2:280/464.1"}, {"2:280/464 \t", "2:280/464"},
        {"280/464", "280/464"},  // no zone is filled in
    };
    for (const auto& c : cases) EXPECT_EQ(driver::link_address(c.in), c.out) << c.in;
}

// The area ELSEWHERE is not configured, so no case gets as far as filing: the line that ends the
// run shows which check stopped the ticket. A bad sender or password is named although the area is
// unknown as well, which pins the link check before the area lookup.
TEST(Links, SenderAndPassword) {
    const std::string unknown = "Ticket T.TIC is from an unknown link, skipping\n";
    const std::string wrong = "Ticket T.TIC has a wrong password, skipping\n";
    // This refusal stands for success here: it can only be said once the sender and password have
    // been accepted.
    const std::string passed = "No directory defined for area ELSEWHERE, skipping\n";
    // A missing Pw line counts as an empty password. It is wrong for 2:280/464, which has one
    // listed, and right for 1:2/3, which has none; for 1:2/3 a ticket that does send a password,
    // as "Pw X", is refused. A ticket without a From line is from an unknown link, whatever its
    // password.
    const struct {
        std::vector<std::string> lines;
        std::string verdict;
    } cases[] = {
        {{"From 2:280/464", "Pw SECRET"}, passed},
        {{"From 2:280/464", "Pw secret"}, passed},  // letter case ignored
        {{"From 2:280/464@fidonet", "Pw SECRET  "}, passed},
        {{"From 2:280/464.0", "Pw SECRET"}, passed},
        {{"From 2:280/464", "Pw WRONG"}, wrong},
        {{"From 2:280/464"}, wrong},
        {{"From 9:9/9", "Pw SECRET"}, unknown},
        {{"Pw SECRET"}, unknown},
        {{"From 1:2/3"}, passed},  // listed without a password
        {{"From 1:2/3", "Pw "}, passed},
        {{"From 1:2/3", "Pw X"}, wrong},
        {{"From 3:4/5", "Pw other"}, passed},  // the listed address has .0@domain
        {{"FROM 2:280/464", "PW SECRET"}, passed},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        // The three link lines cover a password followed by a comment, no password at all, and an
        // address in its long form. "From 3:4/5" with "Pw other" matches the last one:
        // 3:4/5.0@fidonet comes down to 3:4/5, and OTHER equals other without regard to case.
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[LINKS]", "2:280/464 SECRET ; uplink", "1:2/3",
               "3:4/5.0@fidonet OTHER", "[AREAS]", "NODELIST NODEDIFF"});
        std::vector<std::string> lines = {"Area ELSEWHERE", "File F.ZIP"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        write_file(t.in + "T.TIC", fixture::dos_lines(lines));
        auto r = t.run();
        // The whole output is compared, so a further line would fail the case too. Each case needs
        // at least one line of its own, as its first one labels a failure.
        EXPECT_EQ(r.out, "Processing T.TIC (F.ZIP)\n" + c.verdict) << c.lines[0];
        // The listed password must not reach the console, neither when the ticket sent it nor when
        // it sent another one.
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    }
}

// A [LINKS] header that is there means tickets are checked, even when no
// usable link line stands under it: a link list lost to a mistake must
// refuse every ticket, never let every ticket in.
TEST(Links, APresentSectionWithoutLinksRefusesEveryTicket) {
    // Ticket and link are the same pair in each case, so only the bytes of the settings decide
    // between the two verdicts.
    const std::string unknown = "Ticket T.TIC is from an unknown link, skipping\n";
    const std::string passed = "No directory defined for area ELSEWHERE, skipping\n";
    const struct {
        const char* what;
        // Kept as raw bytes because the cases turn on whether the last line has its line end, and
        // on a single blank behind a header.
        std::string ini_tail;  // behind [GENERAL] and [AREAS], exact bytes
        std::string verdict;
    } cases[] = {
        {"the only link line has no line end, and counts", "[LINKS]\r\n2:280/464 SECRET", passed},
        {"only a comment under it", "[LINKS]\r\n; 2:280/464 SECRET\r\n", unknown},
        {"another section right after it", "[LINKS]\r\n[OPTIONS]\r\n", unknown},
        {"the header is the last line", "[LINKS]\r\n", unknown},
        {"no [LINKS] at all", "", passed},
        // Trailing blanks make it no header, and the link under it no link.
        {"a header with a trailing blank", "[LINKS] \r\n2:280/464 SECRET\r\n", passed},
        {"the header is the last line, without line end", "[LINKS]", unknown},
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        // Written directly so that the tail ends the file exactly as given. [AREAS] stands last
        // before it, so a tail that opens no section of its own falls under [AREAS].
        write_file(t.prog + "QEL-TIC.INI", fixture::dos_lines({"[GENERAL]", "TICDIR " + t.in,
                                                               "[AREAS]", "NODELIST NODEDIFF"}) +
                                               c.ini_tail);
        // The sender and password are right for 2:280/464. An unknown-link verdict therefore means
        // that the link was not read from the settings, not that the ticket was wrong.
        write_file(t.in + "T.TIC", fixture::dos_lines({"Area ELSEWHERE", "File F.ZIP",
                                                       "From 2:280/464", "Pw SECRET"}));
        auto r = t.run();
        EXPECT_EQ(r.out, "Processing T.TIC (F.ZIP)\n" + c.verdict) << c.what;
    }
}

// The console's refusal lines are fixed; the log says, behind the same
// line, why the ticket was refused.
TEST(RunLog, SaysWhyBehindTheConsoleLine) {
    const struct {
        const char* what;
        std::vector<std::string> ticket;
        // A ticket can only name the run log as its file if the log lies in the inbound directory.
        // The log then exists there as a file, so the run also says its Moving line before it
        // refuses the ticket.
        bool log_in_inbound;  // the log is RUN.LOG in the inbound directory, and moved
        std::string console, logged;
    } cases[] = {
        {"an unknown link",
         {"Area NODEDIFF", "File F.ZIP", "From 9:9/9", "Pw SECRET"},
         false,
         "Ticket T.TIC is from an unknown link, skipping\n",
         "Ticket T.TIC is from an unknown link, skipping (from 9:9/9)\n"},
        {"an unknown link, its address printable",
         {"Area NODEDIFF", "File F.ZIP", "From 9:9/9\x1b[2J@fido"},
         false,
         "Ticket T.TIC is from an unknown link, skipping\n",
         "Ticket T.TIC is from an unknown link, skipping (from 9:9/9?[2J@fido)\n"},
        {"no From line",
         {"Area NODEDIFF", "File F.ZIP", "Pw SECRET"},
         false,
         "Ticket T.TIC is from an unknown link, skipping\n",
         "Ticket T.TIC is from an unknown link, skipping (no From line)\n"},
        {"no 8.3 name",
         {"Area NODEDIFF", "File ..\\..\\CONFIG.DAT", "From 2:280/464", "Pw SECRET"},
         false,
         "Invalid file name in T.TIC, skipping\n",
         "Invalid file name in T.TIC, skipping (not a DOS 8.3 name)\n"},
        {"a ticket",
         {"Area NODEDIFF", "File OTHER.TIC", "From 2:280/464", "Pw SECRET"},
         false,
         "Invalid file name in T.TIC, skipping\n",
         "Invalid file name in T.TIC, skipping (names a ticket)\n"},
        {"a device",
         {"Area NODEDIFF", "File NUL.ZIP", "From 2:280/464", "Pw SECRET"},
         false,
         "Invalid file name in T.TIC, skipping\n",
         "Invalid file name in T.TIC, skipping (a DOS device name)\n"},
        {"the run log",
         {"Area NODEDIFF", "File RUN.LOG", "From 2:280/464", "Pw SECRET"},
         true,
         "Invalid file name in T.TIC, skipping\n",
         "Invalid file name in T.TIC, skipping (the run log or lock)\n"},
    };
    // The address goes to the log only, and printable: the escape byte in 9:9/9\x1b[2J@fido is
    // logged as a question mark, so that reading the log on a terminal cannot trigger the
    // sequence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        t.standard();
        std::string log = c.log_in_inbound ? t.in + "RUN.LOG" : t.root + "/run.log";
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[LINKS]", "2:280/464 SECRET", "[AREAS]",
               "NODELIST NODEDIFF", "[OPTIONS]", "LOGFILE " + log});
        write_file(t.in + "T.TIC", fixture::dos_lines(c.ticket));
        auto r = t.run();
        // The first line is taken from the output itself, since the file name in it differs by
        // case; what follows it is what is checked. Without any line end, npos + 1 wraps to 0, the
        // prefix is empty and the comparison fails with the full output shown.
        std::string processing = r.out.substr(0, r.out.find('\n') + 1);
        std::string moving = c.log_in_inbound ? "Moving RUN.LOG to " + t.node + "\n" : "";
        EXPECT_EQ(r.out, processing + moving + c.console);
        // Each log line behind its date and time.
        std::string logged;
        std::istringstream lines(fixture::read_file(log));
        // The text of a log line starts at index 20, behind the stamp. Lines whose text starts
        // with Processing, Moving or Run are left out, which leaves the refusal. The size test
        // comes first so that substr(20) has something to take.
        for (std::string l; std::getline(lines, l);)
            if (l.size() > 20 && l.find("Processing ") != 20 && l.find("Moving ") != 20 &&
                l.find("Run ") != 20)
                logged += l.substr(20) + "\n";
        EXPECT_EQ(logged, c.logged);
    }
}

// Notepad saves the settings' last line without a line end; the run uses it
// as any other line, whichever section it ends.
TEST(Settings, AnUnendedLastLineIsUsed) {
    // %NODE% and %IN% stand for directories that are known only once a case has built its tree;
    // they are filled in below.
    const std::string filed =
        "Processing T.TIC (F.ZIP)\n"
        "Moving F.ZIP to %NODE%\n"
        "Finished copying file F.ZIP, updating directory entries\n"
        "Finished updating directory entry, removing old files\n";
    // Each last line is one the filing depends on. Were the link lost, for example, the [LINKS]
    // header above it would still have the ticket refused as from an unknown link.
    const struct {
        const char* what;
        std::vector<std::string> ended;  // every one with its line end
        std::string last;                // the last line, without one
    } cases[] = {
        {"a [LINKS] link",
         {"[GENERAL]", "TICDIR %IN%", "[AREAS]", "NODELIST NODEDIFF", "[LINKS]"},
         "2:280/464 SECRET"},
        {"an [AREAS] line", {"[GENERAL]", "TICDIR %IN%", "[AREAS]"}, "NODELIST NODEDIFF"},
        {"a [GENERAL] key", {"[AREAS]", "NODELIST NODEDIFF", "[GENERAL]"}, "TICDIR %IN%"},
    };
    for (const auto& c : cases) {
        // The same settings run with and without the final line end and must give the same result,
        // so a failure of only one of them points at the line end.
        for (const std::string end : {"", "\r\n"}) {
            fixture::tree t;
            t.standard();
            // Puts this tree's inbound directory in place of %IN%, four characters long; a line
            // without it comes back unchanged.
            auto fill = [&t](std::string s) {
                size_t at = s.find("%IN%");
                return at == std::string::npos ? s : s.replace(at, 4, t.in);
            };
            std::vector<std::string> lines;
            for (const std::string& l : c.ended) lines.push_back(fill(l));
            write_file(t.prog + "QEL-TIC.INI", fixture::dos_lines(lines) + fill(c.last) + end);
            // From and Pw matter only to the case with a [LINKS] section; without that section the
            // sender is not checked.
            write_file(t.in + "T.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP",
                                                           "From 2:280/464", "Pw SECRET"}));
            write_file(t.in + "F.ZIP", "zip");
            auto r = t.run();
            std::string expected = filed;
            expected.replace(expected.find("%NODE%"), 6, t.node);
            EXPECT_EQ(r.status, 0) << c.what;
            EXPECT_EQ(r.out, expected) << c.what << (end.empty() ? ", unended" : ", ended");
            EXPECT_TRUE(fixture::exists(t.node + "F.ZIP")) << c.what;
        }
    }
}

// The CRC as zlib computes it, begun at 0, so that the expected values do not come from the code
// under test.
uint32_t crc_of(const std::string& s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(CheckCrc, ValuesAndSizes) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);  // the ITU-T check value
    // A file whose CRC has a leading zero, to write it without one.
    std::string small;
    for (int i = 0; crc_of(small) >= 0x10000000u; ++i) small = "file " + std::to_string(i);
    char hex[16];
    snprintf(hex, sizeof hex, "%X", crc_of(small));

    const std::string filed = "Finished updating directory entry, removing old files\n";
    const std::string mismatch = "F.ZIP does not match the Crc or Size in T.TIC, skipping\n";
    const std::string missing = "No Crc line in T.TIC, skipping\n";
    const std::string invalid = "Invalid Crc line in T.TIC, skipping\n";
    // The limit is on the value, not on the digits written: 00000000CBF43926 is accepted, while
    // 1CBF43926 needs more than 32 bits and is invalid, although its low 32 bits are the right
    // CRC. A Size that is no number is a mismatch, not an invalid line.
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
        std::string verdict;
    } cases[] = {
        {"123456789", {"Crc CBF43926"}, filed},
        {"123456789", {"Crc cbf43926"}, filed},
        {"123456789", {"Crc 00000000CBF43926"}, filed},  // leading zeros optional
        {small, {std::string("Crc ") + hex}, filed},
        {"123456789", {"Crc CBF43926", "Size 9"}, filed},
        {"123456789", {"Crc CBF43927"}, mismatch},
        {"123456789", {"Crc CBF43926", "Size 10"}, mismatch},
        {"123456789", {"Crc CBF43926", "Size nine"}, mismatch},
        {"12345678", {"Crc CBF43926"}, mismatch},  // a file cut short
        {"123456789", {}, missing},
        {"123456789", {"Crc ZZZZ"}, invalid},
        {"123456789", {"Crc 1CBF43926"}, invalid},           // nine digits
        {"123456789", {"Crc "}, invalid},                    // there, though empty
        {"123456789", {"Crc CBF43926", "Crc -1"}, invalid},  // the last line counts
    };
    for (const auto& c : cases) {
        fixture::tree t;
        t.standard();
        // No [LINKS] section, so the tickets need no From or Pw line to reach the CRC check.
        t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "CHECKCRC YES", "[AREAS]",
               "NODELIST NODEDIFF"});
        std::vector<std::string> lines = {"Area NODEDIFF", "File F.ZIP"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        write_file(t.in + "T.TIC", fixture::dos_lines(lines));
        write_file(t.in + "F.ZIP", c.bytes);
        // Taken before the run, to show afterwards that a refused ticket left the listing byte for
        // byte as it was.
        std::string listing = fixture::read_file(t.data + "NODELIST.DIR");
        auto r = t.run();
        std::string what = c.lines.empty() ? "(no Crc)" : c.lines.back();
        // An output shorter than the verdict would make the subtraction below wrap around and
        // substr throw. ASSERT ends the test here instead, the remaining cases with it.
        ASSERT_GE(r.out.size(), c.verdict.size()) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - c.verdict.size()), c.verdict) << what << r.out;
        // A refusal must leave nothing half done: no copy in the area's directory, no listing
        // entry, and both the file and its ticket still inbound.
        if (c.verdict != filed) {
            EXPECT_TRUE(fixture::list_dir(t.node).empty()) << what;
            EXPECT_EQ(fixture::read_file(t.data + "NODELIST.DIR"), listing) << what;
            EXPECT_EQ(fixture::list_dir(t.in), (std::vector<std::string>{"F.ZIP", "T.TIC"}));
        }
        // These two verdicts need only the ticket's own text, so they come without a Moving line
        // although F.ZIP is there. A mismatch is known only once the file has been read.
        if (c.verdict == missing || c.verdict == invalid) {  // before DIRS.DAT is even opened
            EXPECT_EQ(r.out, "Processing T.TIC (F.ZIP)\n" + c.verdict);
        }
    }
}

// An identical copy in the area's directory must not serve as a shortcut past the check. "Crc 1"
// is well formed, as leading zeros are optional, so the refusal is for the mismatch and not for an
// invalid line.
TEST(CheckCrc, ACopyAlreadyInPlaceIsCheckedToo) {
    fixture::tree t;
    t.standard();
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "CHECKCRC on", "[AREAS]",
           "NODELIST NODEDIFF"});
    write_file(t.in + "T.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP", "Crc 1"}));
    write_file(t.in + "F.ZIP", "short");
    write_file(t.node + "F.ZIP", "short");
    auto r = t.run();
    EXPECT_NE(r.out.find("F.ZIP does not match the Crc or Size in T.TIC, skipping\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(fixture::read_listing(t.data + "NODELIST.DIR").size(), 1u);
}

}  // namespace
