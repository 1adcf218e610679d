// Reading and writing the extended-description file.
#include "bbsfiles/ext.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <unordered_map>

#include "bbsfiles/ext_name.h"
#include "bbsfiles/records.h"
#include "dos/dos_path.h"
#include "dos/dos_replace.h"
#include "dos/little_endian.h"

namespace bbsfiles {
namespace {

// The length of a record's text, the 16-bit field behind its name.
uint16_t text_length(const char (&head)[ext_head]) {
    uint8_t b[2];
    memcpy(b, head + ext_name_width, sizeof b);
    return le16(b);
}

// Reads a file front to back through one window, so parsing a file of
// many small records costs a few large reads.
class window_reader {
  public:
    explicit window_reader(dos::file& f) : f_(f) {}
    // False on a read error or when fewer than n bytes are there.
    bool get(uint64_t offset, size_t n, char* out) {
        while (n > 0) {
            if (offset < start_ || offset >= start_ + len_) {
                long got = f_.pread(buf_.data(), buf_.size(), offset);
                if (got <= 0)
                    return false;
                start_ = offset;
                len_ = static_cast<size_t>(got);
            }
            size_t at = static_cast<size_t>(offset - start_);
            size_t k = std::min(n, len_ - at);
            memcpy(out, buf_.data() + at, k);
            out += k;
            offset += k;
            n -= k;
        }
        return true;
    }

  private:
    dos::file& f_;
    std::string buf_ = std::string(256 << 10, '\0');
    uint64_t start_ = 0;
    size_t len_ = 0;
};

// What a run knows of an .EXT file it has read: where each name's records
// stand, so a ticket's search there is a lookup. Used only while the file
// is the very one it was read from, unchanged, and every record it points
// at still reads as that name's.
struct known_ext {
    dos::file_id id;
    uint64_t whole_end = 0;
    std::unordered_map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> names;
    uint64_t used = 0;  // the run's clock at its last use
};

}  // namespace

struct ext_memo {
    std::map<std::string, known_ext> files;
};

void drop(ext_memo* m) {
    delete m;
}

namespace {

// The files the run knows, in the run's memory the file was read under.
std::map<std::string, known_ext>& known_files(const ext_file& e) {
    if (!e.memory->exts)
        e.memory->exts.reset(new ext_memo);
    return e.memory->exts->files;
}

void forget(const ext_file& e) {
    known_files(e).erase(e.path);
}

// The records of `aligned` or `plain` as the index has them, read back and
// checked; false when the index cannot answer.
bool from_index(ext_file& e, const dos::file_id& id, std::string_view aligned,
                std::string_view plain) {
    std::map<std::string, known_ext>& known = known_files(e);
    auto it = known.find(e.path);
    if (it == known.end() || !(it->second.id == id))
        return false;
    known_ext& k = it->second;
    k.used = e.memory->clock;
    std::vector<std::pair<uint64_t, uint64_t>> at;
    // A full-width name is the same in both forms: its records count once.
    std::vector<std::string_view> forms = {aligned};
    if (plain != aligned)
        forms.push_back(plain);
    for (std::string_view n : forms) {
        auto hit = k.names.find(std::string(n));
        if (hit != k.names.end())
            at.insert(at.end(), hit->second.begin(), hit->second.end());
    }
    // Times of whole seconds cannot show a write made in the second of our
    // own last one (a record renamed in place to this name, say): before a
    // record is added on such a file system, the file is read again.
    if (at.empty() && id.mtime_nsec == 0 && id.ctime_nsec == 0)
        return false;
    std::sort(at.begin(), at.end());
    for (auto [offset, length] : at) {
        char head[ext_head];
        if (e.f.pread(head, ext_head, offset) != static_cast<long>(ext_head))
            return false;
        std::string_view name(head, strnlen(head, ext_name_width));
        uint64_t len = text_length(head);
        if ((name != aligned && name != plain) || ext_head + len != length)
            return false;
        ext_record r{offset, length, std::string(len, '\0')};
        if (len > 0 && e.f.pread(r.text.data(), len, offset + ext_head) != static_cast<long>(len))
            return false;
        e.of_name.push_back(std::move(r));
    }
    e.size = id.size;
    e.whole_end = k.whole_end;
    e.what = ext_file::readable;
    return true;
}

}  // namespace

std::string ext_record_bytes(std::string_view aligned, std::string_view text) {
    std::string r(ext_name_width, '\0');
    memcpy(r.data(), aligned.data(), std::min(aligned.size(), ext_name_width - 1));
    dos::le_put(r, text.size(), 2);
    r.append(text);
    return r;
}

ext_file read_ext(run_memory& m, const std::string& dos_path, std::string_view aligned,
                  std::string_view plain) {
    return read_ext(m, dos_path, ext_host(dos_path), aligned, plain);
}

ext_file read_ext(run_memory& m, const std::string& dos_path,
                  const std::optional<std::string>& host, std::string_view aligned,
                  std::string_view plain) {
    ext_file e;
    e.memory = &m;
    e.path = dos_path;
    if (!host) {
        e.what = ext_file::unreadable;
        return e;
    }
    e.host = *host;
    e.f = dos::open_update_host(e.host);
    if (!e.f.is_open()) {
        int error = e.f.error();
        e.what = error == ENOENT                                        ? ext_file::missing
                 : error == ELOOP || error == EINVAL || error == EISDIR ? ext_file::not_plain
                                                                        : ext_file::unreadable;
        return e;
    }
    dos::file_id id = e.f.id();
    if (!id.exists) {
        e.what = ext_file::unreadable;
        return e;
    }
    e.seen = id;
    if (from_index(e, id, aligned, plain))
        return e;
    e.of_name.clear();
    e.size = id.size;
    known_ext k;
    window_reader in(e.f);
    uint64_t pos = 0;
    e.what = ext_file::readable;
    while (pos < e.size) {
        char head[ext_head];
        if (e.size - pos < ext_head)
            break;  // cut short
        if (!in.get(pos, ext_head, head)) {
            e.what = ext_file::unreadable;
            return e;
        }
        uint16_t len = text_length(head);
        if (len & 0x8000) {  // a negative length
            e.what = ext_file::broken;
            return e;
        }
        if (e.size - pos - ext_head < len) {
            if (len > ext_max_text)
                e.what = ext_file::broken;
            break;
        }
        std::string_view name(head, strnlen(head, ext_name_width));
        k.names[std::string(name)].emplace_back(pos, ext_head + len);
        if (name == aligned || name == plain) {
            ext_record r{pos, ext_head + len, std::string(len, '\0')};
            if (len > 0 && !in.get(pos + ext_head, len, r.text.data())) {
                e.what = ext_file::unreadable;
                return e;
            }
            e.of_name.push_back(std::move(r));
        }
        pos += ext_head + len;
    }
    e.whole_end = pos;
    if (e.what == ext_file::readable) {
        k.id = id;
        k.whole_end = pos;
        k.used = m.clock;
        known_files(e)[e.path] = std::move(k);
    }
    return e;
}

std::vector<std::string> record_names(const ext_file& e) {
    std::vector<std::string> out;
    std::map<std::string, known_ext>& known = known_files(e);
    auto it = known.find(e.path);
    if (e.what != ext_file::readable || it == known.end())
        return out;
    for (const auto& [name, at] : it->second.names) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Locked as the listing is, while it changes, against the BBS's own
// writes; and still as it was read, or what was read of it is out of date.
bool lock_ext(ext_file& e) {
    switch (e.f.lock_for_update(std::chrono::seconds(30))) {
        case dos::lock_result::locked:
        case dos::lock_result::unsupported:
            return dos::unchanged(e.seen, e.f.id());
        case dos::lock_result::timed_out:
        case dos::lock_result::failed:
            break;
    }
    return false;
}

// Held while the file changes, and let go as soon as it has: a later change
// of the same group opens the file anew, and would wait for this one.
struct ext_lock {
    ext_file& e;
    ~ext_lock() {
        if (e.f.is_open())
            e.f.unlock();
    }
};

}  // namespace

bool append_ext(ext_file& e, const std::string& record, dos::file& listing) {
    bool created = false;
    if (e.what != ext_file::missing && !lock_ext(e))
        return false;
    ext_lock held{e};
    if (e.what == ext_file::missing) {
        e.f = dos::create_new(e.host, listing);
        if (!e.f.is_open())
            return false;
        created = true;
        e.what = ext_file::readable;
        e.size = e.whole_end = 0;
    }
    if (e.size != e.whole_end && (!e.f.truncate(e.whole_end) || !e.f.sync()))
        return false;
    e.size = e.whole_end;
    if (!e.f.pwrite_all(record.data(), record.size(), e.whole_end) || !e.f.sync()) {
        undo_append(e);
        return false;
    }
    if (created) {
        std::string dir, name;
        dos::split_host(e.host, dir, name);
        if (!dos::sync_dir(dir)) {
            undo_append(e);
            return false;
        }
    }
    // The index learns of the record, or forgets the file when it cannot.
    std::map<std::string, known_ext>& known = known_files(e);
    auto it = known.find(e.path);
    if (created)
        it = known.emplace(e.path, known_ext{}).first;
    dos::file_id id = e.f.id();
    if (it == known.end() || !id.exists) {
        forget(e);
        return true;
    }
    // `record` may be several records one after another.
    for (size_t at = 0; at + ext_head <= record.size();) {
        const char* head = record.data() + at;
        size_t length =
            ext_head + dos::le_get(reinterpret_cast<const uint8_t*>(head) + ext_name_width, 2);
        std::string_view name(head, strnlen(head, ext_name_width));
        it->second.names[std::string(name)].emplace_back(e.whole_end + at, length);
        at += length;
    }
    it->second.whole_end = e.whole_end + record.size();
    it->second.id = id;
    it->second.used = e.memory->clock;
    return true;
}

void undo_append(ext_file& e) {
    forget(e);
    e.f.truncate(e.whole_end);
    e.f.sync();
}

bool rewrite_ext(ext_file& e, const std::string& record, dos::file& listing) {
    if (!lock_ext(e))
        return false;
    ext_lock held{e};
    std::vector<ext_record>& gone = e.of_name;
    std::sort(gone.begin(), gone.end(),
              [](const ext_record& a, const ext_record& b) { return a.offset < b.offset; });
    gone.erase(
        std::unique(gone.begin(), gone.end(),
                    [](const ext_record& a, const ext_record& b) { return a.offset == b.offset; }),
        gone.end());
    // Every record behind the first one removed moves: read afresh next time.
    forget(e);
    dos::replacement r;
    if (!r.create(e.host, &listing, false, e.memory != nullptr ? e.memory->lock : nullptr))
        return false;
    window_reader in(e.f);
    std::string chunk;
    uint64_t pos = 0;
    auto copy_upto = [&](uint64_t end) {
        while (pos < end) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(end - pos, 64 << 10));
            chunk.resize(n);
            if (!in.get(pos, n, chunk.data()) || !r.out().write_all(chunk.data(), n))
                return false;
            pos += n;
        }
        return true;
    };
    for (const ext_record& old : e.of_name) {
        if (!copy_upto(old.offset))
            return false;
        pos = old.offset + old.length;
    }
    if (!copy_upto(e.whole_end))
        return false;
    if (!record.empty() && !r.out().write_all(record.data(), record.size()))
        return false;
    return r.commit();
}

size_t ext_index_bytes(const run_memory& m) {
    // Asked before every ticket, so estimated, not counted: a name's node,
    // its text and its one record, and its bucket.
    constexpr size_t per_name = 96;
    size_t n = 0;
    if (m.exts)
        for (const auto& [path, k] : m.exts->files)
            n += path.capacity() + sizeof k + k.names.size() * per_name +
                 k.names.bucket_count() * sizeof(void*);
    return n;
}

void drop_idle_exts(run_memory& m, uint64_t since) {
    if (!m.exts)
        return;
    std::erase_if(m.exts->files, [&](const auto& kv) { return kv.second.used < since; });
}

}  // namespace bbsfiles
