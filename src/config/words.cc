// How the settings' words read.
#include "config/words.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "dos/text.h"

namespace config {

// Only whole words count, in any letter case: "nodiz" is known, "DIZX" is not. The list must stay
// in capitals, as the word is raised before an exact comparison.
bool known_area_option(std::string_view word) {
    static constexpr std::string_view known[] = {
        "REPLACES",
        "NOREPLACES",
        "DIZ",
        "NODIZ",
    };
    return std::find(std::begin(known), std::end(known), text::to_upper(word)) != std::end(known);
}

std::optional<bool> yes_no(std::string_view value) {
    for (std::string_view on : {"YES", "Y", "ON", "1", "TRUE"})
        if (text::equal_nocase(value, on))
            return true;
    for (std::string_view off : {"NO", "N", "OFF", "0", "FALSE"})
        if (text::equal_nocase(value, off))
            return false;
    return std::nullopt;
}

// Y is looked for first and wins wherever it stands: "No ; say yes to replace" gives holds_y.
// "=No" gives holds_n, and an empty value holds_neither.
overwrite_word overwrite_reading(std::string_view value) {
    if (value.find_first_of("yY") != std::string_view::npos)
        return overwrite_word::holds_y;
    if (value.find_first_of("nN") != std::string_view::npos)
        return overwrite_word::holds_n;
    return overwrite_word::holds_neither;
}

}  // namespace config
