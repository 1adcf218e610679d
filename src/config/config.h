// The settings: the BBS data directory from CONFIG.DAT, and the inbound
// directory, overwrite policy, drive map and area table from QEL-TIC.INI.
// Filled once by load_data and read by every later stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The BBS configuration record, held exactly as stored; only `datadir` (the
// data directory, with its trailing backslash) is read.
struct configrec {
    uint8_t before_datadir[204];
    char datadir[81];
    uint8_t after_datadir[5375];
};
static_assert(sizeof(configrec) == 5660);
static_assert(offsetof(configrec, datadir) == 204);
constexpr size_t configrec_size = sizeof(configrec);
// The area table keeps the limit of its 16-bit allocation: entries of 137
// bytes, 65,535 bytes at most.
constexpr size_t arearec_size = 137;
constexpr size_t max_area_bytes = 65535;

struct arearec {
    std::string wwiv_filename;  // listing base name, as DIRS.DAT holds it
    std::string fido_areaname;  // the FidoNet file area tag
    // The words after the second, upper-cased: the area's own options. A word
    // no option knows is ignored by the run and named by --check.
    std::vector<std::string> options;
    bool has_option(std::string_view word) const;
};

// One [LINKS] line.
struct link {
    std::string address;
    std::string password;
};

// The program's own directory, ending with a separator; set before load_data.
extern std::string path;
extern configrec cfgrec;
extern std::string datadir;
extern std::string ticdir;  // ends in a separator, to join a name onto
// TICDIR as its line gives it, for --check to print as the sysop wrote it.
extern std::string ticdir_written;
extern uint16_t allow_overwrite;
// The value as written when it was no plain Yes or No, for --check to name.
extern std::optional<std::string> allow_overwrite_unplain;
extern std::vector<arearec> areas;
// [OPTIONS] and [LINKS]; off and empty unless present. The switches
// CHECKCRC, REPLACES and DIZ read the words of yes_no; a value that is
// neither keeps the switch on the side a mistake can do least harm on, and
// is kept as written in its `_unclear` for --check to name.
// CHECKCRC: on when neither, as a typo then only makes the run stricter.
extern bool checkcrc;
extern std::optional<std::string> checkcrc_unclear;
extern std::string logfile;
// REPLACES: on only when plainly said so, as it deletes files.
extern bool replaces;
extern std::optional<std::string> replaces_unclear;
// [OPTIONS] DIZ: on unless set to no (deliveries without a description take
// their archive's FILE_ID.DIZ); the area words DIZ and NODIZ override it.
extern bool diz;
extern std::optional<std::string> diz_unclear;
// [OPTIONS] DIZSECONDS: the seconds the run's readings of archives that give
// no description may take in all before it reads no more archives; 0 sets
// no limit.
constexpr unsigned default_diz_seconds = 30;
extern unsigned diz_seconds;
// Where deliveries refused for `baddays` days go; empty: they stay. Ends in
// a separator once set.
extern std::string baddir;
constexpr unsigned default_baddays = 7;
extern unsigned baddays;
extern std::vector<link> links;
// The name written into new and replaced entries as their uploader:
// [OPTIONS] UPLOADER with control bytes removed, at most 36 characters (the
// BBS keeps a 37-byte name at the start of the field); the default when
// the value is empty or absent.
constexpr std::string_view default_uploader = "QEL-Tic";
constexpr size_t uploader_width = 36;
extern std::string uploader;
// True when QEL-TIC.INI has a [LINKS] header, listing links or not: a header
// with no usable line under it must refuse every ticket, not let all in.
extern bool links_present;
// Lines the settings leave unread without a word, for --check to show.
struct ignored_line {
    size_t number = 0;  // counted from 1
    std::string text;   // as written, without its line end
};
struct ignored_lines {
    // Lines that would be section headers but for trailing blanks.
    std::vector<ignored_line> blank_headers;
    // Every other setup mistake a line shows (a misspelt key, an unknown
    // section, a comment or "=" in [GENERAL], a byte-order mark, a BADDAYS
    // or DIZSECONDS that is no number), as the warning lines --check prints.
    std::vector<std::string> warnings;
};
extern ignored_lines ignored;
// The [DRIVES] lines as read, for reporting; the mapping itself lives in dos.
extern std::vector<std::pair<char, std::string>> drive_lines;
// What load_data did. Only `loaded` lets a run go on; every other result
// ends it, and `path` (with `error`, the system's reason, for a file that
// could not be opened or read) says what failed.
struct load_result {
    enum kind {
        loaded,
        cannot_open,     // CONFIG.DAT or QEL-TIC.INI missing or not to be opened
        cannot_read,     // opened, but a read (or a rewind) failed
        areas_empty,     // no [AREAS] line to fill a table with
        areas_too_many,  // more lines than the 65,535-byte table holds
    } what = loaded;
    std::string path;
    int error = 0;
};

// Fills every setting from CONFIG.DAT and QEL-TIC.INI in `path`. Prints nothing.
load_result load_data();
// Counts the calls of load_data: a table that a later stage reads once for
// the settings (DIRS.DAT) is read afresh when this has changed.
extern unsigned loads;

// 0 and the entry copied to `ar` when an entry serves `area` (letter case
// ignored, the first one counting); 1 when none does. An empty area is
// served by none.
int getarea(std::string_view area, arearec& ar);

}  // namespace config
