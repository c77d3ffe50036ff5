#pragma once
// The name filters scripts pass to lookups and reports.

#include <string_view>

namespace vorn::scripting {

// '*' matches any run of characters, '?' exactly one; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace vorn::scripting
