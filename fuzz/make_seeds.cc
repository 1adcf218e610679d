// Writes the seed corpus of every fuzz target, one file an input, under the
// directory given: ticket/, config/, path/ and listing/. Records are built
// field by field with the test fixture, so seeds follow the layouts.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsfiles/records.h"
#include "fixture.h"
#ifdef QEL_ARCHIVE_SEEDS
#include "archive_fixture.h"
#endif

namespace {

using fixture::dos_lines;
using fixture::entry_rec;
using fixture::header_rec;

// Set once by main before its first seeds() call; every seed path is built from it.
std::string out_dir;

// Input i goes to out_dir/target/seed-i, so a seed put in the middle of a list renumbers those
// behind it, and a list that got shorter leaves the higher-numbered files of an earlier run in
// place.
void seeds(const std::string& target, const std::vector<std::string>& inputs) {
    std::string dir = out_dir + "/" + target;
    // The result is not looked at, since on a second run the directory is already there. Only the
    // last level is made, so out_dir has to exist first.
    mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < inputs.size(); ++i)
        fixture::write_file(dir + "/seed-" + std::to_string(i), inputs[i]);
}

// "Desc " and 1018 letters make 1023 characters, so "File" starts at offset 1023 of its line.
std::string ticket_seeds_long_piece() {
    // A description that runs past one read, so its rest begins with a keyword.
    return dos_lines({"Area NODEDIFF", "Desc " + std::string(1018, 'd') + "File EVIL.ZIP"});
}

std::string ticket_across_buffer() {
    // A keyword line that straddles the reader's 8 KiB buffer.
    std::string s;
    while (s.size() < 8180) s += "Path 2:280/464 1734567890 Mon Dec 22 04:38:54 2026 UTC\r\n";
    return s + "File ACROSS.ZIP\r\nArea UTILS\r\n";
}

// The config fuzzer takes the first byte modulo 3: 0 makes the rest QEL-TIC.INI, 1 makes it
// CONFIG.DAT, each beside a sound copy of the other file.
std::string mode(char m, const std::string& bytes) {
    return std::string(1, m) + bytes;
}

// The data directory's field is the 81 bytes from offset 204. A value of 81 characters fills it
// with no NUL; a longer one would run into the bytes behind. A length of 210 cuts inside the
// field, leaving six characters, "C:\BBS" of "C:\BBS\".
std::string config_dat(const std::string& datadir, size_t length = 5660) {
    std::string rec(5660, '\0');
    // The pattern runs from 0x80 to 0xFE and holds no zero, so the only NULs in the record are
    // those of the cleared field.
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(0x80 + i % 0x7F);
    rec.replace(204, 81, std::string(81, '\0'));
    rec.replace(204, datadir.size(), datadir);
    return rec.substr(0, length);
}

// The length goes low byte first, 300 as 2C 01. It has 16 bits, so cfg must stay below 65536 bytes
// or the fuzzer would split the input too early.
std::string both(const std::string& cfg, const std::string& ini) {
    std::string s(1, '\x02');
    s += static_cast<char>(cfg.size() & 0xFF);
    s += static_cast<char>(cfg.size() >> 8);
    return s + cfg + ini;
}

// listing_fuzz's flags: the ticket has LDesc lines, the copy is already in
// place, a .EXT file is there, a group of tickets; in a group, a ticket
// refused before the commit, one with other LDesc text.
constexpr char ldesc = 1, in_place = 2, has_ext = 4, group = 8, refused = 16, other_text = 32;
// Four different bytes with the top bit set, so a swapped byte order or a signed reading changes
// the value.
constexpr uint32_t seed_length = 0x80FF0102u;

std::string le16_bytes(size_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

std::string le32_bytes(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// A ticket of a group behind the first.
struct further {
    char flags;
    std::string name;
    uint32_t time = 1;
    uint32_t length = seed_length;
};

std::string group_input(char flags, const std::string& name, const std::vector<further>& more,
                        const std::vector<bbsfiles::uploadsrec>& recs,
                        const std::string& ext = "") {
    std::string s(1, static_cast<char>(flags | group));
    s += le32_bytes(seed_length);
    s += static_cast<char>(name.size());
    s += name;
    s += static_cast<char>(more.size());
    for (const further& f : more) {
        s += f.flags;
        s += le32_bytes(f.length) + le32_bytes(f.time);
        s += static_cast<char>(f.name.size());
        s += f.name;
    }
    if (flags & has_ext)
        s += le16_bytes(ext.size()) + ext;
    return s + fixture::listing(recs);
}

// The order must match the way listing_fuzz takes its input apart. It reads the name's length
// modulo 13, so a name of 13 characters would count as empty and its bytes would be taken for what
// follows.
std::string listing_input(char flags, const std::string& name,
                          const std::vector<bbsfiles::uploadsrec>& recs,
                          const std::string& tail = "", const std::string& ext = "") {
    std::string s(1, flags);
    for (int i = 0; i < 4; ++i) s += static_cast<char>(seed_length >> (8 * i));
    s += static_cast<char>(name.size());
    s += name;
    // Without the flag the fuzzer expects no length here, so even a zero one would be read as the
    // start of the listing.
    if (flags & has_ext)
        s += le16_bytes(ext.size()) + ext;
    return s + fixture::listing(recs) + tail;
}

// A 15-byte head, the name from offset 0 and the text's length at 13, then the text. The name is
// stored as given, so the caller picks the aligned or the plain form; up to 12 characters leave
// its NUL in place.
std::string ext_rec(const std::string& name, const std::string& text) {
    std::string r(15, '\0');
    r.replace(0, name.size(), name);
    r.replace(13, 2, le16_bytes(text.size()));
    return r + text;
}

// The entry a run over the seed writes, so a second delivery finds it as it is.
bbsfiles::uploadsrec as_filed(bool described, const std::string& aligned = "FILE    .ZIP") {
    bbsfiles::uploadsrec e = entry_rec(aligned, "fuzzed", seed_length, 3);
    bbsfiles::set_le16(e.mask, described ? 0x0800 : 0);
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    out_dir = argv[1];
    const char nul_ticket[] =
        "Area A\r\nFile NUL.ZIP\0hidden\r\nDesc x\x1a"
        "File AFTER.ZIP\r\n";
    mkdir(out_dir.c_str(), 0755);

    seeds("ticket", {dos_lines({"Area NODEDIFF", "File NODEDIFF.A12", "Desc Nodelist difference",
                                "Crc 1A2B3C4D", "Size 1234", "From 2:280/464.0@fidonet",
                                "Pw SECRET", "Origin 2:280/464", "Path 2:280/464 1734567890"}),
                     dos_lines({"AREA utils", "file\tTAB.ZIP", "  Desc leading", "Desc trailing   ",
                                "File  TWO.ZIP"}),
                     "Area LONE\rCR\nFile LAST.ZIP",  // lone CR, last line without a line end
                     std::string(nul_ticket, sizeof nul_ticket - 1), ticket_seeds_long_piece(),
                     ticket_across_buffer(), fixture::pattern_bytes(600, 3),
                     std::string(1023, 'x') + "\nArea EXACT\n"});

    const std::string sound_ini = dos_lines({"[GENERAL]",
                                             "TICDIR C:\\FIDO\\IN",
                                             "ALLOWOVERWRITE No ; say yes",
                                             "[DRIVES]",
                                             "C: /home/bbs/dosc   ; drive C:",
                                             "d\t/mnt/d",
                                             "[AREAS]",
                                             "NODELIST NODEDIFF",
                                             "; old areas",
                                             "",
                                             "UTIL     UTILS ; tools",
                                             "\f",
                                             "ONEWORD",
                                             "[OPTIONS]",
                                             "CHECKCRC YES",
                                             "LOGFILE C:\\LOG\\QEL.LOG ; log",
                                             "[LINKS]",
                                             "2:280/464 SECRET",
                                             "1:2/3@fidonet",
                                             "[areas]",
                                             "SECOND SECTION"});
    std::vector<std::string> many = {"[Areas]"};
    for (int i = 0; i < 479; ++i)
        many.push_back("L" + std::to_string(i) + " A" + std::to_string(i));
    seeds(
        "config",
        {mode(0, sound_ini),
         mode(0, dos_lines({"[general] ", "[GENERAL]", "TICDIRS X", "allowoverwrite", "[AREAS]"})),
         mode(0, dos_lines(many)), mode(0, "[AREAS]\r\nA B\r\nC D"),
         mode(1, config_dat("C:\\BBS\\DATA\\")), mode(1, config_dat(std::string(81, 'D'))),
         mode(1, config_dat("C:\\BBS\\", 210)), both(config_dat("/x/", 300), sound_ini)});

    seeds("path",
          {"*.TIC\nA.TIC\nC:\\FILES\\node\\nodelist.dir", "?.T?C\nb.tic\n\\tmp\\..\\x",
           "*.*\nREAD.ME\nsub\\deeper\\inner.txt", "\nNODEDIFF.A12\nc:FOO",
           "A*.\nAB\nC:\\\\Sub//Deeper\\", "????????.???\n\x80\xff.TIC\nloop\\loop\\LOOP\\a.tic",
           "*\nReadme\nQ:\\UNMAPPED", "0A1B2C3D.TIC\n0a1b2c3d.tic\nC:files"});

    bbsfiles::uploadsrec named_header = header_rec(0);
    bbsfiles::set_field(named_header.filename, "FILE.ZIP");
    bbsfiles::uploadsrec full_count = header_rec(0xFFFFFFFFu);
    const std::string other = ext_rec("OTHER   .ZIP", "other\r\n\x80\xff");
    const std::string text = "fuzzed\r\n  text";
    std::string negative = ext_rec("FILE    .ZIP", "x");
    negative[14] = '\x80';
    seeds("listing",
          {listing_input(0, "FILE.ZIP", {header_rec(0)}),
           listing_input(0, "FILE.ZIP",
                         {header_rec(2, 5), entry_rec("OTHER.ZIP", "o", 1),
                          entry_rec("FILE.ZIP", "old", 9, 99)}),
           // An entry appended by a run cut off before its header counted it.
           listing_input(
               0, "FILE.ZIP",
               {header_rec(1), entry_rec("A.ZIP", "a", 1), entry_rec("FILE    .ZIP", "b", 1)}),
           // Letter case counts; the entry goes over the torn bytes.
           listing_input(0, "file.zip", {header_rec(1), entry_rec("file.zip", "lower", 1)}, "tail"),
           listing_input(0, "FILE.ZIP", {named_header}),
           // A header that claims more than the file holds.
           listing_input(0, "FILE.ZIP", {header_rec(5), entry_rec("FILE.ZIP", "x", 1)}),
           // The first match wins, aligned or plain.
           listing_input(
               0, "README",
               {header_rec(2), entry_rec("README  .   ", "a", 1), entry_rec("README", "p", 1)}),
           listing_input(0, "NEW.ZIP", {full_count, entry_rec("X", "x", 1)}),
           listing_input(0, "FILE.ZIP", {}, std::string(143, '\xff')),
           listing_input(0, "FILE.ZIP", {}, std::string(432, '\xff')),
           listing_input(ldesc, "FILE.ZIP", {header_rec(0)}),
           listing_input(ldesc | has_ext, "FILE.ZIP", {header_rec(0)}, "",
                         other + ext_rec("HALF    .ZIP", "half").substr(0, 17)),
           // The longest text an append writes, cut short: no broken file.
           listing_input(ldesc | has_ext, "FILE.ZIP", {header_rec(0)}, "",
                         other + ext_rec("HALF    .ZIP", std::string(1600, 'h')).substr(0, 900)),
           listing_input(ldesc | has_ext, "FILE.ZIP", {header_rec(1), as_filed(true)}, "",
                         ext_rec("FILE.ZIP", "plain") + other + ext_rec("FILE    .ZIP", "2")),
           listing_input(has_ext, "FILE.ZIP", {header_rec(1), as_filed(true)}, "",
                         other + ext_rec("FILE    .ZIP", text)),
           // Re-deliveries of a file filed just so.
           listing_input(ldesc | in_place | has_ext, "FILE.ZIP", {header_rec(1), as_filed(true)},
                         "", other + ext_rec("FILE    .ZIP", text)),
           listing_input(in_place, "FILE.ZIP", {header_rec(1), as_filed(false)}),
           // .EXT files that do not parse.
           listing_input(ldesc | has_ext, "FILE.ZIP", {header_rec(0)}, "", other + negative),
           listing_input(has_ext, "FILE.ZIP", {header_rec(0)}, "",
                         ext_rec("FILE    .ZIP", std::string(1601, 'x')).substr(0, 900)),
           // Groups: new names appended in order, one of them described.
           group_input(0, "FILE.ZIP", {{ldesc, "A.ZIP"}, {0, "B"}}, {header_rec(0)}),
           // One replaced in place, one new, and one an interrupted append left
           // behind the count, with times before and after the header's.
           group_input(0, "FILE.ZIP", {{0, "NEW.ZIP", 3}, {ldesc, "B.ZIP", 0x80000001u}},
                       {header_rec(2, 5), entry_rec("OTHER.ZIP", "o", 1),
                        entry_rec("FILE.ZIP", "old", 9, 99), entry_rec("B       .ZIP", "b", 1)}),
           // A re-delivery left as it stands beside a new entry.
           group_input(ldesc | in_place | has_ext, "FILE.ZIP", {{in_place, "NEW.ZIP", 7}},
                       {header_rec(1, 5), as_filed(true)}, other + ext_rec("FILE    .ZIP", text)),
           // Text changed, text dropped, text added, and text left, in one commit.
           group_input(ldesc | other_text | has_ext, "A.ZIP",
                       {{0, "B.ZIP"}, {ldesc, "D.ZIP"}, {ldesc | in_place, "C.ZIP"}},
                       {header_rec(3), as_filed(true, "A       .ZIP"),
                        as_filed(true, "B       .ZIP"), as_filed(true, "C       .ZIP")},
                       ext_rec("A       .ZIP", "a") + other + ext_rec("B.ZIP", "b") +
                           ext_rec("C       .ZIP", text) + ext_rec("B       .ZIP", "b2")),
           // A ticket refused before the commit, and a name the group has already.
           group_input(refused, "FILE.ZIP", {{0, "NEW.ZIP"}, {ldesc, "file.zip"}, {0, "LAST"}},
                       {header_rec(1), entry_rec("NEW.ZIP", "n", 1)}),
           group_input(0, "FILE.ZIP", {{0, "NEW.ZIP"}}, {}),
           group_input(ldesc | has_ext, "FILE.ZIP", {{ldesc, "NEW.ZIP"}}, {header_rec(0)},
                       other + negative),
           // Eight into a header that claims more than the file holds.
           group_input(0, "FILE.ZIP",
                       {{0, "F1"},
                        {ldesc, "F2"},
                        {0, "F3"},
                        {0, "F4", 9},
                        {ldesc, "F5"},
                        {0, "F6"},
                        {0, "F7.Z"}},
                       {header_rec(9, 2), entry_rec("F3", "3", 1), entry_rec("F6", "6", 1)})});

    const std::string diz =
        "\x1b[1;33m\xda\xc4 Tool 1.0 \xc4\xbf\x1b[0m\r\n\tline two\f\r\n\x1aSAUCE00";
    std::vector<std::string> diz_seeds = {diz, std::string(3000, '\n') + "late"};
#ifdef QEL_ARCHIVE_SEEDS
    using fixture::archive_kind;
    using fixture::archive_of;
    for (archive_kind k : {archive_kind::zip, archive_kind::zip_stored, archive_kind::seven_zip,
                           archive_kind::tar, archive_kind::tar_gz, archive_kind::zip_encrypted})
        diz_seeds.push_back(archive_of(k, {{"README.TXT", "read me"}, {"FILE_ID.DIZ", diz}}));
    diz_seeds.push_back(archive_of(archive_kind::zip, {{"./desc.sdi", diz}}));
    diz_seeds.push_back(archive_of(archive_kind::zip, {{"DIR/FILE_ID.DIZ", diz}}));
    diz_seeds.push_back(
        archive_of(archive_kind::zip, {{"DESC.SDI", "sdi"}, {"\\file_id.diz", diz}}));
#endif
    seeds("diz", diz_seeds);
    return 0;
}
