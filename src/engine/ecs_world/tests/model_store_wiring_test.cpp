// The engine world's loaded-model store behind the scripts' mesh and joint tables and the
// physics bridge: a model put into the store is what every one of them answers from.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/collider_shape.hpp>
#include <vorn_scripting/engine_callbacks/joint_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/mesh_callbacks.hpp>

#include <gtest/gtest.h>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/script_host.hpp>

namespace vorn::engine {
namespace {

// A one-triangle model with a stored box, under the given key.
void put_model(EcsWorld& world, const std::string& key) {
    Model model;
    model.nodes.push_back(ModelNode{"root", glm::mat4(1.0f), std::nullopt});
    model.meshes.push_back(ModelMesh{0, {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}}, {0, 1, 2}});
    model.stored_bounds = ModelBounds{{-1, -2, -3}, {1, 2, 3}};
    auto models = world.resource<ModelStore>()->lock();
    (*models)[key] = std::move(model);
}

void show_model(EcsWorld& world, const std::string& entity_id, const std::string& model) {
    RenderInstanceState state;
    state.owner = entity_id;
    state.instance_name = "model:" + entity_id;
    state.model = model;
    world.resource<ComponentRenderables>()->register_instance(std::move(state));
    world.ecs().spawn(components::identity::EntityId{entity_id},
                      components::transform::Transform{});
}

TEST(EngineWorldModels, TheStoreFeedsTheMeshJointAndPhysicsReaders) {
    auto world = EcsWorld::create();
    put_model(*world, "mesh-guid");
    show_model(*world, "crate", "mesh-guid");
    show_model(*world, "ghost", "never-loaded");
    update_frame(*world, 1.0f / 60.0f);

    // Both tables are published by the real world, the joint table only because the store exists;
    // a script of the world reaches them through the world's host.
    auto vm = luau::LuauVm::create(0);
    ASSERT_TRUE(vm);
    lua_State* L = vm->main_state();
    scripting::world_script_host(world->ecs())->attach(L);
    ASSERT_NE(scripting::mesh_callbacks(L), nullptr);
    ASSERT_NE(scripting::joint_callbacks(L), nullptr);
    EXPECT_TRUE(scripting::vtable_gpu_mesh_exists(L, "mesh-guid"));
    EXPECT_FALSE(scripting::vtable_gpu_mesh_exists(L, "never-loaded"));
    scripting::BoundsResult box = scripting::vtable_mesh_get_bounds(L, "crate");
    EXPECT_EQ(box.found, 1u);
    EXPECT_FLOAT_EQ(box.min_y, -2.0f);
    EXPECT_FLOAT_EQ(box.max_z, 3.0f);
    EXPECT_EQ(scripting::vtable_mesh_get_bounds(L, "ghost").found, 0u);
    EXPECT_TRUE(scripting::vtable_joint_transforms(L, "crate").empty());  // no skin

    // The physics bridge sees the same store, and a model loaded later without a republish.
    const auto* source = world->resource<ColliderModelSource>();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->model_name("crate"), std::optional<std::string>("mesh-guid"));
    EXPECT_EQ(source->model_name("nobody"), std::nullopt);
    EXPECT_EQ(source->model("never-loaded", nullptr), std::nullopt);
    put_model(*world, "never-loaded");
    std::optional<ColliderModel> model = source->model("never-loaded", nullptr);
    ASSERT_TRUE(model.has_value());
    ASSERT_EQ(model->meshes.size(), 1u);
    EXPECT_EQ(model->meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(model->meshes[0].node, 0u);
    EXPECT_EQ(model->nodes.size(), 1u);
}

}  // namespace
}  // namespace vorn::engine
