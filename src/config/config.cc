// Loading CONFIG.DAT and QEL-TIC.INI. Each section is read in a pass of its
// own from the start of the file, so the sections may stand in any order and
// a new section changes nothing for the older ones.
#include "config/config.h"

#include <algorithm>
#include <cstring>

#include "config/lint.h"
#include "config/words.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/line_reader.h"
#include "dos/text.h"

namespace config {

std::string path;
configrec cfgrec;
std::string datadir;
std::string ticdir;
std::string ticdir_written;
uint16_t allow_overwrite = 0;
std::optional<std::string> allow_overwrite_unplain;
std::vector<arearec> areas;
bool checkcrc = false;
std::optional<std::string> checkcrc_unclear;
std::string logfile;
bool replaces = false;
std::optional<std::string> replaces_unclear;
bool diz = true;
std::optional<std::string> diz_unclear;
unsigned diz_seconds = default_diz_seconds;
std::string baddir;
unsigned baddays = default_baddays;
std::vector<link> links;
std::string uploader(default_uploader);
bool links_present = false;
ignored_lines ignored;
std::vector<std::pair<char, std::string>> drive_lines;
unsigned loads = 0;

namespace {

using dos::line_reader;

std::string bbsfield(const char (&f)[sizeof(configrec::datadir)]) {
    return std::string(f, strnlen(f, sizeof f));
}

constexpr std::string_view word_space = " \t\v\f";

void reset() {
    ++loads;
    cfgrec = {};
    datadir.clear();
    ticdir.clear();
    ticdir_written.clear();
    allow_overwrite = 0;
    allow_overwrite_unplain.reset();
    areas.clear();
    checkcrc = false;
    checkcrc_unclear.reset();
    logfile.clear();
    replaces = false;
    replaces_unclear.reset();
    diz = true;
    diz_unclear.reset();
    diz_seconds = default_diz_seconds;
    baddir.clear();
    baddays = default_baddays;
    links.clear();
    uploader = default_uploader;
    links_present = false;
    ignored = {};
    drive_lines.clear();
    dos::clear_drives();
}

// Reads trimmed lines from the start until one equals `header`; false when
// the file has no such line.
bool find_section(line_reader& in, std::string_view header) {
    std::string line;
    if (!in.rewind_to(0))
        return false;
    while (in.read(line))
        if (text::equal_nocase(text::trim(line), header))
            return true;
    return false;
}

// The next trimmed line of the current section; false at its end.
bool section_line(line_reader& in, std::string& out) {
    std::string line;
    if (!in.read(line))
        return false;
    out = text::trim(line);
    return out.empty() || out[0] != '[';
}

std::string cut_comment(std::string s) {
    size_t semi = s.find(';');
    if (semi != std::string::npos)
        s.resize(semi);
    return s;
}

std::string skip_leading(std::string_view s, std::string_view blanks = " \t") {
    size_t start = s.find_first_not_of(blanks);
    return start == std::string_view::npos ? std::string() : std::string(s.substr(start));
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = s.find_first_not_of(word_space, pos)) != std::string_view::npos) {
        size_t end = s.find_first_of(word_space, pos);
        out.emplace_back(s.substr(pos, end == std::string_view::npos ? end : end - pos));
        pos = end;
    }
    return out;
}

void read_general(line_reader& in) {
    if (!find_section(in, "[GENERAL]"))
        return;
    std::string t;
    while (section_line(in, t)) {
        if (text::starts_nocase(t, "TICDIR")) {
            ticdir = skip_leading(std::string_view(t).substr(6));
            ticdir_written = ticdir;
            if (ticdir.empty() || ticdir.back() != '\\')
                ticdir += '\\';
        } else if (text::starts_nocase(t, "ALLOWOVERWRITE")) {
            std::string v = text::strip_trailing(skip_leading(std::string_view(t).substr(14)));
            allow_overwrite = overwrite_reading(v) != overwrite_word::holds_n;
            if (text::equal_nocase(v, "YES") || text::equal_nocase(v, "NO"))
                allow_overwrite_unplain.reset();
            else
                allow_overwrite_unplain = v;
        }
    }
}

void read_drives(line_reader& in) {
    if (!find_section(in, "[DRIVES]"))
        return;
    std::string t;
    while (section_line(in, t)) {
        t = cut_comment(t);
        char letter = text::upper(t.empty() ? 0 : t[0]);
        if (letter < 'A' || letter > 'Z')
            continue;
        std::string_view rest = std::string_view(t).substr(1);
        bool colon = !rest.empty() && rest[0] == ':';
        if (colon)
            rest.remove_prefix(1);
        if (!colon && (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')))
            continue;
        std::string dir = text::strip_trailing(skip_leading(rest));
        if (dir.empty())
            continue;
        drive_lines.emplace_back(letter, dir);
        dos::set_drive(letter, dir);
    }
}

// The last line of a switch counts, and says alone whether it was unclear.
void read_switch(const std::string& value, bool neither, bool& on,
                 std::optional<std::string>& unclear) {
    std::optional<bool> said = yes_no(value);
    on = said.value_or(neither);
    if (said)
        unclear.reset();
    else
        unclear = value;
}

// Control bytes would show on the BBS's screens as they stand.
std::string uploader_name(std::string_view value) {
    std::string name;
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F)
            name += c;
    }
    name.resize(std::min(name.size(), uploader_width));
    return name.empty() ? std::string(default_uploader) : name;
}

void read_options(line_reader& in) {
    if (!find_section(in, "[OPTIONS]"))
        return;
    std::string t;
    while (section_line(in, t)) {
        std::string c = cut_comment(t);
        size_t key_start = c.find_first_not_of(word_space);
        if (key_start == std::string::npos)
            continue;
        size_t key_end = std::min(c.find_first_of(word_space, key_start), c.size());
        std::string key = c.substr(key_start, key_end - key_start);
        std::string value =
            text::strip_trailing(skip_leading(c.substr(key_end), word_space), word_space);
        if (text::equal_nocase(key, "CHECKCRC"))
            read_switch(value, true, checkcrc, checkcrc_unclear);
        else if (text::equal_nocase(key, "LOGFILE"))
            logfile = value;
        else if (text::equal_nocase(key, "REPLACES"))
            read_switch(value, false, replaces, replaces_unclear);
        else if (text::equal_nocase(key, "DIZ"))
            read_switch(value, true, diz, diz_unclear);
        else if (text::equal_nocase(key, "DIZSECONDS"))
            diz_seconds = whole_number(value).value_or(default_diz_seconds);
        else if (text::equal_nocase(key, "UPLOADER"))
            uploader = uploader_name(value);
        else if (text::equal_nocase(key, "BADDIR"))
            baddir = value;
        else if (text::equal_nocase(key, "BADDAYS"))
            baddays = days_value(value).value_or(default_baddays);
    }
    if (!baddir.empty() && baddir.back() != '\\' && baddir.back() != '/')
        baddir += '\\';
}

void read_links(line_reader& in) {
    if (!find_section(in, "[LINKS]"))
        return;
    links_present = true;
    std::string t;
    while (section_line(in, t)) {
        std::vector<std::string> w = words(cut_comment(t));
        if (w.empty())
            continue;
        links.push_back({w[0], w.size() > 1 ? w[1] : std::string()});
    }
}

load_result::kind read_areas(line_reader& in) {
    if (!find_section(in, "[AREAS]"))
        return load_result::loaded;
    uint64_t start = in.tell();
    size_t count = 0;
    std::string t;
    while (section_line(in, t))
        if (!t.empty())
            ++count;
    // Comment lines are counted too, so the table may end in entries no line
    // fills; they stay empty, as the area table always has.
    if (count == 0)
        return load_result::areas_empty;
    if (count * arearec_size > max_area_bytes)
        return load_result::areas_too_many;
    areas.assign(count, arearec{});
    if (!in.rewind_to(start))
        return load_result::cannot_read;
    size_t slot = 0;
    std::string line;
    while (slot < areas.size() && in.read(line)) {
        t = cut_comment(text::trim(line));
        if (t.empty())
            continue;
        if (t[0] == '[')
            break;
        std::vector<std::string> w = words(t);
        if (w.size() > 0)
            areas[slot].wwiv_filename = w[0];
        if (w.size() > 1)
            areas[slot].fido_areaname = w[1];
        for (size_t i = 2; i < w.size(); ++i) areas[slot].options.push_back(text::to_upper(w[i]));
        ++slot;
    }
    return load_result::loaded;
}

// A pass of its own over the whole file, so what a section pass skips is
// seen too.
void read_ignored(line_reader& in) {
    if (!in.rewind_to(0))
        return;
    std::string line;
    size_t number = 1;
    while (in.read(line)) {
        std::string t = text::trim(line);
        std::string bare = text::strip_trailing(t);
        if (bare.size() != t.size())
            for (std::string_view h : section_headers)
                if (text::equal_nocase(bare, h))
                    ignored.blank_headers.push_back({number, line.substr(0, line.find('\n'))});
        if (!line.empty() && line.back() == '\n')
            ++number;
    }
}

}  // namespace

load_result load_data() {
    reset();
    load_result r;
    r.path = path + "CONFIG.DAT";
    dos::file f = dos::open_read(r.path);
    // A short record fills only its own length, the rest stays zero; a read
    // that fails is no record at all.
    if (!f.is_open() || f.read(&cfgrec, sizeof cfgrec) < 0) {
        r.what = f.is_open() ? load_result::cannot_read : load_result::cannot_open;
        r.error = f.error();
        return r;
    }
    f.close();
    datadir = bbsfield(cfgrec.datadir);

    r.path = path + "QEL-TIC.INI";
    dos::file settings = dos::open_read(r.path);
    if (!settings.is_open()) {
        r.what = load_result::cannot_open;
        r.error = settings.error();
        return r;
    }
    // Notepad saves the last line without a line end; it is meant all the same.
    line_reader in(settings, line_reader::last_line::counts_unended);
    read_general(in);
    read_drives(in);
    read_options(in);
    read_links(in);
    r.what = read_areas(in);
    read_ignored(in);
    for (std::string& w : lint_settings(in, settings, r.path))
        ignored.warnings.push_back(std::move(w));
    // Settings read only in part are no settings: a section that a failed
    // read or rewind cut off would change what the run does without a word.
    if (in.failed()) {
        r.what = load_result::cannot_read;
        r.error = in.error();
    }
    return r;
}

bool arearec::has_option(std::string_view word) const {
    return std::find(options.begin(), options.end(), word) != options.end();
}

int getarea(std::string_view area, arearec& ar) {
    // A ticket without an Area line would otherwise be served by whatever
    // entry a comment line or a one-word line leaves without a tag.
    if (area.empty())
        return 1;
    for (const arearec& a : areas) {
        if (text::equal_nocase(area, a.fido_areaname)) {
            ar = a;
            return 0;
        }
    }
    return 1;
}

}  // namespace config
