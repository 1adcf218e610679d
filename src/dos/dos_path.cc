// Drive mapping, component lookup without regard to letter case, and the
// 8.3 name rules.
#include "dos/dos_path.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/dir_index.h"
#include "dos/text.h"

namespace dos {
namespace {

std::array<std::optional<std::string>, 26> drives;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool has_drive(std::string_view p) {
    char d = text::upper(p.size() >= 2 ? p[0] : 0);
    return d >= 'A' && d <= 'Z' && p[1] == ':';
}

// `error` keeps the first failure that leaves open whether a name is there.
bool exists_exact(const std::string& host, struct stat& st, int& error) {
    if (lstat(host.c_str(), &st) == 0)
        return true;
    if (error == 0 && lookup_failed(errno))
        error = errno;
    return false;
}

host_file::kind kind_of(const struct stat& st) {
    return S_ISREG(st.st_mode) ? host_file::regular : host_file::other;
}

}  // namespace

void set_drive(char letter, std::string host_dir) {
    char d = text::upper(letter);
    if (d >= 'A' && d <= 'Z')
        drives[d - 'A'] = std::move(host_dir);
}

void clear_drives() {
    for (auto& d : drives) d.reset();
}

std::optional<std::string> drive_dir(char letter) {
    char d = text::upper(letter);
    if (d < 'A' || d > 'Z')
        return std::nullopt;
    return drives[d - 'A'];
}

std::optional<std::string> host_path(std::string_view dos_path, new_name missing) {
    std::optional<host_file> f = resolve(dos_path, missing);
    if (!f)
        return std::nullopt;
    return std::move(f->path);
}

std::optional<host_file> resolve(std::string_view dos_path, new_name missing) {
    return resolve_checked(dos_path, missing).file;
}

resolve_result resolve_checked(std::string_view dos_path, new_name missing) {
    resolve_result out;
    int& error = out.error;
    std::string host;
    if (has_drive(dos_path)) {
        auto base = drive_dir(dos_path[0]);
        if (!base)
            return out;
        host = *base;
        if (host.empty() || host.back() != '/')
            host += '/';
        dos_path.remove_prefix(2);
    } else if (!dos_path.empty() && is_separator(dos_path[0])) {
        host = "/";
    }
    std::vector<std::string_view> comps;
    size_t pos = 0;
    while (pos <= dos_path.size()) {
        size_t end = pos;
        while (end < dos_path.size() && !is_separator(dos_path[end])) ++end;
        if (end > pos)
            comps.push_back(dos_path.substr(pos, end - pos));
        pos = end + 1;
    }
    // The longest leading run of components that exists exactly as written
    // needs no lookup at all; sysops mostly spell their paths right, so this
    // is usually the whole path, found with a single lstat.
    auto join = [&](size_t n) {
        std::string joined = host;
        for (size_t i = 0; i < n; ++i) {
            if (!joined.empty() && joined.back() != '/')
                joined += '/';
            joined += comps[i];
        }
        return joined;
    };
    // `st` is what lstat said of `host` while `known`; the index of its
    // directory needs it, and a caller may need it of the last component.
    struct stat st;
    bool known = false;
    size_t exact = comps.size();
    while (exact > 0 && !(known = exists_exact(join(exact), st, error))) --exact;
    host = join(exact);
    host_file::kind what = known && exact == comps.size() ? kind_of(st) : host_file::unknown;
    for (size_t i = exact; i < comps.size(); ++i) {
        std::string_view comp = comps[i];
        bool last = i + 1 == comps.size();
        if (!host.empty() && host.back() != '/')
            host += '/';
        // The first of these was looked for as written by the search above.
        std::string as_written = host + std::string(comp);
        struct stat found_st;
        if (i > exact && exists_exact(as_written, found_st, error)) {
            host = std::move(as_written);
            st = found_st;
            known = true;
            what = kind_of(st);
            continue;
        }
        // Upper case sorts before lower case, so the all-upper spelling, when
        // it exists, is the first folded match: no need to read the directory.
        std::string upper = text::to_upper(comp);
        if (upper != comp && exists_exact(host + upper, found_st, error)) {
            host += upper;
            st = found_st;
            known = true;
            what = kind_of(st);
            continue;
        }
        folded_name folded = folded_lookup_checked(host, comp, known ? &st : nullptr);
        if (error == 0)
            error = folded.error;
        std::optional<std::string>& found = folded.name;
        known = false;
        what = found ? host_file::unknown : host_file::missing;
        if (found)
            host += *found;
        else if (last && missing == new_name::upper)
            host += upper;
        else
            host += comp;
    }
    if (host.empty())
        out.file = host_file{".", host_file::unknown};
    else
        out.file = host_file{std::move(host), what};
    return out;
}

std::vector<std::string> spellings(const std::string& host_dir, std::string_view name) {
    return folded_matches(host_dir, name);
}

bool valid_83_name(std::string_view name) {
    static constexpr std::string_view reserved = "\\/:*?\"<>|+,;=[] ";
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8)
        return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3))
        return false;
    if (ext.find('.') != std::string_view::npos)
        return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (c != '.' && reserved.find(c) != std::string_view::npos))
            return false;
    }
    return true;
}

// DOS opens these names as devices in every directory and with any
// extension, so no file can ever have one.
bool device_name(std::string_view name) {
    std::string base = text::to_upper(name.substr(0, name.find('.')));
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CLOCK$"})
        if (base == device)
            return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

namespace {

bool match_part(std::string_view pat, std::string_view part) {
    size_t i = 0;
    for (char p : pat) {
        if (p == '*')
            return true;
        if (p == '?') {
            if (i < part.size())
                ++i;
            continue;
        }
        if (i >= part.size() || text::upper(p) != text::upper(part[i]))
            return false;
        ++i;
    }
    return i == part.size();
}

void split_83(std::string_view s, std::string_view& base, std::string_view& ext) {
    size_t dot = s.find('.');
    base = s.substr(0, dot);
    ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
}

}  // namespace

bool match_83(std::string_view pattern, std::string_view name) {
    if (!valid_83_name(name))
        return false;
    std::string_view pbase, pext, nbase, next;
    split_83(pattern, pbase, pext);
    split_83(name, nbase, next);
    if (pbase.size() > 8 || pext.size() > 3 || pext.find('.') != std::string_view::npos)
        return false;
    return match_part(pbase, nbase) && match_part(pext, next);
}

}  // namespace dos
