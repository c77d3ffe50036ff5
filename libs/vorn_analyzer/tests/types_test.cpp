/*
 * Tests how type annotations become interned type ids, and how those ids are combined and
 * substituted. Most cases go through Fixture, which parses a prelude for its aliases, then lexes,
 * parses and evaluates annotation text into its arena. Since equal types share one id, many checks
 * simply compare ids, which has meaning only within a single arena. The other checks look up the
 * stored type and inspect its parts, with an ASSERT on the pointer before it is dereferenced.
 */
#include <gtest/gtest.h>

#include "vorn_analyzer/parser.hpp"
#include "vorn_analyzer/types.hpp"

namespace vorn::analyzer {
namespace {

using A = TypeArena;

// An arena and a scope holding the aliases of a small prelude, with annotations evaluated in it.
struct Fixture {
    TypeArena arena;
    TypeScope scope;
    // Collects across eval calls and is not cleared between them, so a test counting diagnostics
    // counts those of its earlier evaluations too.
    std::vector<Diagnostic> diagnostics;

    // A prelude that does not parse is recorded as a test failure and leaves the scope empty.
    // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor.
    explicit Fixture(std::string_view prelude = "") {
        auto block = parse_chunk(prelude);
        EXPECT_TRUE(block.ok());
        if (!block) return;
        // Statements other than type aliases are ignored, and a later alias of the same name
        // replaces the earlier one.
        for (const Stmt& s : block->stmts)
            if (const auto* alias = s.as<Stmt::TypeAlias>())
                scope.aliases[alias->name] = TypeAliasDef{alias->generics, alias->type};
    }

    // Number texts are filled in from the same text the tokens came from, before the tokens are
    // moved into the cursor. Text that does not parse fails the test and yields unknown, so the
    // caller can go on.
    TypeId eval(std::string_view text) {
        auto tokens = lex(text);
        fill_number_texts(tokens, text);
        Cursor c(std::move(tokens));
        auto t = parse_type(c);
        EXPECT_TRUE(t.ok()) << text;
        return t ? eval_type_expr(arena, scope, *t, diagnostics) : A::unknown;
    }

    // The reference points into the arena. Some tests keep pointers obtained through it while
    // interning more types, so stored types have to stay in place as the arena grows.
    const Type& at(TypeId id) const { return arena.type_at(id); }
    TypeId lit(std::string text) {
        return arena.intern(Type{Type::StringLiteral{std::move(text)}});
    }
};

TEST(TypeArena, FixedIdsAndInterning) {
    TypeArena arena;
    // A new arena already holds seven types, which is why the first type added below gets id 7.
    EXPECT_EQ(arena.size(), 7u);
    EXPECT_NE(arena.type_at(A::nil).as<Type::Nil>(), nullptr);
    EXPECT_NE(arena.type_at(A::never).as<Type::Never>(), nullptr);
    EXPECT_EQ(arena.intern(Type{Type::Number{}}), A::number);
    TypeId a = arena.intern(Type{Type::Named{"Foo", {A::number}}});
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(arena.intern(Type{Type::Named{"Foo", {A::number}}}), a);
    EXPECT_NE(arena.intern(Type{Type::Named{"Foo", {A::string}}}), a);
    // The two tables differ only in the sealed flag, so this checks that the flag is part of a
    // table's identity.
    Type::Table sealed, open;
    open.sealed = false;
    EXPECT_NE(arena.intern(Type{sealed}), arena.intern(Type{open}));
}

TEST(TypeArena, UnionsAndIntersectionsNormalise) {
    Fixture f;
    TypeArena& ar = f.arena;
    // The repeated number is dropped, leaving two members.
    TypeId ns = make_union(ar, {A::number, A::string, A::number});
    ASSERT_NE(f.at(ns).as<Type::Union>(), nullptr);
    EXPECT_EQ(f.at(ns).as<Type::Union>()->members, (std::vector<TypeId>{A::number, A::string}));
    // Edge cases: a single member is returned without a union around it, any absorbs the rest of a
    // union, and never absorbs an intersection. The empty union is never and the empty
    // intersection is unknown.
    EXPECT_EQ(make_union(ar, {A::never}), A::never);
    EXPECT_EQ(make_union(ar, {A::string, A::any}), A::any);
    EXPECT_EQ(make_union(ar, {}), A::never);
    EXPECT_EQ(make_intersection(ar, {A::unknown, A::number}), A::number);
    EXPECT_EQ(make_intersection(ar, {}), A::unknown);
    EXPECT_EQ(make_intersection(ar, {A::never, A::number}), A::never);
    // The members are given in the other order than for ns, yet the id is the same, so make_union
    // puts them in a fixed order.
    EXPECT_EQ(make_union(ar, {A::string, A::number}), ns);
    TypeId opt = make_optional(ar, A::number);
    EXPECT_EQ(f.at(opt).as<Type::Union>()->members, (std::vector<TypeId>{A::nil, A::number}));
    EXPECT_EQ(make_optional(ar, opt), opt);
    TypeId x = f.lit("x");
    // Nested unions are flattened before comparison: both sides reduce to the literal, number and
    // string, however they were grouped.
    EXPECT_EQ(make_union(ar, {x, ns}), make_union(ar, {A::number, make_union(ar, {A::string, x})}));
}

TEST(TypeEval, Tables) {
    Fixture f;
    // A lone element type means an array: no fields, just an indexer from number to that type. The
    // bracket suffix form must give the same id.
    TypeId array = f.eval("{number}");
    const auto* t = f.at(array).as<Type::Table>();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->fields.empty());
    ASSERT_TRUE(t->indexer);
    EXPECT_EQ(t->indexer->key, A::number);
    EXPECT_EQ(t->indexer->value, A::number);
    EXPECT_TRUE(t->sealed);
    EXPECT_EQ(f.eval("number[]"), array);

    // Positional entries beside a named one become fields called 1 and 2, numbered without
    // counting b, and the fields are sorted by name although b was written first.
    const auto* mixed = f.at(f.eval("{ b: string, number, boolean }")).as<Type::Table>();
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->fields.size(), 3u);
    EXPECT_EQ(mixed->fields[0], (TypeField{"1", A::number, false}));
    EXPECT_EQ(mixed->fields[1], (TypeField{"2", A::boolean, false}));
    EXPECT_EQ(mixed->fields[2], (TypeField{"b", A::string, false}));

    // Eleven positions show that the sort is by text and not by number: 10 and 11 come before 2.
    const auto* eleven = f.at(f.eval("{ n: any, number, number, number, number, number, number, "
                                     "number, number, number, number, number }"))
                             .as<Type::Table>();
    ASSERT_NE(eleven, nullptr);
    std::vector<std::string> names;
    for (const auto& field : eleven->fields)
        names.push_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "10", "11", "2", "3", "4", "5", "6", "7", "8",
                                               "9", "n"}));

    // With positional entries alone, the indexer's value is a union of their types. It keeps the
    // written order, string before number, unlike the result of make_union.
    const auto* two = f.at(f.eval("{string, number}")).as<Type::Table>();
    ASSERT_NE(two, nullptr);
    const auto* element = f.at(two->indexer->value).as<Type::Union>();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->members, (std::vector<TypeId>{A::string, A::number}));  // as written

    const auto* indexed = f.at(f.eval("{ [string]: number, x: boolean? }")).as<Type::Table>();
    ASSERT_NE(indexed, nullptr);
    ASSERT_EQ(indexed->fields.size(), 1u);
    EXPECT_EQ(indexed->fields[0].name, "x");
    EXPECT_EQ(indexed->fields[0].type, make_optional(f.arena, A::boolean));
    EXPECT_EQ(indexed->indexer->key, A::string);

    // A parenthesised pack also becomes a table with numbered fields, but it has no indexer.
    const auto* pack = f.at(f.eval("(string, number)")).as<Type::Table>();
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(pack->fields.size(), 2u);
    EXPECT_EQ(pack->fields[0], (TypeField{"1", A::string, false}));
    EXPECT_FALSE(pack->indexer);
}

TEST(TypeEval, FunctionsNameTheirParametersByPosition) {
    Fixture f;
    // The written names x and y are replaced by p1 and p2, so parameter names do not make two
    // signatures different. The vararg is held apart and does not count among the params.
    const auto* fn =
        f.at(f.eval("(x: number, y: string, ...boolean) -> (any, nil)")).as<Type::Function>();
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn->params.size(), 2u);
    EXPECT_EQ(fn->params[0], (TypeField{"p1", A::number, false}));
    EXPECT_EQ(fn->params[1], (TypeField{"p2", A::string, false}));
    EXPECT_EQ(fn->vararg, A::boolean);
    EXPECT_EQ(fn->returns, (std::vector<TypeId>{A::any, A::nil}));
    EXPECT_TRUE(fn->generics.empty());
}

TEST(TypeEval, LeavesAndWarnings) {
    Fixture f("type P<T...> = T");
    // typeof evaluates to unknown without a diagnostic, unlike the pack cases below, which give
    // unknown with a warning.
    EXPECT_EQ(f.eval("typeof(x)"), A::unknown);
    EXPECT_TRUE(f.diagnostics.empty());
    EXPECT_EQ(f.eval("\"on\""), f.lit("on"));
    // A name with no alias is no error here: it stays a Named type, with the dotted path as one
    // string.
    EXPECT_EQ(f.eval("Unknown.Name"), f.arena.intern(Type{Type::Named{"Unknown.Name", {}}}));
    EXPECT_EQ(f.eval("P<number>"), A::unknown);
    EXPECT_EQ(f.eval("P<string>"), A::unknown);
    EXPECT_EQ(f.eval("{ x: T... }"), f.eval("{ x: unknown }"));
    ASSERT_EQ(f.diagnostics.size(), 3u);  // the two references of P and the pack reference
    const Diagnostic& d = f.diagnostics[0];
    EXPECT_EQ(d.code, "type-pack-unsupported");
    EXPECT_EQ(d.severity, DiagnosticSeverity::Warning);
    EXPECT_EQ(d.line, 1u);
    EXPECT_EQ(d.col, 1u);
    EXPECT_EQ(d.message,
              "type packs are not yet fully type-checked; pack here treated as `unknown` (issue "
              "#2753 — follow-up work tracked separately)");
    EXPECT_FALSE(d.suggestion);
    EXPECT_FALSE(d.end_line);
}

TEST(TypeEval, GenericAliases) {
    Fixture f("type Pair<A, B> = { first: A, second: B }\ntype L<T> = { next: L<T>? }");
    const auto* pair = f.at(f.eval("Pair<number, string>")).as<Type::Table>();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->fields[0], (TypeField{"first", A::number, false}));
    EXPECT_EQ(pair->fields[1], (TypeField{"second", A::string, false}));

    // A wrong argument count keeps the reference, with its arguments evaluated.
    EXPECT_EQ(f.eval("Pair<number>"), f.arena.intern(Type{Type::Named{"Pair", {A::number}}}));
    // A plain alias name is not expanded here.
    EXPECT_EQ(f.eval("Pair"), f.arena.intern(Type{Type::Named{"Pair", {}}}));

    // The self-reference is expanded once more inside the outer expansion, then kept.
    const auto* outer = f.at(f.eval("L<number>")).as<Type::Table>();
    ASSERT_NE(outer, nullptr);
    // The optional field is a union with nil in slot 0, so slot 1 holds the nested table. The
    // whole type is { next: { next: L<number>? }? }, where the innermost L<number> is a plain
    // Named reference that ends the recursion.
    const auto* outer_next = f.at(outer->fields[0].type).as<Type::Union>();
    ASSERT_NE(outer_next, nullptr);
    const auto* inner = f.at(outer_next->members[1]).as<Type::Table>();
    ASSERT_NE(inner, nullptr);
    TypeId named = f.arena.intern(Type{Type::Named{"L", {A::number}}});
    EXPECT_EQ(inner->fields[0].type, make_optional(f.arena, named));
}

TEST(TypeEval, ScopesAreSearchedInnermostFirst) {
    TypeArena arena;
    TypeScope outer;
    outer.type_params["T"] = A::string;
    outer.type_params["U"] = A::boolean;
    TypeScope inner;
    // The link is a plain pointer, so the outer scope has to outlive the inner one.
    inner.parent = &outer;
    inner.type_params["T"] = A::number;
    // T is found in the inner scope and hides the outer string, U is reached through the parent,
    // and V is in neither.
    EXPECT_EQ(lookup_type_param(inner, "T"), A::number);
    EXPECT_EQ(lookup_type_param(inner, "U"), A::boolean);
    EXPECT_EQ(lookup_type_param(inner, "V"), std::nullopt);
    // Parameters and aliases are looked up separately, so a parameter called T is not found as an
    // alias.
    EXPECT_EQ(lookup_type_alias(inner, "T"), nullptr);
    std::vector<Diagnostic> diagnostics;
    TypeExpr t{TypeExpr::Named{"T", {}}, {}};
    EXPECT_EQ(eval_type_expr(arena, inner, t, diagnostics), A::number);
}

TEST(TypeSubstitution, ReplacesVariablesAndRenormalises) {
    TypeArena arena;
    // The 7 and 8 are variable numbers, matched against the keys of vars; they are not type ids.
    TypeId v = arena.intern(Type{Type::Var{7}});
    TypeId w = arena.intern(Type{Type::Var{8}});
    std::map<std::uint32_t, TypeId> vars{{7, A::number}};
    // Replacing the variable gives number twice, which must collapse to plain number and not stay
    // a union. A variable missing from the map, like w, keeps its id.
    EXPECT_EQ(substitute_type_vars(arena, make_union(arena, {v, A::number}), vars), A::number);
    EXPECT_EQ(substitute_type_vars(arena, w, vars), w);
    // Puts the variable in a parameter, a return and the vararg, to check that all three are
    // replaced while the optional flag, the unmapped w and the generics list come through
    // unchanged.
    TypeId fn = arena.intern(
        Type{Type::Function{{TypeField{"p1", v, true}}, {v, w}, {3}, std::optional<TypeId>(v)}});
    const auto* out = arena.type_at(substitute_type_vars(arena, fn, vars)).as<Type::Function>();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->params[0], (TypeField{"p1", A::number, true}));
    EXPECT_EQ(out->returns, (std::vector<TypeId>{A::number, w}));
    EXPECT_EQ(out->vararg, A::number);
    EXPECT_EQ(out->generics, (std::vector<std::uint32_t>{3}));
    Type::Table table;
    table.fields = {TypeField{"a", v, false}};
    table.indexer = Type::Indexer{A::string, v};
    // Set to the non-default value, so the last table check would notice a substitution that
    // rebuilt the table without copying the flag.
    table.sealed = false;
    const auto* t = arena.type_at(substitute_type_vars(arena, arena.intern(Type{table}), vars))
                        .as<Type::Table>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fields[0].type, A::number);
    EXPECT_EQ(t->indexer->value, A::number);
    EXPECT_FALSE(t->sealed);
    // The arguments of an unexpanded reference are substituted as well, so Box of the variable
    // becomes the same id as Box<number>.
    TypeId named = arena.intern(Type{Type::Named{"Box", {v}}});
    EXPECT_EQ(substitute_type_vars(arena, named, vars),
              arena.intern(Type{Type::Named{"Box", {A::number}}}));
}

}  // namespace
}  // namespace vorn::analyzer
