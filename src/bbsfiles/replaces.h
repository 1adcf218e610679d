// Replaces: a delivery retires the files its ticket says it supersedes. Only
// where the sysop turned it on, only for tickets checked against [LINKS], and
// only within the ticket's own listing. Each retired entry's file is deleted
// from its BBS directory and the directory flushed, then the entries go from
// the listing in one cut in place, then their extended descriptions; a run
// cut off on the way leaves files gone whose entries are still listed, which
// the next run of the waiting ticket completes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/records.h"
#include "bbsfiles/run_memory.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "ticket/ticket.h"

namespace bbsfiles {

// Asked for the area: NOREPLACES on its line, else REPLACES there, else
// [OPTIONS] REPLACES.
bool replaces_wanted(const config::arearec& ar);
// Honoured there: wanted, and tickets checked against a [LINKS] section
// that lists links, since a ticket anyone could drop must delete nothing.
bool replaces_on(const config::arearec& ar);

enum class pattern_kind { plain, wildcard, invalid };
// One 8.3 name in which "?" stands for one character and "*", only as the
// last character of the name part or of the extension, for the rest of that
// part; no drive, path, device name, nor a .TIC name.
pattern_kind classify_pattern(std::string_view pattern);
// The pattern against a plain 8.3 name, letter case ignored.
bool pattern_matches(std::string_view pattern, std::string_view name);

struct replaces_plan {
    bool on = false;                    // honoured in the ticket's area
    std::vector<std::string> patterns;  // those honoured, in ticket order
    std::vector<std::string> ignored;   // the line of each one ignored
};
// The ticket's Replaces lines judged: a wildcard pattern is honoured only
// when it matches the delivered name and its name part has a literal.
replaces_plan judge_replaces(const ticket::Ticket& t, std::string_view ticket_name,
                             const config::arearec& ar);

// What the tests of an entry need to know of the delivery.
struct delivery {
    std::string filename;   // as the ticket spells it
    std::string directory;  // the BBS directory's DOS path
    dos::file_id inbound;   // the inbound file as it was read
};

struct retiree {
    uint64_t index = 0;   // its record in the listing
    uploadsrec record;    // the entry as read there
    std::string name;     // the listed name without the aligned form's blanks
    std::string pattern;  // the first pattern that retires it
    std::string dos_path;
    std::string host;   // its file on the host, when there is one to delete
    dos::file_id file;  // that file as it was looked at
    bool kept = false;  // not a plain file: it and its entry stay
};
struct retirement {
    std::vector<retiree> entries;
    // Listed names (as retirees' names) a wildcard matched but leaves, since
    // their files are newer than the delivery; each once.
    std::vector<std::string> newer;
    std::vector<std::string> ext_names;  // .EXT name fields whose records go
};

// Reads records 1..count of the listing `f` and decides what the delivery
// retires; false when the listing cannot be read. Nothing is written.
bool plan_retirement(run_memory& m, dos::file& f, const std::string& listing_path,
                     const config::arearec& ar, const replaces_plan& rp, const delivery& d,
                     retirement& out);

// The line for an entry kept since its name is no plain file.
std::string kept_line(const retiree& r);
// The line for a name in retirement::newer.
std::string newer_line(const std::string& name, const delivery& d);

// What a retirement did: its lines in order (the Replaces lines ignored, the
// entries kept, those removed), and whether the ticket may go; when it must
// wait, the last line says why.
struct retired {
    bool done = true;
    std::vector<std::string> lines;
    // For the run log alone: the console's lines are the system's own.
    std::vector<std::string> log_lines;
};
// Carries the retirement out once the delivery's entry is durable, on the
// listing `f` at host path `host`, held under its write lock.
retired retire(run_memory& m, dos::file& f, const std::string& host, const config::arearec& ar,
               const replaces_plan& rp, const delivery& d);

// Notes an entry the run has written (or --check foresees it writing), which
// no wildcard may retire later in the same run.
void entered_this_run(run_memory& m, const std::string& listing_path, std::string_view filename);

}  // namespace bbsfiles
