#pragma once
// The JSON form of an analyzer finding, shared by the execute and file tools.

#include <vorn_lsp/diagnostic.hpp>

#include <nlohmann/json.hpp>

namespace vorn::engine {

// "severity", "line", "col", then "endLine"/"endCol", "code", "message", "suggestion" and
// "path" when present.
nlohmann::json diagnostic_json(const lsp::Diagnostic& diagnostic);

// Folds three or more equal non-error findings into their first, which gains "occurrences" and
// "lines" (at most 40, with "moreLines" for the rest); errors keep their own entries. The list
// comes back ordered error, warning, info, then anything else, each kind in its first order.
nlohmann::json consolidate_diagnostics(const nlohmann::json& diagnostics);

}  // namespace vorn::engine
