// One ticket through the run: judged, then the verdict carried out, and at
// the very end the ticket and its file removed from the inbound directory.
#pragma once

#include <string_view>

#include "dos/console.h"

namespace driver {

// moved: refused, and gone to BADDIR.
enum class ticket_result { filed, skipped, moved, unreadable, aborted };

ticket_result process_ticket(std::string_view ticket_name, dos::console& con);

}  // namespace driver
