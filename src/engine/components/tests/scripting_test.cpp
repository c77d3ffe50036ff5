/*
 * Exercises the script component list both through its own add, find and remove operations and
 * through reflection, where JSON or dynamic values are applied to it. Both routes have to keep
 * instance ids unique, and a refused change must leave the list as it was. The remaining tests
 * cover fields kept out of the read-out, the spelling rules for hook type names, and building or
 * cloning hook records.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vorn_reflect/dynamic.hpp>
#include <vorn_reflect/json.hpp>
#include <vorn_reflect/operations.hpp>
#include <vorn_reflect/registry.hpp>

#include "vorn_components/scripting.hpp"

using namespace vorn::reflect;
using namespace vorn::engine::components::scripting;
using nlohmann::json;

namespace {

// Door has data and no instance name, Lamp a name and no data. The fixed ids sc_a and sc_b let the
// tests build collisions on purpose.
ScriptComponents two_entries() {
    ScriptComponents list;
    list.add_with_instance_id("Door", std::nullopt, "sc_a", JsonValue(json{{"open", true}}));
    list.add_with_instance_id("Lamp", std::string("left"), "sc_b", std::nullopt);
    return list;
}

TEST(ScriptComponents, AddOperationsKeepIdsUnique) {
    ScriptComponents list = two_entries();
    // sc_a is taken by Door, so this add changes nothing: the existing entry wins.
    list.add_with_instance_id("Other", std::nullopt, "sc_a", JsonValue(json(1)));
    ASSERT_EQ(list.instances.size(), 2u);
    EXPECT_EQ(list.instances[0].type_name, "Door");
    EXPECT_TRUE(list.instances[0].enabled);
    EXPECT_FALSE(list.instances[0].dirty);

    std::string generated = list.add_with_data("Fan", std::nullopt, std::nullopt);
    // The 19 characters are the 3 of "sc_" plus 16 lowercase hex digits.
    ASSERT_EQ(generated.size(), 19u) << generated;
    EXPECT_EQ(generated.substr(0, 3), "sc_");
    EXPECT_TRUE(std::all_of(generated.begin() + 3, generated.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
    })) << generated;
    EXPECT_NE(list.add_with_data("Pump", std::nullopt, std::nullopt), generated);
    // A second add of the type Fan returns the first id, even with another name and other data, so
    // the list ends at 4 entries: Door, Lamp, Fan and Pump.
    EXPECT_EQ(list.add_with_data("Fan", std::string("other"), JsonValue(json(2))), generated);
    EXPECT_EQ(list.instances.size(), 4u);

    ASSERT_TRUE(list.find_by_type("Lamp", std::string_view("left")));
    EXPECT_FALSE(list.find_by_type("Lamp", std::string_view("right")));
    auto removed = list.remove_by_type("Door");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->instance_id, "sc_a");
    EXPECT_FALSE(list.remove_by_type("Door"));
}

// A duplicate instance id is refused whichever way it arrives, and the list stays whole.
TEST(ScriptComponents, DuplicateIdsAreRefusedThroughReflection) {
    ScriptComponents list = two_entries();
    json entry = {{"instance_id", "sc_b"}, {"type_name", "Copy"}, {"instance_name", nullptr},
                  {"enabled", true},       {"dirty", false},      {"execution_order", 0}};
    // Snapshot to compare with after the refused apply, so a partly applied list would show.
    json before = reflect_to_json(reflect(list));
    json instances = before["instances"];
    instances.push_back(entry);
    EXPECT_FALSE(apply_json_to_reflect(field_by_name(reflect(list), "instances"), instances));
    EXPECT_EQ(reflect_to_json(reflect(list)), before);

    ScriptComponents source = two_entries();
    // Pushing straight into the vector skips the id check, which gives a source that holds sc_a
    // twice.
    source.instances.push_back(
        ScriptComponentEntry{"sc_a", "Copy", std::nullopt, true, false, 0, std::nullopt});
    ScriptComponents target = two_entries();
    Value dynamic = to_dynamic(reflect(source));
    auto applied = apply_from(reflect(target), dynamic.ref());
    ASSERT_FALSE(applied);
    EXPECT_EQ(target.instances.size(), 2u);

    ScriptComponentEntry copy{"sc_a", "Copy", std::nullopt, true, false, 0, std::nullopt};
    Ref entries = field_by_name(reflect(list), "instances");
    EXPECT_FALSE(list_push(entries, reflect(copy)));
    EXPECT_FALSE(list_insert(entries, 0, to_dynamic(reflect(copy)).ref()));
    EXPECT_EQ(list.instances.size(), 2u);

    // The same payload with a free id is accepted, so the refusal above came from the id alone.
    instances.back()["instance_id"] = "sc_c";
    ASSERT_TRUE(apply_json_to_reflect(field_by_name(reflect(list), "instances"), instances));
    EXPECT_EQ(list.instances.size(), 3u);
}

TEST(ScriptComponents, ReadOutNeverShowsTheKeptOutFields) {
    ScriptComponents list = two_entries();
    json out = reflect_to_json(reflect(list));
    // Compared as text; nlohmann::json keeps object keys sorted, so the order is stable. The entry
    // does hold init_data, yet no such key appears.
    EXPECT_EQ(
        out["instances"][0].dump(),
        R"({"dirty":false,"enabled":true,"execution_order":0,"instance_id":"sc_a","instance_name":null,"type_name":"Door"})");
    Value dynamic = to_dynamic(reflect(list.instances[0]));
    Value rebuilt = from_reflected(type_info_of<ScriptComponentEntry>(), dynamic.ref());
    ASSERT_TRUE(rebuilt);
    // The {"open":true} given to Door is lost on the way through a dynamic value.
    EXPECT_FALSE(rebuilt.get<ScriptComponentEntry>()->init_data.has_value());

    LuaComponents lua;
    lua.components["a"] = JsonValue(json(1));
    EXPECT_EQ(reflect_to_json(reflect(lua)), json::object());
    Attributes attributes;
    attributes.data["speed"] = JsonValue(json(3));
    EXPECT_EQ(reflect_to_json(reflect(attributes)), json::object());
    EXPECT_FALSE(apply_json_to_reflect(reflect(attributes), json{{"data", 1}}));
}

TEST(ScriptComponents, ApplyingAShorterListKeepsTheRest) {
    ScriptComponents target = two_entries();
    target.add_with_instance_id("Third", std::nullopt, "sc_c", std::nullopt);
    ScriptComponents source = two_entries();
    source.instances[0].enabled = false;
    // Entries are applied by position: the two source entries update indexes 0 and 1, and index 2
    // keeps sc_c.
    ASSERT_TRUE(apply_from(reflect(target), to_dynamic(reflect(source)).ref()));
    ASSERT_EQ(target.instances.size(), 3u);
    EXPECT_FALSE(target.instances[0].enabled);
    EXPECT_EQ(target.instances[2].instance_id, "sc_c");
}

TEST(HookType, NamesAreExactThroughReflectionAndLenientFromJson) {
    struct Case {
        const char* variant;
        bool applies;
    };
    // Reflection wants the exact variant name, so "select" fails like the unknown "Jump", while
    // the JSON route below accepts "collisionstart" for CollisionStart.
    for (auto [variant, applies] :
         {Case{"Hover", true}, Case{"select", false}, Case{"Jump", false}}) {
        HookType type = HookType::Select;
        auto result = apply_from(reflect(type), reflect(DynamicEnum::unit(variant)));
        EXPECT_EQ(result.ok(), applies) << variant;
        if (!applies) {
            EXPECT_EQ(result.error().name(), "UnknownVariant");
            EXPECT_EQ(type, HookType::Select);
        }
    }
    HookType type = HookType::Select;
    ASSERT_TRUE(apply_json_to_reflect(reflect(type), "collisionstart"));
    EXPECT_EQ(type, HookType::CollisionStart);
    EXPECT_EQ(hook_type_handler_name(type), "collision_start");
}

TEST(HookEvent, BuiltFromReflectionCarriesNullData) {
    DynamicStruct source;
    source.insert("entity_id", std::string("e-1"));
    source.insert("hook_type", DynamicEnum::unit("Hover"));
    Value built = from_reflected(type_info_of<HookEvent>(), reflect(source));
    ASSERT_TRUE(built);
    EXPECT_EQ(built.get<HookEvent>()->hook_type, HookType::Hover);
    // The source has no data entry; the build still succeeds and leaves it null.
    EXPECT_TRUE(built.get<HookEvent>()->data.is_null());

    source.insert("hook_type", DynamicEnum::unit("Jump"));
    // An unknown variant in one field fails the whole build.
    EXPECT_FALSE(from_reflected(type_info_of<HookEvent>(), reflect(source)));
}

TEST(EntityHooks, ClonesEqual) {
    EntityHooks hooks;
    hooks.on_select = "onPick";
    auto cloned = clone_reflected(reflect(hooks));
    ASSERT_TRUE(cloned);
    EXPECT_EQ(reflected_equals(cloned->ref(), reflect(hooks)), Equality::Equal);
}

}  // namespace
