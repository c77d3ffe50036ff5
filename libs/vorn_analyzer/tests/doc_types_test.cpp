/*
 * Checks how documentation text is turned into Luau type text and then into types the checker can
 * use. The first group works on strings: quoting, splitting parameters, inlining aliases, and
 * rendering schemas and create signatures. The second group passes text through api_doc_type,
 * which interns the result in a TypeArena and resolves names against a TypeScope. Text that cannot
 * be used becomes any plus a log line, so these tests compare both the type and the captured log.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "log_capture.hpp"
#include "result/quoted.hpp"
#include "vorn_analyzer/api_doc_types.hpp"
#include "vorn_analyzer/doc_types.hpp"
#include "vorn_analyzer/parser.hpp"

namespace vorn::analyzer {
namespace {

TEST(DocTypes, QuoteLuauString) {
    // The input literal is split after \x07 because a C++ hex escape takes all hex digits that
    // follow, and d is one. The control byte is written with three digits, so a digit after it
    // could not be read as part of the escape. UTF-8 bytes pass through unchanged.
    EXPECT_EQ(quote_luau_string("a\tb\"c\x07"
                                "d\\e\n\r\xc3\xa9"),
              "\"a\\tb\\\"c\\007d\\\\e\\n\\r\xc3\xa9\"");
    EXPECT_EQ(quote_luau_string(""), "\"\"");
}

// A question mark after the name or after the type marks the parameter optional and is removed
// from the type. A missing or empty type becomes any, and blank entries and "..." are dropped. The
// split is at the first colon, so the one inside the callback type of cb survives.
TEST(DocTypes, SplitParamDecls) {
    auto decls = split_param_decls(
        {"name?: number", " name: number? ", "name", "...", "  ", "x:", "cb: (a: number) -> ()"});
    EXPECT_EQ(decls, (std::vector<ParamDecl>{{"name", "number", true},
                                             {"name", "number", true},
                                             {"name", "any", false},
                                             {"x", "any", false},
                                             {"cb", "(a: number) -> ()", false}}));
}

TEST(DocTypes, AliasExpansion) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // The last member hides an alias, which keeps its name in the output, as Hidden does. Ref also
    // stays a name, because its text is an AssetRef. A and B refer to each other to test that a
    // cycle ends.
    std::vector<DocTypeAlias> aliases = {
        {"Opts", "{ a: number }", false},
        {"Key", "string", false},
        {"Map", " { [string]: any } ", false},
        {"Ref", "AssetRef<\"mesh\">", false},
        {"Hidden", "number", true},
        {"A", "{ b: B }", false},
        {"B", "{ a: A }", false},
    };
    // Each replacement is trimmed and wrapped in parentheses, so a following ? applies to all of
    // it. A name before a colon is a key and stays, as in { Opts: Opts }. Arguments after an
    // expanded alias are copied as written, so Key is not replaced in Map<Key>. For A, B is
    // inlined once, and the A inside it is left because it is already being expanded.
    const Case cases[] = {
        {"  Opts?  ", "({ a: number })?"},
        {"{ Opts: Opts }", "{ Opts: ({ a: number }) }"},
        {"Map<Key, Opts>", "({ [string]: any })<Key, Opts>"},
        {"Ref", "Ref"},
        {"Hidden | Key", "Hidden | (string)"},
        {"A", "({ b: ({ a: A }) })"},
        {"(o: Opts) -> Map<Key>", "(o: ({ a: number })) -> ({ [string]: any })<Key>"},
        {"number", "number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> inlined;
        EXPECT_EQ(expand_doc_type_aliases(c.text, aliases, 0, inlined), c.expected) << c.text;
    }
    std::vector<std::string> inlined;
    EXPECT_EQ(expand_doc_type_aliases(" Opts ", {}, 0, inlined), "Opts");
    // The third argument is the current depth, and at 4 the name is returned unexpanded.
    EXPECT_EQ(expand_doc_type_aliases("Opts", aliases, 4, inlined), "Opts");
    std::string long_text(1100, 'x');
    EXPECT_EQ(expand_doc_type_aliases(long_text, aliases, 0, inlined), long_text);
}

TEST(DocTypes, ChainsStopAfterFourLevels) {
    std::vector<DocTypeAlias> chain;
    for (int i = 0; i < 8; ++i)
        chain.push_back({"T" + std::to_string(i), "T" + std::to_string(i + 1) + "?", false});
    std::vector<std::string> inlined;
    // T0 to T3 are replaced at depths 0 to 3, each adding a pair of parentheses and a ?. At depth
    // 4 the name T4 is left. The list still holds the four names after the call, in the order they
    // were expanded.
    EXPECT_EQ(expand_doc_type_aliases("T0", chain, 0, inlined), "((((T4?)?)?)?)");
    EXPECT_EQ(inlined, (std::vector<std::string>{"T0", "T1", "T2", "T3"}));
}

SchemaFieldType literals(std::vector<std::string> values) {
    return SchemaFieldType{SchemaFieldType::Literals{std::move(values)}};
}

TEST(DocTypes, SchemaRendering) {
    using T = SchemaFieldType;
    // Literals inside a union join its list without parentheses of their own, while a lone literal
    // type gets them.
    EXPECT_EQ(render_schema_type(T{T::Union{{literals({"a", "b"}), T{T::Number{}}}}}),
              "(\"a\" | \"b\" | number)");
    EXPECT_EQ(render_schema_type(literals({"x"})), "(\"x\")");
    EXPECT_EQ(render_schema_type(T{T::List{T{T::String{}}}}), "{ string }");
    EXPECT_EQ(render_schema_type(T{T::Record{}}), "{}");
    std::vector<SchemaField> fields;
    fields.push_back({"size", T{T::Number{}}, false});
    fields.push_back({"tags", T{T::List{T{T::Any{}}}}, true});
    T any{T::Boolean{}};
    // The optional second argument is the type of any further string key, and it is written last
    // as an indexer.
    EXPECT_EQ(render_schema_record(fields, &any),
              "{ size: number, tags: { any }?, [string]: boolean }");
}

// The four shared options come first, then the schema's own fields. The options table itself is
// optional for folder, which adds no fields, but not for mesh, whose path is required. The hidden
// schema gets no signature.
TEST(DocTypes, CreateSignatures) {
    using T = SchemaFieldType;
    std::vector<CreateSchema> schemas(3);
    schemas[0].name = "folder";
    schemas[1].name = "mesh";
    schemas[1].fields.push_back({"path", T{T::String{}}, false});
    schemas[1].fields.push_back({"scale", T{T::Number{}}, true});
    schemas[2].name = "secret";
    schemas[2].hidden = true;
    EXPECT_EQ(create_signatures(schemas),
              (std::vector<std::string>{
                  "((\"folder\", string, { folder: string?, dest: string?, into: any?, "
                  "overwrite: boolean? }?) -> CreateResult)",
                  "((\"mesh\", string, { folder: string?, dest: string?, into: any?, overwrite: "
                  "boolean?, path: string, scale: number? }) -> CreateResult)"}));
}

TEST(DocTypes, NameListsAndToolModules) {
    // Commas and whitespace both separate names, and a run of them produces no empty entry.
    EXPECT_EQ(split_name_list(" a, b  c,,\td "), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(split_name_list(" , ").empty());
    std::vector<AnalysisFileEntry> entries = {{"tools/a/b.luau", true},
                                              {"tools/c.luau", false},
                                              {"tools/@lib/d.luau", true},
                                              {"systems/e.luau", true},
                                              {"tools/f.luau", true}};
    // Entries outside tools/, entries whose flag is false and paths with an @ segment are left
    // out. Slashes turn into dots and the extension stays in the name.
    EXPECT_EQ(tool_module_names(entries),
              (std::vector<std::string>{"tools.a.b.luau", "tools.f.luau"}));
}

TEST(ApiDocTypes, TextsBecomeTypes) {
    LogCapture logs;
    TypeArena arena;
    TypeScope scope;
    auto type = [&](std::string_view text) {
        return api_doc_type(text, "item", ApiDocTextKind::Arg, arena, scope);
    };
    EXPECT_EQ(type(""), TypeArena::any);
    EXPECT_EQ(type("   "), TypeArena::any);
    EXPECT_EQ(type("string?"), make_optional(arena, TypeArena::string));
    // One type is read from the front, and the text after it is ignored.
    EXPECT_EQ(type(" number extra"), TypeArena::number);
    const auto* array = arena.type_at(type("{ number }")).as<Type::Table>();
    // as() gives null for any other kind of type, so the test has to stop here before reading the
    // indexer.
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->indexer->key, TypeArena::number);
    EXPECT_NE(arena.type_at(type("{ buf: buffer, v: vector, f: function }")).as<Type::Table>(),
              nullptr);
    // A bare unknown name is the checker's to judge.
    EXPECT_EQ(type("Vec3"), arena.intern(Type{Type::Named{"Vec3", {}}}));
    EXPECT_TRUE(logs.take().empty());
}

// An undefined name inside a table turns the whole type into any, not just that field. The second
// identical call gives the same type but logs nothing.
TEST(ApiDocTypes, UndefinedNamesWarnOncePerProcess) {
    LogCapture logs;
    TypeArena arena;
    TypeScope scope;
    scope.aliases["Known"] = TypeAliasDef{{}, TypeExpr{TypeExpr::Number{}, {}}};
    EXPECT_EQ(api_doc_type("{ pos: Vec3 }", "setPos", ApiDocTextKind::Arg, arena, scope),
              TypeArena::any);
    EXPECT_EQ(api_doc_type("{ pos: Vec3 }", "setPos", ApiDocTextKind::Arg, arena, scope),
              TypeArena::any);
    // Foo is used twice but reported once, the names are sorted, and Known is not reported because
    // the scope defines it.
    EXPECT_EQ(api_doc_type("{ a: Foo, b: Bar, c: Foo, k: Known }", "shape", ApiDocTextKind::Returns,
                           arena, scope),
              TypeArena::any);
    EXPECT_NE(api_doc_type("{ k: Known }", "fine", ApiDocTextKind::Field, arena, scope),
              TypeArena::any);
    EXPECT_EQ(
        logs.take(),
        (std::vector<std::string>{
            "lsp: ApiDoc arg type for setPos shapes a value out of names nothing defines "
            "(Vec3) — checked as any: \"{ pos: Vec3 }\"",
            "lsp: ApiDoc returns type for shape shapes a value out of names nothing "
            "defines (Bar, Foo) — checked as any: \"{ a: Foo, b: Bar, c: Foo, k: Known }\""}));
}

// Unlike undefined names, text that does not parse is logged on each call, so two equal calls give
// two lines.
TEST(ApiDocTypes, UnreadableTextsWarnEveryTime) {
    LogCapture logs;
    TypeArena arena;
    TypeScope scope;
    EXPECT_EQ(api_doc_type("(number", "f", ApiDocTextKind::Field, arena, scope), TypeArena::any);
    EXPECT_EQ(api_doc_type("(number", "f", ApiDocTextKind::Field, arena, scope), TypeArena::any);
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "lsp: failed to parse ApiDoc field type for f: \"(number\"");
    EXPECT_EQ(vorn::debug_quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
    // The number is a valid token in the wrong place, so the message names the token kind, not its
    // text.
    auto parsed = parse_type_text("{ x: 0x1F }");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, "expected type expression, got `Number`");
}

}  // namespace
}  // namespace vorn::analyzer
