#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_file.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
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
// behind its back, exactly as a fresh read of the directory would.
TEST(Paths, FoldedLookupFollowsChangesToTheDirectory) {
    fixture::tree t;
    const std::string d = t.root + "/files/NODE";
    auto look = [&](const char* dos) { return dos::host_path(d + "/" + dos); };
    EXPECT_EQ(look("new.zip"), d + "/new.zip");  // nothing there: as written
    fixture::write_file(d + "/nEw.zip", "1");
    EXPECT_EQ(look("new.zip"), d + "/nEw.zip");
    fixture::write_file(d + "/NEW.zip", "2");  // sorts first
    EXPECT_EQ(look("new.zip"), d + "/NEW.zip");
    ASSERT_EQ(rename((d + "/NEW.zip").c_str(), (t.root + "/away").c_str()), 0);
    EXPECT_EQ(look("new.zip"), d + "/nEw.zip");
    unlink((d + "/nEw.zip").c_str());
    EXPECT_EQ(look("new.zip"), d + "/new.zip");
    ASSERT_EQ(rename((t.root + "/away").c_str(), (d + "/Mixed.Zip").c_str()), 0);
    EXPECT_EQ(look("MIXED.ZIP"), d + "/Mixed.Zip");
    // Another directory put at the same path is read afresh.
    std::string old = t.root + "/old";
    ASSERT_EQ(rename(d.c_str(), old.c_str()), 0);
    mkdir(d.c_str(), 0755);
    fixture::write_file(d + "/miXed.zip", "3");
    EXPECT_EQ(look("MIXED.ZIP"), d + "/miXed.zip");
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
        ASSERT_TRUE(r.create(target));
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
