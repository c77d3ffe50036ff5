#pragma once
// Execute hints: a regular expression over runtime error messages paired with a short text for
// the agent whose chunk failed, and optionally one over source lines that shows the same text
// before the chunk runs. One process-wide registry in registration order; the trusted boot fills
// it, and the enrichment may run on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace vorn::lsp {

// Registering an id again replaces that entry in place. Nothing is stored on failure; the error
// is the text the script binding raises.
Result<void> register_execute_hint(std::string_view id, std::string_view match,
                                   std::optional<std::string_view> code_match,
                                   std::string_view hint);

// The hint texts whose pattern finds the message, in registration order, without repeats.
std::vector<std::string> matching_error_hints(std::string_view message);
// The message with one "\nhint: <text>" line per matching hint it does not carry yet.
std::string append_error_hints(std::string_view message);

// The registered entries as texts, in order.
struct ExecuteHintEntry {
    std::string id;
    std::string hint;
    bool has_code_match = false;
};
std::vector<ExecuteHintEntry> execute_hint_entries();
// For tests: an empty registry.
void clear_execute_hints();

}  // namespace vorn::lsp
