// Replaces lines through the whole run: what a pattern retires from one
// listing, the settings that allow it, and what --check predicts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <ctime>
#include <functional>

#include "bbsfiles/entry.h"
#include "bbsfiles/records.h"
#include "fixture.h"

namespace {

using bbsfiles::field;
using bbsfiles::le32;
using fixture::exists;
using fixture::read_file;
using fixture::write_file;

// Old files date from 2020, so a delivery made now is newer than each.
constexpr time_t old_time = 1577836800;

void set_mtime(const std::string& path, time_t when) {
    // Both times are set, the access time and the modification time. AT_SYMLINK_NOFOLLOW dates a
    // symbolic link itself and not the file it points to, which the --check test needs when it
    // puts a link in the place of NODEDIFF.A05. A failed ASSERT here returns from this helper
    // only; the calling test goes on.
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The mask is what marks an entry as having text in the .EXT file. In the listing built below
// NODEDIFF.A12 and README.TXT are marked, while NODELIST.A05 has a text there with no mark on its
// entry.
bbsfiles::uploadsrec described(const std::string& name, const std::string& desc) {
    bbsfiles::uploadsrec e = fixture::entry_rec(name, desc, 100);
    bbsfiles::set_le16(e.mask, bbsfiles::mask_extended);
    return e;
}

// The NODELIST listing every row starts from: six counted entries and one
// behind the count, each with its file; two with extended descriptions.
struct bbs {
    fixture::tree t;
    // This field and the two after it are read once, by build(). A test changes them before that
    // call; afterwards it has to write a new ini itself. The defaults allow retirement: Replaces
    // is switched on and the link that deliver() names is listed with its password.
    std::vector<std::string> options = {"[OPTIONS]", "REPLACES Yes"};
    std::vector<std::string> links = {"[LINKS]", "1:2/3 PW"};
    std::string area_line = "NODELIST NODEDIFF";

    void build() {
        // The standard tree comes first, as the ini, the listing and the texts written below take
        // the place of what it set up.
        t.standard();
        // With ALLOWOVERWRITE off, a delivery whose name is already taken by a different file is
        // refused. Rows that deliver such a name have to remove the old file first.
        std::vector<std::string> ini = {"[GENERAL]", "TICDIR " + t.in, "ALLOWOVERWRITE No"};
        ini.insert(ini.end(), options.begin(), options.end());
        ini.insert(ini.end(), links.begin(), links.end());
        ini.insert(ini.end(), {"[AREAS]", area_line, "UTIL UTILS"});
        t.ini(ini);
        // The header counts 6 entries although seven follow, so NODEDIFF.A01 lies behind the
        // count. It is not a listed entry, and the next entry added takes its record.
        auto header = fixture::header_rec(6, 1234567);
        bbsfiles::set_field(header.description, "header text");
        write_file(t.data + "NODELIST.DIR",
                   fixture::listing({header, fixture::entry_rec("NODEDIFF.A05", "day 5", 100),
                                     described("NODEDIFF.A12", "day 12"),
                                     fixture::entry_rec("NODELIST.A05", "list 5", 100),
                                     described("README  .TXT", "read me"),
                                     fixture::entry_rec("NODEDIF2.ZIP", "other", 100),
                                     fixture::entry_rec("ND      .A  ", "short", 100),
                                     fixture::entry_rec("NODEDIFF.A01", "behind", 100)}));
        // The texts stand in another order than the entries, so what ext_names() returns is
        // compared with all_ext, not with the order of the listing.
        write_file(t.data + "NODELIST.EXT", fixture::ext_record("NODEDIFF.A12", "Twelve.") +
                                                fixture::ext_record("README  .TXT", "Read it.") +
                                                fixture::ext_record("NODELIST.A05", "List five."));
        for (const char* f : {"NODEDIFF.A05", "NODEDIFF.A12", "NODELIST.A05", "README.TXT",
                              "NODEDIF2.ZIP", "ND.A", "NODEDIFF.A01"}) {
            // Files carry the plain name where the listing may have the aligned one: ND.A on disk
            // is "ND      .A  " in its entry. They are dated 2020, since a wildcard leaves a file
            // newer than the delivery alone and these would otherwise all be a few moments old.
            write_file(t.node + f, std::string("old ") + f);
            set_mtime(t.node + f, old_time);
        }
    }

    void deliver(const std::string& ticket, const std::string& file,
                 const std::vector<std::string>& replaces,
                 const std::vector<std::string>& extra = {"From 1:2/3", "Pw PW"}) {
        // The default `extra` lines match the one link in `links`, so the ticket passes the link
        // check. A test of a refusal gives its own From and Pw lines instead. The delivered file
        // is dated by its writing, which makes it newer than the 2020 files.
        std::vector<std::string> lines = {"Area NODEDIFF", "File " + file, "Desc new"};
        lines.insert(lines.end(), extra.begin(), extra.end());
        for (const std::string& r : replaces) lines.push_back("Replaces " + r);
        write_file(t.in + ticket, fixture::dos_lines(lines));
        write_file(t.in + file, "new " + file);
    }

    std::vector<std::string> listed() {
        auto recs = fixture::read_listing(t.data + "NODELIST.DIR");
        std::vector<std::string> names;
        // The smaller of the count and the records present ends the loop, so an entry behind the
        // count is left out and a count too high for the file does no harm. Record 0 is the header
        // and has to be there.
        for (size_t i = 1; i <= le32(recs[0].numbytes) && i < recs.size(); ++i)
            names.emplace_back(field(recs[i].filename));
        return names;
    }
    std::vector<std::string> ext_names() {
        std::string e = read_file(t.data + "NODELIST.EXT");
        std::vector<std::string> names;
        // A record is a 13-byte name ended by a zero byte, two bytes of text length with the low
        // byte first, then the text. Length bytes 7 and 0 put the next record 15 + 7 = 22 bytes
        // on. Fewer than 15 bytes at the end cannot hold a record's head and end the walk.
        for (size_t at = 0; at + 15 <= e.size();) {
            names.emplace_back(e.c_str() + at);
            // The casts to uint8_t matter: a length byte of 128 or more in a signed char would
            // turn negative and send the position backwards.
            at += 15 + (static_cast<uint8_t>(e[at + 13]) | static_cast<uint8_t>(e[at + 14]) << 8);
        }
        return names;
    }
};

// The lines Replaces adds to a run, each without its line end.
std::vector<std::string> replaces_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // When the last line has no line end, `end` is npos and the count is still larger than
        // what is left, so substr takes the rest.
        std::string line = out.substr(at, end - at);
        // "Could not" is among the prefixes so that a failure nobody expected appears as an extra
        // line and fails the comparison. "Not retiring" is not, as that line belongs to the log;
        // the test of the date guard looks for it on the console by itself.
        for (const char* p : {"Removed ", "Replaces ", "Not removing ", "Could not"})
            if (line.rfind(p, 0) == 0)
                lines.push_back(line);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// The order is that of the records, and entries are compared in it. NODEDIFF.A01 is missing here
// because it lies behind the count, but it is in all_files, since its file does exist.
const std::vector<std::string> all_listed = {"NODEDIFF.A05", "NODEDIFF.A12", "NODELIST.A05",
                                             "README  .TXT", "NODEDIF2.ZIP", "ND      .A  "};
const std::vector<std::string> all_files = {"ND.A",         "NODEDIF2.ZIP", "NODEDIFF.A01",
                                            "NODEDIFF.A05", "NODEDIFF.A12", "NODELIST.A05",
                                            "README.TXT"};
const std::vector<std::string> all_ext = {"NODEDIFF.A12", "README  .TXT", "NODELIST.A05"};

// The order of what remains is kept, so the result can stand for a listing or an .EXT file after a
// removal. A name in `gone` that is not in `v` changes nothing.
std::vector<std::string> without(std::vector<std::string> v, const std::vector<std::string>& gone) {
    for (const std::string& g : gone) v.erase(std::remove(v.begin(), v.end(), g), v.end());
    return v;
}
// The result is sorted, which suits the names of a directory but not a listing, where order
// counts. A name already there would be added a second time, so the caller looks first when that
// can happen.
std::vector<std::string> with(std::vector<std::string> v, const std::vector<std::string>& more) {
    v.insert(v.end(), more.begin(), more.end());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Replaces, PatternsAgainstOneListing) {
    // The rows hold these rules. A name without wildcards need not resemble the delivered one:
    // README.NEW retires README.TXT. A wildcard has to match the delivered name and keep a literal
    // in its name part, or it is too broad. A pattern that breaks a rule gets a line and is
    // ignored, and the delivery is filed all the same.
    const struct {
        const char* what;
        std::string file;  // delivered
        std::vector<std::string> replaces;
        std::vector<std::string> listed_gone;  // entries retired
        std::vector<std::string> files_gone;   // files deleted from the BBS directory
        std::vector<std::string> ext_gone;
        std::vector<std::string> lines;
        // Called once the listing is built and T.TIC is in the inbound, so a setup can change the
        // listing, the old files and the date of the delivered file alike.
        std::function<void(bbs&)> setup = nullptr;
        std::vector<std::string> also_filed = {};   // by an earlier ticket of the run
        // Left empty, the expected listing is worked out in the loop below. A row whose delivery
        // changes the form or the place of an entry spells the list out.
        std::vector<std::string> listed = {};       // when not the old ones less those gone
        std::vector<std::string> files_extra = {};  // put there by the setup
    } cases[] = {
        {"exact name",
         "NODEDIFF.A19",
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"Removed NODEDIFF.A12, replaced by NODEDIFF.A19"}},
        {"? in the extension, never past the count",
         "NODEDIFF.A19",
         {"NODEDIFF.A??"},
         {"NODEDIFF.A05", "NODEDIFF.A12"},
         {"NODEDIFF.A05", "NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"Removed NODEDIFF.A05, replaced by NODEDIFF.A19",
          "Removed NODEDIFF.A12, replaced by NODEDIFF.A19"}},
        {"* in the extension",
         "NODEDIFF.A19",
         {"NODEDIFF.A*"},
         {"NODEDIFF.A05", "NODEDIFF.A12"},
         {"NODEDIFF.A05", "NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"Removed NODEDIFF.A05, replaced by NODEDIFF.A19",
          "Removed NODEDIFF.A12, replaced by NODEDIFF.A19"}},
        {"* in the name part",
         "NODELIST.A19",
         {"NODEL*.A*"},
         {"NODELIST.A05"},
         {"NODELIST.A05"},
         {"NODELIST.A05"},
         {"Removed NODELIST.A05, replaced by NODELIST.A19"}},
        {"* not at the end of its part",
         "NODEDIFF.A19",
         {"NODE*FF.A12", "NODEDIFF.*2"},
         {},
         {},
         {},
         {"Replaces NODE*FF.A12 in T.TIC is not a file name, ignored",
          "Replaces NODEDIFF.*2 in T.TIC is not a file name, ignored"}},
        {"letter case ignored, the delivered name spelt in lower case",
         "nodediff.a19",
         {"nodediff.a1?"},
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"Removed NODEDIFF.A12, replaced by nodediff.a19"}},
        {"an aligned old entry by its plain name",
         "README.NEW",
         {"README.TXT"},
         {"README  .TXT"},
         {"README.TXT"},
         {"README  .TXT"},
         {"Removed README.TXT, replaced by README.NEW"}},
        {"? never matches the aligned form's padding", "ND.AB", {"ND.A?"}, {}, {}, {}, {}},
        {"the delivered name's other form: only the entry goes",
         "ND.A",
         {"ND.*"},
         {"ND      .A  "},
         {},
         {},
         {"Removed ND.A, replaced by ND.A"},
         [](bbs& b) {
             // The plain form first, so it is the entry the delivery
             // updates; its file long gone.
             unlink((b.t.node + "ND.A").c_str());
             // The plain ND.A becomes record 1 and the count goes from 6 to 7, so two entries now
             // have one name, in different forms. The file had to go first: ALLOWOVERWRITE is off,
             // and an ND.A already in the directory would keep the delivery out.
             auto recs = fixture::read_listing(b.t.data + "NODELIST.DIR");
             recs.insert(recs.begin() + 1, fixture::entry_rec("ND.A", "plain", 100));
             bbsfiles::set_le32(recs[0].numbytes, 7);
             write_file(b.t.data + "NODELIST.DIR", fixture::listing(recs));
         },
         {},
         // The first entry of the name is the delivery's, now in the aligned form.
         {"ND      .A  ", "NODEDIFF.A05", "NODEDIFF.A12", "NODELIST.A05", "README  .TXT",
          "NODEDIF2.ZIP"}},
        {"a wildcard that does not match the delivered name",
         "NODEDIFF.A19",
         {"NODELIST.*", "README.*"},
         {},
         {},
         {},
         {"Replaces NODELIST.* in T.TIC is too broad, ignored",
          "Replaces README.* in T.TIC is too broad, ignored"}},
        {"no literal in the name part",
         "NODEDIFF.A19",
         {"*.A19", "????????.A*", "*.*"},
         {},
         {},
         {},
         {"Replaces *.A19 in T.TIC is too broad, ignored",
          "Replaces ????????.A* in T.TIC is too broad, ignored",
          "Replaces *.* in T.TIC is too broad, ignored"}},
        {"invalid names",
         "NODEDIFF.A19",
         {"NODEDIFF.A123", "NODEDIFFX.A12", "NODE DIF.A12", "NODEDIFF.", "", "OLD.TIC"},
         {},
         {},
         {},
         {"Replaces NODEDIFF.A123 in T.TIC is not a file name, ignored",
          "Replaces NODEDIFFX.A12 in T.TIC is not a file name, ignored",
          "Replaces NODE DIF.A12 in T.TIC is not a file name, ignored",
          "Replaces NODEDIFF. in T.TIC is not a file name, ignored",
          "Replaces  in T.TIC is not a file name, ignored",
          "Replaces OLD.TIC in T.TIC is not a file name, ignored"}},
        {"paths and devices; only the first eight lines count",
         "NODEDIFF.A19",
         {"..\\NODEDIFF.A12", "C:NODEDIFF.A12", "SUB/NODEDIFF.A12", "\\NODEDIFF.A12", "CON",
          "NUL.A12", "COM1.*", "..", "NODEDIFF.A12"},
         {},
         {},
         {},
         {"Replaces ..\\NODEDIFF.A12 in T.TIC is not a file name, ignored",
          "Replaces C:NODEDIFF.A12 in T.TIC is not a file name, ignored",
          "Replaces SUB/NODEDIFF.A12 in T.TIC is not a file name, ignored",
          "Replaces \\NODEDIFF.A12 in T.TIC is not a file name, ignored",
          "Replaces CON in T.TIC is not a file name, ignored",
          "Replaces NUL.A12 in T.TIC is not a file name, ignored",
          "Replaces COM1.* in T.TIC is not a file name, ignored",
          "Replaces .. in T.TIC is not a file name, ignored"}},
        {"a blank inside a listed name is no padding",
         "NODEDIFF.A19",
         {"NODEDIF.A12"},
         {},
         {},
         {},
         {},
         [](bbs& b) {
             // The odd entry goes in as record 7, directly after the six counted ones, and the
             // count of 7 takes it in; NODEDIFF.A01 moves to record 8. A match that dropped blanks
             // wherever they stand would read the entry as NODEDIF.A12 and delete that file, which
             // belongs to no entry.
             auto recs = fixture::read_listing(b.t.data + "NODELIST.DIR");
             recs.insert(recs.begin() + 7, fixture::entry_rec("NOD EDIF.A12", "odd", 100));
             bbsfiles::set_le32(recs[0].numbytes, 7);
             write_file(b.t.data + "NODELIST.DIR", fixture::listing(recs));
             write_file(b.t.node + "NODEDIF.A12", "another file");
             set_mtime(b.t.node + "NODEDIF.A12", old_time);
         },
         {},
         {},
         {"NODEDIF.A12"}},
        {"an entry past the count", "NODEDIFF.A19", {"NODEDIFF.A01"}, {}, {}, {}, {}},
        {"a name another listing of the same directory lists: the file stays",
         "NODEDIFF.A19",
         {"NODEDIFF.A12", "NODEDIFF.A05"},
         {"NODEDIFF.A05", "NODEDIFF.A12"},
         {"NODEDIFF.A05"},
         {"NODEDIFF.A12"},
         {"Removed NODEDIFF.A05, replaced by NODEDIFF.A19",
          "Removed NODEDIFF.A12, replaced by NODEDIFF.A19"},
         [](bbs& b) {
             // NODELIST and NODEOLD lead to the same directory, spelt NODE in one record and node
             // in the other, so the comparison of directories has to see through letter case.
             write_file(b.t.data + "DIRS.DAT",
                        fixture::dirs_dat({{"Nodelists", "NODELIST", b.t.node},
                                           {"Old nodelists", "NODEOLD", b.t.root + "/files/node/"},
                                           {"Utilities", "UTIL", b.t.util}}));
             // NODEOLD still lists NODEDIFF.A12. The entry and the text in NODELIST go, but the
             // file stays for the other listing, while NODEDIFF.A05, listed nowhere else, loses
             // its file too.
             write_file(b.t.data + "NODEOLD.DIR",
                        fixture::listing({fixture::header_rec(1),
                                          fixture::entry_rec("NODEDIFF.A12", "kept", 100)}));
         }},
        {"an entry written earlier in the same run",
         "NODEDIFF.A19",
         {"NODEDIFF.A*"},
         {"NODEDIFF.A05", "NODEDIFF.A12"},
         {"NODEDIFF.A05", "NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"Removed NODEDIFF.A05, replaced by NODEDIFF.A19",
          "Removed NODEDIFF.A12, replaced by NODEDIFF.A19"},
         [](bbs& b) {
             // A.TIC is taken up before T.TIC and files NODEDIFF.A20, which the pattern
             // NODEDIFF.A* of T.TIC matches as well. An entry the same run has written is not
             // retired, so NODEDIFF.A20 stays and the two old ones go.
             b.deliver("A.TIC", "NODEDIFF.A20", {});
             // Newer than the copy the run makes of NODEDIFF.A20, so only
             // the rule of the run protects it.
             set_mtime(b.t.in + "NODEDIFF.A19", time(nullptr) + 7200);
         },
         {"NODEDIFF.A20"}},
        {"a file newer than the delivery, by wildcard and by name",
         "NODEDIFF.A19",
         {"NODEDIFF.A*", "NODEDIFF.A05"},
         {"NODEDIFF.A05"},
         {"NODEDIFF.A05"},
         {},
         {"Removed NODEDIFF.A05, replaced by NODEDIFF.A19"},
         [](bbs& b) {
             // Both old files are now an hour newer than the delivery. The wildcard matches both
             // and leaves both; the plain name then retires NODEDIFF.A05, as the date holds back
             // wildcards only. NODEDIFF.A12 has no plain name in the ticket and stays with its
             // entry and text.
             set_mtime(b.t.node + "NODEDIFF.A05", time(nullptr) + 3600);
             set_mtime(b.t.node + "NODEDIFF.A12", time(nullptr) + 3600);
         }},
        {"a symbolic link is no plain file",
         "NODEDIFF.A19",
         {"NODEDIFF.A12"},
         {},
         {},
         {},
         {"Not removing %N%NODEDIFF.A12 (not a plain file)"},
         [](bbs& b) {
             // The ticket gives the plain name, so the date of the new link plays no part and the
             // refusal rests on the kind of file alone. The entry and its text stay with the link.
             unlink((b.t.node + "NODEDIFF.A12").c_str());
             ASSERT_EQ(symlink("NODEDIFF.A05", (b.t.node + "NODEDIFF.A12").c_str()), 0);
         }},
        {"a file already gone",
         "NODEDIFF.A19",
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"NODEDIFF.A12"},
         {"Removed NODEDIFF.A12, replaced by NODEDIFF.A19"},
         [](bbs& b) { unlink((b.t.node + "NODEDIFF.A12").c_str()); }},
        {"text of a matched name no entry shows goes too",
         "NODELIST.A19",
         {"NODELIST.A05"},
         {},
         {},
         {"NODELIST.A05"},
         {},
         [](bbs& b) {
             // Record 3 is NODELIST.A05: without it five entries are left, while its text and its
             // file remain. The run then drops the text. It deletes no file and prints no line,
             // because no entry was retired.
             auto recs = fixture::read_listing(b.t.data + "NODELIST.DIR");
             recs.erase(recs.begin() + 3);
             bbsfiles::set_le32(recs[0].numbytes, 5);
             write_file(b.t.data + "NODELIST.DIR", fixture::listing(recs));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        b.build();
        b.deliver("T.TIC", c.file, c.replaces);
        if (c.setup)
            c.setup(b);
        // Taken after the setup and before the run, so the expected listing starts from what the
        // row's setup left and not from the fixed list.
        std::vector<std::string> listed_before = b.listed();
        auto r = b.t.run();
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> lines;
        for (std::string l : c.lines) {
            // One %N% in a line is filled in, not several. The directory is known only now, when
            // the tree exists, and could not stand in the table.
            if (size_t at = l.find("%N%"); at != std::string::npos)
                l.replace(at, 3, b.t.node);
            lines.push_back(l);
        }
        EXPECT_EQ(replaces_lines(r.out), lines) << r.out;
        // The delivery is filed whatever its Replaces lines say.
        EXPECT_TRUE(fixture::list_dir(b.t.in).empty()) << r.out;
        // The expected listing is the old one less the retired entries, then what an earlier
        // ticket filed, then the delivery itself. README.NEW, for example, leaves five old names
        // and adds "README  .NEW" at the end.
        std::vector<std::string> want = without(listed_before, c.listed_gone);
        for (const std::string& f : c.also_filed) want.push_back(f);
        std::string own = bbsfiles::aligned_name(c.file);
        // A name listed already, in its aligned or its plain form, is updated in place and gets no
        // second entry, so nothing is added to the list in that case.
        if (std::find(want.begin(), want.end(), own) == want.end() &&
            std::find(want.begin(), want.end(), bbsfiles::plain_name(c.file)) == want.end())
            want.push_back(own);
        EXPECT_EQ(b.listed(), c.listed.empty() ? want : c.listed);
        std::vector<std::string> files_want =
            with(with(without(all_files, c.files_gone), c.also_filed), c.files_extra);
        std::string delivered_name = bbsfiles::plain_name(c.file);
        // The row that delivers ND.A has that name in all_files already, and with() would add it
        // twice.
        if (std::find(files_want.begin(), files_want.end(), delivered_name) == files_want.end())
            files_want = with(files_want, {delivered_name});
        EXPECT_EQ(fixture::list_dir(b.t.node), files_want);
        EXPECT_EQ(b.ext_names(), without(all_ext, c.ext_gone));
    }
}

TEST(Replaces, RetiredEntriesLeaveTheRestByteForByte) {
    bbs b;
    b.build();
    std::string before = read_file(b.t.data + "NODELIST.DIR");
    struct stat st_before;
    // The inode is taken before the run so that a listing written anew and renamed into place can
    // be told from one changed in place, even if the bytes were the same. A program that holds the
    // listing open keeps seeing the right file only in the second case.
    ASSERT_EQ(stat((b.t.data + "NODELIST.DIR").c_str(), &st_before), 0);
    b.deliver("T.TIC", "NODEDIFF.A19", {"NODEDIFF.A*"});
    auto r = b.t.run();
    EXPECT_EQ(r.status, 0);
    std::string after = read_file(b.t.data + "NODELIST.DIR");
    struct stat st_after;
    ASSERT_EQ(stat((b.t.data + "NODELIST.DIR").c_str(), &st_after), 0);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);  // cut in place, never renamed over
    const size_t rec = sizeof(bbsfiles::uploadsrec);
    // The delivery's entry took record 7, behind the count; then records 1
    // and 2 went and records 3 to 7 moved up by two.
    ASSERT_EQ(after.size(), before.size() - 2 * rec);
    // Records 3 to 6 of the old file are compared with records 1 to 4 of the new one as raw bytes,
    // so a field that was rewritten on the way would show, not just a wrong name.
    EXPECT_EQ(after.substr(rec, 4 * rec), before.substr(3 * rec, 4 * rec));
    auto recs = fixture::read_listing(b.t.data + "NODELIST.DIR");
    // Six counted entries plus the delivery less the two retired make 5, and the header makes it 6
    // records. The count and the length of the file have to agree; nothing is left behind the
    // count this time.
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(field(recs[5].filename), "NODEDIFF.A19");
    EXPECT_EQ(le32(recs[0].numbytes), 5u);
    // Only the count changed in the header, and the time of the addition.
    EXPECT_EQ(after.substr(0, 136), before.substr(0, 136));
    // No cut file is left beside the listing.
    EXPECT_EQ(fixture::list_dir(b.t.data),
              (std::vector<std::string>{"DIRS.DAT", "NODELIST.DIR", "NODELIST.EXT", "UTIL.DIR"}));
}

TEST(Replaces, Settings) {
    // A retirement needs two things: Replaces switched on, and a [LINKS] section. The word on the
    // area line outranks [OPTIONS] in both directions, a misspelt value counts as off, and an
    // unknown area word leaves the setting as it was. The delivery is filed in each row, whether
    // or not anything is retired.
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> links;
        std::string area_line;
        bool retires;
    } cases[] = {
        {"absent", {}, {"[LINKS]", "1:2/3 PW"}, "NODELIST NODEDIFF", false},
        {"off", {"[OPTIONS]", "REPLACES No"}, {"[LINKS]", "1:2/3 PW"}, "NODELIST NODEDIFF", false},
        {"on", {"[OPTIONS]", "REPLACES Yes"}, {"[LINKS]", "1:2/3 PW"}, "NODELIST NODEDIFF", true},
        {"on, other spelling",
         {"[OPTIONS]", "replaces on"},
         {"[LINKS]", "1:2/3 PW"},
         "NODELIST NODEDIFF",
         true},
        {"misspelt",
         {"[OPTIONS]", "REPLACES Yse"},
         {"[LINKS]", "1:2/3 PW"},
         "NODELIST NODEDIFF",
         false},
        {"on for the area", {}, {"[LINKS]", "1:2/3 PW"}, "NODELIST NODEDIFF replaces", true},
        {"off for the area",
         {"[OPTIONS]", "REPLACES Yes"},
         {"[LINKS]", "1:2/3 PW"},
         "NODELIST NODEDIFF NOREPLACES",
         false},
        {"on without [LINKS]", {"[OPTIONS]", "REPLACES Yes"}, {}, "NODELIST NODEDIFF", false},
        {"on for the area without [LINKS]", {}, {}, "NODELIST NODEDIFF REPLACES", false},
        {"an unknown area word changes nothing",
         {"[OPTIONS]", "REPLACES Yes"},
         {"[LINKS]", "1:2/3 PW"},
         "NODELIST NODEDIFF SOMETHING",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        // These go in before build(), which writes them to the ini. An empty vector leaves out the
        // section with its header, which is how the rows without [LINKS] or [OPTIONS] come about.
        b.options = c.options;
        b.links = c.links;
        b.area_line = c.area_line;
        b.build();
        b.deliver("T.TIC", "NODEDIFF.A19", {"NODEDIFF.A12"});
        auto r = b.t.run();
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(fixture::list_dir(b.t.in).empty()) << r.out;
        // The file, the listing and the printed lines have to agree: with retirement off the old
        // file stays, its entry stays and no line mentions it.
        EXPECT_EQ(exists(b.t.node + "NODEDIFF.A12"), !c.retires);
        std::vector<std::string> want = all_listed;
        if (c.retires)
            want = without(want, {"NODEDIFF.A12"});
        want.push_back("NODEDIFF.A19");
        EXPECT_EQ(b.listed(), want);
        EXPECT_EQ(replaces_lines(r.out),
                  c.retires ? std::vector<std::string>{"Removed NODEDIFF.A12, replaced by "
                                                       "NODEDIFF.A19"}
                            : std::vector<std::string>{});
    }
}

TEST(Replaces, ARefusedDeliveryRetiresNothing) {
    const struct {
        const char* what;
        std::vector<std::string> extra;  // ticket lines
        std::function<void(bbs&)> setup;
    } cases[] = {
        {"wrong Crc",
         {"From 1:2/3", "Pw PW", "Crc 00000000"},
         [](bbs& b) { b.options.push_back("CHECKCRC Yes"); }},
        {"wrong password", {"From 1:2/3", "Pw NOTIT"}, [](bbs&) {}},
        {"unknown link", {"From 9:9/9", "Pw PW"}, [](bbs&) {}},
        {"already there, ALLOWOVERWRITE off",
         {"From 1:2/3", "Pw PW"},
         [](bbs& b) { write_file(b.t.node + "NODEDIFF.A19", "another copy"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        // The setup comes before build() here, unlike in the table of patterns, because the Crc
        // row adds to `options` and build() is what writes them out. The added line follows
        // REPLACES and so falls under [OPTIONS].
        c.setup(b);
        b.build();
        std::string listing = read_file(b.t.data + "NODELIST.DIR");
        std::string ext = read_file(b.t.data + "NODELIST.EXT");
        b.deliver("T.TIC", "NODEDIFF.A19", {"NODEDIFF.A*"}, c.extra);
        auto r = b.t.run();
        // A refused delivery is no failure of the run, so the status is 0. The ticket and its file
        // both wait, which is the 2 below.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("Finished updating"), std::string::npos) << r.out;
        EXPECT_EQ(fixture::list_dir(b.t.in).size(), 2u);
        // The listing and the texts are compared byte for byte, as the pattern names two old
        // entries and one of them has a text that must not be touched either.
        EXPECT_EQ(read_file(b.t.data + "NODELIST.DIR"), listing);
        EXPECT_EQ(read_file(b.t.data + "NODELIST.EXT"), ext);
        EXPECT_TRUE(exists(b.t.node + "NODEDIFF.A05"));
        EXPECT_TRUE(exists(b.t.node + "NODEDIFF.A12"));
        EXPECT_EQ(replaces_lines(r.out), std::vector<std::string>{});
    }
}

// A delivery already placed and entered, as a run cut off after its
// listing update leaves it, still retires what its ticket names.
TEST(Replaces, ADeliveryFoundFiledCompletesItsRetirement) {
    bbs b;
    b.options = {"[OPTIONS]", "REPLACES No"};
    b.build();
    // With Replaces off the first run files the delivery and leaves NODEDIFF.A12 alone. Ticket and
    // file are then put back and the setting is switched on, so the second run meets a delivery
    // that is in place and entered but whose retirement has not been done.
    b.deliver("T.TIC", "NODEDIFF.A19", {"NODEDIFF.A12"});
    std::string ticket = read_file(b.t.in + "T.TIC");
    auto first = b.t.run();
    ASSERT_TRUE(fixture::list_dir(b.t.in).empty()) << first.out;
    write_file(b.t.in + "T.TIC", ticket);
    // These are the bytes deliver() wrote, so the file in the inbound equals the copy filed by the
    // first run. Other bytes would make it a different file under the same name.
    write_file(b.t.in + "NODEDIFF.A19", "new NODEDIFF.A19");
    b.t.ini({"[GENERAL]", "TICDIR " + b.t.in, "[OPTIONS]", "REPLACES Yes", "[LINKS]", "1:2/3 PW",
             "[AREAS]", "NODELIST NODEDIFF"});
    // Records are 144 bytes. The six old entries fill records 1 to 6, so the delivery is record 7;
    // once NODEDIFF.A12, record 2, is gone it has to be found unchanged as record 6.
    std::string listed_entry = read_file(b.t.data + "NODELIST.DIR").substr(7 * 144, 144);
    auto r = b.t.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(replaces_lines(r.out),
              std::vector<std::string>{"Removed NODEDIFF.A12, replaced by NODEDIFF.A19"});
    EXPECT_FALSE(exists(b.t.node + "NODEDIFF.A12"));
    EXPECT_TRUE(fixture::list_dir(b.t.in).empty());
    std::vector<std::string> want = without(all_listed, {"NODEDIFF.A12"});
    want.push_back("NODEDIFF.A19");
    EXPECT_EQ(b.listed(), want);
    // The entry left as it was, moved up one record.
    EXPECT_EQ(read_file(b.t.data + "NODELIST.DIR").substr(6 * 144, 144), listed_entry);
}

TEST(Replaces, CheckPredictsAndWarns) {
    bbs b;
    b.area_line = "NODELIST NODEDIFF REPLACES DIZ2";
    b.build();
    // The link takes the place of the first old file. It gets the 2020 date itself, so the date
    // guard does not hold it back and --check has to give the kind of file as its reason.
    unlink((b.t.node + "NODEDIFF.A05").c_str());
    ASSERT_EQ(symlink("README.TXT", (b.t.node + "NODEDIFF.A05").c_str()), 0);
    set_mtime(b.t.node + "NODEDIFF.A05", old_time);
    b.deliver("T.TIC", "NODEDIFF.A19", {"NODEDIFF.A*", "*.*"});
    std::string listing = read_file(b.t.data + "NODELIST.DIR");
    // A cut file that names the first entry, as a run cut off before its
    // first step leaves it.
    struct stat st;
    ASSERT_EQ(stat((b.t.data + "NODELIST.DIR").c_str(), &st), 0);
    // The cut file is put together by hand: 8 bytes of mark, the listing's device and inode in 8
    // bytes each, the number 1 in 4, the 144-byte record of the first entry, and a CRC-32 of all
    // that. The CRC covers 172 bytes and the file has 176.
    std::string cut = "QELCUT2\n";
    auto put = [&](uint64_t v, int n) {
        // The low byte goes first whatever the machine: put(1, 4) appends the bytes 1, 0, 0, 0.
        for (int i = 0; i < n; ++i) cut += static_cast<char>(v >> (8 * i));
    };
    put(st.st_dev, 8);
    put(st.st_ino, 8);
    put(1, 4);
    cut += listing.substr(144, 144);
    // The size is read before put() appends anything, so the checksum does not cover itself.
    put(crc32(0, reinterpret_cast<const Bytef*>(cut.data()), static_cast<uInt>(cut.size())), 4);
    write_file(b.t.data + ".NODELIST.DIR.qel-tic-cut", cut);
    auto r = b.t.run({"--check"});
    EXPECT_NE(r.out.find("REPLACES: on\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; " + b.t.data +
                         ".NODELIST.DIR.qel-tic-cut was left by a run cut off while it removed "
                         "entries: the next update completes it; Replaces on\n"),
              std::string::npos)
        << r.out;
    // --check reports the unfinished removal but does not carry it out: the cut file is still
    // there, and the listing is compared further down.
    EXPECT_TRUE(exists(b.t.data + ".NODELIST.DIR.qel-tic-cut"));
    EXPECT_NE(r.out.find("; Replaces on\n    Warning: unknown area option DIZ2\n"),
              std::string::npos)
        << r.out;
    // One string holds the ticket's line and the three below it, so their order is tested as well:
    // the ignored pattern, the file that cannot go, then what would be removed.
    EXPECT_NE(r.out.find("  T.TIC: area NODEDIFF, file NODEDIFF.A19: file into " + b.t.node +
                         ", adding an entry to " + b.t.data +
                         "NODELIST.DIR\n"
                         "    Replaces *.* in T.TIC is too broad, ignored\n"
                         "    Not removing " +
                         b.t.node +
                         "NODEDIFF.A05 (not a plain file)\n"
                         "    would remove NODEDIFF.A12 (Replaces NODEDIFF.A*)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(b.t.data + "NODELIST.DIR"), listing);
    EXPECT_TRUE(exists(b.t.node + "NODEDIFF.A12"));
    // Neither the unknown area word nor a cut file that can be completed is a fault, so the status
    // stays 0.
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Replaces, CheckFaultsAndWarnings) {
    const struct {
        const char* what;
        std::vector<std::string> options, links;
        std::string area_line;
        std::vector<std::string> shown;  // texts the check prints
        // 1 when one of the texts says FAULT, 0 for a mere warning. A misspelt value is a warning
        // and simply means off; Replaces switched on without a link to honour is a fault.
        int status;
    } cases[] = {
        {"misspelt",
         {"[OPTIONS]", "REPLACES Yse"},
         {"[LINKS]", "1:2/3 PW"},
         "NODELIST NODEDIFF",
         {"Warning: REPLACES Yse is neither yes nor no, so it is off\n", "REPLACES: off\n"},
         0},
        {"on without [LINKS]",
         {"[OPTIONS]", "REPLACES Yes"},
         {},
         "NODELIST NODEDIFF",
         {"REPLACES: on (no [LINKS] lists a link, so no Replaces line is honoured)  FAULT\n",
          "; Replaces off (no [LINKS])  FAULT\n"},
         1},
        {"off for the area",
         {"[OPTIONS]", "REPLACES Yes"},
         {"[LINKS]", "1:2/3 PW"},
         "NODELIST NODEDIFF noreplaces",
         {"REPLACES: on\n", "; Replaces off\n", "; Replaces on\n"},
         0},
        {"beside the DIZ words, which are known too",
         {"[OPTIONS]", "REPLACES Yes"},
         {"[LINKS]", "1:2/3 PW"},
         "NODELIST NODEDIFF NoDiz replaces diz",
         {"REPLACES: on\n"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        b.options = c.options;
        b.links = c.links;
        b.area_line = c.area_line;
        b.build();
        auto r = b.t.run({"--check"});
        // The texts are looked for one by one, in no set order. The row that switches one area off
        // also expects "Replaces on", which is what the UTIL area still shows.
        for (const std::string& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.find("unknown area option"), std::string::npos);
    }
}

// A run cut off in a retirement, then another program's write, then the
// next run: each entry the other program wrote is listed once and its file
// stays, the retired entry goes, nothing is listed twice. The kill points
// are the retirement's own writes of the listing, and the removal of its
// cut file once the listing is done.
TEST(Replaces, ACutOffRetirementThenAnotherWriteThenARun) {
    const std::string cut = ".NODELIST.DIR.qel-tic-cut";
    const struct {
        const char* what;
        std::string path;  // under data/
        const char* call;
        // Which call on that path meets the kill, counted from 1. strace counts the calls on the
        // one path it is given, so a change in the number of writes before the header's would move
        // the first kill point.
        int n;
    } kills[] = {
        {"the step written, the header not", "NODELIST.DIR", "pwrite64", 4},
        {"the header written, the file not cut", "NODELIST.DIR", "ftruncate", 1},
        {"all done but the cut file", cut, "unlink", 1},
    };
    const struct {
        const char* what;
        bool at_front;  // the BBS's upload, else a tool's append
    } writers[] = {{"an append", false}, {"the BBS's upload", true}};
    // The listing as it should be once the removal is complete: NODEDIFF.A05 gone and the delivery
    // at the end. The upload is added in front or behind, according to who wrote it.
    const std::vector<std::string> left = {"NODEDIFF.A12", "NODELIST.A05", "README  .TXT",
                                           "NODEDIF2.ZIP", "ND      .A  ", "NODEDIFF.A19"};
    for (const auto& k : kills) {
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(k.what) + ", then " + w.what);
            bbs b;
            b.build();
            b.deliver("T.TIC", "NODEDIFF.A19", {"NODEDIFF.A05"});
            std::string listing = b.t.data + "NODELIST.DIR";
            auto killed = b.t.run_binary({}, "strace -f -qq -o /dev/null -P '" + b.t.data + k.path +
                                                 "' -e trace=" + k.call + " -e inject=" + k.call +
                                                 ":signal=SIGKILL:when=" + std::to_string(k.n));
            // The rest of the row means something only if the kill struck, hence ASSERT: 128 + 9 =
            // 137. At each of the three points the cut file exists and the retired file is already
            // deleted, so the next run has to finish the job from the cut file.
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out;
            ASSERT_TRUE(exists(b.t.data + cut));
            ASSERT_FALSE(exists(b.t.node + "NODEDIFF.A05"));
            // The other program writes in place, under its count as it reads it.
            auto recs = fixture::read_listing(listing);
            uint32_t count = le32(recs[0].numbytes);
            // The new entry needs a record at index count + 1. With a count of 6 that is record 7,
            // so 8 records; a listing already cut to 7 is extended, while one not yet cut has a
            // stale record there that gets written over.
            if (recs.size() < count + 2)
                recs.resize(count + 2);
            bbsfiles::uploadsrec up = fixture::entry_rec("UPLOAD.ZIP", "uploaded", 100);
            bbsfiles::set_le32(up.daten, 2000000);
            if (w.at_front) {
                // The loop runs from the top down so that each record is copied before it is
                // written over, which frees record 1 for the upload.
                for (size_t i = count + 1; i > 1; --i) recs[i] = recs[i - 1];
                recs[1] = up;
                bbsfiles::set_le32(recs[0].daten, 2000000);
            } else {
                recs[count + 1] = up;
            }
            bbsfiles::set_le32(recs[0].numbytes, count + 1);
            // Opened without O_TRUNC and written over in place, so the listing keeps the inode
            // that a cut file records. The records read earlier are all written back, so no old
            // bytes remain behind them.
            int fd = open(listing.c_str(), O_WRONLY);
            std::string bytes = fixture::listing(recs);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            close(fd);
            write_file(b.t.node + "UPLOAD.ZIP", "uploaded");
            auto rerun = b.t.run();
            EXPECT_EQ(rerun.status, 0) << rerun.out;
            std::vector<std::string> want = left;
            want.insert(w.at_front ? want.begin() : want.end(), "UPLOAD.ZIP");
            // The whole list is compared, in order, so an upload lost when the records move, an
            // entry listed twice and a retired entry that came back would each fail here.
            EXPECT_EQ(b.listed(), want) << rerun.out;
            EXPECT_FALSE(exists(b.t.data + cut));
            EXPECT_TRUE(exists(b.t.node + "UPLOAD.ZIP"));
            EXPECT_TRUE(fixture::list_dir(b.t.in).empty()) << rerun.out;
        }
    }
}

// Three tickets of one listing in one commit: the listing locked once, each
// ticket's lines together and in ticket order, each retirement carried out
// on the same open file.
TEST(Replaces, OneCommitForAGroupThatRetires) {
    bbs b;
    b.build();
    b.deliver("T1.TIC", "NODEDIFF.A19", {"NODEDIFF.A05"});
    b.deliver("T2.TIC", "NODEDIFF.A20", {"NODEDIFF.A12"});
    b.deliver("T3.TIC", "NODEDIFF.A21", {});
    std::string listing = b.t.data + "NODELIST.DIR";
    std::string trace = b.t.root + "/lock.trace";
    // strace injects nothing here; it writes down the openat, fcntl and flock calls that concern
    // the listing, and the counts below are taken from that record.
    auto r = b.t.run_binary(
        {}, "strace -f -qq -o " + trace + " -P '" + listing + "' -e trace=openat,fcntl,flock");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string calls = read_file(trace);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // Counts places in the text, not lines, so the process number that strace -f may put
        // before a call does not matter.
        for (size_t at = calls.find(what); at != std::string::npos; at = calls.find(what, at + 1))
            ++n;
        return n;
    };
    // One open, one flock and one POSIX write lock for three tickets. A second open would matter
    // beyond its cost: closing one descriptor of a file lets go of the POSIX locks the process
    // holds on it.
    EXPECT_EQ(count("openat("), 1u) << calls;
    EXPECT_EQ(count("flock("), 1u) << calls;
    EXPECT_EQ(count("F_SETLK, {l_type=F_WRLCK"), 1u) << calls;
    auto filed = [&](const std::string& tic, const std::string& file) {
        return "Processing " + tic + " (" + file + ")\nMoving " + file + " to " + b.t.node +
               "\nFinished copying file " + file +
               ", updating directory entries\n"
               "Finished updating directory entry, removing old files\n";
    };
    EXPECT_EQ(r.out, filed("T1.TIC", "NODEDIFF.A19") +
                         "Removed NODEDIFF.A05, replaced by NODEDIFF.A19\n" +
                         filed("T2.TIC", "NODEDIFF.A20") +
                         "Removed NODEDIFF.A12, replaced by NODEDIFF.A20\n" +
                         filed("T3.TIC", "NODEDIFF.A21"));
    std::vector<std::string> want = without(all_listed, {"NODEDIFF.A05", "NODEDIFF.A12"});
    want.insert(want.end(), {"NODEDIFF.A19", "NODEDIFF.A20", "NODEDIFF.A21"});
    EXPECT_EQ(b.listed(), want);
    // NODEDIFF.A05 had no text, so of the two retired entries only NODEDIFF.A12 takes one along.
    EXPECT_EQ(b.ext_names(), without(all_ext, {"NODEDIFF.A12"}));
    EXPECT_TRUE(fixture::list_dir(b.t.in).empty());
}

// A cut file the run cannot square with the listing: the listing is left
// alone, the area's tickets wait with a line that says why, and --check
// names the fault.
TEST(Replaces, AnUnfinishedRemovalThatCannotBeCompleted) {
    bbs b;
    b.build();
    b.deliver("T1.TIC", "NODEDIFF.A19", {"NODEDIFF.A05"});
    b.deliver("T2.TIC", "NODEDIFF.A20", {});
    std::string listing = b.t.data + "NODELIST.DIR";
    std::string cut = b.t.data + ".NODELIST.DIR.qel-tic-cut";
    // The mark differs from the QELCUT2 that the --check test above writes and a CRC does not
    // follow, so the run can neither complete this removal nor take it as done.
    write_file(cut, "QELCUT1\nan earlier build's cut file");
    std::string before = read_file(listing);
    auto check = b.t.run({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("; " + cut +
                             " holds an unfinished removal that cannot be completed: the area's "
                             "tickets wait (see the README)  FAULT"),
              std::string::npos)
        << check.out;
    auto r = b.t.run();
    EXPECT_EQ(r.status, 4) << r.out;  // the sysop has to see to it
    std::string stuck =
        "Listing " + listing + " has an unfinished removal it cannot complete, skipping\n";
    // The line is looked for twice, once for each ticket. T2.TIC has no Replaces line and waits
    // all the same, since it is the listing that cannot be touched.
    size_t first = r.out.find(stuck);
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(stuck, first + 1), std::string::npos) << r.out;
    EXPECT_EQ(read_file(listing), before);
    EXPECT_TRUE(exists(cut));
    EXPECT_TRUE(exists(b.t.node + "NODEDIFF.A05"));
    // Both tickets and both delivered files. The cut file stays too, so a later run meets the same
    // state until someone deals with it.
    EXPECT_EQ(fixture::list_dir(b.t.in).size(), 4u);
}

// A file that cannot be looked at is never taken for one not there: the
// ticket waits, and nothing it would have decided on that look is done.
TEST(Replaces, ALookThatFailsIsNoAbsence) {
    const struct {
        const char* what;
        std::string path;  // under the tree's root, the look that fails
        std::string line;  // %NODE%, %DATA% stand for the directories
    } cases[] = {
        {"the retired file", "/files/NODE/NODEDIFF.A12",
         "Could not update %DATA%NODELIST.DIR, skipping\n"},
        {"a cut file beside the listing", "/data/.NODELIST.DIR.qel-tic-cut",
         "Could not update %DATA%NODELIST.DIR, skipping\n"},
        {"the file the copy would replace", "/files/NODE/NODEDIFF.A19",
         "Could not create file %NODE%NODEDIFF.A19, skipping\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        b.build();
        b.deliver("T.TIC", "NODEDIFF.A19", {"NODEDIFF.A12"});
        bool replacing = c.path.find("A19") != std::string::npos;
        // Only the third row has a copy in the way of the delivery. With ALLOWOVERWRITE off a copy
        // that can be seen means a refusal and status 0; here the look itself fails, which is an
        // error and status 4.
        if (replacing)
            write_file(b.t.node + "NODEDIFF.A19", "old NODEDIFF.A19");
        std::string listing = read_file(b.t.data + "NODELIST.DIR");
        // Both calls are named, as a program may look at a file through either. Without a `when`,
        // each such call on the path fails with EIO, not just the first.
        auto r = b.t.run_binary({}, "strace -f -qq -o /dev/null -P '" + b.t.root + c.path +
                                        "' -e trace=newfstatat,statx"
                                        " -e inject=newfstatat,statx:error=EIO");
        std::string line = c.line;
        for (auto [mark, dir] :
             {std::pair<std::string, std::string>{"%NODE%", b.t.node}, {"%DATA%", b.t.data}})
            for (size_t at; (at = line.find(mark)) != std::string::npos;)
                line.replace(at, mark.size(), dir);
        EXPECT_EQ(r.status, 4) << r.out;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_TRUE(exists(b.t.node + "NODEDIFF.A12"));
        EXPECT_TRUE(exists(b.t.in + "T.TIC"));
        EXPECT_EQ(b.ext_names(), all_ext);
        std::vector<std::string> listed = b.listed();
        EXPECT_NE(std::find(listed.begin(), listed.end(), "NODEDIFF.A12"), listed.end());
        // The bytes of the listing are compared in the row that fails before the copy is made. The
        // other two fail in the update, and for them the test asks that the old entry, its file
        // and its text are still there.
        if (replacing) {
            EXPECT_EQ(read_file(b.t.data + "NODELIST.DIR"), listing);
            EXPECT_EQ(read_file(b.t.node + "NODEDIFF.A19"), "old NODEDIFF.A19");
        }
    }
}

// The lines a run logged that hold `what`, each from `what` on.
std::vector<std::string> logged(const std::string& log, const std::string& what) {
    std::vector<std::string> lines;
    std::string text = read_file(log);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        // Cutting at the place where the text was found drops the time stamp before it, so the
        // result can be compared with fixed lines.
        if (size_t from = line.find(what); from != std::string::npos)
            lines.push_back(line.substr(from));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A wildcard leaves a listed file newer than the delivery: the sysop finds
// why in the run log and in --check, once per name however many patterns
// match it, while the console keeps its own lines.
TEST(Replaces, TheDateGuardSaysWhatItKeeps) {
    const struct {
        const char* what;
        std::vector<std::string> replaces;
        std::vector<std::string> lines;  // console
        std::vector<std::string> held;   // log and --check
    } cases[] = {
        {"two wildcards over the same names",
         {"NODEDIFF.A*", "NODEDIF?.A??"},
         {},
         {"Not retiring NODEDIFF.A05: its file is newer than nodediff.a19",
          "Not retiring NODEDIFF.A12: its file is newer than nodediff.a19"}},
        {"a plain name retires what a wildcard leaves",
         {"NODEDIFF.A*", "NODEDIFF.A05"},
         {"Removed NODEDIFF.A05, replaced by nodediff.a19"},
         {"Not retiring NODEDIFF.A12: its file is newer than nodediff.a19"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        std::string log = b.t.root + "/run.log";
        b.options.push_back("LOGFILE " + log);
        b.build();
        b.deliver("T.TIC", "nodediff.a19", c.replaces);
        // An hour ahead of now makes both files newer than the delivery written a moment ago,
        // whatever the speed of the machine.
        for (const char* f : {"NODEDIFF.A05", "NODEDIFF.A12"})
            set_mtime(b.t.node + f, time(nullptr) + 3600);
        auto check = b.t.run({"--check"});
        std::string under = "  T.TIC: area NODEDIFF, file nodediff.a19: file into " + b.t.node +
                            ", adding an entry to " + b.t.data + "NODELIST.DIR\n";
        // A pattern without * or ? is a plain name, which retires in spite of the date; --check
        // announces it before the lines about what is kept.
        for (const std::string& r : c.replaces)
            if (r.find('*') == std::string::npos && r.find('?') == std::string::npos)
                under += "    would remove " + r + " (Replaces " + r + ")\n";
        for (const std::string& h : c.held) under += "    " + h + "\n";
        // "Next run" has to follow at once, so an extra line fails the test, such as a second one
        // for a name that both wildcards match.
        EXPECT_NE(check.out.find(under + "Next run"), std::string::npos) << check.out;
        auto r = b.t.run();
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(replaces_lines(r.out), c.lines) << r.out;
        EXPECT_EQ(r.out.find("Not retiring"), std::string::npos) << r.out;
        EXPECT_EQ(logged(log, "Not retiring"), c.held);
        EXPECT_TRUE(exists(b.t.node + "NODEDIFF.A12"));
    }
}

// A hub's mailer keeps the sender's date on a delivery. A copy filed before
// copies kept that date bears its filing time and stays; a copy that keeps
// its delivery's date is retired by the next delivery, dated later.
TEST(Replaces, ACopyKeepingItsDateIsRetiredByTheNextDelivery) {
    bbs b;
    std::string log = b.t.root + "/run.log";
    b.options.push_back("LOGFILE " + log);
    b.build();
    time_t now = time(nullptr);
    // Filed "now", though delivered two days ago.
    set_mtime(b.t.node + "NODEDIFF.A05", now);
    b.deliver("T1.TIC", "NODEDIFF.A19", {"NODEDIFF.A*"});
    // Dated a day back, the delivery is older than NODEDIFF.A05, which is left, and newer than
    // NODEDIFF.A12 from 2020, which goes.
    set_mtime(b.t.in + "NODEDIFF.A19", now - 86400);
    auto r = b.t.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(replaces_lines(r.out),
              (std::vector<std::string>{"Removed NODEDIFF.A12, replaced by NODEDIFF.A19"}));
    struct stat st;
    ASSERT_EQ(stat((b.t.node + "NODEDIFF.A19").c_str(), &st), 0);
    // The copy has the delivery's date and not the time of filing. The second half depends on it:
    // dated now, the copy would be newer than the next delivery and would stay.
    EXPECT_EQ(st.st_mtime, now - 86400);

    b.deliver("T2.TIC", "NODEDIFF.A20", {"NODEDIFF.A*"});
    // Half a day back is later than the day of NODEDIFF.A19 and earlier than the date of
    // NODEDIFF.A05, so the first is retired and the second is left again. This is a new run, so
    // the rule that spares entries of the same run does not protect NODEDIFF.A19.
    set_mtime(b.t.in + "NODEDIFF.A20", now - 43200);
    r = b.t.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(replaces_lines(r.out),
              (std::vector<std::string>{"Removed NODEDIFF.A19, replaced by NODEDIFF.A20"}));
    // Two lines, one from each run, so the second run added to the log and did not start it anew.
    EXPECT_EQ(logged(log, "Not retiring"),
              (std::vector<std::string>{
                  "Not retiring NODEDIFF.A05: its file is newer than NODEDIFF.A19",
                  "Not retiring NODEDIFF.A05: its file is newer than NODEDIFF.A20"}));
    // NODEDIFF.A19 came with the first run and went with the second, so it appears in neither the
    // expected listing nor the expected files.
    std::vector<std::string> listed = without(all_listed, {"NODEDIFF.A12"});
    listed.push_back("NODEDIFF.A20");
    EXPECT_EQ(b.listed(), listed);
    EXPECT_EQ(fixture::list_dir(b.t.node),
              with(without(all_files, {"NODEDIFF.A12"}), {"NODEDIFF.A20"}));
}

}  // namespace
