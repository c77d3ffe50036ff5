#pragma once
// Typed-source lowering: engine scripts may carry `--!` documentation directives and `typed
// function` declarations; every consumer of script text compiles the lowered, plain-Luau
// form that parse_typed_source returns.

#include <string>
#include <string_view>

namespace vorn::lsp {

struct TypedSource {
    std::string text;  // the compilable Luau form of the source
};

// Never fails: a line that cannot be lowered stays as it was.
TypedSource parse_typed_source(std::string_view source, std::string_view source_name);

}  // namespace vorn::lsp
