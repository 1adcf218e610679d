// BBS directories past their maxfiles. The run keeps filing into them (the
// limit guards the BBS's own uploads, and a file echo that stopped there
// would pile its tickets up unseen), but the sysop hears of each once a run,
// in the log, so the console stays as it is.
#pragma once

#include <cstdint>
#include <string>

#include "dos/console.h"

namespace driver {

// After an addition that left `count` entries in the listing of the DOS
// directory `dir`: the log line, the first time this run that the count is
// past a `maxfiles` other than 0.
void note_full_directory(dos::console& con, const std::string& dir, uint64_t count,
                         uint16_t maxfiles);

// A new run: every directory may be named again.
void forget_full_directories();

}  // namespace driver
