// The reading of an archive's description over arbitrary archive bytes, as
// the limited child does it, and the cleaning over the same bytes taken as
// the member's text. Whatever the bytes: a description is at most 20 lines
// of at most 78 characters, with no control byte, no trailing blank and no
// empty first or last line; cleaning it again changes nothing (the run
// cleans the child's answer once more); no description always says why, in
// printable words; and the descriptor's offset is left where it was.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/diz.h"
#include "dos/dos_file.h"
#include "scratch.h"

namespace {

void check_lines(const std::vector<std::string>& lines) {
    FUZZ_CHECK(lines.size() <= 20);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        FUZZ_CHECK(l.size() <= 78);
        for (char c : l) {
            auto u = static_cast<unsigned char>(c);
            FUZZ_CHECK(u >= 0x20 && u != 0x7F);
        }
        FUZZ_CHECK(l.empty() || l.back() != ' ');
        joined += (i > 0 ? "\n" : "") + l;
    }
    if (!lines.empty()) {
        FUZZ_CHECK(!lines.front().empty());
        FUZZ_CHECK(!lines.back().empty());
    }
    FUZZ_CHECK(bbsfiles::clean_diz(joined) == lines);
}

int archive_fd() {
    static int fd = memfd_create("archive", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_lines(bbsfiles::clean_diz(bytes));

    int fd = archive_fd();
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    FUZZ_CHECK(lseek(fd, 3, SEEK_SET) == 3);
    dos::file f(dup(fd));
    FUZZ_CHECK(f.is_open());
    bbsfiles::diz_text d = bbsfiles::diz_of(f);
    check_lines(d.lines);
    FUZZ_CHECK(d.lines.empty() != d.why_not.empty());
    for (char c : d.why_not) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == 3);
    return 0;
}
