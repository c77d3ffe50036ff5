#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/record.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>

#include "callback_fixture.hpp"

#include "reflect_probe.hpp"

const vorn::reflect::TypeInfo& vorn::reflect::Reflect<reflect_probe::Gauge>::info() {
    static const TypeInfo info = StructBuilder<reflect_probe::Gauge>("reflect_probe::Gauge")
                                     .field<&reflect_probe::Gauge::level>("level")
                                     .field<&reflect_probe::Gauge::notches>("notches")
                                     .field<&reflect_probe::Gauge::offset>("offset")
                                     .with_default()
                                     .build();
    return info;
}
const vorn::reflect::TypeInfo& vorn::reflect::Reflect<reflect_probe::Badge>::info() {
    static const TypeInfo info = TupleStructBuilder<reflect_probe::Badge>("reflect_probe::Badge")
                                     .element<&reflect_probe::Badge::text>()
                                     .build();
    return info;
}
const vorn::reflect::TypeInfo& vorn::reflect::Reflect<reflect_probe::Mood>::info() {
    static const TypeInfo info = EnumBuilder<reflect_probe::Mood>("reflect_probe::Mood")
                                     .variant("Calm")
                                     .variant("Angry")
                                     .build();
    return info;
}
const vorn::reflect::TypeInfo& vorn::reflect::Reflect<reflect_probe::Active>::info() {
    static const TypeInfo info =
        StructBuilder<reflect_probe::Active>("reflect_probe::Active").with_default().build();
    return info;
}

namespace vorn::engine::testing {
namespace {

namespace sc = ::vorn::scripting;
using nlohmann::json;
using reflect_probe::Badge;
using reflect_probe::Gauge;
using reflect_probe::Mood;
using vorn::reflect::JsonValue;

class ReflectCallbacks : public CallbackTest {
  protected:
    void SetUp() override {
        CallbackTest::SetUp();
        vorn::reflect::ReflectRegistry registry;
        registry.register_native_component<Gauge>(world, true);
        registry.register_native_component<Badge>(world, false);
        registry.register_native_component<Mood>(world, false);
        registry.register_native_component<reflect_probe::Active>(world, true);
        world.insert_resource(std::move(registry));
    }
    sc::ReflectCallbackTable table = reflect_callback_table(&context);
    std::optional<json> field(std::string_view id, std::string_view component,
                              std::string_view name) {
        auto value = table.get_field(&context, id, component, name);
        if (!value) return std::nullopt;
        return value->get();
    }
    bool set(std::string_view id, std::string_view component, std::string_view name, json value) {
        JsonValue boxed(std::move(value));
        return table.set_field(&context, id, component, name, &boxed);
    }
};

TEST_F(ReflectCallbacks, GetFieldReadsByTheComponentsKind) {
    auto e = add("e");
    put(e, Gauge{2.5f, 7, glm::vec3(1, 2, 3)});
    put(e, Badge{"gold"});
    put(e, Mood::Angry);
    EXPECT_EQ(field("e", "Gauge", "notches"), json(7));
    EXPECT_EQ(field("e", "Gauge", "nope"), std::nullopt);
    EXPECT_EQ(field("e", "Badge", "0"), json("gold"));
    EXPECT_EQ(field("e", "Badge", "+0"), json("gold"));
    EXPECT_EQ(field("e", "Badge", "x"), std::nullopt);
    EXPECT_EQ(field("e", "Badge", "1"), std::nullopt);
    EXPECT_EQ(field("e", "Mood", "anything"), field("e", "Mood", ""));
    EXPECT_TRUE(field("e", "Mood", "anything").has_value());
    EXPECT_EQ(field("e", "Unregistered", "x"), std::nullopt);
    EXPECT_EQ(field("nobody", "Gauge", "level"), std::nullopt);
    EXPECT_TRUE(logs.empty());
}

TEST_F(ReflectCallbacks, SchemaListsRecordFieldsWithTheLastSegmentOfTheirTypes) {
    auto gauge = table.schema(&context, "Gauge");
    ASSERT_TRUE(gauge);
    ASSERT_EQ(gauge->size(), 3u);
    EXPECT_EQ((*gauge)[0].name, "level");
    EXPECT_EQ((*gauge)[2].name, "offset");
    EXPECT_EQ((*gauge)[2].type.find("::"), std::string::npos);
    auto badge = table.schema(&context, "Badge");
    ASSERT_TRUE(badge);
    EXPECT_EQ((*badge)[0].name, "0");
    EXPECT_EQ(table.schema(&context, "Mood"), std::nullopt);
    EXPECT_EQ(table.schema(&context, "Active"), std::vector<sc::ReflectSchemaEntry>{});
    EXPECT_EQ(table.schema(&context, "Nothing"), std::nullopt);
}

TEST_F(ReflectCallbacks, ComponentListsAndSnapshotsAreAbsentRatherThanEmpty) {
    auto e = add("e");
    put(e, Gauge{});
    put(e, Badge{"b"});
    add_bare("plain");
    auto names = table.entity_components(&context, "e");
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"Badge", "Gauge"}));
    EXPECT_EQ(table.entity_components(&context, "plain"), std::nullopt);
    auto snap = table.snapshot(&context, "e");
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->get().contains("Badge"));
    EXPECT_EQ(snap->get()["Gauge"]["notches"], json(3));
    EXPECT_EQ(table.snapshot(&context, "plain"), std::nullopt);
    auto types = table.registered_types(&context);
    EXPECT_EQ(types.size(), 4u);
}

TEST_F(ReflectCallbacks, EntitiesWithNeedsEveryNameRegisteredAndAnEntityId) {
    auto a = add("a");
    auto b = add("b");
    put(a, Gauge{});
    put(a, Badge{});
    put(b, Gauge{});
    world.spawn(Gauge{}, Badge{});  // no EntityId: never listed
    const std::string_view both[] = {"Gauge", "Badge"};
    EXPECT_EQ(table.entities_with(&context, both, 2), std::vector<std::string>{"a"});
    const std::string_view one[] = {"Gauge"};
    auto gauges = table.entities_with(&context, one, 1);
    std::sort(gauges.begin(), gauges.end());
    EXPECT_EQ(gauges, (std::vector<std::string>{"a", "b"}));
    const std::string_view mixed[] = {"Gauge", "Unknown"};
    EXPECT_TRUE(table.entities_with(&context, mixed, 2).empty());
    EXPECT_TRUE(table.entities_with(&context, both, 0).empty());
}

TEST_F(ReflectCallbacks, ADespawnedEntityStillResolvesButItsReadsAreCaughtFailures) {
    auto e = add("e");
    put(e, Gauge{});
    ASSERT_TRUE(world.despawn(e));
    EXPECT_TRUE(table.entity_exists(&context, "e"));
    EXPECT_EQ(table.snapshot(&context, "e"), std::nullopt);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("ERROR [VTABLE] panic caught in reflect::snapshot: Entity ", 0), 0u);
    EXPECT_NE(logs[0].find(" does not exist"), std::string::npos);
    EXPECT_EQ(log::take_captured_errors().size(), 1u);
    EXPECT_FALSE(table.entity_exists(&context, "never"));
}

TEST_F(ReflectCallbacks, SetFieldWritesStructFieldsAndNamesEveryRefusal) {
    auto e = add("e");
    put(e, Gauge{});
    put(e, Badge{"old"});
    add_bare("bare");
    EXPECT_TRUE(set("e", "Gauge", "level", 9.5));
    EXPECT_EQ(world.get<Gauge>(e)->level, 9.5f);
    EXPECT_TRUE(set("e", "Gauge", "offset", json::array({1, 2, 3})));
    EXPECT_EQ(world.get<Gauge>(e)->offset, glm::vec3(1, 2, 3));
    EXPECT_TRUE(logs.empty());

    struct Case {
        const char* id;
        const char* component;
        const char* field;
        std::string logged;  // empty: refused silently
    };
    const auto gauge_id =
        world.resource<vorn::reflect::ReflectRegistry>()->component_id_by_name("Gauge")->value;
    const Case cases[] = {
        {"ghost", "Gauge", "level", "ERROR [reflect.set] entity 'ghost' not found in frame cache"},
        {"e", "Nope", "level", "ERROR [reflect.set] component 'Nope' not in reflect registry"},
        {"bare", "Gauge", "level",
         "ERROR [reflect.set] entity 'bare' does not have component 'Gauge' "
         "(component_id=ComponentId(" +
             std::to_string(gauge_id) + "))"},
        {"e", "Badge", "0", ""},
        {"e", "Gauge", "missing", ""},
    };
    for (const auto& c : cases) {
        logs.clear();
        EXPECT_FALSE(set(c.id, c.component, c.field, 1)) << c.id << " " << c.component;
        if (c.logged.empty()) {
            EXPECT_TRUE(logs.empty()) << c.component << "." << c.field;
        } else {
            EXPECT_EQ(logs, std::vector<std::string>{c.logged});
        }
    }
    EXPECT_EQ(world.get<Badge>(e)->text, "old");
}

TEST_F(ReflectCallbacks, NativeInsertReportsComponentsThatCannotBeInserted) {
    auto e = add("e");
    JsonValue data(json{{"level", 4}});
    EXPECT_TRUE(table.native_insert(&context, "e", "Gauge", &data));
    EXPECT_EQ(world.get<Gauge>(e)->level, 4.0f);
    EXPECT_FALSE(table.native_insert(&context, "e", "Badge", &data));
    EXPECT_EQ(logs, std::vector<std::string>{"ERROR [native_insert] 'Badge' on 'e' failed: "
                                             "Component 'Badge' is not registered as insertable"});
    logs.clear();
    EXPECT_FALSE(table.native_insert(&context, "ghost", "Gauge", &data));
    EXPECT_TRUE(logs.empty());
}

TEST_F(ReflectCallbacks, NativeInsertManyCountsTheInsertsThatLanded) {
    add("a");
    add("b");
    JsonValue data(json::object());
    const std::string_view ids[] = {"a", "ghost", "b"};
    EXPECT_EQ(table.native_insert_many(&context, ids, 3, "Gauge", &data), 2u);
    EXPECT_EQ(table.native_insert_many(&context, ids, 3, "Badge", &data), 0u);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(reflect_callback_table(nullptr).native_insert_many(nullptr, ids, 3, "Gauge", &data),
              0u);
}

TEST_F(ReflectCallbacks, NativeRemoveRunsTheHandlerAndRestoresTheImpliedCacheDefault) {
    auto e = add("e");
    put(e, reflect_probe::Active{});
    sc::ScriptObject row{{"id", sc::ScriptValue(std::string("e"))},
                         {"active", sc::ScriptValue(false)}};
    sc::entity_cache_replace(sc::ScriptArray{sc::ScriptValue(row)});
    EXPECT_TRUE(apply_script_mutation(world, sc::NativeRemove{"e", "Active"}));
    EXPECT_FALSE(world.has<reflect_probe::Active>(e));
    auto active = sc::entity_cache_field("e", "active");
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, sc::ScriptValue(true));
    EXPECT_TRUE(logs.empty());
    // Done with at once, to no effect, and said.
    EXPECT_TRUE(apply_script_mutation(world, sc::NativeRemove{"e", "NoHandler"}));
    EXPECT_TRUE(apply_script_mutation(world, sc::NativeRemove{"ghost", "Gauge"}));
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "ERROR [native] remove 'NoHandler' from 'e' failed: Component "
                        "'NoHandler' is not registered",
                        "WARN [native] remove 'Gauge': entity 'ghost' not found"}));
    sc::entity_cache_replace({});
}

TEST_F(ReflectCallbacks, EverySlotWithoutAContextGivesItsDefault) {
    auto nulls = reflect_callback_table(nullptr);
    JsonValue data;
    const std::string_view names[] = {"Gauge"};
    EXPECT_FALSE(nulls.get_field(nullptr, "e", "Gauge", "level"));
    EXPECT_FALSE(nulls.set_field(nullptr, "e", "Gauge", "level", &data));
    EXPECT_FALSE(nulls.schema(nullptr, "Gauge"));
    EXPECT_FALSE(nulls.entity_components(nullptr, "e"));
    EXPECT_FALSE(nulls.entity_exists(nullptr, "e"));
    EXPECT_TRUE(nulls.registered_types(nullptr).empty());
    EXPECT_FALSE(nulls.snapshot(nullptr, "e"));
    EXPECT_FALSE(nulls.native_insert(nullptr, "e", "Gauge", &data));
    EXPECT_TRUE(nulls.entities_with(nullptr, names, 1).empty());
    EXPECT_EQ(logs.size(), 9u);
    EXPECT_EQ(logs[0],
              "ERROR [VTABLE] null context pointer in reflect::get_field — returning default");
}

}  // namespace
}  // namespace vorn::engine::testing
