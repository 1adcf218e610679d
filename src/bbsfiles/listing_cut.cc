// The in-place cut and its cut file.
//
// A cut is a series of steps. Each reads the doomed block and the records
// behind it, and writes them back with the others first and the doomed
// block last, so the block moves towards the end of the counted records.
// Then the header counts fewer, then the doomed records behind the count go
// to the end of the file the same way, and the file is cut behind them.
//
// The cut file holds, behind a magic, the head, written once: the
// listing's device and inode and the doomed entries, with a CRC-32 of all
// of it. Then the slot, rewritten and flushed before each step: the boot it
// was written in, where the step writes and the bytes there before it, with
// a CRC-32 of its own. A head that fails its CRC was torn as it was first
// written, before the listing changed; a slot that fails its CRC was torn
// before its step began.
#include "bbsfiles/listing_cut.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "bbsfiles/listing_index.h"
#include "dos/dos_host.h"
#include "dos/dos_remove.h"
#include "dos/little_endian.h"

namespace bbsfiles {
namespace {

constexpr uint64_t rec = sizeof(uploadsrec);
constexpr uint64_t sector = 512;
constexpr std::string_view magic = "QELCUT2\n";
constexpr std::string_view cut_suffix = ".qel-tic-cut";
constexpr size_t boot_width = 40;
// A step moves at most this many records up over the doomed block, and one
// cut takes at most `most_doomed` entries: with the bytes before and after
// a step, a cut holds about 2 MiB, whatever the listing's size.
constexpr uint64_t step_records = 4096;
constexpr size_t most_doomed = 2048;
// Larger than any cut file written: a head of `most_doomed` entries and a
// slot of the largest step.
constexpr uint64_t most_cut_file = 4 + 2 * (most_doomed + step_records + 64) * rec;

uint32_t crc_of(std::string_view s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The fields that make an entry the one it is, as a key.
std::string identity(const uploadsrec& r) {
    std::string k;
    k.reserve(96);
    for (std::string_view text : {field(r.filename), field(r.date), field(r.upby)}) {
        k += text;
        k += '\0';
    }
    k += static_cast<char>(r.filetype);
    auto bytes = [&](const auto& b) { k.append(reinterpret_cast<const char*>(b), sizeof b); };
    bytes(r.ownersys);
    bytes(r.ownerusr);
    bytes(r.daten);
    bytes(r.numbytes);
    return k;
}

uploadsrec record_of(std::string_view bytes) {
    uploadsrec r;
    memcpy(&r, bytes.data(), rec);
    return r;
}

std::string cut_path(const std::string& host) {
    std::string dir, name;
    dos::split_host(host, dir, name);
    return dir + "." + name + std::string(cut_suffix);
}

std::string encode_head(const dos::file_id& id, const std::vector<uploadsrec>& doomed) {
    std::string out(magic);
    dos::le_put(out, id.dev, 8);
    dos::le_put(out, id.ino, 8);
    dos::le_put(out, doomed.size(), 4);
    for (const uploadsrec& r : doomed) out.append(reinterpret_cast<const char*>(&r), rec);
    dos::le_put(out, crc_of(out), 4);
    return out;
}

std::string encode_slot(uint64_t at, std::string_view before) {
    std::string out = dos::boot_id();
    out.resize(boot_width, '\0');
    dos::le_put(out, at, 8);
    dos::le_put(out, before.size(), 8);
    out += before;
    dos::le_put(out, crc_of(out), 4);
    return out;
}

struct journal {
    uint64_t dev = 0;
    uint64_t ino = 0;
    std::vector<uploadsrec> doomed;
    size_t head_size = 0;  // where the slot starts
    bool slot = false;     // a whole slot follows the head
    std::string boot;
    uint64_t at = 0;     // the step's first byte in the listing
    std::string before;  // the bytes there before the step
};

enum class journal_is { never_took_effect, whole, foreign };

journal_is decode(std::string_view bytes, journal& j) {
    if (bytes.find_first_not_of('\0') == std::string_view::npos ||
        (bytes.size() < magic.size() && magic.substr(0, bytes.size()) == bytes))
        return journal_is::never_took_effect;
    if (bytes.substr(0, magic.size()) != magic)
        return journal_is::foreign;
    dos::le_reader in(bytes.substr(magic.size()));
    uint32_t k = 0, sum = 0;
    std::string_view recs;
    if (!in.number(8, j.dev) || !in.number(8, j.ino) || !in.number(4, k) || k > most_doomed ||
        !in.get(k * rec, recs))
        return journal_is::never_took_effect;
    size_t body = magic.size() + in.at();
    if (!in.number(4, sum) || sum != crc_of(bytes.substr(0, body)))
        return journal_is::never_took_effect;
    if (k == 0)
        return journal_is::foreign;
    for (size_t i = 0; i < k; ++i) j.doomed.push_back(record_of(recs.substr(i * rec, rec)));
    j.head_size = magic.size() + in.at();
    dos::le_reader slot(bytes.substr(j.head_size));
    std::string_view boot, before;
    uint64_t n = 0;
    if (!slot.get(boot_width, boot) || !slot.number(8, j.at) || !slot.number(8, n) ||
        n > bytes.size() || !slot.get(static_cast<size_t>(n), before))
        return journal_is::whole;
    size_t slot_body = slot.at();
    if (!slot.number(4, sum) || sum != crc_of(bytes.substr(j.head_size, slot_body)))
        return journal_is::whole;
    j.slot = true;
    j.boot.assign(boot.substr(0, boot.find('\0')));
    j.before.assign(before);
    return journal_is::whole;
}

// The file's bytes [offset, offset + n), fewer at its end; false on a read error.
bool read_at(dos::file& f, uint64_t offset, uint64_t n, std::string& out) {
    out.assign(static_cast<size_t>(n), '\0');
    long got = f.pread(out.data(), out.size(), offset);
    if (got < 0)
        return false;
    out.resize(static_cast<size_t>(got));
    return true;
}

bool remove_cut_file(const std::string& path) {
    std::string dir, name;
    dos::split_host(path, dir, name);
    return dos::remove_host(path) && dos::sync_dir(dir);
}

class doomed_set {
  public:
    explicit doomed_set(const std::vector<uploadsrec>& doomed) {
        for (const uploadsrec& r : doomed) keys_.insert(identity(r));
    }
    // True for a whole record that is one of the doomed entries.
    bool holds(std::string_view bytes) const {
        return bytes.size() == rec && keys_.count(identity(record_of(bytes))) != 0;
    }

  private:
    std::unordered_set<std::string> keys_;
};

// The bytes a step writes over `before`: the records that stay, in their
// order, then the doomed ones. A piece short of a record, at the file's
// end, stays. `stay` is the length of those that stay.
std::string after_step(const doomed_set& doomed, std::string_view before,
                       uint64_t* stay = nullptr) {
    std::string kept, go;
    for (size_t at = 0; at < before.size(); at += rec) {
        std::string_view piece = before.substr(at, rec);
        (doomed.holds(piece) ? go : kept) += piece;
    }
    if (stay != nullptr)
        *stay = kept.size();
    return kept + go;
}

// The listing's records as one run of bytes, read a step's worth at a time.
template <typename Each>
bool each_chunk(dos::file& f, uint64_t from, uint64_t end, Each each) {
    if (from >= end)
        return true;
    dos::block_buffer buf(step_records * rec);
    uint64_t total = 0;
    bool stopped = false;
    bool read = dos::each_block(
        f, buf, from, total,
        [&](const char* bytes, size_t n, uint64_t at) {
            stopped = !each(at, std::string_view(bytes, n));
            return !stopped;
        },
        end - from);
    return read || stopped;
}

// Whether a listing that a boot may have caught in the middle of the slot's
// step can be squared with it: the step's bytes as they were, as they
// became, or, sector by sector, one or the other (written whole when
// `repair`); or else, whatever was written since, each entry the step moved
// listed exactly once and no record spliced from its two sides.
bool squares(dos::file& f, const journal& j, const doomed_set& doomed, bool repair) {
    // The header's step writes one record within the first sector, which a
    // boot leaves whole, old or new; either is a sound listing.
    if (j.at == 0 && j.before.size() <= rec)
        return true;
    std::string after = after_step(doomed, j.before), now;
    dos::file_id id = f.id();
    if (!id.exists)
        return false;
    uint64_t end = j.at + j.before.size();
    if (id.dev == j.dev && id.ino == j.ino) {
        if (!read_at(f, j.at, j.before.size(), now))
            return false;
        if (now == j.before || now == after)
            return true;
        bool mixed = now.size() == j.before.size();
        for (uint64_t s = j.at / sector * sector; mixed && s < end; s += sector) {
            uint64_t lo = std::max(s, j.at) - j.at, hi = std::min(s + sector, end) - j.at;
            std::string_view piece = std::string_view(now).substr(lo, hi - lo);
            mixed = piece == std::string_view(j.before).substr(lo, hi - lo) ||
                    piece == std::string_view(after).substr(lo, hi - lo);
        }
        if (mixed)
            return !repair || (f.pwrite_all(after.data(), after.size(), j.at) && f.sync());
    }
    std::map<std::string, int> want, seen;
    for (size_t at = 0; at + rec <= j.before.size(); at += rec) {
        std::string_view piece = std::string_view(j.before).substr(at, rec);
        if (!doomed.holds(piece))
            ++want[identity(record_of(piece))];
    }
    std::unordered_set<std::string> spliced;
    for (uint64_t b = (j.at / sector + 1) * sector; b < end; b += sector) {
        uint64_t start = j.at + (b - j.at) / rec * rec, cut = b - start;
        if (cut == 0 || start + rec > end)
            continue;
        std::string old_rec = j.before.substr(start - j.at, rec);
        std::string new_rec = after.substr(start - j.at, rec);
        for (std::string s : {old_rec.substr(0, cut) + new_rec.substr(cut),
                              new_rec.substr(0, cut) + old_rec.substr(cut)})
            if (s != old_rec && s != new_rec)
                spliced.insert(std::move(s));
    }
    bool clean = true;
    bool read = each_chunk(f, rec, id.size, [&](uint64_t, std::string_view chunk) {
        for (size_t at = 0; clean && at + rec <= chunk.size(); at += rec) {
            std::string_view r = chunk.substr(at, rec);
            clean = spliced.count(std::string(r)) == 0;
            std::string key = identity(record_of(r));
            if (want.count(key) != 0)
                ++seen[key];
        }
        return clean;
    });
    return read && clean && seen == want;
}

// One cut carried out from what the listing holds now: finding the doomed
// records wherever they stand makes it the same work whether it starts
// afresh or completes one a run was cut off in.
class cutter {
  public:
    cutter(run_memory& m, dos::file& f, const std::string& host,
           const std::vector<uploadsrec>& doomed)
        : m_(m), f_(f), path_(cut_path(host)), doomed_(doomed), records_(doomed) {}
    // Goes on with the cut file an earlier run left.
    void adopt(dos::file cut_file, size_t head_size) {
        out_ = std::move(cut_file);
        head_size_ = head_size;
    }
    cut_result run(uint64_t first);

  private:
    bool find(uint64_t from, uint64_t end, uint64_t& at);
    bool move_to(uint64_t& hole_at, uint64_t& hole_len, uint64_t end);
    bool note_step(uint64_t at, std::string_view before);
    bool write_header(const uploadsrec& header, std::string_view before);
    bool cut_at(uint64_t length);

    run_memory& m_;
    dos::file& f_;
    std::string path_;
    doomed_set doomed_;
    const std::vector<uploadsrec>& records_;
    dos::file out_;  // the cut file, once written
    size_t head_size_ = 0;
    bool changed_ = false;
};

// The first doomed record in [from, end), at `at` (end when there is none).
bool cutter::find(uint64_t from, uint64_t end, uint64_t& at) {
    at = end;
    return each_chunk(f_, from, end, [&](uint64_t offset, std::string_view chunk) {
        for (size_t i = 0; i + rec <= chunk.size(); i += rec)
            if (doomed_.holds(chunk.substr(i, rec))) {
                at = offset + i;
                return false;
            }
        return true;
    });
}

// Moves the block of doomed records at [hole_at, hole_at + hole_len) to the
// end of [hole_at, end), taking up every doomed record it passes.
bool cutter::move_to(uint64_t& hole_at, uint64_t& hole_len, uint64_t end) {
    std::string before;
    while (hole_at + hole_len < end) {
        uint64_t n = std::min(step_records * rec, end - hole_at - hole_len);
        if (!read_at(f_, hole_at, hole_len + n, before) || before.size() != hole_len + n)
            return false;
        uint64_t stay = 0;
        std::string after = after_step(doomed_, before, &stay);
        if (after != before) {
            if (!note_step(hole_at, before) ||
                !f_.pwrite_all(after.data(), after.size(), hole_at) || !f_.sync())
                return false;
            changed_ = true;
        }
        hole_len = before.size() - stay;
        hole_at += stay;
    }
    return true;
}

// The cut file, flushed and named on disk before the listing's first byte
// changes; its slot, flushed, before each step.
bool cutter::note_step(uint64_t at, std::string_view before) {
    std::string slot = encode_slot(at, before);
    if (out_.is_open())
        return out_.pwrite_all(slot.data(), slot.size(), head_size_) && out_.sync();
    std::string head = encode_head(f_.id(), records_);
    head_size_ = head.size();
    head += slot;
    std::string dir, name;
    dos::split_host(path_, dir, name);
    out_ = dos::create_new(path_, f_);
    if (!out_.is_open())
        return false;
    if (out_.write_all(head.data(), head.size()) && out_.sync() && dos::sync_dir(dir))
        return true;
    out_.close();
    remove_cut_file(path_);
    return false;
}

// The header is noted as a step is: the cut file stands before anything
// of the listing changes.
bool cutter::write_header(const uploadsrec& header, std::string_view before) {
    changed_ = true;
    return note_step(0, before) && f_.pwrite_all(&header, rec, 0) && f_.sync();
}

bool cutter::cut_at(uint64_t length) {
    changed_ = true;
    return (out_.is_open() || note_step(length, {})) && f_.truncate(length) && f_.sync();
}

cut_result cutter::run(uint64_t first) {
    dos::file_id id = f_.id();
    std::string head;
    if (!id.exists || !read_at(f_, 0, rec, head) || head.size() != rec)
        return cut_result::failed;
    uploadsrec header = record_of(head);
    uint64_t whole_end = rec + (id.size - rec) / rec * rec;
    uint64_t count = le32(header.numbytes);
    uint64_t count_end = std::min(whole_end, (count + 1) * rec);
    // The counted records first: the BBS shows every entry throughout, the
    // doomed ones too until the count drops them. The hint, when it is
    // wrong, only costs a second look from the first record.
    uint64_t hint = std::min(std::clamp<uint64_t>(first, 1, count + 1) * rec, count_end);
    uint64_t hole_at = count_end;
    bool done = find(hint, count_end, hole_at);
    if (done && hole_at == count_end && hint > rec) {
        done = find(rec, hint, hole_at);
        if (hole_at == hint)
            hole_at = count_end;
    }
    uint64_t hole_len = rec;
    if (done && hole_at < count_end) {
        done = move_to(hole_at, hole_len, count_end);
        set_le32(header.numbytes, static_cast<uint32_t>(count - hole_len / rec));
        done = done && write_header(header, head);
    } else {
        hole_at = count_end;
    }
    // Then those behind the count, which no reader shows, to the end of the file.
    uint64_t behind = hole_at;
    done = done && find(behind, whole_end, hole_at);
    if (done && hole_at < whole_end) {
        hole_len = rec;
        done = move_to(hole_at, hole_len, id.size) && cut_at(hole_at);
    }
    if (changed_)
        forget_listings(m_);
    if (!done)
        return cut_result::failed;
    if (out_.is_open() && !out_.close())
        return cut_result::failed;
    dos::file_id left = dos::id_of(path_, false);
    if (!dos::absent(left) && (!left.exists || !remove_cut_file(path_)))
        return cut_result::failed;
    return cut_result::done;
}

// The cut file beside the listing, read and judged: whether it can be
// completed (`j` then holds it) or is to go unused.
enum class found_cut { none, stale, completes, unaccountable, unreadable };

found_cut read_cut(dos::file& f, const std::string& path, journal& j, dos::file& in, bool repair) {
    dos::file_id id = dos::id_of(path, false);
    if (dos::absent(id))
        return found_cut::none;
    if (!id.exists)
        return found_cut::unreadable;
    if (!id.regular || id.size > most_cut_file)
        return found_cut::unaccountable;
    in = dos::open_update_host(path);
    std::string bytes;
    if (!in.is_open() || !read_at(in, 0, id.size, bytes))
        return found_cut::unreadable;
    switch (decode(bytes, j)) {
        case journal_is::never_took_effect:
            return found_cut::stale;
        case journal_is::foreign:
            return found_cut::unaccountable;
        case journal_is::whole:
            break;
    }
    // Within one boot a step is never torn: a run killed leaves its writes
    // whole in the host's cache. Only a boot since can have left part of one.
    std::string boot = dos::boot_id();
    if (!j.slot || (!boot.empty() && j.boot == boot))
        return found_cut::completes;
    return squares(f, j, doomed_set(j.doomed), repair) ? found_cut::completes
                                                       : found_cut::unaccountable;
}

}  // namespace

bool same_entry(const uploadsrec& a, const uploadsrec& b) {
    return identity(a) == identity(b);
}

std::optional<std::string> cut_left(const std::string& host) {
    // One that cannot be looked at is there as far as anyone can tell.
    std::string path = cut_path(host);
    if (dos::absent(dos::id_of(path, false)))
        return std::nullopt;
    return path;
}

cut_result finish_cut(run_memory& m, dos::file& f, const std::string& host) {
    std::string path = cut_path(host);
    journal j;
    dos::file in;
    switch (read_cut(f, path, j, in, true)) {
        case found_cut::none:
            return cut_result::done;
        case found_cut::stale:
            in.close();
            return remove_cut_file(path) ? cut_result::done : cut_result::failed;
        case found_cut::unaccountable:
            return cut_result::unaccountable;
        case found_cut::unreadable:
            return cut_result::failed;
        case found_cut::completes:
            break;
    }
    cutter c(m, f, host, j.doomed);
    c.adopt(std::move(in), j.head_size);
    return c.run(1);
}

cut_outlook judge_cut(dos::file& f, const std::string& host) {
    journal j;
    dos::file in;
    switch (read_cut(f, cut_path(host), j, in, false)) {
        case found_cut::none:
        case found_cut::stale:
            return cut_outlook::none;
        case found_cut::unaccountable:
            return cut_outlook::unaccountable;
        case found_cut::unreadable:
            return cut_outlook::unreadable;
        case found_cut::completes:
            break;
    }
    return cut_outlook::completes;
}

cut_result remove_entries(run_memory& m, dos::file& f, const std::string& host,
                          const std::vector<uploadsrec>& doomed, uint64_t first) {
    cut_result r = finish_cut(m, f, host);
    for (size_t from = 0; r == cut_result::done && from < doomed.size(); from += most_doomed) {
        std::vector<uploadsrec> part(
            doomed.begin() + static_cast<long>(from),
            doomed.begin() + static_cast<long>(std::min(doomed.size(), from + most_doomed)));
        r = cutter(m, f, host, part).run(from == 0 ? first : 1);
    }
    return r;
}

}  // namespace bbsfiles
