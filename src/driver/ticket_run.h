// One ticket through the run: read, checked against [LINKS], its area looked
// up, its file placed and entered into the listing.
#pragma once

#include <string>
#include <string_view>

#include "dos/console.h"
#include "ticket/ticket.h"

namespace driver {

// Compared as text once trailing blanks and tabs, an "@domain" suffix and
// then a ".0" point are gone: 2:280/464.0@fidonet is 2:280/464.
std::string link_address(std::string_view address);

// The skip line when [LINKS] lists links and the ticket does not come from
// one of them with its password; empty when it passes.
std::string link_refusal(std::string_view ticket_name);

enum class ticket_result { filed, skipped, unreadable, aborted };

ticket_result process_ticket(std::string_view ticket_name, dos::console& con);

}  // namespace driver
