// The per-ticket sequence.
#include "driver/ticket_run.h"

#include "bbsfiles/listing.h"
#include "bbsfiles/placement.h"
#include "bbsfiles/records.h"
#include "bbsfiles/replaces.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "dos/dos_host.h"
#include "dos/dos_remove.h"
#include "dos/text.h"
#include "driver/baddir.h"
#include "driver/full_dirs.h"
#include "driver/verdict.h"

namespace driver {
namespace {

constexpr std::string_view msg_processing = "Processing %s (%s)\n";
constexpr std::string_view msg_moving = "Moving %s to %s\n";
constexpr std::string_view msg_no_remove = "Could not remove %s\n";
constexpr std::string_view msg_replaced = "%s was replaced while it was filed, leaving it\n";
constexpr std::string_view msg_no_diz = "No FILE_ID.DIZ read from %s: %s\n";

// A refusal, after its line: a ticket refused for BADDAYS goes to BADDIR.
ticket_result refused(run_state& run, const verdict& v, dos::console& con) {
    return carry_out(plan_move(run.baddir, v), con) ? ticket_result::moved : ticket_result::skipped;
}

}  // namespace

ticket_result process_ticket(run_state& run, std::string_view ticket_name, dos::console& con) {
    verdict v = judge(run.files, ticket_name, judging::run);
    if (v.what == verdict::gone)
        return ticket_result::unreadable;
    if (v.what == verdict::unreadable) {
        con.say(v.line);
        return refused(run, v, con);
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
            return refused(run, v, con);
        default:
            break;
    }
    uint64_t length = 0;
    if (bbsfiles::place_file(v.placement, v.t, ticket_name, con, length) != bbsfiles::placed::done)
        return refused(run, v, con);
    // Read from the copy just put in place, before the listing is locked.
    if (take_diz(v, v.placement.placed) && v.diz.lines.empty())
        con.log_only(msg_no_diz, {v.placement.dest, v.diz.why_not});
    if (!bbsfiles::update_listing(run.files, v.listing, wanted_for(v, length), con))
        return refused(run, v, con);
    bbsfiles::entered_this_run(run.files, v.listing.path, v.t.filename);
    if (v.listing.added)
        note_full_directory(run.full_named, con, v.placement.directory, v.listing.count_after,
                            v.placement.maxfiles);
    if (!bbsfiles::retire(run.files, v.ar, v.replaces, delivery_of(v), con))
        return refused(run, v, con);

    // The ticket goes only once its file has gone: a ticket left with its
    // file is completed by the next run, a file left without its ticket never.
    // Either one a mailer has put anew under the same name since it was read
    // is a delivery still to come, and stays.
    std::string delivered = config::ticdir + v.t.filename;
    std::string ticket_path = config::ticdir + v.ticket_name;
    switch (dos::remove_if_unchanged(v.placement.source_host, v.placement.src_id)) {
        case dos::removal::failed:
            con.say(msg_no_remove, {delivered});
            return ticket_result::filed;
        case dos::removal::replaced:
            con.say(msg_replaced, {delivered});
            break;
        case dos::removal::removed:
            break;
    }
    switch (dos::remove_if_unchanged(v.ticket_host, v.ticket_id)) {
        case dos::removal::failed:
            con.say(msg_no_remove, {ticket_path});
            break;
        case dos::removal::replaced:
            con.say(msg_replaced, {ticket_path});
            break;
        case dos::removal::removed:
            break;
    }
    return ticket_result::filed;
}

}  // namespace driver
