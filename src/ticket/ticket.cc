// Ticket lines and their values.
#include "ticket/ticket.h"

#include "dos/line_reader.h"
#include "dos/text.h"

namespace ticket {

void read_ticket(dos::file& f, Ticket& t) {
    dos::line_reader in(f);
    std::string line;
    while (in.read(line)) {
        std::string* value = nullptr;
        if (text::starts_nocase(line, "Area "))
            value = &t.area;
        else if (text::starts_nocase(line, "File "))
            value = &t.filename;
        else if (text::starts_nocase(line, "Desc "))
            value = &t.description;
        if (value != nullptr)
            *value = text::trim(std::string_view(line).substr(5));
    }
}

std::vector<std::string> read_values(dos::file& f, std::string_view keyword) {
    std::vector<std::string> values;
    dos::line_reader in(f);
    if (!in.rewind_to(0))
        return values;
    std::string line;
    while (in.read(line))
        if (text::starts_nocase(line, keyword))
            values.push_back(text::trim(std::string_view(line).substr(keyword.size())));
    return values;
}

}  // namespace ticket
