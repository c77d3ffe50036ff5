/*
 * Builds expression trees from a Cursor by precedence climbing, along with the table literals and
 * function bodies that statement rules also use. `expr` enters `binary`, which reads an operand
 * through `unary` or `suffixed` and then folds in operators whose left power reaches its minimum.
 * `suffixed` starts from `primary` and wraps calls, fields, indexes and casts around the result.
 * Bracketed parts, arguments and table values lead back into `binary`, while function bodies go
 * through `nested_block` into the statement rules. A syntax error leaves by exception, so a rule
 * that returns has consumed its whole construct and left the cursor on the token after it.
 */
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "parser_internal.hpp"

namespace vorn::analyzer::detail {
namespace {

// Binding powers: `binary` takes an operator when `left` is at least its current minimum, and
// parses the right operand with `right` as the new minimum. A `right` above `left` groups to the
// left, so `a - b - c` is `(a - b) - c`; equal powers group to the right, so `a ^ b ^ c` is `a ^
// (b ^ c)`.
struct BinaryInfo {
    BinaryOp op;
    int left;
    int right;
};

// An empty result means the token is no binary operator, which ends the loop in `binary`. `or` and
// `and` are keyword tokens, so they have to be matched before the punctuation test.
std::optional<BinaryInfo> binary_info(const Token& t) {
    if (t.is_keyword(Keyword::Or)) return BinaryInfo{BinaryOp::Or, 1, 2};
    if (t.is_keyword(Keyword::And)) return BinaryInfo{BinaryOp::And, 3, 4};
    if (t.kind != TokenKind::Punct) return std::nullopt;
    struct Entry {
        std::string_view text;
        BinaryInfo info;
    };
    static constexpr Entry table[] = {
        {"<", {BinaryOp::Lt, 5, 6}},      {"<=", {BinaryOp::Le, 5, 6}},
        {">", {BinaryOp::Gt, 5, 6}},      {">=", {BinaryOp::Ge, 5, 6}},
        {"==", {BinaryOp::Eq, 5, 6}},     {"~=", {BinaryOp::Ne, 5, 6}},
        {"..", {BinaryOp::Concat, 7, 7}}, {"+", {BinaryOp::Add, 8, 9}},
        {"-", {BinaryOp::Sub, 8, 9}},     {"*", {BinaryOp::Mul, 10, 11}},
        {"/", {BinaryOp::Div, 10, 11}},   {"//", {BinaryOp::FloorDiv, 10, 11}},
        {"%", {BinaryOp::Mod, 10, 11}},   {"^", {BinaryOp::Pow, 12, 12}},
    };
    for (const Entry& e : table)
        if (t.punct == e.text) return e.info;
    return std::nullopt;
}

// Lies between the left powers of `*` (10) and `^` (12): `-a ^ b` becomes `-(a ^ b)`, whereas `-a
// * b` becomes `(-a) * b`.
constexpr int kUnaryOperandPower = 11;

Expr make(Expr::Kind kind, Span span) {
    return Expr{std::move(kind), span};
}

// The rules below recurse once per nesting level, so each keeps its frame small: every case
// that holds several nodes lives in its own function and is only on the stack while it runs.

Expr binary(Cursor& c, int min);

// `keyword` is the `if` or `elseif` already consumed; the two differ only in the message for a
// missing `then`.
[[gnu::noinline]] Expr if_expression(Cursor& c, Span keyword, bool is_elseif) {
    Nest nest(c);
    Expr cond = binary(c, 0);
    if (!c.peek().is_keyword(Keyword::Then))
        fail_at(c.peek(), is_elseif ? "expected `then` after `elseif` condition"
                                    : "expected `then` in if-expression");
    c.advance();
    Expr then_expr = binary(c, 0);
    Expr else_expr;
    // An `else` value is mandatory, because the expression must yield something on both paths and
    // has no closing `end`. An `elseif` becomes a nested IfElse in the else slot: `if a then b
    // elseif c then d else e` gives IfElse{a, b, IfElse{c, d, e}}.
    if (c.peek().is_keyword(Keyword::Else)) {
        c.advance();
        else_expr = binary(c, 0);
    } else if (c.peek().is_keyword(Keyword::Elseif)) {
        Span elseif = token_span(c.advance());
        else_expr = if_expression(c, elseif, true);
    } else {
        fail_at(c.peek(), "expected `else` or `elseif` in if-expression");
    }
    Span span = span_from(keyword, else_expr.span.end);
    return make(Expr::IfElse{std::move(cond), std::move(then_expr), std::move(else_expr)}, span);
}

// Expects the cursor just past `(`. An empty list is recognised before `expr_list` runs, since
// that needs at least one expression; for the same reason `f(a,)` fails on the `)` after the
// comma.
std::vector<Expr> call_args(Cursor& c, std::string_view close_message) {
    std::vector<Expr> args;
    if (!c.peek().is_punct(")")) args = expr_list(c);
    if (!c.peek().is_punct(")")) fail_at(c.peek(), close_message);
    c.advance();
    return args;
}

[[gnu::noinline]] Expr paren_expr(Cursor& c) {
    Span open = token_span(c.advance());
    Nest nest(c);
    Expr inner = binary(c, 0);
    if (!c.peek().is_punct(")"))
        fail_at(c.peek(), "expected `)` to close parenthesised expression");
    std::uint64_t end = c.advance().end;
    // The parentheses stay in the tree as a node of their own, which is how `is_assign_target` can
    // refuse `(a) = 1`.
    return make(Expr::Paren{std::move(inner)}, span_from(open, end));
}

[[gnu::noinline]] Expr function_expr(Cursor& c) {
    Token keyword = c.advance();
    FunctionBody body = function_body(c, keyword);
    Span span = body.span;
    return make(Expr::Function{std::move(body)}, span);
}

[[gnu::noinline]] Expr string_expr(Cursor& c) {
    Token s = c.advance();
    return make(Expr::String{std::move(s.text)}, token_span(s));
}

[[gnu::noinline]] Expr name_expr(Cursor& c) {
    Token name = c.advance();
    return make(Expr::Name{std::move(name.text)}, token_span(name));
}

[[noreturn, gnu::noinline]] void fail_unexpected(const Token& t) {
    fail_at(t, "unexpected token " + describe_token(t) + " in expression");
}

Expr primary(Cursor& c) {
    const Token& t = c.peek();
    // Names are tested ahead of the keyword switch, because `statement` also sends expressions
    // that begin with the words `type` and `export` here, and the switch has no case for them.
    if (is_name_token(t)) return name_expr(c);
    if (t.kind == TokenKind::Keyword) {
        switch (t.keyword) {
            case Keyword::Nil:
                return make(Expr::Nil{}, token_span(c.advance()));
            case Keyword::True:
                return make(Expr::Bool{true}, token_span(c.advance()));
            case Keyword::False:
                return make(Expr::Bool{false}, token_span(c.advance()));
            case Keyword::Function:
                return function_expr(c);
            case Keyword::If: {
                Span keyword = token_span(c.advance());
                return if_expression(c, keyword, false);
            }
            default:
                break;
        }
    }
    if (t.kind == TokenKind::Number) {
        // Converted before the token is consumed, so a malformed literal fails with the cursor
        // still on it.
        double value = number_literal(t);
        return make(Expr::Number{value}, token_span(c.advance()));
    }
    if (t.kind == TokenKind::String) return string_expr(c);
    if (t.is_punct("(")) return paren_expr(c);
    if (t.is_punct("{")) return table_constructor(c);
    if (t.is_punct("...")) return make(Expr::Vararg{}, token_span(c.advance()));
    fail_unexpected(t);
}

// Shared by the four call forms. Only `method_suffix` passes a name; the others pass
// `std::nullopt`, which leaves `is_method` false.
Expr call(Expr callee, std::vector<Expr> args, std::optional<std::string> method, Span span) {
    bool is_method = method.has_value();
    return make(Expr::Call{std::move(callee), std::move(args), std::move(method), is_method}, span);
}

[[gnu::noinline]] Expr string_call_suffix(Cursor& c, Expr e) {
    // Copied up front because `e` is moved in the same argument list that builds the span, and C++
    // does not fix the order in which arguments are evaluated. The other suffix rules do the same.
    Span start = e.span;
    std::vector<Expr> args;
    args.push_back(string_expr(c));
    return call(std::move(e), std::move(args), std::nullopt, span_from(start, c.last_end()));
}

[[gnu::noinline]] Expr table_call_suffix(Cursor& c, Expr e) {
    Span start = e.span;
    std::vector<Expr> args;
    args.push_back(table_constructor(c));
    return call(std::move(e), std::move(args), std::nullopt, span_from(start, c.last_end()));
}

[[gnu::noinline]] Expr field_suffix(Cursor& c, Expr e) {
    Span start = e.span;
    c.advance();
    if (!is_name_token(c.peek())) fail_got(c.peek(), "expected identifier after `.`");
    Token name = c.advance();
    return make(Expr::Field{std::move(e), std::move(name.text)}, span_from(start, name.end));
}

[[gnu::noinline]] Expr index_suffix(Cursor& c, Expr e) {
    Span start = e.span;
    c.advance();
    Expr key = binary(c, 0);
    if (!c.peek().is_punct("]")) fail_at(c.peek(), "expected `]` to close index expression");
    c.advance();
    return make(Expr::Index{std::move(e), std::move(key)}, span_from(start, c.last_end()));
}

[[gnu::noinline]] Expr call_suffix(Cursor& c, Expr e) {
    Span start = e.span;
    c.advance();
    std::vector<Expr> args = call_args(c, "expected `)` to close call argument list");
    return call(std::move(e), std::move(args), std::nullopt, span_from(start, c.last_end()));
}

[[noreturn, gnu::noinline]] void fail_method_args(const Token& t, const std::string& name) {
    fail_got(t, "expected argument list after `:" + name + "`");
}

[[gnu::noinline]] Expr method_suffix(Cursor& c, Expr e) {
    Span start = e.span;
    c.advance();
    if (!is_name_token(c.peek())) fail_got(c.peek(), "expected method name after `:`");
    std::string name = c.advance().text;
    std::vector<Expr> args;
    // A method name must be followed by a string, `(` or `{`; a bare `a:b` is an error and not a
    // field access.
    const Token& a = c.peek();
    if (a.kind == TokenKind::String) {
        args.push_back(string_expr(c));
    } else if (a.is_punct("(")) {
        c.advance();
        args = call_args(c, "expected `)` to close method-call argument list");
    } else if (a.is_punct("{")) {
        args.push_back(table_constructor(c));
    } else {
        fail_method_args(a, name);
    }
    return call(std::move(e), std::move(args), std::move(name), span_from(start, c.last_end()));
}

[[gnu::noinline]] Expr cast_suffix(Cursor& c, Expr e) {
    Span start = e.span;
    c.advance();
    TypeExpr ty = type(c);
    std::uint64_t end = ty.span.end;
    return make(Expr::Cast{std::move(e), std::move(ty)}, span_from(start, end));
}

// Each pass makes the tree so far the child of a new node, so suffixes nest from left to right:
// `a.b(1)` is first Field{a, b} and then a Call with that field as callee. The first token that
// starts no suffix ends the chain and stays unread.
Expr suffixed(Cursor& c) {
    Expr e = primary(c);
    Nest chain(c, 0);
    for (;;) {
        const Token& t = c.peek();
        Expr (*rule)(Cursor&, Expr) = nullptr;
        if (t.kind == TokenKind::String)
            rule = string_call_suffix;
        else if (t.is_punct("{"))
            rule = table_call_suffix;
        else if (t.is_punct("."))
            rule = field_suffix;
        else if (t.is_punct("["))
            rule = index_suffix;
        else if (t.is_punct("("))
            rule = call_suffix;
        else if (t.is_punct(":"))
            rule = method_suffix;
        else if (t.is_punct("::"))
            rule = cast_suffix;
        else
            return e;
        // The chain deepens the tree by a loop and not by recursion, so each added level is
        // reported here; `a.b.c` makes two calls to `wrap`.
        chain.wrap();
        e = rule(c, std::move(e));
    }
}

[[gnu::noinline]] Expr unary(Cursor& c) {
    Span op_span = token_span(c.peek());
    // `binary` calls this only on `-`, `#` or `not`, so the last branch can take `not` without
    // testing for it.
    UnaryOp op = c.peek().is_punct("-")   ? UnaryOp::Neg
                 : c.peek().is_punct("#") ? UnaryOp::Len
                                          : UnaryOp::Not;
    c.advance();
    Expr operand = binary(c, kUnaryOperandPower);
    Span span = span_from(op_span, operand.span.end);
    return make(Expr::Unary{op, std::move(operand)}, span);
}

[[gnu::noinline]] Expr binary_rhs(Cursor& c, Expr lhs, BinaryInfo info) {
    c.advance();
    Expr rhs = binary(c, info.right);
    // Computed before `lhs` and `rhs` are moved into the node.
    Span span = span_from(lhs.span, rhs.span.end);
    return make(Expr::Binary{info.op, std::move(lhs), std::move(rhs)}, span);
}

// Parses an operand and every following operator whose left power is at least `min`. For `a + b *
// c` with `min` 0, `+` (left 8) is taken and its right side parsed with minimum 9; there `*` (left
// 10) qualifies, so the result is `a + (b * c)`. For `a * b + c`, the right side of `*` runs with
// minimum 11, hands `+` back, and the outer loop builds `(a * b) + c`.
Expr binary(Cursor& c, int min) {
    Nest nest(c);
    const Token& t = c.peek();
    bool is_unary = t.is_punct("-") || t.is_punct("#") || t.is_keyword(Keyword::Not);
    Expr lhs = is_unary ? unary(c) : suffixed(c);
    Nest chain(c, 0);
    for (;;) {
        auto info = binary_info(c.peek());
        if (!info || info->left < min) return lhs;
        chain.wrap();
        lhs = binary_rhs(c, std::move(lhs), *info);
    }
}

}  // namespace

Expr expr(Cursor& c) {
    return binary(c, 0);
}

// Returns at least one element or throws; callers in the statement rules rely on that when they
// read `back()`.
std::vector<Expr> expr_list(Cursor& c) {
    std::vector<Expr> list;
    list.push_back(binary(c, 0));
    while (c.peek().is_punct(",")) {
        c.advance();
        list.push_back(binary(c, 0));
    }
    return list;
}

// Works on a copy without underscores and with ASCII letters lowered, so `1_000` reads as 1000 and
// `0XFF` takes the hexadecimal path. Error messages quote the original spelling.
[[gnu::noinline]] double number_literal(const Token& token) {
    std::string text;
    text.reserve(token.text.size());
    for (char ch : token.text) {
        if (ch == '_') continue;
        text += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    auto invalid = [&] { fail_at(token, "invalid number literal `" + token.text + "`"); };
    // Hexadecimal literals are integers that must fit in 64 bits: `0xff` gives 255, while a bare
    // `0x`, `0x1.8` or a value needing more bits is rejected. Values above 2^53 may be rounded by
    // the conversion to double.
    if (text.starts_with("0x")) {
        std::uint64_t value = 0;
        const char* first = text.data() + 2;
        const char* last = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(first, last, value, 16);
        if (first == last || ec != std::errc() || ptr != last) invalid();
        return static_cast<double>(value);
    }
    // digits [. digits] [e [sign] digits], checked here so that only this form is accepted.
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    // Digits are required before the point and after an exponent mark, but not after the point:
    // `5.` passes, `1e` does not. Leftover characters, as in `12ab`, fail the final length check.
    if (digits() == 0) invalid();
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits();
    }
    if (i < text.size() && text[i] == 'e') {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) invalid();
    }
    if (i != text.size()) invalid();
    double value = 0;
    // The whole text has already been matched against the accepted form, so the end pointer
    // carries no further information. On `result_out_of_range` `value` is left unmodified, which
    // is why that case needs a second conversion.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: infinity or zero, as the script library reads it.
        value = std::strtod(text.c_str(), nullptr);
    } else if (ec != std::errc()) {
        invalid();
    }
    (void)ptr;
    return value;
}

namespace {

[[gnu::noinline]] Expr::TableField table_field(Cursor& c) {
    const Token& t = c.peek();
    if (t.is_punct("[")) {
        c.advance();
        Expr key = binary(c, 0);
        if (!c.peek().is_punct("]")) fail_at(c.peek(), "expected `]` to close computed table key");
        c.advance();
        if (!c.peek().is_punct("=")) fail_at(c.peek(), "expected `=` after computed table key");
        c.advance();
        return Expr::Keyed{std::move(key), binary(c, 0)};
    }
    // Telling `{a = 1}` from `{a}` takes one token of lookahead, since both begin with a name. `{a
    // == 1}` stays positional because `==` is a different token from `=`.
    if (is_name_token(t) && c.peek_next() && c.peek_next()->is_punct("=")) {
        std::string name = c.advance().text;
        c.advance();
        return Expr::Named{std::move(name), binary(c, 0)};
    }
    return Expr::Positional{binary(c, 0)};
}

[[gnu::noinline]] Param parameter(Cursor& c) {
    Token name = c.advance();
    Param param;
    param.name = std::move(name.text);
    if (c.peek().is_punct("?")) {
        c.advance();
        param.optional = true;
    }
    // A parameter becomes optional either through `?` after its name or through a type that is
    // itself Optional, so `x?: T` and `x: T?` set the same flag.
    if (c.peek().is_punct(":")) {
        c.advance();
        param.type = type(c);
        if (param.type->as<TypeExpr::Optional>()) param.optional = true;
    }
    param.span = span_from(token_span(name), c.last_end());
    return param;
}

}  // namespace

Expr table_constructor(Cursor& c) {
    Nest nest(c);
    Span open = token_span(c.advance());
    std::vector<Expr::TableField> fields;
    // Testing for `}` at the top of the loop allows both `{}` and a trailing separator, as in `{1,
    // 2,}`. A field without a separator after it must be the last, so `{1 2}` fails at the check
    // below.
    while (!c.peek().is_punct("}")) {
        fields.push_back(table_field(c));
        if (c.peek().is_punct(",") || c.peek().is_punct(";"))
            c.advance();
        else
            break;
    }
    if (!c.peek().is_punct("}")) fail_at(c.peek(), "expected `}` to close table literal");
    std::uint64_t end = c.advance().end;
    return make(Expr::Table{std::move(fields)}, span_from(open, end));
}

// Starts after the function's name, or directly after the keyword for an anonymous one.
// `function_keyword` only supplies the start of the span; the cursor must already be past it.
FunctionBody function_body(Cursor& c, const Token& function_keyword) {
    Nest nest(c);
    FunctionBody body;
    body.generics = generic_params(c);
    if (!c.peek().is_punct("("))
        fail_at(c.peek(), "expected `(` after `function` to open parameter list");
    c.advance();
    if (!c.peek().is_punct(")")) {
        for (;;) {
            const Token& t = c.peek();
            // `...` leaves the loop at once, so it can only be the last parameter. Its type
            // annotation is parsed to move the cursor past it and then dropped.
            if (t.is_punct("...")) {
                c.advance();
                if (c.peek().is_punct(":")) {
                    c.advance();
                    (void)type(c);
                }
                body.has_vararg = true;
                break;
            }
            if (!is_name_token(t)) fail_at(t, "expected parameter name");
            body.params.push_back(parameter(c));
            if (!c.peek().is_punct(",")) break;
            // After a comma another parameter must follow, so `(a,)` fails with "expected
            // parameter name".
            c.advance();
        }
    }
    if (!c.peek().is_punct(")")) fail_at(c.peek(), "expected `)` to close parameter list");
    c.advance();
    if (c.peek().is_punct(":") || c.peek().is_punct("->")) {
        c.advance();
        body.return_type = type(c);
    }
    body.block = nested_block(c);
    if (!c.peek().is_keyword(Keyword::End))
        fail_at(c.peek(), "expected `end` to close function body");
    std::uint64_t end = c.advance().end;
    body.span = span_from(token_span(function_keyword), end);
    return body;
}

}  // namespace vorn::analyzer::detail
