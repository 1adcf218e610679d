// The path resolver, the 8.3 name rules and the wildcard matcher. The input
// is "pattern LF name LF path". Resolution and searches only look, never
// write. Drive C: is a scratch directory holding names that differ only in
// letter case, directories, links, a FIFO and names DOS cannot spell; a path
// without a drive resolves against the current directory, which is left
// alone because libFuzzer keeps its corpus paths relative to it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dir_index.h"
#include "dos/dos_find.h"
#include "dos/dos_path.h"
#include "dos/text.h"
#include "scratch.h"

namespace {

struct world {
    scratch::dir dir;
    std::string root;                  // without the trailing "/"
    std::vector<std::string> regular;  // the regular files directly in root

    world() {
        root = dir.path();
        root.pop_back();
        for (const char* d : {"FILES", "files", "Node", "Sub", "Sub/Deeper"})
            mkdir((root + "/" + d).c_str(), 0755);
        // Names a search may return and names it must not: not 8.3, blanks.
        regular = {"A.TIC",
                   "b.tic",
                   "c.TiC",
                   "0A1B2C3D.TIC",
                   "READ.ME",
                   "Readme",
                   "LONGFILENAME.TXT",
                   ".hidden.tic",
                   "x.y.z",
                   "SP ACE.TIC",
                   "\x80\xff.tic"};
        for (const std::string& f : regular) scratch::write_file(root + "/" + f, f);
        for (const char* f : {"Sub/Inner.Txt", "Node/NODELIST.DIR"})
            scratch::write_file(root + "/" + f, f);
        symlink(".", (root + "/loop").c_str());
        symlink("A.TIC", (root + "/LINK.TIC").c_str());
        mkfifo((root + "/PIPE.TIC").c_str(), 0644);
        dos::clear_drives();
        dos::set_drive('c', root);
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::vector<std::string> split(std::string_view s, bool (*sep)(char)) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (sep(c)) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

void check_names(std::string_view pattern, std::string_view name) {
    bool valid = dos::valid_83_name(name);
    bool matched = dos::match_83(pattern, name);
    if (matched)
        FUZZ_CHECK(valid);
    // Letter case never decides a match, in the pattern or in the name.
    FUZZ_CHECK(dos::match_83(text::to_upper(pattern), name) == matched);
    FUZZ_CHECK(dos::match_83(lower(pattern), text::to_upper(name)) == matched);
    FUZZ_CHECK(dos::valid_83_name(lower(name)) == valid);
    if (!valid)
        return;

    FUZZ_CHECK(!name.empty() && name.size() <= 12 && name[0] != '.');
    FUZZ_CHECK(name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos);
    FUZZ_CHECK(dos::match_83(name, name));
    FUZZ_CHECK(dos::match_83(lower(name), name));
    FUZZ_CHECK(dos::match_83("*.*", name));
    FUZZ_CHECK(dos::match_83("????????.???", name));
    FUZZ_CHECK(dos::match_83("*", name) == (name.find('.') == std::string_view::npos));

    // The name with some characters turned into "?", chosen by the pattern's
    // bytes, and with its base or extension cut short by a "*", still matches.
    std::string q(name);
    for (size_t i = 0; i < q.size() && i < pattern.size(); ++i)
        if (q[i] != '.' && (static_cast<uint8_t>(pattern[i]) & 1))
            q[i] = '?';
    FUZZ_CHECK(dos::match_83(q, name));
    size_t dot = name.find('.');
    std::string base(name.substr(0, dot));
    std::string ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
    size_t cut = pattern.empty() ? 0 : static_cast<uint8_t>(pattern[0]);
    // Shorter than the part, so the pattern part stays within 8 or 3 characters.
    std::string star_base = base.substr(0, cut % base.size()) + "*";
    FUZZ_CHECK(dos::match_83(star_base + (dot == std::string_view::npos ? "" : "." + ext), name));
    if (dot != std::string_view::npos)
        FUZZ_CHECK(dos::match_83(base + "." + ext.substr(0, cut % ext.size()) + "*", name));
}

void check_path(const world& w, std::string_view path) {
    for (dos::new_name missing : {dos::new_name::as_written, dos::new_name::upper}) {
        std::optional<std::string> host = dos::host_path(path, missing);
        FUZZ_CHECK(host == dos::host_path(path, missing));

        bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
        if (drive && text::upper(path[0]) != 'C') {
            FUZZ_CHECK(!host);
            continue;
        }
        FUZZ_CHECK(host.has_value());
        std::string_view rest = drive ? path.substr(2) : path;
        std::string_view h = *host;
        if (drive) {
            FUZZ_CHECK(h.substr(0, w.root.size() + 1) == w.root + "/");
            h.remove_prefix(w.root.size() + 1);
        } else if (!rest.empty() && is_separator(rest[0])) {
            FUZZ_CHECK(!h.empty() && h[0] == '/');
            h.remove_prefix(1);
        } else if (split(rest, is_separator).empty()) {
            FUZZ_CHECK(h == ".");
            continue;
        } else {
            FUZZ_CHECK(h.empty() || h[0] != '/');
        }
        // One host component for each DOS one, the same name but for
        // letter case, joined by single "/".
        FUZZ_CHECK(h.find("//") == std::string_view::npos);
        std::vector<std::string> want = split(rest, is_separator);
        std::vector<std::string> got = split(h, [](char c) { return c == '/'; });
        FUZZ_CHECK(got.size() == want.size());
        for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(text::equal_nocase(got[i], want[i]));
    }
}

// A search of drive C: returns exactly the regular files with valid 8.3
// names that the pattern matches, ordered by their upper-cased names.
void check_find(const world& w, std::string_view pattern) {
    std::string p;
    for (char c : pattern)
        if (!is_separator(c) && c != ':')
            p += c;
    std::vector<std::string> found = dos::find_files("C:\\" + p);
    std::vector<std::string> want;
    for (const std::string& f : w.regular)
        if (dos::match_83(p, f))
            want.push_back(f);
    std::sort(want.begin(), want.end());
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    FUZZ_CHECK(sorted == want);
    for (size_t i = 1; i < found.size(); ++i)
        FUZZ_CHECK(text::to_upper(found[i - 1]) <= text::to_upper(found[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    // One run for the whole session: its lookups go through the directory
    // indexes, kept across inputs as a run keeps them across tickets.
    static dos::dir_indexes run;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t a = in.find('\n');
    std::string_view pattern = in.substr(0, a);
    std::string_view rest = a == std::string_view::npos ? std::string_view() : in.substr(a + 1);
    size_t b = rest.find('\n');
    std::string_view name = rest.substr(0, b);
    std::string_view path = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);

    check_names(pattern, name);
    check_names(pattern, pattern);
    check_path(w, path);
    check_path(w, name);
    check_find(w, pattern);
    return 0;
}
