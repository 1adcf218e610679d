// Moving long-refused deliveries to BADDIR.
#include "driver/baddir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "bbsfiles/dirs.h"
#include "bbsfiles/placement.h"
#include "config/config.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_move.h"
#include "dos/dos_path.h"
#include "dos/text.h"
#include "ticket/ticket.h"

namespace driver {
namespace {

// Decides when a refused ticket, and perhaps the file it names, should leave TICDIR for BADDIR,
// and then does or only describes the move. judge_baddir must run first: its baddir_setup tells
// plan_move whether there is a target at all, and carries a cache of other tickets' File values
// that plan_move fills from call to call. plan_move turns a verdict into a bad_move by lookups
// alone, renaming nothing. carry_out and report_move both read that plan and test its fields in
// the same order. DOS-style paths serve the messages, host paths the file operations.
constexpr std::string_view msg_moved = "Moved %s to %s\n";
constexpr std::string_view msg_no_move = "Could not move %s to %s\n";
constexpr std::string_view msg_no_flush = "Could not flush directory %s\n";
constexpr std::string_view msg_no_remove = "Could not remove %s\n";
constexpr std::string_view msg_no_lookup = "Could not look up %s (%s), not moving %s\n";
constexpr std::string_view msg_unmapped = "drive %s is not in [DRIVES]";
constexpr std::string_view msg_missing = "it does not exist";
constexpr std::string_view msg_not_dir = "it is no directory";
constexpr std::string_view msg_is_ticdir = "it is TICDIR";
constexpr std::string_view msg_is_data = "it is the data directory";
constexpr std::string_view msg_is_program = "it is the program directory";
constexpr std::string_view msg_is_bbs = "it is a BBS directory";
constexpr std::string_view msg_no_dirs = "DIRS.DAT cannot be read, so it may be a BBS directory";
constexpr std::string_view msg_unwritable = "it cannot be written";
constexpr std::string_view msg_check_baddir = "BADDIR: %s -> %s (exists, writable)\n";
constexpr std::string_view msg_check_unusable = "BADDIR: %s cannot be used (%s)  FAULT\n";
constexpr std::string_view msg_check_baddays = "BADDAYS: %s\n";
constexpr std::string_view msg_check_move = "    then: move %s to %s\n";
constexpr std::string_view msg_check_no_move = "    then: could not move %s to %s (no free name)\n";
constexpr std::string_view msg_check_no_lookup =
    "    then: could not look up %s (%s), not moving %s\n";
constexpr std::string_view msg_no_drive = "its drive is not in [DRIVES]";

using dos::format;

// Compares identities rather than spellings, so two different paths to one directory match. A path
// with no host form matches nothing; an empty host path stands for the current directory and is
// looked up as ".".
bool same_dir(const dos::file_id& dir, const std::string& dos_dir) {
    std::optional<std::string> host = dos::host_path(dos_dir);
    return host && dos::same_file(dir, dos::id_of(host->empty() ? "." : *host, true));
}

// The first test that applies gives the answer, so their order matters: existence comes before the
// directory test, or an absent path would be called no directory, and a BBS directory that is also
// unwritable is reported as a BBS directory.
baddir_setup::state state_of(bbsfiles::run_memory& m, const std::string& host) {
    using state = baddir_setup::state;
    if (!dos::id_of(host, true).exists)
        return state::missing;
    if (!dos::is_directory(host))
        return state::not_directory;
    dos::file_id dir = dos::id_of(host, true);
    if (same_dir(dir, config::ticdir.empty() ? std::string(".") : config::ticdir))
        return state::ticdir;
    if (same_dir(dir, config::datadir))
        return state::data_directory;
    if (same_dir(dir, config::path.empty() ? std::string(".") : config::path))
        return state::program_directory;
    // Null and empty differ: null rules BADDIR out, while an empty list lets it go on to the write
    // test.
    const std::vector<bbsfiles::directory_record>* bbs = bbsfiles::all_directories(m);
    if (bbs == nullptr)
        return state::no_dirs;
    for (const bbsfiles::directory_record& d : *bbs)
        if (same_dir(dir, d.path))
            return state::bbs_directory;
    if (!dos::can_create_in(host))
        return state::unwritable;
    return state::usable;
}

std::string base_name(const std::string& host) {
    std::string dir, name;
    dos::split_host(host, dir, name);
    return name;
}

// Whether a waiting ticket other than `ticket_name` names `filename`
// (letters folded): a file two tickets name stays with the one that may be
// sound. A lookup that fails leaves it open, and then the move waits.
struct claim {
    bool named = false;
    std::string looked_up;  // when a lookup failed: what, and why
    // Empty unless a lookup failed. It must be tested before `named`, which is false in that case
    // without meaning that no ticket names the file.
    std::string failure;
};

// Searches TICDIR on every call, but opens a ticket only if the cache lacks it or holds it under
// another identity. The first match or first failure ends the scan, so later tickets are then not
// looked at.
claim named_by_other(std::map<std::string, known_ticket>& known, const std::string& ticket_name,
                     const std::string& filename) {
    std::string pattern = config::ticdir + "*.TIC";
    dos::file_search search = dos::search_files(pattern);
    if (!search.searched)
        return {false, pattern, search.problem};
    for (const std::string& name : search.names) {
        // Without this skip the ticket would find itself and its file could never move.
        if (name == ticket_name)
            continue;
        std::string path = config::ticdir + name;
        dos::resolve_result r = dos::resolve_checked(path);
        if (r.error != 0)
            return {false, path, strerror(r.error)};
        if (!r.file)
            return {false, path, std::string(msg_no_drive)};
        const std::string& host = r.file->path;
        dos::file_id id = dos::id_of(host, false);
        auto it = known.find(host);
        // A ticket replaced under the same path has a new identity and is read again. Entries of
        // vanished tickets stay in the map, but are consulted only if the search finds that name
        // again.
        if (it == known.end() || it->second.id != id) {
            dos::file f = dos::open_read(*r.file, false);
            if (!f.is_open()) {
                // Gone since the search: another run took it.
                if (f.error() == ENOENT)
                    continue;
                return {false, path, strerror(f.error())};
            }
            ticket::Ticket t;
            // A ticket that cannot be read may name the file: it stays,
            // and the old ticket moves alone.
            if (ticket::read_ticket(f, t) != 0)
                return {true, {}, {}};
            // Stores the identity of the file actually opened, not the one looked up before, so
            // the cached name belongs to what was read. Tickets that failed to open or read are
            // not cached and are tried again next time.
            it = known.insert_or_assign(host, known_ticket{f.id(), t.filename}).first;
        }
        if (text::equal_nocase(it->second.filename, filename))
            return {true, {}, {}};
    }
    return {};
}

// The run's own log, wherever it is kept, is never a delivery to move.
bool is_log(const std::string& host) {
    if (config::logfile.empty())
        return false;
    std::optional<std::string> log = dos::host_path(config::logfile);
    return log && dos::names_same_file(host, *log);
}

// The limit itself counts as old enough: with BADDAYS 7 an age of 604800 seconds passes and 604799
// does not. The days are widened before multiplying, as 30000 days make 2592000000 seconds, too
// many for a signed 32-bit value.
bool old_enough(const dos::file_id& id) {
    int64_t age = static_cast<int64_t>(dos::now()) - id.ctime_sec;
    return age >= static_cast<int64_t>(config::baddays) * 86400;
}

// Makes a due plan wait. `due` stays true so that the failure gets reported, and `failure` must
// not be empty, since its being filled is what marks the plan as waiting.
bad_move& waits(bad_move& m, std::string looked_up, std::string failure) {
    m.looked_up = std::move(looked_up);
    m.lookup_failure = std::move(failure);
    return m;
}

}  // namespace

std::string why_unusable(const baddir_setup& b) {
    using state = baddir_setup::state;
    switch (b.what) {
        case state::unmapped:
            // The first two characters are the drive and its colon: "Q:\BAD" gives "Q:".
            return format(msg_unmapped, {config::baddir.substr(0, 2)});
        case state::missing:
            return std::string(msg_missing);
        case state::not_directory:
            return std::string(msg_not_dir);
        case state::ticdir:
            return std::string(msg_is_ticdir);
        case state::data_directory:
            return std::string(msg_is_data);
        case state::program_directory:
            return std::string(msg_is_program);
        case state::no_dirs:
            return std::string(msg_no_dirs);
        case state::bbs_directory:
            return std::string(msg_is_bbs);
        case state::unwritable:
            return std::string(msg_unwritable);
        case state::usable:
            break;
    }
    return {};
}

// With no BADDIR given, `what` keeps its default `usable` while `set` is false, so callers must
// ask usable() and not `what` alone. An unmapped drive leaves `host` empty.
baddir_setup judge_baddir(bbsfiles::run_memory& m) {
    baddir_setup b;
    if (config::baddir.empty())
        return b;
    b.set = true;
    std::optional<std::string> host = dos::host_path(config::baddir);
    if (!host) {
        b.what = baddir_setup::state::unmapped;
        return b;
    }
    // An empty host path becomes "./", which also makes back() valid on the next line. The closing
    // slash is needed because plan_move appends names to `host` directly.
    b.host = host->empty() ? std::string("./") : *host;
    if (b.host.back() != '/')
        b.host += '/';
    b.what = state_of(m, b.host);
    return b;
}

// `v.what` settles the answer for each verdict but `file`, where the findings decide.
bool is_refusal(const verdict& v, const findings& f) {
    switch (v.what) {
        case verdict::gone:
            return false;
        case verdict::unreadable:
            return true;
        case verdict::skip:
            return true;
        case verdict::abort:
            return false;
        case verdict::file:
            return found_refusal(f);
    }
    return false;
}

// The result has four forms: not due, waiting on a failed lookup, without a free name, or with its
// targets filled in. Only the last may be carried out, which is what moves() tests.
bad_move plan_move(baddir_setup& b, const verdict& v) {
    bad_move m;
    if (!b.usable() || v.ticket_host.empty())
        return m;
    // Prefers the identity recorded with the verdict, so the age judged is that of the ticket the
    // verdict was about.
    dos::file_id seen = v.ticket_id.exists ? v.ticket_id : dos::id_of(v.ticket_host, false);
    if (!seen.exists || !seen.regular || !old_enough(seen))
        return m;
    m.due = true;
    m.ticket.from = config::ticdir + v.ticket_name;
    m.ticket.from_host = v.ticket_host;
    m.ticket.seen = seen;
    // A File value that is no plain name is never resolved: it could reach
    // any file the run can see.
    if (v.what != verdict::unreadable && v.what != verdict::gone &&
        bbsfiles::deliverable_name(v.t.filename)) {
        std::string from = config::ticdir + v.t.filename;
        dos::resolve_result r = dos::resolve_checked(from);
        // The ticket is held back too: sent ahead, it could leave its file behind in the inbound.
        if (r.error != 0)
            return waits(m, from, strerror(r.error));
        if (r.file && r.file->what != dos::host_file::missing) {
            dos::id_result id = dos::id_of_checked(r.file->path, false);
            if (id.error != 0)
                return waits(m, from, strerror(id.error));
            // A file younger than its ticket's wait came after the ticket:
            // resent for a ticket still to come, it stays for that one.
            if (id.id.exists && id.id.regular && old_enough(id.id) && !is_log(r.file->path)) {
                // Asked last, as it may have to open other tickets; a file that is too young or is
                // the log never gets this far.
                claim c = named_by_other(b.tickets, v.ticket_name, v.t.filename);
                if (!c.failure.empty())
                    return waits(m, c.looked_up, c.failure);
                if (!c.named)
                    m.file = bad_item{from, r.file->path, {}, {}, id.id};
            }
        }
    }
    std::string ticket_name = base_name(m.ticket.from_host);
    std::string file_name = m.file ? base_name(m.file->from_host) : std::string();
    // Ticket and file share one suffix, so they stay recognisable as a pair. The bare names are
    // tried first, then .001 to .999. If BADDIR holds a.tic and F.ZIP.001, then A.TIC is taken at
    // 0, F.ZIP.001 at 1, and both items get .002.
    for (int n = 0; n <= 999; ++n) {
        char suffix[8] = "";
        if (n > 0)
            snprintf(suffix, sizeof suffix, ".%03d", n);
        bool taken = false;
        for (const std::string* name : {&ticket_name, m.file ? &file_name : nullptr}) {
            if (name == nullptr || taken)
                continue;
            dos::name_in_dir in_bad = dos::name_taken(b.host, *name + suffix);
            if (in_bad.error != 0)
                return waits(m, config::baddir + *name + suffix, strerror(in_bad.error));
            taken = in_bad.taken;
        }
        if (taken)
            continue;
        // Plain concatenation, so config::baddir must already end in its separator, as
        // config::ticdir must above.
        m.ticket.to = config::baddir + ticket_name + suffix;
        m.ticket.to_host = b.host + ticket_name + suffix;
        if (m.file) {
            m.file->to = config::baddir + file_name + suffix;
            m.file->to_host = b.host + file_name + suffix;
        }
        return m;
    }
    m.no_free_name = true;
    return m;
}

// Stops at the first item that fails. True means that each planned item moved, even if a directory
// flush was reported as failed.
bool carry_out(const bad_move& m, dos::console& con, dos::run_lock* lock) {
    if (!m.due)
        return false;
    if (!m.lookup_failure.empty()) {
        con.say(msg_no_lookup, {m.looked_up, m.lookup_failure, m.ticket.from});
        return false;
    }
    if (m.no_free_name) {
        con.say(msg_no_move, {m.file ? m.file->from : m.ticket.from, config::baddir});
        return false;
    }
    const std::string inbound = config::ticdir.empty() ? std::string(".") : config::ticdir;
    // The file goes first, so that if its move fails the ticket is still in the inbound beside it
    // for a later run. If only the ticket's move fails, the file is already in BADDIR.
    for (const bad_item* item : {m.file ? &*m.file : nullptr, &m.ticket}) {
        if (item == nullptr)
            continue;
        dos::move_result r = dos::move_file(item->from_host, item->seen, item->to_host, lock);
        // One failure can print several lines: an original that cannot be removed, with its copy
        // left over, gives a line for each and then the "Could not move" line.
        if (!r.moved) {
            if (r.failed == dos::move_result::failure::flush_to)
                con.say(msg_no_flush, {config::baddir});
            if (r.failed == dos::move_result::failure::remove_from)
                con.say(msg_no_remove, {item->from});
            if (r.copy_left)
                con.say(msg_no_remove, {item->to});
            con.say(msg_no_move, {item->from, config::baddir});
            return false;
        }
        // Renamed, it has left the inbound, flushed or not: a power cut
        // leaves it whole in one of the two places.
        con.say(msg_moved, {item->from, item->to});
        if (r.to_unflushed)
            con.say(msg_no_flush, {config::baddir});
        if (r.from_unflushed)
            con.say(msg_no_flush, {inbound});
    }
    return true;
}

// Only ever clears `sound`, so a fault found earlier by the caller is kept. BADDAYS is printed
// even when BADDIR cannot be used.
void report_baddir(dos::console& con, const baddir_setup& b, bool& sound) {
    if (!b.set)
        return;
    if (b.what != baddir_setup::state::usable) {
        sound = false;
        con.say(msg_check_unusable, {config::baddir, why_unusable(b)});
    } else {
        con.say(msg_check_baddir, {config::baddir, b.host});
    }
    con.say(msg_check_baddays, {std::to_string(config::baddays)});
}

// Tests the plan in the same order as carry_out and names the file before the ticket, so the lines
// match the order of the real moves.
void report_move(dos::console& con, const bad_move& m) {
    if (!m.due)
        return;
    if (!m.lookup_failure.empty()) {
        con.say(msg_check_no_lookup, {m.looked_up, m.lookup_failure, m.ticket.from});
        return;
    }
    if (m.no_free_name) {
        con.say(msg_check_no_move, {m.file ? m.file->from : m.ticket.from, config::baddir});
        return;
    }
    if (m.file)
        con.say(msg_check_move, {m.file->from, m.file->to});
    con.say(msg_check_move, {m.ticket.from, m.ticket.to});
}

}  // namespace driver
