// The run's indexes of listings and .EXT files taken together: what they
// hold, and the dropping of those no ticket has used for a while.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbsfiles/run_memory.h"

namespace bbsfiles {

// What the listings' and the .EXT files' indexes hold, in bytes (near
// enough), and the dropping of those no ticket used since `since`: a later
// ticket that needs one reads its file again, as the first one did.
size_t index_bytes(const run_memory& m);
void drop_idle_indexes(run_memory& m, uint64_t since);

}  // namespace bbsfiles
