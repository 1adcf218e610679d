// Placement of a delivered file into its BBS directory. The source is found
// and opened before the destination is touched, so a missing or unreadable
// delivery never empties a file already in the BBS directory; the copy goes
// to a temporary and is renamed into place only once it is complete on disk.
#include "bbsfiles/placement.h"

#include <zlib.h>

#include <cstring>

#include "bbsfiles/dirs.h"
#include "dos/dos_find.h"
#include "dos/dos_host.h"
#include "dos/dos_path.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr std::string_view msg_invalid_name = "Invalid file name in %s, skipping\n";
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
constexpr std::string_view msg_no_flush = "Could not flush directory %s, skipping\n";
constexpr std::string_view msg_crc_mismatch = "%s does not match the Crc or Size in %s, skipping\n";
constexpr std::string_view msg_same_file =
    "%s in directory %s is the delivered file itself, skipping\n";
constexpr std::string_view msg_copied = "Finished copying file %s, updating directory entries\n";

using dos::format;

// One buffer serves every copy and comparison of the run; it is a transfer
// size, not a record size, so large files move in few system calls.
constexpr size_t block = 128 << 10;

// Page-aligned: a copy from the page cache into a buffer off a 32-byte
// boundary (malloc gives 16) runs several times slower on some processors.
char* buffer(int which) {
    alignas(4096) static char bufs[2][block];
    return bufs[which];
}

uint32_t crc_update(uint32_t crc, const char* data, size_t n) {
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

// Reads `f` from its start to its end a block at a time, handing each block
// and its offset to `use`. False on a read error or when `use` says stop;
// `total` is the number of bytes read.
template <typename Use>
bool each_block(dos::file& f, uint64_t& total, Use use) {
    char* buf = buffer(0);
    total = 0;
    for (;;) {
        long n = f.pread(buf, block, total);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!use(buf, static_cast<size_t>(n), total))
            return false;
        total += static_cast<uint64_t>(n);
    }
}

// True when both files hold the same bytes; the CRC of the inbound bytes
// comes along, so CHECKCRC needs no second read.
bool identical(dos::file& src, dos::file& dst, uint64_t& length, uint32_t& crc) {
    uint64_t src_size, dst_size;
    if (!src.size(src_size) || !dst.size(dst_size) || src_size != dst_size)
        return false;
    char* other = buffer(1);
    crc = 0;
    bool same = each_block(src, length, [&](const char* a, size_t n, uint64_t offset) {
        crc = crc_update(crc, a, n);
        return dst.pread(other, n, offset) == static_cast<long>(n) && memcmp(a, other, n) == 0;
    });
    return same && length == src_size && dst.size(dst_size) && dst_size == src_size;
}

bool crc_of(dos::file& src, uint32_t& crc, uint64_t& length) {
    crc = 0;
    return each_block(src, length, [&](const char* a, size_t n, uint64_t) {
        crc = crc_update(crc, a, n);
        return true;
    });
}

// Copies the whole source into `out`; false on any failed transfer or when
// the source's length changed meanwhile.
bool copy_bytes(dos::file& src, dos::file& out, bool with_crc, uint64_t& copied, uint32_t& crc) {
    uint64_t before, after;
    if (!src.size(before))
        return false;
    crc = 0;
    bool ok = each_block(src, copied, [&](const char* a, size_t n, uint64_t) {
        if (with_crc)
            crc = crc_update(crc, a, n);
        return out.write_all(a, n);
    });
    return ok && src.size(after) && after == before && copied == before;
}

// The listing's length field is 32 bits wide; a larger file is entered
// with the largest length it can hold rather than a wrapped-around one.
uint32_t listing_length(uint64_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

placement_plan skip_with(placement_plan p, std::string line) {
    p.what = placement_plan::skip;
    p.line = std::move(line);
    return p;
}

}  // namespace

int exist(std::string_view path) {
    return dos::any_file(path) ? 1 : 0;
}

placement_plan plan_placement(const ticket::Ticket& t, std::string_view ticket_name,
                              const config::arearec& ar, crc_reading crc_when) {
    placement_plan p;
    // The File value comes from a remote system and is joined onto directory
    // paths and later deleted: only a plain 8.3 name may pass. Nor may a
    // ticket: taking one as a file would strand the file it announces.
    if (!dos::valid_83_name(t.filename) || dos::match_83("*.TIC", t.filename))
        return skip_with(std::move(p), format(msg_invalid_name, {ticket_name}));
    if (config::checkcrc) {
        p.check_crc = true;
        p.claim = ticket::read_claim(t);
        if (p.claim.what != ticket::claim::valid) {
            std::string_view why =
                p.claim.what == ticket::claim::invalid_crc ? msg_invalid_crc : msg_no_crc;
            return skip_with(std::move(p), format(why, {ticket_name}));
        }
    }
    directory_lookup d = find_directory(ar.wwiv_filename);
    if (d.what == directory_lookup::no_table) {
        p.what = placement_plan::abort;
        p.line = format(msg_no_dirs, {config::datadir + "DIRS.DAT"});
        return p;
    }
    if (d.what == directory_lookup::not_found)
        return skip_with(std::move(p), format(msg_no_directory, {ar.wwiv_filename}));
    p.directory = d.path;
    p.moving = true;
    p.dest = p.directory + t.filename;
    p.source = config::ticdir + t.filename;
    // The destination on the host: an existing file whose name equals it
    // with letters folded is the one the policy tests and a copy replaces;
    // otherwise the name the listing records, in upper case.
    std::optional<std::string> dest_host = dos::host_path(p.dest, dos::new_name::upper);
    if (dest_host)
        p.dest_host = *dest_host;
    p.dest_exists = dest_host && dos::is_regular_file(*dest_host);
    p.src = dos::open_read(p.source, false);
    dos::file dst;
    if (p.dest_exists && p.src.is_open())
        dst = dos::open_read(p.dest_host);
    // With the inbound directory and the BBS directory one and the same,
    // filing would end by deleting the only copy.
    if (dst.is_open() && dst.same_file(p.src))
        return skip_with(std::move(p), format(msg_same_file, {t.filename, p.directory}));
    // A copy that an interrupted run already renamed into place is the
    // delivery itself: finish the filing instead of refusing it for ever.
    uint32_t crc = 0;
    if (dst.is_open() && identical(p.src, dst, p.length, crc)) {
        if (p.check_crc && !ticket::claim_matches(p.claim, crc, p.length))
            return skip_with(std::move(p), format(msg_crc_mismatch, {t.filename, ticket_name}));
        p.what = placement_plan::already_placed;
        return p;
    }
    if (p.dest_exists && config::allow_overwrite == 0)
        return skip_with(std::move(p), format(msg_exists, {t.filename, p.directory}));
    if (exist(p.source) == 0)
        return skip_with(std::move(p), format(msg_no_source, {ticket_name}));
    if (!p.src.is_open())
        return skip_with(std::move(p), format(msg_no_read, {p.source}));
    std::string dir, name;
    dos::split_host(p.dest_host, dir, name);
    if (p.dest_host.empty() || !dos::can_create_in(dir))
        return skip_with(std::move(p), format(msg_no_create, {p.dest}));
    if (p.check_crc && crc_when == crc_reading::up_front) {
        uint64_t length = 0;
        if (crc_of(p.src, crc, length) && !ticket::claim_matches(p.claim, crc, length))
            return skip_with(std::move(p), format(msg_crc_mismatch, {t.filename, ticket_name}));
    }
    p.what = placement_plan::copy;
    return p;
}

placed place_file(placement_plan& p, const ticket::Ticket& t, std::string_view ticket_name,
                  dos::console& con, uint32_t& length) {
    if (p.what == placement_plan::copy) {
        dos::replacement r;
        if (p.dest_host.empty() || !r.create(p.dest_host)) {
            con.say(msg_no_create, {p.dest});
            return placed::skipped;
        }
        uint32_t crc = 0;
        if (!copy_bytes(p.src, r.out(), p.check_crc, p.length, crc)) {
            r.discard();
            con.say(msg_no_copy, {p.source, p.dest});
            return placed::skipped;
        }
        if (p.check_crc && !ticket::claim_matches(p.claim, crc, p.length)) {
            r.discard();
            con.say(msg_crc_mismatch, {t.filename, ticket_name});
            return placed::skipped;
        }
        if (!r.commit()) {
            // Renamed but not flushed: the copy is in place, yet a power cut
            // could still take its name away, so the ticket waits for a run
            // that can flush the directory.
            con.say(r.renamed() ? format(msg_no_flush, {p.directory})
                                : format(msg_no_copy, {p.source, p.dest}));
            return placed::skipped;
        }
    }
    length = listing_length(p.length);
    con.say(msg_copied, {t.filename});
    return placed::done;
}

}  // namespace bbsfiles
