#pragma once
// The analyzer's lexer: one pass over a Luau source text into the complete token list. It never
// fails: malformed input still yields tokens ending in exactly one Eof, and the parser judges.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::analyzer {

enum class TokenKind : std::uint8_t { Identifier, Keyword, Number, String, Punct, Eof };

enum class Keyword : std::uint8_t {
    And,
    Break,
    Continue,
    Do,
    Else,
    Elseif,
    End,
    False,
    For,
    Function,
    If,
    In,
    Local,
    Nil,
    Not,
    Or,
    Repeat,
    Return,
    Then,
    True,
    Until,
    While,
    Type,
    Typeof,
    Export,
};

struct Token {
    // Identifier and Keyword: the word; String: the contents; Number: empty until a parse entry
    // fills in the literal's source bytes; Punct and Eof: empty.
    std::string text;
    TokenKind kind = TokenKind::Eof;
    Keyword keyword = Keyword::And;  // meaningful for Keyword tokens only
    std::string_view punct;          // Punct tokens: static text, never owned
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t line = 1;
    std::uint32_t col = 1;

    bool is_keyword(Keyword k) const { return kind == TokenKind::Keyword && keyword == k; }
    bool is_punct(std::string_view p) const { return kind == TokenKind::Punct && punct == p; }
};

std::vector<Token> lex(std::string_view source);

// The word of a keyword ("elseif") and its variant name ("Elseif").
std::string_view keyword_word(Keyword keyword);
std::string_view keyword_variant_name(Keyword keyword);

// Gives every Number token with an empty text its source bytes, as each parse entry does before
// parsing.
void fill_number_texts(std::vector<Token>& tokens, std::string_view source);

}  // namespace vorn::analyzer
