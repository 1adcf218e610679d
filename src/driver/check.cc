// --check. Every ticket's line is the verdict the run would carry out
// (judge), and every area's line comes from the run's own lookups, so a
// check cannot disagree with the run that follows. Nothing is created,
// written or deleted; not even the lock file.
#include "driver/check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "bbsfiles/dirs.h"
#include "bbsfiles/diz.h"
#include "bbsfiles/entry.h"
#include "bbsfiles/ext.h"
#include "bbsfiles/ext_name.h"
#include "bbsfiles/listing.h"
#include "bbsfiles/listing_cut.h"
#include "bbsfiles/placement.h"
#include "config/config.h"
#include "config/words.h"
#include "dos/archive_member.h"
#include "dos/dir_index.h"
#include "dos/dos_file.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/run_lock.h"
#include "dos/text.h"
#include "driver/baddir.h"
#include "driver/run_counts.h"
#include "driver/verdict.h"
#include "driver/waits.h"

namespace driver {
namespace {

// Each %s is filled, in order, from the list given with the text. A text of this table marked
// FAULT goes with an exit status of 1: its caller clears `sound`, or run_check returns 1 at once
// when the load failed. A new FAULT text needs one of the two, or the check prints a fault and
// still ends with "Setup sound."
constexpr std::string_view msg_program_dir = "Program directory: %s\n";
constexpr std::string_view msg_current_dir = "Current directory: %s\n";
constexpr std::string_view msg_cannot_open = "Cannot open %s: %s  FAULT\n";
constexpr std::string_view msg_cannot_read = "Cannot read %s: %s  FAULT\n";
constexpr std::string_view msg_data_dir = "Data directory (CONFIG.DAT): %s%s\n";
constexpr std::string_view msg_ticdir = "TICDIR: %s%s\n";
constexpr std::string_view msg_current = "(current directory)";
constexpr std::string_view msg_overwrite = "ALLOWOVERWRITE: %s\n";
constexpr std::string_view msg_checkcrc = "CHECKCRC: %s\n";
constexpr std::string_view msg_logfile = "LOGFILE: %s%s\n";
constexpr std::string_view msg_log_writable = " (exists, writable)";
constexpr std::string_view msg_log_new = " (not there yet: the run creates it)";
constexpr std::string_view msg_log_no_dir = " (its directory is missing)  FAULT";
constexpr std::string_view msg_log_dir_not_writable =
    " (not there, and its directory is not writable)  FAULT";
constexpr std::string_view msg_log_not_writable = " (exists, not writable)  FAULT";
constexpr std::string_view msg_log_not_plain = " (not a plain file)  FAULT";
constexpr std::string_view msg_log_unseen = " (cannot be looked up: %s)  FAULT";
constexpr std::string_view msg_uploader = "UPLOADER: %s\n";
constexpr std::string_view msg_links = "Links: %s\n";
constexpr std::string_view msg_links_any = "any (no [LINKS])";
constexpr std::string_view msg_links_listed = "%s listed";
constexpr std::string_view msg_links_none = "[LINKS] is present but lists no link  FAULT";
constexpr std::string_view msg_blank_header =
    "Warning: line %s of %s, \"%s\", is no section header, as it has trailing blanks\n";
constexpr std::string_view msg_drive = "Drive %s: %s%s\n";
constexpr std::string_view msg_exists = " (exists)";
constexpr std::string_view msg_missing = " (missing)  FAULT";
constexpr std::string_view msg_unmapped = " -> no host path: drive %s is not in [DRIVES]  FAULT";
constexpr std::string_view msg_host = " -> %s";
constexpr std::string_view msg_writable = " (exists, writable)";
// The same condition has texts with and without FAULT, as its weight depends on the directory:
// where() picks one by the `place` its caller passes.
constexpr std::string_view msg_not_writable = " (exists, not writable)";
constexpr std::string_view msg_not_writable_fault = " (exists, not writable)  FAULT";
constexpr std::string_view msg_inbound_not_writable =
    " (exists, not writable, so a run cannot remove the deliveries it files)  FAULT";
constexpr std::string_view msg_own_directory = " (one of the BBS's own directories)  FAULT";
constexpr std::string_view msg_no_separator = " (does not end in \\)  FAULT";
constexpr std::string_view msg_areas_empty = "The [AREAS] table is empty  FAULT\n";
constexpr std::string_view msg_areas_too_many =
    "The [AREAS] table has more than 478 lines  FAULT\n";
constexpr std::string_view msg_areas = "Areas:\n";
constexpr std::string_view msg_unused_entry = "  (unused entry, left by a comment line)\n";
constexpr std::string_view msg_repeated_tag =
    "  Warning: the area %s is on two [AREAS] lines: \"%s\" is used, \"%s\" is ignored\n";
constexpr std::string_view msg_area_head = "  %s -> %s: ";
// The leading %s here and in the next few texts takes the head built from msg_area_head, so a
// refused area still names its tag and listing on one line.
constexpr std::string_view msg_no_dirs = "%sDIRS.DAT %s cannot be opened  FAULT\n";
constexpr std::string_view msg_dirs_unread = "%sDIRS.DAT %s cannot be read  FAULT\n";
constexpr std::string_view msg_no_record =
    "%sno DIRS.DAT record with this listing name (or its path is empty)  FAULT\n";
constexpr std::string_view msg_area_dir = "%sdirectory \"%s\" %s%s";
// The texts that begin with "; " carry no newline: they are appended to a line under construction,
// and whoever prints that line ends it. One that ended itself would break the area's line in two.
constexpr std::string_view msg_listing_missing = "; listing %s missing  FAULT";
constexpr std::string_view msg_listing_not_open =
    "; listing %s cannot be opened for update: %s  FAULT";
constexpr std::string_view msg_listing_no_header = "; listing %s has no header record  FAULT";
constexpr std::string_view msg_listing_unreadable = "; listing %s cannot be read  FAULT";
constexpr std::string_view msg_listing_entries = "; listing %s (%s)";
constexpr std::string_view msg_listing_behind =
    "; %s behind the count, which the BBS does not show";
constexpr std::string_view msg_listing_both = "; %s listed both aligned and plain";
constexpr std::string_view msg_maxfiles = "; %s of %s";
constexpr std::string_view msg_no_maxfiles = "; %s, no limit";
constexpr std::string_view msg_full =
    "  Warning: directory %s is full (%s, its maximum): the BBS takes no more uploads of "
    "its users there; deliveries are still filed\n";
constexpr std::string_view msg_past_full =
    "  Warning: directory %s holds %s files, more than its maximum of %s: the BBS takes no more "
    "uploads of its users there; deliveries are still filed\n";
constexpr std::string_view msg_header_behind =
    "; its header's time is older than its newest entry's, so the BBS's new-files scan misses "
    "that entry (the next update of the listing sets it)";
constexpr std::string_view msg_ext_broken = "; %s cannot be read to its end  FAULT";
constexpr std::string_view msg_ext_spellings =
    "; the extended descriptions under %s spellings: %s (a run uses %s)  FAULT";
constexpr std::string_view msg_ext_respelled =
    "; %s is renamed to %s, its listing's spelling, at the next update";
constexpr std::string_view msg_ext_not_plain = "; %s is not a plain file  FAULT";
constexpr std::string_view msg_tickets = "Tickets waiting:\n";
constexpr std::string_view msg_no_tickets = "  (none)\n";
// This text has no newline, and neither have msg_skip, msg_abort and msg_would_say: the line put
// into them brings its own. The outcomes describe() words itself, such as msg_gone and msg_adding,
// end in a newline for the same reason.
constexpr std::string_view msg_ticket = "  %s: area %s, file %s%s: %s";
constexpr std::string_view msg_after = " (after %s)";
constexpr std::string_view msg_gone = "gone: passed over without a line\n";
constexpr std::string_view msg_skip = "skip: %s";
constexpr std::string_view msg_abort = "abort: %s";
constexpr std::string_view msg_complete = "complete: its copy is already in %s";
constexpr std::string_view msg_file_into = "file into %s";
// The first %s is the action, made from msg_complete or msg_file_into, and the last is the note on
// the description, which may be empty. The notes therefore start with a comma and a blank of their
// own.
constexpr std::string_view msg_replacing = "%s, replacing entry %s of %s%s\n";
constexpr std::string_view msg_adding = "%s, adding an entry to %s%s\n";
constexpr std::string_view msg_leaving = "%s, leaving entry %s of %s as it is\n";
constexpr std::string_view msg_with_ext = ", with an extended description of %s";
constexpr std::string_view msg_replaces = "REPLACES: %s%s\n";
constexpr std::string_view msg_replaces_no_links =
    " (no [LINKS] lists a link, so no Replaces line is honoured)  FAULT";
constexpr std::string_view msg_switch_unclear = "Warning: %s is neither yes nor no, so it is %s\n";
constexpr std::string_view msg_overwrite_unplain =
    "Warning: %s is read as %s: the value holds %s; write Yes or No\n";
constexpr std::string_view msg_holds_y = "a Y";
constexpr std::string_view msg_holds_n = "an N";
constexpr std::string_view msg_holds_neither = "neither a Y nor an N";
constexpr std::string_view msg_area_replaces = "; Replaces %s";
constexpr std::string_view msg_area_replaces_no_links = "; Replaces off (no [LINKS])  FAULT";
constexpr std::string_view msg_unknown_area_option = "    Warning: unknown area option %s\n";
constexpr std::string_view msg_cut_left =
    "; %s was left by a run cut off while it removed entries: the next update completes it";
constexpr std::string_view msg_cut_stuck =
    "; %s holds an unfinished removal that cannot be completed: the area's tickets wait "
    "(see the README)  FAULT";
constexpr std::string_view msg_cut_unreadable = "; %s cannot be read  FAULT";
constexpr std::string_view msg_would_remove = "    would remove %s (Replaces %s)\n";
constexpr std::string_view msg_would_say = "    %s";
constexpr std::string_view msg_diz = "DIZ: %s%s\n";
constexpr std::string_view msg_diz_seconds = "; DIZSECONDS %s";
constexpr std::string_view msg_diz_no_limit = "; DIZSECONDS 0 (no limit)";
constexpr std::string_view msg_diz_on = "on (%s)";
constexpr std::string_view msg_diz_unbuilt = "off (built without libarchive)";
constexpr std::string_view msg_area_diz = "; DIZ %s (%s)";
constexpr std::string_view msg_from_diz = ", description from FILE_ID.DIZ (%s)";
constexpr std::string_view msg_no_description = ", no description";
constexpr std::string_view msg_diz_passed_over =
    ", no description (DIZSECONDS spent: its archive is not read)";
constexpr std::string_view msg_next_run = "Next run: %s filed, %s waiting, %s moved\n";
constexpr std::string_view msg_no_search =
    "Next run: would end with status 3, as the inbound directory cannot be searched (%s)  FAULT\n";
constexpr std::string_view msg_sound = "Setup sound.\n";
constexpr std::string_view msg_faults = "Setup has faults (marked FAULT).\n";

using dos::console;
using dos::format;
using text::printable;

// How much where() asks of a path. `any` needs only a host path, `directory` must exist too, and
// `bbs_directory` and `inbound` must also let the run create files, each with its own wording of
// the fault.
enum class place { any, directory, bbs_directory, inbound };

// " -> HOST (exists)" and the like, for a DOS path.
std::string where(const std::string& dos_path, bool& sound, place what) {
    std::optional<std::string> host = dos::host_path(dos_path);
    if (!host) {
        // `sound` is shared by all the reports and is only ever cleared here, never set back to
        // true, so a later good path cannot hide an earlier fault.
        sound = false;
        // The first two characters are the drive: "D:\FILES\" is reported as "drive D: is not in
        // [DRIVES]".
        return format(msg_unmapped, {dos_path.substr(0, 2)});
    }
    std::string s = format(msg_host, {*host});
    // This return has to come before the directory test: log_where passes the path of a file,
    // which would otherwise be called missing.
    if (what == place::any)
        return s;
    if (!dos::is_directory(*host)) {
        sound = false;
        return s + std::string(msg_missing);
    }
    if (dos::can_create_in(*host))
        return s + std::string(msg_writable);
    // A BBS directory the run cannot create files in refuses every delivery.
    if (what == place::bbs_directory) {
        sound = false;
        return s + std::string(msg_not_writable_fault);
    }
    // The run files each delivery and then fails to delete it and its
    // ticket, and ends with status 4.
    if (what == place::inbound) {
        sound = false;
        return s + std::string(msg_inbound_not_writable);
    }
    // Only place::directory gets this far. A data directory that cannot take new files is
    // mentioned but does not make the setup unsound by itself.
    return s + std::string(msg_not_writable);
}

// A log the run cannot open costs it every line it would have kept there.
std::string log_where(bool& sound) {
    // where() has already cleared `sound` if the drive has no host path, so the early return below
    // only hands its text on. The host path is looked up again because where() gives back text
    // alone.
    std::string s = where(config::logfile, sound, place::any);
    std::optional<std::string> host = dos::host_path(config::logfile);
    if (!host)
        return s;
    // Followed as the run's open follows it.
    dos::file_id id = dos::id_of(*host, true);
    // Stays unset on the two good outcomes, which return on their own. The branches that set it
    // all go on to the end, where `sound` is cleared once for them.
    std::string_view fault;
    // A log that is absent is tested apart from one whose lookup failed. The first is fine as long
    // as its directory can take a new file; the second says nothing about the file, so the error
    // itself is shown.
    if (dos::absent(id)) {
        std::string dir, name;
        dos::split_host(*host, dir, name);
        if (!dos::is_directory(dir.empty() ? "." : dir))
            fault = msg_log_no_dir;
        else if (!dos::can_create_in(dir))
            fault = msg_log_dir_not_writable;
        else
            return s + std::string(msg_log_new);
    } else if (!id.exists) {
        sound = false;
        return s + format(msg_log_unseen, {strerror(id.error)});
    } else if (!id.regular) {
        fault = msg_log_not_plain;
    } else if (!dos::can_write_file(*host)) {
        fault = msg_log_not_writable;
    } else {
        return s + std::string(msg_log_writable);
    }
    sound = false;
    return s + std::string(fault);
}

// Called before the result of the load is looked at, so a sysop whose configuration cannot be
// opened still sees which directories were used.
void report_start(console& con) {
    con.say(msg_program_dir, {config::path});
    con.say(msg_current_dir, {dos::current_dir()});
}

// Not faults: the run goes on without these lines, but a sysop who wrote
// them meant something by them.
void report_ignored(console& con) {
    std::string ini = config::path + "QEL-TIC.INI";
    for (const config::ignored_line& l : config::ignored.blank_headers)
        con.say(msg_blank_header, {std::to_string(l.number), ini, printable(l.text)});
    for (const std::string& w : config::ignored.warnings) con.say(w);
}

// The budget of the readings, where any area reads archives.
std::string diz_seconds_shown() {
    // Asked of each area rather than of config::diz, as an area's own word can turn the readings
    // on while [OPTIONS] has them off. With no such area the result is empty and the DIZ line ends
    // without a budget.
    bool reads = std::any_of(config::areas.begin(), config::areas.end(),
                             [](const config::arearec& ar) { return bbsfiles::diz_on(ar); });
    if (!reads)
        return {};
    // Zero stands for no limit, not for no time, so it needs words of its own. A value of 30 gives
    // "; DIZSECONDS 30".
    if (config::diz_seconds == 0)
        return std::string(msg_diz_no_limit);
    return format(msg_diz_seconds, {std::to_string(config::diz_seconds)});
}

// An empty value leaves the key alone, with no blank after it.
std::string key_and_value(std::string_view key, const std::string& value) {
    return value.empty() ? std::string(key) : std::string(key) + " " + printable(value);
}

// `value` is set only when the setting's text was unclear, and `on` is the reading in force.
// CHECKCRC with the value "maybe" and a reading of off gives "Warning: CHECKCRC maybe is neither
// yes nor no, so it is off".
void warn_unclear(console& con, std::string_view key, const std::optional<std::string>& value,
                  bool on) {
    if (value)
        con.say(msg_switch_unclear, {key_and_value(key, *value), on ? "on" : "off"});
}

std::string_view overwrite_reason(config::overwrite_word w) {
    switch (w) {
        case config::overwrite_word::holds_y:
            return msg_holds_y;
        case config::overwrite_word::holds_n:
            return msg_holds_n;
        // Leaves the switch for the return below it. There is no default case, so a compiler that
        // checks switches over enums can point out a new overwrite_word without a text.
        case config::overwrite_word::holds_neither:
            break;
    }
    return msg_holds_neither;
}

// Prints one line for each setting, with a warning about an unclear value just ahead of the line
// it concerns. It needs no usable [AREAS] table: run_check calls it before it turns away one that
// is empty or too long.
void report_settings(console& con, bbsfiles::run_memory& memory, bool& sound) {
    con.say(msg_data_dir, {config::datadir, where(config::datadir, sound, place::directory)});
    // An empty ticdir means the current directory. What is printed is the value as written, while
    // the lookups below work on config::ticdir.
    std::string ticdir = config::ticdir.empty() ? std::string(msg_current) : config::ticdir_written;
    std::string ticdir_where = where(config::ticdir, sound, place::inbound);
    // Every delivery is refused then, as its ticket's line says.
    if (bbsfiles::own_directory(memory, config::ticdir)) {
        sound = false;
        // Added to what where() said and not put in its place, so one TICDIR line can carry two
        // faults.
        ticdir_where += msg_own_directory;
    }
    con.say(msg_ticdir, {ticdir, ticdir_where});
    if (const auto& v = config::allow_overwrite_unplain)
        con.say(msg_overwrite_unplain,
                {key_and_value("ALLOWOVERWRITE", *v), config::allow_overwrite ? "on" : "off",
                 overwrite_reason(config::overwrite_reading(*v))});
    con.say(msg_overwrite, {config::allow_overwrite ? "on" : "off"});
    warn_unclear(con, "CHECKCRC", config::checkcrc_unclear, config::checkcrc);
    con.say(msg_checkcrc, {config::checkcrc ? "on" : "off"});
    warn_unclear(con, "DIZ", config::diz_unclear, config::diz);
    // Whether archives can be read at all is tested first: in a build without libarchive the line
    // says off whatever config::diz holds.
    con.say(msg_diz, {!dos::archives_readable() ? std::string(msg_diz_unbuilt)
                      : config::diz             ? format(msg_diz_on, {dos::archive_library()})
                                                : std::string("off"),
                      diz_seconds_shown()});
    con.say(msg_uploader, {printable(config::uploader)});
    if (!config::logfile.empty())
        con.say(msg_logfile, {config::logfile, log_where(sound)});
    // A header with no link under it refuses every ticket.
    if (config::links_present && config::links.empty())
        sound = false;
    // There are three cases: no [LINKS] section lets any link in, a section with links shows their
    // number, and a section without one is the fault noted just above.
    con.say(msg_links, {!config::links_present ? std::string(msg_links_any)
                        : config::links.empty()
                            ? std::string(msg_links_none)
                            : format(msg_links_listed, {std::to_string(config::links.size())})});
    // Every line of [DRIVES] is tested, whether or not a path uses its drive, so a missing
    // directory is a fault even for a drive nothing refers to. `dir` is already a host path and
    // does not go through where().
    for (const auto& [letter, dir] : config::drive_lines) {
        bool exists = dos::is_directory(dir);
        if (!exists)
            sound = false;
        con.say(msg_drive, {std::string(1, letter), dir, exists ? msg_exists : msg_missing});
    }
    report_baddir(con, judge_baddir(memory), sound);
}

// True as soon as [OPTIONS] or a single area asks for Replaces lines. It decides whether missing
// links matter and whether the areas' lines speak of Replaces at all.
bool replaces_asked() {
    return config::replaces ||
           std::any_of(config::areas.begin(), config::areas.end(),
                       [](const config::arearec& ar) { return bbsfiles::replaces_wanted(ar); });
}

void report_replaces(console& con, bool& sound) {
    warn_unclear(con, "REPLACES", config::replaces_unclear, config::replaces);
    // A missing [LINKS] section counts here just like an empty one. The Links line calls the
    // missing section "any", which is sound for taking tickets, but Replaces lines are honoured
    // only with a link listed.
    bool no_links = !config::links_present || config::links.empty();
    std::string_view fault;
    if (replaces_asked() && no_links) {
        sound = false;
        fault = msg_replaces_no_links;
    }
    // The fault can follow "off" as well: that happens when [OPTIONS] leaves REPLACES off but an
    // area asks for it and no link is listed.
    con.say(msg_replaces, {config::replaces ? "on" : "off", fault});
}

// Whether the area honours Replaces lines, once any setting speaks of them.
std::string area_replaces(const config::arearec& ar, bool& sound) {
    // Where nobody asks for Replaces lines, the areas stay silent about them. An area with
    // NOREPLACES is the exception: its sysop wrote the word and gets to see that it took effect.
    if (!replaces_asked() && !ar.has_option("NOREPLACES"))
        return {};
    // Wanting and having are told apart: replaces_wanted is what the settings ask for, replaces_on
    // what the area gets. An area that asks in vain is a fault, while one that never asked is
    // plainly "off".
    if (bbsfiles::replaces_wanted(ar) && !bbsfiles::replaces_on(ar)) {
        sound = false;
        return std::string(msg_area_replaces_no_links);
    }
    return format(msg_area_replaces, {bbsfiles::replaces_on(ar) ? "on" : "off"});
}

// An unknown word is a warning and leaves `sound` alone. The caller prints these after the area's
// own line, also for an area it gives up on early, so no misspelt option goes unseen.
void report_area_options(console& con, const config::arearec& ar) {
    for (const std::string& word : ar.options)
        if (!config::known_area_option(word))
            con.say(msg_unknown_area_option, {printable(word)});
}

// The BBS looks for the .EXT file under its listing's spelling only; a run
// renames a lone other one there, but of two it can only use the right one.
std::string ext_spellings_of(const std::string& listing_host, bool& sound) {
    bbsfiles::ext_names n = bbsfiles::find_ext_names(listing_host);
    std::vector<std::string> all = n.others;
    // The spelling the BBS looks for goes first, so it also leads the printed names. With
    // NODELIST.EXT wanted and nodelist.ext beside it, the text reads "under 2 spellings:
    // NODELIST.EXT and nodelist.ext (a run uses NODELIST.EXT)".
    if (n.wanted_exists)
        all.insert(all.begin(), n.wanted);
    if (all.size() > 1) {
        sound = false;
        std::string names;
        for (const std::string& a : all) names += (names.empty() ? "" : " and ") + a;
        return format(msg_ext_spellings, {std::to_string(all.size()), names,
                                          n.wanted_exists ? n.wanted : n.others.front()});
    }
    // At most one spelling is left here. If it is the wanted one, or there is no file at all,
    // there is nothing to say; a lone other one is only announced, as the next update renames it.
    if (!n.wanted_exists && !n.others.empty())
        return format(msg_ext_respelled, {n.others.front(), n.wanted});
    return {};
}

// "; 12 of 500 files", and in `full` the warning of a directory at or past
// its maxfiles. No fault: the run goes on filing there.
std::string maxfiles_of(const bbsfiles::directory_lookup& d, uint32_t count, std::string& full) {
    std::string n = std::to_string(count), most = std::to_string(d.maxfiles);
    // Zero means no limit and must be handled before the comparisons, or an empty directory
    // without a limit would count as full. With a maximum of 500, a count of 500 sets msg_full,
    // 501 sets msg_past_full, and 499 leaves `full` empty.
    if (d.maxfiles == 0)
        return format(msg_no_maxfiles, {text::counted(count, "file", "files")});
    if (count == d.maxfiles)
        full = format(msg_full, {d.path, text::counted(count, "file", "files")});
    else if (count > d.maxfiles)
        full = format(msg_past_full, {d.path, n, most});
    return format(msg_maxfiles, {n, text::counted(d.maxfiles, "file", "files")});
}

// A cut a run left beside the listing: what the next update does with it.
std::string cut_of(bbsfiles::planned_listing& l, bool& sound) {
    // A plan without a host path has no place to look for a cut, so cut_left is not asked.
    std::optional<std::string> cut =
        l.plan.host.empty() ? std::nullopt : bbsfiles::cut_left(l.plan.host);
    // Judging a cut needs the listing open. If it could not be opened, the area's line already
    // carries that fault and nothing is added here.
    if (!cut || !l.f.is_open())
        return {};
    switch (bbsfiles::judge_cut(l.f, l.plan.host)) {
        case bbsfiles::cut_outlook::none:
            return {};
        case bbsfiles::cut_outlook::completes:
            return format(msg_cut_left, {*cut});
        case bbsfiles::cut_outlook::unaccountable:
            sound = false;
            return format(msg_cut_stuck, {*cut});
        case bbsfiles::cut_outlook::unreadable:
            // Leaves the switch for the fault below, which speaks of the leftover file itself and
            // not of the listing.
            break;
    }
    sound = false;
    return format(msg_cut_unreadable, {*cut});
}

// An [AREAS] line as the table holds it.
std::string area_line(const config::arearec& ar) {
    std::string s = ar.wwiv_filename + " " + ar.fido_areaname;
    for (const std::string& o : ar.options) s += " " + o;
    return printable(s);
}

// getarea serves a tag from its first line; a later one with the same tag
// never gets a ticket.
void report_repeated_tag(console& con, size_t slot) {
    // Looks only at the slots before this one, so the warning appears at the later, ignored line.
    // Tags are compared without regard to case, and the search stops at the first match: a third
    // line with the same tag is again set against the first, the one in use.
    const config::arearec& ar = config::areas[slot];
    if (ar.fido_areaname.empty())
        return;
    for (size_t i = 0; i < slot; ++i) {
        const config::arearec& first = config::areas[i];
        if (text::equal_nocase(first.fido_areaname, ar.fido_areaname)) {
            con.say(msg_repeated_tag,
                    {printable(first.fido_areaname), area_line(first), area_line(ar)});
            return;
        }
    }
}

// Each used area's line is built piece by piece in `line` and printed once, followed by its
// unknown options and the warning of a full directory. The order of the appended parts is the
// order the sysop reads.
void report_areas(console& con, bbsfiles::run_memory& memory, bool& sound) {
    con.say(msg_areas);
    for (size_t slot = 0; slot < config::areas.size(); ++slot) {
        const config::arearec& ar = config::areas[slot];
        // Both names are empty in a slot that a comment line left behind. It is shown and not
        // passed over, because it still takes up a place in the table.
        if (ar.wwiv_filename.empty() && ar.fido_areaname.empty()) {
            con.say(msg_unused_entry);
            continue;
        }
        report_repeated_tag(con, slot);
        std::string head = format(msg_area_head, {printable(ar.fido_areaname), ar.wwiv_filename});
        // The area's refusals as the run judges them for each of its tickets.
        bbsfiles::area_directory area = bbsfiles::judge_area(memory, ar);
        using refusal = bbsfiles::area_directory::refusal;
        const bbsfiles::directory_lookup& d = area.d;
        // Without a readable DIRS.DAT or a matching record there is no directory or listing to
        // look into, so the area ends here, after its options. The two refusals further down know
        // their directory, and the report goes on.
        if (area.why == refusal::no_table || area.why == refusal::table_unread) {
            sound = false;
            con.say(area.why == refusal::no_table ? msg_no_dirs : msg_dirs_unread,
                    {head, config::datadir + "DIRS.DAT"});
            report_area_options(con, ar);
            continue;
        }
        if (area.why == refusal::no_record) {
            sound = false;
            con.say(msg_no_record, {head});
            report_area_options(con, ar);
            continue;
        }
        // where() can clear `sound` on its own. The refusals tested after it are about the path as
        // the BBS has it and are added to what where() said about the host.
        std::string line = format(
            msg_area_dir, {head, d.name, d.path, where(d.path, sound, place::bbs_directory)});
        if (area.why == refusal::no_separator) {
            sound = false;
            line += msg_no_separator;
        } else if (area.why == refusal::own_directory) {
            sound = false;
            line += msg_own_directory;
        }
        std::string full;
        // Opened as the update opens it, so a listing it could not write shows.
        bbsfiles::planned_listing planned = bbsfiles::plan_listing(memory, ar, nullptr);
        const bbsfiles::listing_plan& l = planned.plan;
        // Declared ahead of the chain because the second condition fills it: report_listing runs
        // only when the listing could be opened for update.
        bbsfiles::listing_report r;
        if (l.problem.refused) {
            sound = false;
            line += planned.f.error() == ENOENT
                        ? format(msg_listing_missing, {l.path})
                        : format(msg_listing_not_open, {l.path, strerror(planned.f.error())});
        } else if ((r = bbsfiles::report_listing(planned.f)).header.what !=
                   bbsfiles::listing_scan::not_found) {
            // The scan looks for no entry in particular, so not_found is the good outcome: the
            // header was read and the records were gone through. Anything else means there is no
            // header or the listing could not be read.
            sound = false;
            line +=
                format(r.header.what == bbsfiles::listing_scan::no_header ? msg_listing_no_header
                                                                          : msg_listing_unreadable,
                       {l.path});
        } else {
            line += format(msg_listing_entries,
                           {l.path, text::counted(r.header.claimed, "entry", "entries")});
            if (r.behind > 0)
                line += format(msg_listing_behind, {text::counted(r.behind, "record", "records")});
            for (const std::string& name : r.both_forms) line += format(msg_listing_both, {name});
            // The header's time is decoded from its stored byte order before it is compared. An
            // older time is pointed out but is no fault, as the next update of the listing
            // corrects it.
            if (bbsfiles::le32(r.header.header.daten) < r.newest)
                line += msg_header_behind;
            // What is wrong with the .EXT file's content and which spellings it has are separate
            // questions. ext_spellings_of is therefore asked whatever this reading finds, and one
            // line can show both.
            bbsfiles::ext_file e = bbsfiles::read_ext(memory, l.ext, {}, {});
            if (e.what == bbsfiles::ext_file::broken || e.what == bbsfiles::ext_file::unreadable) {
                sound = false;
                line += format(msg_ext_broken, {l.ext});
            } else if (e.what == bbsfiles::ext_file::not_plain) {
                sound = false;
                line += format(msg_ext_not_plain, {l.ext});
            }
            line += ext_spellings_of(l.host, sound);
            // The count comes from the header, so this stands in the branch where the header was
            // read. `full` is filled on the way and printed below as a line of its own.
            line += maxfiles_of(d, r.header.claimed, full);
        }
        // Run for every area that got this far, also after a listing fault; cut_of returns nothing
        // by itself when the listing is not open.
        line += cut_of(planned, sound);
        line += area_replaces(ar, sound);
        // An area word that turns DIZ the other way than [OPTIONS].
        if (dos::archives_readable() && bbsfiles::diz_on(ar) != config::diz)
            line +=
                format(msg_area_diz, {config::diz ? "off" : "on", config::diz ? "NODIZ" : "DIZ"});
        con.say("%s\n", {line});
        report_area_options(con, ar);
        if (!full.empty())
            con.say(full);
    }
}

// The run's verdict on one ticket, in words.
std::string describe(const verdict& v, const findings& f) {
    // Settles what the ticket alone decides: every case but `file` returns at once. Only a ticket
    // to be filed goes on to the findings, which can still refuse it.
    switch (v.what) {
        case verdict::gone:
            return std::string(msg_gone);
        case verdict::unreadable:
            return format(msg_skip, {v.line});
        case verdict::skip:
            return format(msg_skip, {v.line});
        case verdict::abort:
            return format(msg_abort, {v.line});
        case verdict::file:
            break;
    }
    // A refusal that shows only once the findings are in reads "skip:" as well, so the sysop sees
    // one form whichever stage refused the ticket.
    if (found_refusal(f))
        return format(msg_skip, {found_line(f)});
    std::string action = v.placement.what == bbsfiles::placement_plan::already_placed
                             ? format(msg_complete, {v.placement.directory})
                             : format(msg_file_into, {v.placement.directory});
    const bbsfiles::listing_scan& s = f.listing.scan;
    // Has to come before the note on the description: an entry left as it is gets no new text, so
    // there is none to announce.
    if (f.listing.unchanged)
        return format(msg_leaving, {action, std::to_string(s.index), f.listing.path});
    std::string ext;
    // The first source that has something wins: the ticket's own extended description, then
    // FILE_ID.DIZ, then the reason there is none. Lines are counted as newlines plus one, so
    // "a\nb\nc", with two newlines, is 3 lines. A ticket with just a plain description leaves
    // `ext` empty.
    if (std::optional<std::string> text = bbsfiles::extended_description(v.t))
        ext = format(msg_with_ext, {text::counted(std::count(text->begin(), text->end(), '\n') + 1,
                                                  "line", "lines")});
    else if (!f.diz.lines.empty())
        ext = format(msg_from_diz, {text::counted(f.diz.lines.size(), "line", "lines")});
    else if (f.diz.passed_over)
        ext = msg_diz_passed_over;
    else if (!bbsfiles::has_description(v.t))
        ext = msg_no_description;
    if (s.what == bbsfiles::listing_scan::found)
        return format(msg_replacing, {action, std::to_string(s.index), f.listing.path, ext});
    return format(msg_adding, {action, f.listing.path, ext});
}

// What the run would retire for the ticket, and the Replaces lines it would ignore.
void report_retiring(console& con, const verdict& v, const findings& f) {
    // A ticket that is not filed retires nothing, so its Replaces lines are not mentioned either.
    // The test is the one describe() makes, which keeps the two outputs in step.
    if (v.what != verdict::file || found_refusal(f))
        return;
    for (const std::string& line : v.replaces.ignored) con.say(msg_would_say, {line});
    for (const bbsfiles::retiree& r : f.retiring.entries) {
        // An entry that matched but is kept is explained with kept_line; the others are named with
        // the pattern that catches them.
        if (r.kept)
            con.say(msg_would_say, {bbsfiles::kept_line(r)});
        else
            con.say(msg_would_remove, {r.name, printable(r.pattern)});
    }
    for (const std::string& name : f.retiring.newer)
        con.say(msg_would_say, {bbsfiles::newer_line(name, delivery_of(v, f))});
}

// Plays the next run through without touching the disk: every ticket is judged in the order of the
// search, its effect is remembered for those after it, and its result is added to the totals.
void report_tickets(console& con, bbsfiles::run_memory& memory, bool& sound) {
    // An empty ticdir leaves just "*.TIC", which is the current directory. A failed search is told
    // apart from one that found nothing: the first is a fault, the second prints "(none)" and
    // totals of zero.
    dos::file_search search = dos::search_files(config::ticdir + "*.TIC");
    // The run ends before its first ticket then: there is no list to show.
    if (!search.searched) {
        sound = false;
        con.say(msg_no_search, {search.problem});
        return;
    }
    con.say(msg_tickets);
    const std::vector<std::string>& names = search.names;
    if (names.empty())
        con.say(msg_no_tickets);
    baddir_setup bad = judge_baddir(memory);
    run_counts counts;
    // The tickets the run would hold for their commit: those filed since the
    // last one that waited. One that waits for any of them is judged on the
    // tree that commit leaves, which foresee has kept.
    std::vector<held_names> held;
    bool ended = false;  // a run stops at an abort, and takes up no more
    for (const std::string& name : names) {
        judgement j = judge(memory, name);
        // Has to follow judge and precede the next ticket: it records in `memory` what this one
        // would leave behind. Without it, two tickets for the same listing would both be judged on
        // the listing as it is now.
        foresee(memory, j);
        const verdict& v = j.v;
        const findings& f = j.found;
        std::string after;
        if (std::optional<size_t> earlier = waits_for(held, v.t.filename)) {
            // The name is taken before `held` is emptied, as it is read from there. All held
            // tickets go, not just the one waited for, because one commit settles them together:
            // with A.TIC and B.TIC held and C.TIC waiting for A.TIC, only C.TIC can be held
            // afterwards.
            after = format(msg_after, {held[*earlier].ticket_name});
            held.clear();
        }
        con.say(msg_ticket,
                {name, printable(v.t.area), printable(v.t.filename), after, describe(v, f)});
        report_retiring(con, v, f);
        // Only a refused ticket can be moved away. The others get an empty plan, so that the two
        // calls below need no case of their own.
        bad_move m = is_refusal(v, f) ? plan_move(bad, v) : bad_move{};
        report_move(con, m);
        ticket_result r = foreseen_result(v, f, m);
        // Only a ticket that would be filed has a commit others may wait for, so refused and
        // aborted ones are never held.
        if (r == ticket_result::filed)
            held.push_back(held_by(v));
        // Tickets after an abort are still listed with their verdicts, but the run would not reach
        // them, so they stay out of the totals. The aborting ticket itself is counted, as `ended`
        // is set after the add.
        if (ended)
            continue;
        counts.add(r);
        ended = r == ticket_result::aborted;
    }
    con.say(msg_next_run, {std::to_string(counts.filed), std::to_string(counts.waiting),
                           std::to_string(counts.moved)});
}

}  // namespace

// Returns 0 for a sound setup and 1 for any fault, including a configuration that cannot be
// loaded.
int run_check(console& con) {
    // A shared run lock: a check never sees a run half done, and never
    // creates the lock file.
    dos::run_lock lock;
    // Taken before the configuration is read, so the settings, the areas and the tickets are all
    // looked at under the same lock.
    lock.take(config::path, false);
    config::load_result loaded = config::load_data();
    report_start(con);
    // With the configuration unread there are no settings to report, so the check ends here. An
    // [AREAS] table that is empty or too long is left until after the settings, which are valid by
    // then and worth showing.
    if (loaded.what == config::load_result::cannot_open ||
        loaded.what == config::load_result::cannot_read) {
        con.say(loaded.what == config::load_result::cannot_open ? msg_cannot_open : msg_cannot_read,
                {loaded.path, strerror(loaded.error)});
        return 1;
    }
    report_ignored(con);
    bool sound = true;
    // What the check learns of the BBS's files, as a run keeps it.
    dos::dir_indexes names;
    // One memory serves all the reports. The tickets have to come last, since foresee changes it
    // as they are played through; the areas are thus described as they stand now and not as the
    // next run would leave them.
    bbsfiles::run_memory memory;
    report_settings(con, memory, sound);
    report_replaces(con, sound);
    if (loaded.what != config::load_result::loaded) {
        con.say(loaded.what == config::load_result::areas_empty ? msg_areas_empty
                                                                : msg_areas_too_many);
        return 1;
    }
    report_areas(con, memory, sound);
    report_tickets(con, memory, sound);
    // Stands after every report, as each of them may still clear the flag. The closing line and
    // the exit status come from the same value and so agree.
    con.say(sound ? msg_sound : msg_faults);
    return sound ? 0 : 1;
}

}  // namespace driver
