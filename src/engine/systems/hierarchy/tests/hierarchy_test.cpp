// The transform chain, the hierarchy gate and the clean-up of marked entities, each run in a
// small world of its own.

#include "vorn_engine/hierarchy.hpp"

#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/world_resources.hpp"

#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>

#include <gtest/gtest.h>
#include <ecs/hierarchy.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace vorn::engine {
namespace {

using components::hierarchy::Active;
using components::identity::EntityId;
using components::identity::MarkedForDeletion;
using components::identity::SceneOwner;
using components::rendering::MeshInstance;
using components::transform::ObjectTransform;
using components::transform::Transform;
using components::transform::VizTransform;

Transform at(float x, float y = 0, float z = 0) {
    Transform t;
    t.translation = {x, y, z};
    return t;
}

glm::vec3 position_of(const glm::mat4& m) {
    return glm::vec3(m[3]);
}

class TransformChain : public ::testing::Test {
  protected:
    void SetUp() override {
        world_.insert_resource(TransformTreeMarks{});
        world_.insert_resource(LocalMatrixCache{});
        schedule_.add(ecs::chain(
            sync_simple_transforms_entry(std::nullopt), mark_dirty_trees_entry(std::nullopt),
            propagate_parent_transforms_entry(), apply_viz_transform_entry(std::nullopt),
            sync_object_transforms_from_global_entry(std::nullopt)));
    }
    void run() { ASSERT_TRUE(schedule_.run(world_)); }
    glm::vec3 object_position(ecs::Entity e) {
        return position_of(world_.get<ObjectTransform>(e)->matrix);
    }

    ecs::World world_;
    ecs::Schedule schedule_{"chain"};
};

TEST_F(TransformChain, ChildrenFollowTheirParentsWithinOneRun) {
    ecs::Entity root = world_.spawn(at(1), ObjectTransform{});
    ecs::Entity child = world_.spawn(at(0, 2), ObjectTransform{});
    ecs::Entity grandchild = world_.spawn(at(0, 0, 3), ObjectTransform{});
    ASSERT_TRUE(world_.set_parent(child, root));
    ASSERT_TRUE(world_.set_parent(grandchild, child));
    run();
    EXPECT_EQ(object_position(root), glm::vec3(1, 0, 0));
    EXPECT_EQ(object_position(child), glm::vec3(1, 2, 0));
    EXPECT_EQ(object_position(grandchild), glm::vec3(1, 2, 3));

    world_.get_mut<Transform>(root)->translation = {10, 0, 0};
    run();
    EXPECT_EQ(object_position(grandchild), glm::vec3(10, 2, 3));

    // A child that loses its parent falls back to its own pose.
    ASSERT_TRUE(world_.remove_parent(grandchild));
    run();
    EXPECT_EQ(object_position(grandchild), glm::vec3(0, 0, 3));
}

TEST_F(TransformChain, RotatedAndScaledParentsCompose) {
    Transform parent = at(0, 1);
    parent.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    parent.scale = {2, 2, 2};
    ecs::Entity root = world_.spawn(parent, ObjectTransform{});
    ecs::Entity child = world_.spawn(at(1), ObjectTransform{});
    ASSERT_TRUE(world_.set_parent(child, root));
    run();
    glm::vec3 p = object_position(child);
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_NEAR(p.y, 1, 1e-5);
    EXPECT_NEAR(p.z, -2, 1e-5);
}

TEST_F(TransformChain, AnUnmovedEntityLeavesItsObjectMatrixUntouched) {
    ecs::Entity e = world_.spawn(at(4), ObjectTransform{});
    ecs::Entity no_object = world_.spawn(at(5));
    run();
    auto id = *world_.component_id<ObjectTransform>();
    auto ticks_before = *world_.component_ticks(e, id);
    // Rewriting the same pose marks the local transform, but no object matrix is rewritten.
    *world_.get_mut<Transform>(e) = at(4);
    run();
    EXPECT_EQ(world_.component_ticks(e, id)->changed, ticks_before.changed);
    EXPECT_EQ(position_of(world_.get<GlobalTransform>(no_object)->matrix), glm::vec3(5, 0, 0));
    EXPECT_FALSE(world_.has<ObjectTransform>(no_object));
}

// The chain keeps each slot's last local matrix: a pose moved away and back, a slot reused by
// a new entity with another pose, and a second registration of the chain all see the pose
// the entity has now.
TEST_F(TransformChain, KeptLocalMatricesFollowThePoseAndTheSlot) {
    ecs::Schedule twice{"twice"};
    twice.add(ecs::chain(sync_simple_transforms_entry(std::nullopt),
                         sync_simple_transforms_entry(std::nullopt)));
    auto global_position = [&](ecs::Entity e) {
        return position_of(world_.get<GlobalTransform>(e)->matrix);
    };
    ecs::Entity e = world_.spawn(at(1), GlobalTransform{});
    ASSERT_TRUE(twice.run(world_));
    EXPECT_EQ(global_position(e), glm::vec3(1, 0, 0));
    for (float x : {2.0f, 1.0f, 1.0f, 0.0f}) {
        *world_.get_mut<Transform>(e) = at(x);
        ASSERT_TRUE(twice.run(world_));
        EXPECT_EQ(global_position(e), glm::vec3(x, 0, 0)) << x;
    }
    ASSERT_TRUE(world_.despawn(e));
    ecs::Entity reused = world_.spawn(at(7, 1));
    ASSERT_EQ(reused.index, e.index);
    run();
    EXPECT_EQ(global_position(reused), glm::vec3(7, 1, 0));
}

TEST_F(TransformChain, TheOverlayMovesTheDrawnPoseNotTheTransform) {
    ecs::Entity root = world_.spawn(at(1), ObjectTransform{});
    ecs::Entity child = world_.spawn(at(0, 2), ObjectTransform{});
    ASSERT_TRUE(world_.set_parent(child, root));
    run();
    ASSERT_TRUE(world_.insert(child, VizTransform{at(0, 0, 5)}));
    run();
    EXPECT_EQ(object_position(child), glm::vec3(1, 2, 5));
    EXPECT_EQ(world_.get<Transform>(child)->translation, glm::vec3(0, 2, 0));
    // A change of the local pose alone brings the pose without the overlay back.
    world_.get_mut<Transform>(child)->translation = {0, 3, 0};
    run();
    EXPECT_EQ(object_position(child), glm::vec3(1, 3, 0));
}

// ---- Hierarchy gate -----------------------------------------------------------------------

class HierarchyGate : public ::testing::Test {
  protected:
    void SetUp() override {
        world_.insert_resource(RenderScene{});
        world_.insert_resource(ComponentRenderables{});
        schedule_.add(hierarchy_gate_entry());
    }
    // A mesh entity with one registered render instance named after its id.
    ecs::Entity mesh(const std::string& id, bool visible = true) {
        MeshInstance instance;
        instance.visible = visible;
        ecs::Entity e = world_.spawn(EntityId{id}, std::move(instance));
        RenderInstanceState state;
        state.owner = id;
        state.instance_name = id + "#0";
        world_.resource_mut<ComponentRenderables>()->register_instance(state);
        RenderScene& scene = *world_.resource_mut<RenderScene>();
        scene.index[id + "#0"] = scene.renderables.size();
        scene.renderables.push_back({id + "#0", {}});
        return e;
    }
    bool hidden(const std::string& id) {
        const RenderScene& scene = *world_.resource<RenderScene>();
        bool in_scene = scene.renderables[scene.index.at(id + "#0")].flags.hidden;
        bool registered =
            world_.resource<ComponentRenderables>()->instance_state(id + "#0")->flags.hidden;
        EXPECT_EQ(in_scene, registered) << id;
        return in_scene;
    }
    void run() { ASSERT_TRUE(schedule_.run(world_)); }

    ecs::World world_;
    ecs::Schedule schedule_{"render"};
};

TEST_F(HierarchyGate, AnInactiveRootHidesItsWholeSubtree) {
    ecs::Entity root = world_.spawn(Active{false});
    ecs::Entity a = mesh("a");
    ecs::Entity b = mesh("b");
    ecs::Entity c = mesh("c", false);
    ASSERT_TRUE(world_.set_parent(a, root));
    ASSERT_TRUE(world_.set_parent(b, a));
    ASSERT_TRUE(world_.set_parent(c, b));
    run();
    EXPECT_TRUE(hidden("a") && hidden("b") && hidden("c"));

    world_.get_mut<Active>(root)->enabled = true;
    run();
    EXPECT_FALSE(hidden("a"));
    EXPECT_FALSE(hidden("b"));
    EXPECT_TRUE(hidden("c"));  // its own mesh is switched off
}

// Meshes met before their ancestors, and chains shared by several meshes, still see every
// disabled ancestor and only their own.
TEST_F(HierarchyGate, ADisabledMiddleEntityHidesOnlyItsBranch) {
    ecs::Entity leaf = mesh("leaf");
    ecs::Entity deeper = mesh("deeper");
    ecs::Entity sibling = mesh("sibling");
    ecs::Entity root = world_.spawn(Active{true});
    ecs::Entity middle = world_.spawn(Active{false});
    ecs::Entity plain = world_.spawn(EntityId{"plain"});
    ASSERT_TRUE(world_.set_parent(middle, root));
    ASSERT_TRUE(world_.set_parent(plain, middle));
    ASSERT_TRUE(world_.set_parent(leaf, plain));
    ASSERT_TRUE(world_.set_parent(deeper, leaf));
    ASSERT_TRUE(world_.set_parent(sibling, root));
    run();
    EXPECT_TRUE(hidden("leaf"));
    EXPECT_TRUE(hidden("deeper"));
    EXPECT_FALSE(hidden("sibling"));

    world_.get_mut<Active>(middle)->enabled = true;
    world_.get_mut<Active>(root)->enabled = false;
    run();
    EXPECT_TRUE(hidden("leaf") && hidden("deeper") && hidden("sibling"));
}

TEST_F(HierarchyGate, OwnVisibilityAndLayersStopAtTheEntity) {
    ecs::Entity invisible = mesh("invisible", false);
    ecs::Entity below = mesh("below");
    ASSERT_TRUE(world_.set_parent(below, invisible));

    SceneLayers layers;
    layers.layers["layer-1"] = SceneLayer{"hidden layer", false};
    world_.insert_resource(std::move(layers));
    ecs::Entity owned = mesh("owned");
    ASSERT_TRUE(world_.insert(owned, SceneOwner{"layer-1"}));
    ecs::Entity owned_child = mesh("owned-child");
    ecs::Entity other_child = mesh("other-child");
    ASSERT_TRUE(world_.insert(owned_child, SceneOwner{"layer-1"}));
    ASSERT_TRUE(world_.set_parent(owned_child, owned));
    ASSERT_TRUE(world_.set_parent(other_child, owned));
    run();
    EXPECT_TRUE(hidden("invisible"));
    EXPECT_FALSE(hidden("below"));
    EXPECT_TRUE(hidden("owned"));
    EXPECT_TRUE(hidden("owned-child"));
    EXPECT_FALSE(hidden("other-child"));
}

TEST_F(HierarchyGate, NothingToPatchLeavesTheTablesUnmarked) {
    mesh("steady");
    run();
    auto scene_ticks = *world_.resource_ticks<RenderScene>();
    world_.increment_change_tick();
    run();
    EXPECT_EQ(world_.resource_ticks<RenderScene>()->changed, scene_ticks.changed);
    EXPECT_FALSE(hidden("steady"));
}

TEST_F(HierarchyGate, AnInactiveMeshWithoutRenderablesPatchesNothing) {
    MeshInstance instance;
    ecs::Entity lonely = world_.spawn(EntityId{"lonely"}, std::move(instance), Active{false});
    run();
    EXPECT_TRUE(world_.resource<ComponentRenderables>()->instances.empty());
    EXPECT_TRUE(world_.contains(lonely));
}

// ---- Clean-up of marked entities ------------------------------------------------------------

TEST(CleanupMarkedEntities, MarkedEntitiesGoWithTheirDescendants) {
    struct Case {
        const char* what;
        bool mark_child;
    };
    for (const Case& c : {Case{"marked parent", false}, Case{"marked parent and child", true}}) {
        ecs::World world;
        int reported = 0;
        world.set_error_handler([&](const ecs::Error&, const ecs::ErrorContext&) { ++reported; });
        ecs::Schedule schedule("post_render");
        schedule.add(
            cleanup_marked_entities_entry("system.schedule.post_render.cleanup_marked_entities"));
        ecs::Entity parent = world.spawn(MarkedForDeletion{});
        ecs::Entity child = world.spawn();
        ecs::Entity bystander = world.spawn();
        ASSERT_TRUE(world.set_parent(child, parent));
        if (c.mark_child) {
            ASSERT_TRUE(world.insert(child, MarkedForDeletion{}));
        }
        ASSERT_TRUE(schedule.run(world));
        EXPECT_FALSE(world.contains(parent)) << c.what;
        EXPECT_FALSE(world.contains(child)) << c.what;
        EXPECT_TRUE(world.contains(bystander)) << c.what;
        // A marked child despawned with its parent makes its own despawn a reported no-op; the
        // clean-up itself never stops.
        EXPECT_LE(reported, c.mark_child ? 1 : 0) << c.what;
    }
}

}  // namespace
}  // namespace vorn::engine
