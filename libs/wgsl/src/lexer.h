// Tokens of WGSL text, with template lists already told apart from comparisons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wgsl/module.h"

namespace wgsl::detail {

enum class Tok : uint8_t {
  End, Identifier, IntLiteral, FloatLiteral, Symbol, TemplateStart, TemplateEnd
};

struct Token {
  Tok kind = Tok::End;
  std::string_view text;
  SourceSpan span;
};

struct LexResult {
  std::vector<Token> tokens;  // ends with Tok::End
  std::string error;          // empty on success
  SourceSpan error_span;
};

// Splits the source into tokens and marks the '<' and '>' that delimit template lists.
LexResult lex(std::string_view source);

}  // namespace wgsl::detail
