// A backlog filed under a low limit of open descriptors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "bbsfiles/entry.h"
#include "bbsfiles/records.h"
#include "fixture.h"

namespace {

using fixture::read_file;
using fixture::write_file;

size_t listed(const std::string& path) {
    auto recs = fixture::read_listing(path);
    return recs.empty() ? 0 : bbsfiles::le32(recs[0].numbytes);
}

// Twenty deliveries over two areas, each described by its archive (two
// lines, so an extended description too), each retiring an old file whose
// entry has extended text of its own; with BADDIR set (and the tickets
// young, so nothing is due to move).
void backlog(fixture::tree& t, bool baddir) {
    t.standard();
    std::vector<std::string> ini = {"[GENERAL]",    "TICDIR " + t.in,
                                    "[OPTIONS]",    "LOGFILE " + t.root + "/run.log",
                                    "REPLACES Yes", "BADDAYS 7"};
    if (baddir) {
        std::string bad = t.root + "/bad/";
        std::filesystem::create_directory(bad);
        ini.push_back("BADDIR " + bad);
    }
    ini.insert(ini.end(), {"[LINKS]", "1:2/3 PW", "[AREAS]", "NODELIST NODEDIFF", "UTIL UTILS"});
    t.ini(ini);
    // Two refused for an area no line serves, old enough to move with BADDIR.
    for (const char* n : {"X1", "X2"}) {
        write_file(t.in + std::string(n) + ".TIC",
                   fixture::dos_lines({"Area NOWHERE", std::string("File ") + n + ".ZIP"}));
        write_file(t.in + std::string(n) + ".ZIP", std::string("refused ") + n);
    }
    std::vector<bbsfiles::uploadsrec> node = {fixture::header_rec(0)}, util = node;
    std::string node_ext, util_ext;
    for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(100 + i);
        bool odd = i % 2 != 0;
        bbsfiles::uploadsrec old = fixture::entry_rec("OLD" + n + ".ZIP", "old " + n, 10);
        bbsfiles::set_le16(old.mask, bbsfiles::mask_extended);
        (odd ? util : node).push_back(old);
        (odd ? util_ext : node_ext) += fixture::ext_record("OLD" + n + ".ZIP", "Old text " + n);
        write_file((odd ? t.util : t.node) + "OLD" + n + ".ZIP", "old " + n);
        write_file(t.in + "T" + n + ".TIC",
                   fixture::dos_lines({std::string("Area ") + (odd ? "UTILS" : "NODEDIFF"),
                                       "File F" + n + ".ZIP", "From 1:2/3", "Pw PW",
                                       "Replaces OLD" + n + ".ZIP"}));
        write_file(t.in + "F" + n + ".ZIP",
                   fixture::archive_of(fixture::archive_kind::zip,
                                       {{"FILE_ID.DIZ", "File " + n + "\r\nsecond line\r\n"}}));
    }
    bbsfiles::set_le32(node[0].numbytes, 10);
    bbsfiles::set_le32(util[0].numbytes, 10);
    write_file(t.data + "NODELIST.DIR", fixture::listing(node));
    write_file(t.data + "UTIL.DIR", fixture::listing(util));
    write_file(t.data + "NODELIST.EXT", node_ext);
    write_file(t.data + "UTIL.EXT", util_ext);
}

// The limit a run needs in this process's environment, as it says below it
// (libfaketime holds a descriptor of its own, and its own exit, at so few,
// may change the run's status: only the line is read here).
size_t floor_here(fixture::tree& t, const std::string& prefix) {
    auto r = t.run_binary({}, prefix + "prlimit --nofile=6");
    size_t at = r.err.find("need ");
    EXPECT_NE(at, std::string::npos) << r.err;
    return at == std::string::npos ? 0 : std::stoul(r.err.substr(at + 5));
}

// A backlog under a low limit of open descriptors: from the limit the run
// says it needs, every sound delivery is filed (in more groups) and every
// refused one old enough moves whole to BADDIR; below it the run ends
// before the first ticket and changes nothing.
TEST(Descriptors, ABacklogFromTheFloorUp) {
    const std::string faketime = fixture::faketime_library();
    if (faketime.empty())
        GTEST_SKIP() << "libfaketime is not installed";
    const std::string eight_days_on = "LD_PRELOAD=" + faketime +
                                      " FAKETIME=+8d NO_FAKE_STAT=1 "
                                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";
    for (bool baddir : {false, true}) {
        size_t floor = 0, plain_floor = 0;
        {
            fixture::tree t;
            backlog(t, baddir);
            floor = floor_here(t, "env " + eight_days_on);
            plain_floor = floor_here(t, "");
        }
        ASSERT_GT(plain_floor, 6u);
        ASSERT_GE(floor, plain_floor);
        // Below the floor nothing is due to move, so the clock may be the host's.
        {
            SCOPED_TRACE((baddir ? "BADDIR, " : "") + std::string("below the floor"));
            fixture::tree t;
            backlog(t, baddir);
            std::vector<std::string> inbound = fixture::list_dir(t.in);
            std::string node = read_file(t.data + "NODELIST.DIR");
            size_t limit = plain_floor - 1;
            auto r = t.run_binary({}, "prlimit --nofile=" + std::to_string(limit));
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, "qel-tic: too few file descriptors (" + std::to_string(limit) +
                                 ", need " + std::to_string(plain_floor) + ")\n");
            EXPECT_EQ(fixture::list_dir(t.in), inbound);
            EXPECT_EQ(read_file(t.data + "NODELIST.DIR"), node);
        }
        for (size_t limit : {floor, floor + 1, size_t{12}, size_t{16}}) {
            if (limit < floor)
                continue;
            SCOPED_TRACE((baddir ? "BADDIR, " : "") + std::to_string(limit) + " descriptors");
            fixture::tree t;
            backlog(t, baddir);
            auto r = t.run_binary(
                {}, "env " + eight_days_on + "prlimit --nofile=" + std::to_string(limit));
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out.find("Could not"), std::string::npos) << r.out;
            EXPECT_EQ(listed(t.data + "NODELIST.DIR") + listed(t.data + "UTIL.DIR"), 20u);
            std::vector<std::string> left =
                baddir ? std::vector<std::string>{}
                       : std::vector<std::string>{"X1.TIC", "X1.ZIP", "X2.TIC", "X2.ZIP"};
            EXPECT_EQ(fixture::list_dir(t.in), left) << r.out;
            if (baddir) {
                EXPECT_EQ(fixture::list_dir(t.root + "/bad/"),
                          (std::vector<std::string>{"X1.TIC", "X1.ZIP", "X2.TIC", "X2.ZIP"}));
            }
            for (int i = 0; i < 20; ++i)
                EXPECT_FALSE(fixture::exists((i % 2 ? t.util : t.node) + "OLD" +
                                             std::to_string(100 + i) + ".ZIP"));
        }
    }
}

}  // namespace
