// Descriptions from archives: the cleaning of a FILE_ID.DIZ, and which member
// of which archive gives it, read in-process and in the limited child.
#include "bbsfiles/diz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "archive_fixture.h"
#include "dos/archive_member.h"
#include "fixture.h"

namespace {

using bbsfiles::clean_diz;
using fixture::archive_kind;
using fixture::archive_of;
using lines = std::vector<std::string>;

// Each row goes through clean_diz alone, so this test needs no archive library. In the row with
// intermediate bytes, "ESC[2 @b" loses "2" and the blank as bytes in 0x20-0x3F, then "@" (0x40) as
// the final byte, and only "b" is left.
TEST(Diz, Cleaning) {
    const struct {
        const char* what;
        // A std::string, since a row may hold a NUL: that row gives its length, 8, or the text
        // would end behind "a". The literal with "7b" behind an ESC is split because a hex escape
        // takes every hex digit that follows it.
        std::string raw;
        lines want;
    } cases[] = {
        {"DOS lines", "First\r\nSecond\r\n", {"First", "Second"}},
        {"no line end at the end", "One\nTwo", {"One", "Two"}},
        {"empty lines at start and end go, inner ones stay",
         "\r\n\r\n  A\r\n\r\nB\r\n\r\n\r\n",
         {"  A", "", "B"}},
        {"only empty lines and blanks", "\r\n  \r\n\t\r\n\f\r\n", {}},
        {"nothing", "", {}},
        {"Ctrl-Z ends it, SAUCE behind", "Text\r\n\x1aSAUCE00 title", {"Text"}},
        {"ANSI colours go", "\x1b[1;33mYellow\x1b[0m plain\x1b[K", {"Yellow plain"}},
        {"cursor moves with intermediate bytes go", "a\x1b[2 @b\x1b[?25hc", {"abc"}},
        {"a sequence broken by a line end", "x\x1b[31\r\ny", {"x", "y"}},
        {"any other ESC goes alone",
         "a\x1b"
         "7b\x1b",
         {"a7b"}},
        {"tab and form feed become blanks", "a\tb\fc\t\t", {"a b c"}},
        {"control bytes and DEL go",
         std::string("a\0b\x01\x7f"
                     "c\x08",
                     8),
         {"abc"}},
        {"CP437 box bytes stay",
         "\xda\xc4\xc4\xbf\r\n\xb3\x80\xff\xb3\r\n\xc0\xc4\xc4\xd9",
         {"\xda\xc4\xc4\xbf", "\xb3\x80\xff\xb3", "\xc0\xc4\xc4\xd9"}},
        {"trailing blanks go, leading stay", "   centred   \r\n", {"   centred"}},
        {"lines cut to 78", std::string(100, 'w'), {std::string(78, 'w')}},
        {"a first line blank up to 78 is an empty line at the start",
         std::string(80, ' ') + "x\r\nSecond",
         {"Second"}},
        {"a line cut to 78 loses the blanks it then ends in",
         std::string(70, 'a') + std::string(8, ' ') + "tail",
         {std::string(70, 'a')}},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_diz(c.raw), c.want) << c.what;

    // 30 lines with text, none empty, so only the limit of 20 can shorten them.
    std::string many;
    for (int i = 1; i <= 30; ++i) many += "Line " + std::to_string(i) + "\r\n";
    lines first20 = clean_diz(many);
    ASSERT_EQ(first20.size(), 20u);
    EXPECT_EQ(first20.front(), "Line 1");
    EXPECT_EQ(first20.back(), "Line 20");
    // An empty twentieth line is no last line: the text ends before it.
    std::string gap;
    for (int i = 1; i <= 19; ++i) gap += "Line " + std::to_string(i) + "\r\n";
    lines nineteen = clean_diz(gap + "\r\nLine 21\r\n");
    ASSERT_EQ(nineteen.size(), 19u);
    EXPECT_EQ(nineteen.back(), "Line 19");
}

// The archive as the copy's descriptor gives it.
struct archive_file {
    // Declared before f, so f is destroyed first and the descriptor is closed while the tree still
    // stands.
    fixture::tree t;
    dos::file f;
    explicit archive_file(const std::string& bytes) {
        fixture::write_file(t.root + "/A", bytes);
        f = dos::file(open((t.root + "/A").c_str(), O_RDONLY | O_CLOEXEC));
    }
};

// CR LF line ends and an indented second line, so a match with diz_lines shows that the text was
// cleaned and its leading blanks kept.
const std::string diz = "Great tool 1.0\r\n  does things\r\n";
const lines diz_lines = {"Great tool 1.0", "  does things"};

TEST(Diz, WhichMemberOfWhichArchive) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    // README.TXT stands first, so the reader has to pass over a member to reach the description.
    std::string zip = archive_of(archive_kind::zip, {{"README.TXT", "x"}, {"FILE_ID.DIZ", diz}});
    // Stored, not deflated: the text must stand in the archive as it is for the find below to hit
    // it.
    std::string damaged = archive_of(archive_kind::zip_stored, {{"FILE_ID.DIZ", diz}});
    // The DIZ's bytes, stored as they are, no longer match their CRC.
    damaged[damaged.find("Great")] = 'g';
    // The same behind the 64 KiB the text is taken from.
    std::string longer;
    // At least 80 KiB (81920 bytes), so that the byte changed below, at 70 KiB (71680), lies
    // inside the member but behind the 65536 bytes kept.
    for (int i = 1; longer.size() < (80 << 10); ++i) longer += "Line " + std::to_string(i) + "\r\n";
    std::string damaged_late = archive_of(archive_kind::zip_stored, {{"FILE_ID.DIZ", longer}});
    // One flipped bit in text that is never shown. The reading must still fail, which proves the
    // member is read to its end and its CRC checked before any line is given.
    damaged_late[damaged_late.find(longer) + (70 << 10)] ^= 1;
    std::string too_long;
    // Runs on while the size equals the limit, so the member ends up longer than 1 MiB by at least
    // a byte.
    for (int i = 1; too_long.size() <= bbsfiles::diz_most_bytes; ++i)
        too_long += "Line " + std::to_string(i) + "\r\n";
    const struct {
        const char* what;
        std::string bytes;
        lines want;
        // Only the start of the reason, since a library's message goes on with details such as CRC
        // values. An empty string matches any reason, so for the rows with lines `want` is what
        // decides.
        std::string why_not;
    } cases[] = {
        {"ZIP with a root FILE_ID.DIZ", zip, diz_lines, ""},
        {"lower-case name", archive_of(archive_kind::zip, {{"file_id.diz", diz}}), diz_lines, ""},
        {"DESC.SDI alone",
         archive_of(archive_kind::zip, {{"desc.sdi", "From SDI\r\n"}}),
         {"From SDI"},
         ""},
        {"FILE_ID.DIZ wins over a DESC.SDI before it",
         archive_of(archive_kind::zip, {{"DESC.SDI", "From SDI\r\n"}, {"FILE_ID.DIZ", diz}}),
         diz_lines, ""},
        {"FILE_ID.DIZ wins over a DESC.SDI behind it",
         archive_of(archive_kind::zip, {{"FILE_ID.DIZ", diz}, {"DESC.SDI", "From SDI\r\n"}}),
         diz_lines, ""},
        {"./NAME is at the root", archive_of(archive_kind::tar, {{"./FILE_ID.DIZ", diz}}),
         diz_lines, ""},
        {"/NAME is at the root", archive_of(archive_kind::tar, {{"/FILE_ID.DIZ", diz}}), diz_lines,
         ""},
        {"\\NAME is at the root", archive_of(archive_kind::tar, {{"\\FILE_ID.DIZ", diz}}),
         diz_lines, ""},
        {"in a subfolder only",
         archive_of(archive_kind::zip, {{"DOCS/FILE_ID.DIZ", diz}, {"DOCS\\DESC.SDI", diz}}),
         {},
         "no FILE_ID.DIZ or DESC.SDI at its root"},
        {"7z", archive_of(archive_kind::seven_zip, {{"A.EXE", "MZ"}, {"FILE_ID.DIZ", diz}}),
         diz_lines, ""},
        {"tar", archive_of(archive_kind::tar, {{"FILE_ID.DIZ", diz}}), diz_lines, ""},
        {"tar.gz", archive_of(archive_kind::tar_gz, {{"FILE_ID.DIZ", diz}}), diz_lines, ""},
        {"damaged ZIP", damaged, {}, "its FILE_ID.DIZ is damaged: ZIP bad CRC: 0x"},
        {"damaged behind the first 64 KiB",
         damaged_late,
         {},
         "its FILE_ID.DIZ is damaged: ZIP bad CRC: 0x"},
        {"longer than 1 MiB",
         archive_of(archive_kind::zip, {{"FILE_ID.DIZ", too_long}}),
         {},
         "its FILE_ID.DIZ is longer than 1 MiB"},
        {"a DESC.SDI cut short",
         archive_of(archive_kind::tar, {{"DESC.SDI", diz}}).substr(0, 512 + 10),
         {},
         "its DESC.SDI is damaged: "},
        {"encrypted ZIP",
         archive_of(archive_kind::zip_encrypted, {{"FILE_ID.DIZ", diz}}),
         {},
         "it is encrypted"},
        {"empty lines only",
         archive_of(archive_kind::zip, {{"FILE_ID.DIZ", "\r\n\r\n \r\n"}}),
         {},
         "its FILE_ID.DIZ holds no text"},
        {"no archive", "Just some text, no archive at all.\r\n", {}, "Unrecognized archive format"},
        {"an empty file", "", {}, "Unrecognized archive format"},
    };
    for (const auto& c : cases) {
        archive_file a(c.bytes);
        bbsfiles::diz_text d = bbsfiles::diz_of(a.f);
        EXPECT_EQ(d.lines, c.want) << c.what;
        // Both sides are cut to the expected length; the full reason is printed when they differ.
        EXPECT_EQ(d.why_not.substr(0, c.why_not.size()), c.why_not) << c.what << ": " << d.why_not;
        // The child gives the same answer.
        bbsfiles::diz_text child = bbsfiles::read_diz(a.f);
        // Read again through the same descriptor, and compared with the in-process answer in full,
        // not by its start: encoding, the pipe and the second cleaning must change neither lines
        // nor reason.
        EXPECT_EQ(child.lines, d.lines) << c.what;
        EXPECT_EQ(child.why_not, d.why_not) << c.what;
    }
}

// Where a member's stored data lies in an archive whose headers stand before
// their data, as ZIP's and tar's do: from behind its header to the next
// member's header (a ZIP's data descriptor included), or the data's end in a
// tar. None for the formats that hide it (compressed streams, 7z).
struct member_span {
    // Half open: `start` is the offset of the first data byte, `end` the one behind the last.
    size_t start = 0, end = 0;
};

// Low byte first: 0x2C 0x01 gives 300. The casts keep a byte past 0x7F from turning negative where
// char is signed. The caller must see to it that at + 1 lies inside the string.
uint16_t le16_at(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

// `size` is the member's unpacked length and serves only the tar branch; a ZIP's end is found from
// the header that follows.
std::optional<member_span> span_of(archive_kind kind, const std::string& a, const std::string& name,
                                   size_t size) {
    if (kind == archive_kind::tar) {
        // A tar header begins with the member's name, padded with NULs, so the match is the start
        // of the header. The header takes one block of 512 bytes and the data follows.
        size_t at = a.find(name + '\0');
        return member_span{at + 512, at + 512 + size};
    }
    if (kind != archive_kind::zip && kind != archive_kind::zip_stored)
        return std::nullopt;
    const std::string local("PK\x03\x04", 4);
    // Walks the local file headers. The name stands 30 bytes into each, so a header of another
    // member is passed over, and the search goes on one byte further.
    for (size_t at = a.find(local); at != std::string::npos; at = a.find(local, at + 1)) {
        if (a.compare(at + 30, name.size(), name) != 0)
            continue;
        // The lengths of the name and of the extra field stand at offsets 26 and 28, and both
        // fields come before the data. For FILE_ID.DIZ (11 bytes) without an extra field the data
        // starts at at + 41.
        size_t start = at + 30 + le16_at(a, at + 26) + le16_at(a, at + 28);
        // The next local header, or the central directory's first when this is the last member. A
        // search that finds nothing gives npos, the largest value, so min takes the other.
        size_t next = std::min(a.find(local, start), a.find(std::string("PK\x01\x02", 4), start));
        return member_span{start, next};
    }
    return std::nullopt;
}

// A member counts only when read to its end: an archive cut short, at every
// length across the member's data, gives the whole description or none, and
// none whenever the cut leaves any of that data out, even behind the first
// 64 KiB the text is taken from.
TEST(Diz, ACutArchiveGivesTheWholeDescriptionOrNone) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    // 12 lines, fewer than the 20 kept, so a missing last line would show in the comparison.
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "Line " + std::to_string(i) + " of the text\r\n";
    std::string longer;
    // Just over 65 KiB, so the member runs on behind the 64 KiB kept, and cuts in that tail are
    // tried too.
    for (int i = 1; longer.size() < (65 << 10); ++i) longer += "Line " + std::to_string(i) + "\r\n";
    const struct {
        const char* what;
        archive_kind kind;
        std::string name;
        // Refers to `text` or `longer` above, which must outlive the table and stay unchanged
        // while it is in use.
        const std::string& bytes;
    } cases[] = {
        {"stored ZIP", archive_kind::zip_stored, "FILE_ID.DIZ", text},
        {"deflated ZIP", archive_kind::zip, "FILE_ID.DIZ", text},
        {"stored ZIP, DESC.SDI", archive_kind::zip_stored, "DESC.SDI", text},
        {"tar", archive_kind::tar, "FILE_ID.DIZ", text},
        {"tar.gz", archive_kind::tar_gz, "FILE_ID.DIZ", text},
        {"7z", archive_kind::seven_zip, "FILE_ID.DIZ", text},
        {"stored ZIP, member longer than is kept", archive_kind::zip_stored, "FILE_ID.DIZ", longer},
        {"deflated ZIP, member longer than is kept", archive_kind::zip, "FILE_ID.DIZ", longer},
        {"tar, member longer than is kept", archive_kind::tar, "FILE_ID.DIZ", longer},
    };
    // One file, cut anew for each reading: the descriptor of the copy.
    fixture::tree t;
    const std::string path = t.root + "/A";
    fixture::write_file(path, "");
    // Open for writing as well, since each round rewrites the file through this descriptor; the
    // readings then use the same one.
    dos::file cut_file(open(path.c_str(), O_RDWR | O_CLOEXEC));
    for (const auto& c : cases) {
        // A member on either side, so cuts fall before, inside and behind the description, and a
        // ZIP has a local header behind the data for span_of to find.
        const std::string a = archive_of(
            c.kind, {{"README.TXT", std::string(300, 'r')}, {c.name, c.bytes}, {"Z.TXT", "zz"}});
        // What a complete reading gives: the same 64 KiB limit, then the same cleaning.
        const lines whole = clean_diz(c.bytes.substr(0, bbsfiles::diz_max_bytes));
        std::optional<member_span> span = span_of(c.kind, a, c.name, c.bytes.size());
        // Without a span only the rule of all or nothing can be checked, so that is allowed for
        // the short text alone. The length tells the two texts apart.
        ASSERT_TRUE(span || c.bytes.size() == text.size()) << c.what;
        // Byte by byte near the ends of the member's data and of the archive,
        // in strides over the long stretches between.
        auto near = [&](size_t cut, size_t at) { return cut + 1024 >= at && cut <= at + 1024; };
        size_t reads = 0;
        for (size_t cut = 0; cut < a.size(); ++cut) {
            // Under 4096 bytes every length is tried. In a longer archive, those within 1024 bytes
            // of its end or of either end of the data are, and elsewhere those divisible by 61.
            bool dense = a.size() < 4096 || near(cut, a.size()) ||
                         (span && (near(cut, span->start) || near(cut, span->end)));
            if (!dense && cut % 61 != 0)
                continue;
            // Sets the length first, then writes all of the bytes from offset 0, so the file holds
            // exactly the first `cut` bytes whatever the round before left. Neither call moves the
            // descriptor's offset.
            ASSERT_EQ(ftruncate(cut_file.number(), static_cast<off_t>(cut)), 0);
            ASSERT_EQ(pwrite(cut_file.number(), a.data(), cut, 0), static_cast<ssize_t>(cut));
            bbsfiles::diz_text d = bbsfiles::diz_of(cut_file);
            ++reads;
            // Holds for cuts outside the data as well: there a description may or may not come,
            // but never part of one.
            if (!d.lines.empty()) {
                ASSERT_EQ(d.lines, whole) << c.what << ", cut at " << cut;
            }
            // `cut` counts the bytes kept. At span->start the header is there and no data, so the
            // member is found but damaged; at span->end its data is complete, so that length is
            // left out.
            if (span && cut >= span->start && cut < span->end) {
                const std::string damaged = "its " + c.name + " is damaged: ";
                ASSERT_EQ(d.lines, lines{}) << c.what << ", cut at " << cut;
                ASSERT_EQ(d.why_not.substr(0, damaged.size()), damaged)
                    << c.what << ", cut at " << cut << ": " << d.why_not;
            }
            // The child gives the same answer, here at the middle of the data.
            if (span && cut == (span->start + span->end) / 2) {
                bbsfiles::diz_text child = bbsfiles::read_diz(cut_file);
                EXPECT_EQ(child.lines, d.lines) << c.what;
                EXPECT_EQ(child.why_not, d.why_not) << c.what;
            }
        }
        // An archive that came out tiny would pass the loop hardly tested; the count makes such a
        // row fail.
        EXPECT_GT(reads, 200u) << c.what;
        archive_file uncut(a);
        // Needed beside the loop: a reader that never gave a description would pass each cut, and
        // fails here.
        EXPECT_EQ(bbsfiles::diz_of(uncut.f).lines, whole) << c.what;
    }
}

TEST(Diz, TheTextIsTakenFromTheFirst64KiB) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    std::string big;
    // The shift binds tighter than the comparison, so this fills up to 100 KiB.
    for (int i = 1; big.size() < 100 << 10; ++i) big += "Line " + std::to_string(i) + "\r\n";
    archive_file a(archive_of(archive_kind::zip, {{"FILE_ID.DIZ", big}}));
    lines got = bbsfiles::read_diz(a.f).lines;
    // The text must be taken though the member is longer than what is kept: being over 64 KiB is
    // no failure, only being over 1 MiB is.
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got.back(), "Line 20");
    // Text behind the first 64 KiB is never reached.
    archive_file late(archive_of(archive_kind::zip,
                                 {{"FILE_ID.DIZ", std::string(65536, '\n') + "Too late\r\n"}}));
    // The 65536 line feeds fill the kept part exactly, so "Too late" starts at the first byte
    // dropped. What is kept cleans to no lines, and the reason is the one for an empty text, not
    // for one too long.
    bbsfiles::diz_text d = bbsfiles::read_diz(late.f);
    EXPECT_EQ(d.lines, lines{});
    EXPECT_EQ(d.why_not, "its FILE_ID.DIZ holds no text");
}

TEST(Diz, TheDescriptorsOffsetStaysWhereItWas) {
    if (!dos::archives_readable())
        GTEST_SKIP() << "built without libarchive";
    archive_file a(archive_of(archive_kind::zip, {{"FILE_ID.DIZ", diz}}));
    // Neither 0 nor the end: a reader that started at the current offset would miss the archive's
    // first 7 bytes, and one that rewound or read on would leave another offset behind.
    ASSERT_TRUE(a.f.seek(7));
    // A child shares the offset of a descriptor it inherits, so a reading there could move it for
    // the parent as well; both ways of reading are tried before the offset is looked at.
    EXPECT_EQ(bbsfiles::read_diz(a.f).lines, diz_lines);
    EXPECT_EQ(bbsfiles::diz_of(a.f).lines, diz_lines);
    // Taken out of the dos::file so that lseek can ask for its offset; from here the test closes
    // it itself.
    int fd = a.f.release();
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7);
    close(fd);
}

}  // namespace
