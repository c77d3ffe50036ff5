#include <cstring>

#include <nlohmann/json.hpp>
#include <vorn_engine/substrate/batch_io.hpp>
#include <vorn_engine/substrate/bindings.hpp>
#include <vorn_engine/substrate/cpu_buffers.hpp>
#include <vorn_engine/substrate/world_space.hpp>
#include <vorn_engine/substrate_state.hpp>
#include <vorn_profiling/profiling.hpp>

#include "batch_fixture.hpp"

namespace vorn::engine::substrate::testing {
namespace {

using nlohmann::json;
using scripting::BatchF32Value;
using scripting::BatchQuatValue;
using scripting::BatchVec3Value;
using substrate_probe::Mover;
using substrate_probe::Tag;

const glm::quat kTurnY = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));

class BatchIo : public SubstrateWorld {
  protected:
    void SetUp() override {
        SubstrateWorld::SetUp();
        world.insert_resource(SubstrateState{});
        reset_degenerate_parent_warning();
        reset_batch_log_limits();
    }
    SubstrateState& state() { return *world.resource_mut<SubstrateState>(); }
    std::uint64_t bind_list(std::vector<std::string_view> ids) {
        return bind_entities(world, state(), ids);
    }
    // n root entities "e0".."e<n-1>" bound in order.
    std::uint64_t many(int n, std::vector<ecs::Entity>* out = nullptr) {
        names.clear();
        for (int i = 0; i < n; ++i)
            names.push_back("e" + std::to_string(i));
        std::vector<std::string_view> ids;
        for (const auto& name : names) {
            auto e = add(name);
            if (out) out->push_back(e);
            ids.push_back(name);
        }
        return bind_list(ids);
    }
    ecs::Tick changed_tick(ecs::Entity e, ecs::ComponentId id) {
        return world.component_ticks(e, id)->changed;
    }
    std::vector<float> words(BufferId id) { return find_cpu_buffer(state(), id)->storage; }
    glm::vec3 translation(ecs::Entity e) { return world.get<Transform>(e)->translation; }

    std::vector<std::string> names;
};

BatchVec3Value v3(float x, float y, float z) {
    return {1, x, y, z};
}
BatchVec3Value skip3() {
    return {0, 9, 9, 9};
}

// ---- Writes by ids ----------------------------------------------------------------------------

TEST_F(BatchIo, TypedIdWritesSkipAbsentRecordsWithoutMarkingThem) {
    auto a = add("a"), b = add("b"), c = add("c");
    const auto transform_id = *world.component_id<Transform>();
    world.increment_change_tick();
    const auto b_before = changed_tick(b, transform_id);
    const std::string_view ids[] = {"a", "b", "c"};
    const BatchVec3Value values[] = {v3(1, 2, 3), skip3(), v3(4, 5, 6)};
    EXPECT_EQ(batch_write_vec3_typed(world, ids, "Transform", "translation", values), 2u);
    EXPECT_EQ(translation(a), glm::vec3(1, 2, 3));
    EXPECT_EQ(translation(b), glm::vec3(0));
    EXPECT_EQ(translation(c), glm::vec3(4, 5, 6));
    EXPECT_EQ(changed_tick(b, transform_id), b_before);
    EXPECT_NE(changed_tick(a, transform_id), b_before);
}

TEST_F(BatchIo, TypedIdWritesFollowTheAliasesAndTheFallback) {
    auto parent = add("parent", Transform{glm::vec3(10, 0, 0)});
    auto child = add_child("child", parent);
    auto mover = add("mover");
    ASSERT_TRUE(world.insert(mover, Mover{}));
    const std::string_view child_id[] = {"child"};
    const BatchVec3Value world_value[] = {v3(12, 0, 0)};
    EXPECT_EQ(batch_write_vec3_typed(world, child_id, "Transform", "position", world_value), 1u);
    EXPECT_EQ(translation(child), glm::vec3(2, 0, 0));

    const std::string_view mover_id[] = {"mover"};
    const BatchQuatValue turn[] = {{1, kTurnY.x, kTurnY.y, kTurnY.z, kTurnY.w}};
    EXPECT_EQ(batch_write_quat_typed(world, mover_id, "Mover", "heading", turn), 1u);
    EXPECT_EQ(world.get<Mover>(mover)->heading, kTurnY);
    // A vector record for a quaternion field finds no field of its type.
    EXPECT_EQ(batch_write_vec3_typed(world, mover_id, "Mover", "heading", world_value), 0u);
}

TEST_F(BatchIo, JsonWritesReportUnresolvedIdsOncePerInterval) {
    auto a = add("a");
    auto late = world.spawn(components::identity::EntityId{"late"}, Mover{});
    ASSERT_TRUE(world.insert(a, Mover{}));
    const std::string_view ids[] = {"a", "ghost", "late"};
    const OptionalJson values[] = {vorn::reflect::JsonValue(json(1.5)),
                                   vorn::reflect::JsonValue(json(7)),
                                   vorn::reflect::JsonValue(json(2.5))};
    EXPECT_EQ(batch_write_ids(world, ids, "Mover", "speed", values), 2u);
    EXPECT_EQ(world.get<Mover>(a)->speed, 1.5f);
    EXPECT_EQ(world.get<Mover>(late)->speed, 2.5f);
    EXPECT_EQ(count_logs("WARN [entity.batchWrite] 1 of 3 ids could not be resolved "
                         "(component=Mover, field=speed)"),
              1u);
    EXPECT_EQ(batch_write_ids(world, ids, "Mover", "speed", values), 2u);
    EXPECT_EQ(count_logs("could not be resolved"), 1u);
}

TEST_F(BatchIo, JsonWritesOfTransformAliases) {
    auto parent = add("parent", Transform{glm::vec3(0), kTurnY, glm::vec3(2)});
    auto child = add_child("child", parent);
    const std::string_view ids[] = {"child"};
    const OptionalJson scale[] = {vorn::reflect::JsonValue(json::array({3, 3, 3}))};
    EXPECT_EQ(batch_write_ids(world, ids, "Transform", "localScale", scale), 1u);
    EXPECT_EQ(world.get<Transform>(child)->scale, glm::vec3(3));
    const OptionalJson rotation[] = {vorn::reflect::JsonValue(
        json{{"x", kTurnY.x}, {"y", kTurnY.y}, {"z", kTurnY.z}, {"w", kTurnY.w}})};
    EXPECT_EQ(batch_write_ids(world, ids, "Transform", "rotation", rotation), 1u);
    const glm::quat local = world.get<Transform>(child)->rotation;
    EXPECT_NEAR(std::abs(glm::dot(local, glm::quat(1, 0, 0, 0))), 1.0f, 1e-5f)
        << "world rotation equal to the parent's";
    const OptionalJson unparseable[] = {vorn::reflect::JsonValue(json("up"))};
    EXPECT_EQ(batch_write_ids(world, ids, "Transform", "position", unparseable), 0u);
}

TEST_F(BatchIo, JsonWritesNameAMissingComponent) {
    add("a");
    const std::string_view ids[] = {"a"};
    const OptionalJson values[] = {vorn::reflect::JsonValue(json(1))};
    EXPECT_EQ(batch_write_ids(world, ids, "Nobody", "x", values), 0u);
    EXPECT_EQ(
        count_logs("ERROR [entity.batchWrite] component 'Nobody' not registered with reflect"), 1u);
}

// ---- Writes through bindings ------------------------------------------------------------------

TEST_F(BatchIo, BoundWritesPairValuesWithEntitiesUpToTheShorterList) {
    std::vector<ecs::Entity> entities;
    const auto binding = many(100, &entities);
    std::vector<BatchVec3Value> values(60, v3(1, 1, 1));
    EXPECT_EQ(batch_write_vec3_bound(world, binding, "Transform", "translation", values), 60u);
    EXPECT_EQ(translation(entities[59]), glm::vec3(1));
    EXPECT_EQ(translation(entities[60]), glm::vec3(0));
}

TEST_F(BatchIo, BoundWorldPositionsPassThroughTheParent) {
    auto parent = add("parent", Transform{glm::vec3(10, 0, 0)});
    auto child = add_child("child", parent);
    auto flat = add("flat", Transform{glm::vec3(0), glm::quat(1, 0, 0, 0), glm::vec3(0, 1, 1)});
    auto squashed = add_child("squashed", flat);
    const auto binding = bind_list({"child", "squashed"});
    const BatchVec3Value values[] = {v3(12, 0, 0), v3(1, 1, 1)};
    EXPECT_EQ(batch_write_vec3_bound(world, binding, "Transform", "position", values), 1u);
    EXPECT_EQ(translation(child), glm::vec3(2, 0, 0));
    EXPECT_EQ(translation(squashed), glm::vec3(0));
    EXPECT_EQ(count_logs("WARN batch.write_vec3_typed: skipped a world-space write"), 1u);
}

TEST_F(BatchIo, BoundQuaternionAndFloatWrites) {
    std::vector<ecs::Entity> entities;
    const auto binding = many(2, &entities);
    for (auto e : entities)
        ASSERT_TRUE(world.insert(e, Mover{}));
    const BatchQuatValue turns[] = {{1, kTurnY.x, kTurnY.y, kTurnY.z, kTurnY.w}, {0, 0, 0, 0, 0}};
    EXPECT_EQ(batch_write_quat_bound(world, binding, "Mover", "heading", turns), 1u);
    EXPECT_EQ(world.get<Mover>(entities[0])->heading, kTurnY);
    const BatchF32Value speeds[] = {{1, 4.0f}, {1, 5.0f}};
    EXPECT_EQ(batch_write_f32_bound(world, binding, "Mover", "speed", speeds), 2u);
    EXPECT_EQ(world.get<Mover>(entities[1])->speed, 5.0f);
    // A 64-bit float field has no typed path and no fallback.
    EXPECT_EQ(batch_write_f32_bound(world, binding, "Mover", "mass", speeds), 0u);
    EXPECT_EQ(world.get<Mover>(entities[1])->mass, 0.0);
}

TEST_F(BatchIo, MissingBindingsAndEmptyBindingsWriteNothing) {
    const BatchQuatValue turns[] = {{1, 0, 0, 0, 1}};
    EXPECT_EQ(batch_write_quat_bound(world, 99, "Transform", "rotation", turns), 0u);
    EXPECT_EQ(count_logs("ERROR [entity.batchWrite/quat_bound] binding 99 not found"), 1u);

    const auto empty = bind_list({"nobody"});
    const BatchVec3Value vectors[] = {v3(1, 2, 3)};
    const BatchF32Value floats[] = {{1, 1.0f}};
    const auto buffer = create_cpu_buffer(state(), "vec3", 4);
    EXPECT_EQ(batch_write_vec3_bound(world, empty, "Transform", "translation", vectors), 0u);
    EXPECT_EQ(batch_write_quat_bound(world, empty, "Transform", "rotation", turns), 0u);
    EXPECT_EQ(batch_write_f32_bound(world, empty, "Mover", "speed", floats), 0u);
    EXPECT_EQ(batch_write_vec3_bound_from_buffer(world, empty, "Transform", "translation", buffer),
              0u);
    EXPECT_EQ(batch_read_vec3_bound(world, empty, "Transform", "translation", buffer), 0u);

    world.remove_resource<SubstrateState>();
    EXPECT_EQ(batch_write_vec3_bound(world, empty, "Transform", "translation", vectors), 0u);
    EXPECT_EQ(batch_read_quat_bound(world, empty, "Transform", "rotation", buffer), 0u);
}

// ---- Reads by ids -----------------------------------------------------------------------------

TEST_F(BatchIo, IdReadsKeepOneEntryPerId) {
    auto e = add("a", Transform{glm::vec3(1, 2, 3)});
    ASSERT_TRUE(world.insert(e, Mover{}));
    const std::string_view ids[] = {"a", "ghost"};
    auto whole = batch_read_ids(world, ids);
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_TRUE(whole[0]);
    EXPECT_TRUE(whole[0]->get().contains("Transform"));
    EXPECT_TRUE(whole[0]->get().contains("Mover"));
    EXPECT_FALSE(whole[1]);
    auto component = batch_read_ids_component(world, ids, "Mover");
    ASSERT_EQ(component.size(), 2u);
    EXPECT_EQ(component[0]->get()["speed"], json(0.0));
    EXPECT_FALSE(batch_read_ids_component(world, ids, "Tag")[0]);
}

TEST_F(BatchIo, FieldReadsAnswerWorldSpaceForTheAliases) {
    add("root", Transform{glm::vec3(1, 2, 3)});
    auto parent = add("parent", Transform{glm::vec3(10, 0, 0)});
    add_child("child", parent, Transform{glm::vec3(2, 0, 0)});
    const std::string_view ids[] = {"root", "child"};
    auto positions = batch_read_ids_field(world, ids, "Transform", "position");
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0]->get(), (json{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}));
    EXPECT_EQ(positions[1]->get()["x"], json(12.0));
    auto local = batch_read_ids_field(world, ids, "Transform", "localPosition");
    EXPECT_EQ(local[1]->get()["x"], json(2.0));
    EXPECT_FALSE(batch_read_ids_field(world, ids, "Transform", "nothing")[0]);
}

// ---- Transfers --------------------------------------------------------------------------------

TEST_F(BatchIo, TransfersCoverTheShorterOfBufferAndBinding) {
    struct Case {
        std::string element;
        std::uint32_t count;
        int bound;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"vec3", 10, 4, 4},
        {"vec3", 10, 12, 10},
        {"f32", 7, 3, 2},  // 7 words hold two whole vectors
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element + " x" + std::to_string(c.count) + " for " +
                     std::to_string(c.bound));
        world.remove_resource<SubstrateState>();
        world.insert_resource(SubstrateState{});
        const auto binding = many(c.bound);
        const auto buffer = create_cpu_buffer(state(), c.element, c.count);
        EXPECT_EQ(
            batch_write_vec3_bound_from_buffer(world, binding, "Transform", "translation", buffer),
            c.expected);
        EXPECT_EQ(batch_read_vec3_bound(world, binding, "Transform", "translation", buffer),
                  c.expected);
        for (const auto& name : names) {
            auto e = world.resource<EntityIdIndex>()->lookup(name);
            if (e) {
                EXPECT_TRUE(world.despawn(*e));
            }
        }
    }
}

TEST_F(BatchIo, TransfersKeepThePinnedViewInStep) {
    std::vector<ecs::Entity> entities;
    const auto binding = many(2, &entities);
    const auto positions = create_cpu_buffer(state(), "vec3", 2);
    std::vector<float> view(6, 0.0f);
    ASSERT_TRUE(pin_cpu_buffer(state(), positions, reinterpret_cast<std::byte*>(view.data()),
                               view.size() * 4));
    view = {1, 2, 3, 4, 5, 6};  // the script edits its byte view
    EXPECT_EQ(
        batch_write_vec3_bound_from_buffer(world, binding, "Transform", "translation", positions),
        2u);
    EXPECT_EQ(translation(entities[1]), glm::vec3(4, 5, 6));

    const auto rotations = create_cpu_buffer(state(), "quat", 2);
    std::vector<float> quat_view(8, -1.0f);
    ASSERT_TRUE(pin_cpu_buffer(state(), rotations, reinterpret_cast<std::byte*>(quat_view.data()),
                               quat_view.size() * 4));
    world.get_mut<Transform>(entities[0])->rotation = kTurnY;
    EXPECT_EQ(batch_read_quat_bound(world, binding, "Transform", "localRotation", rotations), 2u);
    EXPECT_EQ(quat_view, (std::vector<float>{kTurnY.x, kTurnY.y, kTurnY.z, kTurnY.w, 0, 0, 0, 1}));
}

TEST_F(BatchIo, TransfersSkipEntitiesWithoutTheComponent) {
    std::vector<ecs::Entity> entities;
    const auto binding = many(3, &entities);
    for (auto e : entities)
        ASSERT_TRUE(world.insert(e, Mover{}));
    for (int i = 0; i < 3; ++i)
        world.get_mut<Mover>(entities[i])->velocity = glm::vec3(float(i + 1));
    ASSERT_TRUE(world.remove<Mover>(entities[1]));         // lost the component
    ASSERT_TRUE(world.insert(entities[2], Tag{"moved"}));  // moved, still holds it
    const auto buffer = create_cpu_buffer(state(), "vec3", 3);
    ASSERT_TRUE(fill_cpu_buffer(state(), buffer, 7.0f));
    EXPECT_EQ(batch_read_vec3_bound(world, binding, "Mover", "velocity", buffer), 2u);
    EXPECT_EQ(words(buffer), (std::vector<float>{1, 1, 1, 7, 7, 7, 3, 3, 3}));
}

TEST_F(BatchIo, BufferWritesMarkChangedAndConvertWorldRotations) {
    auto parent = add("parent", Transform{glm::vec3(0), kTurnY});
    auto child = add_child("child", parent);
    const auto binding = bind_list({"child"});
    const auto buffer = create_cpu_buffer(state(), "quat", 1);
    ASSERT_TRUE(set_cpu_quat(state(), buffer, 0, {kTurnY.x, kTurnY.y, kTurnY.z, kTurnY.w}));
    const auto transform_id = *world.component_id<Transform>();
    world.increment_change_tick();
    const auto before = changed_tick(child, transform_id);
    EXPECT_EQ(batch_write_quat_bound_from_buffer(world, binding, "Transform", "rotation", buffer),
              1u);
    EXPECT_NE(changed_tick(child, transform_id), before);
    EXPECT_NEAR(std::abs(glm::dot(world.get<Transform>(child)->rotation, glm::quat(1, 0, 0, 0))),
                1.0f, 1e-5f);
}

TEST_F(BatchIo, BufferWritesNameWhatIsWrong) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, Mover{}));
    const auto binding = bind_list({"a"});
    const auto buffer = create_cpu_buffer(state(), "vec3", 1);
    struct Case {
        std::uint64_t binding, buffer;
        std::string_view component, field;
        std::string message;
    };
    const Case cases[] = {
        {binding, buffer, "Mover", "speed",
         "ERROR [entity.batchWriteFromBuffer/vec3] field Mover.speed is not Vec3"},
        {binding, buffer, "Mover", "nothing",
         "ERROR [entity.batchWriteFromBuffer/vec3] failed to resolve descriptor for Mover.nothing"},
        {77, buffer, "Mover", "velocity",
         "ERROR [entity.batchWriteFromBuffer/vec3] binding 77 not found"},
        {binding, 88, "Mover", "velocity",
         "ERROR [entity.batchWriteFromBuffer/vec3] buffer 88 not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(
            batch_write_vec3_bound_from_buffer(world, c.binding, c.component, c.field, c.buffer),
            0u);
        EXPECT_EQ(count_logs(c.message), 1u);
    }
}

}  // namespace
}  // namespace vorn::engine::substrate::testing
