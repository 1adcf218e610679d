// Building a listing entry and its extended description.
#include "bbsfiles/entry.h"

#include <cstring>
#include <vector>

#include "config/config.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr size_t ldesc_width = 78;
constexpr size_t description_width = 58;

// Drops CR and LF along with the other control bytes, so a cleaned line cannot break the CR LF
// joining in extended_description.
std::string cleaned(std::string_view line) {
    std::string out;
    for (char c : line) {
        // Unsigned, since where char is signed the bytes 0x80-0xFF would compare below 0x20 and be
        // dropped.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\t')
            out += ' ';
        else if (u >= 0x20 && u != 0x7F)
            out += c;
    }
    // Stripped last, so blanks made from tabs go too: "Text\t\r" becomes "Text".
    return text::strip_trailing(out, " ");
}

// Used for both the extended description and the entry's mask, so the two agree on whether there
// is one.
std::vector<std::string> ldesc_lines(const ticket::Ticket& t) {
    std::vector<std::string> lines;
    for (const std::string& l : t.ldesc) {
        if (lines.size() == ticket::max_ldesc)
            break;
        // Cleaned before the cut, so dropped bytes do not count towards the 78.
        lines.push_back(cleaned(l).substr(0, ldesc_width));
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

// Splits at the first dot: "A.B.ZIP" gives "A       .B.Z".
std::string aligned_name(std::string_view filename) {
    size_t dot = filename.find('.');
    std::string_view base = filename.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : filename.substr(dot + 1);
    std::string out(base.substr(0, 8));
    out.resize(8, ' ');
    out += '.';
    out += ext.substr(0, 3);
    out.resize(12, ' ');
    return text::to_upper(out);
}

std::string plain_name(std::string_view filename) {
    return text::to_upper(filename);
}

std::optional<std::string> extended_description(const ticket::Ticket& t) {
    std::vector<std::string> lines = ldesc_lines(t);
    if (lines.empty())
        return std::nullopt;
    // No CR LF follows the last line; an empty inner line stays, as in "A\r\n\r\nB".
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += "\r\n";
        joined += lines[i];
    }
    return joined;
}

uploadsrec make_entry(const ticket::Ticket& t, uint32_t length, uint32_t when,
                      std::string_view date) {
    uploadsrec ur;
    memset(&ur, 0, sizeof ur);
    std::vector<std::string> ldesc = ldesc_lines(t);
    // A ticket that describes its file only in LDesc lines still gets a
    // one-line description in the listing.
    std::string_view description = t.description;
    // The view now points into `ldesc`, which must live until set_field has copied from it.
    if (description.empty() && !ldesc.empty())
        description = ldesc.front();
    set_field(ur.filename, aligned_name(t.filename));
    set_field(ur.description, description.substr(0, description_width));
    set_field(ur.date, date);
    set_field(ur.upby, config::uploader);
    set_le16(ur.ownerusr, 1);
    set_le16(ur.mask, ldesc.empty() ? 0 : mask_extended);
    set_le32(ur.daten, when);
    set_le32(ur.numbytes, length);
    return ur;
}

// 5 GiB, 0x140000000, would wrap to 1 GiB in a plain cast; here it gives 0xFFFFFFFF.
uint32_t listing_length(uint64_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

}  // namespace bbsfiles
