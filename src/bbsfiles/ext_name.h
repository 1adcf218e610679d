// The name of the extended-description file beside a listing. On a host
// whose names count letter case, the BBS looks for it under its listing's
// spelling: util.ext beside util.dir, UTIL.EXT beside UTIL.DIR. So the
// program creates it so, and a run moves one of another spelling there
// before it uses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bbsfiles {

// The listing's name with its extension's three letters made E, X and T,
// each in the letter case of the listing's letter at that place: "util.dir"
// gives "util.ext", "UTIL.DIR" "UTIL.EXT", "Util.Dir" "Util.Ext".
std::string ext_spelling(std::string_view listing_name);

struct ext_names {
    std::string wanted;               // host path in the listing's spelling
    bool wanted_exists = false;       // an entry of exactly that name is there
    std::vector<std::string> others;  // host paths of other spellings there, byte order
};
// The .EXT names beside the listing at `listing_host`.
ext_names find_ext_names(const std::string& listing_host);

// The host path the .EXT file at `ext_dos_path` is read from: the listing's
// spelling when that is there or no other is, else the first other one.
// Nothing when the listing's drive is not mapped.
std::optional<std::string> ext_host(std::string_view ext_dos_path);

// For a run, under the listing's write lock: an .EXT file there only in
// another spelling is renamed to the listing's (flushed first, its
// directory after). True when nothing needed doing too; a spelling that is
// no plain file is left for the update to refuse.
bool adopt_ext_spelling(const std::string& listing_host);

}  // namespace bbsfiles
