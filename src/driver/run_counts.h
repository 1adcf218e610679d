// What became of each ticket a run took up, and the counts of a run's end
// (the log's "Run ended" line) and of --check's "Next run" line, which
// counts the same way from what it foresees, so the two cannot drift apart.
#pragma once

#include "driver/baddir.h"
#include "driver/verdict.h"

namespace driver {

// moved: refused, and gone to BADDIR; unreadable: gone since the scan.
enum class ticket_result { filed, skipped, moved, unreadable, aborted };

// What carrying the verdict out comes to where nothing fails on the way
// but what `f` foresees; `m` is what BADDIR would do with it, when refused.
ticket_result foreseen_result(const verdict& v, const findings& f, const bad_move& m);

struct run_counts {
    unsigned filed = 0, waiting = 0, moved = 0;
    void add(ticket_result r);
    bool taken() const { return filed + waiting + moved > 0; }
};

}  // namespace driver
