// What --check warns of in QEL-TIC.INI: lines the run reads otherwise than
// their writer most likely meant. The run itself goes by the settings as
// read; these only name the mistakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"
#include "dos/line_reader.h"

namespace config {

// The sections of QEL-TIC.INI.
constexpr std::string_view section_headers[] = {"[GENERAL]", "[DRIVES]", "[OPTIONS]", "[LINKS]",
                                                "[AREAS]"};
// The keys of [GENERAL] and [OPTIONS], in one place: --check names a line
// whose first word is none of them, and the key it most likely means.
constexpr std::string_view general_keys[] = {"TICDIR", "ALLOWOVERWRITE"};
constexpr std::string_view options_keys[] = {"CHECKCRC", "LOGFILE",  "BADDIR", "BADDAYS",
                                             "REPLACES", "UPLOADER", "DIZ",    "DIZSECONDS"};

// A whole number of at most six digits (a DIZSECONDS value), else nothing.
std::optional<unsigned> whole_number(std::string_view value);
// A BADDAYS value: a whole number of at least 1, else nothing.
std::optional<unsigned> days_value(std::string_view value);

// The Damerau-Levenshtein distance of two words, letter case ignored
// (adjacent transpositions count one, as a typist makes them).
size_t edit_distance(std::string_view a, std::string_view b);

// Reads the settings once more from their start: a warning line for each
// mistake, in the order of the file.
std::vector<std::string> lint_settings(dos::line_reader& in, dos::file& f,
                                       const std::string& ini_path);

}  // namespace config
