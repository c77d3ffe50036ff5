// The mesh table's slots over a small scene of entities that show loaded models: boxes stay in
// the entity's own space, descendants are placed by the local transforms between them and the
// entity, and nothing missing or failing reaches the caller as more than the default.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>
#include <vorn_engine/renderer.hpp>
#include <vorn_scripting/engine_callbacks/mesh_callbacks.hpp>

#include "callback_fixture.hpp"

namespace vorn::engine::testing {
namespace {

using scripting::BoundsResult;

Model cube(float half) {
    Model model;
    ModelMesh mesh;
    mesh.positions = {{-half, -half, -half}, {half, half, half}};
    model.meshes.push_back(mesh);
    return model;
}

class MeshBoundsTest : public CallbackTest {
  protected:
    void SetUp() override {
        CallbackTest::SetUp();
        world.insert_resource(ModelStore{});
        world.insert_resource(ComponentRenderables{});
        store().lock()->emplace("mesh-two", cube(1.0f));
        store().lock()->emplace("mesh-unit", cube(0.5f));
        table = mesh_callback_table(&context);
    }
    const ModelStore& store() { return *world.resource<ModelStore>(); }
    void shows(const std::string& id, const std::string& mesh) {
        RenderInstanceState state;
        state.owner = id;
        state.instance_name = "model:" + id;
        state.model = mesh;
        world.resource_mut<ComponentRenderables>()->register_instance(state);
    }
    ecs::Entity child_of(ecs::Entity parent, const std::string& id,
                         components::transform::Transform transform) {
        auto child = add(id, transform);
        EXPECT_TRUE(world.set_parent(child, parent).ok());
        return child;
    }
    bool exists(const std::string& name) {
        return table.gpu_mesh_exists(table.context, name.data(), name.size());
    }
    BoundsResult own(const std::string& id) {
        return table.mesh_get_bounds(table.context, id.data(), id.size());
    }
    BoundsResult recursive(const std::string& id) {
        return table.get_bounds_recursive(table.context, id.data(), id.size());
    }

    scripting::MeshCallbackTable table;
};

void expect_box(const BoundsResult& box, glm::vec3 lo, glm::vec3 hi, const std::string& what) {
    ASSERT_EQ(box.found, 1u) << what;
    const float got[6] = {box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z};
    const float want[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4f) << what << " component " << i;
}

TEST_F(MeshBoundsTest, MeshExistsOnlyForAStoredNameSpelledExactly) {
    EXPECT_TRUE(exists("mesh-two"));
    EXPECT_FALSE(exists("MESH-TWO"));
    EXPECT_FALSE(exists("mesh-not-loaded"));
    store().lock()->clear();
    EXPECT_FALSE(exists("mesh-two"));
    world.remove_resource<ModelStore>();
    EXPECT_FALSE(exists("mesh-two"));
    EXPECT_EQ(count_logs("[VTABLE]"), 0u);
}

TEST_F(MeshBoundsTest, TheEntitysOwnTransformNeverMovesItsBox) {
    components::transform::Transform at;
    at.translation = {10, 0, 0};
    add("ent_box", at);
    shows("ent_box", "mesh-two");
    expect_box(own("ent_box"), {-1, -1, -1}, {1, 1, 1}, "own");
    expect_box(recursive("ent_box"), {-1, -1, -1}, {1, 1, 1}, "recursive");
}

TEST_F(MeshBoundsTest, DescendantsArePlacedByTheLocalTransformsBelowTheEntity) {
    struct Case {
        std::string name;
        glm::quat child_rotation;
        bool with_grandchild;
        glm::vec3 lo, hi;
    };
    const glm::quat turned = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
    const float r = std::sqrt(2.0f);
    const std::vector<Case> cases = {
        {"scaled child", glm::quat(1, 0, 0, 0), false, {-1, 4, -1}, {1, 6, 1}},
        {"child turned 45 degrees about y", turned, false, {-r, 4, -r}, {r, 6, r}},
        // The grandchild, 1 up and half size in the child's frame, spans 0.75..1.25 there; the
        // child's scale 2 and lift 5 put that at 6.5..7.5.
        {"grandchild by the product of both locals",
         glm::quat(1, 0, 0, 0),
         true,
         {-1, 4, -1},
         {1, 7.5f, 1}},
    };
    for (const auto& c : cases) {
        // Each case its own little tree in the one world.
        const std::string root_id = "ent_root " + c.name, child_id = "ent_child " + c.name;
        components::transform::Transform root_at;
        root_at.translation = {100, 0, 0};  // never applied
        auto root = add(root_id, root_at);
        components::transform::Transform child_at;
        child_at.translation = {0, 5, 0};
        child_at.scale = glm::vec3(2);
        child_at.rotation = c.child_rotation;
        auto child = child_of(root, child_id, child_at);
        shows(child_id, "mesh-unit");
        if (c.with_grandchild) {
            components::transform::Transform grand_at;
            grand_at.translation = {0, 1, 0};
            grand_at.scale = glm::vec3(0.5f);
            child_of(child, "ent_grandchild " + c.name, grand_at);
            shows("ent_grandchild " + c.name, "mesh-unit");
        }
        EXPECT_EQ(own(root_id).found, 0u) << c.name;
        expect_box(recursive(root_id), c.lo, c.hi, c.name);
    }
}

TEST_F(MeshBoundsTest, WhatCannotBeMeasuredIsNotFoundWithoutALogLine) {
    add("ent_loading");
    shows("ent_loading", "mesh-not-loaded");
    add("ent_plain");
    add("ent_empty_model");
    shows("ent_empty_model", "mesh-empty");
    store().lock()->emplace("mesh-empty", Model{});
    for (const std::string id : {"ent_loading", "ent_plain", "ent_empty_model", "ent_unknown"}) {
        EXPECT_EQ(own(id).found, 0u) << id;
        EXPECT_EQ(recursive(id).found, 0u) << id;
    }
    world.remove_resource<ComponentRenderables>();
    EXPECT_EQ(own("ent_loading").found, 0u);
    EXPECT_EQ(count_logs("[VTABLE]"), 0u);
}

TEST_F(MeshBoundsTest, BoundsSourceIsTheRenderersSetOfComputeWrittenMeshes) {
    auto from_gpu = [&](const std::string& name) {
        return table.mesh_bounds_from_gpu(table.context, name.data(), name.size());
    };
    EXPECT_FALSE(from_gpu("mesh-two"));  // no renderer in the world
    auto renderer = std::make_shared<Renderer>();
    renderer->compute_written_meshes.insert("mesh-two");
    world.insert_resource(RendererResource{renderer});
    EXPECT_TRUE(from_gpu("mesh-two"));
    EXPECT_FALSE(from_gpu("mesh-unit"));
}

TEST_F(MeshBoundsTest, NullContextAndAPoisonedStoreGiveTheDefaultsWithOneErrorEach) {
    const std::string id = "ent_box";
    add(id);
    shows(id, "mesh-two");
    EXPECT_FALSE(table.gpu_mesh_exists(nullptr, "mesh-two", 8));
    EXPECT_FALSE(table.mesh_bounds_from_gpu(nullptr, "mesh-two", 8));
    EXPECT_EQ(table.mesh_get_bounds(nullptr, id.data(), id.size()).found, 0u);
    EXPECT_EQ(table.get_bounds_recursive(nullptr, id.data(), id.size()).found, 0u);
    for (const char* slot : {"vtable_gpu_mesh_exists", "vtable_mesh_bounds_from_gpu",
                             "vtable_mesh_get_bounds", "vtable_get_bounds_recursive"})
        EXPECT_EQ(count_logs(std::string("[VTABLE] null context pointer in ") + slot +
                             " — returning default"),
                  1u)
            << slot;

    // A loader that failed while holding the store leaves it poisoned.
    try {
        auto models = store().lock();
        throw std::runtime_error("loader failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(exists("mesh-two"));
    BoundsResult box = own(id);
    EXPECT_EQ(box.found, 0u);
    EXPECT_EQ(box.max_x, 0.0f);
    EXPECT_EQ(recursive(id).found, 0u);
    EXPECT_EQ(
        count_logs(
            "[VTABLE] panic caught in vtable_mesh_get_bounds: ArcMutexResource mutex poisoned"),
        1u);
    EXPECT_EQ(count_logs("[VTABLE] panic caught in vtable_get_bounds_recursive: ArcMutexResource "
                         "mutex poisoned"),
              1u);
    EXPECT_EQ(
        count_logs(
            "[VTABLE] panic caught in vtable_gpu_mesh_exists: ArcMutexResource mutex poisoned"),
        1u);
}

}  // namespace
}  // namespace vorn::engine::testing
