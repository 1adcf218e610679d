// An inbound directory that cannot be searched is a failure said on
// standard error and in the log, never a quiet run that found nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "fixture.h"

namespace {

using fixture::read_file;

// The BBS's files and the inbound's, with their bytes.
std::map<std::string, std::string> files_of(const fixture::tree& t) {
    std::map<std::string, std::string> out;
    // The run log at the tree's root lies outside these three directories, so the snapshots taken
    // before and after a run can be equal although the run wrote its log.
    for (const std::string& dir : {t.data, t.in, t.root + "/files/"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                out[e.path()] = read_file(e.path());
    return out;
}

// The log's lines without their time stamps.
std::string unstamped(const std::string& log) {
    std::string out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        std::string line = log.substr(pos, end == std::string::npos ? end : end - pos + 1);
        // A line longer than 20 characters, its line end counted, loses its first 20. A shorter
        // one is kept whole, so text without a stamp still shows in a comparison.
        out += line.size() > 20 ? line.substr(20) : line;
        pos = end == std::string::npos ? log.size() : end + 1;
    }
    return out;
}

TEST(Inbound, ThatCannotBeSearchedEndsWithStatus3) {
    const struct {
        const char* what;
        // The TICDIR line's value; %R% is the tree's root.
        std::string ticdir;
        void (*setup)(fixture::tree&);
        bool as_nobody;
        int status;
        // What standard error and the log say; %R% is the root.
        std::string said;
    } cases[] = {
        {"missing (a comment on the line)", "%R%/in ; binkd", nullptr, false, 3,
         "qel-tic: cannot search the inbound directory %R%/in ; binkd\\: No such file or "
         "directory\n"},
        {"on a drive [DRIVES] does not map", "Q:\\FIDO\\IN", nullptr, false, 3,
         "qel-tic: cannot search the inbound directory Q:\\FIDO\\IN\\: drive Q: is not in "
         "[DRIVES]\n"},
        {"a file instead of a directory", "%R%/afile",
         [](fixture::tree& t) { fixture::write_file(t.root + "/afile", "x"); }, false, 3,
         "qel-tic: cannot search the inbound directory %R%/afile\\: Not a directory\n"},
        {"unreadable as nobody", "%R%/in/", [](fixture::tree& t) { chmod(t.in.c_str(), 0711); },
         true, 3, "qel-tic: cannot search the inbound directory %R%/in/\\: Permission denied\n"},
        {"empty but sound", "%R%/in/",
         [](fixture::tree& t) {
             // The delivery written earlier goes with the old directory. What is left can be
             // searched and holds no ticket, which is status 0 and no message, unlike the rows
             // above.
             std::filesystem::remove_all(t.in);
             mkdir(t.in.c_str(), 0755);
         },
         false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::tree t;
        t.standard();
        auto rooted = [&](std::string s) {
            for (size_t at; (at = s.find("%R%")) != std::string::npos;) s.replace(at, 3, t.root);
            return s;
        };
        std::string log = t.root + "/run.log";
        t.ini({"[GENERAL]", "TICDIR " + rooted(c.ticdir), "[OPTIONS]", "LOGFILE " + log, "[AREAS]",
               "NODELIST NODEDIFF"});
        // Written before the setup, so that a run which went on in spite of the failure would find
        // something to file, and the comparison of the files below would show it.
        t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
        if (c.setup)
            c.setup(t);
        if (c.as_nobody) {
            // Root passes over permission bits, so this row runs as nobody. Mode 0711 is set again
            // after open_to_all so that the run meets it: others may pass through the directory
            // but not read its names.
            fixture::open_to_all(t);
            chmod(t.in.c_str(), 0711);
        }
        auto before = files_of(t);
        auto r = t.run_binary({}, c.as_nobody ? fixture::as_nobody : "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, rooted(c.said));
        EXPECT_EQ(r.out, r.err) << "standard output stays silent";
        EXPECT_EQ(unstamped(read_file(log)), rooted(c.said));
        EXPECT_TRUE(files_of(t) == before) << "nothing changed";
    }
}

}  // namespace

namespace {

// The run's last log line counts what --check foresaw.
TEST(Inbound, TheRunEndsItsLogWithWhatCheckCounted) {
    fixture::tree t;
    t.standard();
    std::string log = t.root + "/run.log";
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[OPTIONS]", "LOGFILE " + log, "[AREAS]",
           "NODELIST NODEDIFF", "UTIL UTILS"});
    t.deliver("A.TIC", "NODEDIFF", "F.ZIP", "d", "x");
    t.deliver("B.TIC", "ELSEWHERE", "G.ZIP", "d", "x");
    t.deliver("C.TIC", "UTILS", "H.ZIP", "d", "x");
    // Written by hand to name a file that is not in the inbound, so the ticket has to wait. B.TIC
    // waits too, as no [AREAS] line names ELSEWHERE; with A.TIC and C.TIC filed that makes 2 filed
    // and 2 waiting.
    fixture::write_file(t.in + "D.TIC", fixture::dos_lines({"Area UTILS", "File NONE.ZIP"}));
    // The check has to come first: the run below files two of the deliveries, and its log is then
    // held to the counts foretold here.
    auto check = t.run({"--check"});
    EXPECT_NE(check.out.find("Next run: 2 filed, 2 waiting, 0 moved\n"), std::string::npos)
        << check.out;
    auto r = t.run();
    EXPECT_EQ(r.out.find("Run ended"), std::string::npos) << "the console stays as it was";
    std::string logged = read_file(log);
    EXPECT_TRUE(logged.ends_with(" Run ended: 2 filed, 2 waiting, 0 moved, 0 failed\n")) << logged;
    // A run that takes up no ticket writes no such line.
    unlink(log.c_str());
    for (const std::string& n : fixture::list_dir(t.in)) unlink((t.in + n).c_str());
    t.run();
    EXPECT_EQ(read_file(log), "");
}

}  // namespace
