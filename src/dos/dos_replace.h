// The durable replacement of a file: a temporary beside it, flushed,
// renamed over it, the directory flushed; and a rename that never replaces.
#pragma once

#include <string>

#include "dos/dos_file.h"

namespace dos {

// A file written beside `target` under a hidden name and renamed over it by
// commit(), so the target is either its old bytes or all of the new ones. The
// temporary is removed on every path that does not commit. Its name is its
// own (".NAME.<pid>-<random>.qel-tic-tmp"), so two copies never share one;
// under the run lock, the first one created in a directory also removes the
// temporaries that earlier runs, cut off, left there.
class replacement {
  public:
    replacement() = default;
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;
    ~replacement();

    // target_host: the host path of the file to replace or create. An existing
    // target's permission bits (and owner, when running as root) carry over,
    // or those of `like` when given. `target_missing`: the caller has just
    // seen nothing under the target's name, which is not looked at again.
    bool create(const std::string& target_host, file* like = nullptr, bool target_missing = false);
    // Open for reading too, so what was written can be read back through it.
    file& out() { return out_; }
    // Flushes the data, renames it over the target and flushes the directory.
    // False when any step failed; renamed() tells whether the rename happened.
    bool commit();
    // The same but for the directory's flush, left to the caller, who
    // flushes it once for several replacements.
    bool commit_unflushed();
    // The same, but where the target does not exist yet: a file that
    // has come to stand under its name meanwhile is never replaced, and the
    // commit fails instead.
    bool commit_new();
    // commit_new without the directory's flush, as commit_unflushed.
    bool commit_new_unflushed();
    bool renamed() const { return renamed_; }
    // Created, and neither committed nor discarded yet.
    bool pending() const { return !temp_.empty(); }
    void discard();

  private:
    std::string dir_;
    std::string temp_;
    std::string target_;
    file out_;
    bool renamed_ = false;
};

// Renames `from` to `to` only while nothing stands under `to`; false (errno
// set: EEXIST, EXDEV across file systems, ...) otherwise. Neither directory
// is flushed.
bool rename_new(const std::string& from, const std::string& to);

}  // namespace dos
