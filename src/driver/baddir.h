// BADDIR: a delivery that stays refused leaves the inbound once its ticket
// has waited BADDAYS days, so the inbound holds only deliveries that may
// still succeed. The time is the change time, which a mailer cannot set back
// as it sets the modification time from the sender's; the delivered file
// goes along only when it is as old, since a younger one was sent after the
// ticket, for a ticket still to come. The move is planned from the verdict
// alone, so --check predicts what a run does.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "bbsfiles/run_memory.h"
#include "dos/console.h"
#include "dos/dos_file.h"
#include "dos/run_lock.h"
#include "driver/verdict.h"

namespace driver {

// The File value of another waiting ticket, read once while that ticket
// stays as it was.
struct known_ticket {
    dos::file_id id;
    std::string filename;
};

// BADDIR as a run finds it, judged once before the first ticket.
struct baddir_setup {
    bool set = false;  // BADDIR is given
    // Whether it can be used, or why not.
    enum class state {
        usable,
        unmapped,  // its drive is not in [DRIVES]
        missing,
        not_directory,
        ticdir,
        data_directory,
        program_directory,
        no_dirs,  // DIRS.DAT cannot be read, so it may be a BBS directory
        bbs_directory,
        unwritable,
    } what = state::usable;
    std::string host;  // its host directory, ending in "/"
    // The waiting tickets read so far, by host path.
    std::map<std::string, known_ticket> tickets;
    bool usable() const { return set && what == state::usable; }
};
baddir_setup judge_baddir(bbsfiles::run_memory& m);
// The words for a BADDIR that cannot be used.
std::string why_unusable(const baddir_setup& b);

// True when the verdict refuses the ticket: skipped, not to be opened, or
// to be copied into a listing that cannot take it.
bool is_refusal(const verdict& v, const findings& f);

// The ticket or its file, from the inbound to BADDIR.
struct bad_item {
    std::string from;  // as the run forms it: TICDIR and the name
    std::string from_host;
    std::string to;  // BADDIR and the new name
    std::string to_host;
    dos::file_id seen;
};
struct bad_move {
    bool due = false;  // BADDIR usable and the ticket old enough
    bool no_free_name = false;
    // A due move waits when a lookup on its way failed otherwise than
    // ENOENT or ENOTDIR, as what stands where cannot be told: the DOS path
    // looked up, and why it failed.
    std::string looked_up;
    std::string lookup_failure;
    std::optional<bad_item> file;  // the delivered file moves too
    bad_item ticket;
    bool moves() const { return due && !no_free_name && lookup_failure.empty(); }
};
// What becomes of a ticket the verdict refuses.
bad_move plan_move(baddir_setup& b, const verdict& v);
// Carries a due move out, the file first; true when the ticket has left the
// inbound. Prints a line for each item moved, for each directory a move
// could not flush, and for a move that failed.
// `lock`: the run lock the run holds.
bool carry_out(const bad_move& m, dos::console& con, dos::run_lock* lock = nullptr);

// --check: the BADDIR and BADDAYS lines; a BADDIR that cannot be used is a fault.
void report_baddir(dos::console& con, const baddir_setup& b, bool& sound);
// --check: the lines that say what a due move would do.
void report_move(dos::console& con, const bad_move& m);

}  // namespace driver
