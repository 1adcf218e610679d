// The test of a ticket against those waiting before it.
#include "driver/waits.h"

#include "bbsfiles/replaces.h"
#include "dos/text.h"

namespace driver {

held_names held_by(const verdict& v) {
    return {v.ticket_name, text::to_upper(v.t.filename), v.replaces.patterns};
}

std::optional<size_t> waits_for(const std::vector<held_names>& earlier, std::string_view filename) {
    // A ticket without a File value files nothing and meets nothing.
    if (filename.empty())
        return std::nullopt;
    std::string name = text::to_upper(filename);
    for (size_t i = 0; i < earlier.size(); ++i) {
        if (earlier[i].name == name)
            return i;
        for (const std::string& pattern : earlier[i].patterns)
            if (bbsfiles::pattern_matches(pattern, filename))
                return i;
    }
    return std::nullopt;
}

}  // namespace driver
