// The ticket reader: the values a .TIC file announces its file with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"

namespace ticket {

struct Ticket {
    std::string area;
    std::string filename;
    std::string description;
};

// Reads the ticket to its end from where the file stands. Lines beginning
// with "Area ", "File " or "Desc " (letter case ignored, the single space
// included) set their value, the last occurrence counting; a value keeps its
// trailing blanks. Values a line does not set stay as they were.
void read_ticket(dos::file& f, Ticket& t);

// The trimmed values of the lines that begin with `keyword` (letter case
// ignored), in file order, from the start of the file.
std::vector<std::string> read_values(dos::file& f, std::string_view keyword);

}  // namespace ticket
