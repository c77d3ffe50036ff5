#pragma once
// The lint stage of one analysed file: the language library's linter findings through a bridge of
// flat records, then the engine's own lints, joined and filtered by the engine's conventions
// (its doc directives, its lifecycle hooks called by name).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_lsp/driver.hpp"

namespace vorn::lsp {

// One warning as the linter hands it out: 0-based positions, the message inside a text pool
// (not NUL-terminated). Code 255 marks a parse error.
struct LintWarningRecord {
    std::int32_t code = 0;
    std::uint32_t begin_line = 0;
    std::uint32_t begin_col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    const char* message = nullptr;
    std::int32_t message_length = 0;
};

// The kebab-case name of a code; "unknown" outside -2..29.
std::string_view luau_lint_code_name(LuauLintCode code);
// The low byte read as a signed byte; outside -2..29 it becomes 0.
LuauLintCode reduce_lint_code(std::int32_t code);

// The bridge's conversion: records (null when the linter returned nothing) to findings, sorted by
// position then code as an unsigned byte, 1-based, severities from the map, the unknown-global
// message in the analyzer's own words.
std::vector<Diagnostic> lint_records_to_diagnostics(const std::vector<LintWarningRecord>* records,
                                                    const LintSeverityMap& severities);

// The linter over one source, with `globals` treated as defined.
std::vector<Diagnostic> run_luau_linter(std::string_view source,
                                        const std::vector<std::string>& globals,
                                        const LintSeverityMap& severities);

// One engine lint: a pure function of the file's path and text.
using EngineLintRule = std::vector<Diagnostic> (*)(std::string_view path, std::string_view source);
// The engine lints in the order they run.
std::span<const EngineLintRule> engine_lints();

// Text helpers the engine lints share. Lines are numbered from 1 without their "\n" (and a "\r"
// before it); a column is a byte index plus one.
std::vector<std::pair<std::uint32_t, std::string_view>> numbered_lines(std::string_view text);
// The line up to its first "--" outside a quoted string.
std::string_view strip_line_comment(std::string_view line);
// The code part with every string literal blanked to spaces, byte for byte.
std::string strip_strings_and_comments(std::string_view line);
bool is_blank_or_comment_line(std::string_view line);
// The column of the first occurrence of `needle`, 1 when there is none.
std::uint32_t column_of(std::string_view line, std::string_view needle);

// Where a file sits in the engine's script library: its kind ("modules", "components", "tools",
// "demos"), the folders below the kind and the file name.
struct LibraryPathParts {
    std::string kind;
    std::vector<std::string> dirs;
    std::string file;
    bool operator==(const LibraryPathParts&) const = default;
};
// Under the library or the trusted scripts, in the source tree or as the VFS shows them.
bool is_engine_library_path(std::string_view path);
std::optional<LibraryPathParts> library_path_parts(std::string_view path);
bool is_library_path(std::string_view path);
// The host file a library path stands for, below the current directory (an absolute path is
// itself).
std::optional<std::string> source_tree_path(std::string_view path);

// The 1-based line and column, in the whole source, of `key = ...` inside the span that starts
// at byte `span_start` (strings and comments of the span are not searched).
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_key_assignment(std::string_view source,
                                                                           std::size_t span_start,
                                                                           std::string_view span,
                                                                           std::string_view key);

// One `entity(<name>)` call of a stripped line.
struct EntityLookup {
    std::uint32_t col = 0;
    std::string name;
    bool operator==(const EntityLookup&) const = default;
};
std::vector<EntityLookup> find_entity_lookups(std::string_view stripped_line);
// X of a stripped line `local X = entity.spawn(...).id`.
std::optional<std::string> spawn_id_local(std::string_view stripped_line);

// The letter of a one-letter quoted string at the start of the text ("w" or 'w').
std::optional<char> quoted_letter(std::string_view text);
Diagnostic keycode_diagnostic(char letter, std::uint32_t line, std::uint32_t col,
                              std::string_view context);

// The text between the first two single quotes of a message, or nothing.
std::optional<std::string> first_quoted_name(std::string_view message);
// False only for a comment-directive finding on a line holding one of the engine's doc directives.
bool passes_directive_line_filter(const Diagnostic& d, std::string_view text);
// False only for an unused-function or builtin-write finding naming a lifecycle hook.
bool passes_hook_name_filter(const std::vector<std::string>& hooks, const Diagnostic& d);

// A near-miss of a hook name in an unused-function finding gets a suggestion naming the hook.
void suggest_hook_names(std::vector<Diagnostic>& found, const std::vector<std::string>& hooks);

std::vector<Diagnostic> lint_file(std::string_view path, std::string_view source,
                                  const LintSeverityMap& severities,
                                  const std::vector<std::string>& globals,
                                  const std::vector<std::string>& hooks);

}  // namespace vorn::lsp
