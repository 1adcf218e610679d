// Placement of a delivered file into its BBS directory. The source is found
// and opened before the destination is touched, so a missing or unreadable
// delivery never empties a file already in the BBS directory; the copy goes
// to a temporary and is renamed into place only once it is complete on disk.
#include "bbsfiles/placement.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "bbsfiles/dirs.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/dos_replace.h"
#include "dos/run_lock.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr std::string_view msg_invalid_name = "Invalid file name in %s, skipping\n";
// Why a name is invalid, in the log only, after that line.
constexpr std::string_view detail_not_83 = "not a DOS 8.3 name";
constexpr std::string_view detail_a_ticket = "names a ticket";
constexpr std::string_view detail_a_device = "a DOS device name";
constexpr std::string_view detail_run_file = "the run log or lock";
constexpr std::string_view msg_no_crc = "No Crc line in %s, skipping\n";
constexpr std::string_view msg_invalid_crc = "Invalid Crc line in %s, skipping\n";
constexpr std::string_view msg_no_dirs = "Could not open %s, aborting\n";
constexpr std::string_view msg_no_directory =
    "No directory found that uses filename of %s, skipping\n";
constexpr std::string_view msg_exists = "%s already exists in directory %s, not replacing\n";
constexpr std::string_view msg_no_create = "Could not create file %s, skipping\n";
constexpr std::string_view msg_no_source = "File specified in %s does not exist, skipping\n";
constexpr std::string_view msg_no_read = "Could not open %s for reading, skipping\n";
constexpr std::string_view msg_no_copy = "Could not copy %s to %s, skipping\n";
constexpr std::string_view msg_crc_mismatch = "%s does not match the Crc or Size in %s, skipping\n";
constexpr std::string_view msg_same_file =
    "%s in directory %s is the delivered file itself, skipping\n";
constexpr std::string_view msg_copied = "Finished copying file %s, updating directory entries\n";
constexpr std::string_view msg_own_directory = "%s is one of the BBS's own directories, skipping\n";
constexpr std::string_view msg_no_separator = "Directory path %s does not end in \\, skipping\n";

using dos::format;

// A transfer size, not a record size, so large files move in few system calls.
constexpr size_t block = 128 << 10;

uint32_t crc_update(uint32_t crc, const char* data, size_t n) {
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

// True when both files hold the same bytes; the CRC of the inbound bytes
// comes along, so CHECKCRC needs no second read.
bool identical(dos::file& src, dos::file& dst, uint64_t& length, uint32_t& crc) {
    uint64_t src_size, dst_size;
    if (!src.size(src_size) || !dst.size(dst_size) || src_size != dst_size)
        return false;
    dos::block_buffer buf(block), other(block);
    crc = 0;
    bool same = dos::each_block(src, buf, 0, length, [&](const char* a, size_t n, uint64_t offset) {
        crc = crc_update(crc, a, n);
        return dst.pread(other.data(), n, offset) == static_cast<long>(n) &&
               memcmp(a, other.data(), n) == 0;
    });
    return same && length == src_size && dst.size(dst_size) && dst_size == src_size;
}

bool crc_of(dos::file& src, uint32_t& crc, uint64_t& length) {
    crc = 0;
    dos::block_buffer buf(block);
    return dos::each_block(src, buf, 0, length, [&](const char* a, size_t n, uint64_t) {
        crc = crc_update(crc, a, n);
        return true;
    });
}

// Copies the whole source into `out`; false on any failed transfer or when
// the source's length changed from `seen` (taken just before) meanwhile.
bool copy_bytes(dos::file& src, const dos::file_id& seen, dos::file& out, bool with_crc,
                uint64_t& copied, uint32_t& crc) {
    if (!seen.exists)
        return false;
    uint64_t before = seen.size, after;
    crc = 0;
    dos::block_buffer buf(block);
    bool ok = dos::each_block(
        src, buf, 0, copied,
        [&](const char* a, size_t n, uint64_t) {
            if (with_crc)
                crc = crc_update(crc, a, n);
            return out.write_all(a, n);
        },
        before);
    return ok && src.size(after) && after == before && copied == before;
}

}  // namespace

// The run log and the run lock as a run first looked at them (each stat-ed
// once a run), and which directories are the data or program directory, so
// that a ticket does not stat them again.
struct own_memo {
    std::vector<std::pair<std::string, dos::file_id>> files;  // host path, as found
    std::map<std::string, bool> directories;
    // BBS directories a copy could be created in when a ticket looked: a
    // directory taken away later refuses the copy itself, with the line
    // this check would give.
    std::set<std::string> creatable;
};

void drop(own_memo* m) {
    delete m;
}

namespace {

own_memo& own(run_memory& m) {
    if (!m.own) {
        m.own.reset(new own_memo);
        for (const std::string& name :
             {config::logfile, config::path + std::string(dos::lock_file_name)}) {
            if (name.empty())
                continue;
            if (std::optional<std::string> host = dos::host_path(name))
                m.own->files.emplace_back(*host, dos::id_of(*host, true));
        }
    }
    return *m.own;
}

}  // namespace

// The run log and the run lock are the run's own files wherever they are
// kept; a copy renamed over either would take its place.
bool run_file(run_memory& m, const std::string& dest_host) {
    return run_file(m, dest_host, std::nullopt);
}

bool run_file(run_memory& m, const std::string& dest_host, std::optional<dos::file_id> seen) {
    dos::file_id entry = seen.value_or(dos::file_id{});
    bool looked = seen.has_value();
    for (const auto& [host, id] : own(m).files) {
        if (!id.exists) {
            // Not there when the run began: it may be by now, under this name.
            if (dos::names_same_file(dest_host, host))
                return true;
            continue;
        }
        if (!looked) {
            entry = dos::id_of(dest_host, false);
            looked = true;
        }
        if (dos::same_file(entry, id))
            return true;
    }
    return false;
}

namespace {

// The CHECKCRC rule, for every way the file's bytes are read: a plan that
// checks them holds the claim the bytes must meet.
bool claim_holds(const placement_plan& p, uint32_t crc, uint64_t length) {
    return !p.check_crc || ticket::claim_matches(p.claim, crc, length);
}

placement_plan skip_with(placement_plan p, std::string line, std::string_view detail = {}) {
    p.what = placement_plan::skip;
    p.line = std::move(line);
    p.log_detail = detail;
    return p;
}

}  // namespace

namespace {

bool can_create_in(run_memory& m, const std::string& host_dir) {
    std::set<std::string>& known = own(m).creatable;
    if (known.contains(host_dir))
        return true;
    if (!dos::can_create_in(host_dir))
        return false;
    known.insert(host_dir);
    return true;
}

}  // namespace

bool own_directory(run_memory& m, std::string_view dos_dir) {
    auto [at, added] = own(m).directories.try_emplace(std::string(dos_dir), false);
    if (added)
        at->second = own_directory_now(dos_dir);
    return at->second;
}

bool own_directory_now(std::string_view dos_dir) {
    std::optional<std::string> host = dos::host_path(dos_dir);
    if (!host)
        return false;
    dos::file_id dir = dos::id_of(*host, true);
    std::optional<std::string> data = dos::host_path(config::datadir);
    return (data && dos::same_file(dir, dos::id_of(*data, true))) ||
           dos::same_file(dir, dos::id_of(config::path.empty() ? "." : config::path, true));
}

bool deliverable_name(std::string_view filename) {
    return undeliverable_reason(filename).empty();
}

std::string_view undeliverable_reason(std::string_view filename) {
    if (!dos::valid_83_name(filename))
        return detail_not_83;
    if (dos::match_83("*.TIC", filename))
        return detail_a_ticket;
    if (dos::device_name(filename))
        return detail_a_device;
    return {};
}

area_directory judge_area(run_memory& m, const config::arearec& ar) {
    area_directory a;
    a.d = find_directory(m, ar.wwiv_filename);
    using refusal = area_directory::refusal;
    if (a.d.what == directory_lookup::no_table) {
        a.why = refusal::no_table;
        a.line = format(msg_no_dirs, {config::datadir + "DIRS.DAT"});
    } else if (a.d.what == directory_lookup::unread) {
        // The ticket is sound: it waits for a run that reads the table through.
        a.why = refusal::table_unread;
        a.line = format(msg_read_failed, {config::datadir + "DIRS.DAT"});
    } else if (a.d.what == directory_lookup::not_found) {
        a.why = refusal::no_record;
        a.line = format(msg_no_directory, {ar.wwiv_filename});
    } else if (!ends_in_separator(a.d.path)) {
        a.why = refusal::no_separator;
        a.line = format(msg_no_separator, {a.d.path});
    } else if (own_directory(m, a.d.path)) {
        // Filed into the data directory, a delivery could replace DIRS.DAT
        // or a listing.
        a.why = refusal::own_directory;
        a.line = format(msg_own_directory, {a.d.path});
    }
    return a;
}

namespace {

// --check: by the time the run judges this ticket, one before it may have
// retired the file at its destination, or put its own copy there, which
// holds that ticket's inbound bytes.
void foreseen_destination(const foreseen_tree& f, const std::string& host, dos::file_id& id,
                          std::string& bytes_at) {
    if (auto at = f.placed.find(host); at != f.placed.end()) {
        // A copy over a file keeps that file's permission bits.
        if (!id.exists) {
            id.exists = true;
            id.error = 0;
            id.mode = 0666;
        }
        id.regular = true;
        bytes_at = at->second;
    } else if (f.gone.contains(host)) {
        id = {};
        id.error = ENOENT;
    }
}

placement_plan plan_into(run_memory& m, const ticket::Ticket& t, std::string_view ticket_name,
                         const config::arearec& ar, placement_files& f) {
    placement_plan p;
    // The File value comes from a remote system and is joined onto directory
    // paths and later deleted: only a plain 8.3 name may pass. Nor may a
    // ticket: taking one as a file would strand the file it announces.
    if (std::string_view why = undeliverable_reason(t.filename); !why.empty())
        return skip_with(std::move(p), format(msg_invalid_name, {ticket_name}), why);
    if (config::checkcrc) {
        p.check_crc = true;
        p.claim = ticket::read_claim(t);
        if (p.claim.what != ticket::claim::valid) {
            std::string_view why =
                p.claim.what == ticket::claim::invalid_crc ? msg_invalid_crc : msg_no_crc;
            return skip_with(std::move(p), format(why, {ticket_name}));
        }
    }
    area_directory area = judge_area(m, ar);
    if (area.why == area_directory::refusal::no_table) {
        p.what = placement_plan::abort;
        p.line = std::move(area.line);
        return p;
    }
    if (area.why != area_directory::refusal::none)
        return skip_with(std::move(p), std::move(area.line));
    // Taken from the data directory, a ticket could have DIRS.DAT deleted.
    if (own_directory(m, config::ticdir))
        return skip_with(std::move(p), format(msg_own_directory, {config::ticdir}));
    const directory_lookup& d = area.d;
    p.directory = d.path;
    p.maxfiles = d.maxfiles;
    p.moving = true;
    p.dest = p.directory + t.filename;
    p.source = config::ticdir + t.filename;
    // The destination on the host: an existing file whose name equals it
    // with letters folded is the one the policy tests and a copy replaces;
    // otherwise the name the listing records, in upper case.
    std::optional<dos::host_file> dest = dos::resolve(p.dest, dos::new_name::upper);
    if (dest)
        p.dest_host = dest->path;
    // Every entry of that name counts as there: a link, FIFO or directory
    // stands in the way as a file does, and is never followed nor replaced.
    // One the lookups just found missing, even with letters folded, is not
    // asked for again.
    dos::file_id dest_id = dest && dest->what != dos::host_file::missing
                               ? dos::id_of(dest->path, false)
                               : dos::file_id{};
    std::string dest_bytes = p.dest_host;  // where the destination's bytes are read
    if (dest)
        foreseen_destination(m.foreseen, dest->path, dest_id, dest_bytes);
    if (dest && run_file(m, dest->path, dest_id))
        return skip_with(std::move(p), format(msg_own_directory, {p.dest}));
    // A destination that cannot be looked at may stand there: neither
    // replaced nor taken for missing.
    if (dest && dest->what != dos::host_file::missing && !dest_id.exists && !dos::absent(dest_id))
        return skip_with(std::move(p), format(msg_no_create, {p.dest}));
    p.dest_exists = dest_id.exists;
    // Resolved once: the open, the search and the removal at the end all
    // take the file these lookups found.
    std::optional<dos::host_file> source;
    f.src = dos::open_read_in(m.inbound, p.source, source);
    // --check: a ticket before this one of the same name would take the file.
    if (source && m.foreseen.gone.contains(source->path)) {
        source.reset();
        f.src = dos::file::failed(ENOENT);
    }
    if (source)
        p.source_host = source->path;
    p.src_id = f.src.id();
    // A run log kept in the inbound directory is no delivery: filing it
    // would take it away, and delete it. Opened without following a link,
    // the descriptor is the entry itself.
    if (source &&
        run_file(m, source->path, f.src.is_open() ? std::optional(p.src_id) : std::nullopt))
        return skip_with(std::move(p), format(msg_invalid_name, {ticket_name}), detail_run_file);
    dos::file dst;
    if (dest_id.regular && f.src.is_open())
        dst = dos::open_read(dest_bytes, false);
    // With the inbound directory and the BBS directory one and the same,
    // filing would end by deleting the only copy.
    if (dst.is_open() && dst.same_file(f.src))
        return skip_with(std::move(p), format(msg_same_file, {t.filename, p.directory}));
    // A copy that an interrupted run already renamed into place is the
    // delivery itself: finish the filing instead of refusing it for ever.
    uint32_t crc = 0;
    if (dst.is_open() && identical(f.src, dst, p.length, crc)) {
        if (!claim_holds(p, crc, p.length))
            return skip_with(std::move(p), format(msg_crc_mismatch, {t.filename, ticket_name}));
        p.what = placement_plan::already_placed;
        f.placed = std::move(dst);
        return p;
    }
    if (p.dest_exists && config::allow_overwrite == 0)
        return skip_with(std::move(p), format(msg_exists, {t.filename, p.directory}));
    if (!source || !dos::any_file(p.source, *source))
        return skip_with(std::move(p), format(msg_no_source, {ticket_name}));
    if (!f.src.is_open())
        return skip_with(std::move(p), format(msg_no_read, {p.source}));
    std::string dir, name;
    dos::split_host(p.dest_host, dir, name);
    // A file without any write permission is one DOS would not open for
    // writing; only a plain file that may be written is ours to replace.
    bool replaceable = !p.dest_exists || (dest_id.regular && (dest_id.mode & 0222) != 0);
    if (p.dest_host.empty() || !can_create_in(m, dir) || !replaceable)
        return skip_with(std::move(p), format(msg_no_create, {p.dest}));
    p.what = placement_plan::copy;
    return p;
}

}  // namespace

planned_placement plan_placement(run_memory& m, const ticket::Ticket& t,
                                 std::string_view ticket_name, const config::arearec& ar) {
    planned_placement out;
    out.plan = plan_into(m, t, ticket_name, ar, out.files);
    return out;
}

bool read_as_copied(const placement_plan& p, placement_files& f, const ticket::Ticket& t,
                    std::string_view ticket_name, std::string& line) {
    if (p.what != placement_plan::copy || !p.check_crc)
        return true;
    uint32_t crc = 0;
    uint64_t length = 0;
    // A read that fails here is the copy's to report when it is made.
    if (!crc_of(f.src, crc, length) || claim_holds(p, crc, length))
        return true;
    line = format(msg_crc_mismatch, {t.filename, ticket_name});
    return false;
}

namespace {

// Writes the copy beside its destination, under the temporary name `r`
// holds, and checks its bytes against the ticket's claim; nothing is
// flushed or renamed yet. False after the ticket's line.
bool write_copy(const placement_plan& p, placement_files& f, const ticket::Ticket& t,
                std::string_view ticket_name, dos::console& con, placed_copy& out,
                dos::replacement& r, dos::run_lock* lock) {
    if (p.dest_host.empty() || !r.create(p.dest_host, nullptr, !p.dest_exists, lock)) {
        con.say(msg_no_create, {p.dest});
        return false;
    }
    uint32_t crc = 0;
    // Taken before the first byte is read (the answer kept from the open
    // when nothing has been read since), so a rewrite in place while it is
    // copied shows as a change when the inbound file is deleted.
    out.src_id = f.src.id();
    if (!copy_bytes(f.src, out.src_id, r.out(), p.check_crc, out.length, crc)) {
        r.discard();
        con.say(msg_no_copy, {p.source, p.dest});
        return false;
    }
    if (!claim_holds(p, crc, out.length)) {
        r.discard();
        con.say(msg_crc_mismatch, {t.filename, ticket_name});
        return false;
    }
    // The delivered file's date, so a later delivery's date guard compares
    // like with like; a date ahead of now would hold every later Replaces
    // of the file back.
    int64_t sec = out.src_id.mtime_sec;
    long nsec = out.src_id.mtime_nsec;
    if (timespec now; timespec_get(&now, TIME_UTC) == TIME_UTC &&
                      (sec > now.tv_sec || (sec == now.tv_sec && nsec > now.tv_nsec))) {
        sec = now.tv_sec;
        nsec = now.tv_nsec;
    }
    if (!r.out().set_times(sec, nsec)) {
        r.discard();
        con.say(msg_no_copy, {p.source, p.dest});
        return false;
    }
    // Kept open on the bytes just written, to be read again, if at
    // all, through this descriptor and never by name.
    if (p.keep_copy)
        f.placed = r.out().duplicate();
    return true;
}

// The ticket's line for a copy whose flush or rename failed. Renamed but not
// flushed, the copy is in place, yet a power cut could still take its name
// away, so the ticket waits for a run that can flush the directory.
std::string failed_commit(const placement_plan& p, const dos::replacement& r) {
    return r.renamed() ? format(msg_no_flush, {p.directory})
                       : format(msg_no_copy, {p.source, p.dest});
}

}  // namespace

placed place_file_pending(const placement_plan& p, placement_files& f, const ticket::Ticket& t,
                          std::string_view ticket_name, dos::console& con, placed_copy& out,
                          dos::replacement& pending, dos::run_lock* lock) {
    out = {p.src_id, p.length};
    if (p.what == placement_plan::copy) {
        if (!write_copy(p, f, t, ticket_name, con, out, pending, lock))
            return placed::skipped;
        // Written out while the copies after it are made: a host flushes
        // many files together far faster than one after the other.
        pending.out().start_sync();
    }
    con.say(msg_copied, {t.filename});
    return placed::done;
}

copy_step finish_copy(const placement_plan& p, dos::replacement& pending) {
    // A copy waits for its group, so a file may have been put under its name
    // meanwhile (an upload through the BBS, say): where nothing stood when
    // the ticket was judged, that file stays and the ticket waits for a run
    // that judges it.
    if (!pending.pending() ||
        pending.commit(p.dest_exists ? dos::replacement::commit_as::replace_unflushed
                                     : dos::replacement::commit_as::create_unflushed))
        return {};
    return {false, failed_commit(p, pending)};
}

std::string host_directory(const placement_plan& p) {
    std::string dir, name;
    dos::split_host(p.dest_host, dir, name);
    return dir;
}

copy_step flush_directory(const placement_plan& p) {
    if (dos::sync_dir(host_directory(p)))
        return {};
    return {false, format(msg_no_flush, {p.directory})};
}

}  // namespace bbsfiles
