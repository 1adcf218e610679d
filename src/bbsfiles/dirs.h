// The directory table: which BBS directory keeps the listing of a name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/run_memory.h"

namespace bbsfiles {

struct directory_lookup {
    enum kind {
        found,
        not_found,  // no record with that listing name, or its path is empty
        no_table,   // DIRS.DAT cannot be opened
        unread,     // a read of DIRS.DAT failed, so the table is known only in part
    } what = not_found;
    std::string path;  // found: the record's DOS path, as it stands
    std::string name;  // found: the record's own name, for reports
    // found: the most files the BBS lets its users upload there; 0 for no
    // limit, as tables written by other tools leave it.
    uint16_t maxfiles = 0;
};

// The first DIRS.DAT record in datadir whose `filename` equals `wwiv_filename`
// with ASCII letters folded. Whole records only: a last record cut short is
// never looked at. A table whose read failed answers `unread` for every name,
// even one a record before the failure has. The table is read once for the
// settings load_data filled, at the first call, and kept in `m`: that
// reading (or its failure) answers every later call of the run.
directory_lookup find_directory(run_memory& m, std::string_view wwiv_filename);

// Every DIRS.DAT record with a path, in table order: its listing name and
// its path, as they stand. Read as find_directory reads the table.
struct directory_record {
    std::string listing;
    std::string path;
};
// Null when the table cannot be opened or read through: a caller that needs
// to know no other record names a directory must then assume one does.
const std::vector<directory_record>* all_directories(run_memory& m);

// A record's path serves as a directory only when it ends in a separator
// ("\", or "/" in a host path): file names are appended to it as they stand,
// so without one they would land beside the directory, where the BBS does
// not look.
bool ends_in_separator(std::string_view path);

}  // namespace bbsfiles
