#pragma once
// The JSON form of an analyzer finding, shared by the execute and file tools.

#include <vorn_lsp/diagnostic.hpp>

#include <nlohmann/json.hpp>

namespace vorn::engine {

// "severity", "line", "col", then "endLine"/"endCol", "code", "message", "suggestion" and
// "path" when present.
nlohmann::json diagnostic_json(const lsp::Diagnostic& diagnostic);

}  // namespace vorn::engine
