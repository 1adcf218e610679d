// The per-run index of listing names.
#include "bbsfiles/listing_index.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "bbsfiles/record_scan.h"
#include "dos/text.h"

namespace bbsfiles {
namespace {

constexpr size_t rec = sizeof(uploadsrec);

// FNV-1a over a name field up to its NUL; 0 marks an empty slot.
uint64_t name_hash(std::string_view name) {
    uint64_t h = text::fnv1a(name);
    return h == 0 ? 1 : h;
}

// Open addressing, twelve bytes a slot and at most four slots for three
// names: a listing of half a million entries takes some 8 MiB.
class name_table {
  public:
    // Room for n names without growing, so a large listing is indexed
    // without a second table beside the first.
    void reserve(size_t n) {
        if (n * 4 > keys_.size() * 3)
            rehash(std::max<size_t>(1024, n * 4 / 3 + 1));
    }
    // The record of the first entry with this hash, or 0.
    uint64_t find(uint64_t h) const {
        if (keys_.empty())
            return 0;
        for (size_t i = slot(h); keys_[i] != 0; i = next(i))
            if (keys_[i] == h)
                return values_[i];
        return 0;
    }
    // Keeps the first record a hash was seen at.
    void add(uint64_t h, uint32_t record) {
        reserve(used_ + 1);
        size_t i = slot(h);
        for (; keys_[i] != 0; i = next(i))
            if (keys_[i] == h)
                return;
        keys_[i] = h;
        values_[i] = record;
        ++used_;
    }

  private:
    size_t slot(uint64_t h) const {
        return static_cast<size_t>((static_cast<unsigned __int128>(h) * keys_.size()) >> 64);
    }
    size_t next(size_t i) const { return i + 1 == keys_.size() ? 0 : i + 1; }
    void rehash(size_t slots) {
        std::vector<uint64_t> keys = std::move(keys_);
        std::vector<uint32_t> values = std::move(values_);
        keys_.assign(std::max(slots, keys.size() * 2), 0);
        values_.assign(keys_.size(), 0);
        used_ = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != 0)
                add(keys[i], values[i]);
    }
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
    size_t used_ = 0;

  public:
    size_t bytes() const {
        return keys_.capacity() * sizeof(uint64_t) + values_.capacity() * sizeof(uint32_t);
    }
};

struct known_listing {
    dos::file_id id;  // as after the last read or write of ours
    uploadsrec header;
    uint64_t count = 0;  // the records the names cover, 1..count
    name_table names;
    uint64_t used = 0;  // the run's clock at its last use
};

bool same_record(const uploadsrec& a, const uploadsrec& b) {
    return memcmp(&a, &b, rec) == 0;
}

bool whole_seconds(const dos::file_id& id) {
    return id.mtime_nsec == 0 && id.ctime_nsec == 0;
}

// Reads the listing whole into a fresh index; false when it cannot be read.
bool index_listing(dos::file& f, const listing_scan& s, known_listing& k) {
    k = known_listing{};
    k.header = s.header;
    k.count = s.count;
    // A run adds some entries of its own; room for them from the start.
    k.names.reserve(static_cast<size_t>(s.count) + s.count / 16 + 64);
    bool ok = s.count == 0 || each_record(f, 1, s.count, [&](uint64_t i, const uploadsrec& r) {
                  k.names.add(name_hash(field(r.filename)), static_cast<uint32_t>(i));
                  return false;
              });
    k.id = f.id();
    return ok && k.id.exists;
}

// The record at `index` when it holds either name.
bool holds(dos::file& f, uint64_t index, const name_test& a, const name_test& b, uploadsrec& out) {
    return f.pread(&out, rec, index * rec) == static_cast<long>(rec) &&
           (a.matches(out) || b.matches(out));
}

}  // namespace

struct listing_memo {
    std::map<std::string, known_listing> listings;
};

void drop(listing_memo* m) {
    delete m;
}

listing_scan find_entry(run_memory& m, dos::file& f, const std::string& path,
                        std::string_view aligned, std::string_view plain) {
    return find_entry(m, f, path, scan_header(f), aligned, plain);
}

listing_scan find_entry(run_memory& m, dos::file& f, const std::string& path, listing_scan s,
                        std::string_view aligned, std::string_view plain) {
    if (!m.listings)
        m.listings.reset(new listing_memo);
    std::map<std::string, known_listing>& listings = m.listings->listings;
    if (s.what != listing_scan::not_found || s.count > 0xFFFFFFFFu)
        return s;
    const dos::file_id id = s.id;
    if (!id.exists)
        return scan_listing(f, aligned, plain);
    auto it = listings.find(path);
    bool fresh = false;
    if (it == listings.end() || !(it->second.id == id) ||
        !same_record(it->second.header, s.header) || it->second.count != s.count) {
        known_listing& k = listings[path];
        if (!index_listing(f, s, k)) {
            listings.erase(path);
            return scan_listing(f, aligned, plain);
        }
        it = listings.find(path);
        fresh = true;
    }
    known_listing& k = it->second;
    k.used = m.clock;
    name_test a(aligned), b(plain);
    for (;;) {
        // The first record among 1..count holding either form, as a scan finds it.
        uint64_t best = 0;
        for (uint64_t h : {name_hash(aligned), name_hash(plain)}) {
            uint64_t at = k.names.find(h);
            if (at == 0)
                continue;
            uploadsrec r;
            if (!holds(f, at, a, b, r)) {
                // A hash shared with another name, or a record changed behind
                // our back without a trace in the file's times: read it all.
                listings.erase(path);
                return scan_listing(f, aligned, plain);
            }
            if (best == 0 || at < best) {
                best = at;
                s.old = r;
            }
        }
        if (best != 0) {
            s.what = listing_scan::found;
            s.index = best;
            return s;
        }
        // Not among the counted: the record behind them, where an interrupted
        // append leaves its entry and where a new one goes.
        uploadsrec r;
        if (s.count + 1 <= s.records && holds(f, s.count + 1, a, b, r)) {
            s.what = listing_scan::found;
            s.index = s.count + 1;
            s.old = r;
            return s;
        }
        // Times of whole seconds cannot show a write made in the second of
        // our own last one (an entry renamed in place to this name, say):
        // before an entry is added on such a file system, the listing is
        // read again. A replacement needs none, as its record is read back.
        if (fresh || !whole_seconds(k.id))
            return s;
        if (!index_listing(f, s, k)) {
            listings.erase(path);
            return scan_listing(f, aligned, plain);
        }
        fresh = true;
    }
}

void entry_written(run_memory& m, const dos::file_id& now, const std::string& path, uint64_t index,
                   std::string_view name, const uploadsrec& header, uint64_t count) {
    if (!m.listings)
        return;
    std::map<std::string, known_listing>& listings = m.listings->listings;
    auto it = listings.find(path);
    if (it == listings.end())
        return;
    known_listing& k = it->second;
    k.id = now;
    if (index > count || count > 0xFFFFFFFFu || !k.id.exists) {
        listings.erase(it);
        return;
    }
    k.header = header;
    k.count = count;
    k.names.add(name_hash(name), static_cast<uint32_t>(index));
}

void forget_listings(run_memory& m) {
    m.listings.reset();
}

size_t listing_index_bytes(const run_memory& m) {
    size_t n = 0;
    if (m.listings)
        for (const auto& [path, k] : m.listings->listings)
            n += path.capacity() + sizeof k + k.names.bytes();
    return n;
}

void drop_idle_listings(run_memory& m, uint64_t since) {
    if (!m.listings)
        return;
    std::erase_if(m.listings->listings, [&](const auto& kv) { return kv.second.used < since; });
}

}  // namespace bbsfiles
