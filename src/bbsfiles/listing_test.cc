/*
 * Updates a BBS upload listing and the .EXT file of long descriptions beside it, and checks the
 * result byte by byte. The first tests call make_entry and extended_description directly. The
 * others lay out a listing on disk, send tickets through update() or enter(), and read the files
 * back, so they see what another program would see. The memory in the fixture lives from one
 * ticket to the next, so an outside write between two tickets tests whether the index notices it.
 * The order within such a test matters: the first ticket must fill the index before the outside
 * write comes.
 */
#include "bbsfiles/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "bbsfiles/entry.h"
#include "bbsfiles/ext.h"
#include "bbsfiles/listing_index.h"
#include "bbsfiles/run_indexes.h"
#include "dos/dos_host.h"
#include "fixture.h"
#include "listed.h"

namespace {

using bbsfiles::field;
using bbsfiles::le16;
using bbsfiles::le32;
using bbsfiles::uploadsrec;
using fixture::entry_rec;
using fixture::header_rec;

// The shared fixture, with the shorthands these tests use.
struct listed : fixture::listed {
    explicit listed(const std::string& listing_bytes) : fixture::listed(listing_bytes) {}
    // Enters a ticket for the area NODEDIFF. The default length of 77 is what the entry's numbytes
    // shows afterwards.
    bool update(const std::string& filename, const std::string& desc = "a file",
                uint32_t length = 77) {
        return enter(fixture::ticket_of("NODEDIFF", filename, desc), length);
    }
    // Reads the file from disk at each call, so a string kept from before an update can be
    // compared with one read after it.
    std::string bytes() { return fixture::read_file(t.data + "NODELIST.DIR"); }
};

// Compares whole records, so bytes behind the NUL of a text field count too, which a compare
// through field() would not show.
bool same(const uploadsrec& a, const uploadsrec& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST(NewEntry, FieldByField) {
    // Seventy characters are twelve more than the description keeps, so both the cut at 58 and the
    // NUL behind it can be seen.
    ticket::Ticket tk = fixture::ticket_of("A", "nodediff.a12", std::string(70, 'd'));
    // The time has its top bit set and four different bytes, so a lost sign bit or a swapped byte
    // order would show in le32.
    uploadsrec ur = bbsfiles::make_entry(tk, 4096, 0x80FF0102u, "12/31/99");
    EXPECT_EQ(field(ur.filename), "NODEDIFF.A12");
    EXPECT_EQ(field(ur.description), std::string(58, 'd'));
    EXPECT_EQ(ur.description[58], '\0');
    EXPECT_EQ(field(ur.date), "12/31/99");
    EXPECT_EQ(field(ur.upby), "QEL-Tic");
    EXPECT_EQ(ur.filetype, 0);
    EXPECT_EQ(le16(ur.numdloads), 0);
    EXPECT_EQ(le16(ur.ownersys), 0);
    EXPECT_EQ(le16(ur.ownerusr), 1);
    EXPECT_EQ(le16(ur.mask), 0);
    EXPECT_EQ(le32(ur.daten), 0x80FF0102u);
    EXPECT_EQ(le32(ur.numbytes), 4096u);
    tk.description = "short";
    ur = bbsfiles::make_entry(tk, 0, 0, "01/01/00");
    EXPECT_EQ(field(ur.description), "short");
    // A ticket described only by LDesc lines: the first one is the description.
    tk.description.clear();
    // The leading tab comes out as one blank and counts among the 58 characters kept.
    tk.ldesc = {"\tFirst line of the long description, long enough to be cut at 58", "more"};
    ur = bbsfiles::make_entry(tk, 0, 0, "");
    EXPECT_EQ(field(ur.description),
              std::string(" First line of the long description, long enough to be cut at 58")
                  .substr(0, 58));
    // The mask marks the LDesc text even though the short description was taken from its first
    // line as well; the first entry above has a mask of 0.
    EXPECT_EQ(le16(ur.mask), bbsfiles::mask_extended);
}

// A name field has a fixed shape: the base padded with blanks to eight, the dot at byte 8, the
// extension padded to three and a NUL at byte 12. So x.1 becomes X, seven blanks, the dot, 1 and
// two blanks. A name without an extension still gets its dot and three blanks.
TEST(NewEntry, NamesInTheAlignedForm) {
    const struct {
        std::string ticket;
        std::string field;  // all 13 bytes
    } cases[] = {
        {"A.ZIP", std::string("A       .ZIP\0", 13)},
        {"PKZ204G.EXE", std::string("PKZ204G .EXE\0", 13)},
        {"readme", std::string("README  .   \0", 13)},  // no extension
        {"NODEDIFF.A12", std::string("NODEDIFF.A12\0", 13)},
        {"x.1", std::string("X       .1  \0", 13)},
        {"ABCDEFGH", std::string("ABCDEFGH.   \0", 13)},
        {"\xe4-x_1.z", std::string("\xE4-X_1   .Z  \0", 13)},  // only a-z change
        {"\x80\xff.\x81", std::string("\x80\xFF      .\x81  \0", 13)},
    };
    for (const auto& c : cases) {
        uploadsrec ur = bbsfiles::make_entry(fixture::ticket_of("A", c.ticket, "d"), 0, 0, "");
        // The length is given so that the closing NUL is compared along with the twelve
        // characters.
        EXPECT_EQ(std::string(ur.filename, 13), c.field) << c.ticket;
    }
}

TEST(NewEntry, ExtendedDescriptionFromLDescLines) {
    std::vector<std::string> twenty_five;
    for (int i = 1; i <= 25; ++i) twenty_five.push_back("line " + std::to_string(i));
    std::string first_twenty;
    for (int i = 1; i <= 20; ++i) first_twenty += (i > 1 ? "\r\n" : "") + twenty_five[i - 1];
    const struct {
        const char* what;
        // In the row of control characters the literals are split because a hex escape takes all
        // the hex digits after it: \x01b would be the one character 0x1b, not 0x01 and b. That row
        // also shows that ESC goes alone and the [2J behind it stays.
        std::vector<std::string> ldesc;
        // No value means that there is no text to store. Lines that are all blank give this, not
        // an empty string.
        std::optional<std::string> text;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"joined with CR LF, none after the last", {"one", "two"}, "one\r\ntwo"},
        {"indents kept, tabs made blanks, trailing blanks gone",
         {"  in", "\tx\t ", "y  "},
         "  in\r\n x\r\ny"},
        {"control characters dropped",
         {"a\x01"
          "b\x7f"
          "c\x1b[2J"},
         "abc[2J"},
        {"empty lines inside stay, at the end go", {"a", "", "b", "", "  "}, "a\r\n\r\nb"},
        {"only empty lines: no text", {"", " ", "\t"}, std::nullopt},
        {"cut at 78", {std::string(100, 'w')}, std::string(78, 'w')},
        {"the first 20 lines", twenty_five, first_twenty},
    };
    for (const auto& c : cases) {
        ticket::Ticket t;
        t.ldesc = c.ldesc;  // all of them: the cap is the description's own
        EXPECT_EQ(bbsfiles::extended_description(t), c.text) << c.what;
    }
}

// Where an entry goes: records 1 to the header's count (capped at the
// records the file holds) and the one right behind them are searched, never
// the header; a new entry goes at count + 1, over whatever stands there.
TEST(Update, TheCountedRecordsAndTheWindowBehindThem) {
    // The names as the entries hold them: upper case, the base padded to eight.
    const std::map<std::string, std::string> aligned = {
        {"pkz204g.exe", "PKZ204G .EXE"}, {"foo.zip", "FOO     .ZIP"},
        {"A.ZIP", "A       .ZIP"},       {"B.ZIP", "B       .ZIP"},
        {"C.ZIP", "C       .ZIP"},       {"HDR.ZIP", "HDR     .ZIP"},
        {"NEW.ZIP", "NEW     .ZIP"},     {"OTHER.ZIP", "OTHER   .ZIP"},
        {"PKZ204G.EXE", "PKZ204G .EXE"}, {"STALE.ZIP", "STALE   .ZIP"},
        {"X.ZIP", "X       .ZIP"},       {"Y.ZIP", "Y       .ZIP"},
    };
    // A header with a count of 0 and a file name in its name field. A search that began at record
    // 0 would find HDR.ZIP there and write the entry over the header; the last row expects it at
    // record 1.
    uploadsrec named_header = header_rec(0);
    bbsfiles::set_field(named_header.filename, "HDR.ZIP");
    const struct {
        const char* what;
        std::vector<uploadsrec> recs;
        std::string tail;  // partial bytes behind the records
        std::string ticket;
        uint64_t written;  // record the entry is written at
        // A header that says 5 over two records is taken as 2: an addition goes to record 3 and
        // leaves a count of 3, while a replacement of record 1 leaves 2.
        uint32_t count;    // the header's count afterwards
    } cases[] = {
        {"the first entry", {header_rec(0)}, "", "A.ZIP", 1, 1},
        {"appended behind the counted",
         {header_rec(1), entry_rec("OTHER.ZIP", "o", 1)},
         "",
         "NEW.ZIP",
         2,
         2},
        {"an aligned entry the BBS wrote",
         {header_rec(1), entry_rec("PKZ204G .EXE", "o", 1)},
         "",
         "pkz204g.exe",
         1,
         1},
        {"a plain entry an earlier version wrote",
         {header_rec(2), entry_rec("X.ZIP", "x", 1), entry_rec("PKZ204G.EXE", "o", 1)},
         "",
         "PKZ204G.EXE",
         2,
         2},
        {"aligned and plain: the first one",
         {header_rec(2), entry_rec("A.ZIP", "p", 1), entry_rec("A       .ZIP", "a", 1)},
         "",
         "A.ZIP",
         1,
         2},
        {"a lower-case entry is another file",
         {header_rec(1), entry_rec("foo.zip", "l", 1)},
         "",
         "foo.zip",
         2,
         2},
        {"an entry an interrupted append left behind the count",
         {header_rec(1), entry_rec("A.ZIP", "a", 1), entry_rec("B.ZIP", "b", 1)},
         "",
         "B.ZIP",
         2,
         2},
        {"a stale record behind the count is written over",
         {header_rec(1), entry_rec("A.ZIP", "a", 1), entry_rec("STALE.ZIP", "s", 1)},
         "",
         "NEW.ZIP",
         2,
         2},
        {"records further behind stay",
         {header_rec(1), entry_rec("A.ZIP", "a", 1), entry_rec("B.ZIP", "b", 1),
          entry_rec("NEW.ZIP", "c", 1)},
         "",
         "NEW.ZIP",
         2,
         2},
        {"partial bytes behind the count: back on the grid",
         {header_rec(1), entry_rec("A.ZIP", "a", 1)},
         std::string(60, 'p'),
         "NEW.ZIP",
         2,
         2},
        {"a count of 0 searches only record 1",
         {header_rec(0), entry_rec("X.ZIP", "x", 1), entry_rec("Y.ZIP", "y", 1)},
         "",
         "Y.ZIP",
         1,
         1},
        {"a count above the records is capped",
         {header_rec(5), entry_rec("A.ZIP", "a", 1), entry_rec("B.ZIP", "b", 1)},
         "",
         "C.ZIP",
         3,
         3},
        {"a replacement repairs a count above the records",
         {header_rec(5), entry_rec("A.ZIP", "a", 1), entry_rec("B.ZIP", "b", 1)},
         "",
         "A.ZIP",
         1,
         2},
        {"a count at its largest value",
         {header_rec(0xFFFFFFFFu), entry_rec("A.ZIP", "a", 1)},
         "",
         "B.ZIP",
         2,
         2},
        {"the header never takes part", {named_header}, "", "HDR.ZIP", 1, 1},
    };
    for (const auto& c : cases) {
        std::string before = fixture::listing(c.recs) + c.tail;
        listed l(before);
        ASSERT_TRUE(l.update(c.ticket, "fresh")) << c.what << "\n" << l.out.str();
        std::string after = l.bytes();
        // The header is record 0 and a record has 144 bytes, so an entry written at record 2
        // starts at byte 288.
        size_t at = c.written * 144;
        ASSERT_GE(after.size(), at + 144) << c.what;
        uploadsrec e;
        memcpy(&e, after.data() + at, sizeof e);
        // at() throws for a name the map lacks, so a new row needs the aligned form of its
        // ticket's name added above.
        EXPECT_EQ(field(e.filename), aligned.at(c.ticket)) << c.what;
        EXPECT_EQ(field(e.description), "fresh") << c.what;
        uploadsrec h;
        memcpy(&h, after.data(), sizeof h);
        EXPECT_EQ(le32(h.numbytes), c.count) << c.what;
        // Every other byte of the header as it was, and every other record.
        uploadsrec old_h;
        memcpy(&old_h, before.data(), sizeof old_h);
        // The count and the time are the two header fields an update may set. With their old
        // values put back, the compare below can cover the whole record.
        memcpy(h.numbytes, old_h.numbytes, 4);
        memcpy(h.daten, old_h.daten, 4);
        EXPECT_TRUE(same(h, old_h)) << c.what;
        // For an entry at record 1 the length is 0 and two empty strings are compared; for one at
        // record 3 this covers records 1 and 2.
        EXPECT_EQ(after.substr(144, at - 144), before.substr(144, at - 144)) << c.what;
        // Bytes behind the written record can only be compared if the old file reached beyond it;
        // otherwise the file must end with the entry. In the row with 60 partial bytes the old
        // file has 288 + 60 = 348 bytes and the entry ends at 432, so it covers them all.
        if (before.size() > at + 144)
            EXPECT_EQ(after.substr(at + 144), before.substr(at + 144)) << c.what;
        else
            EXPECT_EQ(after.size(), at + 144) << c.what;
    }
}

// The ticket's file.zip is raised to upper case and so matches the plain FILE.ZIP in record 1, not
// the lower-case file.zip in record 2. Record 1 is written anew, its 99 downloads are lost, and
// record 2 must keep its bytes.
TEST(Update, AReplacedEntryStartsAgainAndTheHeaderTakesItsTime) {
    listed l(fixture::listing({header_rec(2, 5), entry_rec("FILE.ZIP", "old", 1, 99),
                               entry_rec("file.zip", "lower", 1)}));
    std::string before = l.bytes();
    ASSERT_TRUE(l.update("file.zip", "fresh"));
    auto r = l.recs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(le32(r[0].daten), le32(r[1].daten));  // the header's time is the entry's
    EXPECT_GT(le32(r[0].daten), 5u);
    // The header was built with a time of 5; putting it back leaves the next compare to find a
    // change in its other bytes.
    bbsfiles::set_le32(r[0].daten, 5);
    EXPECT_TRUE(same(r[0], header_rec(2, 5)));        // and the rest unchanged
    EXPECT_EQ(field(r[1].filename), "FILE    .ZIP");  // now in the aligned form
    EXPECT_EQ(field(r[1].description), "fresh");
    EXPECT_EQ(le16(r[1].numdloads), 0);  // download count starts again
    // Record 2 starts at byte 2 * 144 = 288.
    EXPECT_EQ(l.bytes().substr(288), before.substr(288));
    EXPECT_EQ(l.out.str(), "Finished updating directory entry, removing old files\n");
}

TEST(Update, AnAdditionSetsTheHeadersTime) {
    listed l(fixture::listing({header_rec(1, 5), entry_rec("OTHER.ZIP", "o", 1)}));
    // The clock is read before the update, so the header's time may equal this value but not lie
    // before it.
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    ASSERT_TRUE(l.update("new.zip"));
    auto r = l.recs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_GE(le32(r[0].daten), before);
    // In an entry numbytes is the length of the file, here the default of update(); in the header
    // the same field is the count.
    EXPECT_EQ(le32(r[2].numbytes), 77u);
}

// Each refusal must return false and print just one message with the listing's path. A file
// shorter than one record of 144 bytes has no header; a path that is missing or is no regular file
// counts as one that cannot be opened.
TEST(Update, ListingsThatCannotBeUpdated) {
    const struct {
        const char* what;
        std::string bytes;
        // Puts something else in the place of the file the fixture wrote; null keeps the row's
        // bytes. It is a plain function pointer, so the lambdas can capture nothing and get the
        // path and the root as arguments.
        void (*make)(const std::string& path, const std::string& root);
        std::string message;
    } cases[] = {
        {"missing", "", [](const std::string& p, const std::string&) { unlink(p.c_str()); },
         "Could not open %s, skipping\n"},
        {"empty", "", nullptr, "%s has no header record, skipping\n"},
        {"143 bytes", std::string(143, '\xff'), nullptr, "%s has no header record, skipping\n"},
        {"a symbolic link", "",
         [](const std::string& p, const std::string& root) {
             fixture::write_file(root + "/elsewhere", fixture::listing({header_rec(0)}));
             unlink(p.c_str());
             // A failed ASSERT_EQ returns from this lambda only, so the failure is recorded and
             // the loop still runs its checks.
             ASSERT_EQ(symlink((root + "/elsewhere").c_str(), p.c_str()), 0);
         },
         "Could not open %s, skipping\n"},
        {"a FIFO", "",
         [](const std::string& p, const std::string&) {
             unlink(p.c_str());
             ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
         },
         "Could not open %s, skipping\n"},
        {"a directory", "",
         [](const std::string& p, const std::string&) {
             unlink(p.c_str());
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
         },
         "Could not open %s, skipping\n"},
    };
    for (const auto& c : cases) {
        listed l(c.bytes);
        std::string path = l.t.data + "NODELIST.DIR";
        if (c.make != nullptr)
            c.make(path, l.t.root);
        EXPECT_FALSE(l.update("NEW.ZIP")) << c.what;
        EXPECT_EQ(l.out.str(), dos::format(c.message, {path})) << c.what;
        // Where make has replaced the file there are no bytes of the row left to compare; where it
        // has not, the refusal must leave them unchanged.
        if (c.make == nullptr) {
            EXPECT_EQ(l.bytes(), c.bytes);
        }
    }
    // The file a link points at is never written through.
    listed l("");
    std::string path = l.t.data + "NODELIST.DIR";
    // The target is a well-formed listing that could take the entry if the link were followed, so
    // unchanged bytes show that it was not.
    fixture::write_file(l.t.root + "/elsewhere", fixture::listing({header_rec(0)}));
    unlink(path.c_str());
    ASSERT_EQ(symlink((l.t.root + "/elsewhere").c_str(), path.c_str()), 0);
    // The result is not looked at here, as the loop above has checked the refusal; only the
    // target's bytes count.
    l.update("NEW.ZIP");
    EXPECT_EQ(fixture::read_file(l.t.root + "/elsewhere"), fixture::listing({header_rec(0)}));
}

// The .EXT file beside the listing, record by record.
std::string ext_rec(const std::string& aligned, const std::string& text) {
    // The head has 15 bytes: twelve for the name, a NUL, and two for the length of the text, which
    // follows without a terminator. The nine bytes of one, CR LF and two less their missing end
    // mark make eight, so that record has 23 bytes.
    std::string r(15, '\0');
    // A plain name such as A.ZIP fills five bytes and leaves the rest NUL, while an aligned one
    // fills all twelve.
    memcpy(r.data(), aligned.data(), std::min<size_t>(aligned.size(), 12));
    // The low byte comes first: a length of 1601 is 0x0641, so byte 13 gets 0x41 and byte 14 gets
    // 0x06.
    r[13] = static_cast<char>(text.size() & 0xFF);
    r[14] = static_cast<char>(text.size() >> 8);
    return r + text;
}

// The description is the same for each ticket made here, so the redelivery test can build an old
// entry that agrees with it. An empty ldesc makes a ticket without a long text.
ticket::Ticket described(const std::string& file, std::vector<std::string> ldesc) {
    ticket::Ticket t = fixture::ticket_of("NODEDIFF", file, "short");
    t.ldesc = std::move(ldesc);
    return t;
}

// A new text becomes the last record of the .EXT file. With no old record of the name it is
// appended in place; with one or more, in either form of the name, the file is written anew
// without them and the others keep their order.
TEST(Extended, TextGoesToTheExtFileAndTheEntryPointsAtIt) {
    const std::string a = "A       .ZIP", b = "B       .ZIP", c = "C       .ZIP";
    // In the row of the record cut short, C's record should have 15 + 3 = 18 bytes and only 16 are
    // there. It ends inside its text and must go before the append, or the new record would be
    // read as part of it.
    const struct {
        const char* what;
        std::string ext_before;  // "-" for no file
        std::vector<std::string> ldesc;
        std::string ext_after;  // "-" for no file
        bool made;              // created or written anew: takes the listing's bits
    } cases[] = {
        {"a new file: created", "-", {"one", "two"}, ext_rec(a, "one\r\ntwo"), true},
        {"appended behind the others",
         ext_rec(b, "b"),
         {"x"},
         ext_rec(b, "b") + ext_rec(a, "x"),
         false},
        {"a record cut short at the end is cut off first",
         ext_rec(b, "b") + ext_rec(c, "ccc").substr(0, 16),
         {"x"},
         ext_rec(b, "b") + ext_rec(a, "x"),
         false},
        {"a tail shorter than a record head is cut off",
         ext_rec(b, "b") + "C  ",
         {"x"},
         ext_rec(b, "b") + ext_rec(a, "x"),
         false},
        {"the old record replaced, the others in their order",
         ext_rec(b, "b") + ext_rec(a, "old") + ext_rec(c, "c"),
         {"new"},
         ext_rec(b, "b") + ext_rec(c, "c") + ext_rec(a, "new"),
         true},
        {"a plain-form record is the same file",
         ext_rec("A.ZIP", "old") + ext_rec(b, "b"),
         {"new"},
         ext_rec(b, "b") + ext_rec(a, "new"),
         true},
        {"two records of the name become one",
         ext_rec(a, "1") + ext_rec(b, "b") + ext_rec(a, "2"),
         {"new"},
         ext_rec(b, "b") + ext_rec(a, "new"),
         true},
        {"no LDesc: the old record goes",
         ext_rec(a, "old") + ext_rec(b, "b"),
         {},
         ext_rec(b, "b"),
         true},
        {"no LDesc and no record: no file made", "-", {}, "-", false},
        {"a record of length 0 is a record",
         ext_rec(b, "") + ext_rec(c, "c"),
         {"x"},
         ext_rec(b, "") + ext_rec(c, "c") + ext_rec(a, "x"),
         false},
    };
    for (const auto& k : cases) {
        // The listing starts empty in each row, so A.ZIP is added as record 1 even where the .EXT
        // file already holds a text for it.
        listed l(fixture::listing({header_rec(0)}));
        std::string ext = l.t.data + "NODELIST.EXT";
        if (k.ext_before != "-") {
            fixture::write_file(ext, k.ext_before);
            // The .EXT file gets 0604 and the listing 0640, so the mode afterwards tells a file
            // appended to in place (0604) from one created or written anew (0640).
            chmod(ext.c_str(), 0604);
        }
        chmod((l.t.data + "NODELIST.DIR").c_str(), 0640);
        ASSERT_TRUE(l.enter(described("A.ZIP", k.ldesc), 5)) << k.what << "\n" << l.out.str();
        if (k.ext_after == "-") {
            EXPECT_FALSE(fixture::exists(ext)) << k.what;
        } else {
            EXPECT_EQ(fixture::read_file(ext), k.ext_after) << k.what;
            struct stat st;
            ASSERT_EQ(stat(ext.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, k.made ? 0640u : 0604u) << k.what;
        }
        auto r = l.recs();
        ASSERT_EQ(r.size(), 2u) << k.what;
        // The mask must agree with the .EXT file: set when a text was stored, 0 when the ticket
        // had none.
        EXPECT_EQ(le16(r[1].mask), k.ldesc.empty() ? 0 : bbsfiles::mask_extended) << k.what;
        EXPECT_EQ(le32(r[0].numbytes), 1u) << k.what;
        // Nothing else in the data directory: no temporary left behind.
        EXPECT_EQ(fixture::list_dir(l.t.data).size(), k.ext_after == "-" ? 3u : 4u) << k.what;
    }
}

TEST(Extended, AnExtFileThatDoesNotParseIsNeverRewritten) {
    const std::string a = "A       .ZIP";
    std::string negative = ext_rec(a, "x");
    // The top bit of the length's high byte turns 1 into 0x8001, which is -32767 as a signed
    // 16-bit number.
    negative[14] = '\x80';  // a length below 0
    // The head claims 1601 bytes of text and 985 follow. A shorter record that ends early is cut
    // off in the test above, but this one must be refused: its length is more than the 1598 that
    // twenty lines of 78 characters and nineteen CR LF between them can make.
    std::string overlong = ext_rec(a, std::string(1601, 'x')).substr(0, 1000);
    for (const std::string& bad : {negative, overlong}) {
        listed l(fixture::listing({header_rec(0)}));
        std::string ext = l.t.data + "NODELIST.EXT";
        fixture::write_file(ext, bad);
        std::string listing = l.bytes();
        EXPECT_FALSE(l.enter(described("A.ZIP", {"x"}), 5));
        EXPECT_EQ(l.out.str(), "Could not update " + ext + ", skipping\n");
        EXPECT_EQ(fixture::read_file(ext), bad);
        // The listing must stay as it was too, or it would gain an entry whose long text was never
        // stored.
        EXPECT_EQ(l.bytes(), listing);
    }
}

TEST(Extended, ARedeliveryOfTheSameFileLeavesItsEntryAlone) {
    const std::string a = "A       .ZIP";
    uploadsrec old = entry_rec(a, "short", 5, 7);  // downloaded 7 times
    // Nine bytes take the NUL along with the eight characters of the date.
    memcpy(old.date, "01/02/03", 9);
    bbsfiles::set_le16(old.mask, bbsfiles::mask_extended);
    // The first row meets all the conditions for leaving an entry alone. Each other row breaks one
    // of them: the file still in place, the same length, the same text, a single .EXT record of
    // the name, and an entry within the count.
    const struct {
        const char* what;
        std::vector<uploadsrec> recs;
        std::string ext;
        std::vector<std::string> ldesc;
        uint32_t length;
        bool in_place;
        bool left;
    } cases[] = {
        // The header's time is later than the entry's throughout, so an
        // entry left alone leaves the whole listing so.
        {"all the same", {header_rec(1, 2000000), old}, ext_rec(a, "x"), {"x"}, 5, true, true},
        {"the copy was made anew",
         {header_rec(1, 2000000), old},
         ext_rec(a, "x"),
         {"x"},
         5,
         false,
         false},
        {"another length", {header_rec(1, 2000000), old}, ext_rec(a, "x"), {"x"}, 6, true, false},
        {"another text", {header_rec(1, 2000000), old}, ext_rec(a, "x"), {"y"}, 5, true, false},
        {"the text is gone", {header_rec(1, 2000000), old}, ext_rec(a, "x"), {}, 5, true, false},
        {"two records",
         {header_rec(1, 2000000), old},
         ext_rec(a, "x") + ext_rec(a, "x"),
         {"x"},
         5,
         true,
         false},
        {"behind the count: counted", {header_rec(0), old}, ext_rec(a, "x"), {"x"}, 5, true, false},
    };
    for (const auto& c : cases) {
        listed l(fixture::listing(c.recs));
        fixture::write_file(l.t.data + "NODELIST.EXT", c.ext);
        std::string before = l.bytes();
        ASSERT_TRUE(l.enter(described("A.ZIP", c.ldesc), c.length, c.in_place)) << c.what;
        // This checks both ways: an entry to be left keeps the listing byte for byte, and one to
        // be written anew must change it.
        EXPECT_EQ(l.bytes() == before, c.left) << c.what;
        std::string ext = fixture::read_file(l.t.data + "NODELIST.EXT");
        // A row has at most one LDesc line, so ldesc[0] is the whole text expected. Two old
        // records of the name end as one.
        EXPECT_EQ(ext, c.left ? c.ext : c.ldesc.empty() ? "" : ext_rec(a, c.ldesc[0])) << c.what;
        // An entry written anew loses its seven downloads. In the last row the header's count also
        // goes from 0 to 1, as the entry behind it is now counted.
        if (!c.left) {
            EXPECT_EQ(le16(l.recs()[1].numdloads), 0) << c.what;
            EXPECT_EQ(le32(l.recs()[0].numbytes), 1u) << c.what;
        }
    }
}

}  // namespace

namespace {

// What the BBS does to its listing between two tickets of a run, under the
// same kind of lock the program takes.
void bbs_writes(const std::string& path, uint64_t index, const std::string& name,
                std::optional<uint32_t> count) {
    dos::file f = dos::open_update_host(path);
    // A failed ASSERT_TRUE leaves this helper but not the test that called it, which goes on with
    // the listing as it then is.
    ASSERT_TRUE(f.is_open());
    ASSERT_TRUE(f.lock_write());
    uploadsrec e = entry_rec(name, "by the BBS", 3, 4);
    ASSERT_TRUE(f.pwrite_all(&e, sizeof e, index * sizeof e));
    // Without a count the header keeps its bytes, so the change can only be seen in the record or
    // in the file's size and times. With one, the header is read back and just its count replaced.
    if (count) {
        uploadsrec h;
        ASSERT_EQ(f.pread(&h, sizeof h, 0), static_cast<long>(sizeof h));
        bbsfiles::set_le32(h.numbytes, *count);
        ASSERT_TRUE(f.pwrite_all(&h, sizeof h, 0));
    }
}

// Gives the names as they are stored, blanks included, so the expected lists can tell B padded to
// eight, which the program wrote, from X.ZIP, which bbs_writes put there.
std::vector<std::string> counted_names(listed& l) {
    auto r = l.recs();
    std::vector<std::string> names;
    // The second condition ends the loop at the last record when the count claims more than the
    // file holds.
    for (size_t i = 1; i <= le32(r[0].numbytes) && i < r.size(); ++i)
        names.emplace_back(field(r[i].filename));
    return names;
}

}  // namespace

// The run keeps what it read of a listing from one ticket to the next; what
// another program wrote in between must show, never be written over.
TEST(Update, WritesOfAnotherProgramBetweenTwoTickets) {
    // OUT.ZIP ends in the aligned form in the first row because the second ticket replaces it at
    // record 3. In the second row it stays plain, as C.ZIP goes behind it at record 4.
    const struct {
        const char* what;
        uint64_t index;  // the record the BBS writes
        std::string name;
        std::optional<uint32_t> count;  // the header's new count, if it changes it
        std::string second;             // the next ticket's file
        std::vector<std::string> after;
    } cases[] = {
        {"an entry appended and counted",
         3,
         "OUT.ZIP",
         3,
         "OUT.ZIP",
         {"A       .ZIP", "B       .ZIP", "OUT     .ZIP"}},
        {"an entry appended and counted, then another file",
         3,
         "OUT.ZIP",
         3,
         "C.ZIP",
         {"A       .ZIP", "B       .ZIP", "OUT.ZIP", "C       .ZIP"}},
        {"the record behind the count written, not counted",
         3,
         "C.ZIP",
         std::nullopt,
         "C.ZIP",
         {"A       .ZIP", "B       .ZIP", "C       .ZIP"}},
        {"an entry replaced in place by another file",
         2,
         "X.ZIP",
         std::nullopt,
         "B.ZIP",
         {"A       .ZIP", "X.ZIP", "B       .ZIP"}},
        {"an entry replaced in place by the next file",
         1,
         "C.ZIP",
         std::nullopt,
         "C.ZIP",
         {"C       .ZIP", "B       .ZIP"}},
        {"the count cut back by one", 2, "B.ZIP", 1, "B.ZIP", {"A       .ZIP", "B       .ZIP"}},
    };
    for (const auto& c : cases) {
        listed l(fixture::listing({header_rec(1), entry_rec("A       .ZIP", "a", 1)}));
        std::string path = l.t.data + "NODELIST.DIR";
        ASSERT_TRUE(l.update("B.ZIP")) << c.what;  // the index now knows A and B
        // Records 1 and 2 are counted now and 3 is the one right behind them. Where the write
        // shows in the file's size or times, or in the header, find_entry drops what it knew and
        // indexes the listing again.
        bbs_writes(path, c.index, c.name, c.count);
        ASSERT_TRUE(l.update(c.second, "second")) << c.what;
        EXPECT_EQ(counted_names(l), c.after) << c.what;
    }
}

// Where file times are too coarse to show another program's write, the
// index still reads the header and the record an update will write. Here
// the index is told the listing is as it left it (its times taken again
// after the outside write), so only those reads can notice the change.
TEST(Update, TheIndexChecksWhatTheTimesCannotShow) {
    const struct {
        const char* what;
        uint64_t index;
        std::string name;
        std::optional<uint32_t> count;
        std::string second;
        std::vector<std::string> after;
    } cases[] = {
        {"the entry the index holds replaced by another file",
         2,
         "X.ZIP",
         std::nullopt,
         "B.ZIP",
         {"A       .ZIP", "X.ZIP", "B       .ZIP"}},
        {"a new entry counted: the header differs",
         3,
         "C.ZIP",
         3,
         "C.ZIP",
         {"A       .ZIP", "B       .ZIP", "C       .ZIP"}},
        {"the record an append will write holds the file",
         3,
         "C.ZIP",
         std::nullopt,
         "C.ZIP",
         {"A       .ZIP", "B       .ZIP", "C       .ZIP"}},
    };
    for (const auto& c : cases) {
        listed l(fixture::listing({header_rec(1), entry_rec("A       .ZIP", "a", 1)}));
        std::string path = l.t.data + "NODELIST.DIR";
        ASSERT_TRUE(l.update("B.ZIP")) << c.what;
        // Copied before the outside write, so the index goes on expecting a count of 2. In the
        // second row the header on disk then says 3, and same_record fails.
        uploadsrec header = l.recs()[0];  // as the update left it
        bbs_writes(path, c.index, c.name, c.count);
        dos::file f = dos::open_update_host(path);
        // The id is taken after the outside write, so the compare of ids in find_entry passes.
        // Giving A at record 1 adds no name, as name_table keeps the first record of a hash it
        // has.
        bbsfiles::entry_written(l.memory, f.id(), path, 1, "A       .ZIP", header,
                                2);  // times taken again
        // In the first row the index has B at record 2, but holds() reads X.ZIP there, so the
        // listing is scanned and B goes to record 3. In the second the header differs and a new
        // index finds C at 3. In the third C is not among the names, but the read of the record
        // behind the count finds it.
        ASSERT_TRUE(l.update(c.second, "second")) << c.what;
        EXPECT_EQ(counted_names(l), c.after) << c.what;
    }
}

// The run keeps what it read of the .EXT file too; a record another program
// added or removed between two tickets must show.
TEST(Extended, WritesOfAnotherProgramBetweenTwoTickets) {
    const std::string a = "A       .ZIP", b = "B       .ZIP";
    const struct {
        const char* what;
        std::string outside;  // the file as the other program leaves it
        std::string after;
    } cases[] = {
        {"a record of the next file added", ext_rec(a, "a") + ext_rec(b, "theirs"),
         ext_rec(a, "a") + ext_rec(b, "ours")},
        {"the file written anew, shorter", ext_rec(b, "theirs"), ext_rec(b, "ours")},
        {"the file removed", "", ext_rec(b, "ours")},
    };
    for (const auto& c : cases) {
        listed l(fixture::listing({header_rec(0)}));
        std::string ext = l.t.data + "NODELIST.EXT";
        ASSERT_TRUE(l.enter(described("A.ZIP", {"a"}), 5)) << c.what;
        // The run has now dealt with the .EXT file holding A's record, which is the state the
        // outside write makes out of date.
        ASSERT_EQ(fixture::read_file(ext), ext_rec(a, "a"));
        // An empty string in the row stands for a file removed, not for one of no bytes.
        if (c.outside.empty())
            unlink(ext.c_str());
        else
            fixture::write_file(ext, c.outside);
        // B's text must replace theirs and not stand beside it, and in the last two rows A's
        // record must not come back from what the run remembers.
        ASSERT_TRUE(l.enter(described("B.ZIP", {"ours"}), 5)) << c.what;
        EXPECT_EQ(fixture::read_file(ext), c.after) << c.what;
    }
}

// A long run drops the indexes no ticket has used for a while; a later
// ticket of that listing reads it again, and sees what was written meanwhile
// as a first reading would. One used since is kept.
TEST(Update, AnIndexDroppedWhileIdleIsReadAgain) {
    const std::string a = "A       .ZIP", c = "C       .ZIP";
    listed l(fixture::listing({header_rec(1), entry_rec(a, "a", 1)}));
    std::string path = l.t.data + "NODELIST.DIR";
    // find_entry stamps a listing with the clock at each search, so both tickets below leave it
    // marked as used at 1.
    l.memory.clock = 1;
    ASSERT_TRUE(l.update("B.ZIP"));
    ASSERT_TRUE(l.enter(described("C.ZIP", {"text of C"}), 5));
    // Both indexes must hold something here, or the total of 0 after the drop would show nothing.
    ASSERT_GT(bbsfiles::listing_index_bytes(l.memory), 0u);
    ASSERT_GT(bbsfiles::ext_index_bytes(l.memory), 0u);

    l.memory.clock = 300;
    // An index goes when its last use is less than the limit: 1 is less than 2, so these are
    // dropped. The clock's own value of 300 plays no part in that test.
    bbsfiles::drop_idle_indexes(l.memory, 2);
    EXPECT_EQ(bbsfiles::index_bytes(l.memory), 0u);
    // Meanwhile the BBS counts an entry of its own, and another program
    // takes C's text out of the .EXT file.
    bbs_writes(path, 4, "D.ZIP", 4);
    fixture::write_file(l.t.data + "NODELIST.EXT", "");
    // D.ZIP stands at record 4 and is counted, so the listing read again must find it and replace
    // it there. An index still ending at C would know nothing of it.
    ASSERT_TRUE(l.update("D.ZIP", "second"));
    // C's entry is still in the listing, but its text is gone from the emptied .EXT file; the new
    // text must end as the only record there.
    ASSERT_TRUE(l.enter(described("C.ZIP", {"new text of C"}), 5));
    EXPECT_EQ(counted_names(l), (std::vector<std::string>{a, "B       .ZIP", c, "D       .ZIP"}));
    EXPECT_EQ(fixture::read_file(l.t.data + "NODELIST.EXT"), ext_rec(c, "new text of C"));

    // Used at the clock's 300: not idle since 2.
    bbsfiles::drop_idle_indexes(l.memory, 2);
    EXPECT_GT(bbsfiles::listing_index_bytes(l.memory), 0u);
    EXPECT_GT(bbsfiles::ext_index_bytes(l.memory), 0u);
}
