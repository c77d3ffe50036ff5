#pragma once
// Physical key names as the engine expects them (the W3C UI Events `code` values, with
// "SuperLeft"/"SuperRight" for the logo keys).

#include <optional>
#include <string>

namespace vorn::native {

// The name of an SDL scancode; nothing for a key without a known physical code.
std::optional<std::string> physical_key_name(int scancode);

}  // namespace vorn::native
