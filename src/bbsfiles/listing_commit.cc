// The commit of one listing, under one lock.
#include "bbsfiles/listing_commit.h"

#include <chrono>

#include "bbsfiles/listing_cut.h"
#include "dos/dos_host.h"

namespace bbsfiles {
namespace {

constexpr std::string_view msg_no_lock = "Could not lock %s, skipping\n";

// A BBS or tool holding its lock longer than this is stuck, or busy with
// something a run of its own would not wait for either.
constexpr std::chrono::seconds lock_wait(30);

// Locked against the BBS and every other writer. A file system without
// locks of either kind (some network file systems) would otherwise refuse
// every update; there the update goes on unlocked. Empty when locked, else
// the line every ticket of the listing waits with.
std::string lock_listing(dos::file& f, const listing_plan& p) {
    switch (f.lock_for_update(lock_wait)) {
        case dos::lock_result::locked:
        case dos::lock_result::unsupported:
            return {};
        case dos::lock_result::timed_out:
            return dos::format(msg_no_lock, {p.path});
        case dos::lock_result::failed:
            break;
    }
    return dos::format(msg_no_update, {p.path});
}

// Locks the listing the path names now, with no cut left unfinished in it;
// empty when that is done, else the line every ticket waits with.
std::string take_listing(run_memory& m, listing_plan& p, dos::file& f) {
    if (!f.is_open())
        return p.problem.refused ? p.problem.line : dos::format(msg_no_open, {p.path});
    std::string no_update = dos::format(msg_no_update, {p.path});
    if (std::string refused = lock_listing(f, p); !refused.empty())
        return refused;
    // A program that writes its listings anew and renames them into place
    // may have done so since the listing was opened: the lock must be on
    // the file the path names now, or the update would go to a file that
    // is gone.
    for (int tries = 0; !dos::names_file(p.host, f); ++tries) {
        f = dos::open_update_host(p.host);
        if (tries == 8 || !f.is_open())
            return no_update;
        if (std::string refused = lock_listing(f, p); !refused.empty())
            return refused;
    }
    // A cut an earlier run left half done is completed before anything
    // else reads the listing.
    switch (finish_cut(m, f, p.host)) {
        case cut_result::done:
            return {};
        case cut_result::unaccountable:
            return dos::format(msg_cut_stuck, {p.path});
        case cut_result::failed:
            break;
    }
    return no_update;
}

}  // namespace

std::vector<commit_result> commit_listing(run_memory& m, listing_plan& p, dos::file& f,
                                          const std::vector<commit_member>& members) {
    std::vector<group_member> group(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        group[i].w = members[i].w;
        group[i].line = members[i].refused;
    }
    std::string refusal = take_listing(m, p, f);
    if (refusal.empty())
        enter_group(m, p, f, group);
    std::vector<commit_result> out(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        out[i].line = group[i].line.empty() ? refusal : group[i].line;
        out[i].added = group[i].added;
        out[i].count_after = group[i].count_after;
        // Entered before any of the group retires: a wildcard of one never
        // takes an entry another has just written.
        if (group[i].entered)
            entered_this_run(m, p.path, members[i].d.filename);
    }
    // Each ticket's retirements in ticket order, under the same lock: what
    // one retires the next one's plan sees gone.
    for (size_t i = 0; i < members.size(); ++i) {
        if (!group[i].entered)
            continue;
        const commit_member& c = members[i];
        if (c.replaces != nullptr && c.ar != nullptr) {
            retired r = retire(m, f, p.host, *c.ar, *c.replaces, c.d);
            out[i].retire_lines = std::move(r.lines);
            out[i].log_lines = std::move(r.log_lines);
            if (!r.done)
                continue;
        }
        out[i].outcome = commit_outcome::filed;
    }
    // On a network share a close is where a failed write shows: the
    // group's tickets wait for a run that finds their entries, and each
    // completes there as a delivery already filed.
    if (!f.close())
        for (commit_result& r : out)
            if (r.outcome == commit_outcome::filed) {
                r.outcome = commit_outcome::waits;
                r.retire_lines.push_back(dos::format(msg_no_update, {p.path}));
            }
    return out;
}

bool update_listing(run_memory& m, listing_plan& p, dos::file& f, const wanted_entry& w,
                    dos::console& con) {
    commit_member one;
    one.w = &w;
    commit_result r = commit_listing(m, p, f, {one}).front();
    con.say(r.line);
    p.added = r.added;
    p.count_after = r.count_after;
    return r.outcome == commit_outcome::filed;
}

}  // namespace bbsfiles
