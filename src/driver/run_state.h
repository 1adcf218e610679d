// What one run keeps from ticket to ticket, in one value the run makes and
// drops: what it learnt of the BBS's files, the full directories it named,
// and BADDIR as it judged it. Nothing of it outlives the run.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "bbsfiles/run_memory.h"
#include "dos/dir_index.h"
#include "dos/dos_file.h"
#include "driver/baddir.h"

namespace driver {

struct run_state {
    dos::dir_indexes names;  // the names of the directories it looks in
    bbsfiles::run_memory files;
    std::set<std::string> full_named;  // directories named past their maxfiles
    baddir_setup baddir;               // unset: refused tickets stay
    size_t open_file_limit = dos::open_file_limit();
};

}  // namespace driver
