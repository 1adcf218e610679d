// The per-ticket sequence, and the commit of the tickets waiting for their
// listing.
#include "driver/ticket_run.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "bbsfiles/listing.h"
#include "bbsfiles/listing_commit.h"
#include "bbsfiles/placement.h"
#include "bbsfiles/records.h"
#include "bbsfiles/replaces.h"
#include "bbsfiles/run_indexes.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "dos/dos_host.h"
#include "dos/dos_remove.h"
#include "dos/dos_replace.h"
#include "dos/text.h"
#include "driver/baddir.h"
#include "driver/full_dirs.h"
#include "driver/waits.h"

namespace driver {
namespace {

constexpr std::string_view msg_processing = "Processing %s (%s)\n";
constexpr std::string_view msg_moving = "Moving %s to %s\n";
constexpr std::string_view msg_no_remove = "Could not remove %s\n";
constexpr std::string_view msg_replaced = "%s was replaced while it was filed, leaving it\n";
constexpr std::string_view msg_no_diz = "No FILE_ID.DIZ read from %s: %s\n";
constexpr std::string_view msg_diz_stopped = "FILE_ID.DIZ reading stopped for this run after %s\n";

// A group is committed once it holds this many tickets or bytes copied: the
// BBS shows nothing of it before, and a run cut off compares the copies
// again.
constexpr size_t most_waiting_at_all = 200;
constexpr uint64_t most_bytes = uint64_t{256} << 20;

// The indexes of the listings, .EXT files and directories a run has looked
// in make a ticket's searches lookups; they would grow with every area a
// long run touches. Once they hold more than the budget, those no ticket of
// the last `idle_tickets` used go, and a later ticket of such an area reads
// its files again. An area in use is never dropped, however large it is
// or however many there are, so no ticket pays for a read it had before.
constexpr size_t index_budget = size_t{4} << 20;
constexpr uint64_t idle_tickets = most_waiting_at_all;

void bound_indexes(run_state& run) {
    uint64_t now = ++run.files.clock;
    run.names.set_clock(now);
    if (now <= idle_tickets || bbsfiles::index_bytes(run.files) + run.names.bytes() <= index_budget)
        return;
    bbsfiles::drop_idle_indexes(run.files, now - idle_tickets);
    run.names.drop_idle(now - idle_tickets);
}

// A refusal, after its line: a ticket refused for BADDAYS goes to BADDIR.
ticket_result refused(run_state& run, const verdict& v, dos::console& con) {
    return carry_out(plan_move(run.baddir, v), con, run.files.lock) ? ticket_result::moved
                                                                    : ticket_result::skipped;
}

// The ticket goes only once its file has gone: a ticket left with its file
// is completed by the next run, a file left without its ticket never.
// Either one a mailer has put anew under the same name since it was read is
// a delivery still to come, and stays.
ticket_result remove_inbound(const verdict& v, const findings& found, dos::console& con) {
    std::string delivered = config::ticdir + v.t.filename;
    std::string ticket_path = config::ticdir + v.ticket_name;
    switch (dos::remove_if_unchanged(v.placement.source_host, found.copy.src_id)) {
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

// A ticket's part in its listing's commit, printed and carried out.
ticket_result finish_ticket(run_state& run, const verdict& v, const findings& found,
                            const bbsfiles::commit_result& r, dos::console& con) {
    con.say(r.line);
    if (r.added)
        note_full_directory(run.full_named, con, v.placement.directory, r.count_after,
                            v.placement.maxfiles);
    for (const std::string& line : r.log_lines) con.log_only("%s", {line});
    for (const std::string& line : r.retire_lines) con.say(line);
    if (r.outcome != bbsfiles::commit_outcome::filed)
        return refused(run, v, con);
    return remove_inbound(v, found, con);
}

}  // namespace

bool ticket_batch::conflicts(const verdict& v) const {
    return waits_for(held_, v.t.filename).has_value();
}

namespace {

// The descriptors open now; SIZE_MAX where the host cannot tell.
size_t open_now(size_t limit) {
    size_t open = 0;
    int error = 0;
    if (dos::count_open_files(open, error))
        return open;
    return error == EMFILE ? limit : SIZE_MAX;  // EMFILE: every one is open
}

}  // namespace

descriptor_room room_for_a_run(size_t limit, size_t& need) {
    size_t open = open_now(limit);
    if (open == SIZE_MAX)
        return descriptor_room::unknown;
    need = open + descriptors_of_a_run + descriptors_per_ticket;
    return need <= limit ? descriptor_room::enough : descriptor_room::too_few;
}

// Every line said from here until the ticket is done, or until the next
// ticket is taken, belongs to this ticket's block: an out-of-memory line for
// it too, which the run says once this has failed.
void ticket_batch::take(run_state& run, std::string_view ticket_name, dos::console& con,
                        std::vector<ticket_result>& done) {
    con_ = &con;
    block& lines = blocks_.emplace_back();
    con.hold(&lines.held);
    try {
        take_ticket(run, ticket_name, con, done, lines);
    } catch (...) {
        // It is given up, so its lines go out in their turn; its block is
        // looked for, as a commit that failed printing may have let it go.
        for (block& b : blocks_)
            if (&b == &lines)
                b.finished = true;
        print_ready(con);
        throw;
    }
    print_ready(con);
}

// `lines` is finished on every way out but waiting, where its commit
// finishes it.
void ticket_batch::take_ticket(run_state& run, std::string_view ticket_name, dos::console& con,
                               std::vector<ticket_result>& done, block& lines) {
    bound_indexes(run);
    // Each ticket waiting holds its copy open, and each group its listing:
    // the group is committed while the next ticket still has every
    // descriptor it needs, so none is refused for want of one. Where the
    // host cannot tell how many are open, each ticket is committed alone.
    if (!waiting_.empty() && !room_for_another(run))
        commit(run, con, done);
    if (waiting_.empty())
        open_before_ = open_now(run.open_file_limit);
    judgement j = judge(run.files, ticket_name);
    if (!waiting_.empty() && conflicts(j.v)) {
        commit(run, con, done);
        j = judge(run.files, ticket_name);
    }
    verdict& v = j.v;  // moved into the group below, never changed
    delivery_files& files = j.files;
    if (v.what == verdict::gone) {
        lines.finished = true;
        done.push_back(ticket_result::unreadable);
        return;
    }
    if (v.what == verdict::unreadable) {
        lines.finished = true;
        con.say(v.line);
        done.push_back(refused(run, v, con));
        return;
    }
    con.say(msg_processing, {text::printable(ticket_name), text::printable(v.t.filename)});
    if (v.moving)
        con.say(msg_moving, {v.t.filename, v.placement.directory});
    switch (v.what) {
        case verdict::abort:
            lines.finished = true;
            con.say(v.line);
            done.push_back(ticket_result::aborted);
            return;
        case verdict::skip:
            lines.finished = true;
            con.say_with_log_detail(v.line, {}, v.log_detail);
            done.push_back(refused(run, v, con));
            return;
        default:
            break;
    }
    findings& found = j.found;
    auto copy = std::make_unique<dos::replacement>();
    if (bbsfiles::place_file_pending(v.placement, files.placement, v.t, ticket_name, con,
                                     found.copy, *copy, run.files.lock) != bbsfiles::placed::done) {
        lines.finished = true;
        done.push_back(refused(run, v, con));
        return;
    }
    // Read from the copy just put in place, before the listing is locked.
    // Once DIZSECONDS is spent, the one line saying so stands for every
    // archive passed over after it.
    if (take_diz(run.files, v, files.placement.placed, found) && found.diz.lines.empty() &&
        !found.diz.passed_over) {
        con.log_only(msg_no_diz, {v.placement.dest, found.diz.why_not});
        if (found.diz.spent_budget)
            con.log_only(msg_diz_stopped,
                         {text::counted(config::diz_seconds, "second", "seconds")});
    }
    // A ticket waiting holds no descriptor but its group's listing: a
    // backlog of thousands must not run out of them.
    files.placement.placed.close();
    files.placement.src.close();
    files.ticket.close();
    // The listing is opened by the first ticket of its group, and held for
    // all of them; one that cannot be opened refuses the group at its commit.
    bool shared = std::any_of(waiting_.begin(), waiting_.end(),
                              [&](const waiting& w) { return w.v.listing_path == v.listing_path; });
    if (!shared) {
        bbsfiles::planned_listing l = bbsfiles::plan_listing(run.files, v.ar, nullptr);
        found.listing = std::move(l.plan);
        files.listing = std::move(l.f);
    }
    bytes_ += found.copy.length;
    // Before the ticket joins those waiting: should memory run out between
    // the two, a name held for no ticket costs only a commit, where a ticket
    // waiting unheld would let a later one of its name be judged too soon.
    held_.push_back(held_by(v));
    waiting_.push_back(
        {&lines, std::move(v), std::move(found), std::move(files.listing), std::move(copy)});
    if (waiting_.size() >= most_waiting_at_all || bytes_ >= most_bytes)
        commit(run, con, done);  // `lines` may be gone after it
}

void ticket_batch::commit(run_state& run, dos::console& con, std::vector<ticket_result>& done) {
    con_ = &con;
    std::vector<waiting> all = std::move(waiting_);
    waiting_.clear();
    held_.clear();
    bytes_ = 0;
    // Committed or given up, these tickets say no more: their blocks must
    // not hold back those behind them.
    auto finish_all = [&] {
        for (waiting& w : all) w.lines->finished = true;
    };
    try {
        std::vector<bbsfiles::copy_step> copied = finish_copies(all);
        // Listing by listing, in the order of each one's first ticket.
        std::vector<bool> committed(all.size());
        for (size_t first = 0; first < all.size(); ++first) {
            if (committed[first])
                continue;
            std::vector<size_t> group;
            for (size_t i = first; i < all.size(); ++i)
                if (!committed[i] && all[i].v.listing_path == all[first].v.listing_path) {
                    group.push_back(i);
                    committed[i] = true;
                }
            commit_group(run, all, copied, group, con, done);
        }
    } catch (...) {
        finish_all();
        throw;
    }
    finish_all();
    print_ready(con);
}

void ticket_batch::print_ready(dos::console& con) {
    con.hold(nullptr);
    while (!blocks_.empty() && blocks_.front().finished) {
        // Out of the queue before it is printed: a failure part-way loses
        // the rest of its lines rather than printing the first ones twice.
        dos::held_lines held = std::move(blocks_.front().held);
        blocks_.pop_front();
        con.release(held);
    }
    con.hold(blocks_.empty() ? nullptr : &blocks_.back().held);
}

// Every copy flushed and renamed in ticket order, the host having written
// them out meanwhile; then each BBS directory flushed once, for every copy
// renamed into it.
std::vector<bbsfiles::copy_step> ticket_batch::finish_copies(std::vector<waiting>& all) {
    std::vector<bbsfiles::copy_step> copied(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        copied[i] = bbsfiles::finish_copy(all[i].v.placement, *all[i].copy);
    std::vector<std::string> dirs;
    std::vector<bool> dir_flushed;
    for (size_t i = 0; i < all.size(); ++i) {
        if (!copied[i].done)
            continue;
        std::string dir = bbsfiles::host_directory(all[i].v.placement);
        auto at = std::find(dirs.begin(), dirs.end(), dir);
        if (at == dirs.end()) {
            dirs.push_back(dir);
            copied[i] = bbsfiles::flush_directory(all[i].v.placement);
            dir_flushed.push_back(copied[i].done);
        } else if (!dir_flushed[static_cast<size_t>(at - dirs.begin())]) {
            copied[i] = bbsfiles::flush_directory(all[i].v.placement);
        }
    }
    return copied;
}

// One listing's commit for the tickets `group` of `all`, in ticket order;
// the first of them holds the listing open.
void ticket_batch::commit_group(run_state& run, std::vector<waiting>& all,
                                const std::vector<bbsfiles::copy_step>& copied,
                                const std::vector<size_t>& group, dos::console& con,
                                std::vector<ticket_result>& done) {
    std::vector<bbsfiles::wanted_entry> wanted;
    wanted.reserve(group.size());
    std::vector<bbsfiles::commit_member> members(group.size());
    for (size_t k = 0; k < group.size(); ++k) {
        const waiting& w = all[group[k]];
        wanted.push_back(wanted_for(w.v, w.found));
        members[k] = {&wanted.back(), delivery_of(w.v, w.found), &w.v.ar, &w.v.replaces,
                      copied[group[k]].line};
    }
    waiting& first = all[group.front()];
    std::vector<bbsfiles::commit_result> results =
        bbsfiles::commit_listing(run.files, first.found.listing, first.listing, members);
    for (size_t k = 0; k < group.size(); ++k) {
        waiting& w = all[group[k]];
        con.hold(&w.lines->held);
        done.push_back(finish_ticket(run, w.v, w.found, results[k], con));
    }
}

// Counted once as a group begins, then known: each ticket waiting holds
// its copy open, and the first of each listing the listing.
bool ticket_batch::room_for_another(const run_state& run) const {
    if (open_before_ == SIZE_MAX)
        return false;
    size_t held = waiting_.size();
    for (const waiting& w : waiting_) held += w.listing.is_open();
    return open_before_ + held + descriptors_per_ticket <= run.open_file_limit;
}

size_t ticket_batch::drop() {
    size_t n = waiting_.size();
    waiting_.clear();
    held_.clear();
    bytes_ = 0;
    for (block& b : blocks_) b.finished = true;
    if (con_)
        print_ready(*con_);
    return n;
}

// The console must not keep saying into blocks that are gone.
ticket_batch::~ticket_batch() {
    if (con_)
        con_->hold(nullptr);
}

}  // namespace driver
