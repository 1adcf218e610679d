// Placement of a delivered file into its BBS directory. The source is found
// and opened before the destination is touched, so a missing or unreadable
// delivery never empties a file already in the BBS directory; the copy goes
// to a temporary and is renamed into place only once it is complete on disk.
#include "bbsfiles/placement.h"

#include <zlib.h>

#include <cstring>

#include "bbsfiles/records.h"
#include "dos/dos_find.h"
#include "dos/dos_path.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr std::string_view msg_invalid_name = "Invalid file name in %s, skipping\n";
constexpr std::string_view msg_no_crc = "No Crc line in %s, skipping\n";
constexpr std::string_view msg_no_dirs = "Could not open %s, aborting\n";
constexpr std::string_view msg_no_directory =
    "No directory found that uses filename of %s, skipping\n";
constexpr std::string_view msg_moving = "Moving %s to %s\n";
constexpr std::string_view msg_exists = "%s already exists in directory %s, not replacing\n";
constexpr std::string_view msg_no_create = "Could not create file %s, skipping\n";
constexpr std::string_view msg_no_source = "File specified in %s does not exist, skipping\n";
constexpr std::string_view msg_no_read = "Could not open %s for reading, skipping\n";
constexpr std::string_view msg_no_copy = "Could not copy %s to %s, skipping\n";
constexpr std::string_view msg_crc_mismatch = "%s does not match the Crc or Size in %s, skipping\n";
constexpr std::string_view msg_same_file =
    "%s in directory %s is the delivered file itself, skipping\n";
constexpr std::string_view msg_copied = "Finished copying file %s, updating directory entries\n";

// One buffer serves every copy and comparison of the run; it is a transfer
// size, not a record size, so large files move in few system calls.
constexpr size_t block = 128 << 10;

// Page-aligned: a copy from the page cache into a buffer off a 32-byte
// boundary (malloc gives 16) runs several times slower on some processors.
char* buffer(int which) {
    alignas(4096) static char bufs[2][block];
    return bufs[which];
}

using dos::format;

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
    char* a = buffer(0);
    char* b = buffer(1);
    crc = 0;
    uint64_t offset = 0;
    for (;;) {
        long n = src.pread(a, block, offset);
        long m = dst.pread(b, block, offset);
        if (n < 0 || n != m || memcmp(a, b, static_cast<size_t>(n)) != 0)
            return false;
        if (n == 0)
            break;
        crc = crc_update(crc, a, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    length = offset;
    return offset == src_size;
}

bool parse_hex(std::string_view v, uint32_t& out) {
    size_t i = 0;
    while (i < v.size() && v[i] == '0') ++i;
    std::string_view digits = v.substr(i);
    if (v.empty() || digits.size() > 8)
        return false;
    uint32_t x = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return false;
        x = x << 4 | static_cast<uint32_t>(d);
    }
    out = x;
    return true;
}

bool parse_decimal(std::string_view v, uint64_t& out) {
    if (v.empty() || v.size() > 19)
        return false;
    uint64_t x = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        x = x * 10 + static_cast<uint64_t>(c - '0');
    }
    out = x;
    return true;
}

}  // namespace

int exist(std::string_view path) {
    return dos::any_file(path) ? 1 : 0;
}

bool find_directory(std::string_view wwiv_filename, std::string& directory,
                    std::string* record_name) {
    directory.clear();
    dos::file dirs = dos::open_read(config::datadir + "DIRS.DAT");
    if (!dirs.is_open())
        return false;
    // Whole records only: a last record cut short is never looked at, and a
    // read error ends the search as the end of the file does.
    constexpr size_t per_read = 512;
    alignas(4096) static directoryrec recs[per_read];  // see buffer()
    for (;;) {
        long n = dirs.read(recs, sizeof recs);
        if (n <= 0)
            break;
        size_t whole = static_cast<size_t>(n) / sizeof(directoryrec);
        for (size_t i = 0; i < whole; ++i) {
            if (text::equal_nocase(field(recs[i].filename), wwiv_filename)) {
                directory = field(recs[i].path);
                if (record_name != nullptr)
                    *record_name = field(recs[i].name);
                return true;
            }
        }
        if (static_cast<size_t>(n) < sizeof recs)
            break;
    }
    return true;
}

bool read_claim(std::string_view ticket_name, claimed_crc& claim) {
    claim = {};
    dos::file f = dos::open_read(config::ticdir + std::string(ticket_name), false);
    if (!f.is_open())
        return false;
    std::vector<std::string> crcs = ticket::read_values(f, "Crc ");
    std::vector<std::string> sizes = ticket::read_values(f, "Size ");
    if (crcs.empty() || !parse_hex(text::strip_trailing(crcs.back()), claim.crc))
        return false;
    if (!sizes.empty()) {
        claim.has_size = true;
        claim.size_valid = parse_decimal(text::strip_trailing(sizes.back()), claim.size);
    }
    return true;
}

bool claim_matches(const claimed_crc& claim, uint32_t crc, uint64_t length) {
    if (claim.has_size && (!claim.size_valid || claim.size != length))
        return false;
    return claim.crc == crc;
}

placement_plan plan_placement(const ticket::Ticket& t, std::string_view ticket_name,
                              const config::arearec& ar) {
    placement_plan p;
    p.filename = t.filename;
    p.ticket_name = ticket_name;
    // The File value comes from a remote system and is joined onto directory
    // paths and later deleted: only a plain 8.3 name may pass. Nor may a
    // ticket: taking one as a file would strand the file it announces.
    if (!dos::valid_83_name(t.filename) || dos::match_83("*.TIC", t.filename)) {
        p.message = format(msg_invalid_name, {ticket_name});
        return p;
    }
    if (config::checkcrc) {
        p.check_crc = true;
        if (!read_claim(ticket_name, p.claim)) {
            p.message = format(msg_no_crc, {ticket_name});
            return p;
        }
    }
    std::string dirs_path = config::datadir + "DIRS.DAT";
    if (!find_directory(ar.wwiv_filename, p.directory)) {
        p.what = placement_plan::abort;
        p.message = format(msg_no_dirs, {dirs_path});
        return p;
    }
    if (p.directory.empty()) {
        p.message = format(msg_no_directory, {ar.wwiv_filename});
        return p;
    }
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
    if (dst.is_open() && dst.same_file(p.src)) {
        p.message = format(msg_same_file, {t.filename, p.directory});
        return p;
    }
    // A copy that an interrupted run already renamed into place is the
    // delivery itself: finish the filing instead of refusing it for ever.
    uint32_t crc = 0;
    if (dst.is_open() && identical(p.src, dst, p.length, crc)) {
        if (p.check_crc && !claim_matches(p.claim, crc, p.length)) {
            p.message = format(msg_crc_mismatch, {t.filename, ticket_name});
            return p;
        }
        p.what = placement_plan::already_placed;
        return p;
    }
    if (p.dest_exists && config::allow_overwrite == 0) {
        p.message = format(msg_exists, {t.filename, p.directory});
        return p;
    }
    if (exist(p.source) == 0) {
        p.message = format(msg_no_source, {ticket_name});
        return p;
    }
    if (!p.src.is_open()) {
        p.message = format(msg_no_read, {p.source});
        return p;
    }
    p.what = placement_plan::copy;
    return p;
}

namespace {

// Copies the whole source into `out`; false on any failed transfer or when
// the source's length changed meanwhile.
bool copy_bytes(dos::file& src, dos::file& out, bool with_crc, uint64_t& copied, uint32_t& crc) {
    uint64_t before, after;
    if (!src.size(before) || !src.seek(0))
        return false;
    char* buf = buffer(0);
    copied = 0;
    crc = 0;
    for (;;) {
        long n = src.read(buf, block);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!out.write_all(buf, static_cast<size_t>(n)))
            return false;
        if (with_crc)
            crc = crc_update(crc, buf, static_cast<size_t>(n));
        copied += static_cast<uint64_t>(n);
    }
    return src.size(after) && after == before && copied == before;
}

// The listing's length field is 32 bits wide; a larger file is entered
// with the largest length it can hold rather than a wrapped-around one.
uint32_t listing_length(uint64_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

}  // namespace

bool source_matches_claim(placement_plan& p) {
    if (p.what != placement_plan::copy || !p.check_crc)
        return true;
    uint32_t crc = 0;
    uint64_t offset = 0;
    char* buf = buffer(0);
    for (;;) {
        long n = p.src.pread(buf, block, offset);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crc = crc_update(crc, buf, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    if (claim_matches(p.claim, crc, offset))
        return true;
    p.what = placement_plan::skip;
    p.message = format(msg_crc_mismatch, {p.filename, p.ticket_name});
    return false;
}

placed place_file(const ticket::Ticket& t, std::string_view ticket_name, const config::arearec& ar,
                  dos::console& con, uint32_t& length) {
    placement_plan p = plan_placement(t, ticket_name, ar);
    if (p.moving)
        con.say(msg_moving, {t.filename, p.directory});
    if (p.what == placement_plan::abort) {
        con.say(p.message);
        return placed::aborted;
    }
    if (p.what == placement_plan::skip) {
        con.say(p.message);
        return placed::skipped;
    }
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
        if (p.check_crc && !claim_matches(p.claim, crc, p.length)) {
            r.discard();
            con.say(msg_crc_mismatch, {t.filename, ticket_name});
            return placed::skipped;
        }
        if (!r.commit()) {
            con.say(msg_no_copy, {p.source, p.dest});
            return placed::skipped;
        }
    }
    length = listing_length(p.length);
    con.say(msg_copied, {t.filename});
    return placed::done;
}

}  // namespace bbsfiles
