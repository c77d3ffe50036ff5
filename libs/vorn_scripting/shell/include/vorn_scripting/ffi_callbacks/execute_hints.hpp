#pragma once
// `__errorhints`: hints the trusted boot registers for agent execute() chunks. A hint pairs a
// regular expression over runtime error messages (and optionally one over source lines) with
// a text for the agent. The registry is process-wide and locked: the execute precheck may run
// away from the main thread. The table exists in the trusted VM only.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> errorhints_functions();

// The failed chunk's message with a "hint:" line for each registered hint that matches it (the
// registry belongs to the analyzer, which also shows code-matching hints before a chunk runs).
std::string append_error_hints(std::string_view message);

}  // namespace vorn::scripting
