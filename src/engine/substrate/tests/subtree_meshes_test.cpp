/*
 * Checks how a subtree of entities becomes a list of mesh rows, each with an entity id and a
 * matrix relative to the root. A test spawns entities, fills the renderables by hand and then
 * collects rows from a chosen root. Nothing fills the renderables from the world, so an entity
 * draws only if the test has registered a model for it first.
 */
#include <vorn_engine/render_scene.hpp>
#include <vorn_engine/substrate/subtree_meshes.hpp>

#include "batch_fixture.hpp"

namespace vorn::engine::substrate::testing {
namespace {

class SubtreeMeshes : public SubstrateWorld {
  protected:
    // The entity draws through its own "model:<id>" renderable.
    void give_model(const std::string& id) {
        // For id "a" this stores an instance under the key "model:a" that draws "mesh-a"; the
        // lookup depends on that exact key.
        RenderInstanceState state;
        state.instance_name = "model:" + id;
        state.model = "mesh-" + id;
        renderables.instances[state.instance_name] = state;
    }
    std::vector<SubtreeMeshRow> rows_from(ecs::Entity root) {
        std::vector<SubtreeMeshRow> rows;
        // Collection starts from the identity, so every matrix is relative to the root.
        collect_subtree_mesh_rows(world, root, glm::mat4(1.0f), renderables, rows);
        return rows;
    }
    static std::vector<std::string> ids(const std::vector<SubtreeMeshRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows)
            out.push_back(row.entity_id);
        return out;
    }
    ComponentRenderables renderables;
};

TEST_F(SubtreeMeshes, ModelsResolveByOwnRenderableOrFirstListedInstance) {
    give_model("a");
    RenderInstanceState instance;
    instance.instance_name = "b::Model";
    instance.model = "mesh-b";
    renderables.instances["b::Model"] = instance;
    // There is no "model:b", so the lookup has to go through the list of b to the instance it
    // names, and from there to "mesh-b".
    renderables.entity_lists["b"].push_back(RenderInstanceRecord{0, {}, "b::Model", 0});
    renderables.entity_lists["c"];  // an empty list draws nothing
    EXPECT_EQ(resolve_entity_model_name(renderables, "a"), "mesh-a");
    EXPECT_EQ(resolve_entity_model_name(renderables, "b"), "mesh-b");
    EXPECT_FALSE(resolve_entity_model_name(renderables, "c"));
    EXPECT_FALSE(resolve_entity_model_name(renderables, "nobody"));
}

TEST_F(SubtreeMeshes, RowsComeDepthFirstWithTheProductOfLocalMatrices) {
    const Transform ta{glm::vec3(1, 0, 0)};
    // The quarter turn makes the order of the product matter. Parent times child puts a1 at (1, 2,
    // 0); the reverse would turn the parent's offset and give (0, 3, 0).
    const Transform ta1{glm::vec3(0, 2, 0),
                        glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1))};
    const Transform tb{glm::vec3(0, 0, 3), glm::quat(1, 0, 0, 0), glm::vec3(2)};
    auto root = add("r", Transform{glm::vec3(100, 0, 0)});
    auto a = add_child("a", root, ta);
    add_child("a1", a, ta1);
    add_child("b", root, tb);
    for (const char* id : {"r", "a", "a1", "b"})
        give_model(id);

    auto rows = rows_from(root);
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"r", "a", "a1", "b"}));
    EXPECT_EQ(rows[0].matrix, glm::mat4(1.0f)) << "the root's own transform enters no matrix";
    EXPECT_EQ(rows[1].matrix, matrix_of(ta));
    EXPECT_EQ(rows[2].matrix, matrix_of(ta) * matrix_of(ta1));
    EXPECT_EQ(rows[3].matrix, matrix_of(tb));
}

TEST_F(SubtreeMeshes, EntitiesWithoutMeshesStillLeadToTheirChildren) {
    auto group = world.spawn(Transform{});   // no EntityId at all
    auto plain = add_child("plain", group);  // an id but no renderable
    auto left = add_child("left", plain, Transform{glm::vec3(1, 0, 0)});
    // This entity has an id and a model but no Transform, so it must still give a row. Its
    // sibling's offset of 1 along x must not leak into it.
    auto bare = world.spawn(components::identity::EntityId{"bare"});  // no Transform
    ASSERT_TRUE(world.set_parent(bare, plain));
    give_model("left");
    give_model("bare");
    (void)left;

    auto rows = rows_from(group);
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"left", "bare"}));
    EXPECT_EQ(rows[1].matrix, glm::mat4(1.0f))
        << "a child without a transform keeps its parent's matrix";
    EXPECT_TRUE(rows_from(ecs::Entity{12345, 1}).empty())
        << "an entity that no longer exists gives nothing";
}

}  // namespace
}  // namespace vorn::engine::substrate::testing
