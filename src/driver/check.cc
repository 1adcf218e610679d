// --check. Every line comes from the same lookups and decisions a run makes
// (load_data, getarea, the link check, plan_placement, scan_listing), never
// from copies of them, so a check cannot disagree with the run that follows.
// Nothing is created, written or deleted; not even the lock file.
#include "driver/check.h"

#include <map>
#include <string>

#include "bbsfiles/listing.h"
#include "bbsfiles/placement.h"
#include "config/config.h"
#include "dos/dos_file.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/text.h"
#include "driver/ticket_run.h"

namespace driver {

using dos::console;
using dos::format;
namespace {

using text::printable;

// " -> HOST (exists)" and the like, for a DOS path.
std::string where(const std::string& dos_path, bool& sound, bool want_dir) {
    std::optional<std::string> host = dos::host_path(dos_path);
    if (!host) {
        sound = false;
        return " -> no host path: drive " + dos_path.substr(0, 2) + " is not in [DRIVES]  FAULT";
    }
    std::string s = " -> " + *host;
    if (want_dir) {
        if (!dos::is_directory(*host)) {
            sound = false;
            return s + " (missing)  FAULT";
        }
        return s + (dos::is_writable_directory(*host) ? " (exists, writable)"
                                                      : " (exists, not writable)");
    }
    return s;
}

void report_settings(console& con, bool& sound) {
    con.say("Program directory: %s\n", {config::path});
    con.say("Current directory: %s\n", {dos::current_dir()});
    con.say("Data directory (CONFIG.DAT): %s%s\n",
            {config::datadir, where(config::datadir, sound, true)});
    std::string ticdir =
        config::ticdir.empty() ? std::string("(current directory)") : config::ticdir;
    con.say("TICDIR: %s%s\n", {ticdir, where(config::ticdir, sound, true)});
    con.say("ALLOWOVERWRITE: %s\n", {config::allow_overwrite ? "on" : "off"});
    con.say("CHECKCRC: %s\n", {config::checkcrc ? "on" : "off"});
    if (!config::logfile.empty())
        con.say("LOGFILE: %s%s\n", {config::logfile, where(config::logfile, sound, false)});
    con.say("Links: %s\n",
            {config::links.empty() ? std::string("any (no [LINKS])")
                                   : std::to_string(config::links.size()) + " listed"});
    for (const auto& [letter, dir] : config::drive_lines) {
        bool exists = dos::is_directory(dir);
        if (!exists)
            sound = false;
        con.say("Drive %s: %s%s\n",
                {std::string(1, letter), dir, exists ? " (exists)" : " (missing)  FAULT"});
    }
}

void report_areas(console& con, bool& sound) {
    con.say("Areas:\n");
    for (const config::arearec& ar : config::areas) {
        if (ar.wwiv_filename.empty() && ar.fido_areaname.empty()) {
            con.say("  (unused entry, left by a comment line)\n");
            continue;
        }
        std::string head = "  " + printable(ar.fido_areaname) + " -> " + ar.wwiv_filename + ": ";
        std::string directory, record_name;
        if (!bbsfiles::find_directory(ar.wwiv_filename, directory, &record_name)) {
            sound = false;
            con.say("%sDIRS.DAT %s cannot be opened  FAULT\n",
                    {head, config::datadir + "DIRS.DAT"});
            continue;
        }
        if (directory.empty()) {
            sound = false;
            con.say("%sno DIRS.DAT record with this listing name (or its path is empty)  FAULT\n",
                    {head});
            continue;
        }
        std::string line =
            head + "directory \"" + record_name + "\" " + directory + where(directory, sound, true);
        std::string listing = bbsfiles::listing_path(ar);
        dos::file f = dos::open_read(listing);
        uint64_t size = 0;
        if (!f.is_open()) {
            sound = false;
            line += "; listing " + listing + " missing  FAULT";
        } else if (!f.size(size) || size < sizeof(bbsfiles::uploadsrec)) {
            sound = false;
            line += "; listing " + listing + " has no header record  FAULT";
        } else {
            bbsfiles::uploadsrec header;
            f.pread(&header, sizeof header, 0);
            line += "; listing " + listing + " (" +
                    std::to_string(bbsfiles::le32(header.numbytes)) + " entries)";
        }
        con.say("%s\n", {line});
    }
}

// What the run would do with one ticket: the same steps, printing the run's
// own skip line where it would skip.
std::string judge(const std::string& name, ticket::Ticket& t) {
    dos::file f = dos::open_read(config::ticdir + name, false);
    if (!f.is_open())
        return "cannot be opened: passed over without a line";
    ticket::read_ticket(f, t);
    f.close();
    std::string refusal = link_refusal(name);
    if (!refusal.empty())
        return "skip: " + refusal;
    config::arearec ar;
    if (config::getarea(t.area, ar) != 0)
        return "skip: " +
               format("No directory defined for area %s, skipping\n", {printable(t.area)});
    bbsfiles::placement_plan p = bbsfiles::plan_placement(t, name, ar);
    if (p.what == bbsfiles::placement_plan::abort)
        return "abort: " + p.message;
    if (p.what == bbsfiles::placement_plan::skip)
        return "skip: " + p.message;
    if (!bbsfiles::source_matches_claim(p))
        return "skip: " + p.message;
    bbsfiles::listing_scan s;
    std::string problem = bbsfiles::preview_listing(ar, text::to_upper(t.filename), s);
    if (!problem.empty())
        return "skip: " + problem;
    std::string listing = bbsfiles::listing_path(ar);
    std::string action = p.what == bbsfiles::placement_plan::already_placed
                             ? "complete: its copy is already in " + p.directory
                             : "file into " + p.directory;
    switch (s.what) {
        case bbsfiles::listing_scan::found:
            return action + ", replacing entry " + std::to_string(s.index) + " of " + listing +
                   "\n";
        default:
            return action + ", adding an entry to " + listing + "\n";
    }
}

void report_tickets(console& con) {
    con.say("Tickets waiting:\n");
    std::map<std::string, std::string> first_for;  // upper-cased file name -> ticket
    std::vector<std::string> names = dos::find_files(config::ticdir + "*.TIC");
    if (names.empty())
        con.say("  (none)\n");
    for (const std::string& name : names) {
        ticket::Ticket t;
        std::string verdict = judge(name, t);
        if (verdict.back() != '\n')
            verdict += '\n';
        std::string key = text::to_upper(t.filename);
        std::string depends;
        auto [earlier, fresh] = first_for.emplace(key, name);
        if (!key.empty() && !fresh)
            depends = " (depends on " + earlier->second + ", same file)";
        con.say("  %s: area %s, file %s%s: %s",
                {name, printable(t.area), printable(t.filename), depends, verdict});
    }
}

}  // namespace

int run_check(console& con) {
    // A shared lock on an existing lock file: a check never sees a run half
    // done, and never creates the file.
    dos::run_lock lock;
    lock.take(config::path + "QEL-TIC.LCK", false);
    int rc = config::load_data();
    if (rc == -1) {
        con.say("Program directory: %s\n", {config::path});
        con.say("Current directory: %s\n", {dos::current_dir()});
        con.say("Cannot open %s  FAULT\n", {config::unreadable});
        return 1;
    }
    bool sound = true;
    report_settings(con, sound);
    if (rc == -2) {
        con.say("The [AREAS] table is empty or has more than 478 lines  FAULT\n");
        return 1;
    }
    report_areas(con, sound);
    report_tickets(con);
    con.say(sound ? "Setup sound.\n" : "Setup has faults (marked FAULT).\n");
    return sound ? 0 : 1;
}

}  // namespace driver
