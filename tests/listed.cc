/*
 * Puts a known NODELIST.DIR on disk, runs the listing update in this process and reads the file
 * back. lay_out has to come before enter, which relies on the area and run memory it sets.
 */
#include "listed.h"

#include <gtest/gtest.h>

#include "bbsfiles/entry.h"
#include "bbsfiles/ext.h"
#include "bbsfiles/listing_commit.h"
#include "bbsfiles/listing_index.h"
#include "dos/dos_host.h"

namespace fixture {

void listed::lay_out(const std::string& listing_bytes, const std::vector<std::string>& options) {
    t.standard();
    if (!options.empty()) {
        std::vector<std::string> lines = {"[GENERAL]", "TICDIR " + t.in, "[AREAS]",
                                          "NODELIST NODEDIFF", "[OPTIONS]"};
        // Options go last so they fall under the [OPTIONS] header.
        lines.insert(lines.end(), options.begin(), options.end());
        t.ini(lines);
    }
    config::path = t.prog;
    // EXPECT failures don't stop the setup; the later steps still run.
    EXPECT_EQ(config::load_data().what, config::load_result::loaded);
    EXPECT_EQ(config::getarea("NODEDIFF", ar), 0);
    write_file(t.data + "NODELIST.DIR", listing_bytes);
    memory = bbsfiles::run_memory{};
}

bool listed::enter(const ticket::Ticket& tk, uint32_t length, bool in_place) {
    bbsfiles::wanted_entry w;
    w.entry = bbsfiles::make_entry(tk, length, dos::now(), bbsfiles::strdate());
    w.plain = bbsfiles::plain_name(tk.filename);
    w.ext_text = bbsfiles::extended_description(tk);
    w.copy_in_place = in_place;
    // Planning and updating share `memory`, so repeated enter calls act as one run until the next
    // lay_out.
    bbsfiles::planned_listing p = bbsfiles::plan_listing(memory, ar, nullptr);
    return bbsfiles::update_listing(memory, p.plan, p.f, w, con);
}

// Reads the disk afresh on each call, not `memory`.
std::vector<bbsfiles::uploadsrec> listed::recs() {
    return read_listing(t.data + "NODELIST.DIR");
}

}  // namespace fixture
