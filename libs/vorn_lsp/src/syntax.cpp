/*
 * Compiles a text with Luau only to learn whether it compiles, drops the bytecode, and returns a
 * failure as one Diagnostic whose line number is cut from the front of the compiler's message.
 */
#include "typed_source_internal.hpp"
#include "vorn_lsp/driver.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace vorn::lsp {

using detail::starts_with;

namespace {

// The whole trimmed text must be a number: `12a`, a lone `+` and a value too big for 32 bits all
// give none.
std::optional<std::uint32_t> read_line_number(std::string_view text) {
    text = detail::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<Diagnostic> syntax_diagnostics(std::string_view text) {
    lua_CompileOptions options{};
    std::size_t size = 0;
    // luau_compile hands back a malloc'ed buffer that the caller must release with free.
    std::unique_ptr<char, decltype(&std::free)> output(
        luau_compile(text.data(), text.size(), &options, &size), &std::free);
    Diagnostic d;
    d.col = 1;
    if (!output || size == 0) {
        d.code = "luau";
        d.message = "Memory allocation error";
        return {d};
    }
    // A failed compile is a zero byte followed by the message.
    if (output.get()[0] != 0) return {};
    const std::string whole(output.get() + 1, size - 1);
    std::string_view m = detail::trim_start(whole);
    if (starts_with(m, "=")) m.remove_prefix(1);
    if (std::size_t colon = m.find(':');
        colon != std::string_view::npos && m.substr(0, colon).find(' ') == std::string_view::npos)
        m.remove_prefix(colon + 1);
    d.code = "syntax";
    d.line = 1;
    std::string_view message = m;
    if (std::size_t colon = m.find(':'); colon != std::string_view::npos) {
        if (std::optional<std::uint32_t> line = read_line_number(m.substr(0, colon))) {
            d.line = std::max<std::uint32_t>(*line, 1);
            message = detail::trim_start(m.substr(colon + 1));
        }
    }
    d.message = message.empty() ? whole : std::string(message);
    return {d};
}

}  // namespace vorn::lsp
