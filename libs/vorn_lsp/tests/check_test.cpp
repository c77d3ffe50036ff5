// The type checker over whole snippets: each case's findings as "line:col code: message" lines,
// and the types and relations that those messages render.

#include "vorn_lsp/check.hpp"

#include <gtest/gtest.h>

#include "vorn_analyzer/api_doc_types.hpp"
#include "vorn_analyzer/parser.hpp"
#include "vorn_lsp/driver.hpp"

namespace vorn::lsp {
namespace {

std::string render(const std::vector<Diagnostic>& found) {
    std::string out;
    for (const Diagnostic& d : found)
        out += std::to_string(d.line) + ":" + std::to_string(d.col) + " " + d.code.value_or("") +
               ": " + d.message + "\n";
    return out;
}

std::string check_source(std::string_view source, const std::vector<ApiDoc>& docs = {}) {
    auto chunk = analyzer::parse_chunk(source);
    if (!chunk) return "parse error: " + chunk.error().front().message;
    CheckContext context;
    auto scope = build_global_env(docs, {}, context);
    std::vector<Diagnostic> found;
    collect_type_aliases(*chunk, *scope, context, found);
    ModuleResult result = check_module(*chunk, *scope, context);
    found.insert(found.end(), result.diagnostics.begin(), result.diagnostics.end());
    return render(found);
}

struct Case {
    const char* source;
    const char* expected;
};

TEST(TypeChecker, StatementsAndExpressions) {
    const Case cases[] = {
        {"", ""},
        {"local a: number = \"x\"\n",
         "1:1 type-mismatch: local `a`: expected `number`, got `\"x\"`\n"},
        {"local a: number\n", ""},
        {"local a = nil\na = 5\n", ""},
        {"local n: number = 1\nn = \"s\"\n",
         "2:1 type-mismatch: cannot assign `\"s\"` to `n` (`number`)\n"},
        {"undefinedThing = 1\n", ""},
        {"local x = _tmp + y\n", ""},
        {"print(ab)\n",
         "1:7 unknown-global: unknown global 'ab' — nothing in scope declares it; add a `local "
         "ab`, or assign to it before this line\n"},
        {"prnt(1)\n", "1:1 unknown-global: unknown global 'prnt' — did you mean 'print'?\n"},
        {"Print(1)\n",
         "1:1 unknown-global: unknown global 'Print' — nothing in scope declares it; add a "
         "`local Print`, or assign to it before this line\n"},
        {"print(late)\nlocal late = 1\n",
         "1:7 unknown-global: unknown global 'late' — it is declared later in this file (line 2) "
         "as a local, so it is not in scope here and this reference reads the global 'late', "
         "which is nil. Move the declaration above this line, or forward-declare it (`local "
         "late`) before first use and assign it later.\n"},
        {"local a = -\"s\"\n",
         "1:11 type-mismatch: negation operand must be a number: expected `number`, got `\"s\"`\n"},
        {"local a = 1 .. true\n",
         "1:11 type-mismatch: concat operand must be a string or number: expected `number | "
         "string`, got `boolean`\n"},
        {"local a = \"x\" + \"y\"\n",
         "1:11 type-mismatch: arithmetic operand must be a number: expected `number`, got "
         "`\"x\"`\n"
         "1:11 type-mismatch: arithmetic operand must be a number: expected `number`, got "
         "`\"y\"`\n"},
        {"local b = 1 < \"a\"\n",
         "1:11 type-mismatch: comparison operands must both be numbers or both be strings\n"},
        {"local b = \"a\" < \"b\"\nlocal c = (1 :: any) < \"b\"\n", ""},
        {"local s = 1 :: string\n",
         "1:11 type-mismatch: type assertion '::' between unrelated types 'number' and "
         "'string'\n"},
        {"for i = \"a\", 10 do end\nfor j = 1, 2, \"s\" do end\n",
         "1:9 type-mismatch: for-numeric start must be a number: expected `number`, got `\"a\"`\n"
         "2:15 type-mismatch: for-numeric step must be a number: expected `number`, got "
         "`\"s\"`\n"},
        {"local t = { a = 1 }\nlocal m = t.missing\nlocal k: { a: number } = t\nlocal z = k.b\n",
         "4:11 unknown-member: 'table' has no method or property 'b'. Did you mean 'a'? "
         "Available (closest first): a.\n"},
        {"local f = function(): number end\n",
         "1:11 type-mismatch: return type: expected `number`, got `nil`\n"},
        {"local f = function(): never end\nlocal g = function(): number return \"a\" end\n",
         "2:11 type-mismatch: return type: expected `number`, got `\"a\"`\n"},
        {"local function f(x: number, y: string?) end\nf(1)\nf(1, \"a\", 3)\n",
         "3:1 arg-count-mismatch: expected 1..2 args, got 3\n"},
        {"local function f(x: number) end\nf(\"one\")\n",
         "2:1 type-mismatch: arg 1 type mismatch: expected `number`, got `\"one\"`\n"},
        {"local function f() end\nlocal function g() return 1 end\nf(g())\nf(1, g())\n",
         "4:1 arg-count-mismatch: expected 0..0 args, got 2\n"},
        {"local function id<T>(x: T): T return x end\nlocal n: string = id(1)\n",
         "2:1 type-mismatch: local `n`: expected `string`, got `number`\n"},
        {"local obj = { go = function(self, n: number) end }\nobj:go(\"x\")\n",
         "2:1 type-mismatch: arg 1 type mismatch: expected `number`, got `\"x\"`\n"},
        {"local v: { a: number } = { a = 1 }\nv.a = \"s\"\nv.a = nil\n",
         "2:1 type-mismatch: field `a`: expected `number`, got `\"s\"`\n"},
        {"local v: { a: number } = { a = 1 }\nv.ab = 2\n",
         "2:1 unknown-member: 'table' has no method or property 'ab'. Did you mean 'a'? "
         "Available (closest first): a.\n"},
        {"type Id = number\nlocal i: Id = \"x\"\n",
         "2:1 type-mismatch: local `i`: expected `number`, got `\"x\"`\n"},
        {"function later() end\nlocal function f() later() end\n", ""},
        {"local p: vec3 = { x = 1, y = 2, z = 3 }\nlocal q: vec3 = { x = 1 }\n",
         "2:1 type-mismatch: local `q`: expected `{ x: number, y: number, z: number }`, got `{ "
         "x: number }`\n"},
        {"local ok = pcall(print, 1)\nlocal b: string = ok\n",
         "2:1 type-mismatch: local `b`: expected `string`, got `boolean`\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_source(c.source), c.expected) << c.source;
}

TEST(TypeChecker, ConditionsNarrowWhatTheyTest) {
    const Case cases[] = {
        {"local x: number? = nil\nif x then local y: number = x end\n", ""},
        {"local x: number? = nil\nif not x then return end\nlocal z: number = x\n", ""},
        {"local x: number? = nil\nif x ~= nil then local y: number = x end\n", ""},
        {"local x: number? = nil\nif x == nil then else local y: number = x end\n", ""},
        {"local v: number | string = 1\nif typeof(v) == \"string\" then local s: string = v "
         "else local n: number = v end\n",
         ""},
        {"local a: number? = nil\nassert(a)\nlocal b: number = a\n", ""},
        {"local x: { y: number }? = nil\nlocal s: string = x and x.y\n",
         "2:1 type-mismatch: local `s`: expected `string`, got `nil | number`\n"},
        {"local x: number? = nil\nlocal n: number = x or 0\n", ""},
        {"local c = true\nlocal y = nil\nif c then y = 1 else y = \"a\" end\n"
         "local q: boolean = y\n",
         "4:1 type-mismatch: local `q`: expected `boolean`, got `number | \"a\"`\n"},
        {"local t: { a: { b: number? } } = { a = { b = 1 } }\n"
         "if t.a.b then local n: number = t.a.b end\n",
         ""},
        {"local x: number? = nil\nwhile x do local n: number = x end\nlocal m: number = x\n",
         "3:1 type-mismatch: local `m`: expected `number`, got `nil | number`\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_source(c.source), c.expected) << c.source;
}

TEST(TypeChecker, TypedFunctionsAreCheckedAgainstTheirSignature) {
    const std::string source =
        "typed function add(a: number, b: number): number\n  return a + b\nend\n"
        "local n = add(1, 2)\n"
        "add(\"one\", 2)\n"
        "add(1)\n"
        "return n\n";
    std::vector<Diagnostic> found = analyze_file({}, "", source);
    EXPECT_EQ(render(found),
              "5:1 type-mismatch: arg 1 type mismatch: expected `number`, got `\"one\"`\n"
              "6:1 arg-count-mismatch: expected 2..2 args, got 1\n");

    // Methods take the receiver first; generics and optional parameters follow the signature.
    EXPECT_EQ(render(analyze_file({}, "",
                                  "local T = {}\ntyped function T:scale(k: number)\nend\n"
                                  "T:scale(\"big\")\n"
                                  "typed function pick<V>(v: V, fallback: string?): V\n"
                                  "  return v\nend\n"
                                  "local s: string = pick(1)\n"
                                  "return s\n")),
              "4:1 type-mismatch: arg 1 type mismatch: expected `number`, got `\"big\"`\n"
              "8:1 type-mismatch: local `s`: expected `string`, got `number`\n");
}

TEST(TypeChecker, DriverPassKeepsDirectivesAndDeclaredGlobals) {
    const std::string bad = "local a: number = \"x\"\nreturn a\n";
    EXPECT_EQ(render(analyze_file({}, "", "--!nocheck\n" + bad)), "");
    EXPECT_EQ(render(analyze_file({}, "", "--!nocheck: type-mismatch\n" + bad)), "");
    EXPECT_EQ(render(analyze_file({}, "", "-- luacheck: globals shared other\nprint(shared)\n")),
              "");
    AnalysisContext context;
    context.lifecycle_hooks.push_back({"onStart", {}, 0});
    ApiDoc doc;
    doc.path = "entity/spawn";
    context.docs.push_back(doc);
    ApiDoc tool;
    tool.path = "tools/camera/orbit";
    context.docs.push_back(tool);
    EXPECT_EQ(render(analyze_file(context, "", "print(onStart, entity.spawn)\n")), "");
    EXPECT_EQ(render(analyze_file(context, "", "print(camera)\n")),
              "1:7 unknown-global: unknown global 'camera' — 'camera' is a tool toolbox, not a "
              "Luau global. From Luau invoke a tool with `tools.use(\"camera\", \"<tool>\", "
              "...)`; over MCP use `use_tool { toolbox = \"camera\", tool, args }`.\n");
}

TEST(TypeRelation, SubtypingRules) {
    CheckContext c;
    analyzer::TypeScope scope;
    auto t = [&](const char* text) {
        auto parsed = analyzer::parse_type_text(text);
        EXPECT_TRUE(parsed) << text;
        std::vector<Diagnostic> ignored;
        return analyzer::eval_type_expr(c.types, scope, *parsed, ignored);
    };
    struct Rel {
        const char* a;
        const char* b;
        bool ok;
    };
    const Rel rels[] = {
        {"nil", "Entity", false},
        {"number", "Entity", true},
        {"{ a: number }", "Entity", true},
        {"Entity", "Transform", false},
        {"Entity", "{ x: number }", true},
        {"{ a: number }", "{ a: number, b: string? }", true},
        {"{ a: number }", "{ a: number, b: string }", false},
        {"{ a: number }", "{ a: number, b: string | nil }", true},
        {"{ [number]: number }", "{ [number]: number }", true},
        {"(number) -> ()", "(number, string) -> ()", true},
        {"(number, string) -> ()", "(number) -> ()", false},
        {"(number, string?) -> ()", "(number) -> ()", true},
        {"() -> number", "() -> ()", true},
        {"() -> ()", "() -> number", false},
        {"number | nil", "number", false},
        {"number", "number | nil", true},
        {"never", "string", true},
        {"any", "string", true},
        {"AssetRef<Texture>", "RefArg", true},
        {"AssetRef<Texture>", "AssetRef<Mesh>", false},
        {"\"a\"", "string", true},
        {"string", "\"a\"", false},
    };
    for (const Rel& r : rels)
        EXPECT_EQ(is_subtype(t(r.a), t(r.b), c), r.ok) << r.a << " <: " << r.b;

    // Tables with fields "1", "2" stand for arrays; named fields for string-keyed maps.
    analyzer::Type::Table pair;
    pair.fields = {{"1", TypeArena::number, false}, {"2", TypeArena::number, false}};
    analyzer::Type::Table named;
    named.fields = {{"x", TypeArena::number, false}};
    TypeId pair_id = c.types.intern(analyzer::Type{pair});
    TypeId named_id = c.types.intern(analyzer::Type{named});
    EXPECT_TRUE(is_subtype(pair_id, t("{ [number]: number }"), c));
    EXPECT_FALSE(is_subtype(named_id, t("{ [number]: number }"), c));
    EXPECT_FALSE(is_subtype(pair_id, t("{ [string]: number }"), c));
    EXPECT_TRUE(is_subtype(named_id, t("{ [string]: number }"), c));
}

TEST(TypeRelation, DisplayTexts) {
    CheckContext c;
    analyzer::TypeScope scope;
    auto show = [&](const char* text) {
        auto parsed = analyzer::parse_type_text(text);
        std::vector<Diagnostic> ignored;
        return type_to_string(c, analyzer::eval_type_expr(c.types, scope, *parsed, ignored));
    };
    EXPECT_EQ(show("number?"), "nil | number");
    EXPECT_EQ(show("{ name: string, tags: { string } }"),
              "{ name: string, tags: { [number]: string } }");
    EXPECT_EQ(show("(number, string) -> boolean"), "(p1: number, p2: string) -> boolean");
    EXPECT_EQ(show("{}"), "{  }");

    std::string deep = "number";
    for (int i = 0; i < 20; ++i)
        deep = "{ a: " + deep + " }";
    std::string text = show(deep.c_str());
    EXPECT_NE(text.find("..."), std::string::npos);
    EXPECT_EQ(text.find("number"), std::string::npos);

    const char* nine_fields =
        "{ a: string, b: string, c: string, d: string, e: string, f: string, g: string, h: "
        "string, i: { x: number, y: number, z: number } }";
    auto wide = show(nine_fields);
    auto parsed = analyzer::parse_type_text(nine_fields);
    std::vector<Diagnostic> ignored;
    TypeId nine = analyzer::eval_type_expr(c.types, scope, *parsed, ignored);
    ASSERT_GT(wide.size(), 120u);
    EXPECT_EQ(short_type_display(c, nine), "{ a, b, c, d, e, f, … +3 more }");
}

TEST(TypeChecker, DeepAndLargeInputStayLinear) {
    std::string source;
    for (int i = 0; i < 2000; ++i)
        source += "local function f" + std::to_string(i) + "(x: number) return x + " +
                  std::to_string(i) + " end\nf" + std::to_string(i) + "(\"s\")\n";
    auto chunk = analyzer::parse_chunk(source);
    ASSERT_TRUE(chunk);
    CheckContext context;
    auto scope = build_global_env({}, {}, context);
    ModuleResult result = check_module(*chunk, *scope, context);
    EXPECT_EQ(result.diagnostics.size(), 2000u);
}

ApiDoc api_doc(std::string path, std::string signature = "", std::vector<ApiDocParam> params = {},
               std::string returns = "") {
    ApiDoc doc;
    doc.name = path.substr(path.rfind('/') + 1);
    doc.path = std::move(path);
    doc.signature = std::move(signature);
    doc.params = std::move(params);
    doc.returns = std::move(returns);
    return doc;
}

TEST(ApiTypes, FunctionTypesFollowTheirRecord) {
    struct Row {
        ApiDoc doc;
        const char* shown;
    };
    ApiDoc tool = api_doc("camera/orbit", "orbit(args)");
    tool.tool_function = true;
    ApiDoc generic = api_doc("util/pick", "", {{"a", "T", false}, {"b", "U", true}}, "U");
    generic.generics = {"T", "U"};
    const Row rows[] = {
        {api_doc("m/f", "(x: number) -> string", {{"ignored", "boolean", false}}, "boolean"),
         "(p1: number) -> string"},
        {api_doc("m/spawn", "spawn(name, opts)", {{"name", "", false}, {"opts", "", true}}),
         "(name: any, opts: any, ...: any) -> any"},
        {api_doc("m/f", "", {{"x", "number", false}}), "(x: number) -> nil"},
        {api_doc("m/f", "f(x: number, ...)", {{"x", "number", false}}, "string?"),
         "(x: number, ...: any) -> nil | string"},
        {api_doc("m/f", "(x: number", {{"x", "string", false}}), "(x: string) -> nil"},
        {api_doc("m/f", "(number)", {}, "number"), "(...: any) -> any"},
        {tool,
         "(...: any) -> { durationMs: number, error?: string, ok: boolean, tool: string, value?: "
         "any }"},
    };
    for (const Row& row : rows) {
        CheckContext c;
        Scope scope;
        EXPECT_EQ(type_to_string(c, api_function_type(row.doc, std::nullopt, c, scope)), row.shown)
            << row.doc.signature;
    }

    // Generics are fresh per record, in order, and named by the parameter and return texts.
    CheckContext c;
    Scope scope;
    const auto* fn = c.types.type_at(api_function_type(generic, std::nullopt, c, scope))
                         .as<analyzer::Type::Function>();
    ASSERT_TRUE(fn);
    ASSERT_EQ(fn->generics.size(), 2u);
    ASSERT_EQ(fn->params.size(), 2u);
    EXPECT_EQ(c.types.type_at(fn->params[0].type),
              (analyzer::Type{analyzer::Type::Var{fn->generics[0]}}));
    EXPECT_EQ(fn->returns, std::vector<TypeId>{fn->params[1].type});
    EXPECT_NE(fn->params[0].type, fn->params[1].type);
}

TEST(ApiTypes, NamespacesBecomeSealedTablesOfTheirMembers) {
    ApiDoc callable = api_doc("ui", "ui(opts)");
    ApiDoc field = api_doc("limits", "number");
    field.is_field = true;
    ApiDoc width = api_doc("limits/width", "number");
    width.is_field = true;
    ApiDoc tool = api_doc("tools/camera/orbit", "orbit(args)");
    tool.tool_function = true;
    ApiDoc hidden = api_doc("secret/x");
    hidden.internal = true;
    const std::vector<ApiDoc> docs = {
        api_doc("entity/spawn", "", {{"name", "string", false}}, "number"),
        api_doc("entity/count", "", {}, "number"),
        callable,
        api_doc("ui/button", "", {{"label", "string", false}}),
        field,
        width,
        tool,
        api_doc("tools/list", "", {}, "{ string }"),
        hidden,
        api_doc("component/emit"),
        api_doc("globals/print", "", {{"text", "string", false}}),
        api_doc("globals/pcall", "", {{"x", "number", false}}),
        api_doc("globals/entity/extra", "", {}, "string"),
    };
    const Case cases[] = {
        {"local n: number = entity.spawn(\"a\")\nlocal m: number = entity.count()\n", ""},
        {"entity.spwn(\"a\")\n",
         "1:1 unknown-member: 'table' has no method or property 'spwn'. Did you mean 'spawn'? "
         "Available (closest first): spawn, count, extra.\n"},
        {"entity.spawn(1)\n",
         "1:1 type-mismatch: arg 1 type mismatch: expected `string`, got `number`\n"},
        {"local s: string = entity.extra()\n", ""},
        {"local t = ui({})\nt.button(\"ok\")\nt.nope()\n",
         "3:1 unknown-member: 'table' has no method or property 'nope'. Available (closest "
         "first): button.\n"},
        {"local w: number = limits\nlocal s: string = limits\n",
         "2:1 type-mismatch: local `s`: expected `string`, got `number`\n"},
        {"local names: { string } = tools.list()\n", ""},
        {"print(secret)\n",
         "1:7 unknown-global: unknown global 'secret' — nothing in scope "
         "declares it; add a `local secret`, or assign to it before this "
         "line\n"},
        {"print(component)\n",
         "1:7 unknown-global: unknown global 'component' — nothing in "
         "scope declares it; add a `local component`, or assign to it "
         "before this line\n"},
        {"print(1)\n",
         "1:1 type-mismatch: arg 1 type mismatch: expected `string`, got "
         "`number`\n"},
        {"local ok: boolean = pcall(print, \"x\")\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_source(c.source, docs), c.expected) << c.source;

    const std::vector<ApiDoc> internal = {hidden, api_doc("secret/y")};
    EXPECT_EQ(hidden_namespaces({hidden}), (std::set<std::string>{"secret"}));
    EXPECT_TRUE(hidden_namespaces(internal).empty());
    ApiDoc reserved = api_doc("component/x");
    reserved.internal = true;
    ApiDoc global = api_doc("globals/y");
    global.internal = true;
    EXPECT_TRUE(hidden_namespaces({reserved, global}).empty());
    EXPECT_TRUE(is_reserved_namespace("component"));
    EXPECT_FALSE(is_reserved_namespace("components"));

    // An empty namespace admits no member.
    CheckContext c;
    Scope scope;
    EXPECT_EQ(type_to_string(c, namespace_type(DocNode{}, scope, c)), "{  }");
}

TEST(ApiTypes, MergedNodesKeepTheBaseAndTakeTheOverlay) {
    DocNode base;
    base.doc = api_doc("ns", "base");
    base.children["a"].doc = api_doc("ns/a", "base a");
    base.children["a"].children["deep"].doc = api_doc("ns/a/deep", "base deep");
    base.children["b"].doc = api_doc("ns/b", "base b");
    DocNode overlay;
    overlay.children["a"].doc = api_doc("globals/ns/a", "overlay a");
    overlay.children["a"].children["new"].doc = api_doc("globals/ns/a/new", "overlay new");
    overlay.children["c"].doc = api_doc("globals/ns/c", "overlay c");

    const DocNode merged = merge_doc_nodes(base, overlay);
    ASSERT_TRUE(merged.doc);
    EXPECT_EQ(merged.doc->signature, "base");
    ASSERT_EQ(merged.children.size(), 3u);
    const DocNode& a = merged.children.at("a");
    EXPECT_EQ(a.doc->signature, "overlay a");
    EXPECT_EQ(a.children.at("deep").doc->signature, "base deep");
    EXPECT_EQ(a.children.at("new").doc->signature, "overlay new");
    EXPECT_EQ(merged.children.at("b").doc->signature, "base b");
    EXPECT_EQ(merged.children.at("c").doc->signature, "overlay c");
    EXPECT_EQ(merge_doc_nodes(overlay, base).doc->signature, "base");
}

}  // namespace
}  // namespace vorn::lsp

namespace vorn::lsp {
namespace {

Diagnostic finding(std::uint32_t line, const char* code, Severity severity = Severity::Error) {
    Diagnostic d = Diagnostic::error(code, line, 3, std::string("found ") + code);
    d.severity = severity;
    return d;
}

TEST(ExpectErrors, DirectivesTakeTheirErrorsOrReportThemMissing) {
    const std::string kSuggestion = "Delete the directive once the call it guards checks clean.";
    struct Row {
        const char* source;
        std::vector<Diagnostic> found;
        const char* expected;
    };
    const Row rows[] = {
        {"--!expect-error type-mismatch\nf(1)\n", {finding(2, "type-mismatch")}, ""},
        {"--!expect-error type-mismatch\nf(1)\n",
         {},
         "1:1 expect-error-unfulfilled: `--!expect-error type-mismatch` expects a "
         "`type-mismatch` error on line 2, which reports none.\n"},
        {"x()\n\n--!expect-error\n\nf(1)\n",
         {finding(5, "a"), finding(5, "promise-not-awaited", Severity::Warning)},
         "5:3 promise-not-awaited: found promise-not-awaited\n"},
        {"--!expect-error\nf(1)\n",
         {finding(2, "promise-not-awaited", Severity::Warning)},
         "2:3 promise-not-awaited: found promise-not-awaited\n"
         "1:1 expect-error-unfulfilled: `--!expect-error` expects an error on line 2, which "
         "reports none. It reports `promise-not-awaited` (warning).\n"},
        {"--!expect-error: a, b\nf(1)\n", {finding(2, "a"), finding(2, "b")}, ""},
        {"--!expect-error a b -- note\nf(1)\n", {finding(2, "a"), finding(2, "b")}, ""},
        {"--!expect-error a\n--!expect-error b\nf(1)\n",
         {finding(3, "a")},
         "1:1 expect-error-unfulfilled: `--!expect-error b` expects a `b` error on line 3, "
         "which reports none.\n"},
        {"f(1)\n--!expect-error\n-- done\n--!expect-error a\n",
         {},
         "2:1 expect-error-unfulfilled: `--!expect-error` has no statement below it to apply "
         "to.\n"},
        {"--!expect-error a\nf(1)\n",
         {finding(2, "c")},
         "2:3 c: found c\n1:1 expect-error-unfulfilled: `--!expect-error a` expects a `a` error "
         "on line 2, which reports none. It reports `c` (error).\n"},
        {"-- !expect-error\n---!expect-error\n--!expect-errors\nf(1)\n",
         {finding(4, "a")},
         "4:3 a: found a\n"},
    };
    for (const Row& row : rows) {
        std::vector<Diagnostic> out = apply_expect_errors(row.source, row.found);
        EXPECT_EQ(render(out), row.expected) << row.source;
        for (const Diagnostic& d : out) {
            if (d.code == "expect-error-unfulfilled" &&
                d.message.find("no statement") == std::string::npos) {
                EXPECT_EQ(d.suggestion, kSuggestion);
            }
        }
    }

    // Through the driver: the checker's own error is expected; nocheck ignores the directives.
    EXPECT_EQ(render(analyze_file(
                  {}, "", "--!expect-error type-mismatch\nlocal a: number = 'x'\nreturn a\n")),
              "");
    EXPECT_EQ(render(analyze_file({}, "", "--!nocheck\n--!expect-error\nlocal a = 1\nreturn a\n")),
              "");
}

}  // namespace
}  // namespace vorn::lsp

namespace vorn::lsp {
namespace {

TEST(CrossFileTyping, StrictFilesTypeWhatTheirRequiresReturn) {
    auto files = std::make_shared<std::map<std::string, std::string>>();
    (*files)["/vorn/source/m/util.luau"] = "return { run = function(n: number) end }\n";
    (*files)["/vorn/source/m/none.luau"] = "local x = 1\n";
    (*files)["/vorn/source/m/broken.luau"] = "return {\n";
    (*files)["/vorn/source/m/a.luau"] = "local b = require('m.b')\nreturn { n = 1 }\n";
    (*files)["/vorn/source/m/b.luau"] = "local a = require('m.a')\nreturn { a = a }\n";
    auto reads = std::make_shared<int>(0);
    AnalysisContext context;
    context.host.file_exists = [files](std::string_view p) {
        return files->count(std::string(p)) > 0;
    };
    context.host.read_text = [files, reads](std::string_view p) -> std::optional<std::string> {
        auto it = files->find(std::string(p));
        if (it != files->end()) ++*reads;
        if (it == files->end()) return std::nullopt;
        return it->second;
    };
    const std::string from = "/vorn/source/main.luau";
    auto check = [&](const std::string& body) {
        return render(analyze_file(context, "", "--!strict\n" + body));
    };
    EXPECT_EQ(check("local u = require('m.util')\nu.run('x')\nlocal _v = require('m.util')\n"),
              "3:1 type-mismatch: arg 1 type mismatch: expected `number`, got `\"x\"`\n");
    EXPECT_EQ(*reads, 1);
    EXPECT_EQ(check("local n: string = require('m.none')\nreturn n\n"),
              "2:1 type-mismatch: local `n`: expected `string`, got `nil`\n");
    // A module that does not parse is unknown; one that is missing is left to the require check.
    EXPECT_EQ(check("local b: string = require('m.broken')\nlocal c = require('missing.mod')\n"
                    "return b, c\n"),
              "3:19 require-unresolved: could not resolve require(\"missing.mod\") — tried "
              "/vorn/source/missing/mod, /vorn/source/missing/mod.luau, "
              "/vorn/source/missing/mod.lua, /vorn/source/missing/mod/init.luau, "
              "/vorn/source/missing/mod/init.lua\n");
    EXPECT_EQ(check("local a = require('m.a')\nlocal s: string = a.n\nreturn s\n"),
              "3:1 type-mismatch: local `s`: expected `string`, got `number`\n");
    EXPECT_EQ(check("print(count)\nlocal _u = require('m.util')\nlocal count = 1\nreturn count\n"),
              "2:7 unknown-global: unknown global 'count' — it is declared later in this file "
              "(line 4) as a local, so it is not in scope here and this reference reads the "
              "global 'count', which is nil. Move the declaration above this line, or "
              "forward-declare it (`local count`) before first use and assign it later.\n"
              "4:7 local-shadow: Variable 'count' shadows a global variable used at line 2\n");
    // Without --!strict a require is an ordinary call of the global.
    EXPECT_EQ(render(analyze_file(context, "", "local u = require('m.util')\nu.run('x')\n")), "");
}

}  // namespace
}  // namespace vorn::lsp
