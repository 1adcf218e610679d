// Text helpers shared by every subsystem: the DOS character set is treated as
// bytes, and "without regard to letter case" folds only ASCII a-z and A-Z, so
// bytes 0x80-0xFF (box drawing, accented letters of the DOS code pages) never
// compare equal to anything but themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

inline char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

// The 64-bit FNV-1a hash of the bytes, with letters folded when `folded`,
// so every spelling of a name hashes alike.
inline uint64_t fnv1a(std::string_view s, bool folded = false) {
    uint64_t h = 14695981039346656037ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(folded ? upper(c) : c)) * 1099511628211ull;
    return h;
}

inline bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// True when `s` begins with `prefix`, compared over the prefix's length.
inline bool starts_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_nocase(s.substr(0, prefix.size()), prefix);
}

// The value's leading blanks and tabs skipped, cut at its first CR or LF.
// Trailing blanks stay: settings and tickets rely on that exact rule.
inline std::string trim(std::string_view s) {
    size_t start = s.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    s.remove_prefix(start);
    size_t end = s.find_first_of("\r\n");
    if (end != std::string_view::npos)
        s = s.substr(0, end);
    return std::string(s);
}

// Trailing blanks and tabs removed (or any other set of characters).
inline std::string strip_trailing(std::string_view s, std::string_view blanks = " \t") {
    size_t end = s.find_last_not_of(blanks);
    return std::string(s.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Bytes a terminal would act on are shown as "?" so a ticket from a remote
// system cannot put escape sequences on the sysop's console or log.
inline std::string printable(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '?';
    }
    return out;
}

// "1 file", "2 files": a count as a line says it, with the noun's form for it.
inline std::string counted(uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace text
