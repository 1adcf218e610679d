// Spelling the .EXT file as its listing.
#include "bbsfiles/ext_name.h"

#include <cerrno>

#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/dos_replace.h"
#include "dos/text.h"

namespace bbsfiles {

std::string ext_spelling(std::string_view listing_name) {
    std::string out(listing_name);
    constexpr std::string_view ext = "EXT";
    if (out.size() < ext.size() + 1 || out[out.size() - ext.size() - 1] != '.')
        return out + ".EXT";
    for (size_t i = 0; i < ext.size(); ++i) {
        char& c = out[out.size() - ext.size() + i];
        bool lower = c >= 'a' && c <= 'z';
        c = lower ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
    }
    return out;
}

ext_names find_ext_names(const std::string& listing_host) {
    ext_names n;
    std::string dir, name;
    dos::split_host(listing_host, dir, name);
    std::string spelled = ext_spelling(name);
    n.wanted = dir + spelled;
    for (const std::string& s : dos::spellings(dir, spelled)) {
        if (s == spelled)
            n.wanted_exists = true;
        else
            n.others.push_back(dir + s);
    }
    // An index that has not seen the name yet, or a host that folds
    // letters itself, still answers a look at the exact name.
    if (!n.wanted_exists)
        n.wanted_exists = dos::id_of(n.wanted, false).exists;
    return n;
}

std::optional<std::string> ext_host(std::string_view ext_dos_path) {
    // The listing is the same DOS path with the extension DIR.
    std::string listing(ext_dos_path);
    if (listing.size() >= 4 && text::equal_nocase(listing.substr(listing.size() - 4), ".EXT"))
        listing.replace(listing.size() - 3, 3, "DIR");
    std::optional<dos::host_file> l = dos::resolve(listing);
    if (!l || l->what == dos::host_file::missing)
        return dos::host_path(ext_dos_path, dos::new_name::upper);
    ext_names n = find_ext_names(l->path);
    return n.wanted_exists || n.others.empty() ? n.wanted : n.others.front();
}

bool adopt_ext_spelling(const std::string& listing_host) {
    ext_names n = find_ext_names(listing_host);
    if (n.wanted_exists || n.others.empty())
        return true;
    const std::string& other = n.others.front();
    dos::file f = dos::open_update_host(other);
    if (!f.is_open()) {
        // Gone meanwhile, or no plain file, which the update then refuses.
        int error = f.error();
        return error == ENOENT || error == ELOOP || error == EINVAL || error == EISDIR;
    }
    if (!f.sync() || !f.close())
        return false;
    std::string dir, name;
    dos::split_host(n.wanted, dir, name);
    if (int error = dos::rename_new(other, n.wanted); error != 0)
        return error == EEXIST;
    return dos::sync_dir(dir);
}

}  // namespace bbsfiles
