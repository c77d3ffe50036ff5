#pragma once
// Namespaces whose rows come partly from another file's list of builders take them over here.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <string_view>
#include <vector>

namespace vorn::scripting {

// Moves the builder named `name` from `from` to the end of `to`. When `from` has none by that
// name, both stay as they were, the miss is logged and the result is false: a namespace that
// borrows rows from another list loses the one row instead of reading past the list's end.
bool move_function(std::vector<ApiFunctionBuilder>& from, std::string_view name,
                   std::vector<ApiFunctionBuilder>& to);

}  // namespace vorn::scripting
