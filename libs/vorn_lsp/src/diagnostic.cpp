/*
 * Runs just the syntax pass over a text's typed form and stamps the caller's path on each finding
 * it returns.
 */
#include "vorn_lsp/diagnostic.hpp"

#include "vorn_lsp/driver.hpp"
#include "vorn_lsp/typed_source.hpp"

namespace vorn::lsp {

std::vector<Diagnostic> check_syntax(std::string_view source, std::string_view path) {
    std::vector<Diagnostic> found = syntax_diagnostics(parse_typed_source(source, path).source);
    for (Diagnostic& d : found)
        d.path = std::string(path);
    return found;
}

}  // namespace vorn::lsp
