#pragma once
// The `@workgroup_size` of a compute shader's entry function, from its source text.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::engine {

// The `@workgroup_size` in front of the entry function `entry`, missing pieces 1; none when
// the source gives none that is made of integer literals.
std::optional<std::array<std::uint32_t, 3>> find_workgroup_size(std::string_view source,
                                                                std::string_view entry);

}  // namespace vorn::engine
