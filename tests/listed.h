// The NODELIST listing of the usual tree, updated in-process as a run does.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bbsfiles/records.h"
#include "bbsfiles/run_memory.h"
#include "config/config.h"
#include "dos/console.h"
#include "fixture.h"
#include "ticket/ticket.h"

namespace fixture {

struct listed {
    fixture::tree t;
    std::ostringstream out;
    dos::console con{out};
    config::arearec ar;
    bbsfiles::run_memory memory;  // what a run learns of the listings

    listed() = default;
    explicit listed(const std::string& listing_bytes,
                    const std::vector<std::string>& options = {}) {
        lay_out(listing_bytes, options);
    }
    // The usual tree, `listing_bytes` as NODELIST.DIR, and these [OPTIONS]
    // lines when any; what the run knew of listings forgotten.
    void lay_out(const std::string& listing_bytes, const std::vector<std::string>& options = {});
    // The ticket's entry, for a file of `length` bytes filed now; in_place:
    // its copy was already in the BBS directory.
    bool enter(const ticket::Ticket& tk, uint32_t length, bool in_place = false);
    std::vector<bbsfiles::uploadsrec> recs();
};

}  // namespace fixture
