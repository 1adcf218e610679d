// Hostile input, end to end: tickets from remote systems that are garbage,
// over-long or crafted to climb out of the inbound directory, settings with
// values far past their fields, and BBS files cut short or filled with 0xFF.
// Whatever comes in, a run ends with its documented status, prints the line a
// sysop looks for, and writes or deletes nothing but the inbound directory,
// the BBS directories and the one listing it updates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbsfiles/records.h"
#include "config/config.h"
#include "fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using bbsfiles::field;
using bbsfiles::le32;
using bbsfiles::uploadsrec;
using fixture::dos_lines;
using fixture::read_file;
using fixture::write_file;

constexpr size_t dir_rec = sizeof(bbsfiles::directoryrec);
constexpr size_t list_rec = sizeof(uploadsrec);

const std::string delivered = fixture::pattern_bytes(3000, 5);

// Every directory of the tree and every file with its bytes, except the
// contents of the inbound and BBS directories and the listing a run may
// update: what no run may change.
using snapshot = std::map<std::string, std::string>;

snapshot snapshot_of(const fixture::tree& t, const std::string& in, const std::string& listing) {
    const std::vector<std::string> open_dirs = {in, t.node, t.util};
    snapshot s;
    for (auto it = fs::recursive_directory_iterator(t.root);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string p = it->path().string();
        if (it->is_symlink()) {
            s[p] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            s[p + "/"] = "directory";
            if (std::find(open_dirs.begin(), open_dirs.end(), p + "/") != open_dirs.end())
                it.disable_recursion_pending();
        } else if (p != listing) {
            s[p] = read_file(p);
        }
    }
    return s;
}

// The paths whose bytes differ, that are gone or that are new, so a failure
// names the file a run should not have touched.
std::vector<std::string> changes(const snapshot& before, const snapshot& after) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : before) {
        auto it = after.find(path);
        if (it == after.end())
            out.push_back("gone: " + path);
        else if (it->second != bytes)
            out.push_back("changed: " + path);
    }
    for (const auto& [path, bytes] : after)
        if (before.count(path) == 0)
            out.push_back("new: " + path);
    return out;
}

// Runs start in the tree's root, so a path that resolves against the current
// directory lands where the snapshot sees it.
struct in_root {
    fs::path old = fs::current_path();
    explicit in_root(const fixture::tree& t) { fs::current_path(t.root); }
    ~in_root() { fs::current_path(old); }
};

// The usual BBS with one delivery, X.TIC naming F.ZIP for NODEDIFF.
struct bbs {
    fixture::tree t;
    std::string in = t.in;
    std::string listing = t.data + "NODELIST.DIR";
    std::string empty_listing;

    // binary: for run_binary; the in-process tables leave it out, as their
    // hundreds of snapshots would spend their time reading it.
    explicit bbs(bool binary = false) {
        t.standard();
        empty_listing = read_file(listing);
        // Present from the start, as after any earlier run, so that neither
        // counts as a file a run wrote.
        write_file(t.prog + "QEL-TIC.LCK", "");
        if (binary)
            fs::copy_file(QEL_BINARY, t.prog + "qel-tic");
        deliver(dos_lines({"Area NODEDIFF", "File F.ZIP", "Desc d"}));
    }
    void deliver(const std::string& ticket) {
        write_file(in + "X.TIC", ticket);
        write_file(in + "F.ZIP", delivered);
    }
    // The inbound directory at the depth of the BBS directories, as C:\FIDO\IN
    // beside C:\BBS\FILES: a File value climbing out of the one then reaches
    // the very files it would reach from the other.
    void inbound_beside() {
        fs::remove(in + "X.TIC");
        fs::remove(in + "F.ZIP");
        in = t.root + "/files/IN/";
        fs::create_directory(in);
        t.ini({"[GENERAL]", "TICDIR " + in, "[AREAS]", "NODELIST NODEDIFF", "UTIL UTILS"});
    }
    // Back to one waiting delivery and an empty NODE directory.
    void again(const std::string& listing_bytes) {
        fs::remove(t.node + "F.ZIP");
        write_file(listing, listing_bytes);
        deliver(dos_lines({"Area NODEDIFF", "File F.ZIP", "Desc d"}));
    }
    fixture::tree::result run() {
        in_root here(t);
        return t.run();
    }
    fixture::tree::result run_binary() { return t.run_binary({}, "cd '" + t.root + "' &&"); }
    snapshot outside() const { return snapshot_of(t, in, listing); }
    std::vector<std::string> changed_since(const snapshot& before) const {
        return changes(before, outside());
    }
};

std::string processing(const std::string& shown) {
    return "Processing X.TIC (" + shown + ")\n";
}

std::string moved(const std::string& dir) {
    return processing("F.ZIP") + "Moving F.ZIP to " + dir + "\n" +
           "Finished copying file F.ZIP, updating directory entries\n";
}

std::string filed_to(const std::string& dir) {
    return moved(dir) + "Finished updating directory entry, removing old files\n";
}

std::string no_directory(const std::string& name) {
    return processing("F.ZIP") + "No directory found that uses filename of " + name +
           ", skipping\n";
}

// Filed: the inbound directory is empty and NODE holds the delivered bytes,
// entered behind the header of an empty listing. Skipped: the delivery waits
// in the inbound directory, NODE is empty and the listing untouched.
void expect_delivery(const bbs& b, bool filed) {
    if (filed) {
        EXPECT_EQ(fixture::list_dir(b.in), std::vector<std::string>{});
        EXPECT_EQ(read_file(b.t.node + "F.ZIP"), delivered);
        auto recs = fixture::read_listing(b.listing);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(le32(recs[0].numbytes), 1u);
        EXPECT_EQ(field(recs[1].filename), "F       .ZIP");
        EXPECT_EQ(le32(recs[1].numbytes), delivered.size());
    } else {
        EXPECT_EQ(fixture::list_dir(b.in), (std::vector<std::string>{"F.ZIP", "X.TIC"}));
        EXPECT_EQ(read_file(b.in + "F.ZIP"), delivered);
        EXPECT_EQ(fixture::list_dir(b.t.node), std::vector<std::string>{});
        EXPECT_EQ(read_file(b.listing), b.empty_listing);
    }
}

enum class outcome { filed, no_area, bad_name };

std::string ticket_naming(const std::string& file) {
    return dos_lines({"Area NODEDIFF", "File " + file, "Desc d"});
}

TEST(Hostile, Tickets) {
    const struct {
        const char* what;
        std::string ticket;
        std::string shown;  // the File value as the Processing line shows it
        outcome result;
        std::string area;  // for no_area, as the skip line shows it
    } cases[] = {
        {"binary garbage", fixture::pattern_bytes(4096, 7), "", outcome::no_area, ""},
        {"nothing but NUL bytes", std::string(4096, '\0'), "", outcome::no_area, ""},
        {"nothing but 0xFF", std::string(4096, '\xff'), "", outcome::no_area, ""},
        {"empty", "", "", outcome::no_area, ""},
        {"every keyword missing", dos_lines({"Hello", "From 1:2/3", "Crc 0", "Areas X"}), "",
         outcome::no_area, ""},
        {"no line end at all", "Area NODEDIFF File F.ZIP Desc d", "", outcome::no_area, ""},
        {"CR alone ends no line", "Area NODEDIFF\rFile F.ZIP\rDesc d\r", "", outcome::no_area, ""},
        {"100,000 characters without a line end", std::string(100000, 'x'), "", outcome::no_area,
         ""},
        {"the File line unfinished at the end", "Area NODEDIFF\r\nFile F.ZIP", "",
         outcome::bad_name, ""},
        // A line ends at its NUL, so what hides behind one is never read.
        {"a path behind a NUL", dos_lines({"Area NODEDIFF", "File F.ZIP\0..\\prog\\CONFIG.DAT"s}),
         "F.ZIP", outcome::filed, ""},
        {"a NUL in front of the name", dos_lines({"Area NODEDIFF", "File \0F.ZIP"s}), "",
         outcome::bad_name, ""},
        {"a description of 100,000 characters",
         dos_lines({"Area NODEDIFF", "File F.ZIP", "Desc " + std::string(100000, 'd')}), "F.ZIP",
         outcome::filed, ""},
        {"an area of 100,000 characters",
         dos_lines({"Area " + std::string(100000, 'A'), "File F.ZIP"}), "F.ZIP", outcome::no_area,
         std::string(1018, 'A')},
        {"a file name of 100,000 characters", ticket_naming(std::string(100000, 'F')),
         std::string(1018, 'F'), outcome::bad_name, ""},
        // The rest of a line past one read is read as a line of its own.
        {"a File line smuggled in behind a long description",
         dos_lines({"Area NODEDIFF", "File F.ZIP",
                    "Desc " + std::string(1018, 'd') + "File ..\\..\\prog\\CONFIG.DAT"}),
         "..\\..\\prog\\CONFIG.DAT", outcome::bad_name, ""},
        {"up into the program directory", ticket_naming("..\\..\\prog\\CONFIG.DAT"),
         "..\\..\\prog\\CONFIG.DAT", outcome::bad_name, ""},
        {"up into the data directory", ticket_naming("..\\..\\data\\DIRS.DAT"),
         "..\\..\\data\\DIRS.DAT", outcome::bad_name, ""},
        {"forward slashes", ticket_naming("../../prog/QEL-TIC.INI"), "../../prog/QEL-TIC.INI",
         outcome::bad_name, ""},
        {"up one level", ticket_naming("..\\UTIL\\F.ZIP"), "..\\UTIL\\F.ZIP", outcome::bad_name,
         ""},
        {"an absolute host path", ticket_naming("/etc/passwd"), "/etc/passwd", outcome::bad_name,
         ""},
        {"a drive and root", ticket_naming("C:\\X"), "C:\\X", outcome::bad_name, ""},
        {"a drive alone", ticket_naming("C:X.ZIP"), "C:X.ZIP", outcome::bad_name, ""},
        {"the parent directory", ticket_naming(".."), "..", outcome::bad_name, ""},
        {"wildcards for everything", ticket_naming("*.*"), "*.*", outcome::bad_name, ""},
        {"a wildcard matching the ticket", ticket_naming("?.TIC"), "?.TIC", outcome::bad_name, ""},
        {"a wildcard matching the file", ticket_naming("F*.ZIP"), "F*.ZIP", outcome::bad_name, ""},
        // Some ticket makers pad the name; the padding is no part of it.
        {"trailing blanks and a tab", ticket_naming("F.ZIP  \t"), "F.ZIP", outcome::filed, ""},
        {"a blank inside the name", ticket_naming("F .ZIP"), "F .ZIP", outcome::bad_name, ""},
        {"a base name of nine characters", ticket_naming("FFFFFFFFF.ZIP"), "FFFFFFFFF.ZIP",
         outcome::bad_name, ""},
        {"terminal escapes in the name", ticket_naming("F\x1b[2J.ZIP"), "F?[2J.ZIP",
         outcome::bad_name, ""},
        {"an area climbing out", dos_lines({"Area ..\\..\\prog", "File F.ZIP"}), "F.ZIP",
         outcome::no_area, "..\\..\\prog"},
        {"terminal escapes in the area", dos_lines({"Area \x1b]0;owned\x07", "File F.ZIP"}),
         "F.ZIP", outcome::no_area, "?]0;owned?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        b.inbound_beside();
        b.deliver(c.ticket);
        snapshot before = b.outside();
        auto r = b.run();
        EXPECT_EQ(r.status, 0);
        std::string out = processing(c.shown);
        if (c.result == outcome::filed)
            out = filed_to(b.t.node);
        else if (c.result == outcome::no_area)
            out += "No directory defined for area " + c.area + ", skipping\n";
        else
            out += "Invalid file name in X.TIC, skipping\n";
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(b.changed_since(before), std::vector<std::string>{});
        expect_delivery(b, c.result == outcome::filed);
    }
}

enum class kind { link, fifo, directory };

// What a mailer never leaves but a hostile or broken inbound may hold: the
// ticket and the file each as a link, a FIFO or a directory. None is taken,
// and a link is never followed to publish what it points at.
TEST(Hostile, InboundEntriesThatAreNotPlainFiles) {
    const struct {
        const char* what;
        const char* entry;  // X.TIC or F.ZIP, made as below
        kind made;
    } cases[] = {
        {"the file a link to CONFIG.DAT", "F.ZIP", kind::link},
        {"the file a FIFO", "F.ZIP", kind::fifo},
        {"the file a directory", "F.ZIP", kind::directory},
        {"the ticket a link to a ticket elsewhere", "X.TIC", kind::link},
        {"the ticket a FIFO", "X.TIC", kind::fifo},
        {"the ticket a directory", "X.TIC", kind::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        write_file(b.t.root + "/T.TIC", dos_lines({"Area NODEDIFF", "File F.ZIP", "Desc d"}));
        std::string entry = b.in + c.entry;
        fs::remove(entry);
        if (c.made == kind::link)
            fs::create_symlink(c.entry == "F.ZIP"s ? "../prog/CONFIG.DAT" : "../T.TIC", entry);
        else if (c.made == kind::fifo)
            ASSERT_EQ(mkfifo(entry.c_str(), 0644), 0);
        else
            fs::create_directory(entry);
        snapshot before = b.outside();
        auto r = b.run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.entry == "X.TIC"s
                             ? ""
                             : processing("F.ZIP") + "Moving F.ZIP to " + b.t.node +
                                   "\nFile specified in X.TIC does not exist, skipping\n");
        EXPECT_EQ(b.changed_since(before), std::vector<std::string>{});
        EXPECT_EQ(fixture::list_dir(b.in), (std::vector<std::string>{"F.ZIP", "X.TIC"}));
        EXPECT_EQ(fixture::list_dir(b.t.node), std::vector<std::string>{});
        EXPECT_EQ(read_file(b.listing), b.empty_listing);
    }
}

// A DIRS.DAT record whose path fills all 81 bytes, with no NUL.
std::string dirs_with_full_path(const std::string& path) {
    bbsfiles::directoryrec r;
    memset(&r, 0, sizeof r);
    bbsfiles::set_field(r.name, "Nodelists");
    bbsfiles::set_field(r.filename, "NODELIST");
    memcpy(r.path, path.data(), sizeof r.path);
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string full_node_path(const fixture::tree& t) {
    return t.node + std::string(sizeof(bbsfiles::directoryrec::path) - t.node.size(), '/');
}

// The inbound directory spelled out to 5000 characters with "./".
std::string padded_in(const fixture::tree& t) {
    std::string p = t.in;
    while (p.size() < 5000) p += "./";
    return p;
}

TEST(Hostile, SettingsAndBbsFiles) {
    using tree = fixture::tree;
    const struct {
        const char* what;
        void (*setup)(tree&);
        int status;
        std::string (*expect)(const tree&);
        bool filed;
    } cases[] = {
        {"TICDIR of 5000 characters",
         [](tree& t) {
             t.ini(
                 {"[GENERAL]", "TICDIR " + std::string(5000, 'x'), "[AREAS]", "NODELIST NODEDIFF"});
         },
         3,
         [](const tree&) {
             // The line reader hands the line on in pieces of 1023 characters.
             return "qel-tic: cannot search the inbound directory " + std::string(1016, 'x') +
                    "\\: File name too long\n";
         },
         false},
        {"TICDIR of 5000 characters that still names the inbound directory",
         [](tree& t) {
             t.ini({"[GENERAL]", "TICDIR " + padded_in(t), "[AREAS]", "NODELIST NODEDIFF"});
         },
         0, [](const tree& t) { return filed_to(t.node); }, true},
        {"a drive mapped to 5000 characters",
         [](tree& t) {
             t.ini({"[GENERAL]", "TICDIR C:\\IN", "[DRIVES]", "C: " + std::string(5000, 'x'),
                    "[AREAS]", "NODELIST NODEDIFF"});
         },
         3,
         [](const tree&) {
             return std::string(
                 "qel-tic: cannot search the inbound directory C:\\IN\\: File name "
                 "too long\n");
         },
         false},
        {"an area tag of 1000 characters",
         [](tree& t) {
             std::string tag(1000, 'T');
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NODELIST " + tag});
             write_file(t.in + "X.TIC", dos_lines({"Area " + tag, "File F.ZIP"}));
         },
         0, [](const tree& t) { return filed_to(t.node); }, true},
        {"an area line of 5000 characters",
         [](tree& t) {
             t.ini(
                 {"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NODELIST " + std::string(5000, 'T')});
         },
         0,
         [](const tree&) {
             return processing("F.ZIP") + "No directory defined for area NODEDIFF, skipping\n";
         },
         false},
        {"a listing name of 1000 characters",
         [](tree& t) {
             t.ini(
                 {"[GENERAL]", "TICDIR " + t.in, "[AREAS]", std::string(1000, 'L') + " NODEDIFF"});
         },
         0, [](const tree&) { return no_directory(std::string(1000, 'L')); }, false},
        // Longer than any host file name, so it cannot be created.
        {"a LOGFILE of 5000 characters",
         [](tree& t) {
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NODELIST NODEDIFF", "[OPTIONS]",
                    "LOGFILE " + std::string(5000, 'x')});
         },
         4,
         [](const tree& t) {
             return "Could not open log " + std::string(1015, 'x') + "\n" + filed_to(t.node);
         },
         true},
        {"479 areas, one more than the table holds",
         [](tree& t) {
             std::vector<std::string> lines = {"[GENERAL]", "TICDIR " + t.in, "[AREAS]"};
             for (int i = 0; i < 479; ++i) lines.push_back("NODELIST NODEDIFF");
             t.ini(lines);
         },
         255,
         [](const tree& t) {
             return "qel-tic: the area table in " + t.prog +
                    "QEL-TIC.INI has more than 478 lines\n";
         },
         false},
        {"an empty area table",
         [](tree& t) {
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "", "[OPTIONS]"});
         },
         255,
         [](const tree& t) {
             return "qel-tic: the area table in " + t.prog + "QEL-TIC.INI is empty\n";
         },
         false},
        // No sections at all: no area, and the inbound directory is the
        // current one, which holds no ticket.
        {"QEL-TIC.INI full of 0xFF",
         [](tree& t) { write_file(t.prog + "QEL-TIC.INI", std::string(4096, '\xff')); }, 0,
         [](const tree&) { return std::string(); }, false},
        {"CONFIG.DAT full of 0xFF",
         [](tree& t) { write_file(t.prog + "CONFIG.DAT", std::string(5660, '\xff')); }, 10,
         [](const tree&) {
             return processing("F.ZIP") + "Could not open " + std::string(81, '\xff') +
                    "DIRS.DAT, aborting\n";
         },
         false},
        {"DIRS.DAT missing", [](tree& t) { fs::remove(t.data + "DIRS.DAT"); }, 10,
         [](const tree& t) {
             return processing("F.ZIP") + "Could not open " + t.data + "DIRS.DAT, aborting\n";
         },
         false},
        {"DIRS.DAT full of 0xFF",
         [](tree& t) { write_file(t.data + "DIRS.DAT", std::string(3 * dir_rec, '\xff')); }, 0,
         [](const tree&) { return no_directory("NODELIST"); }, false},
        // F.ZIP appended to such a path lands beside the directory, as NODEF.ZIP.
        {"a DIRS.DAT path without its trailing separator",
         [](tree& t) {
             write_file(t.data + "DIRS.DAT",
                        fixture::dirs_dat({{"Nodelists", "NODELIST", t.root + "/files/NODE"}}));
         },
         0,
         [](const tree& t) {
             return processing("F.ZIP") + "Directory path " + t.root +
                    "/files/NODE does not end in \\, skipping\n";
         },
         false},
        {"a DOS path without its trailing backslash",
         [](tree& t) {
             t.ini({"[GENERAL]", "TICDIR " + t.in, "[DRIVES]", "C: " + t.root, "[AREAS]",
                    "NODELIST NODEDIFF"});
             write_file(t.data + "DIRS.DAT",
                        fixture::dirs_dat({{"Nodelists", "NODELIST", "C:\\FILES\\NODE"}}));
         },
         0,
         [](const tree&) {
             return processing("F.ZIP") +
                    "Directory path C:\\FILES\\NODE does not end in \\, skipping\n";
         },
         false},
        {"a DIRS.DAT path filling its field without a NUL",
         [](tree& t) { write_file(t.data + "DIRS.DAT", dirs_with_full_path(full_node_path(t))); },
         0, [](const tree& t) { return filed_to(full_node_path(t)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b(true);
        c.setup(b.t);
        snapshot before = b.outside();
        auto r = b.run_binary();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.expect(b.t));
        EXPECT_EQ(b.changed_since(before), std::vector<std::string>{});
        expect_delivery(b, c.filed);
    }
}

// Every file and link of the tree with its bytes, but for `except`.
snapshot whole_tree(const fixture::tree& t, const std::vector<std::string>& except) {
    snapshot s;
    for (auto it = fs::recursive_directory_iterator(t.root);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string p = it->path().string();
        if (std::find(except.begin(), except.end(), p) != except.end())
            continue;
        if (it->is_symlink())
            s[p] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            s[p + "/"] = "directory";
        else
            s[p] = read_file(p);
    }
    return s;
}

// The settings of the usual BBS with ALLOWOVERWRITE on, so that only the
// refusal under test can keep a delivery from replacing what it names.
void overwriting(fixture::tree& t, const std::string& ticdir,
                 const std::vector<std::string>& options = {}) {
    std::vector<std::string> lines = {"[GENERAL]", "TICDIR " + ticdir, "ALLOWOVERWRITE Yes",
                                      "[AREAS]", "NODELIST NODEDIFF"};
    lines.insert(lines.end(), options.begin(), options.end());
    t.ini(lines);
}

// A ticket X.TIC for NODEDIFF in `dir`, naming `file`.
void ticket_in(const std::string& dir, const std::string& file) {
    write_file(dir + "X.TIC", dos_lines({"Area NODEDIFF", "File " + file, "Desc d"}));
}

// A delivery filed into, or taken from, the directory that holds DIRS.DAT,
// the listings and the BBS's other bases, or the program's settings, could
// replace or delete them; nor may a copy take the place of the run's log or
// lock. Each is refused before anything is written or deleted, and no file
// anywhere changes but the log, which still holds the run's lines.
TEST(Hostile, TheBbsAndTheProgramKeepTheirOwnFiles) {
    const std::string own = " is one of the BBS's own directories, skipping\n";
    const struct {
        const char* what;
        void (*setup)(bbs&);
        std::string (*out)(const bbs&);
        std::vector<std::string> (*logs)(const bbs&);  // where the run's lines go
    } cases[] = {
        {"a BBS directory that is the data directory, a delivery named DIRS.DAT",
         [](bbs& b) {
             overwriting(b.t, b.in);
             write_file(b.t.data + "DIRS.DAT", fixture::dirs_dat({{"N", "NODELIST", b.t.data}}));
             ticket_in(b.in, "DIRS.DAT");
             write_file(b.in + "DIRS.DAT", delivered);
         },
         [](const bbs& b) { return processing("DIRS.DAT") + b.t.data; }, nullptr},
        {"a BBS directory that is the data directory, a delivery named as its listing",
         [](bbs& b) {
             overwriting(b.t, b.in);
             write_file(b.t.data + "DIRS.DAT", fixture::dirs_dat({{"N", "NODELIST", b.t.data}}));
             ticket_in(b.in, "NODELIST.DIR");
             write_file(b.in + "NODELIST.DIR", delivered);
         },
         [](const bbs& b) { return processing("NODELIST.DIR") + b.t.data; }, nullptr},
        {"the data directory spelled through a link",
         [](bbs& b) {
             overwriting(b.t, b.in);
             fs::create_directory_symlink("../data", b.t.root + "/files/DATA");
             write_file(b.t.data + "DIRS.DAT",
                        fixture::dirs_dat({{"N", "NODELIST", b.t.root + "/files/DATA/"}}));
             ticket_in(b.in, "NODELIST.DIR");
             write_file(b.in + "NODELIST.DIR", delivered);
         },
         [](const bbs& b) { return processing("NODELIST.DIR") + b.t.root + "/files/DATA/"; },
         nullptr},
        {"a BBS directory that is the program directory",
         [](bbs& b) {
             overwriting(b.t, b.in);
             write_file(b.t.data + "DIRS.DAT", fixture::dirs_dat({{"N", "NODELIST", b.t.prog}}));
             ticket_in(b.in, "QEL-TIC.INI");
             write_file(b.in + "QEL-TIC.INI", delivered);
         },
         [](const bbs& b) { return processing("QEL-TIC.INI") + b.t.prog; }, nullptr},
        {"TICDIR the data directory, a ticket naming DIRS.DAT",
         [](bbs& b) {
             overwriting(b.t, b.t.data);
             ticket_in(b.t.data, "DIRS.DAT");
         },
         [](const bbs& b) { return "Processing X.TIC (DIRS.DAT)\n" + b.t.data + "\\"; }, nullptr},
        {"TICDIR the program directory, a ticket naming CONFIG.DAT",
         [](bbs& b) {
             overwriting(b.t, b.t.prog);
             ticket_in(b.t.prog, "CONFIG.DAT");
         },
         [](const bbs& b) { return "Processing X.TIC (CONFIG.DAT)\n" + b.t.prog + "\\"; }, nullptr},
        {"the run log named as the destination",
         [](bbs& b) {
             overwriting(b.t, b.in, {"[OPTIONS]", "LOGFILE " + b.t.node + "F.ZIP"});
         },
         [](const bbs& b) {
             return processing("F.ZIP") + "Moving F.ZIP to " + b.t.node + "\n" + b.t.node + "F.ZIP";
         },
         [](const bbs& b) { return std::vector<std::string>{b.t.node + "F.ZIP"}; }},
        {"the run log linked as the destination",
         [](bbs& b) {
             overwriting(b.t, b.in, {"[OPTIONS]", "LOGFILE " + b.t.root + "/run.log"});
             write_file(b.t.root + "/run.log", "");
             fs::create_hard_link(b.t.root + "/run.log", b.t.node + "F.ZIP");
         },
         [](const bbs& b) {
             return processing("F.ZIP") + "Moving F.ZIP to " + b.t.node + "\n" + b.t.node + "F.ZIP";
         },
         [](const bbs& b) {
             return std::vector<std::string>{b.t.root + "/run.log", b.t.node + "F.ZIP"};
         }},
        {"the run lock linked as the destination",
         [](bbs& b) {
             overwriting(b.t, b.in);
             fs::create_hard_link(b.t.prog + "QEL-TIC.LCK", b.t.node + "F.ZIP");
         },
         [](const bbs& b) {
             return processing("F.ZIP") + "Moving F.ZIP to " + b.t.node + "\n" + b.t.node + "F.ZIP";
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bbs b;
        c.setup(b);
        std::vector<std::string> logs = c.logs ? c.logs(b) : std::vector<std::string>{};
        snapshot before = whole_tree(b.t, logs);
        auto r = b.run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out(b) + own);
        EXPECT_EQ(changes(before, whole_tree(b.t, logs)), std::vector<std::string>{});
        // The refusal is the last console line; the log's own line follows.
        const std::string ended = "Run ended: 0 filed, 1 waiting, 0 moved, 0 failed\n";
        for (const std::string& log : logs) {
            std::string bytes = read_file(log);
            ASSERT_TRUE(bytes.ends_with(ended)) << log;
            std::string before =
                bytes.substr(0, bytes.rfind('\n', bytes.size() - ended.size()) + 1);
            EXPECT_TRUE(before.ends_with(own)) << log;
        }
    }
}

// A run log kept in the inbound directory, named by a ticket as its file:
// neither copied into the BBS nor deleted.
TEST(Hostile, TheRunLogIsNoDelivery) {
    bbs b;
    overwriting(b.t, b.in, {"[OPTIONS]", "LOGFILE " + b.in + "RUN.LOG"});
    write_file(b.in + "RUN.LOG", "earlier lines\n");
    ticket_in(b.in, "RUN.LOG");
    auto r = b.run();
    EXPECT_EQ(r.out, processing("RUN.LOG") + "Moving RUN.LOG to " + b.t.node +
                         "\nInvalid file name in X.TIC, skipping\n");
    EXPECT_TRUE(read_file(b.in + "RUN.LOG").starts_with("earlier lines\n"));
    EXPECT_TRUE(fixture::exists(b.in + "X.TIC"));
    EXPECT_FALSE(fixture::exists(b.t.node + "RUN.LOG"));
}

// Cut short one byte at a time: hundreds of runs over one tree each.

TEST(Hostile, ConfigDatCutShort) {
    bbs b;
    std::string full = read_file(b.t.prog + "CONFIG.DAT");
    // Every length up to the end of the data directory, then the whole record.
    const size_t datadir_at = offsetof(config::configrec, datadir);
    const size_t datadir_end = datadir_at + b.t.data.size();
    for (size_t len = 0; len <= full.size(); len = len == datadir_end ? full.size() : len + 1) {
        SCOPED_TRACE("CONFIG.DAT of " + std::to_string(len) + " bytes");
        write_file(b.t.prog + "CONFIG.DAT", full.substr(0, len));
        b.again(b.empty_listing);
        snapshot before = b.outside();
        auto r = b.run();
        // Until the data directory is whole, DIRS.DAT is looked for under
        // the part of it that is there.
        bool whole = len >= datadir_end;
        std::string datadir = len <= datadir_at ? "" : b.t.data.substr(0, len - datadir_at);
        EXPECT_EQ(r.status, whole ? 0 : 10);
        EXPECT_EQ(r.out, whole ? filed_to(b.t.node)
                               : processing("F.ZIP") + "Could not open " + datadir +
                                     "DIRS.DAT, aborting\n");
        EXPECT_EQ(b.changed_since(before), std::vector<std::string>{});
        expect_delivery(b, whole);
        if (HasFailure())
            break;
    }
}

TEST(Hostile, DirsDatCutShort) {
    bbs b;
    std::string full = read_file(b.t.data + "DIRS.DAT");
    ASSERT_EQ(full.size(), 3 * dir_rec);  // NODELIST is the second record
    for (size_t len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE("DIRS.DAT of " + std::to_string(len) + " bytes");
        write_file(b.t.data + "DIRS.DAT", full.substr(0, len));
        b.again(b.empty_listing);
        snapshot before = b.outside();
        auto r = b.run();
        bool whole = len >= 2 * dir_rec;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, whole ? filed_to(b.t.node) : no_directory("NODELIST"));
        EXPECT_EQ(b.changed_since(before), std::vector<std::string>{});
        expect_delivery(b, whole);
        if (HasFailure())
            break;
    }
}

// The entry for F.ZIP written at record `index`, over whatever stood there
// (a partial record too), and the header counting `count`; every other byte
// as it was.
void expect_written_at(const std::string& now, const std::string& old, size_t index,
                       uint32_t count) {
    size_t at = index * list_rec;
    ASSERT_EQ(now.size(), std::max(old.size(), at + list_rec));
    EXPECT_EQ(now.substr(0, offsetof(uploadsrec, daten)),
              old.substr(0, offsetof(uploadsrec, daten)));
    EXPECT_EQ(now.substr(list_rec, at - list_rec), old.substr(list_rec, at - list_rec));
    if (old.size() > at + list_rec) {
        EXPECT_EQ(now.substr(at + list_rec), old.substr(at + list_rec));
    }
    uploadsrec h, e;
    memcpy(&h, now.data(), list_rec);
    memcpy(&e, now.data() + at, list_rec);
    EXPECT_EQ(le32(h.numbytes), count);
    EXPECT_EQ(field(e.filename), "F       .ZIP");
    EXPECT_EQ(field(e.description), "d");
    EXPECT_EQ(le32(e.numbytes), delivered.size());
}

TEST(Hostile, ListingCutShort) {
    bbs b;
    const std::string full = fixture::listing(
        {fixture::header_rec(3), fixture::entry_rec("A.ZIP", "a", 1),
         fixture::entry_rec("F.ZIP", "old", 1, 9), fixture::entry_rec("Z.ZIP", "z", 1)});
    for (size_t len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE("listing of " + std::to_string(len) + " bytes");
        std::string cut = full.substr(0, len);
        b.again(cut);
        snapshot before = b.outside();
        auto r = b.run();
        std::string now = read_file(b.listing);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(b.changed_since(before), std::vector<std::string>{});
        // The copy is made before the listing is read, and stays.
        EXPECT_EQ(read_file(b.t.node + "F.ZIP"), delivered);
        if (len < list_rec) {
            EXPECT_EQ(r.out, moved(b.t.node) + b.listing + " has no header record, skipping\n");
            EXPECT_EQ(now, cut);
            EXPECT_EQ(fixture::list_dir(b.in), (std::vector<std::string>{"F.ZIP", "X.TIC"}));
            continue;
        }
        EXPECT_EQ(r.out, filed_to(b.t.node));
        EXPECT_EQ(fixture::list_dir(b.in), std::vector<std::string>{});
        // The header claims 3 entries; only the whole records count, and the
        // header never claims more than the file holds afterwards.
        size_t records = len / list_rec - 1;
        if (records < 2)
            expect_written_at(now, cut, records + 1, static_cast<uint32_t>(records + 1));
        else  // F.ZIP, record 2, replaced in place
            expect_written_at(now, cut, 2, static_cast<uint32_t>(std::min<size_t>(3, records)));
        if (HasFailure())
            break;
    }
}

TEST(Hostile, ListingFullOf0xFF) {
    // No record holds F.ZIP; the count at its largest value stands for every
    // whole record, so the entry goes right behind them, over the partial one.
    bbs b;
    std::string ff(4 * list_rec + 7, '\xff');
    b.again(ff);
    snapshot before = b.outside();
    auto r = b.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, filed_to(b.t.node));
    EXPECT_EQ(b.changed_since(before), std::vector<std::string>{});
    expect_written_at(read_file(b.listing), ff, 4, 4);
}

}  // namespace
