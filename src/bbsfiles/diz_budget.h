// The time a run lets its readings of archives that give no description
// take, [OPTIONS] DIZSECONDS: a small hostile archive can keep its reading
// busy up to the child's limits, and a thousand of them would hold the run
// for half an hour. Readings that give a description never count, so a
// backlog of sound archives keeps every description however long it takes.
#pragma once

namespace bbsfiles {

struct diz_budget {
    // The seconds the readings that gave none took: each the larger of the
    // reading process's CPU time and the wall-clock time the run waited.
    double spent = 0;
};

}  // namespace bbsfiles
