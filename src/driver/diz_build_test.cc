// Whether this build reads FILE_ID.DIZ at all (libarchive is optional) is
// said by --version and --check alike, and a build without it files a
// delivery without a description as it always did.
#include <gtest/gtest.h>

#include "bbsfiles/records.h"
#include "dos/archive_member.h"
#include "fixture.h"

namespace {

// The test asks dos::archives_readable() which build it is in and then expects the matching
// wording from both options, so it has something to check with or without libarchive.
TEST(DizBuild, VersionAndCheckSayWhetherArchivesAreRead) {
    fixture::tree t;
    t.standard();
    auto version = t.run({"--version"});
    auto check = t.run({"--check"});
    if (dos::archives_readable()) {
        // The searched text starts with a newline, so the phrase has to open a line, and it stops
        // before the version number, which differs between installations.
        EXPECT_NE(version.out.find("\nFILE_ID.DIZ read with libarchive "), std::string::npos)
            << version.out;
        EXPECT_NE(check.out.find("\nDIZ: on (libarchive "), std::string::npos) << check.out;
    } else {
        EXPECT_NE(version.out.find("\nbuilt without libarchive: no FILE_ID.DIZ read\n"),
                  std::string::npos)
            << version.out;
        EXPECT_NE(check.out.find("\nDIZ: off (built without libarchive)\n"), std::string::npos)
            << check.out;
    }
}

TEST(DizBuild, WithoutLibarchiveNothingIsRead) {
    if (dos::archives_readable())
        GTEST_SKIP() << "built with libarchive";
    fixture::tree t;
    t.standard();
    // Both the area word and the option ask for descriptions here, which leaves the absent library
    // as the reason that none is read.
    t.ini({"[GENERAL]", "TICDIR " + t.in, "[AREAS]", "NODELIST NODEDIFF DIZ", "[OPTIONS]",
           "DIZ Yes", "LOGFILE " + t.root + "/run.log"});
    fixture::write_file(t.in + "A.TIC", fixture::dos_lines({"Area NODEDIFF", "File F.ZIP"}));
    fixture::write_file(t.in + "F.ZIP", "PK\x03\x04 whatever");
    auto check = t.run({"--check"});
    EXPECT_NE(check.out.find("NODELIST.DIR, no description\n"), std::string::npos) << check.out;
    t.run();
    EXPECT_TRUE(fixture::list_dir(t.in).empty());
    // Record 0 is in the listing before the delivery, so the new entry is record 1.
    EXPECT_EQ(bbsfiles::field(fixture::read_listing(t.data + "NODELIST.DIR").at(1).description),
              "");
    EXPECT_EQ(fixture::read_file(t.root + "/run.log").find("FILE_ID.DIZ"), std::string::npos);
}

}  // namespace
