#pragma once
// What the engine lints share besides the public text helpers: byte classes, trimming, the one
// shape of finding they build, and each group's rules for the table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "typed_source_internal.hpp"
#include "vorn_lsp/lint.hpp"

namespace vorn::lsp::lint_detail {

using detail::starts_with;

// The byte length of the Unicode White_Space character that starts (or ends) the text, 0 when
// there is none.
std::size_t white_space_at_start(std::string_view s);
std::size_t white_space_at_end(std::string_view s);

inline std::string_view trim_start(std::string_view s) {
    for (std::size_t n = white_space_at_start(s); n != 0; n = white_space_at_start(s))
        s.remove_prefix(n);
    return s;
}

inline std::string_view trim_end(std::string_view s) {
    for (std::size_t n = white_space_at_end(s); n != 0; n = white_space_at_end(s))
        s.remove_suffix(n);
    return s;
}

inline std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

inline bool is_ident_byte(char c) {
    return detail::is_word_char(c);
}

inline bool is_ident_start(char c) {
    return detail::is_word_start(c);
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Space, tab, LF, CR and form feed: what the rules skip between a word and what follows it.
inline bool is_gap(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

inline bool contains(std::string_view s, std::string_view needle) {
    return s.find(needle) != std::string_view::npos;
}

// The byte before `at` and the byte after `at + length` are not identifier bytes.
inline bool is_whole_word(std::string_view line, std::size_t at, std::size_t length) {
    return (at == 0 || !is_ident_byte(line[at - 1])) &&
           (at + length >= line.size() || !is_ident_byte(line[at + length]));
}

// The first byte after `from` that is not a gap byte, or the end.
inline std::size_t skip_gaps(std::string_view s, std::size_t from) {
    while (from < s.size() && is_gap(s[from]))
        ++from;
    return from;
}

// The number of leading white-space bytes.
inline std::size_t indent_of(std::string_view line) {
    return line.size() - trim_start(line).size();
}

// A finding at a byte index of its line (the column is the index plus one).
Diagnostic lint_finding(std::string_view code, Severity severity, std::uint32_t line,
                        std::size_t index, std::string message);

// "=exec:" chunks, library files, VFS sources: what the path says about the file.
bool is_library_source_path(std::string_view path);
bool is_engine_source_path(std::string_view path);

using Findings = std::vector<Diagnostic>;

// The rule groups, in the files that hold them.
Findings rule_loose_library_file(std::string_view path, std::string_view source);
Findings rule_missing_folder_readme(std::string_view path, std::string_view source);
Findings rule_missing_scene_entrypoint(std::string_view path, std::string_view source);
Findings rule_missing_typed_folder_init(std::string_view path, std::string_view source);
Findings rule_toolbox_child_not_module(std::string_view path, std::string_view source);

Findings rule_declare_with_public(std::string_view path, std::string_view source);
Findings rule_component_snake_case_field(std::string_view path, std::string_view source);
Findings rule_keycode_shorthand(std::string_view path, std::string_view source);
Findings rule_namespace_shadow(std::string_view path, std::string_view source);
Findings rule_component_self_id(std::string_view path, std::string_view source);
Findings rule_component_reserved_field(std::string_view path, std::string_view source);
Findings rule_reflection_dot_call(std::string_view path, std::string_view source);
Findings rule_numeric_for_zero_step(std::string_view path, std::string_view source);
Findings rule_tostring_of_tostring(std::string_view path, std::string_view source);
Findings rule_screen_to_ray_destructure(std::string_view path, std::string_view source);
Findings rule_raw_key_poll(std::string_view path, std::string_view source);
Findings rule_entity_spawn_id_roundtrip(std::string_view path, std::string_view source);
Findings rule_repeated_entity_fetch(std::string_view path, std::string_view source);

Findings rule_module_sibling_require_hotreload(std::string_view path, std::string_view source);
Findings rule_bare_error_string(std::string_view path, std::string_view source);
Findings rule_notice_template_length(std::string_view path, std::string_view source);
Findings rule_undocumented_typed_function(std::string_view path, std::string_view source);
Findings rule_asset_list_query(std::string_view path, std::string_view source);

Findings rule_execute_hints(std::string_view path, std::string_view source);

}  // namespace vorn::lsp::lint_detail
