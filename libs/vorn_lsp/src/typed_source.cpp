#include "vorn_lsp/typed_source.hpp"

namespace vorn::lsp {

TypedSource parse_typed_source(std::string_view source, std::string_view /*source_name*/) {
    // Directive lines are Luau comments already. Typed function declarations are lowered here
    // once the runtime globals they lower to (__typed_function, __typed_doc) are registered;
    // until then a source is compiled as written, so plain Luau is unchanged.
    return TypedSource{std::string(source)};
}

}  // namespace vorn::lsp
