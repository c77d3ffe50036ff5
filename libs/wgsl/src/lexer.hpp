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

// Every symbol and every word the parser looks for has a small code, so that the parser
// compares one byte per token instead of spellings. The spellings are in kSpellings, in
// this order.
enum class Code : uint8_t {
    None,
    // symbols
    ShiftLeftAssign, Arrow, AndAnd, OrOr, EqualEqual, NotEqual, LessEqual, ShiftLeft,
    PlusPlus, MinusMinus, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign,
    AndAssign, OrAssign, XorAssign, And, At, Slash, Bang, LeftBracket, RightBracket,
    LeftBrace, RightBrace, Colon, Comma, Assign, Greater, Less, Percent, Minus, Dot, Plus,
    Or, LeftParen, RightParen, Semicolon, Star, Tilde, Xor,
    // formed by template discovery from '>' tokens that close no template list
    ShiftRight, GreaterEqual, ShiftRightAssign,
    // words
    Alias, Break, Case, Const, ConstAssert, Continue, Continuing, Default, Diagnostic,
    Discard, Else, Enable, False, Fn, For, If, Let, Loop, Override, Requires, Return, Struct,
    Switch, True, Var, While, Underscore,
    Count
};

inline constexpr std::string_view kSpellings[] = {
    "",
    "<<=", "->", "&&", "||", "==", "!=", "<=", "<<",
    "++", "--", "+=", "-=", "*=", "/=", "%=",
    "&=", "|=", "^=", "&", "@", "/", "!", "[", "]",
    "{", "}", ":", ",", "=", ">", "<", "%", "-", ".", "+",
    "|", "(", ")", ";", "*", "~", "^",
    ">>", ">=", ">>=",
    "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default",
    "diagnostic", "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop",
    "override", "requires", "return", "struct", "switch", "true", "var", "while", "_"};
static_assert(std::size(kSpellings) == static_cast<size_t>(Code::Count));

inline constexpr Code kFirstWord = Code::Alias;

// A code named by its spelling where the parser is written: `peek_symbol("&&")`. The
// lookup runs at compile time, so a misspelt symbol does not compile.
struct Spelled {
    Code code;
    consteval Spelled(const char* text) : code(Code::None) {
        std::string_view s(text);
        for (size_t i = 1; i < std::size(kSpellings); ++i) {
            if (kSpellings[i] == s) {
                code = static_cast<Code>(i);
                return;
            }
        }
        throw "no such symbol or word";
    }
    constexpr Spelled(Code c) : code(c) {}
};

inline std::string_view spelling(Code code) {
    return kSpellings[static_cast<size_t>(code)];
}

// The code of a word the parser knows, Code::None for any other identifier.
Code word_code(std::string_view word);

struct Token {
    Tok kind = Tok::End;
    bool joined = false;      // the next token follows without any space between
    Code code = Code::None;   // symbols; identifiers that are words the parser knows
    std::string_view text;
    SourceSpan span;
};

// Splits the source into `tokens` (ending with Tok::End) and marks the '<' and '>' that
// delimit template lists. Returns the error text, empty on success. The caller may reuse
// one vector for many sources: its memory is kept.
std::string lex(std::string_view source, std::vector<Token>& tokens, SourceSpan& error_span);

}  // namespace wgsl::detail
