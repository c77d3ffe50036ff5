/*
 * Pins down how values cross between JSON, the ScriptValue tree and the Lua stack, and what is
 * lost on each crossing. The plain tests cover the JSON side and its helpers. The ValueTest ones
 * push a tree into a real VM and inspect it with a Lua snippet, or evaluate a snippet and pull its
 * result back into a tree. Much of the checking is about limits: caps on strings, keys, arrays and
 * objects, nesting depth, stack space, and numbers that are not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fmt/format.h"

#include <nlohmann/json.hpp>
#include "luau/api.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_reflect/json_value.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/script_value.hpp"

using namespace vorn::scripting;

namespace {

// Each test gets its own VM, so globals and stack contents don't carry over. The order of the
// members matters: L is read from vm, which must be constructed first.
struct ValueTest : ::testing::Test {
    vorn::luau::LuauVm vm = vorn::luau::LuauVm::create(0).value();
    lua_State* L = vm.main_state();

    // Runs `source` and leaves its first result on the stack.
    void eval(const char* source) {
        auto bytecode = vorn::luau::compile_source_default(source);
        ASSERT_TRUE(bytecode.ok()) << bytecode.error().display();
        ASSERT_TRUE(vorn::luau::load_bytecode(vm.state, "=eval", *bytecode).ok());
        // Called with no arguments and one result wanted, so the stack grows by a single slot even
        // if the chunk returns nothing; Lua fills in nil.
        auto ran = vm.state.pcall_with_traceback(0, 1);
        ASSERT_TRUE(ran.ok()) << ran.error().display();
    }
    // The value is read at index -1, where eval left it. The stack is emptied only after the
    // height check, so that a pull which leaves something behind is noticed and the next call
    // still starts clean.
    ScriptValue pull_of(const char* source, std::size_t cap = DEFAULT_STRING_CAP) {
        eval(source);
        const int top = lua_gettop(L);
        ScriptValue value = pull_script_value_with_cap(L, -1, cap);
        EXPECT_EQ(lua_gettop(L), top) << "the pull must leave the stack as found";
        lua_settop(L, 0);
        return value;
    }
    // Pushes `value`, hands it to `check` as the global `v`, and returns check's result text.
    std::string after_push(const ScriptValue& value, const char* check) {
        // A successful push must leave one value on top, because lua_setglobal pops just that one.
        // A null arrives as nil, which leaves `v` unset, and the snippet then sees nil.
        auto pushed = push_script_value(L, value);
        EXPECT_TRUE(pushed.ok()) << pushed.error();
        lua_setglobal(L, "v");
        auto result = vorn::luau::exec_string(vm, check);
        EXPECT_TRUE(result.ok());
        return result.ok() && *result ? **result : std::string("<none>");
    }
};

// The ring's WARN records containing `text`.
std::vector<std::string> warnings_with(const char* text) {
    vorn::log::LogQuery query;
    query.contains = text;
    query.level = 3;
    std::vector<std::string> messages;
    // A failed query gives an empty list, so a test that expects a warning fails on the
    // comparison. Each entry is returned as its type, a space and its message.
    auto entries = vorn::log::log_ring_query(query);
    if (entries.ok())
        for (const auto& entry : *entries)
            messages.push_back(entry.type + " " + entry.message);
    return messages;
}

ScriptObject object_of(std::initializer_list<std::pair<const std::string, ScriptValue>> entries) {
    return ScriptObject(entries);
}

}  // namespace

TEST(TruncateAtCharBoundary, CutsBackOverContinuationBytes) {
    // The cut moves back until it no longer falls inside a character. For "a\xC3\xA9" with a
    // maximum of 2, byte index 2 is a continuation byte, so the cut moves to index 1 and "a" is
    // left. In the last case index 3 is the start of "x", so the three bytes before it stay whole.
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"hello", 10, "hello"},
        {"hello", 3, "hel"},
        {"a\xC3\xA9", 2, "a"},    // é would be split
        {"\xE2\x82\xAC", 2, ""},  // € cut back to nothing
        {"\xE2\x82\xAC"
         "x",
         3, "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate_at_char_boundary(c.text, c.max), c.expected);
}

TEST(AssetRefFromMap, RecognisesTheThreeSpellings) {
    // The name is a number here, and a part that is not a string counts as absent instead of
    // spoiling the reference.
    EXPECT_EQ(asset_ref_from_map(object_of({{"__ref", "g1"}, {"type", "material"}, {"name", 3}})),
              (AssetRefValue{"g1", "material", std::nullopt}));
    // A string under "__asset_ref" is itself the guid; with true there, as in the next case, the
    // guid is taken from the "guid" key.
    EXPECT_EQ(asset_ref_from_map(object_of({{"__asset_ref", "g2"}})),
              (AssetRefValue{"g2", std::nullopt, std::nullopt}));
    EXPECT_EQ(asset_ref_from_map(object_of({{"__asset_ref", true}, {"guid", "g3"}, {"name", "n"}})),
              (AssetRefValue{"g3", std::nullopt, "n"}));
    // A false marker is no marker, and a "guid" key alone is not enough, so ordinary data that
    // happens to hold one stays a plain object.
    EXPECT_FALSE(asset_ref_from_map(object_of({{"__asset_ref", false}, {"guid", "g4"}})));
    EXPECT_FALSE(asset_ref_from_map(object_of({{"guid", "g5"}})));
}

TEST(ScriptValueFromJson, ConvertsEachShapeAndRecognisesAssetEnvelopesInRuleOrder) {
    const ScriptValue none;
    const auto text = [](const char* s) { return ScriptValue(std::string(s)); };
    const auto ref = [](const char* guid, std::optional<std::string> type = std::nullopt,
                        std::optional<std::string> name = std::nullopt) {
        return ScriptValue(AssetRefValue{guid, std::move(type), std::move(name)});
    };
    struct Case {
        const char* json;
        ScriptValue expected;
        const char* back;  // the JSON text the value converts back to
    };
    // Numbers are held as doubles, so 7 comes back as 7.0 and large integers are rounded:
    // 9007199254740993 is 2^53 + 1, which a double can't hold, and becomes 2^53. Keys come back in
    // byte order, which puts "B" before "__x" and "__x" before "a". An envelope is written back in
    // the "__ref" spelling whichever one it was read from.
    const Case cases[] = {
        {"null", none, "null"},
        {"true", ScriptValue(true), "true"},
        {"7", ScriptValue(7.0), "7.0"},
        {"-7", ScriptValue(-7.0), "-7.0"},
        {"7.5", ScriptValue(7.5), "7.5"},
        {"9007199254740993", ScriptValue(9007199254740992.0), "9.007199254740992e+15"},
        {"18446744073709551615", ScriptValue(18446744073709551615.0), "1.8446744073709552e+19"},
        {"{}", ScriptValue(ScriptObject{}), "{}"},
        {"[]", ScriptValue(ScriptArray{}), "[]"},
        {R"([1, "a", [null]])",
         ScriptValue(ScriptArray{ScriptValue(1.0), text("a"), ScriptValue(ScriptArray{none})}),
         R"([1.0,"a",[null]])"},
        // A strict envelope, as stored files hold it, reads as before.
        {R"({"__ref": "g1"})", ref("g1"), R"({"__ref":"g1"})"},
        {R"({"name": "Tree", "type": "model", "__ref": "g1"})", ref("g1", "model", "Tree"),
         R"({"__ref":"g1","name":"Tree","type":"model"})"},
        // Keys beside the envelope's are dropped.
        {R"({"__ref": "g1", "type": "mesh", "name": "Rock", "path": "/x"})",
         ref("g1", "mesh", "Rock"), R"({"__ref":"g1","name":"Rock","type":"mesh"})"},
        // A "__ref" that is no string does not end the search.
        {R"({"__ref": 5, "__asset_ref": "g2"})", ref("g2"), R"({"__ref":"g2"})"},
        {R"({"__asset_ref": true, "guid": "g3"})", ref("g3"), R"({"__ref":"g3"})"},
        {R"({"__asset_ref": true})", ScriptValue(ScriptObject{{"__asset_ref", ScriptValue(true)}}),
         R"({"__asset_ref":true})"},
        {R"({"__asset_ref": false, "guid": "g3"})",
         ScriptValue(ScriptObject{{"__asset_ref", ScriptValue(false)}, {"guid", text("g3")}}),
         R"({"__asset_ref":false,"guid":"g3"})"},
        {R"({"__ref": 5})", ScriptValue(ScriptObject{{"__ref", ScriptValue(5.0)}}),
         R"({"__ref":5.0})"},
        // A type or name that is no string counts as absent.
        {R"({"__ref": "g4", "type": 3})", ref("g4"), R"({"__ref":"g4"})"},
        {R"([{"__ref": "g5"}, 2])", ScriptValue(ScriptArray{ref("g5"), ScriptValue(2.0)}),
         R"([{"__ref":"g5"},2.0])"},
        {R"({"inner": {"__ref": "g2"}})", ScriptValue(ScriptObject{{"inner", ref("g2")}}),
         R"({"inner":{"__ref":"g2"}})"},
        {R"({"a": 1, "B": 2, "__x": 3})",
         ScriptValue(ScriptObject{
             {"B", ScriptValue(2.0)}, {"__x", ScriptValue(3.0)}, {"a", ScriptValue(1.0)}}),
         R"({"B":2.0,"__x":3.0,"a":1.0})"},
    };
    for (const auto& c : cases) {
        ScriptValue value =
            script_value_from_json(vorn::reflect::JsonValue(nlohmann::json::parse(c.json)));
        EXPECT_EQ(value, c.expected) << c.json;
        // Comparing the dumped text also catches changes in number format and key order, which
        // comparing parsed values could hide.
        EXPECT_EQ(script_value_to_json_value(value).get().dump(), c.back) << c.json;
    }
}

TEST(ScriptValueIntoJson, NonFiniteNumbersBecomeNull) {
    for (double n :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        // The type is checked and not the text, because nlohmann also dumps a number that is not
        // finite as null; the text alone couldn't tell the two apart.
        EXPECT_TRUE(script_value_to_json_value(ScriptValue(n)).get().is_null()) << n;
        EXPECT_EQ(script_value_to_json_value(ScriptValue(ScriptArray{ScriptValue(n)})).get().dump(),
                  "[null]");
    }
}

TEST_F(ValueTest, PushCapsArraysObjectsAndStrings) {
    // The log ring is shared by the whole process, so warnings from earlier tests would otherwise
    // join the exact lists compared below.
    vorn::log::log_ring_clear();
    ScriptArray big(PUSH_ARRAY_CAP + 1, ScriptValue(1));
    EXPECT_EQ(after_push(big, "return #v"), "262144");
    EXPECT_EQ(
        warnings_with("Truncating JSON array"),
        std::vector<std::string>{
            "SCRIPT [Scripting] Truncating JSON array for Lua push (262145 -> 262144 items)"});

    ScriptObject many;
    // The padding to four digits makes the key order match the number order. The first 4096 keys
    // are k0000 to k4095, so k4096 is the first one dropped.
    for (int i = 0; i < 5000; ++i)
        many[fmt::format("k{:04}", i)] = i;
    EXPECT_EQ(after_push(many,
                         "local n = 0 for _ in pairs(v) do n += 1 end "
                         "return n .. ' ' .. tostring(v.k4095) .. ' ' .. tostring(v.k4096)"),
              "4096 4095 nil");
    EXPECT_EQ(warnings_with("Truncating JSON object"),
              std::vector<std::string>{
                  "SCRIPT [Scripting] Truncating JSON object for Lua push (5000 -> 4096 keys)"});

    std::string long_text(69'999, 'a');
    long_text += "\xC3\xA9";  // byte 65,536 is not touched; the cut is plain
    EXPECT_EQ(after_push(ScriptValue(long_text), "return #v"), "65536");
    // The two bytes of é are the 65,536th and 65,537th. Cutting at the cap would leave half of it,
    // so the result is one byte shorter, 65,535.
    std::string split(65'535, 'a');
    split += "\xC3\xA9xyz";  // é straddles the cap
    EXPECT_EQ(after_push(ScriptValue(split), "return #v"), "65535");
    EXPECT_EQ(warnings_with("Truncating JSON string").size(), 2u);
}

TEST_F(ValueTest, PushShapesOfEachVariant) {
    // Nulls in an array keep the later items at their own index instead of moving them up. A
    // reference arrives as a plain table without a metatable, and its absent parts are not set at
    // all: "1gnil" reads as one key, guid "g", no metatable.
    struct Case {
        const char* name;
        ScriptValue value;
        const char* check;
        const char* expected;
    } cases[] = {
        {"null", ScriptValue(), "return tostring(v)", "nil"},
        {"number stays a float", ScriptValue(3), "return typeof(v) .. ' ' .. tostring(v)",
         "number 3"},
        {"empty array", ScriptArray{}, "return typeof(v) .. ' ' .. tostring(next(v))", "table nil"},
        {"empty object", ScriptObject{}, "return typeof(v) .. ' ' .. tostring(next(v))",
         "table nil"},
        {"nulls leave holes", ScriptArray{1, ScriptValue(), 3},
         "return tostring(v[2]) .. ' ' .. v[3]", "nil 3"},
        {"ref with guid only", AssetRefValue{"g", std::nullopt, std::nullopt},
         "local n = 0 for _ in pairs(v) do n += 1 end return n .. v.__ref .. "
         "tostring(getmetatable(v))",
         "1gnil"},
        {"ref with all parts", AssetRefValue{"g", "material", "stone"},
         "local n = 0 for _ in pairs(v) do n += 1 end return n .. v.__ref .. v.type .. v.name",
         "3gmaterialstone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(after_push(c.value, c.check), c.expected) << c.name;
}

TEST_F(ValueTest, KeysEqualInTheirFirst1024BytesCollapse) {
    // The stem alone fills the key cap, so both keys are cut to the same text and the second write
    // replaces the first: one key is left, holding 2.
    const std::string stem(PUSH_KEY_CAP, 'k');
    ScriptObject object{{stem + "a", 1}, {stem + "b", 2}};
    EXPECT_EQ(after_push(object,
                         "local n, last = 0, nil for _, x in pairs(v) do n += 1 last = x end "
                         "return n .. ' ' .. last"),
              "1 2");
}

TEST_F(ValueTest, PushRefusesNonFiniteNumbersAtAnyDepth) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double number : bad) {
        // The bad number sits three containers down, so the error has to travel back out through
        // an object, an array and another object.
        const ScriptValue nested = ScriptObject{{"a", ScriptArray{1, ScriptObject{{"b", number}}}}};
        for (const ScriptValue* value : {&nested}) {
            auto pushed = push_script_value(L, *value);
            ASSERT_FALSE(pushed.ok());
            EXPECT_EQ(pushed.error(), "Invalid number");
            // Clears whatever the failed push left, so the next round starts from an empty stack.
            // The flat case below is stricter: a refused plain number must itself leave nothing.
            lua_settop(L, 0);
        }
        auto flat = push_script_value(L, ScriptValue(number));
        ASSERT_FALSE(flat.ok());
        EXPECT_EQ(flat.error(), "Invalid number");
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

TEST_F(ValueTest, PushNearTheStackLimitPushesNothing) {
    // The thread stays on L's stack for the whole test; that reference keeps it from being garbage
    // collected until L is cleared at the end.
    lua_State* thread = lua_newthread(L);
    // fill the thread's stack to within a few slots of the VM's limit
    ASSERT_TRUE(lua_checkstack(thread, 999'990));
    lua_settop(thread, 999'995);
    auto pushed = push_script_value(thread, ScriptArray{1, 2});
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), "lua stack overflow while pushing ScriptValue");
    // The height is unchanged, so a caller that gets this error has nothing to pop.
    EXPECT_EQ(lua_gettop(thread), 999'995);
    lua_settop(thread, 0);
    lua_settop(L, 0);
}

TEST_F(ValueTest, PushOfAVeryDeepTreeFailsInsteadOfOverflowingTheNativeStack) {
    // Nested by moves: a braced list would copy the whole tree at every level, a copy as deep
    // as the tree itself.
    ScriptValue deep = ScriptArray{};
    for (int i = 0; i < 5000; ++i) {
        ScriptArray outer;
        outer.push_back(std::move(deep));
        deep = ScriptValue(std::move(outer));
    }
    auto pushed = push_script_value(L, deep);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), "lua stack overflow while pushing ScriptValue");
    lua_settop(L, 0);
    // unwind the tree iteratively so that its destruction stays shallow too
    while (auto* items = std::get_if<ScriptArray>(&deep.data)) {
        if (items->empty()) break;
        // The child is moved out into a local first: assigning it to `deep` directly would destroy
        // the array that holds it during the assignment.
        ScriptValue inner = std::move(items->front());
        deep = std::move(inner);
    }
}

TEST_F(ValueTest, PullShapes) {
    // A table comes back as an array only when its keys run from 1 without holes; otherwise it is
    // an object with its keys turned to text, so {10, 20, nil, 40} has "1", "2" and "4". An empty
    // table counts as an array. A function in an object loses its key, but in an array it becomes
    // null so that later items keep their place. Boolean keys are dropped. Strings end at the
    // first NUL, and an invalid UTF-8 byte becomes U+FFFD.
    struct Case {
        const char* source;
        ScriptValue expected;
    } cases[] = {
        {"return {10, 20, 30}", ScriptArray{10, 20, 30}},
        {"return {}", ScriptArray{}},
        {"return {10, 20, nil, 40}", ScriptObject{{"1", 10}, {"2", 20}, {"4", 40}}},
        {"return {1, 2, x = 3}", ScriptObject{{"1", 1}, {"2", 2}, {"x", 3}}},
        {"local t = {'int'} t['1'] = 'str' return t", ScriptObject{{"1", "str"}}},
        {"return {a = 1, f = print}", ScriptObject{{"a", 1}}},
        {"return {1, print}", ScriptArray{1, ScriptValue()}},
        {"return {[0] = 'z', [-2] = 'm', [2.5] = 'h', [true] = 'b'}",
         ScriptObject{{"0", "z"}, {"-2", "m"}, {"2.5", "h"}}},
        {"return {[1e-7] = 1}", ScriptObject{{"0.0000001", 1}}},
        {"return {__ref = 'g', type = 'material', extra = 1}",
         AssetRefValue{"g", "material", std::nullopt}},
        {"return 0/0", ScriptValue()},
        {"return math.huge", ScriptValue()},
        {"return 'a\\0b'", ScriptValue("a")},
        {"return 'x\\255y'", ScriptValue("x\xEF\xBF\xBDy")},
        {"return print", ScriptValue()},
        {"return coroutine.create(print)", ScriptValue()},
        {"return vector.create(1, 2, 3)", ScriptValue()},
        {"return buffer.create(4)", ScriptValue()},
        {"return true", ScriptValue(true)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pull_of(c.source), c.expected) << c.source;
}

TEST_F(ValueTest, PullNestingDeeperThan64BecomesAMarker) {
    ScriptValue value =
        pull_of("local t = {} local root = t for i = 1, 70 do t.c = {} t = t.c end return root");
    const ScriptValue* at = &value;
    // The root is depth 0, so 65 steps check the tables at depths 0 to 64 and end on the child at
    // depth 65. That one is the marker text, and the tables below it are not pulled.
    for (int level = 0; level < 65; ++level) {
        ASSERT_NE(at->as_object(), nullptr) << level;
        at = &at->as_object()->at("c");
    }
    EXPECT_EQ(*at, ScriptValue("<max_depth>"));
}

TEST_F(ValueTest, PullOfALongArrayDegradesToAnObject) {
    ScriptValue value = pull_of("local t = table.create(300000, 1) return t");
    // A list this long is not cut to a shorter array: it becomes an object, and the object cap
    // then limits how many of the 300,000 entries survive.
    ASSERT_NE(value.as_object(), nullptr);
    EXPECT_EQ(value.as_object()->size(), PULL_OBJECT_CAP);
}

TEST_F(ValueTest, PullCutsStringsToTheCallersCap) {
    // The same 70,000 bytes are cut to 65,536 under the default cap and come through whole under
    // the large one.
    EXPECT_EQ(pull_of("return string.rep('a', 70000)"), ScriptValue(std::string(65'536, 'a')));
    EXPECT_EQ(pull_of("return string.rep('a', 70000)", LARGE_STRING_CAP),
              ScriptValue(std::string(70'000, 'a')));
}

TEST_F(ValueTest, TransformProxiesPullAsTheirComponents) {
    // The proxy tables hold no components of their own, so these are read through __index, chosen
    // by the __type name. When a component is missing (no z in the third case) or __index raises
    // an error, the pull falls back to the table's raw fields and the error does not escape. An
    // unlisted __type is pulled as an ordinary table.
    struct Case {
        const char* source;
        ScriptValue expected;
    } cases[] = {
        {"return setmetatable({}, {__type = 'PositionProxy', __index = function(_, k) return ({x = "
         "1, y = 2, z = 3})[k] end})",
         ScriptObject{{"x", 1}, {"y", 2}, {"z", 3}}},
        {"return setmetatable({}, {__type = 'RotationProxy', __index = function(_, k) return ({x = "
         "0, y = 0, z = 0, w = 1})[k] end})",
         ScriptObject{{"w", 1}, {"x", 0}, {"y", 0}, {"z", 0}}},
        {"return setmetatable({raw = 5}, {__type = 'PositionProxy', __index = function(_, k) "
         "return ({x = 1, y = 2})[k] end})",
         ScriptObject{{"raw", 5}}},
        {"return setmetatable({raw = 6}, {__type = 'PositionProxy', __index = function() "
         "error('no') end})",
         ScriptObject{{"raw", 6}}},
        {"return setmetatable({raw = 7}, {__type = 'OtherProxy'})", ScriptObject{{"raw", 7}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pull_of(c.source), c.expected) << c.source;
}

TEST_F(ValueTest, RoundTripThroughLuau) {
    // Holds only shapes that survive both ways. A null in a list would leave a hole and could come
    // back as an object, and an empty object would come back as an empty array.
    const ScriptValue value = ScriptObject{
        {"list", ScriptArray{1, "two", true}},
        {"nested", ScriptObject{{"deep", ScriptArray{ScriptObject{{"k", 0.5}}}}}},
        {"ref", AssetRefValue{"abc", "mesh", "rock"}},
    };
    ASSERT_TRUE(push_script_value(L, value).ok());
    EXPECT_EQ(pull_script_value_with_cap(L, -1, DEFAULT_STRING_CAP), value);
    lua_settop(L, 0);
}
