// Directory indexes kept current by inotify. Events are queued before the
// system call that caused them returns, so draining the queue before every
// lookup makes the index as exact as a fresh read of the directory. Anything
// that could make it wrong (a lost event, the directory moved or deleted, a
// different directory now at that path) drops the index; the next lookup
// reads the directory again.
#include "dos/dir_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "dos/text.h"

namespace dos {
namespace {

constexpr uint32_t watched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                             IN_MOVE_SELF | IN_ONLYDIR;

// FNV-1a of the upper-cased name, so every spelling of a name meets in one
// place of the table.
uint32_t folded_hash(std::string_view name) {
    uint64_t h = text::fnv1a(name, true);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The names of one directory, every spelling once. The names lie end to end
// in one buffer, each ended by a NUL (which no name holds), and an open
// addressing table of eight-byte slots points into it: a name costs its bytes
// and the NUL, 11 to 21 bytes of table, and no allocation of its own. Every
// spelling is kept, so a removal of the one that sorts first reveals the next.
class name_set {
  public:
    name_set() : text_(1, '\0') {}

    // False when the names outgrow the 32-bit offsets, and the set is no
    // longer exact.
    bool add(std::string_view name) {
        uint32_t h = folded_hash(name);
        if (find_exact(name, h) != npos)
            return true;
        if (text_.size() + name.size() + 1 > UINT32_MAX)
            return false;
        if ((count_ + 1) * 4 > slots_.size() * 3)
            grow();
        // A directory grows a name at a time: by an eighth, not double.
        if (text_.capacity() - text_.size() < name.size() + 1)
            text_.reserve(text_.size() + text_.size() / 8 + 256);
        uint32_t at = static_cast<uint32_t>(text_.size());
        append(text_, name);
        size_t i = h & mask();
        while (slots_[i].at != 0) i = (i + 1) & mask();
        slots_[i] = {h, at};
        ++count_;
        return true;
    }

    void remove(std::string_view name) {
        size_t i = find_exact(name, folded_hash(name));
        if (i == npos)
            return;
        dead_ += name.size() + 1;
        --count_;
        // Later slots of the run move back over the hole unless their own
        // place lies between the hole and them, so every probe still ends
        // at the first empty slot without tombstones.
        for (size_t j = (i + 1) & mask(); slots_[j].at != 0; j = (j + 1) & mask()) {
            size_t home = slots_[j].hash & mask();
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
        if (dead_ > 4096 && dead_ * 2 > text_.size())
            compact();
    }

    // A directory's names as a first read returns them (each once), with
    // the table sized once for all of them; false as add.
    template <typename Next>
    bool fill(Next next) {
        size_t n = 0;
        for (const char* name; (name = next()) != nullptr; ++n) {
            if (text_.size() + strlen(name) + 1 > UINT32_MAX)
                return false;
            append(text_, name);
        }
        text_.shrink_to_fit();
        size_t size = 16;
        while (n * 4 > size * 3) size *= 2;
        slots_.assign(size, slot{});
        for (size_t at = 1; at < text_.size(); at += strlen(text_.data() + at) + 1) {
            std::string_view name = this->at(static_cast<uint32_t>(at));
            uint32_t h = folded_hash(name);
            // A read that meets a name moved away and back may return it twice.
            if (find_exact(name, h) != npos) {
                dead_ += name.size() + 1;
                --n;
                continue;
            }
            size_t i = h & mask();
            while (slots_[i].at != 0) i = (i + 1) & mask();
            slots_[i] = {h, static_cast<uint32_t>(at)};
        }
        count_ = n;
        return true;
    }

    // Calls `use` with every spelling equal to `name` with letters folded.
    template <typename Use>
    void each_folded(std::string_view name, Use use) const {
        if (slots_.empty())
            return;
        uint32_t h = folded_hash(name);
        for (size_t i = h & mask(); slots_[i].at != 0; i = (i + 1) & mask()) {
            std::string_view s = at(slots_[i].at);
            if (slots_[i].hash == h && text::equal_nocase(s, name))
                use(s);
        }
    }

  private:
    struct slot {
        uint32_t hash = 0;
        uint32_t at = 0;  // offset of the name in text_; 0 (the leading NUL) is empty
    };
    static constexpr size_t npos = ~size_t{0};

    static void append(std::vector<char>& text, std::string_view name) {
        text.insert(text.end(), name.begin(), name.end());
        text.push_back('\0');
    }

    size_t mask() const { return slots_.size() - 1; }
    std::string_view at(uint32_t offset) const { return std::string_view(text_.data() + offset); }

    size_t find_exact(std::string_view name, uint32_t h) const {
        if (slots_.empty())
            return npos;
        for (size_t i = h & mask(); slots_[i].at != 0; i = (i + 1) & mask())
            if (slots_[i].hash == h && at(slots_[i].at) == name)
                return i;
        return npos;
    }

    void grow() {
        std::vector<slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, slot{});
        for (const slot& s : old) {
            if (s.at == 0)
                continue;
            size_t i = s.hash & mask();
            while (slots_[i].at != 0) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }

    // Names removed leave their text behind until it is half the buffer.
    void compact() {
        std::vector<char> fresh(1, '\0');
        fresh.reserve(text_.size() - dead_);
        for (slot& s : slots_) {
            if (s.at == 0)
                continue;
            std::string_view name = at(s.at);
            s.at = static_cast<uint32_t>(fresh.size());
            append(fresh, name);
        }
        text_ = std::move(fresh);
        dead_ = 0;
    }

    std::vector<char> text_;
    std::vector<slot> slots_;
    size_t count_ = 0;
    size_t dead_ = 0;

  public:
    size_t bytes() const { return text_.capacity() + slots_.capacity() * sizeof(slot); }
};

struct index {
    int wd;
    dev_t dev;
    ino_t ino;
    std::vector<std::string> paths;  // every spelling of the directory that led here
    name_set names;
    uint64_t used = 0;  // the clock at its last lookup
};

}  // namespace

// The inotify descriptor, closed with the indexes. Nothing is written
// through it, so a failed close loses nothing.
struct inotify_descriptor {
    int fd = -2;  // -2: not yet tried, -1: not available
    inotify_descriptor() = default;
    inotify_descriptor(const inotify_descriptor&) = delete;
    inotify_descriptor& operator=(const inotify_descriptor&) = delete;
    ~inotify_descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct dir_indexes::state {
    uint64_t clock = 0;
    inotify_descriptor inotify;
    std::unordered_map<int, std::unique_ptr<index>> by_watch;
    std::unordered_map<std::string, index*> by_path;
};

namespace {

// The indexes of the run that looks names up now; none outside a run.
dir_indexes::state* installed = nullptr;

// The errno of a read that failed, or 0.
template <typename Use>
int scan(const std::string& dir, std::string_view name, Use use) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return errno;
    int error = 0;
    for (;;) {
        // readdir says nothing of an end but by leaving errno alone.
        errno = 0;
        dirent* e = readdir(d);
        if (e == nullptr) {
            error = errno;
            break;
        }
        std::string_view entry(e->d_name);
        if (text::equal_nocase(entry, name))
            use(entry);
    }
    closedir(d);
    return error;
}

void drop(dir_indexes::state& s, int wd, bool remove_watch) {
    auto it = s.by_watch.find(wd);
    if (it == s.by_watch.end())
        return;
    for (const std::string& p : it->second->paths) s.by_path.erase(p);
    if (remove_watch)
        inotify_rm_watch(s.inotify.fd, wd);
    s.by_watch.erase(it);
}

void drop_all(dir_indexes::state& s) {
    for (auto& [wd, x] : s.by_watch) inotify_rm_watch(s.inotify.fd, wd);
    s.by_watch.clear();
    s.by_path.clear();
}

void drain(dir_indexes::state& s) {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(s.inotify.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Room left for the longest event means the queue held no more:
        // asking again would only be told so.
        bool emptied = sizeof buf - static_cast<size_t>(n) >= sizeof(inotify_event) + NAME_MAX + 1;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                drop_all(s);
                continue;
            }
            auto it = s.by_watch.find(ev->wd);
            if (it == s.by_watch.end())
                continue;
            // The name is padded with NULs to its field's length.
            std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view();
            if (ev->mask & IN_IGNORED)
                drop(s, ev->wd, false);
            else if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                drop(s, ev->wd, true);
            else if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (!it->second->names.add(name))
                    drop(s, ev->wd, true);
            } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                it->second->names.remove(name);
        }
        if (emptied)
            return;
    }
}

index* make_index(dir_indexes::state& s, const std::string& dir, const struct stat& st) {
    int wd = inotify_add_watch(s.inotify.fd, dir.c_str(), watched);
    if (wd < 0)
        return nullptr;
    // The same directory under another spelling shares the watch, and the
    // names it already holds.
    auto known = s.by_watch.find(wd);
    if (known != s.by_watch.end()) {
        index* x = known->second.get();
        if (x->dev != st.st_dev || x->ino != st.st_ino)
            return nullptr;
        x->paths.push_back(dir);
        s.by_path[dir] = x;
        return x;
    }
    auto x = std::make_unique<index>(index{wd, st.st_dev, st.st_ino, {dir}, {}});
    // Read only now that the watch is in place, so no change can fall
    // between; an event that repeats what the read saw changes nothing, as
    // the set holds every name once.
    DIR* d = opendir(dir.c_str());
    bool whole = d != nullptr && x->names.fill([&]() -> const char* {
        dirent* e = readdir(d);
        return e != nullptr ? e->d_name : nullptr;
    });
    if (d != nullptr)
        closedir(d);
    if (!whole) {
        inotify_rm_watch(s.inotify.fd, wd);
        return nullptr;
    }
    index* kept = x.get();
    s.by_watch.emplace(wd, std::move(x));
    s.by_path[dir] = kept;
    drain(s);
    // The drain may have found the directory gone already.
    return s.by_watch.count(wd) != 0 ? kept : nullptr;
}

// The index for `dir` made current, or nullptr when only a read of the
// directory can answer; false in `is_dir` when it is no directory at all, or
// when its stat failed (`stat_error`).
index* current_index(dir_indexes::state& s, const std::string& dir, const struct stat* dir_stat,
                     bool& is_dir, int& stat_error) {
    is_dir = true;
    stat_error = 0;
    if (s.inotify.fd == -2)
        s.inotify.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.inotify.fd < 0)
        return nullptr;
    drain(s);
    struct stat st;
    if (dir_stat != nullptr && !S_ISLNK(dir_stat->st_mode))
        st = *dir_stat;
    else if (stat(dir.c_str(), &st) != 0) {
        stat_error = errno;
        is_dir = false;
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        is_dir = false;
        return nullptr;
    }
    auto it = s.by_path.find(dir);
    if (it != s.by_path.end()) {
        index* x = it->second;
        if (x->dev == st.st_dev && x->ino == st.st_ino)
            return x;
        // Another directory stands at this path now.
        drop(s, x->wd, true);
    }
    return make_index(s, dir, st);
}

// A relative path names another directory once the process changes its
// current directory, so the index is kept under the absolute one.
std::string absolute(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/')
        return dir;
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr || buf[0] != '/')
        return {};
    std::string out = buf;
    if (out.back() != '/')
        out += '/';
    return out + dir;
}

// The errno of the call that kept the lookup from looking, or 0.
template <typename Use>
int lookup(const std::string& dir, std::string_view name, const struct stat* dir_stat, Use use) {
    // Outside a run a lookup reads the directory: nothing is kept between.
    std::string abs = installed != nullptr ? absolute(dir) : std::string();
    bool is_dir = true;
    int error = 0;
    index* x = abs.empty() ? nullptr : current_index(*installed, abs, dir_stat, is_dir, error);
    if (x != nullptr) {
        x->used = installed->clock;
        x->names.each_folded(name, use);
        return 0;
    }
    return is_dir ? scan(dir, name, use) : error;
}

}  // namespace

dir_indexes::dir_indexes() : s_(new state), previous_(installed) {
    installed = s_.get();
}

void dir_indexes::set_clock(uint64_t now) {
    s_->clock = now;
}

size_t dir_indexes::bytes() const {
    size_t n = 0;
    for (const auto& [wd, x] : s_->by_watch) {
        n += sizeof *x + x->names.bytes();
        for (const std::string& p : x->paths) n += p.capacity();
    }
    return n;
}

void dir_indexes::drop_idle(uint64_t since) {
    std::vector<int> idle;
    for (const auto& [wd, x] : s_->by_watch)
        if (x->used < since)
            idle.push_back(wd);
    for (int wd : idle) drop(*s_, wd, true);
}

dir_indexes::~dir_indexes() {
    installed = previous_;
    drop_all(*s_);
}

std::optional<std::string> folded_lookup(const std::string& dir, std::string_view name,
                                         const struct stat* dir_stat) {
    return folded_lookup_checked(dir, name, dir_stat).name;
}

folded_name folded_lookup_checked(const std::string& dir, std::string_view name,
                                  const struct stat* dir_stat) {
    folded_name found;  // a copy: a scan's names do not outlive its read
    int error = lookup(dir, name, dir_stat, [&](std::string_view s) {
        if (!found.name || s < *found.name)
            found.name = s;
    });
    if (lookup_failed(error))
        found.error = error;
    return found;
}

std::vector<std::string> folded_matches(const std::string& dir, std::string_view name) {
    std::vector<std::string> out;
    lookup(dir, name, nullptr, [&](std::string_view s) { out.emplace_back(s); });
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace dos
