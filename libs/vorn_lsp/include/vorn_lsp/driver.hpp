#pragma once
// The analysis driver: one Luau file (or a snippet) through every pass of the analyzer in a fixed
// order, then one ordered, merged and filtered list of findings. Around it stand process-wide
// stores: the result cache by path, the set of files changed since the last look, the registry
// of extra passes and the documentation snapshot of the agent gate.
//
// The passes that exist so far: the syntax check (the compiler over the rewritten text), the type
// checker and the registered plugins; the linter and the engine checks join as they are built.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_lsp/diagnostic.hpp"
#include "vorn_lsp/typed_source.hpp"

namespace vorn::lsp {

using Severity = DiagnosticSeverity;

// ---- Options and summaries ----------------------------------------------------------------

struct CheckOptions {
    std::optional<std::uint64_t> limit;
    bool component_context = false;  // analyse as a component script whatever the file says
    std::optional<Severity> min_severity;
};

struct SeverityCounts {
    std::uint32_t errors = 0;
    std::uint32_t warnings = 0;
    std::uint32_t info = 0;
    std::uint32_t hints = 0;
    void add(Severity severity);
};

// The summary of a project sweep; the counts are over every finding, before the options.
struct AnalysisReport {
    std::uint32_t files_checked = 0;
    SeverityCounts counts;
    bool budget_exceeded = false;
    std::vector<Diagnostic> diagnostics;
};

// Only findings at `min_severity` or worse, then at most `limit` of them.
std::vector<Diagnostic> apply_options(std::vector<Diagnostic> list, const CheckOptions& options);

// ---- What a caller hands the analyzer ------------------------------------------------------

struct ApiDocParam {
    std::string name;
    std::string type;
    bool optional = false;
};

// The documentation record of one engine API entry.
struct ApiDoc {
    std::string path;  // "entity/spawn", "globals/<name>", "tools/<toolbox>/<tool>"
    std::string name;
    bool is_field = false;
    std::string signature;
    std::vector<ApiDocParam> params;
    std::string returns;
    std::vector<std::string> generics;
    std::string description;
    std::optional<std::string> deprecated;
    bool internal = false;
    bool tool_function = false;
    bool component_safe = false;
    bool hidden = false;  // registered with the hidden mark
};

struct LifecycleHookSpec {
    std::string name;
    std::vector<std::string> params;
    std::uint32_t arg_count = 0;
};

struct GlobalDecl {
    std::string name;
    std::string type;
    std::uint8_t flags = 0;  // 0: a global type declaration the checker's environment binds
};
// A generic declaration's record carries no parameter list, so its text names parameters
// nothing defines; the environment leaves it out.
constexpr std::uint8_t kGenericGlobalDecl = 1;

// The analyzer reads the world only through these operations; each answers without failing.
struct AnalysisHost {
    std::function<bool(std::string_view path)> file_exists;
    std::function<bool(std::string_view text, std::string_view from)> require_resolves;
    std::function<std::optional<std::string>(std::string_view path)> read_text;
    std::function<std::optional<std::string>(std::string_view text, std::string_view from)>
        resolve_require;
    std::function<std::vector<std::string>(std::string_view folder)> list_dir;
    std::function<bool(std::string_view literal, std::string_view from)> requires_dynamic_resolve;
};

struct AssetOracle {
    std::function<bool(std::string_view literal, std::string_view category)> asset_resolves;
    std::function<bool(std::string_view literal)> resolve_asset_literal;
    std::function<bool(std::string_view toolbox, std::string_view tool)> toolbox_exists;
    std::function<std::optional<std::vector<std::string>>(std::string_view component)>
        component_field_names;
    std::function<std::vector<std::string>(std::string_view component)> component_event_names;
    std::function<std::optional<std::vector<std::pair<std::string, std::string>>>(
        std::string_view component)>
        component_fields;
};

// -2 analysis-disabled, -1 syntax, 0..29 the linter's own warning codes in its own order.
using LuauLintCode = std::int8_t;
// Overrides of a linter finding's default severity, by code.
using LintSeverityMap = std::map<LuauLintCode, Severity>;

struct AnalysisContext {
    std::vector<ApiDoc> docs;
    LintSeverityMap lint_severities;
    std::vector<LifecycleHookSpec> lifecycle_hooks;
    std::vector<GlobalDecl> decls;
    AnalysisHost host;
    std::optional<AssetOracle> assets;
};

// ---- The driver ----------------------------------------------------------------------------

// Every finding carries `path`; an empty path is a snippet, never cached.
std::vector<Diagnostic> analyze_file(const AnalysisContext& context, std::string_view path,
                                     std::string_view source, const CheckOptions& options = {});

// Forgets the path's cached result and marks it for the next check_dirty.
void invalidate_file(std::string_view path);

// Analyses every file marked since the last call, in path order, leaving the set empty; a file
// that can no longer be read is dropped without a finding.
std::vector<Diagnostic> check_dirty(
    const AnalysisContext& context,
    const std::function<std::optional<std::string>(std::string_view path)>& read);

// Every cached (path, findings) pair, as stored (before any options).
std::vector<std::pair<std::string, std::vector<Diagnostic>>> cache_snapshot();

void publish_docs_snapshot(std::uint64_t generation, std::vector<ApiDoc> docs);
std::pair<std::uint64_t, std::shared_ptr<const std::vector<ApiDoc>>> docs_snapshot();

// An extra pass run after the built-in ones.
class AnalyzerPlugin {
  public:
    virtual ~AnalyzerPlugin() = default;
    virtual std::vector<Diagnostic> check(const AnalysisContext& context, std::string_view path,
                                          std::string_view work_text) = 0;
};
void register_analyzer_plugin(std::shared_ptr<AnalyzerPlugin> plugin);
std::vector<std::shared_ptr<AnalyzerPlugin>> analyzer_plugins();

// ---- Project sweep -------------------------------------------------------------------------

struct SweepEntry {
    std::string path;
    std::string source;
};

// Analyses every enumerated file once, in order, until the budget test answers true; the counts
// cover every finding, the options apply only to the returned list.
AnalysisReport check_project(const AnalysisContext& context,
                             const std::function<std::vector<SweepEntry>()>& enumerate,
                             const CheckOptions& options,
                             const std::function<bool()>& budget_spent);

// ---- The driver's steps, for the gate and the script bindings ------------------------------

// The leading `--!nocheck` block: nothing, the whole file, or listed codes.
struct NoCheckDirective {
    enum class Mode : std::uint8_t { None, All, Codes } mode = Mode::None;
    std::vector<std::string> codes;
};
NoCheckDirective parse_nocheck(std::string_view text);
// True only for a whole-file directive and any pass but "lint".
bool suppresses_pass(const NoCheckDirective& directive, std::string_view pass);

// The compiler's error, if any, as one "syntax" Error at column 1.
std::vector<Diagnostic> syntax_diagnostics(std::string_view text);

// The 45 names every script sees: the language's builtins and the engine's load-time globals.
const std::vector<std::string_view>& builtin_global_names();
std::vector<std::string> linter_globals(const std::vector<ApiDoc>& docs);
// The names the prelude module sets with rawset(_G, "<name>", ...); `fallback` is read when the
// world's copy is missing.
std::vector<std::string> prelude_globals(const AnalysisHost& host, std::string_view fallback);
std::vector<std::string> exec_globals(std::string_view path);

// The type checker over the work text against the (cached) global environment; nothing when the
// analyzer's parser rejects the text. `source` is the text as given, read for "luacheck:" lines.
std::vector<Diagnostic> type_check_pass(const AnalysisContext& context, std::string_view path,
                                        std::string_view work, std::string_view source,
                                        bool component_context);

// `--!expect-error` directives of the source as written: the expected errors on the statement
// below each directive leave `list`, and every expectation nothing met is appended as an
// "expect-error-unfulfilled" Error.
std::vector<Diagnostic> apply_expect_errors(std::string_view source, std::vector<Diagnostic> list);

// 64-bit FNV-1a, the result cache's test that a file is unchanged.
std::uint64_t fnv1a64(std::string_view text);

// The tail of every analysis: columns moved back to the input, then sorted by position, merged
// per (line, column, code), exact repeats dropped and repeated messages collapsed into one.
std::vector<Diagnostic> finish_findings(std::vector<Diagnostic> list, const ColumnMap& map);

}  // namespace vorn::lsp
