// The render-instance registrations kept per entity, and the render scene's flag patching.

#include "vorn_engine/render_scene.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

RenderInstanceState instance(const char* name, std::optional<std::string> owner,
                             const char* model = "rock") {
    RenderInstanceState state;
    state.instance_name = name;
    state.owner = std::move(owner);
    state.model = model;
    state.translation = {1, 2, 3};
    return state;
}

TEST(ComponentRenderables, ANewOwnerTakesTheInstanceOver) {
    ComponentRenderables renderables;
    renderables.register_instance(instance("rock#0", "a"));
    ASSERT_NE(renderables.renderables_for_entity("a"), nullptr);
    EXPECT_EQ(renderables.renderables_for_entity("a")->front().world_matrix[12], 1.0f);

    renderables.register_instance(instance("rock#0", "b"));
    EXPECT_EQ(renderables.renderables_for_entity("a"), nullptr);  // the emptied list is gone
    ASSERT_NE(renderables.renderables_for_entity("b"), nullptr);
    EXPECT_EQ(renderables.renderables_for_entity("b")->size(), 1u);
    EXPECT_EQ(renderables.changed.size(), 2u);
    EXPECT_EQ(renderables.changed.back().owner, "b");
    EXPECT_EQ(renderables.generation, 2u);
}

TEST(ComponentRenderables, OnlyANewModelIsPreparedAgain) {
    ComponentRenderables renderables;
    renderables.register_instance(instance("tree#0", "a", "oak"));
    renderables.register_instance(instance("tree#0", "a", "oak"));
    EXPECT_EQ(renderables.pending_names, std::vector<std::string>{"tree#0"});
    renderables.register_instance(instance("tree#0", "a", "pine"));
    EXPECT_EQ(renderables.pending_names.size(), 2u);
    EXPECT_EQ(renderables.instance_state("tree#0")->model, "pine");
    EXPECT_EQ(renderables.renderables_for_entity("a")->size(), 1u);  // re-registered in place
    EXPECT_EQ(renderables.instance_state("missing"), nullptr);
}

TEST(ComponentRenderables, OwnerlessInstancesAreKeptWithoutLists) {
    ComponentRenderables renderables;
    renderables.register_instance(instance("sky#0", std::nullopt));
    EXPECT_TRUE(renderables.entity_lists.empty());
    EXPECT_TRUE(renderables.changed.empty());
    EXPECT_NE(renderables.instance_state("sky#0"), nullptr);
}

TEST(ComponentRenderables, SlotsFollowTheInstanceAndGoBackWithIt) {
    ComponentRenderables renderables;
    renderables.register_instance(instance("crate::Model", "crate"));
    ASSERT_EQ(renderables.pending_slot_writes.size(), 1u);
    EXPECT_EQ(renderables.pending_slot_writes[0].model_key, "crate");
    EXPECT_EQ(renderables.pending_slot_writes[0].local[13], 2.0f);
    renderables.entity_lists["crate"].front().slot = 4;  // as the slot application gives it

    // A new owner keeps the slot; losing the owner frees it.
    renderables.register_instance(instance("crate::Model", "shelf"));
    EXPECT_EQ(renderables.renderables_for_entity("shelf")->front().slot, 4u);
    renderables.register_instance(instance("crate::Model", std::nullopt));
    EXPECT_EQ(renderables.freed_slots, std::vector<std::uint32_t>{4});

    renderables.register_instance(instance("barrel::Model", "barrel"));
    renderables.entity_lists["barrel"].front().slot = 9;
    renderables.slot_records["barrel::Model"] = 9;
    const std::uint64_t generation = renderables.generation;
    EXPECT_TRUE(renderables.remove_instance("barrel::Model"));
    EXPECT_EQ(renderables.freed_slots, (std::vector<std::uint32_t>{4, 9}));
    EXPECT_EQ(renderables.removed_names, std::vector<std::string>{"barrel::Model"});
    EXPECT_EQ(renderables.renderables_for_entity("barrel"), nullptr);
    EXPECT_FALSE(renderables.slot_records.contains("barrel::Model"));
    EXPECT_EQ(renderables.generation, generation + 1);
    EXPECT_FALSE(renderables.remove_instance("barrel::Model"));
}

TEST(RenderScene, FlagsArePatchedThroughTheIndexOnly) {
    RenderScene scene;
    scene.renderables.push_back({"a#0", {}});
    scene.index["a#0"] = 0;
    RenderFlagSet hidden{true, false, true, true};
    ASSERT_NE(scene.set_renderable_flags("a#0", hidden), nullptr);
    EXPECT_EQ(scene.renderables[0].flags, hidden);
    EXPECT_EQ(scene.set_renderable_flags("b#0", hidden), nullptr);
}

TEST(ComposeMatrix, ScaleThenRotationThenTranslation) {
    // A quarter turn about z after scaling x by 2: the x axis lands on y with length 2.
    float s = std::sqrt(0.5f);
    RenderMatrix m = compose_matrix({5, 0, 0}, {0, 0, s, s}, {2, 1, 1});
    EXPECT_NEAR(m[0], 0, 1e-6);
    EXPECT_NEAR(m[1], 2, 1e-6);
    EXPECT_NEAR(m[4], -1, 1e-6);
    EXPECT_EQ(m[12], 5);
    EXPECT_EQ(m[15], 1);
}

}  // namespace
}  // namespace vorn::engine
