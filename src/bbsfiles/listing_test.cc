#include "bbsfiles/listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <sstream>

#include "dos/dos_host.h"
#include "fixture.h"

namespace {

using bbsfiles::field;
using bbsfiles::le16;
using bbsfiles::le32;
using bbsfiles::uploadsrec;
using fixture::entry_rec;
using fixture::header_rec;

struct listed {
    fixture::tree t;
    std::ostringstream out;
    dos::console con{out};
    config::arearec ar;

    explicit listed(const std::string& listing_bytes) {
        t.standard();
        config::path = t.prog;
        EXPECT_EQ(fixture::load_code(), 0);
        EXPECT_EQ(config::getarea("NODEDIFF", ar), 0);
        fixture::write_file(t.data + "NODELIST.DIR", listing_bytes);
    }
    bool update(const std::string& filename, const std::string& desc = "a file",
                uint32_t length = 77) {
        fixture::write_file(t.in + filename, "x");
        fixture::write_file(t.in + "T.TIC", "x");
        ticket::Ticket tk = fixture::ticket_of("NODEDIFF", filename, desc);
        return enter(tk, length);
    }
    bool enter(const ticket::Ticket& tk, uint32_t length) {
        bbsfiles::listing_plan p = bbsfiles::plan_listing(ar, tk.filename, false);
        return bbsfiles::update_listing(
            p, bbsfiles::make_entry(tk, length, dos::now(), bbsfiles::strdate()), con);
    }
    std::vector<uploadsrec> recs() { return fixture::read_listing(t.data + "NODELIST.DIR"); }
    std::string bytes() { return fixture::read_file(t.data + "NODELIST.DIR"); }
};

bool same(const uploadsrec& a, const uploadsrec& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST(NewEntry, FieldByField) {
    ticket::Ticket tk = fixture::ticket_of("A", "nodediff.a12", std::string(70, 'd'));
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
    // Only a-z change: other bytes of the name stay.
    tk.filename = "\xe4-x_1.z";
    EXPECT_EQ(field(bbsfiles::make_entry(tk, 0, 0, "").filename), "\xe4-X_1.Z");
}

TEST(Update, AppendsAndCountsInTheHeader) {
    listed l(fixture::listing({header_rec(1, 5), entry_rec("OTHER.ZIP", "o", 1)}));
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    ASSERT_TRUE(l.update("new.zip"));
    auto r = l.recs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(le32(r[0].numbytes), 2u);
    EXPECT_GE(le32(r[0].daten), before);
    uploadsrec h = header_rec(1, 5);  // every other header byte as it was
    memcpy(h.daten, r[0].daten, 4);
    memcpy(h.numbytes, r[0].numbytes, 4);
    EXPECT_TRUE(same(r[0], h));
    EXPECT_EQ(field(r[2].filename), "NEW.ZIP");
    EXPECT_EQ(le32(r[2].numbytes), 77u);
    EXPECT_EQ(l.out.str(), "Finished updating directory entry, removing old files\n");
    // Removing the delivery is the run's last step, not the listing's.
    EXPECT_TRUE(fixture::exists(l.t.in + "new.zip"));
}

TEST(Update, ReplacesTheEntryOfTheSameNameInPlace) {
    listed l(fixture::listing({header_rec(2, 5), entry_rec("FILE.ZIP", "old", 1, 99),
                               entry_rec("file.zip", "lower", 1)}));
    std::string before = l.bytes();
    ASSERT_TRUE(l.update("file.zip", "fresh"));
    auto r = l.recs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(same(r[0], header_rec(2, 5)));  // header unchanged
    EXPECT_EQ(field(r[1].description), "fresh");
    EXPECT_EQ(le16(r[1].numdloads), 0);           // download count starts again
    EXPECT_EQ(field(r[2].description), "lower");  // other software's lower-case entry stays
    EXPECT_EQ(l.bytes().substr(288), before.substr(288));
}

TEST(Update, LowerCaseEntryIsNotTheSameFile) {
    listed l(fixture::listing({header_rec(1), entry_rec("foo.zip", "lower", 1)}));
    ASSERT_TRUE(l.update("foo.zip"));
    auto r = l.recs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(le32(r[0].numbytes), 2u);
    EXPECT_EQ(field(r[2].filename), "FOO.ZIP");
}

TEST(Update, OddLengthListingGetsTheEntryBehindItsLastByte) {
    std::string bytes = fixture::listing({header_rec(1), entry_rec("A.ZIP", "a", 1)}) + "tail";
    listed l(bytes);
    ASSERT_TRUE(l.update("B.ZIP"));
    std::string after = l.bytes();
    ASSERT_EQ(after.size(), bytes.size() + 144);
    EXPECT_EQ(after.substr(288, 4), "tail");
    EXPECT_EQ(after.substr(292, 5), std::string("B.ZIP", 5));
}

TEST(Update, TheHeaderTakesPartInTheSearch) {
    uploadsrec h = header_rec(0);
    bbsfiles::set_field(h.filename, "HDR.ZIP");
    listed l(fixture::listing({h}));
    ASSERT_TRUE(l.update("HDR.ZIP"));
    auto r = l.recs();
    ASSERT_EQ(r.size(), 1u);  // the header itself was replaced
    EXPECT_EQ(field(r[0].upby), "QEL-Tic");
}

TEST(Update, CompletesAnAppendWhoseHeaderWasNotCounted) {
    // A crash between the entry's write and the header's leaves this state.
    listed l(
        fixture::listing({header_rec(1), entry_rec("A.ZIP", "a", 1), entry_rec("B.ZIP", "b", 1)}));
    ASSERT_TRUE(l.update("B.ZIP"));
    auto r = l.recs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(le32(r[0].numbytes), 2u);
    // An entry within the counted ones leaves the header alone.
    ASSERT_TRUE(l.update("A.ZIP"));
    EXPECT_EQ(le32(l.recs()[0].numbytes), 2u);
}

TEST(Update, ListingsThatCannotBeUpdated) {
    const struct {
        const char* what;
        bool present;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"missing", false, "", "Could not open %s, skipping\n"},
        {"empty", true, "", "%s has no header record, skipping\n"},
        {"143 bytes", true, std::string(143, '\xff'), "%s has no header record, skipping\n"},
    };
    for (const auto& c : cases) {
        listed l(c.bytes);
        std::string path = l.t.data + "NODELIST.DIR";
        if (!c.present)
            unlink(path.c_str());
        EXPECT_FALSE(l.update("NEW.ZIP")) << c.what;
        EXPECT_EQ(l.out.str(), dos::format(c.message, {path})) << c.what;
        EXPECT_TRUE(fixture::exists(l.t.in + "NEW.ZIP")) << c.what;
        EXPECT_TRUE(fixture::exists(l.t.in + "T.TIC")) << c.what;
        EXPECT_EQ(fixture::exists(path), c.present);
        if (c.present) {
            EXPECT_EQ(l.bytes(), c.bytes);
        }
    }
}

TEST(Update, AHeaderAtTheLargestCountDoesNotWrap) {
    listed l(fixture::listing({header_rec(0xFFFFFFFFu)}));
    ASSERT_TRUE(l.update("A.ZIP"));
    EXPECT_EQ(le32(l.recs()[0].numbytes), 0xFFFFFFFFu);
}

TEST(Update, ListingOfOnlyTheHeaderGetsItsFirstEntry) {
    listed l(fixture::listing({header_rec(0)}));
    ASSERT_TRUE(l.update("A.ZIP"));
    EXPECT_EQ(l.recs().size(), 2u);
    EXPECT_EQ(le32(l.recs()[0].numbytes), 1u);
}

}  // namespace
