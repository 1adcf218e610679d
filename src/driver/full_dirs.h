// BBS directories past their maxfiles. The run keeps filing into them (the
// limit guards the BBS's own uploads, and a file echo that stopped there
// would pile its tickets up unseen), but the sysop hears of each once a run,
// in the log, so the console stays as it is.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "dos/console.h"

namespace driver {

// After an addition that left `count` entries in the listing of the DOS
// directory `dir`: the log line, the first time this run that the count is
// past a `maxfiles` other than 0.
// `named`: the directories the run has named so far.
void note_full_directory(std::set<std::string>& named, dos::console& con, const std::string& dir,
                         uint64_t count, uint16_t maxfiles);

}  // namespace driver
