// Descriptions from the archive: a delivery whose ticket says nothing of its
// file takes the FILE_ID.DIZ (or DESC.SDI) at the root of its archive, read
// from the copy in the BBS directory in a limited child process, since the
// archive is hostile input. Its lines stand in for the ticket's LDesc lines,
// so the entry and its extended description are what such a ticket gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/diz_budget.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "ticket/ticket.h"

namespace bbsfiles {

// At most this much of the member is kept; it is read to its end, which
// must come within diz_most_bytes, to be known whole.
constexpr size_t diz_max_bytes = 64 << 10;
constexpr size_t diz_most_bytes = 1 << 20;
constexpr size_t diz_max_lines = 20;
constexpr size_t diz_width = 78;

// True when the ticket describes its file: a Desc value, or an LDesc line
// with text once cleaned as the listing cleans it.
bool has_description(const ticket::Ticket& t);

// True when the area's deliveries without a description take it from their
// archive: the words NODIZ (which wins) and DIZ, else [OPTIONS] DIZ; never
// in a build that reads no archives.
bool diz_on(const config::arearec& ar);

// The member's text cleaned: cut at its first Ctrl-Z, ANSI sequences
// (ESC [ ... final byte) and every other ESC gone, form feeds and tabs made
// blanks, other control bytes and DEL gone, bytes 0x80-0xFF kept, lines
// split at line feeds, trailing blanks stripped, empty lines at the start
// and the end dropped, then at most 20 lines of 78 characters.
std::vector<std::string> clean_diz(std::string_view raw);

struct diz_text {
    std::vector<std::string> lines;  // empty: no description, `why_not` says why
    std::string why_not;
    // What the reading cost: the larger of the reading process's CPU time
    // and the wall-clock time the run waited for it.
    double seconds = 0;
    // Not read, since the run's readings that gave none had spent DIZSECONDS.
    bool passed_over = false;
    // This reading gave none and spent what was left of DIZSECONDS: the
    // run reads no archive after it.
    bool spent_budget = false;
};

// The archive's description, read in this process: the step the child takes.
diz_text diz_of(dos::file& archive);

// The same, read in a child under limits on memory and CPU time; whatever
// becomes of the child, the answer is a value, never a refusal.
diz_text read_diz(dos::file& archive);

// True once the run's readings that gave none have taken DIZSECONDS (never
// when it is 0).
bool diz_budget_spent(const diz_budget& b);

// read_diz within the run's budget: the archive passed over once the budget
// is spent, and a reading that gives none charged to it.
diz_text read_diz(dos::file& archive, diz_budget& budget);

// The ticket as the listing takes it with the lines as its LDesc lines.
ticket::Ticket described_by(const ticket::Ticket& t, const std::vector<std::string>& lines);

}  // namespace bbsfiles
