// File placement: which BBS directory a ticket's file goes to, whether it may
// go there, and the copy itself. plan_placement decides and only reads, so a
// check of the setup shows what a run would do through the very same
// decisions; place_file carries a plan out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bbsfiles/dirs.h"
#include "bbsfiles/run_memory.h"
#include "config/config.h"
#include "dos/console.h"
#include "dos/dos_file.h"
#include "dos/dos_replace.h"
#include "ticket/ticket.h"

namespace bbsfiles {

// A directory whose new name could not be flushed: the ticket waits.
constexpr std::string_view msg_no_flush = "Could not flush directory %s, skipping\n";
// A ticket, or a table it is judged by, whose read failed part-way: what
// came before the failure may be no part of what the file says, so none of
// it is used and the ticket waits.
constexpr std::string_view msg_read_failed = "Could not read %s, skipping\n";

// True when the DOS directory is on the host the BBS data directory or the
// program's own directory: the BBS's bases and the run's settings live there,
// so nothing is ever filed into or deleted from either.
// A run asks once for each directory.
bool own_directory(run_memory& m, std::string_view dos_dir);
// The same, looked at anew.
bool own_directory_now(std::string_view dos_dir);

// True when the host path is the run log or the run lock (as the run
// first looked at them, or by name when either was not there then).
bool run_file(run_memory& m, const std::string& dest_host);
// The same for an entry already looked at: `seen` is what lstat (or fstat of
// a descriptor opened without following links) said of it.
bool run_file(run_memory& m, const std::string& dest_host, std::optional<dos::file_id> seen);
// A File value the run ever looks for: a plain 8.3 name, no ticket, no DOS
// device. No other is joined onto a directory path.
bool deliverable_name(std::string_view filename);
// Why a File value is no deliverable name, as the log says it; empty when it is one.
std::string_view undeliverable_reason(std::string_view filename);

// The refusals that hold for every delivery to an area: its BBS directory
// as DIRS.DAT gives it, and whether any file may be filed there. The run
// and --check both ask this.
struct area_directory {
    enum class refusal { none, no_table, table_unread, no_record, no_separator, own_directory };
    refusal why = refusal::none;
    directory_lookup d;
    std::string line;  // a refusal's line, as the run prints it for a ticket
};
area_directory judge_area(run_memory& m, const config::arearec& ar);

struct placement_plan {
    enum kind {
        skip,            // `line` says why; the ticket stays
        abort,           // DIRS.DAT is missing: the run ends with `line`
        copy,            // copy `source` over `dest`
        already_placed,  // the destination holds the very bytes delivered
    } what = skip;
    bool moving = false;  // the "Moving" line comes before `line` or the copy
    std::string line;
    // Why, for the log alone: the console's `line` is fixed.
    std::string log_detail;
    std::string directory;  // DOS paths, as messages print them
    uint16_t maxfiles = 0;  // the directory's, as DIRS.DAT holds it
    std::string source;
    std::string dest;
    std::string dest_host;  // empty when its drive is not mapped
    // copy and already_placed: the inbound file on the host, removed there.
    std::string source_host;
    bool dest_exists = false;
    dos::file_id src_id;    // the inbound file as it was opened
    bool keep_copy = true;  // copy: keep the copy open (to read its FILE_ID.DIZ)
    uint64_t length = 0;    // already_placed: the length of the copy in place
    bool check_crc = false;
    ticket::claim claim;
};

// The files a plan works with, open: the caller holds them beside the plan.
struct placement_files {
    dos::file src;  // copy and already_placed: the inbound file
    // The copy in the BBS directory, open for reading: already_placed from
    // the plan, copy once place_file has put it in place (if `keep_copy`).
    dos::file placed;
};
struct planned_placement {
    placement_plan plan;
    placement_files files;
};

// The ticket's `line` names it as the messages do. A copy plan that checks
// the CRC holds the claim its bytes must meet: they are compared as they
// are copied, so the file is read once.
planned_placement plan_placement(run_memory& m, const ticket::Ticket& t,
                                 std::string_view ticket_name, const config::arearec& ar);

// For a copy plan, what its copy would find of the bytes without making it:
// false, with the line of the skip the copy would end in, when they fail
// the ticket's claim.
bool read_as_copied(const placement_plan& p, placement_files& f, const ticket::Ticket& t,
                    std::string_view ticket_name, std::string& line);

enum class placed { done, skipped };

// What placing a file learns, beside its plan: the inbound file as its
// bytes were read, and the length of the file in place.
struct placed_copy {
    dos::file_id src_id;
    uint64_t length = 0;
};

// Carries out a copy or already_placed plan, printing the lines of the
// copy; `out` says what it placed. The copy is only written and checked,
// and the host asked to write it out: its flush and its rename wait for finish_copy, and its BBS
// directory's flush for flush_directory, so that a group's commit makes
// them for all its copies at once. Until then the copy has only its
// temporary name, held in `pending`, which removes it unless it is finished.
// `lock`: the run lock the run holds, as dos::replacement::create takes it.
placed place_file_pending(const placement_plan& p, placement_files& f, const ticket::Ticket& t,
                          std::string_view ticket_name, dos::console& con, placed_copy& out,
                          dos::replacement& pending, dos::run_lock* lock = nullptr);

// A step of a pending copy's commit: done, or failed with the line its
// ticket waits with.
struct copy_step {
    bool done = true;
    std::string line;
};
// Flushes a pending copy and renames it into place (nothing for a plan that
// made none).
copy_step finish_copy(const placement_plan& p, dos::replacement& pending);

// The host directory a copy or already_placed plan files into.
std::string host_directory(const placement_plan& p);
// Flushes that directory.
copy_step flush_directory(const placement_plan& p);

}  // namespace bbsfiles
