/*
 * Drives a delivery from its plan to the flushed directory on a fixture tree, then checks the
 * console text and the files left on disk. Each test builds a `placing`, puts files where the
 * inbound and BBS directories are, and calls `place`, which plans, copies, renames and flushes in
 * the order a commit needs. The settings live in the `config` namespace and the run memory
 * remembers what was read under them, so a test that changes the settings or DIRS.DAT has to load
 * the settings again before the change is seen. DirectoryTableEdges skips `place` and asks the
 * directory lookup directly.
 */
#include "bbsfiles/placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <sstream>

#include "bbsfiles/dirs.h"
#include "dos/dos_host.h"
#include "dos/text.h"
#include "fixture.h"

namespace {

using fixture::exists;
using fixture::read_file;
using fixture::write_file;

// Folds a plan's kind and the later copy steps into one answer: `done` covers both a fresh copy
// and one already in place, `skipped` covers a refusing plan as well as a copy, rename or flush
// that failed.
enum class outcome { done, skipped, aborted };

// Placement as the run goes through it: plan, the "Moving" line, then the
// plan's line or the copy.
struct placing {
    fixture::tree t;
    // Declared before `con`, which is built on it: members are initialised in the order they are
    // declared.
    std::ostringstream out;
    dos::console con{out};
    // Lives as long as the `placing`, so a second `place` on the same object meets what the first
    // one learnt, until the settings are loaded again.
    bbsfiles::run_memory memory;

    // `allow` is the overwrite setting: with "No" a different file at the destination is refused,
    // with "Yes" it is replaced. The tree must be filled and `config::path` pointed at it before
    // the load. That path is shared by all objects, so the newest `placing` decides which settings
    // are in force.
    explicit placing(const std::string& allow = "No") {
        t.standard(allow);
        config::path = t.prog;
        EXPECT_EQ(config::load_data().what, config::load_result::loaded);
    }
    // `length` is written only once the copy step reports done. After a skip or an abort it keeps
    // whatever the caller had in it, so tests read it only after `done`.
    outcome place(const std::string& filename, uint64_t& length,
                  const std::string& area = "NODEDIFF") {
        ticket::Ticket tk = fixture::ticket_of(area, filename, "d");
        config::arearec ar;
        EXPECT_EQ(config::getarea(area, ar), 0);
        // Holds the open inbound file beside the plan, so it has to stay in scope until the copy
        // has been made.
        bbsfiles::planned_placement planned = bbsfiles::plan_placement(memory, tk, "T.TIC", ar);
        bbsfiles::placement_plan& plan = planned.plan;
        // Comes ahead of the test for a refusal because some refusals are found only after the
        // directory is settled: an existing destination gives the "Moving" line first and its own
        // line second, while a bad file name gives no "Moving" line at all.
        if (plan.moving)
            con.say("Moving %s to %s\n", {filename, plan.directory});
        if (plan.what == bbsfiles::placement_plan::abort ||
            plan.what == bbsfiles::placement_plan::skip) {
            con.say(plan.line);
            return plan.what == bbsfiles::placement_plan::abort ? outcome::aborted
                                                                : outcome::skipped;
        }
        bbsfiles::placed_copy copy;
        // Owns the temporary name of the copy. Every return before `finish_copy` succeeds lets it
        // go out of scope unfinished, which removes the temporary.
        dos::replacement pending;
        if (bbsfiles::place_file_pending(plan, planned.files, tk, "T.TIC", con, copy, pending) !=
            bbsfiles::placed::done)
            return outcome::skipped;
        length = copy.length;
        // The rename must come before the directory flush, since the flush is what makes the new
        // name last. A failed rename keeps its own line and the flush is not tried. On success the
        // line is empty, so saying it adds nothing to the output.
        bbsfiles::copy_step step = bbsfiles::finish_copy(plan, pending);
        if (step.done)
            step = bbsfiles::flush_directory(plan);
        con.say(step.line);
        return step.done ? outcome::done : outcome::skipped;
    }
};

TEST(Placement, CopiesExactBytesAtEveryBlockEdge) {
    // Zero, one byte either side of 2048, two blocks and one byte more, then sizes past 1 MiB, so
    // that an off-by-one in a block loop or a lost tail shows up as a wrong length or wrong bytes.
    for (size_t n : {0, 2047, 2048, 2049, 4096, 4097, (1 << 20) + 1, 5 << 20}) {
        placing p;
        std::string bytes = fixture::pattern_bytes(n, static_cast<unsigned>(n));
        write_file(p.t.in + "FILE.ZIP", bytes);
        // A value none of the sizes has: for the empty file, the expected 0 can then only come
        // from the call.
        uint64_t length = 12345;
        ASSERT_EQ(p.place("FILE.ZIP", length), outcome::done) << n;
        EXPECT_EQ(length, n);
        EXPECT_EQ(read_file(p.t.node + "FILE.ZIP"), bytes) << n;
        // The listing must hold this one name, which also proves that the temporary name is gone
        // after the rename.
        EXPECT_EQ(fixture::list_dir(p.t.node), (std::vector<std::string>{"FILE.ZIP"}));
        EXPECT_TRUE(exists(p.t.in + "FILE.ZIP"));  // placement never deletes
        EXPECT_EQ(p.out.str(), "Moving FILE.ZIP to " + p.t.node +
                                   "\nFinished copying file FILE.ZIP, "
                                   "updating directory entries\n");
    }
}

TEST(Placement, OverwritePolicy) {
    const struct {
        std::string allow, existing;
        bool replaced;
    } cases[] = {
        {"No", "FILE.ZIP", false},
        {"No", "file.zip", false},  // another letter case is the same file
        {"Yes", "FILE.ZIP", true},
        {"Yes", "file.zip", true},
    };
    for (const auto& c : cases) {
        placing p(c.allow);
        write_file(p.t.in + "FILE.ZIP", "new bytes");
        write_file(p.t.node + c.existing, "old bytes");
        // An unusual mode, so that finding it again afterwards shows it was carried over from the
        // replaced file and is not just the default for a new one.
        chmod((p.t.node + c.existing).c_str(), 0604);
        uint64_t length;
        outcome r = p.place("FILE.ZIP", length);
        std::string what = c.allow + " " + c.existing;
        // One entry in its old spelling: delivering FILE.ZIP over file.zip neither adds a second
        // file nor renames the first. This holds for a refusal and a replacement alike.
        EXPECT_EQ(fixture::list_dir(p.t.node), std::vector<std::string>{c.existing}) << what;
        EXPECT_EQ(read_file(p.t.node + c.existing), c.replaced ? "new bytes" : "old bytes") << what;
        if (c.replaced) {
            EXPECT_EQ(r, outcome::done);
            struct stat st;
            stat((p.t.node + c.existing).c_str(), &st);
            // The mask drops the file type bits and leaves the permissions: the replacement takes
            // those of the file it replaces.
            EXPECT_EQ(st.st_mode & 0777, 0604u) << what;
        } else {
            EXPECT_EQ(r, outcome::skipped);
            EXPECT_NE(p.out.str().find("FILE.ZIP already exists in directory " + p.t.node +
                                       ", not replacing\n"),
                      std::string::npos);
        }
    }
}

// Overwriting is off, so a different file here would be refused. Equal bytes make the plan
// `already_placed` instead, and the length reported is that of the file in place: 4 for "same".
TEST(Placement, IdenticalDestinationCountsAsPlaced) {
    placing p("No");
    write_file(p.t.in + "FILE.ZIP", "same");
    write_file(p.t.node + "FILE.ZIP", "same");
    uint64_t length = 0;
    EXPECT_EQ(p.place("FILE.ZIP", length), outcome::done);
    EXPECT_EQ(length, 4u);
}

// The copy takes over the inbound file's modification time, including one before 1970, which is
// negative in seconds. A time still in the future is not passed on: the copy then carries the time
// it was made.
TEST(Placement, ACopyKeepsTheDeliveredFilesTime) {
    const struct {
        const char* what;
        struct timespec inbound;
        bool now;  // the copy takes the time it was made
    } cases[] = {
        {"a sender's date, to the nanosecond", {1577836800, 123456789}, false},
        {"a date before 1970", {-86400, 0}, false},
        {"a date in 2099", {4102444800, 5}, true},
    };
    for (const auto& c : cases) {
        placing p("No");
        write_file(p.t.in + "FILE.ZIP", "bytes");
        struct timespec ts[2] = {c.inbound, c.inbound};
        ASSERT_EQ(utimensat(AT_FDCWD, (p.t.in + "FILE.ZIP").c_str(), ts, 0), 0);
        struct stat in;
        ASSERT_EQ(stat((p.t.in + "FILE.ZIP").c_str(), &in), 0);
        // Taken on either side of the placement. For the future date the copy's time must fall
        // between the two, compared in whole seconds.
        struct timespec before, after;
        timespec_get(&before, TIME_UTC);
        uint64_t length;
        ASSERT_EQ(p.place("FILE.ZIP", length), outcome::done) << c.what;
        timespec_get(&after, TIME_UTC);
        struct stat st;
        ASSERT_EQ(stat((p.t.node + "FILE.ZIP").c_str(), &st), 0);
        if (c.now) {
            EXPECT_GE(st.st_mtim.tv_sec, before.tv_sec) << c.what;
            EXPECT_LE(st.st_mtim.tv_sec, after.tv_sec) << c.what;
        } else {
            // As the file system keeps the inbound file's time.
            EXPECT_EQ(st.st_mtim.tv_sec, in.st_mtim.tv_sec) << c.what;
            EXPECT_EQ(st.st_mtim.tv_nsec, in.st_mtim.tv_nsec) << c.what;
        }
    }
}

// The two files hold the same bytes but different times. Were the file in place rewritten or given
// the inbound time, it would show 1577836800 instead of its own 1600000000.
TEST(Placement, ACopyAlreadyInPlaceKeepsItsTime) {
    placing p("No");
    write_file(p.t.in + "FILE.ZIP", "same");
    write_file(p.t.node + "FILE.ZIP", "same");
    struct timespec sent[2] = {{1577836800, 0}, {1577836800, 0}};
    struct timespec filed[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (p.t.in + "FILE.ZIP").c_str(), sent, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (p.t.node + "FILE.ZIP").c_str(), filed, 0), 0);
    uint64_t length;
    ASSERT_EQ(p.place("FILE.ZIP", length), outcome::done);
    struct stat st;
    ASSERT_EQ(stat((p.t.node + "FILE.ZIP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
}

TEST(Placement, SkipsWithTheirMessages) {
    placing p;
    uint64_t length;
    // Missing source: names the ticket file, and creates nothing.
    EXPECT_EQ(p.place("GONE.ZIP", length), outcome::skipped);
    // Searched for rather than compared whole, as this refusal may follow a "Moving" line.
    EXPECT_NE(p.out.str().find("File specified in T.TIC does not exist, skipping\n"),
              std::string::npos);
    EXPECT_TRUE(fixture::list_dir(p.t.node).empty());

    // An area whose listing name no DIRS.DAT record has.
    fixture::tree& t = p.t;
    // Replaces the settings with one area, NOPEAREA, whose listing name is NOPE. The load that
    // follows is needed for `getarea` to find it.
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NOPE NOPEAREA"});
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    p.out.str("");
    // This test never writes FILE.ZIP, yet the line is about the directory: an area without a
    // directory is refused before the inbound file is looked for.
    EXPECT_EQ(p.place("FILE.ZIP", length, "NOPEAREA"), outcome::skipped);
    EXPECT_EQ(p.out.str(), "No directory found that uses filename of NOPE, skipping\n");

    // DIRS.DAT missing ends the run.
    unlink((t.data + "DIRS.DAT").c_str());
    // Without this load the run memory would still answer from the table it read earlier, and the
    // missing file would go unnoticed.
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    p.out.str("");
    EXPECT_EQ(p.place("FILE.ZIP", length, "NOPEAREA"), outcome::aborted);
    EXPECT_EQ(p.out.str(), "Could not open " + t.data + "DIRS.DAT, aborting\n");
}

TEST(Placement, DirectoryTableEdges) {
    fixture::tree t;
    t.standard();
    config::path = t.prog;
    // Each entry gives a directory's name, its listing file name and its path. Lookups go by the
    // second: NODELIST finds the record named B.
    std::string dirs = fixture::dirs_dat({{"A", "EMPTY", ""}, {"B", "nodelist", t.node}});
    // A record whose path has no NUL and a cut-off last record are both safe.
    bbsfiles::directoryrec full;
    // Fills the whole record with P, so its path has no terminator. The next line then gives the
    // listing name one, as the record could not be found by "FULL" otherwise.
    memset(&full, 'P', sizeof full);
    memcpy(full.filename, "FULL\0", 5);
    dirs.append(reinterpret_cast<const char*>(&full), sizeof full);
    std::string cut = fixture::dirs_dat({{"C", "CUT", t.util}});
    // One byte short of a full record, the smallest cut there can be: a reader that rounds up or
    // accepts a partial read would find CUT.
    dirs += cut.substr(0, cut.size() - 1);
    write_file(t.data + "DIRS.DAT", dirs);
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    using bbsfiles::directory_lookup;
    bbsfiles::run_memory memory;
    directory_lookup d = bbsfiles::find_directory(memory, "NODELIST");  // letter case ignored
    EXPECT_EQ(d.what, directory_lookup::found);
    EXPECT_EQ(d.path, t.node);
    EXPECT_EQ(d.name, "B");
    // Found, but its empty path serves nothing.
    EXPECT_EQ(bbsfiles::find_directory(memory, "EMPTY").what, directory_lookup::not_found);
    // The path ends at 81 characters, the limit of its field, instead of running on in search of a
    // NUL.
    EXPECT_EQ(bbsfiles::find_directory(memory, "FULL").path, std::string(81, 'P'));
    // The incomplete last record is never examined.
    EXPECT_EQ(bbsfiles::find_directory(memory, "CUT").what, directory_lookup::not_found);
    // Read once for the settings loaded: what the table said, or that it
    // could not be opened, holds until the settings are loaded again.
    unlink((t.data + "DIRS.DAT").c_str());
    EXPECT_EQ(bbsfiles::find_directory(memory, "NODELIST").path, t.node);
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    EXPECT_EQ(bbsfiles::find_directory(memory, "NODELIST").what, directory_lookup::no_table);
    write_file(t.data + "DIRS.DAT", fixture::dirs_dat({{"U", "NODELIST", t.util}}));
    // A table that could not be opened is remembered just like one that was read, so creating the
    // file changes nothing until the next load.
    EXPECT_EQ(bbsfiles::find_directory(memory, "NODELIST").what, directory_lookup::no_table);
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    EXPECT_EQ(bbsfiles::find_directory(memory, "NODELIST").path, t.util);
}

// Covers path separators of both systems, a drive prefix, wildcards, a base name over eight
// characters, a space, dot names, a control character and an empty name. Overwriting is on, so the
// name rule alone has to stop them.
TEST(Placement, HostileFileNamesNeverLeaveTheirDirectories) {
    const char* names[] = {"..\\..\\prog\\CONFIG.DAT",
                           "../../prog/CONFIG.DAT",
                           "C:CONFIG.DAT",
                           "*.*",
                           "?.DAT",
                           "TOOLONGNAME.ZIP",
                           "FILE .ZIP",
                           ".",
                           "..",
                           "A\x1b[2J.ZIP",
                           "",
                           "/etc/passwd"};
    for (const char* n : names) {
        placing p("Yes");
        // The file the first two names would reach if they were joined onto a directory path. It
        // is compared after the attempt.
        std::string before = read_file(p.t.prog + "CONFIG.DAT");
        uint64_t length;
        EXPECT_EQ(p.place(n, length), outcome::skipped) << n;
        // The full output is this one line, so the name is refused before any "Moving" line. It
        // names the ticket and not the bad name, which keeps control characters such as the escape
        // sequence off the console.
        EXPECT_EQ(p.out.str(), "Invalid file name in T.TIC, skipping\n") << n;
        EXPECT_EQ(read_file(p.t.prog + "CONFIG.DAT"), before);
        EXPECT_TRUE(fixture::list_dir(p.t.node).empty());
    }
}

// Under DOS these names open a device in every directory, whatever the
// extension; a name that only resembles one is a file like any other.
TEST(Placement, DeviceNamesAreNeverFiles) {
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"CON", true},        {"con.zip", true},     {"Prn.Txt", true},
        {"AUX", true},        {"NUL.ZIP", true},     {"COM1", true},
        {"com9.a12", true},   {"LPT1.ZIP", true},    {"LPT9", true},
        {"CLOCK$", true},     {"clock$.x", true},    {"COM0.ZIP", false},  // no port 0
        {"COM10", false},                                                  // nor two digits
        {"LPT.ZIP", false},   {"CONFIG.ZIP", false}, {"NULL", false},
        {"ZIP.NUL", false},  // only the base name counts
        {"CLOCK.ZIP", false},
    };
    for (const auto& c : cases) {
        placing p("Yes");
        // On the host these are ordinary names, so the file really exists and a refusal can come
        // only from the name, not from a missing source.
        write_file(p.t.in + c.name, "bytes");
        uint64_t length;
        outcome r = p.place(c.name, length);
        if (c.device) {
            EXPECT_EQ(r, outcome::skipped) << c.name;
            EXPECT_EQ(p.out.str(), "Invalid file name in T.TIC, skipping\n") << c.name;
            EXPECT_TRUE(fixture::list_dir(p.t.node).empty()) << c.name;
        } else {
            EXPECT_EQ(r, outcome::done) << c.name << "\n" << p.out.str();
            EXPECT_EQ(fixture::list_dir(p.t.node),
                      std::vector<std::string>{text::to_upper(c.name)});
        }
        EXPECT_EQ(read_file(p.t.in + c.name), "bytes") << c.name;
    }
}

// What a case sets up at the destination before the delivery arrives.
enum class entry { link, dangling_link, fifo, directory, file };

// What stands at the destination is left exactly as it was unless it is a
// plain file that may be written: a link is never followed nor replaced.
TEST(Placement, DestinationsNotOursToReplace) {
    // With overwriting off, anything at the destination that is not the delivery itself gives this
    // line. With it on, an entry that may not be replaced gives the "Could not create" line
    // instead. `%s` takes the BBS directory.
    const std::string refused = "FILE.ZIP already exists in directory %s, not replacing\n";
    const std::string no_create = "Could not create file %sFILE.ZIP, skipping\n";
    // The modes show the rule for plain files: 0444 and 0 have no write bit and are refused, 0060
    // has one, though not the owner's, and is replaced. The 0444 file with the delivered bytes
    // still counts as done, because equal bytes are recognised before write permission matters.
    const struct {
        const char* what;
        std::string allow;
        entry made;
        unsigned mode;      // entry::file: its permission bits
        std::string bytes;  // entry::file and the link target: what they hold
        std::string line;   // "" for a filing
    } cases[] = {
        {"a link to a file elsewhere", "No", entry::link, 0, "secret", refused},
        {"a link to nothing", "No", entry::dangling_link, 0, "", refused},
        {"a FIFO", "No", entry::fifo, 0, "", refused},
        {"a directory", "No", entry::directory, 0, "", refused},
        // Already placed counts for a plain file only, not one reached by a link.
        {"a link to the very bytes delivered", "No", entry::link, 0, "new bytes", refused},
        {"a read-only file", "Yes", entry::file, 0444, "old bytes", no_create},
        {"a file without any write bit", "Yes", entry::file, 0, "old bytes", no_create},
        {"a link, overwriting", "Yes", entry::link, 0, "secret", no_create},
        {"a link to nothing, overwriting", "Yes", entry::dangling_link, 0, "", no_create},
        {"a FIFO, overwriting", "Yes", entry::fifo, 0, "", no_create},
        {"a directory, overwriting", "Yes", entry::directory, 0, "", no_create},
        // The copy an interrupted run left is the delivery, writable or not.
        {"a read-only file of the very bytes delivered", "Yes", entry::file, 0444, "new bytes", ""},
        {"a file only the group may write", "Yes", entry::file, 0060, "old bytes", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        placing p(c.allow);
        write_file(p.t.in + "FILE.ZIP", "new bytes");
        // The link target lies outside the BBS directory, so the listing checked below holds
        // FILE.ZIP alone.
        std::string dest = p.t.node + "FILE.ZIP", target = p.t.root + "/target";
        switch (c.made) {
            case entry::link:
                write_file(target, c.bytes);
                ASSERT_EQ(symlink(target.c_str(), dest.c_str()), 0);
                break;
            case entry::dangling_link:
                ASSERT_EQ(symlink(target.c_str(), dest.c_str()), 0);
                break;
            case entry::fifo:
                ASSERT_EQ(mkfifo(dest.c_str(), 0644), 0);
                break;
            case entry::directory:
                ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
                break;
            case entry::file:
                write_file(dest, c.bytes);
                ASSERT_EQ(chmod(dest.c_str(), c.mode), 0);
                break;
        }
        struct stat before;
        // `lstat` looks at the entry itself. `stat` would follow a link, and would fail on the
        // dangling one.
        ASSERT_EQ(lstat(dest.c_str(), &before), 0);
        uint64_t length;
        outcome r = p.place("FILE.ZIP", length);
        struct stat after;
        ASSERT_EQ(lstat(dest.c_str(), &after), 0);
        EXPECT_EQ(fixture::list_dir(p.t.node), std::vector<std::string>{"FILE.ZIP"});
        EXPECT_EQ(read_file(p.t.in + "FILE.ZIP"), "new bytes");
        if (c.line.empty()) {
            EXPECT_EQ(r, outcome::done);
            EXPECT_EQ(read_file(dest), "new bytes");
            // Also makes sure a filing leaves a plain file behind.
            EXPECT_TRUE(S_ISREG(after.st_mode));
            continue;
        }
        EXPECT_EQ(r, outcome::skipped);
        EXPECT_EQ(p.out.str(),
                  "Moving FILE.ZIP to " + p.t.node + "\n" + dos::format(c.line, {p.t.node}));
        // The same inode means the entry was not swapped for another by a rename, which equal
        // contents alone would not show.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Only files and link targets are read back. Opening a FIFO that has no writer would
        // block, and for it and the directory the inode and mode checks have to do. The dangling
        // link must not have had its target created through it.
        if (c.made == entry::file) {
            EXPECT_EQ(read_file(dest), c.bytes);
        } else if (c.made == entry::link) {
            EXPECT_EQ(read_file(target), c.bytes);
        } else if (c.made == entry::dangling_link) {
            EXPECT_FALSE(exists(target));
        }
    }
}

// Inbound and BBS directory are the same here, so source and destination are one file with equal
// bytes. Were that taken as already placed, the removal of the inbound file that follows a filing
// would delete the only copy, so it must be a skip.
TEST(Placement, AnInboundThatIsTheBbsDirectoryNeverLosesTheFile) {
    placing p("Yes");
    p.t.ini({"[GENERAL]", "TICDIR " + p.t.node, "[AREAS]", "NODELIST NODEDIFF"});
    ASSERT_EQ(config::load_data().what, config::load_result::loaded);
    write_file(p.t.node + "F.ZIP", "payload");
    uint64_t length;
    EXPECT_EQ(p.place("F.ZIP", length), outcome::skipped);
    EXPECT_NE(p.out.str().find("F.ZIP in directory " + p.t.node +
                               " is the delivered file itself, skipping\n"),
              std::string::npos)
        << p.out.str();
    EXPECT_EQ(read_file(p.t.node + "F.ZIP"), "payload");
}

// A link or a FIFO in the inbound directory is no delivery: the bytes a link leads to must not be
// filed, and waiting on a FIFO without a writer would hang the run. Nothing may appear in the BBS
// directory for either.
TEST(Placement, PlantedLinksAndFifosArePassedOver) {
    placing p("Yes");
    write_file(p.t.root + "/secret", "secret");
    ASSERT_EQ(symlink((p.t.root + "/secret").c_str(), (p.t.in + "LINK.ZIP").c_str()), 0);
    ASSERT_EQ(mkfifo((p.t.in + "FIFO.ZIP").c_str(), 0644), 0);
    uint64_t length;
    EXPECT_EQ(p.place("LINK.ZIP", length), outcome::skipped);
    EXPECT_EQ(p.place("FIFO.ZIP", length), outcome::skipped);
    EXPECT_TRUE(fixture::list_dir(p.t.node).empty());
}

// A file-size limit in a child makes the copy fail part-way.
TEST(Placement, FailedCopyLeavesNoTemporaryAndTheDestinationAlone) {
    placing p("Yes");
    std::string bytes = fixture::pattern_bytes(300000);
    write_file(p.t.in + "FILE.ZIP", bytes);
    write_file(p.t.node + "FILE.ZIP", "old");
    // The size limit and the signal setting last as long as the process, so they are confined to a
    // child and the parent goes on unaffected.
    pid_t pid = fork();
    if (pid == 0) {
        // 100000 bytes against a file of 300000: the copy starts normally and fails when about a
        // third is written.
        struct rlimit lim = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &lim);
        // The signal for exceeding the limit ends a process by default. With it ignored the write
        // returns an error, which is the path under test.
        dos::ignore_file_size_signal();
        uint64_t length;
        outcome r = p.place("FILE.ZIP", length);
        bool msg = p.out.str().find("Could not copy " + p.t.in + "\\FILE.ZIP to " + p.t.node +
                                    "FILE.ZIP, skipping\n") != std::string::npos;
        // The exit status is the only thing the parent learns, so it joins both conditions.
        // `_exit` runs no destructors, which leaves the fixture's files to the parent, and keeps
        // the child from going on with the remaining tests.
        _exit(r == outcome::skipped && msg ? 0 : 1);
    }
    int st;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // Checked in the parent, after the child has ended: the old destination is whole, no temporary
    // stands beside it, and the inbound file is still there for another try.
    EXPECT_EQ(read_file(p.t.node + "FILE.ZIP"), "old");
    EXPECT_EQ(fixture::list_dir(p.t.node), std::vector<std::string>{"FILE.ZIP"});
    EXPECT_EQ(read_file(p.t.in + "FILE.ZIP"), bytes);
}

}  // namespace
