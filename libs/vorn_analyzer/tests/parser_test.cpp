/*
 * Feeds source text to the parser and compares the resulting tree, printed by `dump`, or the error
 * text with an expected string. `expr_of` and `type_of` run one sub-parser over a cursor and give
 * the bare message, while `parse` takes a whole chunk and adds each error's position. Tables of
 * cases cover expressions, types and statements; separate tests check spans, which the dump does
 * not show. The last group feeds very deep nesting, where the parser has to return an error before
 * the stack runs out.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "syntax_dump.hpp"
#include "vorn_analyzer/parser.hpp"

namespace vorn::analyzer {
namespace {

using testing::dump;

// Joins the errors as `message @line:col` with ` | ` between them, so an expected string fixes
// their number, order and positions at once.
std::string errors_text(const std::vector<ParseError>& errors) {
    std::string out;
    for (const ParseError& e : errors)
        out += (out.empty() ? "" : " | ") + e.message + " @" + std::to_string(e.line) + ":" +
               std::to_string(e.col);
    return out;
}

// The block's dump, or "error: " and every error with its position.
std::string parse(std::string_view source) {
    auto result = parse_chunk(source);
    if (!result) return "error: " + errors_text(result.error());
    return dump(*result);
}

Cursor cursor_over(std::string_view text) {
    auto tokens = lex(text);
    // This has to run before the move below, which hands the token vector over to the cursor.
    fill_number_texts(tokens, text);
    return Cursor(std::move(tokens));
}

// Tokens left after a complete type are not checked: `A.B.C` yields `A.B` and the rest is ignored.
// Errors come without a position.
std::string type_of(std::string_view text) {
    Cursor c = cursor_over(text);
    auto t = parse_type(c);
    if (!t) return "error: " + t.error().message;
    return dump(*t);
}

// Like `type_of`, this stops where the expression ends and does not look at what follows.
std::string expr_of(std::string_view text) {
    Cursor c = cursor_over(text);
    auto e = parse_expr(c);
    if (!e) return "error: " + e.error().message;
    return dump(*e);
}

struct Case {
    std::string_view source;
    std::string_view expected;
};

TEST(ParserCursor, AdvanceStopsAtEof) {
    Cursor c = cursor_over("x");
    EXPECT_EQ(c.advance().text, "x");
    // The cursor holds two tokens, `x` and the end marker. Advancing at the marker returns it
    // again and leaves the position at 1, so a parser loop cannot run past the end.
    EXPECT_EQ(c.advance().kind, TokenKind::Eof);
    EXPECT_EQ(c.pos(), 1u);
    EXPECT_EQ(c.advance().kind, TokenKind::Eof);
    EXPECT_EQ(c.pos(), 1u);
    EXPECT_TRUE(c.at_eof());
    EXPECT_EQ(c.peek_next(), nullptr);
}

TEST(ParserCursor, DescriptionsOfTokens) {
    // The text ends in a lone quote, yet the last token is still the end marker.
    auto tokens = lex("name end 1 's' ) = \"");
    EXPECT_EQ(describe_token(tokens[0]), "identifier");
    EXPECT_EQ(describe_token(tokens[1]), "keyword `end`");
    EXPECT_EQ(describe_token(tokens[2]), "number");
    EXPECT_EQ(describe_token(tokens[3]), "string");
    EXPECT_EQ(describe_token(tokens[4]), "`)`");
    EXPECT_EQ(describe_token(tokens.back()), "<eof>");
    // This second form shows up in the type parser's "expected type expression" messages; other
    // messages use `describe_token`.
    EXPECT_EQ(debug_token_kind(tokens[1]), "Keyword(End)");
    EXPECT_EQ(debug_token_kind(tokens[5]), "Punct(\"=\")");
    EXPECT_EQ(debug_token_kind(tokens[2]), "Number");
}

TEST(ParserCursor, ExpectNameTakesSomeKeywords) {
    // `type` and `export` are accepted as names, but `end` is not, because it closes blocks.
    Cursor c = cursor_over("type export end");
    EXPECT_TRUE(c.expect_name("m").ok());
    EXPECT_TRUE(c.expect_name("m").ok());
    auto failed = c.expect_name("expected name");
    ASSERT_FALSE(failed.ok());
    // The caller's text comes first and the found token is appended to it.
    EXPECT_EQ(failed.error().message, "expected name, got keyword `end`");
    // Columns count from 1: `type`, a space, `export` and another space take up 12 characters.
    EXPECT_EQ(failed.error().col, 13u);
    EXPECT_EQ(c.pos(), 2u);  // not consumed
}

TEST(ParserExpressions, PrecedenceAndShapes) {
    // Binary operators group to the left except `..` and `^`, so `2 ^ 3 ^ 2` is `Pow(2, Pow(3,
    // 2))`. Unary operators bind looser than `^` but tighter than `==`: `-x ^ 2` negates the
    // power, and `not a == b` compares `Not(a)`. Underscores in numbers are skipped, which makes
    // both `0X1F` and `0x1_F` 31. In a table, `{x == 1}` is a positional value, so a name alone
    // does not make a key; it takes a single `=` after it. An `elseif` becomes an `IfElse` nested
    // in the else branch.
    const Case cases[] = {
        {"a - b - c", "Sub(Sub(a, b), c)"},
        {"a .. b .. c", "Concat(a, Concat(b, c))"},
        {"2 ^ 3 ^ 2", "Pow(2, Pow(3, 2))"},
        {"-x ^ 2", "Neg(Pow(x, 2))"},
        {"not a == b", "Eq(Not(a), b)"},
        {"a < b < c", "Lt(Lt(a, b), c)"},
        {"a or b and c", "Or(a, And(b, c))"},
        {"a + b * c // d % e", "Add(a, Mod(FloorDiv(Mul(b, c), d), e))"},
        {"-a + #b", "Add(Neg(a), Len(b))"},
        {"0X1F + 0x1_F + 1_000 + 1.5e3 + 1.", "Add(Add(Add(Add(31, 31), 1000), 1500), 1)"},
        {"f\"a\".b", "Field(Call(f, [\"a\"]), b)"},
        {"(\"s\"):upper()", "Method((\"s\"), upper, [])"},
        {"a.b.c:d \"s\"", "Method(Field(Field(a, b), c), d, [\"s\"])"},
        {"f{1}[k](x, y)", "Call(Index(Call(f, [{1}]), k), [x, y])"},
        {"t.type + t.export", "Add(Field(t, type), Field(t, export))"},
        {"x :: number", "Cast(x, number)"},
        {"{x == 1}", "{Eq(x, 1)}"},
        {"{a = 1; b = 2,}", "{a=1, b=2}"},
        {"{[k] = v, 3, n = ...}", "{[k]=v, 3, n=...}"},
        {"if a then b elseif c then d else e", "IfElse(a, b, IfElse(c, d, e))"},
        {"function<T>(x: T): T return x end", "fn<T>(x: T): T [return x]"},
        {"function(x?: number, ...: string): boolean end", "fn(x?: number, ...): boolean []"},
        {"function(x: number?) end", "fn(x?: Opt(number)) []"},
        {"type + typeof + continue", "Add(Add(type, typeof), continue)"},
        {"nil == true ~= false", "Ne(Eq(nil, true), false)"},
        {"`x{y}`", "\"`x{y}`\""},
    };
    // The source is printed on failure, since the rows share one assertion.
    for (const Case& c : cases)
        EXPECT_EQ(expr_of(c.source), c.expected) << c.source;
}

TEST(ParserExpressions, Errors) {
    // A number is rejected as a whole, so `1.2.3` is one bad literal and not `1.2` followed by
    // `.3`. A trailing comma is an error in a call, although a table literal accepts one. A
    // function expression takes no name, so `function x()` fails at the missing parenthesis.
    // Parameters stop after `...`, which is why a comma there is reported as a missing `)`. Some
    // messages carry a "got" part and others do not, and the comparison is exact.
    const Case cases[] = {
        {"1.2.3", "invalid number literal `1.2.3`"},
        {"0x", "invalid number literal `0x`"},
        {"0x1FFFFFFFFFFFFFFFF", "invalid number literal `0x1FFFFFFFFFFFFFFFF`"},
        {"1e+", "invalid number literal `1e+`"},
        {"obj:m + 1", "expected argument list after `:m`, got `+`"},
        {"obj:m", "expected argument list after `:m`, got <eof>"},
        {"obj:", "expected method name after `:`, got <eof>"},
        {"t.end", "expected identifier after `.`, got keyword `end`"},
        {"f(a,)", "unexpected token `)` in expression"},
        {"end", "unexpected token keyword `end` in expression"},
        {"(a", "expected `)` to close parenthesised expression"},
        {"t[a", "expected `]` to close index expression"},
        {"f(a", "expected `)` to close call argument list"},
        {"o:m(a", "expected `)` to close method-call argument list"},
        {"{[a] 1}", "expected `=` after computed table key"},
        {"{[a = 1}", "expected `]` to close computed table key"},
        {"{a b}", "expected `}` to close table literal"},
        {"function x() end", "expected `(` after `function` to open parameter list"},
        {"function(1) end", "expected parameter name"},
        {"function(..., a) end", "expected `)` to close parameter list"},
        {"function() x = 1", "expected `end` to close function body"},
        {"if a b", "expected `then` in if-expression"},
        {"if a then b elseif c d else e", "expected `then` after `elseif` condition"},
        {"if a then b end", "expected `else` or `elseif` in if-expression"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expr_of(c.source), "error: " + std::string(c.expected)) << c.source;
}

TEST(ParserExpressions, Spans) {
    // Span holds start, end, line and column. Offsets count from 0 with the end exclusive, lines
    // and columns from 1. The newline is offset 6, so the second statement starts at 7.
    auto block = parse_chunk("x += 1\nlocal y = -a.b");
    ASSERT_TRUE(block.ok());
    const auto& assign = *block->stmts[0].as<Stmt::Assign>();
    const Span& binary = assign.values[0].span;
    // `x += 1` is stored as `x = Add(x, 1)`, and the added operation covers the statement's whole
    // text, while the target keeps the span of its own `x`.
    EXPECT_EQ(binary, (Span{0, 6, 1, 1}));
    EXPECT_EQ(assign.targets[0].span, (Span{0, 1, 1, 1}));
    const auto& local = *block->stmts[1].as<Stmt::Local>();
    // The minus sign is at offset 17, and 17 - 7 + 1 gives column 11; its operand `a.b` begins one
    // further on.
    EXPECT_EQ(local.values[0].span, (Span{17, 21, 2, 11}));
    EXPECT_EQ(local.values[0].as<Expr::Unary>()->operand->span, (Span{18, 21, 2, 12}));
    EXPECT_EQ(block->stmts[1].span, (Span{7, 21, 2, 1}));
    EXPECT_EQ(block->span, (Span{0, 21, 1, 1}));
}

TEST(ParserTypes, Shapes) {
    const Case cases[] = {
        {"number?", "Opt(number)"},
        {"{number}", "{number}"},
        {"[number]", "{number}"},
        {"number[]", "{number}"},
        {"T??", "Opt(Opt(T))"},
        {"T[][]", "{{T}}"},
        {"string | number & boolean", "Union(string, Inter(number, boolean))"},
        {"(number) -> ()", "(number) -> ()"},
        {"(number)", "number"},
        {"(number, string)", "Pack(number, string)"},
        {"(x: number, y: string) -> boolean", "(number, string) -> (boolean)"},
        {"{ end: number, n?: string, [string]: any }", "{end: number, n?: string, [string]: any}"},
        {"{ ..., }", "{[string]: any}"},
        {"Array<Array<number>>", "Array<Array<number>>"},
        {"M.Foo<A>", "M.Foo<A>"},
        {"A.B.C", "A.B"},
        {"Foo<>", "Foo"},
        {"typeof(x.y)", "Typeof(Field(x, y))"},
        {"(...) -> number", "() -> (number)"},
        {"() -> number", "() -> (number)"},
        {"(...any) -> ()", "(...any) -> ()"},
        {"(a, ...: b) -> ()", "(a, ...b) -> ()"},
        {"...number", "any"},
        {"()", "nil"},
        {"true | false | nil", "Union(true, false, nil)"},
        {"\"on\" | \"off\"", "Union(\"on\", \"off\")"},
        {"function", "(...any) -> (any)"},
        {"U...", "U..."},
        {"unknown & never", "Inter(unknown, never)"},
        {"() -> (number, string)", "() -> (number, string)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(type_of(c.source), c.expected) << c.source;
}

TEST(ParserTypes, FunctionTypeKeepsVarargAsWritten) {
    Cursor c = cursor_over("function");
    auto t = parse_type(c);
    ASSERT_TRUE(t.ok());
    const auto* f = t->as<TypeExpr::Function>();
    ASSERT_NE(f, nullptr);
    // The bare word `function` gets a vararg of type any in the tree itself, so the `...any` in
    // its dump is not an invention of the printer.
    ASSERT_TRUE(f->vararg);
    EXPECT_NE(f->vararg->as<TypeExpr::Any>(), nullptr);
}

TEST(ParserTypes, Errors) {
    // A list with `...any` has to be a function's parameters, so without `->` it fails, while
    // `(number, string)` alone is a pack. `type` is not taken as a parameter name: `(type:
    // number)` is read as a parenthesised type that should close before the colon. In a table
    // type, `...` must be the last entry. A leading `|` is not accepted either.
    const Case cases[] = {
        {"(number, string, ...any)", "expected `->` after function-type parameter list"},
        {"(type: number) -> ()", "expected `)` to close parenthesised type"},
        {"{ ..., x: number }", "expected `}` to close table type"},
        {"1", "expected type expression, got `Number`"},
        {"=", "expected type expression, got `Punct(\"=\")`"},
        {"end", "expected type expression, got `Keyword(End)`"},
        {"typeof x", "expected `(` after `typeof`"},
        {"typeof(x", "expected `)` to close `typeof(...)`"},
        {"[number", "expected `]` to close array-of type"},
        {"Foo<number", "expected `>` to close type args"},
        {"{[string] number}", "expected `:` after `[...]` indexer"},
        {"{[string: number}", "expected `]` to close indexer key"},
        {"() -> (number", "expected `)` to close return-type list"},
        {"(x: number", "expected `)` to close named-param list"},
        {"(... number", "expected `)` after varargs in function type"},
        {"(a, b", "expected `)` to close function-type parameter list"},
        {"| number", "expected type expression, got `Punct(\"|\")`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(type_of(c.source), "error: " + std::string(c.expected)) << c.source;
}

TEST(ParserTypes, GenericParameters) {
    // These go through `parse`, so positions are part of the text. A pack must end the list, and
    // the error points at the parameter after it: in `type A<U..., T>` that `T` is at column 14.
    // Defaults such as `T = number` are not supported, so the list is expected to close at the
    // `=`.
    const Case cases[] = {
        {"type A<T, U...> = T", "[type A<T, U...> = T]"},
        {"export type T<U...> = (U...) -> ()", "[export type T<U...> = (U...) -> ()]"},
        {"type A<U..., T> = T",
         "error: type pack generic parameter must come last in the generic list @1:14"},
        {"type A<> = T", "error: expected generic parameter name, got `>` @1:8"},
        {"type A<T = number> = T",
         "error: expected `>` to close generic parameter list, got `=` @1:10"},
        // The skip after the error stops at `type`, which then reads as a name.
        {"type A<type> = T",
         "error: expected generic parameter name, got keyword `type` @1:8 | unexpected token `=` "
         "in expression @1:14"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.source), c.expected) << c.source;
}

TEST(ParserTypes, Spans) {
    // Named and function types reach to the start of the token that follows them.
    auto block = parse_chunk("local x: Foo   = 1\ntype F = () -> A  ;");
    ASSERT_TRUE(block.ok());
    const auto& local = *block->stmts[0].as<Stmt::Local>();
    // `Foo` ends at offset 12, but the span runs on to 15, where the `=` stands. The binding takes
    // over that end.
    EXPECT_EQ(local.bindings[0].type->span, (Span{9, 15, 1, 10}));
    EXPECT_EQ(local.bindings[0].span, (Span{6, 15, 1, 7}));
    const auto& alias = *block->stmts[1].as<Stmt::TypeAlias>();
    // The second line starts at offset 19, so the type starts at 28, column 10, and reaches the
    // semicolon at 37, past two spaces.
    EXPECT_EQ(alias.type.span, (Span{28, 37, 2, 10}));
}

TEST(ParserStatements, Shapes) {
    // `typed`, `declare`, `type` and `export` are ordinary names unless what follows makes them a
    // statement: `declare { x = 1 }` is a declaration, but `declare(x)` is a call and `type = 5`
    // an assignment. Compound assignments become plain ones over a binary operation. Stray
    // semicolons leave no statement behind, and statements may still follow `return;`. Calls need
    // no separator, as in `f(x) obj:m()`. A numeric `for` may omit its step.
    const Case cases[] = {
        {"", "[]"},
        {"x += 1", "[x = Add(x, 1)]"},
        {"x //= 2", "[x = FloorDiv(x, 2)]"},
        {"s ..= \"x\"", "[s = Concat(s, \"x\")]"},
        {"a.b, c[1] = 1, 2", "[Field(a, b), Index(c, 1) = 1, 2]"},
        {"f(x) obj:m()", "[Call(f, [x]); Method(obj, m, [])]"},
        {"local a: number, b = 1", "[local a: number, b = 1]"},
        {"local typed function f(a: number): string end",
         "[local typed function f fn(a: number): string []]"},
        {"typed function m.a:b(x) end", "[typed function m.a:b fn(x) []]"},
        {"typed = 1 declare(x)", "[typed = 1; Call(declare, [x])]"},
        {"declare { x = 1 }", "[declare {x=1}]"},
        {"type = 5", "[type = 5]"},
        {"type T = number", "[type T = number]"},
        {"export = 1", "[export = 1]"},
        {"return; x = 1", "[return; x = 1]"},
        {"return 1, 2", "[return 1, 2]"},
        {";;; x = 1 ;", "[x = 1]"},
        {"function a.b:c(x) return x end", "[function a.b:c fn(x) [return x]]"},
        {"local function f() end", "[local function f fn() []]"},
        {"do break end while a do continue end", "[do [break]; while a [continue]]"},
        {"repeat x() until y", "[repeat [Call(x, [])] until y]"},
        {"if a then b() elseif c then d() else e() end",
         "[if a then [Call(b, [])] c then [Call(d, [])] else [Call(e, [])]]"},
        {"for i = 1, n, 2 do end", "[for i = 1, n, 2 []]"},
        {"for k, v in pairs(t) do end", "[for k, v in Call(pairs, [t]) []]"},
        {"for x in it do end", "[for x in it []]"},
        {"(f)()", "[Call((f), [])]"},
        {"typeof(x)", "[Call(typeof, [x])]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.source), c.expected) << c.source;
}

// The statement keeps a signature next to the function, and this checks that the two agree with
// the text: names, types, optional marks and the return type.
TEST(ParserStatements, TypedSignatureCopiesTheParameters) {
    auto block = parse_chunk("typed function f(a: string, b?, ...): number end");
    ASSERT_TRUE(block.ok());
    const auto& f = *block->stmts[0].as<Stmt::TypedFunction>();
    // The `...` is not counted as a parameter; a flag records it instead.
    ASSERT_EQ(f.signature.params.size(), 2u);
    EXPECT_EQ(f.signature.params[0].name, "a");
    EXPECT_NE(f.signature.params[0].type.as<TypeExpr::String>(), nullptr);
    // `b?` has no annotation, so its type is any, and the question mark sets the optional flag
    // without wrapping the type.
    EXPECT_NE(f.signature.params[1].type.as<TypeExpr::Any>(), nullptr);
    EXPECT_TRUE(f.signature.params[1].optional);
    EXPECT_TRUE(f.signature.has_vararg);
    ASSERT_TRUE(f.signature.return_type);
    EXPECT_NE(f.signature.return_type->as<TypeExpr::Number>(), nullptr);
    // The statement's span begins at `typed`, not at `function`.
    EXPECT_EQ(block->stmts[0].span.start, 0u);
}

TEST(ParserStatements, ErrorsAndRecovery) {
    const Case cases[] = {
        {"x = = 1\nlocal y = 2\nlocal z = 3 3",
         "error: unexpected token `=` in expression @1:5 | expected statement, got number @3:13"},
        {"x = = 1 y = 2 z = = 3", "error: unexpected token `=` in expression @1:5"},
        {"a + b = 1", "error: invalid assignment target @1:1"},
        {"f() = 1", "error: invalid assignment target @1:1"},
        {"a, f() = 1", "error: invalid assignment target @1:4"},
        {"a, b", "error: expected `=` to start assignment value list, got <eof> @1:5"},
        {"for i, v = 1, 2 do end", "error: expected `in` after `for` variable list, got `=` @1:10"},
        {"for i do end",
         "error: expected `=` (numeric for) or `,`/`in` (generic for) after `for i`, got keyword "
         "`do` @1:7"},
        {"local end = 1", "error: expected name in `local` binding list, got keyword `end` @1:7"},
        {"function f()\n  x = = 1\n  y = = 2\nend\nz = = 3",
         "error: unexpected token `=` in expression @2:7"},
        {"do x = 1", "error: expected `end` to close `do` block, got <eof> @1:9"},
        {"while a x()", "error: expected `do` after `while` condition, got identifier @1:9"},
        {"while a do", "error: expected `end` to close `while` body, got <eof> @1:11"},
        {"repeat", "error: expected `until` to close `repeat` body, got <eof> @1:7"},
        {"if a b", "error: expected `then` after `if` condition, got identifier @1:6"},
        {"if a then elseif b c",
         "error: expected `then` after `elseif` condition, got identifier @1:20"},
        {"if a then", "error: expected `end` to close `if` statement, got <eof> @1:10"},
        {"for 1", "error: expected loop variable name after `for`, got number @1:5"},
        {"for a, 1", "error: expected name in `for` variable list, got number @1:8"},
        {"for a in b c", "error: expected `do` after generic `for` iterator, got identifier @1:12"},
        {"for a in b do", "error: expected `end` to close generic `for`, got <eof> @1:14"},
        // Recovery stops at `do`, which starts a block of its own.
        {"for a = 1 do",
         "error: expected `,` after numeric `for` start expression, got keyword `do` @1:11 | "
         "expected `end` to close `do` block, got <eof> @1:13"},
        {"for a = 1, 2 x", "error: expected `do` after numeric `for` bounds, got identifier @1:14"},
        {"for a = 1, 2 do", "error: expected `end` to close numeric `for`, got <eof> @1:16"},
        {"function 1", "error: expected name after `function`, got number @1:10"},
        {"function a:1", "error: expected method name after `:`, got number @1:12"},
        {"function a.1", "error: expected name after `.` in function path, got number @1:12"},
        {"local function 1", "error: expected name after `local function`, got number @1:16"},
        {"typed function 1", "error: expected name after `typed function`, got number @1:16"},
        {"type T number", "error: expected `=` after type alias name, got identifier @1:8"},
        {"export type 1 = x", "error: expected name after `type`, got number @1:13"},
        {"then", "error: expected statement, got keyword `then` @1:1"},
        {"x = 1 end", "error: expected statement, got keyword `end` @1:7"},
        {"local x = 1 until y", "error: expected statement, got keyword `until` @1:13"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.source), c.expected) << c.source;
}

TEST(ParserStatements, ErrorSpanCoversTheBadTarget) {
    auto result = parse_chunk("a + b = 1");
    ASSERT_FALSE(result.ok());
    const ParseError& e = result.error()[0];
    // The range covers `a + b`, offsets 0 to 5, and leaves out the `=` after it.
    EXPECT_EQ(e.start, 0u);
    EXPECT_EQ(e.end, 5u);
}

TEST(ParserStatements, BlockSpans) {
    // A chunk without statements has no token to take a position from, so even line and column are
    // 0, though real positions start at 1.
    EXPECT_EQ(parse_chunk("")->span, (Span{0, 0, 0, 0}));
    // Comments and blanks count as nothing, so this chunk is as empty as the one before.
    EXPECT_EQ(parse_chunk("  -- only a comment\n")->span, (Span{0, 0, 0, 0}));
    auto block = parse_chunk("do end");
    ASSERT_TRUE(block.ok());
    const auto& body = block->stmts[0].as<Stmt::Do>()->body;
    EXPECT_EQ(body.span, (Span{3, 6, 1, 4}));  // the `end` it began at
    EXPECT_TRUE(body.stmts.empty());
    // The statement covers both keywords, while its empty body merely borrows the position of
    // `end`.
    EXPECT_EQ(block->stmts[0].span, (Span{0, 6, 1, 1}));
}

// Each row makes one construct 5000 levels deep or more. Some rows nest in the text itself.
// Others, such as the sum and the field chain, look flat but build a tree as deep as they are
// long, which would be a danger to whatever walks or frees it recursively.
TEST(ParserLimits, DeepNestingIsAnErrorNotACrash) {
    const std::size_t n = 5000;
    struct Deep {
        std::string name;
        std::string source;
    };
    const Deep cases[] = {
        {"parentheses", "x = " + std::string(n, '(') + "1" + std::string(n, ')')},
        {"tables", "x = " + std::string(n, '{') + std::string(n, '}')},
        {"unary operators", "x = " +
                                [&] {
                                    std::string s;
                                    // Each round adds two operators, so this row has 10000 of
                                    // them.
                                    for (std::size_t i = 0; i < n; ++i)
                                        s += "not - ";
                                    return s;
                                }() +
                                "1"},
        {"field chain", "x = a" +
                            [&] {
                                std::string s;
                                // The result is `Field(Field(a, b), b)` and so on, one level
                                // deeper per `.b`.
                                for (std::size_t i = 0; i < n; ++i)
                                    s += ".b";
                                return s;
                            }()},
        {"left-assoc sum", "x = 1" +
                               [&] {
                                   std::string s;
                                   // Addition groups to the left, so each term wraps the sum
                                   // before it.
                                   for (std::size_t i = 0; i < n; ++i)
                                       s += "+1";
                                   return s;
                               }()},
        {"concatenation", "x = 1" +
                              [&] {
                                  std::string s;
                                  // `..` groups to the right, so here the depth grows in the right
                                  // operand.
                                  for (std::size_t i = 0; i < n; ++i)
                                      s += " .. 1";
                                  return s;
                              }()},
        {"optional types", "local x: T" + std::string(n, '?')},
        {"array types", "local x: " +
                            [&] {
                                std::string s;
                                // The blanks keep the brackets apart, because `[[` opens a long
                                // string in Lua.
                                for (std::size_t i = 0; i < n; ++i)
                                    s += "[ ";
                                s += "T";
                                for (std::size_t i = 0; i < n; ++i)
                                    s += " ]";
                                return s;
                            }()},
        {"do blocks",
         [&] {
             std::string s;
             // The blocks are closed again below, so the text is well formed and depth is the sole
             // reason to reject it.
             for (std::size_t i = 0; i < n; ++i)
                 s += "do ";
             for (std::size_t i = 0; i < n; ++i)
                 s += "end ";
             return s;
         }()},
    };
    for (const Deep& d : cases) {
        auto result = parse_chunk(d.source);
        // An ASSERT leaves the test at once, which matters because the next line reads the error
        // list.
        ASSERT_FALSE(result.ok()) << d.name;
        // The first error must be the nesting one, not a complaint about a missing closer met
        // while unwinding.
        EXPECT_EQ(result.error()[0].message, kNestingMessage) << d.name;
    }
}

// A thread whose stack cannot hold the nesting the limit allows.
TEST(ParserLimits, SmallThreadStackIsAnErrorNotACrash) {
    // Static, because the thread function below captures nothing and could not reach locals.
    static std::string source;
    // A static keeps its value if the test runs again in the same process, so it has to start
    // empty.
    source.clear();
    for (int i = 0; i < 900; ++i)
        source += "if a then ";
    for (int i = 0; i < 900; ++i)
        source += "end ";
    static std::string message;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack is 1 MiB. The parser gives the nesting message here as well, so a count of levels
    // alone would not be enough to pass.
    pthread_attr_setstacksize(&attr, 1024 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that `pthread_create`
    // takes.
    auto run = [](void*) -> void* {
        auto result = parse_chunk(source);
        // The text is copied out as a string because the result, with its tree or errors, is
        // destroyed on this small stack when the lambda returns.
        message = result.ok() ? "parsed" : result.error()[0].message;
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, nullptr), 0);
    // Joining first makes the thread's write to `message` visible to the check below.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(message, kNestingMessage);
}

// Recovery would meet the same nesting once per statement that follows; the parse ends instead,
// keeping the errors found before.
TEST(ParserLimits, TooDeepEndsTheParse) {
    // The first line plants an ordinary error; the skip after it stops at the first `do`, where
    // the deep nesting begins.
    std::string source = "x = = 1\n";
    for (int i = 0; i < 3000; ++i)
        source += "do ";
    source += "y = = 2";
    auto result = parse_chunk(source);
    ASSERT_FALSE(result.ok());
    // Exactly two: neither the unclosed blocks nor the bad `y = = 2` at the bottom may add an
    // error once the limit is hit.
    ASSERT_EQ(result.error().size(), 2u);
    EXPECT_EQ(result.error()[0].message, "unexpected token `=` in expression");
    EXPECT_EQ(result.error()[1].message, kNestingMessage);
}

// The counterpart of the tests above: nesting of moderate depth has to get through, so a limit set
// too low fails here.
TEST(ParserLimits, NestingBelowTheLimitParses) {
    // The parentheses close before the `if` blocks open, so the two depths do not add up.
    std::string source = "x = " + std::string(150, '(') + "1" + std::string(150, ')');
    for (int i = 0; i < 60; ++i)
        source += " if a then";
    for (int i = 0; i < 60; ++i)
        source += " end";
    std::string sum = "z = 1";
    // The tree is 500 additions deep, a tenth of the sum that is refused above.
    for (int i = 0; i < 500; ++i)
        sum += " + 1";
    auto result = parse_chunk(source + "\n" + sum);
    // The error list is read just when parsing failed, since a successful result has none to show.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error()[0].message);
}

TEST(ParserStatements, TreesCopyDeeply) {
    auto block = parse_chunk("local f = function(a: {number}) return a[1] :: number end");
    ASSERT_TRUE(block.ok());
    Block copy = *block;
    // Emptying the original shows whether the copy still leans on its nodes. The source mixes a
    // function body, a table type, an index and a cast, so several kinds of node are copied.
    block->stmts.clear();
    EXPECT_EQ(dump(copy), "[local f = fn(a: {number}) [return Cast(Index(a, 1), number)]]");
}

}  // namespace
}  // namespace vorn::analyzer
