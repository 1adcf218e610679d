// One run: start-up, configuration, one pass over the inbound directory.
#pragma once

#include <ostream>

namespace driver {

// argv as main receives it. Console lines go to `out`, usage errors to
// `err`. Returns the exit status.
int run(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace driver
