// The ticket reader over arbitrary ticket bytes. The reader works through an
// 8 KiB buffer and hands out lines of at most 1023 characters, so every
// property is checked against a plain byte-by-byte reading of DOS text mode
// that has neither; faults at buffer and piece boundaries show as a mismatch.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"
#include "dos/text.h"
#include "scratch.h"
#include "ticket/ticket.h"

namespace {

// The lines DOS text mode yields: CR dropped anywhere, the first Ctrl-Z ends
// the file, LF or the 1023rd character ends a line, a last line that runs
// into the end unfinished is not taken; each line is cut at its first NUL.
// A UTF-8 byte-order mark at the very start is no text.
std::vector<std::string> dos_lines(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    std::vector<std::string> lines;
    std::string cur;
    for (char c : bytes) {
        if (c == '\x1a')
            break;
        if (c == '\r')
            continue;
        cur += c;
        if (c == '\n' || cur.size() == 1023) {
            lines.push_back(cur.substr(0, cur.find('\0')));
            cur.clear();
        }
    }
    return lines;
}

std::vector<std::string> values_of(const std::vector<std::string>& lines, std::string_view key) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (text::starts_nocase(l, key))
            out.push_back(text::trim(std::string_view(l).substr(key.size())));
    return out;
}

// A value the reader can never produce: every value ends before its line end.
const std::string unset = "unset\n";

void check_value(const std::string& v, const std::vector<std::string>& expected_all) {
    FUZZ_CHECK(v.size() <= 1023 - 5);
    FUZZ_CHECK(v.find_first_of(std::string_view("\0\r\n\x1a", 4)) == std::string::npos);
    FUZZ_CHECK(v.empty() || (v[0] != ' ' && v[0] != '\t'));
    FUZZ_CHECK(expected_all.empty() ? v.empty() : v == expected_all.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch::dir dir;
    static const std::string path = dir.path() + "T.TIC";
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    scratch::write_file(path, bytes);

    dos::file f = dos::open_read(path, false);
    FUZZ_CHECK(f.is_open());
    ticket::Ticket t;
    ticket::read_ticket(f, t);

    std::vector<std::string> lines = dos_lines(bytes);
    std::vector<std::string> areas = values_of(lines, "Area ");
    std::vector<std::string> files = values_of(lines, "File ");
    // A file name never keeps trailing blanks or tabs, whoever wrote the ticket.
    for (std::string& f : files) f = text::strip_trailing(f);
    std::vector<std::string> descs = values_of(lines, "Desc ");
    check_value(t.area, areas);
    check_value(t.filename, files);
    check_value(t.description, descs);

    // Values the ticket does not set stay as they were.
    ticket::Ticket kept;
    kept.area = kept.filename = kept.description = unset;
    FUZZ_CHECK(f.seek(0));
    ticket::read_ticket(f, kept);
    FUZZ_CHECK(kept.area == (areas.empty() ? unset : t.area));
    FUZZ_CHECK(kept.filename == (files.empty() ? unset : t.filename));
    FUZZ_CHECK(kept.description == (descs.empty() ? unset : t.description));

    // The checked lines keep only their last value, as read in the same pass.
    const std::pair<std::optional<std::string>*, std::string_view> optional[] = {
        {&t.from, "From "}, {&t.pw, "Pw "}, {&t.crc, "Crc "}, {&t.size, "Size "}};
    for (const auto& [value, key] : optional) {
        std::vector<std::string> all = values_of(lines, key);
        FUZZ_CHECK(all.empty() ? !value->has_value() : value->has_value() && **value == all.back());
    }

    // Every LDesc line in order, its indent kept, as many as are ever used.
    std::vector<std::string> ldesc;
    for (const std::string& l : lines) {
        if (!text::starts_nocase(l, "LDesc"))
            continue;
        std::string rest =
            l.substr(5, l.find('\n') == std::string::npos ? std::string::npos : l.find('\n') - 5);
        if (!rest.empty() && rest[0] != ' ')
            continue;
        if (ldesc.size() < ticket::max_ldesc)
            ldesc.push_back(rest.empty() ? rest : rest.substr(1));
    }
    FUZZ_CHECK(t.ldesc == ldesc);
    return 0;
}
