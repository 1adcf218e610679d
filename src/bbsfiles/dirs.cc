// Searching DIRS.DAT. A run asks once a ticket and the table does not change
// under it, so it is read once and kept by its folded listing names: the cost
// of a ticket does not grow with the number of BBS directories.
#include "bbsfiles/dirs.h"

#include <unordered_map>
#include <vector>

#include "bbsfiles/records.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

struct table {
    bool read = false;
    unsigned loads = 0;  // config::loads it was read under
    std::string path;
    bool opened = false;
    bool failed = false;  // a read failed: the records read are not the table
    // Upper-cased listing name -> its first record.
    std::unordered_map<std::string, directory_lookup> first;
    std::vector<directory_record> all;
};

void read_table(table& t, const std::string& path) {
    t = {};
    t.read = true;
    t.loads = config::loads;
    t.path = path;
    dos::file dirs = dos::open_read(path);
    t.opened = dirs.is_open();
    if (!t.opened)
        return;
    // Whole records a read, so none straddles two; read in order, one read
    // after another, as the file is a stream of records.
    constexpr size_t per_read = 512;
    std::vector<directoryrec> recs(per_read);
    for (;;) {
        long n = dirs.read(recs.data(), per_read * sizeof(directoryrec));
        if (n < 0) {
            t.failed = true;
            t.first.clear();
            t.all.clear();
            return;
        }
        if (n == 0)
            break;
        size_t whole = static_cast<size_t>(n) / sizeof(directoryrec);
        for (size_t i = 0; i < whole; ++i) {
            directory_lookup d;
            d.path = field(recs[i].path);
            d.name = field(recs[i].name);
            d.maxfiles = le16(recs[i].maxfiles);
            d.what = d.path.empty() ? directory_lookup::not_found : directory_lookup::found;
            if (!d.path.empty())
                t.all.push_back({std::string(field(recs[i].filename)), d.path});
            t.first.emplace(text::to_upper(field(recs[i].filename)), std::move(d));
        }
        if (static_cast<size_t>(n) < per_read * sizeof(directoryrec))
            break;
    }
}

}  // namespace

struct dirs_memo {
    table t;
};

void drop(dirs_memo* m) {
    delete m;
}

namespace {

table& current_table(run_memory& m) {
    if (!m.dirs)
        m.dirs.reset(new dirs_memo);
    table& t = m.dirs->t;
    std::string path = config::datadir + "DIRS.DAT";
    if (!t.read || t.loads != config::loads || t.path != path)
        read_table(t, path);
    return t;
}

}  // namespace

const std::vector<directory_record>* all_directories(run_memory& m) {
    table& t = current_table(m);
    return t.opened && !t.failed ? &t.all : nullptr;
}

directory_lookup find_directory(run_memory& m, std::string_view wwiv_filename) {
    table& t = current_table(m);
    directory_lookup d;
    if (!t.opened || t.failed) {
        d.what = t.opened ? directory_lookup::unread : directory_lookup::no_table;
        return d;
    }
    auto it = t.first.find(text::to_upper(wwiv_filename));
    if (it != t.first.end())
        d = it->second;
    return d;
}

bool ends_in_separator(std::string_view path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace bbsfiles
