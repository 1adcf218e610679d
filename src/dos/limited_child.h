// Work on hostile input done in a child process under limits on its memory
// and CPU time, its answer handed back through a pipe: a fault of the work,
// or of a library it calls, ends the child, never the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dos/dos_file.h"

namespace dos {

struct child_limits {
    // Address space the work may take beyond what the child starts with
    // (the run's own, which it inherits).
    uint64_t memory = 64 << 20;
    unsigned cpu_seconds = 2;
    // Wall-clock time the run waits for the answer, however the child spends it.
    unsigned wall_seconds = 10;
    size_t max_answer = 1 << 20;
};

struct child_result {
    enum kind {
        answered,     // `answer` holds what the work returned
        not_started,  // no pipe or no child (`error`)
        out_of_memory,
        cpu_limit,  // killed by its CPU time limit
        timed_out,  // no answer within the wall-clock time; killed
        too_long,   // an answer longer than allowed; killed
        died,       // ended by signal `signal`, or without an answer
    } what = not_started;
    std::string answer;
    int error = 0;
    int signal = 0;
    // What the work cost: the child's CPU time, and the wall-clock time the
    // run spent on it, from the fork to the child reaped.
    double cpu_seconds = 0;
    double wall_seconds = 0;
};

// Runs `work` in a child of this process and waits for it. The child keeps
// open only `input` (when given), the pipe and the standard streams, so
// none of the run's files or locks is in its hands, and it dies with the
// run; it ends with _exit, so no buffer or handler of the run is flushed or
// run twice.
child_result run_limited(const child_limits& limits, file* input,
                         const std::function<std::string()>& work);

// The result in words, for a log line.
std::string why(const child_result& r);

}  // namespace dos
