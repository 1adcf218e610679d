// How the settings' words read: a switch's yes and no, ALLOWOVERWRITE as
// stored settings have always had it read, and the words an [AREAS] line may
// carry. The settings reader and its --check warnings both read them here.
#pragma once

#include <optional>
#include <string_view>

namespace config {

// A switch that may delete or move files is on only when plainly said so:
// yes for YES, Y, ON, 1, TRUE; no for NO, N, OFF, 0, FALSE (letter case
// ignored); anything else is neither, which such a switch takes as off and
// --check names.
std::optional<bool> yes_no(std::string_view value);

// ALLOWOVERWRITE is read as stored settings have always been read: on when
// its value holds a Y anywhere, else off when it holds an N, else on.
enum class overwrite_word { holds_y, holds_n, holds_neither };
overwrite_word overwrite_reading(std::string_view value);

// The words an [AREAS] line may carry after its second; --check names any
// other as unknown.
bool known_area_option(std::string_view word);

}  // namespace config
