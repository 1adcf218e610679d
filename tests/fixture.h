// A BBS laid out in a fresh temporary directory, built record by record from
// the layouts, and ways to run the program over it in-process or as the
// real binary.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/records.h"
#include "ticket/ticket.h"

namespace fixture {

// The date of the moment `when` in the host's local time as the BBS prints
// it, "MM/DD/YY", through the C library's own formatting.
std::string mmddyy(time_t when);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);

// Lines joined with CR LF, the last one ended too.
std::string dos_lines(const std::vector<std::string>& lines);

struct dir_entry {
    std::string name;
    std::string filename;
    std::string path;
    uint16_t maxfiles = 500;
};
std::string dirs_dat(const std::vector<dir_entry>& dirs);

bbsfiles::uploadsrec header_rec(uint32_t count, uint32_t daten = 0);
bbsfiles::uploadsrec entry_rec(const std::string& filename, const std::string& desc,
                               uint32_t numbytes, uint16_t numdloads = 0);
std::string listing(const std::vector<bbsfiles::uploadsrec>& recs);
// `prefix`, the number, `suffix`, put together by appending (GCC 12 warns,
// wrongly, of an overlap in a literal put in front of a std::string).
std::string numbered(std::string_view prefix, long n, std::string_view suffix = {});
// One .EXT record: the 13-byte name field, the text's length, the text.
std::string ext_record(const std::string& name, const std::string& text);
std::vector<bbsfiles::uploadsrec> read_listing(const std::string& path);

// A temporary tree, removed again when the object goes:
//   root/prog   program directory: CONFIG.DAT, QEL-TIC.INI
//   root/data   BBS data directory: DIRS.DAT, listings
//   root/in     inbound directory
//   root/files/NODE, root/files/UTIL   BBS directories
struct tree {
    tree();
    ~tree();
    tree(const tree&) = delete;
    tree& operator=(const tree&) = delete;

    std::string root, prog, data, in, node, util;

    // The usual setup: two areas, NODELIST/NODEDIFF and UTIL/UTILS, each with
    // its DIRS.DAT record and an empty listing.
    void standard(const std::string& allow_overwrite = "No");
    void config_dat(const std::string& datadir);
    void ini(const std::vector<std::string>& lines);
    void deliver(const std::string& ticket, const std::string& area, const std::string& file,
                 const std::string& desc, const std::string& bytes);

    struct result {
        int status;
        std::string out;  // standard output, then standard error
        std::string err;  // standard error alone
    };
    // In-process, with argv[0] inside prog/.
    result run(const std::vector<std::string>& args = {});
    // The built binary, copied into prog/ and started by its full path.
    result run_binary(const std::vector<std::string>& args = {}, const std::string& prefix = "");
};

// libfaketime itself, to preload (empty where it is not installed): its
// wrapper program names a semaphore by its process id, and fails when one of
// an earlier, killed process is left.
std::string faketime_library();

// Everything under the tree readable and writable by anyone, for tests that
// run the binary as an unprivileged user (root ignores permissions).
void open_to_all(const tree& t);
// The prefix for run_binary that runs it as that user.
extern const std::string as_nobody;

// A ticket's three announced values, every other value unset.
ticket::Ticket ticket_of(const std::string& area, const std::string& filename,
                         const std::string& description);

// Bytes that differ at every position, 0x00-0xFF included.
std::string pattern_bytes(size_t n, unsigned seed = 1);

}  // namespace fixture
