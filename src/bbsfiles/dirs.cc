// Searching DIRS.DAT.
#include "bbsfiles/dirs.h"

#include "bbsfiles/records.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "dos/text.h"

namespace bbsfiles {

directory_lookup find_directory(std::string_view wwiv_filename) {
    directory_lookup d;
    dos::file dirs = dos::open_read(config::datadir + "DIRS.DAT");
    if (!dirs.is_open()) {
        d.what = directory_lookup::no_table;
        return d;
    }
    constexpr size_t per_read = 512;
    // Page-aligned: a copy from the page cache into a buffer off a 32-byte
    // boundary runs several times slower on some processors.
    alignas(4096) static directoryrec recs[per_read];
    for (;;) {
        long n = dirs.read(recs, sizeof recs);
        if (n <= 0)
            break;
        size_t whole = static_cast<size_t>(n) / sizeof(directoryrec);
        for (size_t i = 0; i < whole; ++i) {
            if (text::equal_nocase(field(recs[i].filename), wwiv_filename)) {
                d.path = field(recs[i].path);
                d.name = field(recs[i].name);
                d.what = d.path.empty() ? directory_lookup::not_found : directory_lookup::found;
                return d;
            }
        }
        if (static_cast<size_t>(n) < sizeof recs)
            break;
    }
    return d;
}

bool ends_in_separator(std::string_view path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace bbsfiles
