#pragma once
// The creation-options schema of an asset type: what the options table of its module's
// `onCreate(name, opts)` accepts, read from the declared type of `opts` and the doc directives
// above the function. Only a small, documented subset of Luau types is accepted; anything else
// is a readable error naming that subset.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.hpp"
#include "vorn_analyzer/syntax.hpp"

namespace vorn::lsp {

struct OptParam;

// The value shape of one option.
struct Shape {
    enum class Kind : std::uint8_t { String, Number, Boolean, Any, Literals, Array, Union, Table };
    Kind kind = Kind::Any;
    std::vector<std::string> literals;     // Literals: at least one
    std::vector<Shape> items;              // Array: the item; Union: two or more members
    std::vector<OptParam> fields;          // Table
    std::shared_ptr<const Shape> indexer;  // Table: the value of its `[string]` indexer
};

struct OptParam {
    std::string name;
    std::string desc;
    std::optional<std::string> default_value;  // the literal as written
    Shape shape;
    bool optional = false;
};

struct CreateOpts {
    std::vector<OptParam> params;
    std::string desc;
    std::string example;
    std::shared_ptr<const Shape> indexer;  // present: the options table takes further keys
    bool legacy = false;                   // any options table is accepted, without a schema
    bool no_options = false;               // onCreate takes no options argument
};

// "supported subset: string, number, boolean, any, unions (A | B), arrays { T }, nested
// tables, [string] indexers"
extern const std::string_view kCreateOptsSubset;

// (`T`, true) for `T?` and for a union with a nil arm; only the outermost level is looked at.
std::pair<analyzer::TypeExpr, bool> split_optional(const analyzer::TypeExpr& type);
Result<Shape> shape_from_type_expr(const analyzer::TypeExpr& type);
// Whether a `--!default` literal suits the option's shape; `name` is the option as shown.
Result<void> check_default_literal(std::string_view name, std::string_view text,
                                   const Shape& shape);
std::string_view shape_kind_name(const Shape& shape);
std::string_view type_expr_kind_name(const analyzer::TypeExpr& type);
// The shape as Luau type text: `("a" | "b")`, `{ number }`, `{ size: number? }`.
std::string schema_type_text(const Shape& shape);

// Text helpers of the extraction.
std::optional<std::pair<std::string, std::string>> split_directive_name(std::string_view text);
std::optional<std::string> extract_param_list(std::string_view text);
std::int64_t bracket_balance(std::string_view text);
void append_with_space(std::string& target, std::string_view text);

// The schema of the module's `onCreate`: nothing when the source defines none, else the
// schema or the first problem found.
std::optional<Result<CreateOpts>> create_opts_from_source(std::string_view source);

}  // namespace vorn::lsp
