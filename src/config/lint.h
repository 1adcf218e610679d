// What --check warns of in QEL-TIC.INI: lines the run reads otherwise than
// their writer most likely meant. The run itself goes by the settings as
// read; these only name the mistakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_file.h"
#include "dos/line_reader.h"

namespace config {

// A BADDAYS value: a whole number of at least 1, else nothing.
std::optional<unsigned> days_value(std::string_view value);

// The Damerau-Levenshtein distance of two words, letter case ignored
// (adjacent transpositions count one, as a typist makes them).
size_t edit_distance(std::string_view a, std::string_view b);

// Reads the settings once more from their start and appends a warning line
// to config::ignored.warnings for each mistake, in the order of the file.
void lint_settings(dos::line_reader& in, dos::file& f, const std::string& ini_path);

}  // namespace config
