#pragma once
// The analyzer's recursive-descent parser over the lexer's tokens: whole files into a Block or
// the list of syntax errors, and the expression and type entries that other readers of Luau
// text (type texts of the API documentation, single expressions) start from.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_analyzer/lexer.hpp"
#include "vorn_analyzer/syntax.hpp"

namespace vorn::analyzer {

// How deeply expressions, types and blocks may nest (each operator, suffix, bracket or block
// counts one level). Deeper input, or input that would leave less than a safe reserve of the
// calling thread's stack, is refused with kNestingMessage at the token where the limit is
// crossed, so no input can exhaust the stack of the parser or of the tree's destructor. That
// error ends the file's parse: the errors found before it are kept, nothing after it is read.
inline constexpr std::size_t kMaxNesting = 1000;
inline constexpr std::string_view kNestingMessage = "syntax nested too deeply";

// The token list of one source (ending in exactly one Eof, Number texts filled in) and the
// index of the current token.
class Cursor {
  public:
    explicit Cursor(std::vector<Token> tokens);

    const Token& peek() const;
    // The token after the current one, or null when there is none.
    const Token* peek_next() const;
    // The token `offset` places after the current one, or null past the end of the list.
    const Token* peek_at(std::size_t offset) const;
    // A copy of the current token; moves on, except that it never moves past Eof.
    Token advance();
    bool at_eof() const { return peek().kind == TokenKind::Eof; }
    void skip_to_eof();
    std::size_t pos() const { return pos_; }
    // The end of the last token consumed (0 before the first).
    std::uint64_t last_end() const { return last_end_; }

    Result<Token, ParseError> expect_keyword(Keyword keyword, std::string_view message);
    Result<Token, ParseError> expect_name(std::string_view message);
    Result<Token, ParseError> expect_punct(std::string_view text, std::string_view message);

    // Nesting bookkeeping shared by all parse operations on this cursor.
    std::size_t depth = 0;

  private:
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::uint64_t last_end_ = 0;
};

// `else`, `elseif`, `end`, `until`, `;` or Eof.
bool is_block_end(const Token& token);
// A token that may stand where the grammar wants a name: an identifier, or one of the keywords
// `continue`, `type`, `typeof`, `export`.
bool is_name_token(const Token& token);
// "identifier", "keyword `end`", "number", "string", "`)`", "<eof>".
std::string describe_token(const Token& token);
// `Identifier`, `Keyword(End)`, `Punct("=")`, ...
std::string debug_token_kind(const Token& token);
ParseError error_at(const Token& token, std::string message);

// A whole file: the block, or every syntax error in the order found.
Result<Block, std::vector<ParseError>> parse_chunk(std::string_view source);

Result<Expr, ParseError> parse_expr(Cursor& cursor);
Result<std::vector<Expr>, ParseError> parse_expr_list(Cursor& cursor);
Result<TypeExpr, ParseError> parse_type(Cursor& cursor);
Result<std::vector<GenericParam>, ParseError> parse_generic_params(Cursor& cursor);
bool can_start_type(const Token& token);

}  // namespace vorn::analyzer
