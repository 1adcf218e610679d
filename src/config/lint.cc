// The warnings of QEL-TIC.INI. Each section is judged by the rules its own
// reader in config.cc follows (keys by their start in [GENERAL], whole words
// in [OPTIONS]), so a warning says what the run really makes of the line.
#include "config/lint.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "config/words.h"
#include "dos/console.h"
#include "dos/text.h"

namespace config {
namespace {

// In the messages each %s is filled in order from the braced list that follows it in the format
// call, so a slot moved here has to move in every call that uses the message.
constexpr std::string_view msg_bom =
    "Warning: %s begins with a UTF-8 byte-order mark, which the run skips\n";
constexpr std::string_view msg_unknown_header =
    "Warning: line %s of %s, \"%s\", is no section the program knows; its lines are ignored\n";
// The last slot takes the suggestion, which brings its own leading space or is empty. The slot
// before it takes msg_ignored or one of the two msg_taken_as forms, which therefore carry no line
// feed.
constexpr std::string_view msg_no_key = "Warning: line %s of %s, \"%s\", is no %s key and %s%s\n";
constexpr std::string_view msg_ignored = "is ignored";
constexpr std::string_view msg_taken_as = "is taken as %s with the value \"%s\"";
constexpr std::string_view msg_taken_as_switch = "is taken as %s, so it is %s";
constexpr std::string_view msg_did_you_mean = " (did you mean %s?)";
constexpr std::string_view msg_semicolon =
    "Warning: line %s of %s, \"%s\": [GENERAL] has no comments, so the value of %s is \"%s\"\n";
constexpr std::string_view msg_equals =
    "Warning: line %s of %s, \"%s\": a key takes no \"=\", so the value of %s is \"%s\"\n";
constexpr std::string_view msg_baddays =
    "Warning: line %s of %s, \"%s\": BADDAYS is no whole number of at least 1, so it is 7\n";
constexpr std::string_view msg_diz_seconds =
    "Warning: line %s of %s, \"%s\": DIZSECONDS is no whole number, so it is 30\n";

using dos::format;
using text::printable;

// Words in [OPTIONS] end at a vertical tab or form feed too, while general() ends its word at a
// space, a tab or "=".
constexpr std::string_view word_space = " \t\v\f";

std::string skip_leading(std::string_view s) {
    size_t start = s.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string() : std::string(s.substr(start));
}

template <size_t n>
std::optional<std::string_view> nearest(std::string_view word, const std::string_view (&keys)[n]) {
    std::optional<std::string_view> best;
    // Starting at 3 lets through distances of 0 to 2. CHEKCRC is 1 from CHECKCRC and gets a
    // suggestion; COLOUR is at least 3 from each [OPTIONS] key and gets none. The strict
    // comparison below leaves a tie to the key listed first.
    size_t best_distance = 3;
    for (std::string_view k : keys) {
        size_t d = edit_distance(word, k);
        if (d < best_distance) {
            best_distance = d;
            best = k;
        }
    }
    return best;
}

template <size_t n>
bool is_key(std::string_view word, const std::string_view (&keys)[n]) {
    return std::any_of(std::begin(keys), std::end(keys),
                       [&](std::string_view k) { return text::equal_nocase(word, k); });
}

std::string suggestion(std::optional<std::string_view> key) {
    return key ? format(msg_did_you_mean, {*key}) : std::string();
}

// The TICDIR value as read_general forms it.
std::string ticdir_value(std::string_view line) {
    // Cuts the six letters of TICDIR whatever follows them, so "TICDIRS X" gives "S X\". The
    // caller must have made sure that the line starts with the key, since substr throws on a line
    // shorter than six.
    std::string v = skip_leading(line.substr(6));
    // An empty value becomes a lone backslash, and the test for empty has to come first because
    // back() needs a character.
    if (v.empty() || v.back() != '\\')
        v += '\\';
    return v;
}

// Holds the state of one pass over the settings. lint_settings sets number and text before it
// hands a line to general() or options(), which take both from here for their messages; warnings
// grow in the order of the lines.
struct linter {
    std::string ini;
    std::string number;
    std::string text;
    std::vector<std::string> warnings;

    void say(std::string line) { warnings.push_back(std::move(line)); }

    void general(const std::string& t) {
        // Without a separator find_first_of gives npos, and the min turns that into the length, so
        // a bare key is still a whole word.
        size_t end = std::min(t.find_first_of(" \t="), t.size());
        std::string word = t.substr(0, end);
        if (is_key(word, general_keys)) {
            std::string value = skip_leading(std::string_view(t).substr(word.size()));
            std::string key = text::to_upper(word);
            std::string shown = key == "TICDIR" ? ticdir_value(t) : value;
            // Blanks are already skipped, so "KEY = x" is caught as well as "KEY=x". This test and
            // the next are independent: a line with both mistakes gets two warnings.
            if (!value.empty() && value[0] == '=')
                say(format(msg_equals, {number, ini, text, key, printable(shown)}));
            if (value.find(';') != std::string::npos)
                say(format(msg_semicolon, {number, ini, text, key, printable(shown)}));
            return;
        }
        std::string what;
        // The word is no key here, yet the reader goes by the start of the line, so a longer word
        // can still set something. The warning then tells the value taken instead of calling the
        // line ignored.
        if (text::starts_nocase(t, "TICDIR")) {
            what = format(msg_taken_as, {"TICDIR", printable(ticdir_value(t))});
        } else if (text::starts_nocase(t, "ALLOWOVERWRITE")) {
            // Skips the 14 letters of ALLOWOVERWRITE. "ALLOWOVERWRITES no" leaves "S no", which
            // holds an N and no Y, so the switch is off; a rest with neither letter counts as on.
            bool on = overwrite_reading(std::string_view(t).substr(14)) != overwrite_word::holds_n;
            what = format(msg_taken_as_switch, {"ALLOWOVERWRITE", on ? "on" : "off"});
        } else {
            what = msg_ignored;
        }
        say(format(msg_no_key, {number, ini, text, "[GENERAL]", what,
                                suggestion(nearest(word, general_keys))}));
    }

    void options(const std::string& t) {
        // Comments are cut before the word is looked for, so a line that is all comment leaves
        // nothing and returns without a warning. The message still shows the line in full, as it
        // uses text.
        std::string c = t.substr(0, t.find(';'));
        size_t start = c.find_first_not_of(word_space);
        if (start == std::string::npos)
            return;
        size_t end = std::min(c.find_first_of(word_space, start), c.size());
        std::string word = c.substr(start, end - start);
        if (!is_key(word, options_keys)) {
            say(format(msg_no_key, {number, ini, text, "[OPTIONS]", msg_ignored,
                                    suggestion(nearest(word, options_keys))}));
            return;
        }
        std::string value = text::strip_trailing(skip_leading(c.substr(end)), word_space);
        // Only the two numeric keys have their values judged here. "BADDAYS 14 ; two weeks"
        // arrives as "14" and passes, while "a week" stays whole, inner blank included, and fails.
        if (text::equal_nocase(word, "BADDAYS") && !days_value(value))
            say(format(msg_baddays, {number, ini, text}));
        if (text::equal_nocase(word, "DIZSECONDS") && !whole_number(value))
            say(format(msg_diz_seconds, {number, ini, text}));
    }
};

}  // namespace

std::optional<unsigned> whole_number(std::string_view value) {
    // Six digits give at most 999999, so the sum below cannot overflow an unsigned of 32 bits. The
    // length is counted before the value is known: "0000007" has seven digits and is refused. A
    // sign, a point or a blank is refused too, as in "1.5".
    if (value.empty() || value.size() > 6)
        return std::nullopt;
    unsigned n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

std::optional<unsigned> days_value(std::string_view value) {
    std::optional<unsigned> n = whole_number(value);
    if (n && *n < 1)
        return std::nullopt;
    return n;
}

// Fills a table where d[i][j] is the cost of turning the first i letters of one word into the
// first j of the other. Each cell takes the cheapest of leaving out, adding or replacing a letter,
// and of swapping two neighbours; the last cell is the answer.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::string x = text::to_upper(a), y = text::to_upper(b);
    std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
    // Against an empty word the cost is the other word's length, so "" to DIZ is 3.
    for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        for (size_t j = 1; j <= y.size(); ++j) {
            size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The swap looks two rows and columns back, hence the guard on i and j. For CHECKRCC
            // and CHECKCRC the pair RC against CR costs 1 here, where two replacements would cost
            // 2.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[x.size()][y.size()];
}

std::vector<std::string> lint_settings(dos::line_reader& in, dos::file& f,
                                       const std::string& ini_path) {
    linter l;
    l.ini = ini_path;
    char head[3] = {};
    // A file shorter than three bytes gives a smaller count and is taken to have no mark.
    if (f.pread(head, 3, 0) == 3 && memcmp(head, "\xEF\xBB\xBF", 3) == 0)
        l.say(format(msg_bom, {ini_path}));
    if (!in.rewind_to(0))
        return l.warnings;
    enum { none, general, options } section = none;
    bool seen_general = false, seen_options = false;
    std::string line;
    size_t number = 1;
    // The number moves on only after a piece that ends in a line feed, so a line handed over in
    // several pieces keeps one number. The step also runs after each continue below, so blank
    // lines are counted.
    for (; in.read(line); number += !line.empty() && line.back() == '\n') {
        std::string t = text::trim(line);
        if (t.empty())
            continue;
        l.number = std::to_string(number);
        l.text = printable(line.substr(0, line.find('\n')));
        if (t[0] == '[') {
            // Only the first section of a name is read, as its reader does.
            section = none;
            // The exchange runs only when the name matches, so it marks the section as seen at its
            // first header. A second [GENERAL] finds the mark set and leaves section at none; its
            // lines go unjudged, and so do those of [DRIVES], [LINKS] and [AREAS].
            if (text::equal_nocase(t, "[GENERAL]") && !std::exchange(seen_general, true))
                section = general;
            else if (text::equal_nocase(t, "[OPTIONS]") && !std::exchange(seen_options, true))
                section = options;
            std::string bare = text::strip_trailing(t);
            if (!is_key(bare, section_headers))
                l.say(format(msg_unknown_header, {l.number, l.ini, l.text}));
            continue;
        }
        if (section == general)
            l.general(t);
        else if (section == options)
            l.options(t);
    }
    return l.warnings;
}

}  // namespace config
