/*
 * Checks that numbers land in a record's bytes lowest byte first, that text fields are read and
 * written within their width, and that dates print as two-digit month, day and year. Each test
 * builds its own data and shares no state with the others.
 */
#include "bbsfiles/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "fixture.h"

namespace {

using namespace bbsfiles;

TEST(Records, NumbersAreLittleEndian) {
    uploadsrec r;
    memset(&r, 0, sizeof r);
    // All four bytes differ, so a swapped pair would show, and the top one has its high bit set.
    set_le32(r.numbytes, 0xFF80017Fu);
    set_le16(r.numdloads, 0x80FF);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(b[140], 0x7F);
    EXPECT_EQ(b[141], 0x01);
    EXPECT_EQ(b[142], 0x80);
    EXPECT_EQ(b[143], 0xFF);
    EXPECT_EQ(b[128], 0xFF);
    EXPECT_EQ(b[129], 0x80);
    EXPECT_EQ(le32(r.numbytes), 0xFF80017Fu);  // no sign extension
    EXPECT_EQ(le16(r.numdloads), 0x80FF);
}

TEST(Records, TextFieldsAreBounded) {
    directoryrec d;
    memset(d.path, 'P', sizeof d.path);  // 81 characters, no NUL
    memset(d.type, 0, sizeof d.type);
    EXPECT_EQ(field(d.path), std::string(81, 'P'));
    // Eleven characters meet a field of nine bytes, so eight fit before the NUL.
    set_field(d.filename, "TOOLONGNAME");
    EXPECT_EQ(field(d.filename), "TOOLONGN");  // always terminated
    EXPECT_EQ(d.filename[8], '\0');
}

TEST(Records, DateText) {
    EXPECT_EQ(format_date(2099, 12, 31), "12/31/99");
    EXPECT_EQ(format_date(2000, 1, 5), "01/05/00");
    EXPECT_EQ(format_date(1999, 7, 4), "07/04/99");
    // Today, in the host's local time, as the BBS prints dates (a midnight
    // may pass between the looks).
    time_t before = time(nullptr);
    std::string today = strdate();
    time_t after = time(nullptr);
    EXPECT_TRUE(today == fixture::mmddyy(before) || today == fixture::mmddyy(after)) << today;
}

}  // namespace
