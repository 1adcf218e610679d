// Which earlier ticket a ticket waits for. Filed in one group, two tickets
// could not be told apart from what each would have found after the other:
// the same name (the same inbound file, or the same file in a BBS
// directory), or a name an earlier one's Replaces retires. Such a ticket is
// judged only once the earlier one is committed. The run decides so, and
// --check names the earlier ticket, through this one test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/verdict.h"

namespace driver {

// What a ticket waiting for its commit holds against those after it.
struct held_names {
    std::string ticket_name;
    std::string name;                   // its file's name, upper-cased
    std::vector<std::string> patterns;  // the Replaces patterns it honours
};
held_names held_by(const verdict& v);

// The first of `earlier` (in ticket order) that a ticket for `filename`
// waits for, by its place there; none when it waits for none.
std::optional<size_t> waits_for(const std::vector<held_names>& earlier, std::string_view filename);

}  // namespace driver
