// Writes the seed corpus of every fuzz target, one file an input, under the
// directory given: ticket/, config/, path/ and listing/. Records are built
// field by field with the test fixture, so seeds follow the layouts.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsfiles/records.h"
#include "fixture.h"

namespace {

using fixture::dos_lines;
using fixture::entry_rec;
using fixture::header_rec;

std::string out_dir;

void seeds(const std::string& target, const std::vector<std::string>& inputs) {
    std::string dir = out_dir + "/" + target;
    mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < inputs.size(); ++i)
        fixture::write_file(dir + "/seed-" + std::to_string(i), inputs[i]);
}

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

std::string mode(char m, const std::string& bytes) {
    return std::string(1, m) + bytes;
}

std::string config_dat(const std::string& datadir, size_t length = 5660) {
    std::string rec(5660, '\0');
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(0x80 + i % 0x7F);
    rec.replace(204, 81, std::string(81, '\0'));
    rec.replace(204, datadir.size(), datadir);
    return rec.substr(0, length);
}

std::string both(const std::string& cfg, const std::string& ini) {
    std::string s(1, '\x02');
    s += static_cast<char>(cfg.size() & 0xFF);
    s += static_cast<char>(cfg.size() >> 8);
    return s + cfg + ini;
}

std::string listing_input(const std::string& name, const std::vector<bbsfiles::uploadsrec>& recs,
                          const std::string& tail = "") {
    return std::string(1, static_cast<char>(name.size())) + name + fixture::listing(recs) + tail;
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
    seeds("listing",
          {listing_input("FILE.ZIP", {header_rec(0)}),
           listing_input("FILE.ZIP", {header_rec(2, 5), entry_rec("OTHER.ZIP", "o", 1),
                                      entry_rec("FILE.ZIP", "old", 9, 99)}),
           // An entry appended by a run cut off before its header counted it.
           listing_input("FILE.ZIP", {header_rec(1), entry_rec("A.ZIP", "a", 1),
                                      entry_rec("FILE.ZIP", "b", 1)}),
           listing_input("file.zip", {header_rec(1), entry_rec("file.zip", "lower", 1)}, "tail"),
           listing_input("FILE.ZIP", {named_header}),
           listing_input("NEW.ZIP", {full_count, entry_rec("X", "x", 1)}),
           listing_input("FILE.ZIP", {}, std::string(143, '\xff')),
           listing_input("FILE.ZIP", {}, std::string(432, '\xff'))});
    return 0;
}
