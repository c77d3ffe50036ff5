#pragma once
// Shared by the parser's files: errors travel as an exception inside one parse call and become
// values again at the entry points, so a failing rule leaves the construct at once.

#include <string>

#include "vorn_analyzer/parser.hpp"

namespace vorn::analyzer::detail {

struct ParseFailure {
    ParseError error;
    // Nesting past the limit: recovering would only meet the same nesting again, once per
    // statement that follows, so the parse of the file ends here.
    bool fatal = false;
};

// Out of line and cold, so the message texts are built outside the frames of the recursive rules
// (their size is what bounds how deep the stack can go).
[[noreturn]] void fail(ParseError error);
[[noreturn]] void fail_at(const Token& token, std::string_view message);
// "<message>, got <description of token>".
[[noreturn]] void fail_got(const Token& token, std::string_view message);

// One more level of nesting for as long as it lives; refuses to go past kMaxNesting.
class Nest {
  public:
    explicit Nest(Cursor& cursor, std::size_t levels = 1);
    ~Nest();
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    // A node wrapped around the one built so far (a suffix, a left-associative operator).
    void wrap();

  private:
    Cursor& cursor_;
    std::size_t levels_;
};

Span token_span(const Token& token);
Span span_from(const Span& first, std::uint64_t end);

template <class T>
T take(Result<T, ParseError> result) {
    if (!result) fail(std::move(result).error());
    return std::move(result).value();
}

// The throwing forms of the grammar rules, shared between the expression, type and statement
// files.
Expr expr(Cursor& c);
std::vector<Expr> expr_list(Cursor& c);
TypeExpr type(Cursor& c);
std::vector<GenericParam> generic_params(Cursor& c);
FunctionBody function_body(Cursor& c, const Token& function_keyword);
Expr table_constructor(Cursor& c);
Block nested_block(Cursor& c);
double number_literal(const Token& token);

// Runs a throwing rule and hands its result or error back as a value.
template <class F>
auto catching(F&& rule) -> Result<decltype(rule()), ParseError> {
    try {
        return rule();
    } catch (ParseFailure& failure) {
        return std::move(failure.error);
    }
}

}  // namespace vorn::analyzer::detail
