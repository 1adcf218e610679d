// The per-ticket sequence.
#include "driver/ticket_run.h"

#include "bbsfiles/listing.h"
#include "bbsfiles/placement.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "dos/text.h"

namespace driver {

using dos::console;
using dos::format;
namespace {

constexpr std::string_view msg_processing = "Processing %s (%s)\n";
constexpr std::string_view msg_no_area = "No directory defined for area %s, skipping\n";
constexpr std::string_view msg_unknown_link = "Ticket %s is from an unknown link, skipping\n";
constexpr std::string_view msg_wrong_password = "Ticket %s has a wrong password, skipping\n";

}  // namespace

std::string link_address(std::string_view address) {
    std::string a = text::strip_trailing(std::string(address));
    size_t at = a.find('@');
    if (at != std::string::npos)
        a.resize(at);
    if (a.size() >= 2 && a.compare(a.size() - 2, 2, ".0") == 0)
        a.resize(a.size() - 2);
    return a;
}

std::string link_refusal(std::string_view ticket_name) {
    if (config::links.empty())
        return {};
    dos::file f = dos::open_read(config::ticdir + std::string(ticket_name), false);
    std::vector<std::string> from, pw;
    if (f.is_open()) {
        from = ticket::read_values(f, "From ");
        pw = ticket::read_values(f, "Pw ");
    }
    const config::link* sender = nullptr;
    if (!from.empty()) {
        std::string address = link_address(from.back());
        for (const config::link& l : config::links) {
            if (link_address(l.address) == address) {
                sender = &l;
                break;
            }
        }
    }
    if (sender == nullptr)
        return format(msg_unknown_link, {ticket_name});
    std::string given = pw.empty() ? std::string() : text::strip_trailing(pw.back());
    bool listed_empty = sender->password.empty();
    if ((pw.empty() && !listed_empty) || !text::equal_nocase(given, sender->password))
        return format(msg_wrong_password, {ticket_name});
    return {};
}

ticket_result process_ticket(std::string_view ticket_name, console& con) {
    std::string name(ticket_name);
    dos::file f = dos::open_read(config::ticdir + name, false);
    if (!f.is_open())
        return ticket_result::unreadable;
    // Every ticket starts from empty values, so one without a File line can
    // never act on the file the ticket before it named.
    ticket::Ticket t;
    ticket::read_ticket(f, t);
    con.say(msg_processing, {text::printable(name), text::printable(t.filename)});
    f.close();

    std::string refusal = link_refusal(name);
    if (!refusal.empty()) {
        con.say(refusal);
        return ticket_result::skipped;
    }
    config::arearec ar;
    if (config::getarea(t.area, ar) != 0) {
        con.say(msg_no_area, {text::printable(t.area)});
        return ticket_result::skipped;
    }
    uint32_t length = 0;
    switch (bbsfiles::place_file(t, name, ar, con, length)) {
        case bbsfiles::placed::aborted:
            return ticket_result::aborted;
        case bbsfiles::placed::skipped:
            return ticket_result::skipped;
        case bbsfiles::placed::done:
            break;
    }
    return bbsfiles::update_listing(t, name, ar, length, con) ? ticket_result::filed
                                                              : ticket_result::skipped;
}

}  // namespace driver
