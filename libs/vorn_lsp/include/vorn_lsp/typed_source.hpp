#pragma once
// The engine's Luau dialect: `--!` documentation directives and `typed function` declarations.
// parse_typed_source turns such a source into plain Luau that registers argument-checked
// functions, documentation and type declarations with the engine when it loads. Every consumer
// of script text compiles the rewritten form; the analyzer also maps positions in it back to the
// input through the column map (generated text only ever goes into existing lines).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_analyzer/doc_types.hpp"

namespace vorn::lsp {

// One declared parameter: "any" when it has no annotation.
using TypedParam = analyzer::ParamDecl;

struct ArgDoc {
    std::string name;
    std::string desc;
};

// The documentation of one typed function declaration.
struct TypedDoc {
    std::string name;  // "M.new"; a method "T:m" is documented as "T.m"
    std::vector<TypedParam> params;
    std::string description;
    std::vector<ArgDoc> arg_docs;
    std::string returns_desc;
    std::vector<std::string> examples;
    std::optional<std::string> deprecated;
    bool hidden = false;
    std::vector<std::string> generics;
    std::optional<std::string> returns_type;
};

// A `type` or `export type` declaration.
struct TypeDecl {
    std::string name;
    std::string definition;
    bool exported = false;
    bool generic = false;
};

// Generated text of `width` bytes inserted before 1-based byte column `column` of `line`.
struct RewritePoint {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    std::uint32_t width = 0;
};
using ColumnMap = std::vector<RewritePoint>;

struct TypedSource {
    std::string source;  // the rewritten text; it always holds the preamble
    std::vector<TypedDoc> docs;
    std::vector<TypeDecl> types;  // top-level declarations only
    ColumnMap column_map;
};

// Never fails: a line it cannot use stays as it was. `source_name` is the chunk name or path the
// text loads under ("@/vorn/source/m.luau").
TypedSource parse_typed_source(std::string_view source, std::string_view source_name);

// The declarations of a source, read from its tokens so that it works on text the parser
// rejects; `top_level_only` leaves out those inside any block.
std::vector<TypeDecl> scan_type_decls(std::string_view source, bool top_level_only);

// The guarded `__typed_doc` call that records one function's documentation under `path`.
std::string render_typed_doc(const TypedDoc& doc, std::string_view path,
                             std::string_view source_name);

// A parameter list split at its top-level commas, each piece trimmed.
std::vector<std::string> split_top_level_commas(std::string_view text);

// The text trimmed, without one pair of parentheses that wraps all of it.
std::string strip_wrapping_parens(std::string_view text);

// The map of `width` bytes inserted at the end of `text`.
ColumnMap insertion_record(std::string_view text, std::uint32_t width);

// A 1-based column of the rewritten text on `line`, moved back to the input text.
std::uint32_t map_column(const ColumnMap& map, std::uint32_t line, std::uint32_t column);

}  // namespace vorn::lsp
