// One ticket through the run: judged, then the verdict carried out, and at
// the very end the ticket and its file removed from the inbound directory.
// The tickets of a run that file into the same listing are committed
// together: each copy is written as its ticket comes, then, for the group,
// each copy flushed and renamed into place, one flush of each BBS
// directory, one write of the entries, one of the header, and only then
// each ticket's retirements and deletions, in ticket order. A ticket's
// lines are printed as one block, in inbound order: those of a ticket
// waiting for its commit, and of any taken after it, are held until then.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/placement.h"
#include "dos/console.h"
#include "dos/dos_replace.h"
#include "driver/run_counts.h"
#include "driver/run_state.h"
#include "driver/verdict.h"
#include "driver/waits.h"

namespace driver {

// The descriptors one more ticket may need at once, from its judgement to
// the end of its group's commit, beyond those open before it: its ticket,
// its file, the copy, a second descriptor on the copy and one on the file
// it replaces, the reading child's pipe, a directory read or flushed, the
// listing of a new group; at the commit the .EXT and its rewrite, a cut
// file and another listing of the same directory.
constexpr size_t descriptors_per_ticket = 5;

// Whether there is room for the descriptors a run needs, and the limit it
// needs (`need`, unless the host cannot tell how many are open).
enum class descriptor_room { enough, too_few, unknown };
// Before a run begins, for the descriptors it holds throughout (the run
// lock's two, the log, BADDIR) and those of one ticket.
constexpr size_t descriptors_of_a_run = 4;
descriptor_room room_for_a_run(size_t limit, size_t& need);

class ticket_batch {
  public:
    // Takes the ticket up: refused, or aborting the run, at once; or copied
    // into place and left waiting for its listing's commit. The results of
    // the tickets finished (this one, or others committed first) go to `done`.
    void take(run_state& run, std::string_view ticket_name, dos::console& con,
              std::vector<ticket_result>& done);
    // Commits every ticket waiting, listing by listing, then prints every
    // line held.
    void commit(run_state& run, dos::console& con, std::vector<ticket_result>& done);
    // The tickets waiting, given up (the run is out of memory), their lines
    // so far printed: they stay in the inbound, whole, for the next run.
    size_t drop();
    ticket_batch() = default;
    ticket_batch(const ticket_batch&) = delete;
    ticket_batch& operator=(const ticket_batch&) = delete;
    ~ticket_batch();

  private:
    // One ticket's lines, from its Processing line on, in inbound order;
    // said into while it is the last, or while its commit is carried out.
    struct block {
        dos::held_lines held;
        bool finished = false;  // no more of its own lines to come
    };
    struct waiting {
        block* lines;  // in blocks_, which keeps it where it is
        verdict v;
        findings found;     // what its copy learnt, and its listing as opened
        dos::file listing;  // open for the first ticket of its listing only
        // The copy, written but not yet flushed or renamed (none for a file
        // already in place).
        std::unique_ptr<dos::replacement> copy;
    };
    static std::vector<bbsfiles::copy_step> finish_copies(std::vector<waiting>& all);
    void take_ticket(run_state& run, std::string_view ticket_name, dos::console& con,
                     std::vector<ticket_result>& done, block& lines);
    // The blocks whose turn has come printed; the console then holds what
    // is said for the last block left, if any.
    void print_ready(dos::console& con);
    static void commit_group(run_state& run, std::vector<waiting>& all,
                             const std::vector<bbsfiles::copy_step>& copied,
                             const std::vector<size_t>& group, dos::console& con,
                             std::vector<ticket_result>& done);
    // Whether the ticket must wait for those waiting to be committed.
    bool conflicts(const verdict& v) const;
    bool room_for_another(const run_state& run) const;
    std::deque<block> blocks_;
    dos::console* con_ = nullptr;  // the one holding for blocks_, if any
    std::vector<waiting> waiting_;
    std::vector<held_names> held_;  // what each one waiting holds, beside it
    uint64_t bytes_ = 0;
    // The descriptors open as the group began (SIZE_MAX: not known).
    size_t open_before_ = 0;
};

}  // namespace driver
