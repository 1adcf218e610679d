// Looking a name up in a host directory without regard to letter case.
// DOS finds names by folding them; the host does not, so a lookup that misses
// the exact spelling would have to read the whole directory every time, which
// grows with every file a BBS directory holds. An index of the directory's
// names, kept exact by inotify from the moment it is made, answers instead.
// The indexes belong to a run: it makes them as it looks in each directory
// and drops them all when it ends; a lookup outside a run reads the directory.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The directory indexes of one run. While it lives, every lookup below goes
// through it (the one made last, where runs nest); its inotify descriptor
// and watches go with it.
class dir_indexes {
  public:
    dir_indexes();
    ~dir_indexes();
    dir_indexes(const dir_indexes&) = delete;
    dir_indexes& operator=(const dir_indexes&) = delete;

    // The clock each index notes at its last lookup (the run's tickets).
    void set_clock(uint64_t now);
    // What the indexes hold, in bytes (near enough), and the dropping of
    // those no lookup used since `since`, with their watches.
    size_t bytes() const;
    void drop_idle(uint64_t since);

    struct state;

  private:
    std::unique_ptr<state> s_;
    state* previous_;
};

// The first entry of `dir` in byte order whose name equals `name` with ASCII
// letters folded, when there is one. `dir_stat`, when given, is what lstat
// just said of `dir`, so the lookup need not ask again.
std::optional<std::string> folded_lookup(const std::string& dir, std::string_view name,
                                         const struct stat* dir_stat = nullptr);

// True when a lookup's errno leaves open whether the name is there: "not
// there" is ENOENT or ENOTDIR and nothing else.
inline bool lookup_failed(int error) {
    return error != 0 && error != ENOENT && error != ENOTDIR;
}

// folded_lookup, told apart from one that could not look: `error` is the
// errno of a call that failed (lookup_failed), and then `name` says nothing.
struct folded_name {
    std::optional<std::string> name;
    int error = 0;
};
folded_name folded_lookup_checked(const std::string& dir, std::string_view name,
                                  const struct stat* dir_stat = nullptr);

// Every such entry, in byte order.
std::vector<std::string> folded_matches(const std::string& dir, std::string_view name);

}  // namespace dos
