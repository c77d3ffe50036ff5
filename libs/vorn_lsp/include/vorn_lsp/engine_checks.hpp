#pragma once
// The engine's own checks on a file's text: literal requires that resolve nowhere or use the
// world-root form, resolves with computed arguments on the gameplay path, and whether a file is
// a component script.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_analyzer/lexer.hpp"
#include "vorn_lsp/driver.hpp"

namespace vorn::lsp {

// One `require("<path>")` with a single string literal; the position is the literal's.
struct RequireCall {
    std::string path;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
};
std::vector<RequireCall> find_require_calls(std::string_view text);

// Any of the five candidate files of the base, also up to letter case.
bool module_exists(const AnalysisHost& host, std::string_view base);
std::vector<Diagnostic> check_require_forms(const AnalysisHost& host, std::string_view path,
                                            std::string_view text);

// A resolve call whose argument is computed: the token of its callee and its kind (0 require,
// 1-5 asset.resolve/tryResolve/ref/source/list, 6 tools.use).
struct DynamicResolve {
    std::size_t token = 0;
    int kind = 0;
};
std::vector<DynamicResolve> scan_dynamic_resolves(const std::vector<analyzer::Token>& tokens);
std::vector<Diagnostic> check_dynamic_resolves(const AnalysisHost& host, std::string_view path,
                                               bool component_context, std::string_view text);

// Sources of tools and toolboxes.
bool is_tool_path(std::string_view path);
// A file that declares component parts (`declare`, `sync`, `public` not after "." or ":").
bool is_component_source(std::string_view text);
// The entry file of a "<name>.component" folder, or the folder itself.
bool is_component_path(std::string_view path);

}  // namespace vorn::lsp
