// The scripts' layer requests reach the world's loaded layers within the frame: hiding and
// showing move the layer's entities between the hidden and the scene markers, unloading
// despawns them, and a request for a layer the world has not loaded only warns.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"

#include <luau/api.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/scene_tables.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

namespace identity = components::identity;
using components::hierarchy::Hidden;
using components::scene::SceneObject;

class LayerCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::set_log_listener(
            [this](const log::LogEntry& entry) { logs.push_back(entry.message); });
        world = EcsWorld::create();
        auto& layers = *world->resource<SceneLayers>();
        layers.layers["forest"] = SceneLayerInfo{"Forest", true, std::nullopt};
        layers.layers["cave"] = SceneLayerInfo{"Cave", true, std::nullopt};
        tree = spawn("ent_tree", "forest");
        rock = spawn("ent_rock", "cave");
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        ASSERT_TRUE(scripting::register_all_globals(*vm));
    }
    void TearDown() override {
        log::set_log_listener(nullptr);
        if (vm) scripting::forget_installed_binding_modules(vm->main_state());
        scripting::take_layer_commands();
    }

    ecs::Entity spawn(const std::string& id, const std::string& layer) {
        ecs::Entity entity = world->ecs().spawn(identity::EntityId{id}, identity::SceneOwner{layer},
                                                SceneObject{}, components::transform::Transform{});
        world->resource<EntityIdIndex>()->insert(id, entity);
        return entity;
    }
    // Runs the chunk, then one frame.
    void frame(const std::string& code) {
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        ASSERT_TRUE(bytecode);
        ASSERT_TRUE(luau::load_bytecode(vm->state, "=frame", *bytecode));
        auto called = vm->state.pcall_with_traceback(0, 0);
        ASSERT_TRUE(called) << called.error().display();
        update_frame(*world, 0.016f);
    }
    bool hidden(ecs::Entity entity) {
        return world->ecs().has<Hidden>(entity) && !world->ecs().has<SceneObject>(entity);
    }
    bool shown(ecs::Entity entity) {
        return !world->ecs().has<Hidden>(entity) && world->ecs().has<SceneObject>(entity);
    }
    bool logged(const std::string& text) const {
        for (const auto& line : logs)
            if (line == text) return true;
        return false;
    }

    std::unique_ptr<EcsWorld> world;
    std::optional<luau::LuauVm> vm;
    ecs::Entity tree, rock;
    std::vector<std::string> logs;
};

TEST_F(LayerCommandsTest, HidingAndShowingMoveOnlyTheLayersEntitiesAndNothingPilesUp) {
    for (int i = 0; i < 50; ++i) {
        frame("__layers.hide('forest')");
        ASSERT_TRUE(scripting::take_layer_commands().empty()) << "frame " << i;
    }
    EXPECT_TRUE(hidden(tree));
    EXPECT_TRUE(shown(rock));
    EXPECT_FALSE(world->resource<SceneLayers>()->find("forest")->visible);
    EXPECT_TRUE(logged("[scene] layer guid 'forest' visibility = false"));

    frame("__layers.show('forest')");
    EXPECT_TRUE(shown(tree));
    EXPECT_TRUE(world->resource<SceneLayers>()->find("forest")->visible);
}

TEST_F(LayerCommandsTest, UnloadingDespawnsTheLayersEntitiesAndForgetsTheLayer) {
    frame("assert(__layers.unload('forest'))");
    EXPECT_FALSE(world->ecs().contains(tree));
    EXPECT_TRUE(world->ecs().contains(rock));
    EXPECT_EQ(world->resource<SceneLayers>()->find("forest"), nullptr);
    EXPECT_TRUE(logged("[scene] unloaded layer guid 'forest'"));
}

TEST_F(LayerCommandsTest, UnloadingTheRootLayerAlsoTakesTheEntitiesOfNoLayer) {
    ecs::Entity loose = spawn("ent_loose", "");
    world->resource<SceneLayers>()->root_layer_guid = "cave";
    frame("assert(__layers.unload('forest'))");
    EXPECT_TRUE(world->ecs().contains(loose)) << "an additive layer takes only its own entities";

    frame("assert(__layers.unload('cave'))");
    EXPECT_FALSE(world->ecs().contains(rock));
    EXPECT_FALSE(world->ecs().contains(loose));
    EXPECT_FALSE(world->resource<SceneLayers>()->root_layer_guid);
}

TEST_F(LayerCommandsTest, RequestsForALayerNotLoadedOnlyWarn) {
    frame("__layers.hide('desert') assert(__layers.unload('desert'))");
    EXPECT_TRUE(logged("[scene] layer guid 'desert' not loaded"));
    EXPECT_TRUE(logged("[scene] layer guid 'desert' not loaded — nothing to unload"));
    EXPECT_TRUE(shown(tree));
    EXPECT_TRUE(shown(rock));
    EXPECT_EQ(world->resource<SceneLayers>()->layers.size(), 2u);
}

}  // namespace
}  // namespace vorn::engine
