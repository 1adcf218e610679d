// One ticket through the run: judged, then the verdict carried out, and at
// the very end the ticket and its file removed from the inbound directory.
#pragma once

#include <string_view>

#include "dos/console.h"
#include "driver/run_state.h"

namespace driver {

// moved: refused, and gone to BADDIR.
enum class ticket_result { filed, skipped, moved, unreadable, aborted };

ticket_result process_ticket(run_state& run, std::string_view ticket_name, dos::console& con);

}  // namespace driver
