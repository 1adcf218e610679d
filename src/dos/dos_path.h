// DOS paths on the host. Paths stay the text the program forms by
// concatenation; only here are they turned into host paths, at the moment a
// file is opened, created, searched or deleted:
//   - "\" and "/" both separate components;
//   - a leading "X:" is the host directory that [DRIVES] maps the letter to
//     ("C:FOO" means "C:\FOO"); an unmapped drive resolves to nothing;
//   - without a drive the path is a host path, absolute or relative;
//   - each component is the exact name when it exists, else the first entry
//     in byte order that equals it with ASCII letters folded, else as written.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

void set_drive(char letter, std::string host_dir);
void clear_drives();
// The host directory of a mapped drive letter, or nullopt.
std::optional<std::string> drive_dir(char letter);

// What a last component with no match on the host becomes.
enum class new_name { as_written, upper };

std::optional<std::string> host_path(std::string_view dos_path,
                                     new_name missing = new_name::as_written);

// A host path and what its lookups already learnt of the file there, so a
// caller need not ask the host again.
struct host_file {
    std::string path;
    enum kind {
        unknown,  // found by its folded name alone, never looked at
        missing,  // no entry equals the last component, even with letters folded
        regular,
        other,  // a directory, link, FIFO or device
    } what = unknown;
};
// host_path, keeping what its lookups learnt.
std::optional<host_file> resolve(std::string_view dos_path,
                                 new_name missing = new_name::as_written);

// resolve, told apart from lookups that could not look: `error` is the
// errno of the first call on the way that failed otherwise than ENOENT or
// ENOTDIR, and then `file` may say missing, or name another spelling, where
// the file is there.
struct resolve_result {
    std::optional<host_file> file;  // nullopt: the drive is not mapped
    int error = 0;
};
resolve_result resolve_checked(std::string_view dos_path, new_name missing = new_name::as_written);

// The host directories of DOS directory paths ("C:\\FIDO\\IN\\"), as a run
// first resolved them, so that a name in one can be opened straight away.
struct known_dirs {
    std::map<std::string, std::string, std::less<>> host;
};

// Every entry of a host directory whose name equals `name` with ASCII
// letters folded, the exact spelling included, in byte order.
std::vector<std::string> spellings(const std::string& host_dir, std::string_view name);

// 1 to 8 characters, optionally "." and 1 to 3 more; no separators,
// wildcards, blanks, characters DOS reserves or control characters.
bool valid_83_name(std::string_view name);
// True for the names DOS takes as devices (CON, NUL, COM1 ...), whatever
// their extension.
bool device_name(std::string_view name);

// DOS 8.3 wildcard matching: name and extension separately, "*" takes the
// rest of its part, "?" one character or nothing at the part's end.
bool match_83(std::string_view pattern, std::string_view name);

}  // namespace dos
