// The counting of tickets, for the run and for --check.
#include "driver/run_counts.h"

namespace driver {

ticket_result foreseen_result(const verdict& v, const findings& f, const bad_move& m) {
    switch (v.what) {
        // The names cross over: verdict::gone becomes ticket_result::unreadable, while
        // verdict::unreadable is a refusal and ends as moved or skipped.
        case verdict::gone:
            return ticket_result::unreadable;
        case verdict::abort:
            return ticket_result::aborted;
        case verdict::file:
            // A refusal in `f` leaves the switch, so the ticket ends as a skipped one does, by
            // what `m` says.
            if (!found_refusal(f))
                return ticket_result::filed;
            break;
        case verdict::unreadable:
        case verdict::skip:
            break;
    }
    return m.moves() ? ticket_result::moved : ticket_result::skipped;
}

void run_counts::add(ticket_result r) {
    switch (r) {
        case ticket_result::filed:
            ++filed;
            break;
        case ticket_result::skipped:
        case ticket_result::aborted:
            ++waiting;
            break;
        case ticket_result::moved:
            ++moved;
            break;
        // In no count: when every ticket was gone, taken() stays false and no "Run ended" line is
        // logged.
        case ticket_result::unreadable:
            break;
    }
}

}  // namespace driver
