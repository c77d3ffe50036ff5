#include <nlohmann/json.hpp>
#include <vorn_engine/substrate/bindings.hpp>
#include <vorn_engine/substrate_state.hpp>

#include "batch_fixture.hpp"

namespace vorn::engine::substrate::testing {
namespace {

using nlohmann::json;
using substrate_probe::Mover;
using substrate_probe::Tag;

class Bindings : public SubstrateWorld {
  protected:
    void SetUp() override {
        SubstrateWorld::SetUp();
        world.insert_resource(SubstrateState{});
    }
    SubstrateState& state() { return *world.resource_mut<SubstrateState>(); }
    std::uint64_t bind(std::string_view id, std::string_view component, std::string_view field,
                       std::string_view mode = "") {
        auto bound = bind_field(world, id, component, field, mode);
        EXPECT_TRUE(bound) << (bound ? "" : bound.error());
        return bound ? *bound : 0;
    }
    std::uint64_t bind_list(std::vector<std::string_view> ids) {
        return bind_entities(world, state(), ids);
    }
};

TEST_F(Bindings, ModesParseCaseInsensitively) {
    const std::pair<std::string_view, BindingMode> cases[] = {
        {"r", BindingMode::Read},
        {"READ", BindingMode::Read},
        {"w", BindingMode::Write},
        {"Write", BindingMode::Write},
        {"", BindingMode::ReadWrite},
        {"rw", BindingMode::ReadWrite},
        {"readwrite", BindingMode::ReadWrite},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(parse_binding_mode(text), mode) << text;
    auto e = add("a");
    const auto id = bind("a", "Transform", "translation", "READ");
    EXPECT_EQ(state().field_bindings.at(id).mode, BindingMode::Read);
    EXPECT_EQ(state().field_bindings.at(id).entity, e);
}

TEST_F(Bindings, BindRefusesWithTheReasonInWords) {
    add("a");
    struct Case {
        std::string_view id, component;
        std::string message;
    };
    const Case cases[] = {
        {"nobody", "Transform", "entity 'nobody' not found in world"},
        {"a", "Mover", "component 'Mover' not on entity 'a'"},
        {"a", "Unknown", "component 'Unknown' not on entity 'a'"},
    };
    for (const auto& c : cases) {
        auto bound = bind_field(world, c.id, c.component, "x", "rw");
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error(), c.message);
    }
    world.remove_resource<SubstrateState>();
    auto bound = bind_field(world, "a", "Transform", "translation", "");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), "SubstrateState resource not installed");
    EXPECT_FALSE(field_binding_valid(world, 1));
    EXPECT_FALSE(field_binding_get(world, 1));
}

TEST_F(Bindings, GetAndSetGoThroughTheReflectedField) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, Mover{}));
    const auto speed = bind("a", "Mover", "speed", "r");
    const auto missing = bind("a", "Mover", "no_such_field");
    EXPECT_EQ(field_binding_get(world, speed), json(0.0));
    // A read-mode binding still writes: the mode is kept, not enforced.
    const auto before = world.component_ticks(e, *world.component_id<Mover>())->changed;
    world.increment_change_tick();
    EXPECT_TRUE(field_binding_set(world, speed, json(2.5)));
    EXPECT_NE(world.component_ticks(e, *world.component_id<Mover>())->changed, before);
    EXPECT_EQ(world.get<Mover>(e)->speed, 2.5f);
    EXPECT_FALSE(field_binding_set(world, speed, json("fast")));
    EXPECT_FALSE(field_binding_get(world, missing));
    EXPECT_FALSE(field_binding_set(world, missing, json(1)));
    EXPECT_TRUE(field_binding_valid(world, missing));
    EXPECT_TRUE(field_binding_destroy(world, speed));
    EXPECT_FALSE(field_binding_destroy(world, speed));
    EXPECT_FALSE(field_binding_get(world, speed));
}

TEST_F(Bindings, ADeadBindingStaysDead) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, Mover{}));
    const auto by_entity = bind("a", "Transform", "translation");
    const auto by_component = bind("a", "Mover", "speed");

    // An unrelated component moves the entity to another table; the bindings follow it.
    const auto table = storage_table_of(world, e);
    ASSERT_TRUE(world.insert(e, Tag{"t"}));
    EXPECT_NE(storage_table_of(world, e), table);
    EXPECT_TRUE(field_binding_valid(world, by_component));
    EXPECT_EQ(state().field_bindings.at(by_component).cached_table, storage_table_of(world, e));

    ASSERT_TRUE(world.remove<Mover>(e));
    EXPECT_FALSE(field_binding_valid(world, by_component));
    ASSERT_TRUE(world.insert(e, Mover{}));
    EXPECT_FALSE(field_binding_valid(world, by_component));

    ASSERT_TRUE(world.despawn(e));
    add("a");  // the same id again, on a new entity
    EXPECT_FALSE(field_binding_valid(world, by_entity));
    EXPECT_FALSE(field_binding_get(world, by_entity));
}

TEST_F(Bindings, EntityBindingsKeepTheKnownIdsInOrder) {
    auto a = add("a");
    auto b = add("b");
    const auto id = bind_list({"a", "missing", "b"});
    EXPECT_NE(id, 0u);
    EXPECT_EQ(entity_binding_len(state(), id), 2u);
    EXPECT_EQ(state().entity_bindings.at(id).entities, (std::vector<ecs::Entity>{a, b}));
    EXPECT_TRUE(entity_binding_valid(world, state(), id));

    const auto empty = bind_list({});
    EXPECT_EQ(entity_binding_len(state(), empty), 0u);
    EXPECT_TRUE(entity_binding_valid(world, state(), empty));

    EXPECT_FALSE(entity_binding_len(state(), 999));
    EXPECT_FALSE(entity_binding_valid(world, state(), 999));
    EXPECT_FALSE(entity_binding_destroy(state(), 999));
}

TEST_F(Bindings, EntityBindingsGoStaleWhenAnEntityMovesOrDies) {
    auto a = add("a");
    auto b = add("b");
    const auto moved = bind_list({"a", "b"});
    const auto died = bind_list({"a", "b"});
    ASSERT_TRUE(world.insert(a, Tag{"t"}));
    EXPECT_FALSE(entity_binding_valid(world, state(), moved));
    const auto after_move = bind_list({"a", "b"});
    ASSERT_TRUE(world.despawn(b));
    EXPECT_FALSE(entity_binding_valid(world, state(), after_move));
    EXPECT_FALSE(entity_binding_valid(world, state(), died));
}

TEST_F(Bindings, SharedEntityBindingsGoWithTheLastReference) {
    add("a");
    const auto id = bind_list({"a"});
    state().entity_bindings.at(id).reference_count = 2;
    EXPECT_TRUE(entity_binding_destroy(state(), id));
    EXPECT_EQ(entity_binding_len(state(), id), 1u);
    EXPECT_TRUE(entity_binding_destroy(state(), id));
    EXPECT_FALSE(entity_binding_len(state(), id));
}

}  // namespace
}  // namespace vorn::engine::substrate::testing

#include <vorn_engine/substrate/bridge.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

namespace vorn::engine::substrate::testing {
namespace {

// The slots reach the same operations through the context; bind_entities takes the state
// out of the world for the call, so a call nested inside another slot's scope answers 0.
TEST_F(Bindings, TheTableSlotsReachTheWorldThroughTheContext) {
    add("a");
    SubstrateContext context{&world};
    const auto table = substrate_callback_table(&context);
    const std::string_view ids[] = {"a", "b"};
    const auto binding = table.bind_entities(&context, ids, 2);
    EXPECT_EQ(table.entity_binding_len(&context, binding), 1u);
    EXPECT_TRUE(table.entity_binding_valid(&context, binding));
    EXPECT_EQ(table.batch_field_kind(&context, "Transform", "position"), 13);
    const scripting::BatchVec3Value values[] = {{1, 1, 2, 3}};
    EXPECT_EQ(table.batch_write_vec3_bound(&context, binding, "Transform", "position", values, 1),
              1u);
    auto read = table.batch_read_ids_field(&context, ids, 2, "Transform", "translation");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->get(), (json{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}));
    EXPECT_FALSE(read[1]);
    auto field = table.bind_field(&context, "a", "Transform", "scale", "rw");
    ASSERT_TRUE(field);
    EXPECT_FALSE(table.field_binding_set(&context, *field, nullptr));
    EXPECT_TRUE(table.entity_binding_destroy(&context, binding));

    auto nested = world.resource_scope<SubstrateState>(
        [&](ecs::World&, SubstrateState&) { return table.bind_entities(&context, ids, 2); });
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, 0u);
}

}  // namespace
}  // namespace vorn::engine::substrate::testing
