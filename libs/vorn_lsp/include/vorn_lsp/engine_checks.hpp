#pragma once
// The engine's own checks on a file's text: literal requires that resolve nowhere or use the
// world-root form, resolves with computed arguments on the gameplay path, and whether a file is
// a component script.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_analyzer/lexer.hpp"
#include "vorn_lsp/check.hpp"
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

// The existing file under the source root that matches the candidate up to ASCII letter case,
// found by walking its folders through the host.
std::optional<std::string> find_case_insensitive(const AnalysisHost& host,
                                                 std::string_view candidate);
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

// The tool gates, each over the text with comments and strings blanked: tools calling tools (and
// a dynamic resolve in a tool declared component-safe), tools called from shipped code, tools
// called from a component through a handle without being component-safe; and uses of API names
// documented as deprecated, for every file.
std::vector<Diagnostic> check_tool_source_calls(std::string_view text,
                                                const std::vector<ApiDoc>& docs);
std::vector<Diagnostic> check_ambient_tool_calls(std::string_view text,
                                                 const std::vector<ApiDoc>& docs);
std::vector<Diagnostic> check_component_tool_calls(std::string_view text,
                                                   const std::vector<ApiDoc>& docs);
std::vector<Diagnostic> check_deprecated_api(std::string_view text,
                                             const std::vector<ApiDoc>& docs);
// Long comments and long strings made spaces (line breaks kept); the same length as the text.
std::string blank_long_brackets(std::string_view text);
// Short strings and a trailing comment of one line made spaces.
std::string blank_line_strings_and_comment(std::string_view line);
// The first index of the word not preceded by a name character or ".".
std::optional<std::size_t> find_word(std::string_view line, std::string_view word);
// 1-based columns of calls of the name: `name(`, `name{`, `name"`, `name'`.
std::vector<std::uint32_t> find_call_columns(std::string_view line, std::string_view name);

// "promise-not-awaited" warnings: a promise-returning engine call whose handle is thrown away,
// and uses of a local bound to one that do not await it. Columns count from the line's first
// non-blank character.
std::vector<Diagnostic> analyze_flow(std::string_view source);

// Top-level global functions of a component named like a lifecycle hook: a parameter count the
// hook does not take, or a near miss of a hook's name.
std::vector<Diagnostic> check_lifecycle_hooks(std::string_view text,
                                              const std::vector<LifecycleHookSpec>& hooks);

// Keys of `component.add("<Type>", { ... })` tables that are no field of the type, and event
// names read from a component's events that it does not declare; the oracle's answers come
// through the two operations.
std::vector<Diagnostic> check_component_init_keys(
    const std::function<std::optional<std::vector<std::string>>(std::string_view)>& field_names,
    std::string_view text);
std::vector<Diagnostic> check_component_events(
    const std::function<std::vector<std::string>(std::string_view)>& event_names,
    std::string_view text);

// Checks of named assets, tools and component fields against the engine's oracle: the asset
// arguments the type checker recorded (computed ones, and literals that resolve nowhere), a
// component's `Field.assetRef` fields and their assigned identities, `tools.use` toolboxes,
// and `getField` / `setField` names and value kinds.
std::vector<Diagnostic> asset_reference_findings(const std::vector<AssetArgSite>& sites,
                                                 const std::optional<AssetOracle>& assets);
std::vector<Diagnostic> check_component_asset_fields(const AssetOracle& assets,
                                                     std::string_view text);
std::vector<Diagnostic> check_tool_use_toolboxes(const AssetOracle& assets, std::string_view text);
std::vector<Diagnostic> check_component_fields(const AssetOracle& assets, std::string_view text);

// Sources of tools and toolboxes.
bool is_tool_path(std::string_view path);
// A file that declares component parts (`declare`, `sync`, `public` not after "." or ":").
bool is_component_source(std::string_view text);
// The entry file of a "<name>.component" folder, or the folder itself.
bool is_component_path(std::string_view path);

}  // namespace vorn::lsp
