// The settings: the BBS data directory from CONFIG.DAT, and the inbound
// directory, overwrite policy, drive map and area table from QEL-TIC.INI.
// Filled once by load_data and read by every later stage.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

constexpr size_t configrec_size = 5660;
constexpr size_t datadir_offset = 204;
constexpr size_t datadir_size = 81;
// The area table keeps the limit of its 16-bit allocation: entries of 137
// bytes, 65,535 bytes at most.
constexpr size_t arearec_size = 137;
constexpr size_t max_area_bytes = 65535;

struct arearec {
    std::string wwiv_filename;  // listing base name, as DIRS.DAT holds it
    std::string fido_areaname;  // the FidoNet file area tag
};

// One [LINKS] line.
struct link {
    std::string address;
    std::string password;
};

// The program's own directory, ending with a separator; set before load_data.
extern std::string path;
extern std::array<uint8_t, configrec_size> cfgrec;
extern std::string datadir;
extern std::string ticdir;
extern uint16_t allow_overwrite;
extern std::vector<arearec> areas;
extern uint16_t num_areas;
// [OPTIONS] and [LINKS]; off and empty unless present.
extern bool checkcrc;
extern std::string logfile;
extern std::vector<link> links;
// The [DRIVES] lines as read, for reporting; the mapping itself lives in dos.
extern std::vector<std::pair<char, std::string>> drive_lines;
// The file load_data could not open, when it returned -1.
extern std::string unreadable;

// 0 when loaded; -1 when CONFIG.DAT or QEL-TIC.INI cannot be opened; -2 when
// the area table is empty or larger than its allocation allows. Prints nothing.
int load_data();

// 0 and the entry copied to `ar` when an entry serves `area` (letter case
// ignored, the first one counting); 1 when none does.
int getarea(std::string_view area, arearec& ar);

}  // namespace config
