// A build without the archive library: no archive is ever read.
#include "dos/archive_member.h"

namespace dos {

bool archives_readable() {
    return false;
}

bool archive_library_loaded(std::string& why) {
    why = "this build reads no archives";
    return false;
}

std::string archive_library() {
    return {};
}

archive_member read_root_member(file&, const std::vector<std::string_view>&, size_t, size_t) {
    archive_member m;
    m.what = archive_member::unreadable;
    m.why = "this build reads no archives";
    return m;
}

}  // namespace dos
