#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "dos/dir_index.h"
#include "dos/dos_file.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/dos_replace.h"
#include "dos/run_lock.h"
#include "fixture.h"

namespace {

TEST(Names, Valid83) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"NODEDIFF.A12", true},  {"a", true},         {"X.Y", true},     {"12345678.123", true},
        {"\x80\xFF.\xE4", true},  // DOS code page bytes
        {"123456789", false},    {"A.1234", false},   {"A.B.C", false},  {".", false},
        {"..", false},           {".PROFILE", false}, {"A.", false},     {"", false},
        {"A B", false},          {"A*.ZIP", false},   {"A?.ZIP", false}, {"..\\X", false},
        {"A/B", false},          {"C:X", false},      {"A\x01", false},  {"A\x7F", false},
        {"A+B", false},          {"A;B", false},      {"[A]", false},    {"A=B", false},
        {"A,B", false},          {"A\"B", false},     {"A<B", false},    {"A|B", false},
        {"FOO.ZIP ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::valid_83_name(c.name), c.valid) << c.name;
}

TEST(Names, Wildcards) {
    const struct {
        std::string pattern, name;
        bool match;
    } cases[] = {
        {"*.TIC", "0A1B2C3D.TIC", true},
        {"*.TIC", "abc.tic", true},    // letters folded
        {"*.TIC", "ABC.TICK", false},  // not an 8.3 name
        {"*.TIC", "ABC", false},
        {"*.*", "ABC", true},
        {"*", "ABC", true},
        {"*", "ABC.TIC", false},  // no dot: no extension
        {"A?C.TIC", "ABC.TIC", true},
        {"AB?.TIC", "AB.TIC", true},  // ? matches nothing at the part's end
        {"A?C.TIC", "AC.TIC", false},
        {"FOO.ZIP", "foo.zip", true},
        {"FOO.ZIP", "FOO.ZI", false},
        {"*.TIC", ".HIDDEN.TIC", false},
        {"*.T?C", "X.TAC", true},
        {"\xE4.TIC", "\xC4.TIC", false},  // only ASCII letters fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::match_83(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Paths, Resolution) {
    fixture::tree t;
    mkdir((t.root + "/dosc").c_str(), 0755);
    mkdir((t.root + "/dosc/Bbs").c_str(), 0755);
    mkdir((t.root + "/dosc/bbs2").c_str(), 0755);
    fixture::write_file(t.root + "/dosc/Bbs/Mixed.Zip", "x");
    fixture::write_file(t.root + "/dosc/Bbs/mixed.zip", "y");  // exact name wins
    fixture::write_file(t.root + "/dosc/Bbs/other.zip", "z");
    dos::clear_drives();
    dos::set_drive('c', t.root + "/dosc");
    const std::string c = t.root + "/dosc";
    const struct {
        std::string dos;
        std::optional<std::string> host;
    } cases[] = {
        {"C:\\BBS\\OTHER.ZIP", c + "/Bbs/other.zip"},    // folded lookup
        {"c:/bbs/mixed.zip", c + "/Bbs/mixed.zip"},      // exact when it exists
        {"C:\\BBS\\MIXED.ZIP", c + "/Bbs/Mixed.Zip"},    // else first in byte order
        {"C:BBS\\OTHER.ZIP", c + "/Bbs/other.zip"},      // no separator after the colon
        {"C:\\BBS\\NEW.ZIP", c + "/Bbs/NEW.ZIP"},        // no match: as written
        {"C:\\BBS\\\\OTHER.ZIP", c + "/Bbs/other.zip"},  // doubled separators
        {"D:\\BBS", std::nullopt},                       // unmapped drive
        {t.root + "/DOSC/bbs", c + "/Bbs"},              // host path, folded
        {"", "."},
    };
    for (const auto& k : cases) EXPECT_EQ(dos::host_path(k.dos), k.host) << k.dos;
    EXPECT_EQ(dos::host_path("C:\\BBS\\new.zip", dos::new_name::upper), c + "/Bbs/NEW.ZIP");

    // Relative paths resolve against the current directory.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(c.c_str()), 0);
    EXPECT_EQ(dos::host_path("BBS\\OTHER.ZIP"), "Bbs/other.zip");
    EXPECT_EQ(dos::find_files("bbs\\*.ZIP").size(), 3u);
    ASSERT_EQ(chdir(old), 0);
    dos::clear_drives();
}

// Lookups answered from a directory's index must see every change made
// behind its back, exactly as a fresh read of the directory would, and name
// the spelling such a read would find first.
TEST(Paths, FoldedLookupFollowsChangesToTheDirectory) {
    dos::dir_indexes run;
    fixture::tree t;
    const std::string files = t.root + "/files";
    const std::string d = files + "/NODE/";
    const std::string away = t.root + "/away";
    auto make = [](const std::string& p) { fixture::write_file(p, "x"); };
    auto move = [](const std::string& from, const std::string& to) {
        if (rename(from.c_str(), to.c_str()) != 0)
            FAIL() << from;
    };
    const struct {
        const char* what;
        std::function<void()> change;
        std::string name;      // looked up in the directory
        std::string expected;  // the spelling found, else the name as written
    } steps[] = {
        {"nothing there", [] {}, "new.zip", "new.zip"},
        {"created", [&] { make(d + "nEw.zip"); }, "new.zip", "nEw.zip"},
        {"a spelling that sorts first", [&] { make(d + "NEW.zip"); }, "new.zip", "NEW.zip"},
        {"the first renamed out: the next shows", [&] { move(d + "NEW.zip", away); }, "new.zip",
         "nEw.zip"},
        {"renamed within the directory", [&] { move(d + "nEw.zip", d + "neW.zip"); }, "NEW.ZIP",
         "neW.zip"},
        {"renamed over a name already there",
         [&] {
             make(d + "Other.zip");
             move(d + "neW.zip", d + "Other.zip");
         },
         "new.zip", "new.zip"},
        {"", [] {}, "OTHER.ZIP", "Other.zip"},
        {"a second name by a hard link",
         [&] { link((d + "Other.zip").c_str(), (d + "oTher.zip").c_str()); }, "OTHER.ZIP",
         "Other.zip"},
        {"the first of two deleted", [&] { unlink((d + "Other.zip").c_str()); }, "OTHER.ZIP",
         "oTher.zip"},
        {"the last deleted: nothing is left of it", [&] { unlink((d + "oTher.zip").c_str()); },
         "other.zip", "other.zip"},
        {"only ASCII letters fold", [&] { make(d + "\xE4.zip"); }, "\xC4.ZIP", "\xC4.ZIP"},
        {"", [] {}, "\xE4.ZIP", "\xE4.zip"},
        {"renamed in from outside", [&] { move(away, d + "Mixed.Zip"); }, "MIXED.ZIP", "Mixed.Zip"},
        {"another directory put at the same path",
         [&] {
             move(d, t.root + "/old");
             mkdir(d.c_str(), 0755);
             make(d + "miXed.zip");
         },
         "MIXED.ZIP", "miXed.zip"},
        {"its parent replaced, with no event on the directory itself",
         [&] {
             move(files, t.root + "/files.old");
             mkdir(files.c_str(), 0755);
             mkdir(d.c_str(), 0755);
             make(d + "MixeD.zip");
         },
         "MIXED.ZIP", "MixeD.zip"},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(dos::host_path(d + s.name), d + s.expected) << s.what << ": " << s.name;
    }
}

// Upper-cased name -> the spelling a fresh read of the directory finds first.
std::map<std::string, std::string> first_by_reading(const std::string& dir) {
    std::map<std::string, std::string> first;
    for (const std::string& e : fixture::list_dir(dir)) {  // in byte order
        std::string upper = e;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        first.emplace(upper, e);
    }
    return first;
}

// Thousands of creations, deletions and renames (over other names too, and
// out of the directory and back) among several spellings of each name, and
// after every few the index's answers against a fresh read.
TEST(Paths, FoldedLookupMatchesAFreshRead) {
    dos::dir_indexes run;
    fixture::tree t;
    const std::string d = t.node;
    const std::string away = t.root + "/away/";
    mkdir(away.c_str(), 0755);
    std::vector<std::string> bases;
    for (int i = 0; i < 400; ++i) bases.push_back("name" + std::to_string(i) + ".zip");
    auto spelling = [](std::string s, unsigned variant) {
        for (size_t i = 0; i < s.size(); ++i)
            if (variant >> (i % 3) & 1)
                s[i] = static_cast<char>(toupper(static_cast<unsigned char>(s[i])));
        return s;
    };
    uint32_t x = 12345;
    auto next = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int op = 0; op < 8000; ++op) {
        std::string a = spelling(bases[next(bases.size())], next(4));
        std::string b = spelling(bases[next(bases.size())], next(4));
        switch (next(5)) {
            case 0:
            case 1:
                fixture::write_file(d + a, "");
                break;
            case 2:
                unlink((d + a).c_str());
                break;
            case 3:
                rename((d + a).c_str(), (d + b).c_str());
                break;
            case 4:
                rename((d + a).c_str(), (away + a).c_str());
                rename((away + b).c_str(), (d + b).c_str());
                break;
        }
        if (op % 400 != 0)
            continue;
        std::map<std::string, std::string> first = first_by_reading(d);
        for (const std::string& base : bases) {
            // A spelling no change ever creates, so only the index can answer.
            std::string upper = spelling(base, 7);
            std::string expected = first.count(upper) != 0 ? first[upper] : upper;
            ASSERT_EQ(dos::host_path(d + upper), d + expected) << "after " << op << " changes";
        }
    }
}

// No bound on the directories indexed: each of many keeps up with its changes.
TEST(Paths, ManyDirectoriesEachKeepUp) {
    dos::dir_indexes run;
    fixture::tree t;
    std::vector<std::string> dirs;
    for (int i = 0; i < 80; ++i) {
        dirs.push_back(t.root + "/files/D" + std::to_string(i) + "/");
        mkdir(dirs.back().c_str(), 0755);
        fixture::write_file(dirs.back() + "Fi.Zip", "x");
    }
    for (const std::string& d : dirs) EXPECT_EQ(dos::host_path(d + "FI.ZIP"), d + "Fi.Zip");
    for (const std::string& d : dirs)
        ASSERT_EQ(rename((d + "Fi.Zip").c_str(), (d + "fI.zip").c_str()), 0);
    for (const std::string& d : dirs) EXPECT_EQ(dos::host_path(d + "FI.ZIP"), d + "fI.zip");
}

// More changes than the event queue holds between two lookups: what was
// lost is read again.
TEST(Paths, AnOverflowingEventQueueIsReadAgain) {
    dos::dir_indexes run;
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    long events = 0;
    if (!(limit >> events) || events > 100000)
        GTEST_SKIP() << "event queue of " << events;
    fixture::tree t;
    const std::string d = t.node;
    fixture::write_file(d + "Gone.zip", "x");
    ASSERT_EQ(dos::host_path(d + "GONE.ZIP"), d + "Gone.zip");
    for (long i = 0; i <= events; ++i) fixture::write_file(d + "f" + std::to_string(i), "");
    unlink((d + "Gone.zip").c_str());
    fixture::write_file(d + "Late.zip", "x");
    EXPECT_EQ(dos::host_path(d + "GONE.ZIP"), d + "GONE.ZIP");
    EXPECT_EQ(dos::host_path(d + "LATE.ZIP"), d + "Late.zip");
}

// The inotify descriptors this process holds.
size_t inotify_descriptors() {
    size_t n = 0;
    for (const std::string& fd : fixture::list_dir("/proc/self/fd")) {
        char target[64] = {};
        std::string link = "/proc/self/fd/" + fd;
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == "anon_inode:inotify")
            ++n;
    }
    return n;
}

// The indexes are the run's: its lookups go through them, and they go, with
// their descriptor, when it ends, a nested run's giving way to the one it
// was made in; outside a run each lookup reads the directory.
TEST(Paths, TheIndexesComeAndGoWithTheirRun) {
    fixture::tree t;
    const std::string d = t.node;
    size_t before = inotify_descriptors();
    fixture::write_file(d + "Fi.Zip", "x");
    EXPECT_EQ(dos::host_path(d + "FI.ZIP"), d + "Fi.Zip");
    EXPECT_EQ(inotify_descriptors(), before) << "outside a run";
    {
        dos::dir_indexes outer;
        EXPECT_EQ(dos::host_path(d + "FI.ZIP"), d + "Fi.Zip");
        EXPECT_EQ(inotify_descriptors(), before + 1);
        {
            dos::dir_indexes inner;
            ASSERT_EQ(rename((d + "Fi.Zip").c_str(), (d + "fI.zip").c_str()), 0);
            EXPECT_EQ(dos::host_path(d + "FI.ZIP"), d + "fI.zip");
            EXPECT_EQ(inotify_descriptors(), before + 2);
        }
        EXPECT_EQ(inotify_descriptors(), before + 1);
        ASSERT_EQ(rename((d + "fI.zip").c_str(), (d + "FI.zip").c_str()), 0);
        EXPECT_EQ(dos::host_path(d + "FI.ZIP"), d + "FI.zip") << "the outer run's index";
    }
    EXPECT_EQ(inotify_descriptors(), before) << "after the run";
    ASSERT_EQ(rename((d + "FI.zip").c_str(), (d + "fi.zip").c_str()), 0);
    EXPECT_EQ(dos::host_path(d + "FI.ZIP"), d + "fi.zip");
}

// A directory no lookup used since the clock's `since` loses its index, and
// the next lookup there reads the directory again, changes made meanwhile
// included; one used since keeps its own.
TEST(Paths, AnIdleIndexIsDroppedAndReadAgain) {
    dos::dir_indexes run;
    fixture::tree t;
    const std::string idle = t.node, busy = t.util;
    fixture::write_file(idle + "Old.Zip", "x");
    fixture::write_file(busy + "Busy.Zip", "x");
    run.set_clock(1);
    EXPECT_EQ(dos::folded_lookup(idle, "OLD.ZIP"), "Old.Zip");
    EXPECT_EQ(dos::folded_lookup(busy, "BUSY.ZIP"), "Busy.Zip");
    size_t both = run.bytes();
    run.set_clock(300);
    EXPECT_EQ(dos::folded_lookup(busy, "BUSY.ZIP"), "Busy.Zip");
    run.drop_idle(2);
    EXPECT_LT(run.bytes(), both) << "the idle one dropped";
    EXPECT_GT(run.bytes(), 0u) << "the busy one kept";
    ASSERT_EQ(rename((idle + "Old.Zip").c_str(), (idle + "oLD.zip").c_str()), 0);
    fixture::write_file(busy + "NEW.ZIP", "x");
    EXPECT_EQ(dos::folded_lookup(idle, "OLD.ZIP"), "oLD.zip");
    EXPECT_EQ(dos::folded_lookup(busy, "new.zip"), "NEW.ZIP");
    run.drop_idle(300);
    EXPECT_EQ(dos::folded_lookup(busy, "BUSY.ZIP"), "Busy.Zip");
}

// Whether a plain name counts as found is what a search of the directory
// says, after every change to it; the index answers it, never a read.
TEST(Find, AnyFileAgreesWithASearchThroughChanges) {
    dos::dir_indexes run;
    fixture::tree t;
    const std::string d = t.in;
    auto make = [](const std::string& p) { fixture::write_file(p, "x"); };
    const struct {
        const char* what;
        std::function<void()> change;
        bool found;
    } steps[] = {
        {"nothing there", [] {}, false},
        {"delivered under another spelling", [&] { make(d + "f.zip"); }, true},
        {"gone again", [&] { unlink((d + "f.zip").c_str()); }, false},
        {"a directory of that name", [&] { mkdir((d + "F.ZIP").c_str(), 0755); }, false},
        {"and a regular file spelled otherwise", [&] { make(d + "f.Zip"); }, true},
        {"the file gone, the directory left", [&] { unlink((d + "f.Zip").c_str()); }, false},
        {"a link to a regular file",
         [&] {
             rmdir((d + "F.ZIP").c_str());
             make(t.root + "/target");
             symlink((t.root + "/target").c_str(), (d + "F.zip").c_str());
         },
         false},
        {"a FIFO",
         [&] {
             unlink((d + "F.zip").c_str());
             mkfifo((d + "F.ZIP").c_str(), 0644);
         },
         false},
        {"a regular file as written",
         [&] {
             unlink((d + "F.ZIP").c_str());
             make(d + "F.ZIP");
         },
         true},
        {"renamed out", [&] { rename((d + "F.ZIP").c_str(), (t.root + "/away").c_str()); }, false},
        {"renamed back in", [&] { rename((t.root + "/away").c_str(), (d + "f.zIP").c_str()); },
         true},
    };
    for (const auto& s : steps) {
        s.change();
        for (const char* name : {"F.ZIP", "f.zip", "F.Z?P"}) {
            bool searched = !dos::find_files(d + name).empty();
            EXPECT_EQ(searched, s.found) << s.what << ": " << name;
            EXPECT_EQ(dos::any_file(d + name), searched) << s.what << ": " << name;
        }
    }
}

TEST(Find, ReturnsOnlyRegularFilesWithDosNamesInOrder) {
    fixture::tree t;
    for (const char* n : {"b.tic", "A.TIC", "C.TIC", "toolongname.tic", ".x.tic", "D.TIC.TMP"})
        fixture::write_file(t.in + n, "x");
    mkdir((t.in + "DIR.TIC").c_str(), 0755);
    ASSERT_EQ(symlink((t.in + "A.TIC").c_str(), (t.in + "LINK.TIC").c_str()), 0);
    ASSERT_EQ(mkfifo((t.in + "FIFO.TIC").c_str(), 0644), 0);
    chmod((t.in + "C.TIC").c_str(), 0444);  // read-only files count
    EXPECT_EQ(dos::find_files(t.in + "*.TIC"),
              (std::vector<std::string>{"A.TIC", "b.tic", "C.TIC"}));
    EXPECT_TRUE(dos::find_files(t.root + "/missing/*.TIC").empty());
}

TEST(Files, ReplacementCommitsOrLeavesTheTargetAlone) {
    fixture::tree t;
    std::string target = t.node + "FILE.ZIP";
    fixture::write_file(target, "old");
    chmod(target.c_str(), 0640);
    {
        dos::replacement r;
        ASSERT_TRUE(r.create(target));
        ASSERT_TRUE(r.out().write_all("new", 3));
        // not committed: the temporary goes, the target stays
    }
    EXPECT_EQ(fixture::read_file(target), "old");
    EXPECT_EQ(fixture::list_dir(t.node), (std::vector<std::string>{"FILE.ZIP"}));
    {
        dos::replacement r;
        ASSERT_TRUE(r.create(target));
        ASSERT_TRUE(r.out().write_all("new", 3));
        ASSERT_TRUE(r.commit());
    }
    EXPECT_EQ(fixture::read_file(target), "new");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions carry over
    EXPECT_EQ(fixture::list_dir(t.node), (std::vector<std::string>{"FILE.ZIP"}));
}

// Every temporary has a name of its own, created exclusively: two copies of
// one target never share a name, and neither removes the other's.
TEST(Files, TemporariesNeverShareAName) {
    fixture::tree t;
    std::string target = t.node + "FILE.ZIP";
    dos::replacement a, b;
    ASSERT_TRUE(a.create(target));
    ASSERT_TRUE(b.create(target));
    ASSERT_TRUE(a.out().write_all("aaa", 3));
    ASSERT_TRUE(b.out().write_all("bbb", 3));
    std::vector<std::string> names = fixture::list_dir(t.node);
    ASSERT_EQ(names.size(), 2u);
    std::string prefix = ".FILE.ZIP." + std::to_string(getpid()) + "-";
    for (const std::string& n : names) {
        EXPECT_EQ(n.rfind(prefix, 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 12), ".qel-tic-tmp") << n;
        EXPECT_GT(n.size(), prefix.size() + 12) << n << ": a random part";
    }
    ASSERT_TRUE(a.commit());
    EXPECT_EQ(fixture::read_file(target), "aaa");
    ASSERT_TRUE(b.commit());  // its own bytes, not a half of the other's
    EXPECT_EQ(fixture::read_file(target), "bbb");
    EXPECT_EQ(fixture::list_dir(t.node), std::vector<std::string>{"FILE.ZIP"});
}

// Older runs' leftovers go, but only under the run lock: without it another
// run may be writing them.
TEST(Files, LeftoverTemporariesGoOnlyUnderTheRunLock) {
    fixture::tree t;
    std::string target = t.node + "FILE.ZIP";
    fixture::write_file(t.root + "/elsewhere", "keep");
    const std::vector<std::string> leftovers = {
        ".FILE.ZIP.qel-tic-tmp",                // an older version's name
        ".FILE.ZIP.4242-0badc0de.qel-tic-tmp",  // a run killed mid-copy
        ".OTHER.ZIP.17-12345678.qel-tic-tmp",   // any target's
        ".LINK.qel-tic-tmp",                    // a planted link: removed, never followed
    };
    const std::vector<std::string> kept = {".profile", "KEEP.qel-tic-tmp", "FILE.ZIP"};
    auto lay_out = [&] {
        for (const std::string& n : leftovers) {
            if (n == ".LINK.qel-tic-tmp")
                ASSERT_EQ(symlink((t.root + "/elsewhere").c_str(), (t.node + n).c_str()), 0);
            else
                fixture::write_file(t.node + n, "stale half copy");
        }
        for (const std::string& n : kept) fixture::write_file(t.node + n, "mine");
    };
    lay_out();
    std::vector<std::string> all = fixture::list_dir(t.node);
    {
        dos::replacement r;
        ASSERT_TRUE(r.create(target));
        ASSERT_TRUE(r.commit());
    }
    EXPECT_EQ(fixture::list_dir(t.node), all) << "no run lock held: nothing removed";
    {
        dos::run_lock lock;
        ASSERT_TRUE(lock.take(t.prog, true));
        dos::replacement r;
        ASSERT_TRUE(r.create(target, nullptr, false, &lock));
        ASSERT_TRUE(r.out().write_all("new", 3));
        ASSERT_TRUE(r.commit());
    }
    std::vector<std::string> left = fixture::list_dir(t.node);
    EXPECT_EQ(left, (std::vector<std::string>{".profile", "FILE.ZIP", "KEEP.qel-tic-tmp"}));
    EXPECT_EQ(fixture::read_file(target), "new");
    EXPECT_EQ(fixture::read_file(t.root + "/elsewhere"), "keep");
}

TEST(Files, OpenReadRefusesLinksAndFifosWhenAsked) {
    fixture::tree t;
    fixture::write_file(t.in + "REAL", "x");
    ASSERT_EQ(symlink((t.in + "REAL").c_str(), (t.in + "LINK").c_str()), 0);
    ASSERT_EQ(mkfifo((t.in + "FIFO").c_str(), 0644), 0);
    EXPECT_TRUE(dos::open_read(t.in + "REAL", false).is_open());
    EXPECT_FALSE(dos::open_read(t.in + "LINK", false).is_open());
    EXPECT_TRUE(dos::open_read(t.in + "LINK", true).is_open());
    EXPECT_FALSE(dos::open_read(t.in + "FIFO", false).is_open());  // and does not hang
}

TEST(Host, ProgramDirectory) {
    EXPECT_EQ(dos::program_dir("/home/bbs/qel-tic"), "/home/bbs/");
    EXPECT_EQ(dos::program_dir("C:\\BBS\\QEL-TIC.EXE"), "C:\\BBS\\");
    EXPECT_EQ(dos::program_dir("./qel-tic"), "./");
    std::string self = dos::program_dir("qel-tic");  // through PATH: the real executable
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.back(), '/');
    EXPECT_EQ(self.front(), '/');
}

}  // namespace
