#pragma once

#include "vorn_ui_protocol/widget.hpp"

#include <optional>
#include <string_view>

namespace vorn::ui_protocol {

// The engine's hex colour parser (vorn_color) as a style colour: leading "#"s dropped, then
// exactly 3 hex digits (each d gives 17 d), 6 (RRGGBB) or 8 (RRGGBBAA); nothing else.
std::optional<StyleColor> parse_hex_color(std::string_view text);

}  // namespace vorn::ui_protocol
