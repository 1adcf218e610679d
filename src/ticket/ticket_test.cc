/*
 * Checks the ticket reader on literal ticket texts, and the CRC and size claims derived from what
 * it reads. Each text is written to a file and read back through the real file layer, so line
 * ends, long lines and an unfinished last line behave as they do for a delivered ticket. Most
 * tests run a table of cases whose `what` text or CRC value is printed when a case fails. The
 * claim tests skip the file and fill in the ticket's fields directly.
 */
#include "ticket/ticket.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// `start` is taken by value and returned after the read, so a test can pass in a filled ticket and
// see which values the lines left alone.
ticket::Ticket read(const std::string& bytes, ticket::Ticket start = {}) {
    fixture::tree t;
    fixture::write_file(t.root + "/T.TIC", bytes);
    dos::file f = dos::open_read(t.root + "/T.TIC");
    ticket::read_ticket(f, start);
    return start;
}

// Every row compares all three values, so the empty strings also prove that a line set nothing it
// should not.
TEST(TicketReader, TakesTheThreeKeywords) {
    const struct {
        const char* what;
        std::string bytes;
        std::string area, filename, description;
    } cases[] = {
        {"plain", "Area NODEDIFF\r\nFile NODEDIFF.A12\r\nDesc Nodelist difference\r\n", "NODEDIFF",
         "NODEDIFF.A12", "Nodelist difference"},
        {"letter case ignored", "AREA nodediff\r\nfile x.zip\r\nDESC d\r\n", "nodediff", "x.zip",
         "d"},
        {"a tab instead of the space does not match", "Area\tNODEDIFF\r\n", "", "", ""},
        {"a leading blank does not match", " Area NODEDIFF\r\n", "", "", ""},
        {"a longer word does not match", "Areas NODEDIFF\r\n", "", "", ""},
        {"further blanks are skipped", "File  FOO.ZIP\r\n", "", "FOO.ZIP", ""},
        {"trailing blanks stay", "Desc two blanks  \r\n", "", "", "two blanks  "},
        {"an area keeps its trailing blanks", "Area NODEDIFF \t\r\n", "NODEDIFF \t", "", ""},
        {"a file name drops its trailing blanks and tabs", "File A.ZIP \t \r\n", "", "A.ZIP", ""},
        {"blanks inside a file name stay", "File A .ZIP \r\n", "", "A .ZIP", ""},
        {"the last occurrence counts", "Area A\r\nArea B\r\n", "B", "", ""},
        {"a lone CR joins", "File FOO\r.ZIP\r\n", "", "FOO.ZIP", ""},
        {"a last line without line end is ignored", "Area A\r\nFile F.ZIP", "A", "", ""},
        {"other lines are ignored", "Origin 1:2/3\r\nPath 1:2/3\r\nCrc 1234\r\n", "", "", ""},
    };
    for (const auto& c : cases) {
        ticket::Ticket t = read(c.bytes);
        EXPECT_EQ(t.area, c.area) << c.what;
        EXPECT_EQ(t.filename, c.filename) << c.what;
        EXPECT_EQ(t.description, c.description) << c.what;
    }
}

// "Desc " and 1018 more characters make 1023, where the reader ends a piece. The rest is then
// taken as a line of its own, so "Area HIDDEN" sets the area. With another count the keyword would
// not stand at the start of a piece.
TEST(TicketReader, LongLinesComeInPieces) {
    // The second piece of a long line starts with a keyword of its own.
    std::string bytes = "Desc " + std::string(1018, 'd') + "Area HIDDEN\r\n";
    ticket::Ticket t = read(bytes);
    EXPECT_EQ(t.description, std::string(1018, 'd'));
    EXPECT_EQ(t.area, "HIDDEN");
}

// The unknown Seenby line changes nothing, and Desc replaces only its own value.
TEST(TicketReader, LeavesValuesNoLineSets) {
    ticket::Ticket start = fixture::ticket_of("OLD", "OLD.ZIP", "old");
    ticket::Ticket t = read("Seenby 1:2/3\r\nDesc new\r\n", start);
    EXPECT_EQ(t.area, "OLD");
    EXPECT_EQ(t.filename, "OLD.ZIP");
    EXPECT_EQ(t.description, "new");
}

// "Crc 4" has no line end and is dropped, and "Crcx" is no keyword, so the second Crc line is the
// last that counts. Its trailing blank stays, since only File values are stripped.
TEST(TicketReader, TheCheckedLinesKeepTheirLastValue) {
    ticket::Ticket t = read(
        "Crc 1\r\nCRC  2 \r\nCrcx 3\r\nFrom 1:2/3\r\nfrom  1:2/4 \r\nPw a\r\n"
        "Size 12\r\nPW b\r\nCrc 4");
    EXPECT_EQ(t.crc, "2 ");
    EXPECT_EQ(t.from, "1:2/4 ");
    EXPECT_EQ(t.pw, "b");
    EXPECT_EQ(t.size, "12");
    // Absent lines must leave the optionals unset, not empty: read_claim tells no Crc line from an
    // empty one by that.
    ticket::Ticket none = read("Area A\r\n");
    EXPECT_FALSE(none.crc || none.from || none.pw || none.size);
}

// "LDESC" is followed by three blanks: one separates, two are kept as the indent. The bare "LDesc"
// adds an empty line, while "LDescx" and the tab form add none.
TEST(TicketReader, LongDescriptionKeepsEveryLineInOrder) {
    std::string bytes =
        "LDesc first\r\nLDESC   indented\r\nLDesc\r\nLDescx no\r\n"
        "ldesc last  \r\nLDesc\tno\r\n";
    ticket::Ticket t = read(bytes);
    EXPECT_EQ(t.ldesc, (std::vector<std::string>{"first", "  indented", "", "last  "}));
    std::string many;
    // The lines are numbered from 0, so the twenty that are kept end with "19".
    for (int i = 0; i < 100; ++i) many += "LDesc " + std::to_string(i) + "\r\n";
    t = read(many);
    ASSERT_EQ(t.ldesc.size(), ticket::max_ldesc);  // only what is ever used is kept
    EXPECT_EQ(t.ldesc.back(), "19");
}

TEST(TicketReader, ClaimsOfCrcAndSize) {
    // Zeros in front may take a CRC beyond eight characters, but nine significant digits are
    // invalid. A bad Size such as "4k" leaves the claim valid and clears only size_valid.
    const struct {
        std::optional<std::string> crc, size;
        ticket::claim::crc_state what;
        uint32_t value;
        bool has_size, size_valid;
        uint64_t size_value;
    } cases[] = {
        {std::nullopt, std::nullopt, ticket::claim::no_crc, 0, false, false, 0},
        {"ZZZZ", std::nullopt, ticket::claim::invalid_crc, 0, false, false, 0},
        {"", std::nullopt, ticket::claim::invalid_crc, 0, false, false, 0},
        {"123456789", std::nullopt, ticket::claim::invalid_crc, 0, false, false, 0},
        {"0000DEADBEEF  ", "42 ", ticket::claim::valid, 0xDEADBEEF, true, true, 42},
        {"ff", "4k", ticket::claim::valid, 0xFF, true, false, 0},
    };
    for (const auto& c : cases) {
        ticket::Ticket t;
        t.crc = c.crc;
        t.size = c.size;
        ticket::claim got = ticket::read_claim(t);
        EXPECT_EQ(got.what, c.what) << c.crc.value_or("(none)");
        // The remaining columns mean something only for a valid CRC.
        if (c.what != ticket::claim::valid)
            continue;
        EXPECT_EQ(got.crc, c.value);
        EXPECT_EQ(got.has_size, c.has_size);
        EXPECT_EQ(got.size_valid, c.size_valid);
        // A Size that failed to parse leaves no number to compare.
        if (c.size_valid) {
            EXPECT_EQ(got.size, c.size_value);
        }
    }
    // The lambda is called on the spot to build a ticket claiming CRC 0xFF and ten bytes; the
    // checks below then change one of the two at a time.
    ticket::claim c = ticket::read_claim([] {
        ticket::Ticket t;
        t.crc = "ff";
        t.size = "10";
        return t;
    }());
    EXPECT_TRUE(ticket::claim_matches(c, 0xFF, 10));
    EXPECT_FALSE(ticket::claim_matches(c, 0xFF, 11));
    EXPECT_FALSE(ticket::claim_matches(c, 0xFE, 10));
}

// An empty value is kept as an entry and so takes one of the eight places. The File line between
// two Replaces lines shows that they need not be adjacent.
TEST(TicketReader, ReplacesLines) {
    using v = std::vector<std::string>;
    const struct {
        const char* what;
        std::string bytes;
        v replaces;
    } cases[] = {
        {"each line counts, in order",
         "Replaces A.ZIP\r\nFile B.ZIP\r\nREPLACES c.*\r\n",
         {"A.ZIP", "c.*"}},
        {"trimmed at both ends", "Replaces  \tA.ZIP \t\r\n", {"A.ZIP"}},
        {"an empty value counts", "Replaces \r\n", {""}},
        {"no space, a tab or a longer word is no Replaces line",
         "Replaces\r\nReplaces\tA.ZIP\r\nReplacesX A.ZIP\r\n",
         {}},
        {"only the first eight",
         "Replaces 1\r\nReplaces 2\r\nReplaces 3\r\nReplaces 4\r\nReplaces 5\r\n"
         "Replaces 6\r\nReplaces 7\r\nReplaces 8\r\nReplaces 9\r\n",
         {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"a last line without line end is ignored", "Replaces A.ZIP\r\nReplaces B.ZIP", {"A.ZIP"}},
    };
    // Comparing whole vectors checks the number and order of the values too, so a ninth value or a
    // dropped one fails.
    for (const auto& c : cases) EXPECT_EQ(read(c.bytes).replaces, c.replaces) << c.what;
}

}  // namespace
