/*
 * Recursive-descent rules that turn type syntax into TypeExpr trees with source spans, reading
 * tokens from a Cursor. Control runs from type (unions) to intersection, then to
 * primary_with_suffixes and parse_type_primary, which picks a rule by the current token; the
 * bracketed forms call type again for what is inside them. A rule leaves the cursor on the first
 * token it did not use, and the caller decides whether that token fits. Errors leave by exception,
 * so no rule returns a partial tree.
 */
#include "parser_internal.hpp"

namespace vorn::analyzer::detail {
namespace {

TypeExpr make(TypeExpr::Kind kind, Span span) {
    return TypeExpr{std::move(kind), span};
}

// Named and function types end where the next token starts when that lies beyond their last
// token, which is how their spans are defined.
std::uint64_t reach(const Cursor& c, std::uint64_t end) {
    // With a name that ends at 13 and a next token that starts at 15 the result is 15; if the next
    // token starts at 13 it stays 13.
    return std::max(end, c.peek().start);
}

TypeExpr primary_with_suffixes(Cursor& c);

// Binds tighter than `|` and looser than the suffixes, so `A & B?` gives Intersection{A,
// Optional{B}}. A lone member is returned as it is, without a node around it.
[[gnu::noinline]] TypeExpr intersection(Cursor& c) {
    TypeExpr first = primary_with_suffixes(c);
    if (!c.peek().is_punct("&")) return first;
    Span start = first.span;
    std::vector<TypeExpr> members;
    members.push_back(std::move(first));
    while (c.peek().is_punct("&")) {
        c.advance();
        members.push_back(primary_with_suffixes(c));
    }
    std::uint64_t end = members.back().span.end;
    return make(TypeExpr::Intersection{std::move(members)}, span_from(start, end));
}

TypeExpr element_table(TypeExpr element, Span span) {
    std::vector<TypeExpr::TableTypeEntry> entries;
    entries.emplace_back(TypeExpr::Element{std::move(element)});
    return make(TypeExpr::Table{std::move(entries)}, span);
}

// A builtin is matched on the first word alone and returns before a dot, type arguments or `...`
// are looked at. Other names may take one `.Name` part, then `<...>`, then a `...` that turns them
// into a PackRef.
[[gnu::noinline]] TypeExpr named(Cursor& c) {
    Token name = c.advance();
    struct Builtin {
        std::string_view name;
        TypeExpr::Kind kind;
    };
    static const Builtin builtins[] = {
        {"string", TypeExpr::String{}},   {"number", TypeExpr::Number{}},
        {"boolean", TypeExpr::Boolean{}}, {"any", TypeExpr::Any{}},
        {"unknown", TypeExpr::Unknown{}}, {"never", TypeExpr::Never{}},
    };
    for (const Builtin& b : builtins)
        if (name.text == b.name) return make(b.kind, token_span(name));
    std::string text = std::move(name.text);
    const Token* after = c.peek_next();
    // The identifier check leaves the dot unread when no name follows it. `lib.Node` becomes the
    // single name "lib.Node"; a second dot is left for the caller.
    if (c.peek().is_punct(".") && after && after->kind == TokenKind::Identifier) {
        c.advance();
        text += '.';
        text += c.advance().text;
    }
    std::vector<TypeExpr> args;
    if (c.peek().is_punct("<")) {
        c.advance();
        if (!c.peek().is_punct(">")) {
            args.push_back(type(c));
            while (c.peek().is_punct(",")) {
                c.advance();
                args.push_back(type(c));
            }
        }
        if (!c.peek().is_punct(">")) fail_at(c.peek(), "expected `>` to close type args");
        c.advance();
    }
    bool pack = false;
    if (c.peek().is_punct("...")) {
        c.advance();
        pack = true;
    }
    // For `Foo | Bar` with Foo at 0 to 3 and `|` at 4, the span runs from 0 to 4, while a builtin
    // ends with its own token.
    Span span = span_from(token_span(name), reach(c, name.end));
    if (pack) return make(TypeExpr::PackRef{std::move(text)}, span);
    return make(TypeExpr::Named{std::move(text), std::move(args)}, span);
}

// After `...` in a function type: `: T`, a bare type, or nothing.
[[gnu::noinline]] Box<TypeExpr> vararg_tail(Cursor& c) {
    if (c.peek().is_punct(":")) {
        c.advance();
        return type(c);
    }
    if (can_start_type(c.peek())) return type(c);
    return {};
}

// Finishes a function type once its `)` has been read; `open` marks where the span starts. Some
// callers come here without having seen `->`, because only a function type fits what they read,
// and rely on this check for the error.
[[gnu::noinline]] TypeExpr function_tail(Cursor& c, const Token& open, std::vector<TypeExpr> params,
                                         Box<TypeExpr> vararg) {
    if (!c.peek().is_punct("->"))
        fail_at(c.peek(), "expected `->` after function-type parameter list");
    c.advance();
    std::vector<TypeExpr> returns;
    // A `(` right after the arrow opens a list of returns, which may be empty. In `() -> (A) | B`
    // the list ends at `)`, so the union holds the function and B, while `() -> A | B` returns a
    // union.
    if (c.peek().is_punct("(")) {
        c.advance();
        if (!c.peek().is_punct(")")) {
            returns.push_back(type(c));
            while (c.peek().is_punct(",")) {
                c.advance();
                returns.push_back(type(c));
            }
        }
        if (!c.peek().is_punct(")")) fail_at(c.peek(), "expected `)` to close return-type list");
        c.advance();
    } else {
        returns.push_back(type(c));
    }
    Span span = span_from(token_span(open), reach(c, open.end));
    return make(TypeExpr::Function{std::move(params), std::move(returns), std::move(vararg)}, span);
}

bool identifier_then_colon(const Cursor& c) {
    const Token* next = c.peek_next();
    return c.peek().kind == TokenKind::Identifier && next && next->is_punct(":");
}

// What follows `(` decides the reading: `()` is nil, `(A)` is A itself and `(A, B)` is a Pack, but
// a `->` after the `)` turns what was read into a parameter list. A named parameter or a `...`
// right at the start commits to a function type at once.
[[gnu::noinline]] TypeExpr parenthesised(Cursor& c) {
    Token open = c.advance();
    if (c.peek().is_punct(")")) {
        Token close = c.advance();
        if (c.peek().is_punct("->")) return function_tail(c, open, {}, {});
        return make(TypeExpr::Nil{}, span_from(token_span(open), close.end));
    }
    if (c.peek().is_punct("...")) {
        c.advance();
        Box<TypeExpr> vararg = vararg_tail(c);
        if (!c.peek().is_punct(")"))
            fail_at(c.peek(), "expected `)` after varargs in function type");
        c.advance();
        return function_tail(c, open, {}, std::move(vararg));
    }
    // Parameter names are read and dropped, since the tree keeps the types alone. Later parameters
    // may leave the name out, so `(a: A, B) -> C` has the params A and B.
    if (identifier_then_colon(c)) {
        std::vector<TypeExpr> params;
        Box<TypeExpr> vararg;
        for (;;) {
            if (c.peek().is_punct("...")) {
                c.advance();
                vararg = vararg_tail(c);
                break;
            }
            if (identifier_then_colon(c)) {
                c.advance();
                c.advance();
            }
            params.push_back(type(c));
            if (!c.peek().is_punct(",")) break;
            c.advance();
        }
        if (!c.peek().is_punct(")")) fail_at(c.peek(), "expected `)` to close named-param list");
        c.advance();
        return function_tail(c, open, std::move(params), std::move(vararg));
    }
    TypeExpr first = type(c);
    if (c.peek().is_punct(",")) {
        std::vector<TypeExpr> types;
        types.push_back(std::move(first));
        Box<TypeExpr> vararg;
        // A bare `...` leaves `vararg` empty, so this flag is what remembers that dots were read
        // and that a Pack is no longer possible.
        bool saw_vararg = false;
        while (c.peek().is_punct(",")) {
            c.advance();
            if (c.peek().is_punct("...")) {
                c.advance();
                vararg = vararg_tail(c);
                saw_vararg = true;
                break;
            }
            types.push_back(type(c));
        }
        if (!c.peek().is_punct(")"))
            fail_at(c.peek(), "expected `)` to close function-type parameter list");
        Token close = c.advance();
        if (saw_vararg || c.peek().is_punct("->"))
            return function_tail(c, open, std::move(types), std::move(vararg));
        return make(TypeExpr::Pack{std::move(types)}, span_from(token_span(open), close.end));
    }
    if (!c.peek().is_punct(")")) fail_at(c.peek(), "expected `)` to close parenthesised type");
    c.advance();
    if (c.peek().is_punct("->")) {
        std::vector<TypeExpr> params;
        params.push_back(std::move(first));
        return function_tail(c, open, std::move(params), {});
    }
    // Parentheses leave no node: `(A)` is the tree of A with A's own span.
    return first;
}

// One entry of a table type; false when the entry was `...`, which ends the entries.
[[gnu::noinline]] bool table_type_entry(Cursor& c, std::vector<TypeExpr::TableTypeEntry>& out) {
    const Token& t = c.peek();
    const Token* next = c.peek_next();
    // Two tokens of lookahead tell `{ a?: T }`, an optional property, from `{ a? }`, a positional
    // entry whose type is optional. The branch has to be chosen before anything is consumed.
    const Token* after = c.peek_at(2);
    bool word = t.kind == TokenKind::Identifier || t.kind == TokenKind::Keyword;
    if (t.is_punct("...")) {
        Span span = token_span(c.advance());
        out.emplace_back(
            TypeExpr::Indexer{make(TypeExpr::String{}, span), make(TypeExpr::Any{}, span)});
        return false;
    }
    if (word && next &&
        (next->is_punct(":") || (next->is_punct("?") && after && after->is_punct(":")))) {
        std::string name = c.advance().text;
        bool optional = false;
        if (c.peek().is_punct("?")) {
            c.advance();
            optional = true;
        }
        c.advance();
        out.emplace_back(TypeExpr::Prop{std::move(name), type(c), optional});
    } else if (t.is_punct("[")) {
        c.advance();
        TypeExpr key = type(c);
        if (!c.peek().is_punct("]")) fail_at(c.peek(), "expected `]` to close indexer key");
        c.advance();
        if (!c.peek().is_punct(":")) fail_at(c.peek(), "expected `:` after `[...]` indexer");
        c.advance();
        out.emplace_back(TypeExpr::Indexer{std::move(key), type(c)});
    } else {
        out.emplace_back(TypeExpr::Element{type(c)});
    }
    return true;
}

[[gnu::noinline]] TypeExpr table_type(Cursor& c) {
    Span open = token_span(c.advance());
    std::vector<TypeExpr::TableTypeEntry> entries;
    while (!c.peek().is_punct("}")) {
        bool more = table_type_entry(c, entries);
        // The separator is read before `more` is tested, so `{ a: A, ..., }` still closes. An
        // entry without a separator after it has to be the last one.
        if (c.peek().is_punct(",") || c.peek().is_punct(";"))
            c.advance();
        else
            break;
        if (!more) break;
    }
    if (!c.peek().is_punct("}")) fail_at(c.peek(), "expected `}` to close table type");
    std::uint64_t end = c.advance().end;
    return make(TypeExpr::Table{std::move(entries)}, span_from(open, end));
}

[[gnu::noinline]] TypeExpr typeof_type(Cursor& c) {
    Span keyword = token_span(c.advance());
    if (!c.peek().is_punct("(")) fail_at(c.peek(), "expected `(` after `typeof`");
    c.advance();
    Expr e = expr(c);
    if (!c.peek().is_punct(")")) fail_at(c.peek(), "expected `)` to close `typeof(...)`");
    std::uint64_t end = c.advance().end;
    return make(TypeExpr::Typeof{std::move(e)}, span_from(keyword, end));
}

[[gnu::noinline]] TypeExpr array_type(Cursor& c) {
    Span open = token_span(c.advance());
    TypeExpr element = type(c);
    if (!c.peek().is_punct("]")) fail_at(c.peek(), "expected `]` to close array-of type");
    std::uint64_t end = c.advance().end;
    return element_table(std::move(element), span_from(open, end));
}

// In `...T` the T is parsed so that its tokens are consumed and its errors raised, then dropped;
// the result is Any either way.
[[gnu::noinline]] TypeExpr vararg_type(Cursor& c) {
    Span dots = token_span(c.advance());
    if (can_start_type(c.peek())) (void)type(c);
    return make(TypeExpr::Any{}, span_from(dots, c.last_end()));
}

[[gnu::noinline]] TypeExpr word_type(Cursor& c) {
    Token word = c.advance();
    switch (word.keyword) {
        case Keyword::Nil:
            return make(TypeExpr::Nil{}, token_span(word));
        // The bare word `function` stands for a function with any varargs and one any return;
        // these made-up parts borrow the span of the word.
        case Keyword::Function: {
            Span span = token_span(word);
            std::vector<TypeExpr> returns;
            returns.push_back(make(TypeExpr::Any{}, span));
            return make(TypeExpr::Function{{}, std::move(returns), make(TypeExpr::Any{}, span)},
                        span);
        }
        default:  // `true` and `false`
            return make(TypeExpr::Named{std::move(word.text), {}}, token_span(word));
    }
}

[[gnu::noinline]] TypeExpr string_literal_type(Cursor& c) {
    Token s = c.advance();
    return make(TypeExpr::StringLiteral{std::move(s.text)}, token_span(s));
}

[[noreturn, gnu::noinline]] void fail_not_a_type(const Token& t) {
    fail_at(t, "expected type expression, got `" + debug_token_kind(t) + "`");
}

// Chooses by one token and leaves it for the chosen rule to consume. The rules are out of line, so
// a nested type pays stack for the rule it passes through and not for the locals of all of them.
// Parentheses around a type cost two nesting levels, one here and one in type.
TypeExpr parse_type_primary(Cursor& c) {
    Nest nest(c);
    const Token& t = c.peek();
    if (t.kind == TokenKind::Identifier || t.is_keyword(Keyword::Type) ||
        t.is_keyword(Keyword::Export))
        return named(c);
    if (t.is_keyword(Keyword::True) || t.is_keyword(Keyword::False) || t.is_keyword(Keyword::Nil) ||
        t.is_keyword(Keyword::Function))
        return word_type(c);
    if (t.is_keyword(Keyword::Typeof)) return typeof_type(c);
    if (t.kind == TokenKind::String) return string_literal_type(c);
    if (t.is_punct("{")) return table_type(c);
    if (t.is_punct("(")) return parenthesised(c);
    if (t.is_punct("[")) return array_type(c);
    if (t.is_punct("...")) return vararg_type(c);
    fail_not_a_type(t);
}

TypeExpr primary_with_suffixes(Cursor& c) {
    TypeExpr ty = parse_type_primary(c);
    Nest chain(c, 0);
    for (;;) {
        // `[` is a suffix just when `]` follows directly; otherwise it stays unread.
        const Token* next = c.peek_next();
        if (c.peek().is_punct("?")) {
            chain.wrap();
            Token q = c.advance();
            Span span = span_from(ty.span, q.end);
            ty = make(TypeExpr::Optional{std::move(ty)}, span);
        } else if (c.peek().is_punct("[") && next && next->is_punct("]")) {
            chain.wrap();
            c.advance();
            Token close = c.advance();
            Span span = span_from(ty.span, close.end);
            // Suffixes apply from left to right: `T?[]` is an array of optional T, `T[]?` an
            // optional array.
            ty = element_table(std::move(ty), span);
        } else {
            return ty;
        }
    }
}

}  // namespace

// The loosest-binding rule, and the one that nested types come back to: `A | B & C` gives Union{A,
// Intersection{B, C}}. A single member comes back unwrapped.
TypeExpr type(Cursor& c) {
    Nest nest(c);
    TypeExpr first = intersection(c);
    if (!c.peek().is_punct("|")) return first;
    Span start = first.span;
    std::vector<TypeExpr> members;
    members.push_back(std::move(first));
    while (c.peek().is_punct("|")) {
        c.advance();
        members.push_back(intersection(c));
    }
    std::uint64_t end = members.back().span.end;
    return make(TypeExpr::Union{std::move(members)}, span_from(start, end));
}

// Without a `<` it consumes nothing and returns an empty list. After `<` at least one name is
// needed, so `<>` fails. `<T, U...>` gives two entries, the second with is_pack set and a span
// that takes in the dots.
std::vector<GenericParam> generic_params(Cursor& c) {
    std::vector<GenericParam> params;
    if (!c.peek().is_punct("<")) return params;
    c.advance();
    for (;;) {
        const Token& t = c.peek();
        if (t.kind != TokenKind::Identifier) fail_got(t, "expected generic parameter name");
        Token name = c.advance();
        GenericParam param{std::move(name.text), token_span(name), false};
        if (c.peek().is_punct("...")) {
            param.span.end = c.advance().end;
            param.is_pack = true;
        }
        // Kept aside because `param` is moved next, while the check must wait for a comma to show
        // that more follows: `<T..., U>` fails at U.
        bool pack = param.is_pack;
        params.push_back(std::move(param));
        if (!c.peek().is_punct(",")) break;
        c.advance();
        if (pack)
            fail_at(c.peek(), "type pack generic parameter must come last in the generic list");
    }
    if (!c.peek().is_punct(">")) fail_got(c.peek(), "expected `>` to close generic parameter list");
    c.advance();
    return params;
}

}  // namespace vorn::analyzer::detail

namespace vorn::analyzer {

// Has to stay in step with parse_type_primary, or the rules with an optional type would skip a
// type or fail on its first token. The one difference is `...`, which starts a type there and
// answers false here.
bool can_start_type(const Token& token) {
    switch (token.kind) {
        case TokenKind::Identifier:
        case TokenKind::String:
            return true;
        case TokenKind::Keyword:
            switch (token.keyword) {
                case Keyword::False:
                case Keyword::Function:
                case Keyword::Nil:
                case Keyword::True:
                case Keyword::Type:
                case Keyword::Typeof:
                case Keyword::Export:
                    return true;
                default:
                    return false;
            }
        case TokenKind::Punct:
            return token.punct == "{" || token.punct == "(" || token.punct == "[";
        default:
            return false;
    }
}

}  // namespace vorn::analyzer
