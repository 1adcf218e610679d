#include "ticket/ticket.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

ticket::Ticket read(const std::string& bytes, ticket::Ticket start = {}) {
    fixture::tree t;
    fixture::write_file(t.root + "/T.TIC", bytes);
    dos::file f = dos::open_read(t.root + "/T.TIC");
    ticket::read_ticket(f, start);
    return start;
}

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

TEST(TicketReader, LongLinesComeInPieces) {
    // The second piece of a long line starts with a keyword of its own.
    std::string bytes = "Desc " + std::string(1018, 'd') + "Area HIDDEN\r\n";
    ticket::Ticket t = read(bytes);
    EXPECT_EQ(t.description, std::string(1018, 'd'));
    EXPECT_EQ(t.area, "HIDDEN");
}

TEST(TicketReader, LeavesValuesNoLineSets) {
    ticket::Ticket start{"OLD", "OLD.ZIP", "old"};
    ticket::Ticket t = read("Seenby 1:2/3\r\nDesc new\r\n", start);
    EXPECT_EQ(t.area, "OLD");
    EXPECT_EQ(t.filename, "OLD.ZIP");
    EXPECT_EQ(t.description, "new");
}

TEST(TicketReader, ReadValuesFindsEveryOccurrence) {
    fixture::tree t;
    fixture::write_file(t.root + "/T.TIC", "Crc 1\r\nCRC  2 \r\nCrcx 3\r\nCrc 4");
    dos::file f = dos::open_read(t.root + "/T.TIC");
    EXPECT_EQ(ticket::read_values(f, "Crc "), (std::vector<std::string>{"1", "2 "}));
}

}  // namespace
