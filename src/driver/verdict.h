// The judgement of one ticket against the tree as it stands: read once, every
// decision of the run made, nothing written. A run carries the verdict out;
// --check prints it. Nothing else decides what happens to a ticket.
#pragma once

#include <string>
#include <string_view>

#include "bbsfiles/diz.h"
#include "bbsfiles/listing.h"
#include "bbsfiles/placement.h"
#include "bbsfiles/replaces.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "ticket/ticket.h"

namespace driver {

struct verdict {
    enum kind {
        gone,        // the ticket went since the scan (another run took it): no word
        unreadable,  // the ticket cannot be opened or read through: `line` says so
        skip,        // `line` says why; the ticket stays
        abort,       // the run ends after `line`
        file,        // carry out `placement`, then `listing`
    } what = unreadable;
    std::string ticket_name;
    // The ticket as its lines were read, so that it is known again before it is deleted.
    dos::file_id ticket_id;
    // Where the ticket was found on the host; the run removes it there.
    std::string ticket_host;
    ticket::Ticket t;
    bool moving = false;  // the "Moving" line comes before `line` or the copy
    std::string line;
    // Why, for the log alone: the console's `line` is fixed.
    std::string log_detail;
    config::arearec ar;
    bbsfiles::placement_plan placement;
    // The listing the entry goes to, by its DOS path.
    std::string listing_path;
    bbsfiles::replaces_plan replaces;
};

// The files a verdict was judged from and is carried out with, open: the
// run holds them beside its verdict, and closes each once it is done with it.
struct delivery_files {
    dos::file ticket;  // the ticket as it was read
    bbsfiles::placement_files placement;
    dos::file listing;  // as plan_listing opened it (foresee, or the run)
};

// What carrying a verdict to file out learns, or what a check finds it
// would: a record beside the verdict, which stays as judge made it.
struct findings {
    // A check's reading of the bytes as the copy would read them found the
    // skip the copy would end in.
    bool read_refused = false;
    std::string read_line;
    bbsfiles::placed_copy copy;  // the inbound file as read, the length in place
    // The archive's description, where the ticket has none and DIZ is on
    // (no lines: `why_not` says why).
    bbsfiles::diz_text diz;
    // The listing as it was opened, and what its update found there (a
    // check: would find there). Its `problem`: skip with that line.
    bbsfiles::listing_plan listing;
    // A check: what the delivery would retire, when the listing could be read.
    bool retiring_known = false;
    bbsfiles::retirement retiring;
};

struct judgement {
    verdict v;
    delivery_files files;
    findings found;
};

// Whether what carrying the verdict out found refuses it, and the line.
bool found_refusal(const findings& f);
const std::string& found_line(const findings& f);

judgement judge(bbsfiles::run_memory& m, std::string_view ticket_name);

// What carrying out a verdict to file would find, read without writing
// anything: the bytes as its copy would compare them, the description it
// would take, what its listing's update would do with the entry (through
// the decision that update makes under the lock) and what it would retire.
// A run finds all of it out as it works, and reads nothing twice.
// A ticket foreseen filed leaves in `m.foreseen` what its commit would
// change (its inbound file taken, its copy in place, what it retires), and
// `m` notes its entry as the run's commit does: a later ticket of a name it
// touches, which the run judges only after that commit, is judged so.
void foresee(bbsfiles::run_memory& m, judgement& j);

// Reads the description of a ticket to file that has none from `archive`
// (the copy, or for a check the file as it would be copied) into `f`, where
// DIZ is on, within the run's budget in `m`; false when it has one or DIZ
// is off.
bool take_diz(bbsfiles::run_memory& m, const verdict& v, dos::file& archive, findings& f);

// The entry a verdict to file enters, for the file as `f` found it, filed now.
bbsfiles::wanted_entry wanted_for(const verdict& v, const findings& f);

// What the retirement of a verdict to file tests against.
bbsfiles::delivery delivery_of(const verdict& v, const findings& f);

}  // namespace driver
