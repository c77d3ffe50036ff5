#pragma once
// `__errorhints`: hints the trusted boot registers for agent execute() chunks. A hint pairs a
// regular expression over runtime error messages (and optionally one over source lines) with
// a text for the agent. The registry is process-wide and locked: the execute precheck may run
// away from the main thread. The table exists in the trusted VM only.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> errorhints_functions();

// The hint texts whose `match` finds the error message, in registration order.
struct ExecuteHintText {
    std::string id;
    std::string hint;
};
std::vector<ExecuteHintText> execute_hints_for_error(std::string_view message);

// One source line that a hint's `code_match` finds (lines count from 1).
struct ExecuteCodeHint {
    std::string id;
    std::string hint;
    std::size_t line = 0;
};
std::vector<ExecuteCodeHint> execute_code_hints(std::string_view source);

// Ids in registration order.
std::vector<std::string> execute_hint_ids();
void clear_execute_hints();

}  // namespace vorn::scripting
