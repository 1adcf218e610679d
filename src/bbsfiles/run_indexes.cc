// The run's indexes of listings and .EXT files taken together.
#include "bbsfiles/run_indexes.h"

#include "bbsfiles/ext.h"
#include "bbsfiles/listing_index.h"

namespace bbsfiles {

size_t index_bytes(const run_memory& m) {
    return listing_index_bytes(m) + ext_index_bytes(m);
}

void drop_idle_indexes(run_memory& m, uint64_t since) {
    drop_idle_listings(m, since);
    drop_idle_exts(m, since);
}

}  // namespace bbsfiles
