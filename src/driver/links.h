// The [LINKS] checks: a ticket comes from a listed link, with its password.
#pragma once

#include <string>
#include <string_view>

#include "ticket/ticket.h"

namespace driver {

// Compared as text once trailing blanks and tabs, an "@domain" suffix and
// then a ".0" point are gone: 2:280/464.0@fidonet is 2:280/464.
std::string link_address(std::string_view address);

enum class link_check {
    passes,          // no [LINKS] header, or the ticket is from a listed link with its password
    unknown_link,    // no From line, or one that names no listed link
    wrong_password,  // a listed link, but the Pw line does not give its password
};
link_check check_link(const ticket::Ticket& t);

}  // namespace driver
