// The run lock: one run at a time in a program directory, and a check
// beside none.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "dos/dos_file.h"

namespace dos {

// The lock file's name in the program directory.
constexpr std::string_view lock_file_name = "QEL-TIC.LCK";

// The run lock, held until the object goes: a flock on the program
// directory itself, which holds whatever happens to a lock file's name (a
// clean-up script that deletes stale lock files), and one on QEL-TIC.LCK in
// it where that file can be opened, so older versions running beside are
// kept out too. exclusive: for a run, the file created when missing and the
// directory writable; shared: for a check, which never creates it.
class run_lock {
  public:
    run_lock() = default;
    run_lock(const run_lock&) = delete;
    run_lock& operator=(const run_lock&) = delete;
    ~run_lock();
    // `dir`: the program directory, ending with a separator (or empty for
    // the current one). Waits for other holders. False when neither lock can
    // be had: the directory's refused (some file systems do) and the file
    // not to be opened or locked.
    bool take(std::string_view dir, bool exclusive);
    // Lets go of both locks; false when a close failed.
    bool release();
    // True the first time it is asked for `dir` while the lock is held: the
    // directories whose leftovers the run has swept go with the lock.
    bool first_sweep_of(const std::string& dir) { return swept_.insert(dir).second; }
    // Held for a run, which may sweep what earlier runs left.
    bool exclusive() const { return exclusive_; }

  private:
    file dir_;
    file file_;
    bool exclusive_ = false;
    std::set<std::string> swept_;
};

}  // namespace dos
