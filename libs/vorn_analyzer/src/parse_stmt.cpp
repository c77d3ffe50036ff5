/*
 * Parses statements and blocks, and holds the public entry points of the parser. `parse_chunk`
 * lexes the source and runs `block`, which calls `statement` repeatedly; `statement` picks a rule
 * from the first token or two, and rules with a body return to `block` through `nested_block`.
 * Errors travel as ParseFailure exceptions: `block` catches them, records the error and skips
 * ahead to a likely statement start. `nested_block` throws the first recorded error again, so a
 * fault inside a body also fails the statement around it. Closing keywords are left for the rule
 * that opened the body.
 */
#include "parser_internal.hpp"

namespace vorn::analyzer::detail {
namespace {

Stmt make(Stmt::Kind kind, Span span) {
    return Stmt{std::move(kind), span};
}

std::string expect_name(Cursor& c, std::string_view message) {
    return take(c.expect_name(message)).text;
}
void expect_keyword(Cursor& c, Keyword keyword, std::string_view message) {
    (void)take(c.expect_keyword(keyword, message));
}

// Lets `typed` and `declare` act as keywords only in front of the right token. They are lexed as
// identifiers, so `typed = 1` and `declare(x)` remain an ordinary assignment and call.
bool is_word_before(const Cursor& c, std::string_view word, bool (*next_ok)(const Token&)) {
    const Token* next = c.peek_next();
    return c.peek().kind == TokenKind::Identifier && c.peek().text == word && next &&
           next_ok(*next);
}
bool is_function_keyword(const Token& t) {
    return t.is_keyword(Keyword::Function);
}
bool is_open_brace(const Token& t) {
    return t.is_punct("{");
}

bool at_typed_function(const Cursor& c) {
    return is_word_before(c, "typed", is_function_keyword);
}
bool at_declare(const Cursor& c) {
    return is_word_before(c, "declare", is_open_brace);
}

// Where the recovery skip after a failed statement stops.
bool at_statement_start(const Cursor& c) {
    const Token& t = c.peek();
    // The skip loop in `block` has no end-of-input test of its own, so it depends on this one to
    // finish.
    if (t.kind == TokenKind::Eof) return true;
    // Identifiers and `(` can begin a statement too, but they also occur inside expressions, so
    // they do not stop the skip. After the failure in `x = = 1 y = 2 local z`, parsing resumes at
    // `local` and `y = 2` is passed over.
    if (t.kind == TokenKind::Keyword) {
        switch (t.keyword) {
            case Keyword::Break:
            case Keyword::Continue:
            case Keyword::Do:
            case Keyword::Else:
            case Keyword::Elseif:
            case Keyword::End:
            case Keyword::For:
            case Keyword::Function:
            case Keyword::If:
            case Keyword::Local:
            case Keyword::Repeat:
            case Keyword::Return:
            case Keyword::Until:
            case Keyword::While:
            case Keyword::Type:
            case Keyword::Export:
                return true;
            default:
                return false;
        }
    }
    return at_typed_function(c) || at_declare(c);
}

// Looks only at the outermost node: `f().x` is a Field and passes, while `f()` and `(a)` are
// refused.
bool is_assign_target(const Expr& e) {
    return e.as<Expr::Name>() || e.as<Expr::Index>() || e.as<Expr::Field>();
}

// The `a.b.c` or `a.b:c` path after `function` or `typed function`.
void function_path(Cursor& c, std::vector<std::string>& path, bool& is_method) {
    while (c.peek().is_punct(".") || c.peek().is_punct(":")) {
        // A method name ends the path. For `a.b:c` the caller has already stored `a`, this adds
        // `b` and `c` and sets `is_method`; anything after that is left in the cursor.
        bool method = c.advance().is_punct(":");
        if (method) {
            path.push_back(expect_name(c, "expected method name after `:`"));
            is_method = true;
            return;
        }
        path.push_back(expect_name(c, "expected name after `.` in function path"));
    }
}

[[gnu::noinline]] Stmt typed_function(Cursor& c, const Token& first_token, bool is_local) {
    Span first = token_span(first_token);
    // Both tokens can be skipped unchecked, because callers come here only after
    // `at_typed_function` has seen `typed` followed by `function`.
    c.advance();  // typed
    Token keyword = c.advance();
    Stmt::TypedFunction f;
    f.is_local = is_local;
    f.path.push_back(expect_name(c, "expected name after `typed function`"));
    // A local function is a single new name, so no dotted path or method name is read for it.
    if (!is_local) function_path(c, f.path, f.is_method);
    f.body = function_body(c, keyword);
    // The signature is derived from the parsed body, with types copied because the body keeps its
    // own. A parameter without an annotation gets Any, placed at the parameter's own span.
    for (const Param& p : f.body.params) {
        TypeExpr ty = p.type ? *p.type : TypeExpr{TypeExpr::Any{}, p.span};
        f.signature.params.push_back(TypedParam{p.name, std::move(ty), p.span, p.optional});
    }
    f.signature.return_type = f.body.return_type;
    f.signature.has_vararg = f.body.has_vararg;
    return make(std::move(f), span_from(first, c.last_end()));
}

// `first` is the `type` keyword, or the `export` before it.
[[gnu::noinline]] Stmt type_alias(Cursor& c, const Token& first_token, bool exported) {
    Span first = token_span(first_token);
    // `statement` has already checked the token after the first keyword, so one or two keywords
    // are dropped here without a test.
    if (exported) c.advance();
    c.advance();  // type
    Stmt::TypeAlias alias;
    alias.exported = exported;
    alias.name = expect_name(c, "expected name after `type`");
    alias.generics = generic_params(c);
    (void)take(c.expect_punct("=", "expected `=` after type alias name"));
    alias.type = type(c);
    std::uint64_t end = alias.type.span.end;
    return make(std::move(alias), span_from(first, end));
}

// Gives the plain operator behind a compound assignment token, or nothing for other tokens.
// `assignment_or_call` uses it to rewrite `a += b`.
std::optional<BinaryOp> compound_op(const Token& t) {
    if (t.kind != TokenKind::Punct) return std::nullopt;
    static constexpr std::pair<std::string_view, BinaryOp> table[] = {
        {"+=", BinaryOp::Add}, {"-=", BinaryOp::Sub},       {"*=", BinaryOp::Mul},
        {"/=", BinaryOp::Div}, {"//=", BinaryOp::FloorDiv}, {"%=", BinaryOp::Mod},
        {"^=", BinaryOp::Pow}, {"..=", BinaryOp::Concat},
    };
    for (const auto& [text, op] : table)
        if (t.punct == text) return op;
    return std::nullopt;
}

[[gnu::noinline]] Stmt assignment_or_call(Cursor& c, const Token& first) {
    // Reads a full expression first and lets the next token decide: a compound operator, then `=`
    // or `,`, and otherwise an expression statement.
    Expr e = expr(c);
    Span start = token_span(first);
    if (auto op = compound_op(c.peek())) {
        if (!is_assign_target(e))
            fail(ParseError{"invalid assignment target", e.span.start, e.span.end, e.span.line,
                            e.span.col});
        c.advance();
        Expr v = expr(c);
        Span span = span_from(e.span, v.span.end);
        // `a += 1` is stored as `a = a + 1`, so the target appears twice in the tree. The copy has
        // to be made before `e` is moved into the Binary node.
        Expr target = e;
        std::vector<Expr> targets, values;
        targets.push_back(std::move(target));
        values.push_back(Expr{Expr::Binary{*op, std::move(e), std::move(v)}, span});
        return make(Stmt::Assign{std::move(targets), std::move(values)},
                    span_from(start, span.end));
    }
    if (c.peek().is_punct("=") || c.peek().is_punct(",")) {
        std::vector<Expr> targets;
        targets.push_back(std::move(e));
        while (c.peek().is_punct(",")) {
            c.advance();
            targets.push_back(expr(c));
        }
        // Targets are checked once the whole list is read but before `=` is required, so `f(), b`
        // reports the bad target and not the missing `=`. The error carries the target's position,
        // since the cursor is already past it.
        for (const Expr& t : targets)
            if (!is_assign_target(t))
                fail(ParseError{"invalid assignment target", t.span.start, t.span.end, t.span.line,
                                t.span.col});
        (void)take(c.expect_punct("=", "expected `=` to start assignment value list"));
        std::vector<Expr> values = expr_list(c);
        std::uint64_t end = values.back().span.end;
        return make(Stmt::Assign{std::move(targets), std::move(values)}, span_from(start, end));
    }
    Span span = span_from(start, e.span.end);
    return make(Stmt::ExprStmt{std::move(e)}, span);
}

[[gnu::noinline]] Stmt for_statement(Cursor& c, const Token& first) {
    c.advance();
    std::string name = expect_name(c, "expected loop variable name after `for`");
    // Both loop forms begin with a name; the token after it selects numeric (`=`) or generic (`,`
    // or `in`).
    if (c.peek().is_punct("=")) {
        c.advance();
        Expr initial = expr(c);
        (void)take(c.expect_punct(",", "expected `,` after numeric `for` start expression"));
        Expr limit = expr(c);
        // Stays empty when the source gives no step, so later users can tell an omitted step from
        // a written one.
        Box<Expr> step;
        if (c.peek().is_punct(",")) {
            c.advance();
            step = expr(c);
        }
        expect_keyword(c, Keyword::Do, "expected `do` after numeric `for` bounds");
        Block body = nested_block(c);
        expect_keyword(c, Keyword::End, "expected `end` to close numeric `for`");
        return make(Stmt::NumericFor{std::move(name), std::move(initial), std::move(limit),
                                     std::move(step), std::move(body)},
                    span_from(token_span(first), c.last_end()));
    }
    if (c.peek().is_punct(",") || c.peek().is_keyword(Keyword::In)) {
        std::vector<std::string> names;
        names.push_back(std::move(name));
        while (c.peek().is_punct(",")) {
            c.advance();
            names.push_back(expect_name(c, "expected name in `for` variable list"));
        }
        expect_keyword(c, Keyword::In, "expected `in` after `for` variable list");
        std::vector<Expr> iterators = expr_list(c);
        expect_keyword(c, Keyword::Do, "expected `do` after generic `for` iterator");
        Block body = nested_block(c);
        expect_keyword(c, Keyword::End, "expected `end` to close generic `for`");
        return make(Stmt::GenericFor{std::move(names), std::move(iterators), std::move(body)},
                    span_from(token_span(first), c.last_end()));
    }
    // `name` is moved from only in the two branches above, and both return, so it is still intact
    // for this message.
    fail_got(c.peek(),
             "expected `=` (numeric for) or `,`/`in` (generic for) after `for " + name + "`");
}

[[gnu::noinline]] Stmt if_statement(Cursor& c, const Token& first) {
    c.advance();
    Stmt::If s;
    Expr cond = expr(c);
    expect_keyword(c, Keyword::Then, "expected `then` after `if` condition");
    s.clauses.push_back(IfClause{std::move(cond), nested_block(c)});
    // Each `elseif` adds a clause to one flat list, unlike the nested form in `if_expression`, and
    // a single `end` closes them all. `else` leaves the loop, so an `elseif` after it fails on the
    // missing `end`.
    for (;;) {
        if (c.peek().is_keyword(Keyword::Elseif)) {
            c.advance();
            Expr elseif_cond = expr(c);
            expect_keyword(c, Keyword::Then, "expected `then` after `elseif` condition");
            s.clauses.push_back(IfClause{std::move(elseif_cond), nested_block(c)});
        } else if (c.peek().is_keyword(Keyword::Else)) {
            c.advance();
            s.else_block = nested_block(c);
            break;
        } else {
            break;
        }
    }
    expect_keyword(c, Keyword::End, "expected `end` to close `if` statement");
    return make(std::move(s), span_from(token_span(first), c.last_end()));
}

[[gnu::noinline]] Stmt local_statement(Cursor& c, const Token& first) {
    c.advance();
    if (c.peek().is_keyword(Keyword::Function)) {
        Token keyword = c.advance();
        std::string name = expect_name(c, "expected name after `local function`");
        FunctionBody body = function_body(c, keyword);
        return make(Stmt::LocalFunction{std::move(name), std::move(body)},
                    span_from(token_span(first), c.last_end()));
    }
    // Tested after `local` is consumed, so the lookahead sees `typed` and `function`. `first` is
    // still the `local` token and gives the span its start. `local typed = 1` falls through and
    // declares a variable called `typed`.
    if (at_typed_function(c)) return typed_function(c, first, true);
    Stmt::Local s;
    for (;;) {
        Token name = take(c.expect_name("expected name in `local` binding list"));
        LocalBinding binding{std::move(name.text), {}, token_span(name)};
        if (c.peek().is_punct(":")) {
            c.advance();
            binding.type = type(c);
            // Widened over the annotation, so that for `local x: T` without values the statement's
            // span, taken from the last binding, ends after the type.
            binding.span.end = binding.type->span.end;
        }
        s.bindings.push_back(std::move(binding));
        if (!c.peek().is_punct(",")) break;
        c.advance();
    }
    std::uint64_t end = s.bindings.back().span.end;
    if (c.peek().is_punct("=")) {
        c.advance();
        s.values = expr_list(c);
        end = s.values.back().span.end;
    }
    return make(std::move(s), span_from(token_span(first), end));
}

[[gnu::noinline]] Stmt declare_statement(Cursor& c) {
    Span first = token_span(c.advance());
    // `at_declare` has already seen `{` behind the word, which is the token `table_constructor`
    // expects and consumes without a test.
    Expr table = table_constructor(c);
    std::uint64_t end = table.span.end;
    return make(Stmt::Declare{std::move(table)}, span_from(first, end));
}

[[gnu::noinline]] Stmt do_statement(Cursor& c) {
    Span first = token_span(c.advance());
    Block body = nested_block(c);
    expect_keyword(c, Keyword::End, "expected `end` to close `do` block");
    return make(Stmt::Do{std::move(body)}, span_from(first, c.last_end()));
}

[[gnu::noinline]] Stmt while_statement(Cursor& c) {
    Span first = token_span(c.advance());
    Expr cond = expr(c);
    expect_keyword(c, Keyword::Do, "expected `do` after `while` condition");
    Block body = nested_block(c);
    expect_keyword(c, Keyword::End, "expected `end` to close `while` body");
    return make(Stmt::While{std::move(cond), std::move(body)}, span_from(first, c.last_end()));
}

[[gnu::noinline]] Stmt repeat_statement(Cursor& c) {
    Span first = token_span(c.advance());
    Block body = nested_block(c);
    expect_keyword(c, Keyword::Until, "expected `until` to close `repeat` body");
    // The condition follows `until` and nothing closes the statement after it, so the span ends
    // with the condition and not with a keyword.
    Expr cond = expr(c);
    std::uint64_t end = cond.span.end;
    return make(Stmt::Repeat{std::move(body), std::move(cond)}, span_from(first, end));
}

[[gnu::noinline]] Stmt function_statement(Cursor& c) {
    Token keyword = c.advance();
    Stmt::FunctionDecl f;
    f.path.push_back(expect_name(c, "expected name after `function`"));
    function_path(c, f.path, f.is_method);
    f.body = function_body(c, keyword);
    return make(std::move(f), span_from(token_span(keyword), c.last_end()));
}

[[gnu::noinline]] Stmt return_statement(Cursor& c) {
    Span first = token_span(c.advance());
    Stmt::Return r;
    std::uint64_t end = first.end;
    // When the block ends right after the keyword, `values` stays empty and the span covers
    // `return` alone. Otherwise `expr_list` yields at least one value, which makes `back()` valid.
    if (!is_block_end(c.peek())) {
        r.values = expr_list(c);
        end = r.values.back().span.end;
    }
    return make(std::move(r), span_from(first, end));
}

Stmt statement(Cursor& c) {
    // Several rules read this reference after advancing the cursor, to take the start of their
    // span. That works only as long as `peek` refers to a stored token that stays in place when
    // the cursor moves.
    const Token& first = c.peek();
    // These two checks must precede the identifier test below, which would otherwise send `typed
    // function` and `declare {` to `assignment_or_call`.
    if (at_typed_function(c)) return typed_function(c, first, false);
    if (at_declare(c)) return declare_statement(c);
    if (first.kind == TokenKind::Identifier || first.is_punct("(") ||
        first.is_keyword(Keyword::Typeof))
        return assignment_or_call(c, first);
    if (first.kind != TokenKind::Keyword) fail_got(first, "expected statement");
    const Token* next = c.peek_next();
    switch (first.keyword) {
        case Keyword::Type:
            // `type` introduces an alias only in front of a name. `type(x)` or `type = 1` is
            // parsed as an expression, where `primary` has to accept the word as a name; `export`
            // is handled alike unless `type` follows.
            if (next && is_name_token(*next)) return type_alias(c, first, false);
            return assignment_or_call(c, first);
        case Keyword::Export:
            if (next && next->is_keyword(Keyword::Type)) return type_alias(c, first, true);
            return assignment_or_call(c, first);
        case Keyword::Break:
            return make(Stmt::Break{}, token_span(c.advance()));
        case Keyword::Continue:
            return make(Stmt::Continue{}, token_span(c.advance()));
        case Keyword::Do:
            return do_statement(c);
        case Keyword::While:
            return while_statement(c);
        case Keyword::Repeat:
            return repeat_statement(c);
        case Keyword::If:
            return if_statement(c, first);
        case Keyword::For:
            return for_statement(c, first);
        case Keyword::Function:
            return function_statement(c);
        case Keyword::Local:
            return local_statement(c, first);
        case Keyword::Return:
            return return_statement(c);
        default:
            break;
    }
    fail_got(first, "expected statement");
}

}  // namespace

// Reads statements up to a token for which `is_block_end` holds and leaves that token unread.
// Errors are appended to `errors` and not thrown, so the returned block may lack the statements
// that failed; callers must look at `errors` before using it.
Block block(Cursor& c, std::vector<ParseError>& errors) {
    Block b;
    // The span starts at the first token even when no statement follows, so the empty body in `do
    // end` takes the span of `end`. Each parsed statement then moves the end forward.
    if (!c.at_eof()) b.span = token_span(c.peek());
    for (;;) {
        while (c.peek().is_punct(";"))
            c.advance();
        if (is_block_end(c.peek())) break;
        std::size_t before = c.pos();
        try {
            b.stmts.push_back(statement(c));
            b.span.end = b.stmts.back().span.end;
        } catch (ParseFailure& failure) {
            errors.push_back(std::move(failure.error));
            // Going to the end of input stops the enclosing blocks as well. `nested_block` passes
            // on only the ParseError and not this flag, but the outer loop then finds nothing left
            // to parse.
            if (failure.fatal) {
                c.skip_to_eof();
                break;
            }
            // A statement that failed on its first token must not be retried there.
            if (c.pos() == before) c.advance();
            while (!at_statement_start(c))
                c.advance();
            if (is_block_end(c.peek())) break;
        }
    }
    return b;
}

// Turns the collected errors of a body back into one exception. `block` has recovered and read on
// by then, but only the first error is kept: two bad statements inside one `do` body give a single
// entry in the list of `parse_chunk`. The closing keyword is still unread on return, and the
// caller checks for it.
Block nested_block(Cursor& c) {
    Nest nest(c);
    std::vector<ParseError> errors;
    Block b = block(c, errors);
    if (!errors.empty()) fail(std::move(errors.front()));
    return b;
}

}  // namespace vorn::analyzer::detail

namespace vorn::analyzer {

using namespace detail;

Result<Block, std::vector<ParseError>> parse_chunk(std::string_view source) {
    std::vector<Token> tokens = lex(source);
    // Has to run while `tokens` is still owned here, since the next line moves the vector into the
    // cursor.
    fill_number_texts(tokens, source);
    Cursor c(std::move(tokens));
    std::vector<ParseError> errors;
    // After a recovery `block` may stop at a closing keyword left over from the failed statement.
    // The check below therefore applies only when no error was recorded, so that one mistake is
    // not reported twice.
    Block b = block(c, errors);
    // A closing keyword with nothing open would silently end the file's parse there.
    if (errors.empty() && !c.at_eof())
        errors.push_back(error_at(c.peek(), "expected statement, got " + describe_token(c.peek())));
    // The caller gets either the errors or a complete tree; a block with failed statements left
    // out is discarded.
    if (!errors.empty()) return errors;
    return b;
}

// This and the three functions below run one rule on the caller's cursor and return a failure as a
// value. They do not require the input to be used up: for `1 + 2 )` the sum is returned and `)` is
// the next token, so a caller who needs the whole input consumed must check the cursor.
Result<Expr, ParseError> parse_expr(Cursor& cursor) {
    return catching([&] { return expr(cursor); });
}

Result<std::vector<Expr>, ParseError> parse_expr_list(Cursor& cursor) {
    return catching([&] { return expr_list(cursor); });
}

Result<TypeExpr, ParseError> parse_type(Cursor& cursor) {
    return catching([&] { return type(cursor); });
}

Result<std::vector<GenericParam>, ParseError> parse_generic_params(Cursor& cursor) {
    return catching([&] { return generic_params(cursor); });
}

}  // namespace vorn::analyzer
