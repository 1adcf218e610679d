// Start-up and the scan of the inbound directory.
#include "driver/run.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/ext.h"
#include "bbsfiles/listing_index.h"
#include "config/config.h"
#include "dos/archive_member.h"
#include "dos/console.h"
#include "dos/dos_file.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/run_lock.h"
#include "driver/baddir.h"
#include "driver/check.h"
#include "driver/full_dirs.h"
#include "driver/run_counts.h"
#include "driver/ticket_run.h"

namespace driver {

using dos::console;
using dos::format;
namespace {

constexpr std::string_view msg_no_lock = "Could not lock %s, aborting\n";
constexpr std::string_view msg_no_log = "Could not open log %s\n";
constexpr std::string_view msg_stopped = "Stopped by signal %s\n";
constexpr std::string_view msg_no_memory_on = "Out of memory on %s, skipping\n";
constexpr std::string_view msg_no_memory = "qel-tic: out of memory\n";
constexpr std::string_view msg_dir_needs_value = "qel-tic: --dir needs a directory\n";
constexpr std::string_view msg_unknown_option = "qel-tic: unknown option %s (see --help)\n";
constexpr std::string_view msg_no_such_dir = "qel-tic: --dir %s: no such directory\n";
constexpr std::string_view msg_cannot_open = "qel-tic: cannot open %s: %s\n";
constexpr std::string_view msg_cannot_read = "qel-tic: cannot read %s: %s\n";
constexpr std::string_view msg_start_here =
    "qel-tic: CONFIG.DAT is read from %s (the program's own directory, or the one --dir names); "
    "put the program there or name the BBS directory with --dir\n";
constexpr std::string_view msg_no_close = "Could not close %s\n";
constexpr std::string_view msg_few_descriptors =
    "qel-tic: too few file descriptors (%s, need %s)\n";
constexpr std::string_view msg_no_search = "qel-tic: cannot search the inbound directory %s: %s\n";
constexpr std::string_view msg_baddir_unusable = "BADDIR %s cannot be used (%s), ignored\n";
constexpr std::string_view msg_run_ended = "Run ended: %s filed, %s waiting, %s moved, %s failed\n";
constexpr std::string_view msg_areas_empty = "qel-tic: the area table in %s is empty\n";
constexpr std::string_view msg_areas_too_many =
    "qel-tic: the area table in %s has more than 478 lines\n";

constexpr std::string_view usage =
    "Usage: qel-tic [--check] [--dir DIR] [--help] [--version]\n"
    "\n"
    "Files every delivery waiting in the inbound directory (a file and its .TIC\n"
    "ticket) into the BBS directory that serves its area, and enters it into\n"
    "that directory's listing. Settings come from QEL-TIC.INI and CONFIG.DAT in\n"
    "the program's own directory.\n"
    "\n"
    "  --check        report the setup and what a run would do; change nothing\n"
    "  --dir DIR      take CONFIG.DAT, QEL-TIC.INI and the run lock from DIR\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 done, 3 inbound directory cannot be searched, 4 done but a\n"
    "failure of the host met (a \"Could not\" line), 10 DIRS.DAT missing or no\n"
    "run lock, 255 settings not loaded or out of memory, 128 + N stopped by\n"
    "signal N; with --check 0 sound, 1 setup faults; 2 usage error.\n";

struct options {
    bool check = false;
    bool help = false;
    bool version = false;
    bool has_dir = false;
    std::string dir;
    bool usable = true;  // false: a usage error, which `error` says
    std::string error;
};

// Options are recognised anywhere; other arguments are ignored, since
// mailers' hooks often pass some and a delivery must be filed regardless. An
// argument that begins with "-" but is no option is a usage error: a typo
// (-check, -c) must not turn a check into a real run.
options parse(int argc, char** argv) {
    options o;
    auto unusable = [&o](std::string line) {
        o.usable = false;
        o.error = std::move(line);
        return o;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--check") {
            o.check = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version" || a == "-V") {
            o.version = true;
        } else if (a == "--dir") {
            if (i + 1 >= argc)
                return unusable(std::string(msg_dir_needs_value));
            o.has_dir = true;
            o.dir = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return unusable(format(msg_unknown_option, {a}));
        }
    }
    return o;
}

// The status tells a service manager the run ended as it was asked to.
int stopped(console& con, int sig) {
    con.say(msg_stopped, {std::to_string(sig)});
    return 128 + sig;
}

// Standard error, since a run from cron or a hook has its standard output
// read, if at all, as the record of what was filed.
std::string why_not_loaded(const config::load_result& r) {
    switch (r.what) {
        case config::load_result::cannot_read:
            return format(msg_cannot_read, {r.path, strerror(r.error)});
        case config::load_result::cannot_open: {
            std::string line = format(msg_cannot_open, {r.path, strerror(r.error)});
            // Started by a bare name through PATH, the program looks beside
            // its real binary, which need not be where the sysop stands: it
            // says where it looked.
            if (r.error == ENOENT && r.path == config::path + "CONFIG.DAT")
                line += format(msg_start_here, {config::path});
            return line;
        }
        case config::load_result::areas_empty:
            return format(msg_areas_empty, {r.path});
        case config::load_result::areas_too_many:
            return format(msg_areas_too_many, {r.path});
        case config::load_result::loaded:
            break;
    }
    return {};
}

int run_unguarded(int argc, char** argv, std::ostream& out, std::ostream& err) {
    dos::guard_standard_streams();
    options opt = parse(argc, argv);
    if (!opt.usable) {
        err << opt.error << std::flush;
        return 2;
    }
    if (opt.help) {
        out << usage << std::flush;
        return 0;
    }
    if (opt.version) {
        out << "qel-tic " << QEL_VERSION << "\n"
            << (dos::archives_readable()
                    ? "FILE_ID.DIZ read with " + dos::archive_library()
                    : std::string("built without libarchive: no FILE_ID.DIZ read"))
            << "\n"
            << std::flush;
        return 0;
    }
    if (opt.has_dir) {
        config::path = opt.dir;
        if (config::path.empty() || (config::path.back() != '/' && config::path.back() != '\\'))
            config::path += '/';
        std::optional<std::string> dir = dos::host_path(config::path);
        if (!dir || !dos::is_directory(*dir)) {
            err << format(msg_no_such_dir, {opt.dir}) << std::flush;
            return 2;
        }
    } else {
        config::path = dos::program_dir(argc > 0 ? argv[0] : nullptr);
    }
    dos::ignore_file_size_signal();
    console con(out);
    if (opt.check)
        return run_check(con);

    // Below the descriptors a run and one ticket need, no ticket could be
    // filed: the run says so, before it takes or changes anything, rather
    // than refuse every ticket for a reason it cannot name.
    size_t need = 0;
    if (room_for_a_run(dos::open_file_limit(), need) == descriptor_room::too_few) {
        err << format(msg_few_descriptors,
                      {std::to_string(dos::open_file_limit()), std::to_string(need)})
            << std::flush;
        return 3;
    }
    // Caught from here on: a stop ends a wait for the lock at once, and a
    // ticket under way is finished or left whole before the run ends.
    dos::stop_signals stopping;
    // The settings first: a program started from the wrong directory must
    // leave no lock file there. Reading them takes nothing a run changes.
    config::load_result loaded = config::load_data();
    if (loaded.what != config::load_result::loaded) {
        err << why_not_loaded(loaded) << std::flush;
        return 255;
    }
    std::string lock_path = config::path + std::string(dos::lock_file_name);
    dos::run_lock lock;
    if (!lock.take(config::path, true)) {
        if (int sig = dos::stop_requested())
            return stopped(con, sig);
        con.say(msg_no_lock, {lock_path});
        return 10;
    }
    if (!config::logfile.empty()) {
        dos::file log = dos::open_append(config::logfile);
        if (log.is_open())
            con.set_log(std::move(log));
        else
            con.say(msg_no_log, {config::logfile});
    }
    dos::file_search search = dos::search_files(config::ticdir + "*.TIC");
    const std::vector<std::string>& names = search.names;
    // A run that finds nothing because it cannot look is no run that found nothing.
    if (!search.searched) {
        std::string line = format(msg_no_search, {config::ticdir, search.problem});
        err << line << std::flush;
        con.log_only("%s", {line});
        return 3;
    }
    // What this run learns of the BBS's files lives as long as the run: an
    // earlier run in this process leaves nothing it has to be trusted for.
    run_state run;
    run.files.lock = &lock;
    if (!names.empty())
        run.baddir = judge_baddir(run.files);
    if (run.baddir.set && !run.baddir.usable()) {
        con.say(msg_baddir_unusable, {config::baddir, why_unusable(run.baddir)});
        run.baddir = {};
    }
    run_counts counts;
    int status = 0;
    ticket_batch batch;
    std::vector<ticket_result> done;
    auto tally = [&] {
        for (ticket_result r : done) {
            counts.add(r);
            if (r == ticket_result::aborted)
                status = 10;
        }
        done.clear();
    };
    for (const std::string& name : names) {
        // A stop during a group's copies commits the copies made, below.
        if (dos::stop_requested())
            break;
        try {
            batch.take(run, name, con, done);
        } catch (const std::bad_alloc&) {
            // Whatever it had open is closed and its temporary gone; it
            // waits whole for a run with more memory.
            con.say(msg_no_memory_on, {name});
            ++counts.waiting;
        }
        tally();
        if (status == 10)
            break;
    }
    try {
        batch.commit(run, con, done);
    } catch (const std::bad_alloc&) {
        // Cut off like a run stopped short: the next run completes it.
        err << msg_no_memory << std::flush;
        counts.waiting += static_cast<unsigned>(batch.drop());
    }
    tally();
    if (int sig = dos::stop_requested(); sig != 0 && status == 0)
        status = stopped(con, sig);
    if (counts.taken())
        con.log_only(msg_run_ended, {std::to_string(counts.filed), std::to_string(counts.waiting),
                                     std::to_string(counts.moved), std::to_string(con.failures())});
    // The run's last line is written: a close that
    // fails is told, though nothing waits on it.
    if (!lock.release())
        con.say(msg_no_close, {lock_path});
    // Only where nothing graver ends the run: a stop or a missing DIRS.DAT
    // already asks for what a failure would.
    if (status == 0 && con.failures() > 0)
        status = 4;
    return status;
}

}  // namespace

int run(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // Memory can run out anywhere, a lock held or not: never end without a word.
    try {
        return run_unguarded(argc, argv, out, err);
    } catch (const std::bad_alloc&) {
        err << msg_no_memory << std::flush;
        return 255;
    }
}

}  // namespace driver
