// The durable replacement of a file: a temporary beside it, flushed,
// renamed over it, the directory flushed; and a rename that never replaces.
#pragma once

#include <string>

#include "dos/dos_file.h"
#include "dos/run_lock.h"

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
    // `lock`: the run lock the caller holds, if any; only under one held
    // for a run are earlier runs' temporaries in the directory removed.
    bool create(const std::string& target_host, file* like = nullptr, bool target_missing = false,
                run_lock* lock = nullptr);
    // Open for reading too, so what was written can be read back through it.
    file& out() { return out_; }
    // How a commit ends. replace: renamed over the target; create: where the
    // target did not exist, so a file that has come to stand under its name
    // meanwhile is never replaced, and the commit fails instead. The
    // directory flushed at once, or (unflushed) by the caller, once for
    // several replacements.
    enum class commit_as { replace, replace_unflushed, create, create_unflushed };
    // Flushes the data, renames it into place and flushes the directory, as
    // `how` says. False when any step failed; renamed() tells whether the
    // rename happened.
    bool commit(commit_as how = commit_as::replace);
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

// Renames `from` to `to` only while nothing stands under `to`: 0, or the
// errno of why not (EEXIST, EXDEV across file systems, ...). Neither
// directory is flushed.
int rename_new(const std::string& from, const std::string& to);

}  // namespace dos
