// Word lists of the language shared by the parser, the validator and the writers.
#pragma once

#include <string_view>

namespace wgsl::detail {

// Words that can never name a declaration.
bool is_keyword(std::string_view word);

}  // namespace wgsl::detail
