// --check: the setup and what the next run would do, read through the run's
// own lookups and decisions, changing nothing on disk.
#pragma once

#include "dos/console.h"

namespace driver {

// 0 when the setup is sound, 1 when any part of it is not.
int run_check(dos::console& con);

}  // namespace driver
