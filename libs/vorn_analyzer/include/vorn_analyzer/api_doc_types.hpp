#pragma once
// The type texts of the script API's documentation (`number`, `string?`, `{ x: number }`) as
// types. A faulty text never blocks analysis: it becomes `any` and is reported in the engine
// log instead of in diagnostics.

#include <string_view>

#include "result/result.hpp"
#include "vorn_analyzer/syntax.hpp"
#include "vorn_analyzer/types.hpp"

namespace vorn::analyzer {

// Where the text stands in its descriptor.
enum class ApiDocTextKind : std::uint8_t { Field, Arg, Returns, Signature };

// "field", "arg", "returns", "signature".
std::string_view api_doc_text_kind_name(ApiDocTextKind kind);

// One type from the start of the text; what follows the type is not examined.
Result<TypeExpr, ParseError> parse_type_text(std::string_view text);

// The type of a documented item's text. An empty text gives any silently; an unreadable one
// gives any with a warning each time; a table shape out of names nothing defines gives any with
// a warning logged once per process.
TypeId api_doc_type(std::string_view text, std::string_view item_name, ApiDocTextKind kind,
                    TypeArena& arena, const TypeScope& scope);
// The same for a text already parsed; `text` is only quoted in the warning.
TypeId api_doc_type_from_expr(const TypeExpr& parsed, std::string_view text,
                              std::string_view item_name, ApiDocTextKind kind, TypeArena& arena,
                              const TypeScope& scope);

}  // namespace vorn::analyzer
