#include "vorn_lsp/diagnostic.hpp"

#include "vorn_lsp/typed_source.hpp"

#include <luau/api.hpp>

#include <cstdlib>
#include <memory>

namespace vorn::lsp {

std::vector<Diagnostic> check_syntax(std::string_view source, std::string_view path) {
    const std::string lowered = parse_typed_source(source, path).text;
    lua_CompileOptions options{};
    std::size_t size = 0;
    std::unique_ptr<char, decltype(&std::free)> output(
        luau_compile(lowered.data(), lowered.size(), &options, &size), &std::free);
    // A failed compile is a zero byte followed by ":<line>: <message>".
    if (!output || size == 0 || output.get()[0] != 0) return {};
    std::string_view text(output.get() + 1, size - 1);
    Diagnostic diagnostic;
    diagnostic.code = "syntax";
    diagnostic.path = std::string(path);
    if (!text.empty() && text.front() == ':') {
        std::size_t end = text.find(':', 1);
        std::uint32_t line = 0;
        bool digits = end != std::string_view::npos && end > 1;
        for (std::size_t i = 1; digits && i < end; ++i) {
            if (text[i] < '0' || text[i] > '9' || line > 100'000'000)
                digits = false;
            else
                line = line * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        if (digits && line > 0) {
            diagnostic.line = line;
            text.remove_prefix(end + 1);
            while (!text.empty() && text.front() == ' ')
                text.remove_prefix(1);
        }
    }
    diagnostic.message = std::string(text);
    return {diagnostic};
}

}  // namespace vorn::lsp
