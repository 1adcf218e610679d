// The per-ticket sequence.
#include "driver/ticket_run.h"

#include "bbsfiles/listing.h"
#include "bbsfiles/placement.h"
#include "bbsfiles/records.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "dos/dos_host.h"
#include "dos/text.h"
#include "driver/verdict.h"

namespace driver {
namespace {

constexpr std::string_view msg_processing = "Processing %s (%s)\n";
constexpr std::string_view msg_moving = "Moving %s to %s\n";
constexpr std::string_view msg_no_remove = "Could not remove %s\n";

}  // namespace

ticket_result process_ticket(std::string_view ticket_name, dos::console& con) {
    verdict v = judge(ticket_name, judging::run);
    if (v.what == verdict::unreadable) {
        if (!v.line.empty())
            con.say(v.line);
        return ticket_result::unreadable;
    }
    con.say(msg_processing, {text::printable(ticket_name), text::printable(v.t.filename)});
    if (v.moving)
        con.say(msg_moving, {v.t.filename, v.placement.directory});
    switch (v.what) {
        case verdict::abort:
            con.say(v.line);
            return ticket_result::aborted;
        case verdict::skip:
            con.say(v.line);
            return ticket_result::skipped;
        default:
            break;
    }
    uint32_t length = 0;
    if (bbsfiles::place_file(v.placement, v.t, ticket_name, con, length) != bbsfiles::placed::done)
        return ticket_result::skipped;
    bbsfiles::uploadsrec entry = bbsfiles::make_entry(v.t, length, dos::now(), bbsfiles::strdate());
    if (!bbsfiles::update_listing(v.listing, entry, con))
        return ticket_result::skipped;

    // The ticket goes only once its file has gone: a ticket left with its
    // file is completed by the next run, a file left without its ticket never.
    std::string delivered = config::ticdir + v.t.filename;
    std::string ticket_path = config::ticdir + v.ticket_name;
    if (!dos::remove_file(delivered))
        con.say(msg_no_remove, {delivered});
    else if (!dos::remove_file(ticket_path))
        con.say(msg_no_remove, {ticket_path});
    return ticket_result::filed;
}

}  // namespace driver
