#pragma once
// The JSON form of an analyzer finding, shared by the execute and file tools.

#include <vorn_lsp/diagnostic.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// "severity", "line", "col", then "endLine"/"endCol", "code", "message", "suggestion" and
// "path" when present.
nlohmann::json diagnostic_json(const lsp::Diagnostic& diagnostic);

// Folds three or more equal non-error findings into their first, which gains "occurrences" and
// "lines" (at most 40, with "moreLines" for the rest); errors keep their own entries. The list
// comes back ordered error, warning, info, then anything else, each kind in its first order.
nlohmann::json consolidate_diagnostics(const nlohmann::json& diagnostics);

// What the analyzer finds in a file's text, in diagnostic form; Luau sources only.
std::vector<nlohmann::json> analyzer_findings(const std::string& path, std::string_view text);

// The world files a shell command line writes (redirect targets, tee, truncate, sed -i, dd of=,
// the destination of cp, mv and install), as normalised paths under /vorn, in order; only the
// kinds of file the analyzer or the world's loaders read are tracked.
std::vector<std::string> shell_written_files(std::string_view command);
// Whether a command line only reads: a pipeline of known reading programs without redirects,
// command separators, substitutions or their writing flags.
bool is_read_only_command(std::string_view command);

}  // namespace vorn::engine
