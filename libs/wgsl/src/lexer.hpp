// Tokens of WGSL text, with template lists already told apart from comparisons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wgsl/module.hpp"

namespace wgsl::detail {

enum class Tok : uint8_t {
    End,
    Identifier,
    IntLiteral,
    FloatLiteral,
    Symbol,
    TemplateStart,
    TemplateEnd
};

struct Token {
    Tok kind = Tok::End;
    bool joined = false;  // the next token follows without any space between
    std::string_view text;
    SourceSpan span;
};

// Splits the source into `tokens` (ending with Tok::End) and marks the '<' and '>' that
// delimit template lists. Returns the error text, empty on success. The caller may reuse
// one vector for many sources: its memory is kept.
std::string lex(std::string_view source, std::vector<Token>& tokens, SourceSpan& error_span);

}  // namespace wgsl::detail
