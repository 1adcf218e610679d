// Judging a ticket.
#include "driver/verdict.h"

#include <cerrno>
#include <set>
#include <string>

#include "bbsfiles/entry.h"
#include "dos/console.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/text.h"
#include "driver/links.h"

namespace driver {
namespace {

constexpr std::string_view msg_no_area = "No directory defined for area %s, skipping\n";
constexpr std::string_view msg_unknown_link = "Ticket %s is from an unknown link, skipping\n";
// In the log only, after the unknown link's line.
constexpr std::string_view detail_from = "from %s";
constexpr std::string_view detail_no_from = "no From line";
constexpr std::string_view msg_wrong_password = "Ticket %s has a wrong password, skipping\n";

using dos::format;

}  // namespace

judgement judge(bbsfiles::run_memory& m, std::string_view ticket_name) {
    judgement j;
    verdict& v = j.v;
    delivery_files& files = j.files;
    v.ticket_name = ticket_name;
    std::optional<dos::host_file> h;
    files.ticket = dos::open_read_in(m.inbound, config::ticdir + v.ticket_name, h);
    if (h)
        v.ticket_host = h->path;
    if (!files.ticket.is_open()) {
        // Gone since the scan: another run or an earlier ticket took it,
        // which needs no word; any other reason leaves a ticket for good.
        if (files.ticket.error() == ENOENT)
            v.what = verdict::gone;
        else
            v.line = format(bbsfiles::msg_no_open, {config::ticdir + v.ticket_name});
        return j;
    }
    v.ticket_id = files.ticket.id();
    // Every ticket starts from empty values, so one without a File line can
    // never act on the file the ticket before it named.
    if (ticket::read_ticket(files.ticket, v.t) != 0) {
        // Refused as one that cannot be opened: its lines before the failure
        // could name an area, a file or a link that the rest would change.
        v.what = verdict::unreadable;
        v.t = {};
        v.line = format(bbsfiles::msg_read_failed, {config::ticdir + v.ticket_name});
        return j;
    }
    v.what = verdict::skip;

    switch (check_link(v.t)) {
        case link_check::unknown_link:
            v.line = format(msg_unknown_link, {ticket_name});
            v.log_detail = v.t.from ? format(detail_from, {text::printable(*v.t.from)})
                                    : std::string(detail_no_from);
            return j;
        case link_check::wrong_password:
            v.line = format(msg_wrong_password, {ticket_name});
            return j;
        case link_check::passes:
            break;
    }
    if (config::getarea(v.t.area, v.ar) != 0) {
        v.line = format(msg_no_area, {text::printable(v.t.area)});
        return j;
    }
    bbsfiles::planned_placement planned = bbsfiles::plan_placement(m, v.t, ticket_name, v.ar);
    v.placement = std::move(planned.plan);
    files.placement = std::move(planned.files);
    v.moving = v.placement.moving;
    switch (v.placement.what) {
        case bbsfiles::placement_plan::abort:
            v.what = verdict::abort;
            v.line = v.placement.line;
            return j;
        case bbsfiles::placement_plan::skip:
            v.line = v.placement.line;
            v.log_detail = v.placement.log_detail;
            return j;
        default:
            break;
    }
    v.what = verdict::file;
    v.replaces = bbsfiles::judge_replaces(v.t, ticket_name, v.ar);
    // The copy is read again only for its FILE_ID.DIZ.
    v.placement.keep_copy = !bbsfiles::has_description(v.t) && bbsfiles::diz_on(v.ar);
    // Named only: the run opens a listing once for all the tickets it
    // commits together, and foresee opens it for a check.
    v.listing_path = bbsfiles::listing_path(v.ar);
    return j;
}

void foresee(bbsfiles::run_memory& m, judgement& j) {
    const verdict& v = j.v;
    delivery_files& files = j.files;
    findings& found = j.found;
    if (v.what != verdict::file)
        return;
    if (!bbsfiles::read_as_copied(v.placement, files.placement, v.t, v.ticket_name,
                                  found.read_line)) {
        found.read_refused = true;
        return;
    }
    // The length the entry would record: the copy's, or the source's now.
    found.copy = {v.placement.src_id, v.placement.length};
    if (v.placement.what == bbsfiles::placement_plan::copy)
        files.placement.src.size(found.copy.length);
    // The description the run would take, so a re-delivery is judged by it.
    take_diz(m, v,
             v.placement.what == bbsfiles::placement_plan::copy ? files.placement.src
                                                                : files.placement.placed,
             found);
    bbsfiles::wanted_entry w = wanted_for(v, found);
    bbsfiles::planned_listing l = bbsfiles::plan_listing(m, v.ar, &w);
    found.listing = std::move(l.plan);
    files.listing = std::move(l.f);
    if (found.listing.problem.refused)
        return;
    found.retiring_known =
        bbsfiles::plan_retirement(m, files.listing, found.listing.path, v.ar, v.replaces,
                                  delivery_of(v, found), found.retiring);
    if (!found.retiring_known)
        return;
    bbsfiles::foreseen_tree& f = m.foreseen;
    std::set<std::string>& unlisted = f.unlisted[v.listing_path];
    // An entry a ticket before this one retires is no longer there to retire.
    std::erase_if(found.retiring.entries, [&](const bbsfiles::retiree& r) {
        return unlisted.contains(text::to_upper(r.name));
    });
    std::erase_if(found.retiring.newer,
                  [&](const std::string& n) { return unlisted.contains(text::to_upper(n)); });
    // What the ticket's commit leaves, for a later ticket of a name it
    // touches: the run judges that one only after this one is filed.
    for (const bbsfiles::retiree& r : found.retiring.entries) {
        if (r.kept)
            continue;
        unlisted.insert(text::to_upper(r.name));
        if (!r.host.empty()) {
            f.placed.erase(r.host);
            f.gone.insert(r.host);
        }
    }
    unlisted.erase(text::to_upper(v.t.filename));
    if (v.placement.what == bbsfiles::placement_plan::copy) {
        f.gone.erase(v.placement.dest_host);
        f.placed[v.placement.dest_host] = v.placement.source_host;
    }
    f.gone.insert(v.placement.source_host);
    // Entered before any later ticket's retirement, as the run notes it.
    bbsfiles::entered_this_run(m, v.listing_path, v.t.filename);
}

bool found_refusal(const findings& f) {
    return f.read_refused || f.listing.problem.refused;
}

const std::string& found_line(const findings& f) {
    return f.read_refused ? f.read_line : f.listing.problem.line;
}

bbsfiles::delivery delivery_of(const verdict& v, const findings& f) {
    return {v.t.filename, v.placement.directory, f.copy.src_id};
}

bool take_diz(bbsfiles::run_memory& m, const verdict& v, dos::file& archive, findings& f) {
    if (v.what != verdict::file || bbsfiles::has_description(v.t) || !bbsfiles::diz_on(v.ar))
        return false;
    f.diz = bbsfiles::read_diz(archive, m.diz);
    return true;
}

bbsfiles::wanted_entry wanted_for(const verdict& v, const findings& f) {
    bbsfiles::wanted_entry w;
    const ticket::Ticket& t = f.diz.lines.empty() ? v.t : bbsfiles::described_by(v.t, f.diz.lines);
    w.entry = bbsfiles::make_entry(t, bbsfiles::listing_length(f.copy.length), dos::now(),
                                   bbsfiles::strdate());
    w.plain = bbsfiles::plain_name(t.filename);
    w.ext_text = bbsfiles::extended_description(t);
    w.copy_in_place = v.placement.what == bbsfiles::placement_plan::already_placed;
    w.description_unknown = f.diz.passed_over;
    return w;
}

}  // namespace driver
