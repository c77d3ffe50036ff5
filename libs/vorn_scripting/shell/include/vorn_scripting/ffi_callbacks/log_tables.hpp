#pragma once
// `__logs`: scripts' queries over the engine's in-memory log ring (filters, error and warning
// views, substring search, tail, counters, clear).

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> logs_functions();

}  // namespace vorn::scripting
