// The in-place cut and its cut file. The cut file holds, behind a magic and
// ahead of a CRC-32 of all it holds: the listing's device and inode, the
// first record that changes, the old and the new length, a CRC-32 of the
// records before the first that changes, the old and the new header, the
// new bytes from that record on, and a CRC-32 of each 512-byte sector of the
// old bytes from there. Sectors are the unit a power cut leaves written or
// not, so a listing caught half way is, sector by sector, either old or new;
// anything else means another program has written it since, and the cut
// file goes unused.
#include "bbsfiles/listing_cut.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "bbsfiles/listing_index.h"
#include "bbsfiles/records.h"
#include "dos/dos_remove.h"

namespace bbsfiles {
namespace {

constexpr size_t rec = sizeof(uploadsrec);
constexpr size_t sector = 512;
constexpr std::string_view magic = "QELCUT1\n";
constexpr std::string_view cut_suffix = ".qel-tic-cut";

uint32_t crc_of(std::string_view s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct cut {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t from = 0;  // the first record that changes
    uint64_t old_size = 0;
    uint64_t new_size = 0;
    uint32_t prefix_crc = 0;  // records 1..from-1
    std::string old_header;
    std::string new_header;
    std::string tail;                // the new bytes from record `from` on
    std::vector<uint32_t> old_sums;  // the old bytes from there, a sector each
};

std::string cut_path(const std::string& host) {
    std::string dir, name;
    dos::split_host(host, dir, name);
    return dir + "." + name + std::string(cut_suffix);
}

void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

class reader {
  public:
    explicit reader(std::string_view s) : s_(s) {}
    bool get64(uint64_t& v) {
        if (s_.size() - at_ < 8)
            return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<uint64_t>(static_cast<uint8_t>(s_[at_ + i])) << (8 * i);
        at_ += 8;
        return true;
    }
    bool get32(uint32_t& v) {
        if (s_.size() - at_ < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(s_[at_ + i])) << (8 * i);
        at_ += 4;
        return true;
    }
    bool get(size_t n, std::string& out) {
        if (s_.size() - at_ < n)
            return false;
        out.assign(s_.substr(at_, n));
        at_ += n;
        return true;
    }
    bool at_end() const { return at_ == s_.size(); }

  private:
    std::string_view s_;
    size_t at_ = 0;
};

std::string encode(const cut& c) {
    std::string out(magic);
    put64(out, c.dev);
    put64(out, c.ino);
    put64(out, c.from);
    put64(out, c.old_size);
    put64(out, c.new_size);
    put32(out, c.prefix_crc);
    out += c.old_header;
    out += c.new_header;
    put64(out, c.tail.size());
    out += c.tail;
    put64(out, c.old_sums.size());
    for (uint32_t s : c.old_sums) put32(out, s);
    put32(out, crc_of(out));
    return out;
}

// False for anything but a whole cut file as encode writes it.
bool decode(std::string_view bytes, cut& c) {
    if (bytes.size() < magic.size() + 4 || bytes.substr(0, magic.size()) != magic)
        return false;
    std::string_view body = bytes.substr(0, bytes.size() - 4);
    reader sum(bytes.substr(body.size()));
    uint32_t want = 0;
    if (!sum.get32(want) || want != crc_of(body))
        return false;
    reader in(body.substr(magic.size()));
    uint64_t tail_len = 0, sums = 0;
    if (!in.get64(c.dev) || !in.get64(c.ino) || !in.get64(c.from) || !in.get64(c.old_size) ||
        !in.get64(c.new_size) || !in.get32(c.prefix_crc) || !in.get(rec, c.old_header) ||
        !in.get(rec, c.new_header) || !in.get64(tail_len) || tail_len > body.size() ||
        !in.get(static_cast<size_t>(tail_len), c.tail) || !in.get64(sums) || sums > body.size())
        return false;
    c.old_sums.resize(static_cast<size_t>(sums));
    for (uint32_t& s : c.old_sums)
        if (!in.get32(s))
            return false;
    uint64_t start = c.from * rec;
    return in.at_end() && c.from >= 1 && start <= c.new_size && c.new_size <= c.old_size &&
           c.new_size - start == c.tail.size();
}

// The file's bytes [offset, offset + n), fewer at its end; false on a read error.
bool read_at(dos::file& f, uint64_t offset, uint64_t n, std::string& out) {
    out.assign(static_cast<size_t>(n), '\0');
    size_t got = 0;
    while (got < out.size()) {
        long k = f.pread(out.data() + got, out.size() - got, offset + got);
        if (k < 0)
            return false;
        if (k == 0)
            break;
        got += static_cast<size_t>(k);
    }
    out.resize(got);
    return true;
}

// The sectors of the old bytes from `start` to `end`, each cut at those two.
template <typename Each>
bool each_sector(uint64_t start, uint64_t end, Each each) {
    for (uint64_t a = start / sector * sector, i = 0; a < end; a += sector, ++i) {
        uint64_t lo = std::max(a, start), hi = std::min(a + sector, end);
        if (!each(i, lo, hi))
            return false;
    }
    return true;
}

// True when the listing is, sector by sector, what the cut was made from or
// what it makes, and the records before the cut are as they were.
bool still_ours(dos::file& f, const cut& c) {
    dos::file_id id = f.id();
    if (!id.exists || id.dev != c.dev || id.ino != c.ino || id.size < c.new_size ||
        id.size > c.old_size)
        return false;
    std::string bytes;
    uint64_t start = c.from * rec;
    if (!read_at(f, 0, rec, bytes) || (bytes != c.old_header && bytes != c.new_header))
        return false;
    if (!read_at(f, rec, start - rec, bytes) || bytes.size() != start - rec ||
        crc_of(bytes) != c.prefix_crc)
        return false;
    if (c.old_sums.size() != (c.old_size - start / sector * sector + sector - 1) / sector)
        return false;
    return each_sector(start, c.old_size, [&](uint64_t i, uint64_t lo, uint64_t hi) {
        std::string now;
        if (!read_at(f, lo, hi - lo, now))
            return false;
        if (now.size() == hi - lo && crc_of(now) == c.old_sums[i])
            return true;
        // Bytes past the new length are never written, so only those before
        // it can be new.
        uint64_t new_hi = std::min(hi, c.new_size);
        if (lo >= new_hi)
            return now.empty();
        return now.size() >= new_hi - lo &&
               std::string_view(now).substr(0, new_hi - lo) ==
                   std::string_view(c.tail).substr(lo - start, new_hi - lo);
    });
}

bool apply(run_memory& m, dos::file& f, const cut& c) {
    forget_listings(m);
    return f.pwrite_all(c.tail.data(), c.tail.size(), c.from * rec) &&
           f.pwrite_all(c.new_header.data(), rec, 0) && f.truncate(c.new_size) && f.sync();
}

bool remove_cut_file(const std::string& path) {
    std::string dir, name;
    dos::split_host(path, dir, name);
    return dos::remove_host(path) && dos::sync_dir(dir);
}

}  // namespace

std::optional<std::string> cut_left(const std::string& host) {
    std::string path = cut_path(host);
    if (!dos::id_of(path, false).exists)
        return std::nullopt;
    return path;
}

bool finish_cut(run_memory& m, dos::file& f, const std::string& host) {
    std::string path = cut_path(host);
    dos::file_id id = dos::id_of(path, false);
    if (!id.exists)
        return true;
    cut c;
    std::string bytes;
    dos::file in;
    if (id.regular)
        in = dos::open_update_host(path);
    // A cut file that is torn, or that the listing no longer fits, is of
    // no use; one that cannot be read must not be thrown away unread.
    if (id.regular && !in.is_open())
        return false;
    if (id.regular && !read_at(in, 0, id.size, bytes))
        return false;
    if (id.regular && decode(bytes, c) && still_ours(f, c) && !apply(m, f, c))
        return false;
    return remove_cut_file(path);
}

bool remove_entries(run_memory& m, dos::file& f, const std::string& host,
                    const std::vector<uint64_t>& doomed) {
    if (doomed.empty())
        return true;
    cut c;
    dos::file_id id = f.id();
    if (!id.exists || id.size < rec)
        return false;
    c.dev = id.dev;
    c.ino = id.ino;
    c.old_size = id.size;
    c.from = doomed.front();
    uint64_t start = c.from * rec;
    std::string old_tail, prefix;
    if (!read_at(f, 0, rec, c.old_header) || c.old_header.size() != rec ||
        !read_at(f, rec, start - rec, prefix) || prefix.size() != start - rec ||
        !read_at(f, start, c.old_size - start, old_tail) || old_tail.size() != c.old_size - start)
        return false;
    c.prefix_crc = crc_of(prefix);
    uploadsrec header;
    memcpy(&header, c.old_header.data(), rec);
    uint64_t records = c.old_size / rec - 1;
    uint64_t count = std::min<uint64_t>(le32(header.numbytes), records);
    if (doomed.back() > count)
        return false;
    set_le32(header.numbytes, static_cast<uint32_t>(count - doomed.size()));
    c.new_header.assign(reinterpret_cast<const char*>(&header), rec);
    size_t next = 0;
    for (uint64_t at = 0; at < old_tail.size(); at += rec) {
        if (next < doomed.size() && c.from + at / rec == doomed[next]) {
            ++next;
            continue;
        }
        c.tail.append(old_tail, static_cast<size_t>(at), rec);
    }
    c.new_size = start + c.tail.size();
    each_sector(start, c.old_size, [&](uint64_t, uint64_t lo, uint64_t hi) {
        c.old_sums.push_back(crc_of(std::string_view(old_tail).substr(lo - start, hi - lo)));
        return true;
    });

    // The cut file stands, flushed and named on disk, before the listing's
    // first byte changes.
    std::string path = cut_path(host);
    std::string dir, name;
    dos::split_host(path, dir, name);
    dos::file out = dos::create_new(path, f);
    std::string bytes = encode(c);
    if (!out.is_open())
        return false;
    if (!out.write_all(bytes.data(), bytes.size()) || !out.sync() || !out.close() ||
        !dos::sync_dir(dir)) {
        remove_cut_file(path);
        return false;
    }
    if (!apply(m, f, c)) {
        // Put back what can be; the cut file stays for the next run when
        // the listing cannot be made whole now.
        if (f.pwrite_all(old_tail.data(), old_tail.size(), start) &&
            f.pwrite_all(c.old_header.data(), rec, 0) && f.sync())
            remove_cut_file(path);
        return false;
    }
    return remove_cut_file(path);
}

}  // namespace bbsfiles
