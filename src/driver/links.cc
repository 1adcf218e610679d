// The [LINKS] checks.
#include "driver/links.h"

#include "config/config.h"
#include "dos/text.h"

namespace driver {

std::string link_address(std::string_view address) {
    std::string a = text::strip_trailing(address);
    size_t at = a.find('@');
    if (at != std::string::npos)
        a.resize(at);
    // Done after the cut at '@', which would otherwise hide the point. 2:280/464.10 keeps its
    // point, as it ends in "10".
    if (a.size() >= 2 && a.compare(a.size() - 2, 2, ".0") == 0)
        a.resize(a.size() - 2);
    return a;
}

link_check check_link(const ticket::Ticket& t) {
    if (!config::links_present)
        return link_check::passes;
    const config::link* sender = nullptr;
    if (t.from) {
        std::string address = link_address(*t.from);
        // Both sides are reduced by link_address before comparing. Where two entries reduce to one
        // address, the first gives the password.
        for (const config::link& l : config::links) {
            if (link_address(l.address) == address) {
                sender = &l;
                break;
            }
        }
    }
    if (sender == nullptr)
        return link_check::unknown_link;
    std::string given = t.pw ? text::strip_trailing(*t.pw) : std::string();
    // A ticket without a Pw line passes only if its link's password is empty.
    if ((!t.pw && !sender->password.empty()) || !text::equal_nocase(given, sender->password))
        return link_check::wrong_password;
    return link_check::passes;
}

}  // namespace driver
