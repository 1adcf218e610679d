// Selecting, reading and cleaning an archive's own description.
#include "bbsfiles/diz.h"

#include <algorithm>

#include "bbsfiles/entry.h"
#include "dos/archive_member.h"
#include "dos/console.h"
#include "dos/limited_child.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

// dos::format fills the %s marks in order: the member's name first, then, for damage, the
// library's message.
constexpr std::string_view reason_none = "no FILE_ID.DIZ or DESC.SDI at its root";
constexpr std::string_view reason_empty = "its %s holds no text";
constexpr std::string_view reason_damaged = "its %s is damaged: %s";
constexpr std::string_view reason_too_long = "its %s is longer than 1 MiB";
constexpr std::string_view reason_garbled = "the reading process gave no usable answer";
constexpr std::string_view reason_passed_over = "FILE_ID.DIZ reading stopped for this run";
// A library's message may carry bytes of the archive; it is shown tamed and short.
constexpr size_t reason_width = 160;

// The order is the preference, and an answer's `which` indexes this list, so a reason names the
// member it is about.
const std::vector<std::string_view> member_names = {"FILE_ID.DIZ", "DESC.SDI"};

constexpr char esc = 0x1B;
constexpr char ctrl_z = 0x1A;

// Cut before text::printable sees it, so at most 160 bytes of a message go through; a shorter one
// passes whole.
std::string tamed(std::string_view why) {
    return text::printable(why.substr(0, reason_width));
}

// The answer of the child: "L" and the lines joined with line feeds, or
// "N" and the reason.
std::string encode(const diz_text& d) {
    // Lines win: a reason crosses only when there are none, so an answer never carries both.
    if (d.lines.empty())
        return "N" + d.why_not;
    std::string out = "L";
    // The separator goes between lines only. clean_diz leaves no line feed inside a line, so
    // splitting at them in decode gives the same lines back.
    for (size_t i = 0; i < d.lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += d.lines[i];
    }
    return out;
}

// "LOne\nTwo" becomes the lines "One" and "Two"; "N" and a reason becomes that reason.
diz_text decode(std::string_view answer) {
    diz_text d;
    if (answer.starts_with("L"))
        // Cleaned again: what crosses the pipe is trusted no more than the archive.
        d.lines = clean_diz(answer.substr(1));
    else if (answer.starts_with("N"))
        d.why_not = tamed(answer.substr(1));
    // Reached by an empty answer, one with another first letter, and an "L" or "N" with nothing
    // usable behind it. A result without lines thus has a reason.
    if (d.lines.empty() && d.why_not.empty())
        d.why_not = reason_garbled;
    return d;
}

}  // namespace

bool has_description(const ticket::Ticket& t) {
    return !t.description.empty() || extended_description(t).has_value();
}

bool diz_on(const config::arearec& ar) {
    if (!dos::archives_readable() || ar.has_option("NODIZ"))
        return false;
    return ar.has_option("DIZ") || config::diz;
}

std::vector<std::string> clean_diz(std::string_view raw) {
    // Without a Ctrl-Z, find gives npos and substr keeps the whole text.
    raw = raw.substr(0, raw.find(ctrl_z));  // what follows is metadata (SAUCE)
    // One line from the start, so lines.back() is valid even before the first line feed.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Where char is signed, bytes 0x80-0xFF are negative and would fail the test against 0x20
        // below; the unsigned copy keeps them.
        auto u = static_cast<unsigned char>(c);
        if (c == esc) {
            if (i + 1 < raw.size() && raw[i + 1] == '[') {
                // Parameter and intermediate bytes, then the final byte.
                size_t j = i + 2;
                while (j < raw.size() && raw[j] >= 0x20 && raw[j] <= 0x3F) ++j;
                // A byte that cannot end the sequence is not swallowed: in "ESC[31\r\n" the scan
                // stops at the CR, and the line feed still splits the line.
                if (j < raw.size() && raw[j] >= 0x40 && raw[j] <= 0x7E)
                    ++j;
                // The loop's ++i then lands on j, the first byte behind the sequence.
                i = j - 1;
            }
        } else if (c == '\n') {
            // A CR matches no branch and is dropped, so CR LF makes one line end.
            lines.emplace_back();
        } else if (c == '\t' || c == '\f') {
            lines.back() += ' ';
        } else if (u >= 0x20 && u != 0x7F) {
            lines.back() += c;
        }
    }
    // Cut to width before the empty lines are counted, so a line that was
    // blank up to there counts as empty, and none ends in a blank.
    for (std::string& l : lines)
        l = text::strip_trailing(std::string_view(l).substr(0, diz_width), " ");
    size_t first = 0;
    while (first < lines.size() && lines[first].empty()) ++first;
    // Stops at `first`, so with nothing but empty lines the range is empty and nothing is copied.
    size_t last = lines.size();
    while (last > first && lines[last - 1].empty()) --last;
    std::vector<std::string> out;
    // Counting starts at the first line with text, so empty lines before it use up none of the 20.
    for (size_t i = first; i < last && out.size() < diz_max_lines; ++i) out.push_back(lines[i]);
    // The last line kept is no empty one either.
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

diz_text diz_of(dos::file& archive) {
    diz_text d;
    dos::archive_member m =
        dos::read_root_member(archive, member_names, diz_max_bytes, diz_most_bytes);
    switch (m.what) {
        case dos::archive_member::none:
            d.why_not = reason_none;
            return d;
        case dos::archive_member::unreadable:
            d.why_not = tamed(m.why);
            return d;
        case dos::archive_member::damaged:
            d.why_not = tamed(dos::format(reason_damaged, {member_names[m.which], m.why}));
            return d;
        case dos::archive_member::too_long:
            d.why_not = dos::format(reason_too_long, {member_names[m.which]});
            return d;
        case dos::archive_member::found:
            break;
    }
    d.lines = clean_diz(m.bytes);
    // A member can be read whole and still clean down to nothing, such as one of blanks only.
    if (d.lines.empty())
        d.why_not = dos::format(reason_empty, {member_names[m.which]});
    return d;
}

diz_text read_diz(dos::file& archive) {
    if (!archive.is_open())
        return {{}, "the copy is not open for reading"};
    std::string why;
    // Asked before the child is started, so a library that does not load costs no process.
    if (!dos::archive_library_loaded(why))
        return {{}, why};
    dos::child_limits limits;
    // 20 * 79 + 1 = 1581 bytes: room for the letter and 20 full lines, each with a line feed.
    limits.max_answer = diz_max_lines * (diz_width + 1) + 1;
    dos::child_result r =
        dos::run_limited(limits, &archive, [&] { return encode(diz_of(archive)); });
    diz_text d;
    if (r.what != dos::child_result::answered)
        d.why_not = dos::why(r);
    else
        d = decode(r.answer);
    // Set whether or not the child answered. The early returns above leave it 0, so they cost the
    // budget nothing.
    d.seconds = std::max(r.cpu_seconds, r.wall_seconds);
    return d;
}

bool diz_budget_spent(const diz_budget& b) {
    return config::diz_seconds != 0 && b.spent >= config::diz_seconds;
}

diz_text read_diz(dos::file& archive, diz_budget& budget) {
    // Tested before reading only, so the last reading may overshoot: with 10 seconds allowed and 8
    // spent, one of 3 still runs and brings it to 11.
    if (diz_budget_spent(budget)) {
        diz_text d;
        d.why_not = reason_passed_over;
        d.passed_over = true;
        return d;
    }
    diz_text d = read_diz(archive);
    if (d.lines.empty()) {
        budget.spent += d.seconds;
        d.spent_budget = diz_budget_spent(budget);
    }
    return d;
}

ticket::Ticket described_by(const ticket::Ticket& t, const std::vector<std::string>& lines) {
    // A copy, so the caller's ticket keeps its own LDesc lines; in the copy they are replaced, not
    // added to.
    ticket::Ticket out = t;
    out.ldesc = lines;
    return out;
}

}  // namespace bbsfiles
