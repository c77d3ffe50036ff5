/*
 * Checks Luau values against textual types at several levels: one value against one type, the text
 * helpers that classify a type, a whole argument list on the stack, and Luau functions wrapped
 * through the `__typed_*` globals. The fixtures turn Luau source into stack values, hand the slots
 * to the C++ checker and compare the message it returns. Type names and documentation records are
 * read back through lookups that take no Lua state, so a new test should register names that the
 * others do not use.
 */
#include "vorn_scripting/api_binding/argument_check.hpp"
#include "luau_fixture.hpp"
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/api_binding/typed_function.hpp"

namespace vorn::scripting {
namespace {

// Each call to `check` starts with one pushed value and ends with an emptied stack, so many cases
// can run in one test without the indexes of one affecting the next.
class ValueChecks : public testing::LuauFixture {
  protected:
    // The message of checking the Luau expression against the type ("" when accepted).
    std::string check(const std::string& expression, const std::string& type) {
        push(expression);
        // The height is taken after the push, so the comparison below covers the checker alone and
        // not the value under test.
        int top = lua_gettop(L);
        // The empty scope makes named types resolve globally, and 0 is the starting resolution
        // depth. A test that needs a scoped name has to call `check_value` itself.
        auto message = check_value(L, -1, type, "", 0);
        EXPECT_EQ(lua_gettop(L), top) << "the check must leave the stack as found";
        lua_settop(L, 0);
        return message.value_or("");
    }
};

// One row of the table: a Luau expression, the type text to hold it against, and the exact
// message, where an empty one means accepted.
struct ValueCase {
    std::string value, type, message;
};

TEST_F(ValueChecks, TypeLanguage) {
    // Conversion runs one way: the string '12' passes as a number, but the number 12 does not pass
    // as a string. An integer is judged by value, so 3.0 passes and 3.5 fails. A union made of
    // literals alone lists its choices in the message, while a mixed one quotes the whole union.
    // Record and array failures put the field name or the 1-based element index in front of the
    // inner message.
    const std::vector<ValueCase> cases = {
        // primitives
        {"'12'", "number", ""},
        {"12", "string", "expected string, got number"},
        {"3.0", "integer", ""},
        {"3.5", "integer", "expected integer, got number"},
        {"nil", "number", "expected number, got nil"},
        {"true", "boolean", ""},
        {"buffer.create(4)", "buffer", ""},
        {"vector.create(1, 2, 3)", "table", "expected table, got vector"},
        // optional, grouping, nil
        {"nil", "string?", ""},
        {"5", "(number)", ""},
        {"5", "nil", "expected nil, got number"},
        // literals
        {"7", "\"7\"", ""},
        {"'b'", "\"a\"", "expected literal \"a\", got \"b\""},
        {"'x\\n'", "'y'", "expected literal 'y', got \"x\\n\""},
        {"{}", "\"a\"", "expected literal \"a\", got table"},
        {"false", "true", "expected literal true, got boolean"},
        // unions
        {"7", "\"a\" | \"b\" | \"c\"", "expected 'a', 'b', or 'c', got number"},
        {"'d'", "\"a\" | \"b\" | \"c\"", "expected 'a', 'b', or 'c', got 'd'"},
        {"{}", "number | string",
         "value did not match any branch of union 'number | string' (got table)"},
        // records
        {"{r = 1, g = 2, b = 3}", "{r: number, g: number, b: number, a: number}",
         "missing required field 'a' in {r: number, g: number, b: number, a: number}"},
        {"{1, 2, 3, 4}", "{r: number, g: number, b: number, a: number}",
         "unexpected numeric key in record {r: number, g: number, b: number, a: number}"},
        {"{r = 'x'}", "{r: number, g: number?}", "field 'r': expected number, got string"},
        {"{r = 1, extra = true}", "{r: number; [string]: number}",
         "field 'extra': expected number, got boolean"},
        {"{}", "{name: string | nil}", ""},
        {"{}", "{direction?: vec3, color?: vec3, intensity?: number}", ""},
        // maps and arrays
        {"{'a', 'b'}", "{[string]: string}", "key: expected string, got number"},
        {"{a = 'x', b = 1}", "{[string]: string}", "value: expected string, got number"},
        {"{1, 2, 'x'}", "number[]", "element [3]: expected number, got string"},
        {"{}", "{}", ""},
        {"5", "{number}", "expected {number}, got number"},
        // named and generic types
        {"{id = 'e1'}", "entityProxy", ""},
        {"{}", "EntityProxy", "expected an entity proxy (a table carrying its `id`), got table"},
        {"1", "vec3", ""},
        {"nil", "vec3", "expected vec3, got nil"},
        {"{}", "Handle<\"texture\">", ""},
        {"'t'", "Handle<\"texture\">", "expected Handle<\"texture\">, got string"},
    };
    // The rows share one expectation, so the value and type are streamed to show which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(check(c.value, c.type), c.message) << c.value << " : " << c.type;
}

// With 100 elements the sample covers 1 to 32 and 93 to 100. A wrong element at 50 lies in the gap
// and is accepted, while 95 falls in the tail and 32 is the last one of the head.
TEST_F(ValueChecks, LongArraysAreSampledFirst32AndLast8) {
    // The function literal is parenthesised so that appending "(50)" calls it at once. It fills
    // 100 slots with 1 and puts a string at the given position.
    const std::string array =
        "(function(at) local t = table.create(100, 1) t[at] = 'x' return t end)";
    EXPECT_EQ(check(array + "(50)", "{number}"), "");
    EXPECT_EQ(check(array + "(95)", "{number}"), "element [95]: expected number, got string");
    EXPECT_EQ(check(array + "(32)", "{number}"), "element [32]: expected number, got string");
}

TEST_F(ValueChecks, NamedTypesResolveInScopeThenGlobally) {
    // The same name is registered twice with different definitions, a record globally and a plain
    // string inside `ui_module`, so the outcome shows which definition was used.
    register_global_named_type("ArgCheckColor", "{r: number, g: number, b: number}", "colors",
                               false);
    register_scoped_named_type("ui_module", "ArgCheckColor", "string");
    // This name is defined as itself, so resolving it cannot reach a real type. The depth limit
    // ends the lookup and turns it into a message instead of endless recursion.
    register_global_named_type("ArgCheckLoop", "ArgCheckLoop", "loops", false);

    // The failure quotes the definition and not the alias, because the check has already moved on
    // to the resolved text.
    EXPECT_EQ(check("{r = 1, g = 2}", "ArgCheckColor"),
              "missing required field 'b' in {r: number, g: number, b: number}");
    push("'red'");
    // The string 'red' would fail the global record definition, so acceptance here proves that the
    // scoped definition wins. The value is pushed by hand because `check` passes an empty scope.
    EXPECT_EQ(check_value(L, -1, "ArgCheckColor", "ui_module", 0), std::nullopt);
    lua_settop(L, 0);
    EXPECT_EQ(check("1", "ArgCheckLoop"), "type resolution depth exceeded on 'ArgCheckLoop'");
}

// These helpers work on type text alone, so the test runs without a fixture or a Lua state.
TEST(TypeTexts, ClassificationHelpers) {
    // The bar after the return type splits at the top level, so the function type keeps `string`
    // as its result and `nil` becomes a separate branch.
    EXPECT_EQ(split_top_level_union("(a: number) -> string | nil"),
              (std::vector<std::string>{"(a: number) -> string", "nil"}));
    // Bars inside quotes or braces belong to the literal or the record and must not split the
    // union.
    EXPECT_EQ(split_top_level_union("'a|b' | {x: number | string}"),
              (std::vector<std::string>{"'a|b'", "{x: number | string}"}));
    // An entity proxy is recognised as one branch of a union and through parentheses and repeated
    // question marks, but not as the element type of a table. The asset reference test also
    // ignores case and a trailing question mark, yet rejects a union.
    EXPECT_TRUE(is_entity_proxy_type("string | entityProxy"));
    EXPECT_TRUE(is_entity_proxy_type("(EntityProxy)??"));
    EXPECT_FALSE(is_entity_proxy_type("{entityProxy}"));
    EXPECT_TRUE(is_asset_ref_type("assetref<\"mesh\">?"));
    EXPECT_FALSE(is_asset_ref_type("AssetRef<mesh> | string"));
    EXPECT_EQ(primitive_type_name(" integer?? "), "integer");
    EXPECT_EQ(primitive_type_name("Number"), std::nullopt);
    EXPECT_TRUE(type_accepts_nil("number | nil", "", 0));
    EXPECT_TRUE(type_accepts_nil("any", "", 0));
    EXPECT_FALSE(type_accepts_nil("number", "", 0));
    // Only primitive branches name tags; anything wrapped or compound needs the full check.
    const std::uint32_t string_bit = 1u << LUA_TSTRING, table_bit = 1u << LUA_TTABLE;
    // Bit n of the mask stands for Lua type tag n. The question mark on `table?` adds no nil bit,
    // so callers must handle nil separately.
    EXPECT_EQ(primitive_tag_mask("string | table?"), string_bit | table_bit);
    EXPECT_EQ(primitive_tag_mask(" string? "), string_bit);
    EXPECT_EQ(primitive_tag_mask("string | entityProxy"), string_bit);
    // Zero means that no tag settles the question. The parentheses are enough to cause this,
    // although the same union without them would name two tags.
    EXPECT_EQ(primitive_tag_mask("(string | table)"), 0u);
    // The shift binds tighter than the `&`, so this moves the function bit down to position 0 and
    // then isolates it. The next line shows that `any` leaves the nil bit clear even though
    // `type_accepts_nil` accepts nil for it.
    EXPECT_EQ(primitive_tag_mask("any") >> LUA_TFUNCTION & 1u, 1u);
    EXPECT_EQ(primitive_tag_mask("any") >> LUA_TNIL & 1u, 0u);
    // `integer` contributes no bit, since the number tag alone cannot tell 3 from 3.5, and neither
    // do the array or the quoted literal.
    EXPECT_EQ(primitive_tag_mask("integer | {number} | 'table'"), 0u);
}

class ArgumentChecks : public testing::LuauFixture {
  protected:
    // Checks the arguments produced by a Luau expression list.
    std::string check_call(const std::string& arguments, const std::vector<ParamSpec>& params,
                           int offset = 0, const std::vector<std::string>& skip = {}) {
        // The stack is cleared first so that the results of the expression list begin at index 1,
        // where `check_arguments` counts from.
        lua_settop(L, 0);
        auto failed = load("return " + arguments);
        EXPECT_FALSE(failed);
        // LUA_MULTRET keeps all results, trailing nils included, so "nil, nil" arrives as two
        // arguments and not as none.
        EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
        // The arguments stay on the stack afterwards, which lets a test look at what the check
        // wrote into a slot.
        return check_arguments(L, params, "", offset, false, skip).value_or("");
    }
};

TEST_F(ArgumentChecks, CountsPresenceAndMessages) {
    const std::vector<ParamSpec> one{{"name", "string", "", false}};
    EXPECT_EQ(check_call("'a', 'b'", one), "too many arguments — expected 1, got 2");
    // An offset of 1 passes over a leading receiver. Three values are on the stack, but the
    // message still counts 2 against the 1 declared.
    EXPECT_EQ(check_call("{}, 'a', 'b'", one, 1), "too many arguments — expected 1, got 2");
    EXPECT_EQ(check_call("{}, 'a'", one, 1), "");
    EXPECT_EQ(check_call("nil", one), "argument #1 'name': expected string, got nil");
    EXPECT_EQ(check_call("1", one), "argument #1 'name': expected string, got number");
    // A missing value can be allowed in two ways: by the type text accepting nil, as here, or by
    // the optional flag of the parameter, as on the next line.
    EXPECT_EQ(check_call("nil", {{"name", "string?", "", false}}), "");
    EXPECT_EQ(check_call("nil", {{"name", "string", "", true}}), "");

    // A final `...` parameter lifts the upper limit, so four arguments pass with one named
    // parameter.
    const std::vector<ParamSpec> variadic{{"first", "number", "", false}, {"...", "...", "", true}};
    EXPECT_EQ(check_call("1, 2, 3, 4", variadic), "");

    const std::vector<ParamSpec> color{
        {"color", "{r: number, g: number, b: number, a: number}", "", false}};
    EXPECT_EQ(check_call("{r = 1, g = 1, b = 1}", color),
              "argument #1 'color': missing required field 'a' in {r: number, g: number, b: "
              "number, a: number}");
}

TEST_F(ArgumentChecks, EntityProxiesAreUnwrappedBeforeTheCheck) {
    // The check rewrites its input: the table with `__id` is replaced in slot 1 by the id string,
    // which the lines below read back.
    EXPECT_EQ(check_call("{__id = 'e7'}", {{"target", "string | entityProxy", "", false}}), "");
    // The tag is tested first because `lua_tostring` would also accept a number and convert it in
    // place.
    ASSERT_EQ(lua_type(L, 1), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, 1), "e7");
}

TEST_F(ArgumentChecks, SkippedTypesAreNeitherValidatedNorRequired) {
    const std::vector<ParamSpec> generic{{"value", "T", "", false},
                                         {"other", "U | string", "", false}};
    // Skipping also covers a union with a skipped name among its branches, so nil passes for `U |
    // string`. Without the list, the unresolved name `T` rejects nil.
    EXPECT_EQ(check_call("nil, nil", generic, 0, {"T", "U"}), "");
    EXPECT_EQ(check_call("nil, nil", generic), "argument #1 'value': expected T, got nil");
}

}  // namespace
}  // namespace vorn::scripting

namespace vorn::scripting {
namespace {

class TypedFunctions : public testing::LuauFixture {
  protected:
    void SetUp() override {
        // The base set-up has to run first, because installing the globals needs the state `L`.
        LuauFixture::SetUp();
        ASSERT_TRUE(install_typed_function_globals(L).ok());
    }
    // The error of running the code, or "ok".
    std::string outcome(const std::string& code) { return run(code).value_or("ok"); }
};

TEST_F(TypedFunctions, SpecsAreCheckedWhenWrapping) {
    struct Case {
        const char* code;
        const char* outcome;
    };
    // The specification is validated when the function is wrapped, before a call is made. The
    // source position may hold nil, but a number there is answered with the message about the
    // wrapped function.
    const Case cases[] = {
        {"__typed_function(5, function() end)",
         "__typed_function: expected arg spec table as first argument"},
        {"__typed_function({}, 5, function() end)",
         "__typed_function: expected wrapped function argument"},
        {"__typed_function({5}, 'src', function() end)",
         "__typed_function: arg spec entries must be tables"},
        {"__typed_function({{type = 'number'}}, 'src', function() end)",
         "__typed_function: spec field 'name' must be a string"},
        {"__typed_function({{name = 'x'}}, 'src', function() end)",
         "__typed_function: spec field 'type' must be a string"},
        {"__typed_function({}, nil, function() end)", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.code), c.outcome) << c.code;
}

TEST_F(TypedFunctions, WrappersCheckArgumentsAndPassEverythingThrough) {
    // The functions are stored as globals so that later chunks can call them, and the assertion
    // stops the test if defining them fails. `__method` makes the first argument of `Obj.scale` a
    // receiver, so the entry for `k` applies to the second.
    ASSERT_EQ(outcome(R"(
        pass = __typed_function({}, function(...) return select('#', ...), ... end)
        add = __typed_function({{name = 'a', type = 'number'}, {name = 'b', type = 'number', optional = true}},
                               'typed/math', function(a, b) return a + (b or 0) end)
        Obj = {}
        function Obj.scale(self, k) return self.v * k end
        Obj.scale = __typed_function({{name = 'k', type = 'integer'}, __method = true}, 'typed/obj', Obj.scale)
    )"),
              "ok");
    // An empty specification restricts nothing, and the nil in the middle must survive:
    // `select('#', ...)` has to report 3 and not stop at 1.
    EXPECT_EQ(outcome("local n, a, b, c = pass(1, nil, 3); assert(n == 3 and a == 1 and b == nil "
                      "and c == 3)"),
              "ok");
    EXPECT_EQ(outcome("assert(add(2, 3) == 5 and add(2) == 2)"), "ok");
    EXPECT_NE(outcome("add('x')").find("expected number"), std::string::npos);
    EXPECT_NE(outcome("add()"), "ok");
    EXPECT_EQ(outcome("assert(Obj.scale({v = 2}, 3) == 6)"), "ok");
    EXPECT_NE(outcome("Obj.scale({v = 2}, 1.5)"), "ok");
    // A failed check is an ordinary Lua error, so `pcall` can catch it.
    EXPECT_EQ(outcome("local ok, e = pcall(add, {}); assert(not ok)"), "ok");
}

TEST_F(TypedFunctions, SimpleChecksWithoutASourceName) {
    ASSERT_EQ(outcome(R"(
        f = __typed_function({{name = 's', type = 'string'}, {name = 'i', type = 'integer'},
                              {name = 'flag', type = 'boolean', optional = true}}, function() return 'ran' end)
        g = __typed_function({{name = 'q', type = 'number?'}}, function() end)
    )"),
              "ok");
    struct Case {
        const char* call;
        const char* outcome;
    };
    // Without a source name the rules are looser about count and stricter about nil: a surplus
    // argument passes, and `number?` still rejects nil. Messages begin with the parameter name and
    // carry no argument number.
    const Case cases[] = {
        {"assert(f('a', 2) == 'ran')", "ok"},
        {"f(12, 2)", "ok"},  // a number passes as a string here
        {"f('a', 2.5)", "i: expected integer, got number"},
        {"f('a', 2, true)", "ok"},
        {"f('a', 2, 1)", "flag: expected boolean, got number"},
        {"f('a')", "i: expected integer, got nil"},
        {"f('a', 2, nil, 'surplus')", "ok"},
        {"g()", "q: expected number, got nil"},  // only the flag makes a parameter optional here
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.call), c.outcome) << c.call;
}

TEST_F(TypedFunctions, WrappedFunctionsMayYield) {
    // Resuming with 1 yields 1 + 1 = 2, and resuming with 10 returns 10 * 2 = 20. Luau refuses a
    // yield across a plain C call, so a wrapper that calls the function that way would fail here.
    ASSERT_EQ(outcome(R"(
        local f = __typed_function({{name = 'x', type = 'number'}}, 'typed/co',
                                   function(x) local y = coroutine.yield(x + 1); return y * 2 end)
        local co = coroutine.create(f)
        local ok, first = coroutine.resume(co, 1)
        assert(ok and first == 2)
        local ok2, second = coroutine.resume(co, 10)
        assert(ok2 and second == 20)
    )"),
              "ok");
}

TEST_F(TypedFunctions, SourceTypesReplaceTheirEarlierOnesAndGlobalOnesAreShared) {
    ASSERT_EQ(outcome(R"(
        __typed_types({source = 'typed/a', global = true, types = {{name = 'Speed', definition = 'number'}}})
        __typed_types({source = 'typed/b', global = 1, types = {{name = 'Local', definition = 'string'}}})
    )"),
              "ok");
    EXPECT_EQ(resolve_named_type("typed/other", "Speed"), "number");
    EXPECT_EQ(resolve_named_type("typed/b", "Local"), "string");
    EXPECT_FALSE(resolve_named_type("typed/other", "Local").has_value())
        << "global = 1 is not true";
    // Registering a source again replaces its whole set, so an empty list withdraws `Speed` both
    // globally and for the source itself.
    ASSERT_EQ(outcome("__typed_types({source = 'typed/a', global = true, types = {}})"), "ok");
    EXPECT_FALSE(resolve_named_type("typed/other", "Speed").has_value());
    EXPECT_FALSE(resolve_named_type("typed/a", "Speed").has_value());
}

// Documentation tables from typed sources: where each is filed, the signature made from its
// arguments, and the annotations beside it.
TEST_F(TypedFunctions, TypedDocumentationIsFiledUnderItsKeyWithItsSignature) {
    struct KeyCase {
        const char* path;
        const char* source;
        const char* key;
        const char* name;
    };
    // The first character of the source is dropped, then dots and backslashes become slashes:
    // "=lib/util.luau" with "Foo.bar" gives "typed/lib/util/luau/Foo/bar". A path under "globals/"
    // ignores the source, and a colon in the member name is kept.
    for (const KeyCase& c : std::vector<KeyCase>{
             {"globals/math.clamp", "=any", "globals/math/clamp", "math.clamp"},
             {"Foo.bar", "=lib/util.luau", "typed/lib/util/luau/Foo/bar", "Foo.bar"},
             {"Foo.bar", "", "typed/Foo/bar", "Foo.bar"},
             {"M:go", "@/vorn/source/a\\b.luau", "typed//vorn/source/a/b/luau/M:go", "M:go"},
         }) {
        SCOPED_TRACE(c.path);
        const TypedDocKey key = typed_doc_key(c.path, c.source);
        EXPECT_EQ(key.key, c.key);
        EXPECT_EQ(key.display_name, c.name);
    }

    ASSERT_EQ(outcome(R"(
        __typed_doc({path = 'globals/tdoc.clamp', source = '=t', description = 'Clamps.',
            returns_type = 'number', deprecated = 'use math.clamp', hidden = 1,
            generics = {'T', 2, 'U'}, examples = {'tdoc.clamp(1, 0, 2)'},
            args = {{name = 'x', type = 'number', desc = 'value'}, {type = 'string'}, 'skip',
                    {name = 'lo', type = 'number'}, {name = 'hi', optional = true}}})
        __typed_doc({path = 'globals/tdocAnswer', returns_type = 'number', kind = 'field'})
        __typed_doc({path = 'globals/tdoc.answer', returns_desc = 'the answer', kind = 'field'})
        __typed_doc({path = 'Tdoc.go', source = '=lib/t.luau'})
    )"),
              "ok");
    std::optional<ApiDocRecord> clamp = api_doc_for("globals/tdoc/clamp");
    ASSERT_TRUE(clamp);
    EXPECT_EQ(clamp->signature, "tdoc.clamp(x: number, lo: number, hi?) -> number")
        << "an argument without a name is dropped; one without a type is its name";
    EXPECT_EQ(clamp->description, "Clamps.");
    // The size is asserted before indexing, since reading past the end of the vector would be
    // undefined behaviour.
    ASSERT_EQ(clamp->params.size(), 3u);
    EXPECT_EQ(clamp->params[0].description, "value");
    EXPECT_TRUE(clamp->params[2].optional);
    EXPECT_EQ(clamp->examples, std::vector<std::string>{"tdoc.clamp(1, 0, 2)"});
    EXPECT_EQ(clamp->returns, std::pair(std::string("number"), std::string()));
    EXPECT_FALSE(clamp->internal);
    EXPECT_EQ(deprecated_doc_note("globals/tdoc/clamp"), "use math.clamp");
    // Here `hidden = 1` counts as set, whereas `global = 1` in `__typed_types` does not.
    EXPECT_TRUE(doc_is_hidden_key("globals/tdoc/clamp"));
    // Entries that are not strings are dropped, so {'T', 2, 'U'} leaves two names.
    EXPECT_EQ(doc_generics_for("globals/tdoc/clamp"), (std::vector<std::string>{"T", "U"}));
    EXPECT_FALSE(doc_is_field_key("globals/tdoc/clamp"));

    std::optional<ApiDocRecord> answer = api_doc_for("globals/tdocAnswer");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->internal) << "a documented global field";
    EXPECT_TRUE(doc_is_field_key("globals/tdocAnswer"));
    std::optional<ApiDocRecord> member = api_doc_for("globals/tdoc/answer");
    ASSERT_TRUE(member);
    EXPECT_FALSE(member->internal) << "a member of a documented global";
    EXPECT_EQ(member->signature, "tdoc.answer()") << "no returns type, no arrow";
    EXPECT_EQ(member->returns, std::pair(std::string(), std::string("the answer")));
    std::optional<ApiDocRecord> go = api_doc_for("typed/lib/t/luau/Tdoc/go");
    ASSERT_TRUE(go);
    EXPECT_EQ(go->signature, "Tdoc.go()");
    EXPECT_FALSE(go->returns);

    // What does not fit records nothing and raises nothing.
    const std::uint64_t generation = api_docs_generation();
    ASSERT_EQ(outcome(R"(
        __typed_doc()
        __typed_doc('globals/x')
        __typed_doc({path = ''})
        __typed_doc({path = 7})
    )"),
              "ok");
    EXPECT_EQ(api_docs_generation(), generation);
}

}  // namespace
}  // namespace vorn::scripting
