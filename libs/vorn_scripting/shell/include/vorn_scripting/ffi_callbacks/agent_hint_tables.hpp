#pragma once
// `__notices`: the trusted boot's notices, posted with the trusted origin into the store the
// operating agent's next tool call drains. The table exists in the trusted VM only.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> notices_functions();

}  // namespace vorn::scripting
