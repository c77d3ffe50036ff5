#pragma once
// The checker's operations shared between its expression and statement halves.

#include "vorn_lsp/check.hpp"

namespace vorn::lsp::detail {

// Checks the statements in `scope`, gathering the types of the `return`s reached outside
// function bodies.
void check_block(const analyzer::Block& block, Scope& scope, CheckContext& context,
                 std::vector<Diagnostic>& diagnostics, std::vector<TypeId>& returns);
TypeId check_function_expr(const analyzer::FunctionBody& body, Scope& scope, CheckContext& context,
                           std::vector<Diagnostic>& diagnostics, bool bind_self = false);
// The tuple table of the types: fields "1".."n", sealed.
TypeId tuple_type(CheckContext& context, const std::vector<TypeId>& types);
// The type of the module a literal require names, when a cross-file context is installed and
// the module is found; unknown for a module in a require cycle or one that does not parse.
std::optional<TypeId> require_module_type(std::string_view text, CheckContext& context);
// The element types of a sealed table whose fields are "1".."n" in order.
std::optional<std::vector<TypeId>> tuple_view(const CheckContext& c, TypeId id);
TypeId first_field_type(const CheckContext& context, TypeId table, std::string_view name);

}  // namespace vorn::lsp::detail
