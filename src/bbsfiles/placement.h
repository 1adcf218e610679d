// File placement: which BBS directory a ticket's file goes to, whether it may
// go there, and the copy itself. Deciding reads only, so a check of the setup
// can show what a run would do through the very same decisions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "dos/console.h"
#include "dos/dos_file.h"
#include "ticket/ticket.h"

namespace bbsfiles {

// 1 when a directory search for `path` finds a file, else 0.
int exist(std::string_view path);

// The DIRS.DAT path record's `path` of the first record whose `filename`
// equals `wwiv_filename` (letter case ignored); empty when none does.
// False when DIRS.DAT cannot be opened.
bool find_directory(std::string_view wwiv_filename, std::string& directory,
                    std::string* record_name = nullptr);

// What a ticket's "Crc " and "Size " lines claim about its file.
struct claimed_crc {
    uint32_t crc = 0;
    bool has_size = false;
    bool size_valid = false;  // a Size that is not a decimal number never matches
    uint64_t size = 0;
};
// False when the ticket has no Crc line or its value is not hexadecimal.
bool read_claim(std::string_view ticket_name, claimed_crc& claim);
bool claim_matches(const claimed_crc& claim, uint32_t crc, uint64_t length);

struct placement_plan {
    enum kind {
        skip,            // `message` says why; the ticket stays
        abort,           // DIRS.DAT is missing: the run ends
        copy,            // copy `source` over `dest`
        already_placed,  // the destination holds the very bytes delivered
    } what = skip;
    bool moving = false;  // the "Moving" line comes before `message`
    std::string message;  // the line to print for skip and abort
    std::string directory;
    std::string source;  // DOS paths, as messages print them
    std::string dest;
    std::string dest_host;  // empty when its drive is not mapped
    bool dest_exists = false;
    dos::file src;         // the opened source, for copy and already_placed
    uint64_t length = 0;   // for already_placed
    std::string filename;  // the ticket's File value and the ticket's name
    std::string ticket_name;
    bool check_crc = false;
    claimed_crc claim;
};

// Everything placement decides before it writes anything. Prints nothing.
placement_plan plan_placement(const ticket::Ticket& t, std::string_view ticket_name,
                              const config::arearec& ar);

// For a copy plan under CHECKCRC: reads the source once and, when it does not
// match the ticket's claim as the copy would find, turns the plan into a skip
// with the copy's line. True when the plan stands.
bool source_matches_claim(placement_plan& p);

enum class placed { done, skipped, aborted };

// Decides and copies, printing every line of placement. On `done` the file
// stands in its BBS directory and `length` is its length.
placed place_file(const ticket::Ticket& t, std::string_view ticket_name, const config::arearec& ar,
                  dos::console& con, uint32_t& length);

}  // namespace bbsfiles
