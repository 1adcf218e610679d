// The ticket reader: every value a .TIC file announces its file with, read in
// one pass, so no later stage opens the ticket again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_file.h"

namespace ticket {

struct Ticket {
    std::string area;
    std::string filename;
    std::string description;
    // Lines the opt-in checks read; only the last of each counts, so only it
    // is kept and a ticket of a million such lines costs no more memory.
    std::optional<std::string> from;
    std::optional<std::string> pw;
    std::optional<std::string> crc;
    std::optional<std::string> size;
    // The long description, every line in order, each the rest of its line
    // behind "LDesc " with its leading blanks kept; only the first
    // max_ldesc lines are ever used, so only they are kept.
    std::vector<std::string> ldesc;
    // The Replaces values, trimmed at both ends, in order; only the first
    // max_replaces are kept.
    std::vector<std::string> replaces;
};

constexpr size_t max_ldesc = 20;
constexpr size_t max_replaces = 8;

// Reads the ticket to its end from where the file stands. A line beginning
// with "Area ", "File ", "Desc ", "From ", "Pw ", "Crc " or "Size " (letter
// case ignored, the single space included) sets its value, trimmed of
// leading blanks, the last occurrence counting; a value keeps its trailing
// blanks, but for File's, which are dropped with its trailing tabs. Values a
// line does not set stay as they were. Every "Replaces " line adds its value,
// trimmed at both ends, up to max_replaces of them. Returns 0, or the errno
// of a read that failed: `t` then holds only the lines before it, and a
// ticket known in part is no ticket to act on.
int read_ticket(dos::file& f, Ticket& t);

// What the Crc and Size lines claim about the file.
struct claim {
    enum crc_state {
        no_crc,       // no Crc line
        invalid_crc,  // a Crc line whose value is not a hexadecimal number
        valid,
    } what = no_crc;
    uint32_t crc = 0;
    bool has_size = false;
    bool size_valid = false;  // a Size that is not a decimal number never matches
    uint64_t size = 0;
};
claim read_claim(const Ticket& t);
// True when a file with this CRC-32 and length is the one the claim describes.
bool claim_matches(const claim& c, uint32_t crc, uint64_t length);

}  // namespace ticket
