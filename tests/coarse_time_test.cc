// Another program's write between two tickets, on a file system whose times
// count whole seconds (ext4 with 128-byte inodes, as FAT and many network
// shares): made in the same second as the run's own last write, it leaves
// the file's device, inode, size and times as they were, and only reading
// the file again shows it. The data directory here is such a file system,
// an ext4 image behind a loop device; without root or loop devices the
// tests say so and are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "bbsfiles/entry.h"
#include "bbsfiles/ext.h"
#include "bbsfiles/listing.h"
#include "bbsfiles/listing_index.h"
#include "dos/dos_host.h"
#include "fixture.h"
#include "listed.h"

namespace {

using bbsfiles::field;
using bbsfiles::le32;
using bbsfiles::uploadsrec;
using fixture::entry_rec;
using fixture::header_rec;

bool quiet(const std::string& cmd) {
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// An ext4 file system with whole-second times, mounted over `dir` until
// the object goes.
struct coarse_fs {
    std::string image, dir, why;
    bool mounted = false;

    explicit coarse_fs(const std::string& mount_on) : dir(mount_on) {
        if (geteuid() != 0) {
            why = "not running as root";
            return;
        }
        char tmpl[] = "/tmp/qel-tic-coarse-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) {
            why = "no image file";
            return;
        }
        close(fd);
        image = tmpl;
        if (!quiet("truncate -s 16M '" + image + "'") ||
            !quiet("mkfs.ext4 -q -F -I 128 '" + image + "'")) {
            why = "mkfs.ext4 -I 128 failed or is not installed";
            return;
        }
        if (!quiet("mount -o loop '" + image + "' '" + dir + "'")) {
            why = "cannot mount a loop device";
            return;
        }
        mounted = true;
    }
    ~coarse_fs() {
        if (mounted && !quiet("umount '" + dir + "'"))
            quiet("umount -l '" + dir + "'");
        if (!image.empty())
            unlink(image.c_str());
    }
};

struct stamp {
    int64_t mtime, ctime;
    long mtime_nsec;
    uint64_t size;
};
stamp stamp_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_mtim.tv_sec, st.st_ctim.tv_sec, st.st_mtim.tv_nsec,
            static_cast<uint64_t>(st.st_size)};
}
bool same_stamp(const stamp& a, const stamp& b) {
    return a.mtime == b.mtime && a.ctime == b.ctime && a.size == b.size;
}

// Waits for the start of a second, so a few writes that follow share it.
void at_a_new_second() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec;
    do clock_gettime(CLOCK_REALTIME, &ts);
    while (ts.tv_sec == now);
}

// The usual tree with its data directory on the coarse file system.
struct coarse_listing : fixture::listed {
    coarse_fs fs{t.data};

    explicit coarse_listing(const std::string& listing_bytes) {
        if (fs.mounted)
            lay_out(listing_bytes);
    }
    bool enter(const std::string& file, const std::vector<std::string>& ldesc = {}) {
        ticket::Ticket tk = fixture::ticket_of("NODEDIFF", file, "d");
        tk.ldesc = ldesc;
        return listed::enter(tk, 5);
    }
};

// Writes `bytes` at `offset` of the file in place, as another program does.
void write_in_place(const std::string& path, uint64_t offset, const std::string& bytes) {
    dos::file f = dos::open_update_host(path);
    ASSERT_TRUE(f.is_open());
    ASSERT_TRUE(f.lock_write());
    ASSERT_TRUE(f.pwrite_all(bytes.data(), bytes.size(), offset));
}

std::vector<std::string> counted_names(const std::string& path) {
    auto r = fixture::read_listing(path);
    std::vector<std::string> names;
    for (size_t i = 1; i <= le32(r[0].numbytes) && i < r.size(); ++i)
        names.emplace_back(field(r[i].filename));
    return names;
}

// The BBS renames an entry in place between two tickets; the next ticket
// names the new name. Within one second nothing about the file shows it.
TEST(CoarseTimes, AnEntryRenamedInPlaceIsFoundAndReplaced) {
    for (int attempt = 0;; ++attempt) {
        coarse_listing l(fixture::listing({header_rec(1), entry_rec("A       .ZIP", "a", 1)}));
        if (!l.fs.mounted)
            GTEST_SKIP() << "needs root / loop devices (" << l.fs.why << ")";
        std::string path = l.t.data + "NODELIST.DIR";
        at_a_new_second();
        ASSERT_TRUE(l.enter("B.ZIP")) << l.out.str();  // the index knows A and B
        stamp ours = stamp_of(path);
        ASSERT_EQ(ours.mtime_nsec, 0) << "not a file system of whole seconds";
        uploadsrec renamed = entry_rec("Y.ZIP", "by the BBS", 3, 4);
        write_in_place(path, 2 * sizeof renamed,
                       std::string(reinterpret_cast<const char*>(&renamed), sizeof renamed));
        if (!same_stamp(ours, stamp_of(path))) {
            ASSERT_LT(attempt, 10) << "the outside write never fell in the run's second";
            continue;
        }
        ASSERT_TRUE(l.enter("Y.ZIP")) << l.out.str();
        EXPECT_EQ(counted_names(path), (std::vector<std::string>{"A       .ZIP", "Y       .ZIP"}));
        EXPECT_EQ(fixture::read_listing(path).size(), 3u);
        return;
    }
}

// The same for the .EXT file: a record's name changed in place to the next
// ticket's file, whose text must replace it, not stand beside it.
TEST(CoarseTimes, AnExtRecordRenamedInPlaceIsFoundAndReplaced) {
    auto ext_rec = [](const std::string& aligned, const std::string& text) {
        std::string r(15, '\0');
        memcpy(r.data(), aligned.data(), aligned.size());
        r[13] = static_cast<char>(text.size());
        return r + text;
    };
    for (int attempt = 0;; ++attempt) {
        coarse_listing l(fixture::listing({header_rec(0)}));
        if (!l.fs.mounted)
            GTEST_SKIP() << "needs root / loop devices (" << l.fs.why << ")";
        std::string ext = l.t.data + "NODELIST.EXT";
        at_a_new_second();
        ASSERT_TRUE(l.enter("A.ZIP", {"a"})) << l.out.str();
        ASSERT_EQ(fixture::read_file(ext), ext_rec("A       .ZIP", "a"));
        stamp ours = stamp_of(ext);
        write_in_place(ext, 0, "B");
        if (!same_stamp(ours, stamp_of(ext))) {
            ASSERT_LT(attempt, 10) << "the outside write never fell in the run's second";
            continue;
        }
        ASSERT_TRUE(l.enter("B.ZIP", {"ours"})) << l.out.str();
        EXPECT_EQ(fixture::read_file(ext), ext_rec("B       .ZIP", "ours"));
        return;
    }
}

}  // namespace
