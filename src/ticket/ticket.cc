// Ticket lines and their values.
#include "ticket/ticket.h"

#include "dos/line_reader.h"
#include "dos/text.h"

namespace ticket {
namespace {

// Leading zeros are skipped before the length is checked, so "00001234ABCD" parses as 0x1234ABCD
// while nine significant digits are refused. The emptiness test looks at `v`, not `digits`: "0"
// leaves no digits but is a valid zero. `out` is written only on success.
bool parse_hex(std::string_view v, uint32_t& out) {
    size_t i = 0;
    while (i < v.size() && v[i] == '0') ++i;
    std::string_view digits = v.substr(i);
    if (v.empty() || digits.size() > 8)
        return false;
    uint32_t x = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return false;
        // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out. "1aF"
        // goes 0x1, 0x1A, 0x1AF.
        x = x << 4 | static_cast<uint32_t>(d);
    }
    out = x;
    return true;
}

bool parse_decimal(std::string_view v, uint64_t& out) {
    // Nineteen nines are still below 2^64, so the loop cannot overflow. Leading zeros count here,
    // unlike in parse_hex.
    if (v.empty() || v.size() > 19)
        return false;
    uint64_t x = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        x = x * 10 + static_cast<uint64_t>(c - '0');
    }
    out = x;
    return true;
}

}  // namespace

int read_ticket(dos::file& f, Ticket& t) {
    // Exactly one of `plain` and `optional` is set per keyword. An optional one lets read_claim
    // tell a missing line from an empty value.
    struct keyword {
        std::string_view text;
        std::string* plain;
        std::optional<std::string>* optional;
        bool strip = false;
    };
    const keyword keywords[] = {
        {"Area ", &t.area, nullptr},
        // Some ticket makers pad the name; no file name ends in blanks.
        {"File ", &t.filename, nullptr, true},
        {"Desc ", &t.description, nullptr},
        {"From ", nullptr, &t.from},
        {"Pw ", nullptr, &t.pw},
        {"Crc ", nullptr, &t.crc},
        {"Size ", nullptr, &t.size},
    };
    dos::line_reader in(f);
    std::string line;
    while (in.read(line)) {
        if (text::starts_nocase(line, "LDesc")) {
            std::string_view rest = std::string_view(line).substr(5);
            // Without a newline `end` is npos, and the substr below keeps the whole rest.
            size_t end = rest.find('\n');
            rest = rest.substr(0, end);
            // "LDesc" alone is an empty line of the text; "LDescx" is no LDesc.
            if (rest.empty() || rest[0] == ' ') {
                // Lines past the limit are still consumed by the `continue`, just not stored.
                if (t.ldesc.size() < max_ldesc)
                    t.ldesc.emplace_back(rest.empty() ? rest : rest.substr(1));
                continue;
            }
        }
        if (text::starts_nocase(line, "Replaces ")) {
            if (t.replaces.size() < max_replaces)
                t.replaces.push_back(text::strip_trailing(text::trim(line.substr(9))));
            continue;
        }
        for (const keyword& k : keywords) {
            if (!text::starts_nocase(line, k.text))
                continue;
            std::string value = text::trim(std::string_view(line).substr(k.text.size()));
            if (k.strip)
                value = text::strip_trailing(value);
            if (k.plain != nullptr)
                *k.plain = std::move(value);
            else
                *k.optional = std::move(value);
            break;
        }
    }
    return in.error();
}

// Size is looked at only when there is a Crc line; a ticket with Size alone yields no_crc and
// has_size false.
claim read_claim(const Ticket& t) {
    claim c;
    if (!t.crc)
        return c;
    // read_ticket leaves trailing blanks on these values, and the parsers refuse any character
    // that is not a digit, so they are stripped here.
    c.what = parse_hex(text::strip_trailing(*t.crc), c.crc) ? claim::valid : claim::invalid_crc;
    if (t.size) {
        c.has_size = true;
        c.size_valid = parse_decimal(text::strip_trailing(*t.size), c.size);
    }
    return c;
}

bool claim_matches(const claim& c, uint32_t crc, uint64_t length) {
    if (c.what != claim::valid)
        return false;
    // A missing Size does not stand in the way of a match, but an unreadable one does.
    if (c.has_size && (!c.size_valid || c.size != length))
        return false;
    return c.crc == crc;
}

}  // namespace ticket
