// Directory indexes kept current by inotify. Events are queued before the
// system call that caused them returns, so draining the queue before every
// lookup makes the index as exact as a fresh read of the directory. Anything
// that could make it wrong (a lost event, the directory moved or deleted, a
// different directory now at that path) drops the index; the next lookup
// reads the directory again.
#include "dos/dir_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "dos/text.h"

namespace dos {
namespace {

constexpr size_t max_indexes = 32;
constexpr uint32_t watched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                             IN_MOVE_SELF | IN_ONLYDIR;

// FNV-1a of the upper-cased name.
uint64_t folded_hash(std::string_view name) {
    uint64_t h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(text::upper(c))) * 1099511628211ull;
    return h;
}

// Which folded names a directory holds, as a sorted list of hashes (eight
// bytes a name, a directory of any size stays small). A miss is certain; a
// hit (a collision, or a hash left twice by an event that repeated what the
// first read saw) is settled by reading the directory, which only a name
// present in another spelling costs.
struct index {
    std::string dir;
    int wd;
    dev_t dev;
    ino_t ino;
    std::vector<uint64_t> names;

    void add(std::string_view name) {
        uint64_t h = folded_hash(name);
        names.insert(std::upper_bound(names.begin(), names.end(), h), h);
    }
    void remove(std::string_view name) {
        auto it = std::lower_bound(names.begin(), names.end(), folded_hash(name));
        if (it != names.end() && *it == folded_hash(name))
            names.erase(it);
    }
    bool holds(std::string_view name) const {
        return std::binary_search(names.begin(), names.end(), folded_hash(name));
    }
};

int inotify_fd = -2;  // -2: not yet tried, -1: not available
std::vector<index> indexes;

std::string scan(const std::string& dir, std::string_view name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return {};
    std::string best;
    while (dirent* e = readdir(d)) {
        std::string_view entry(e->d_name);
        if (text::equal_nocase(entry, name) && (best.empty() || entry < best))
            best = entry;
    }
    closedir(d);
    return best;
}

void drop(size_t i, bool remove_watch) {
    if (remove_watch)
        inotify_rm_watch(inotify_fd, indexes[i].wd);
    indexes.erase(indexes.begin() + static_cast<long>(i));
}

void drop_all() {
    while (!indexes.empty()) drop(indexes.size() - 1, true);
}

void drain() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(inotify_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                drop_all();
                continue;
            }
            auto it = std::find_if(indexes.begin(), indexes.end(),
                                   [&](const index& x) { return x.wd == ev->wd; });
            if (it == indexes.end())
                continue;
            size_t i = static_cast<size_t>(it - indexes.begin());
            std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
            if (ev->mask & IN_IGNORED)
                drop(i, false);
            else if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                drop(i, true);
            else if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                it->add(name);
            else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                it->remove(name);
        }
    }
}

index* make_index(const std::string& dir, const struct stat& st) {
    if (indexes.size() >= max_indexes)
        return nullptr;
    int wd = inotify_add_watch(inotify_fd, dir.c_str(), watched);
    if (wd < 0)
        return nullptr;
    // The same directory under another spelling shares the watch.
    for (index& x : indexes)
        if (x.wd == wd)
            return nullptr;
    index x{dir, wd, st.st_dev, st.st_ino, {}};
    // Read only now that the watch is in place, so no change can fall between.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        inotify_rm_watch(inotify_fd, wd);
        return nullptr;
    }
    while (dirent* e = readdir(d)) x.names.push_back(folded_hash(e->d_name));
    std::sort(x.names.begin(), x.names.end());
    closedir(d);
    indexes.push_back(std::move(x));
    return &indexes.back();
}

}  // namespace

std::string folded_lookup(const std::string& dir, std::string_view name) {
    // A relative path names another directory once the process changes its
    // current directory; only absolute ones are indexed.
    if (dir.empty() || dir[0] != '/')
        return scan(dir, name);
    if (inotify_fd == -2)
        inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0)
        return scan(dir, name);
    drain();
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    index* x = nullptr;
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (indexes[i].dir != dir)
            continue;
        // Another directory may stand at this path now.
        if (indexes[i].dev == st.st_dev && indexes[i].ino == st.st_ino)
            x = &indexes[i];
        else
            drop(i, true);
        break;
    }
    if (x == nullptr)
        x = make_index(dir, st);
    if (x == nullptr)
        return scan(dir, name);
    drain();
    if (!x->holds(name))
        return {};
    return scan(dir, name);
}

}  // namespace dos
