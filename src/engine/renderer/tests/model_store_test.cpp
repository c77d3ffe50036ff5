// The loaded-model store: how a model measures itself, how node matrices compose, and a
// store whose holder failed mid-change refusing to hand its value out again.

#include "vorn_engine/model_store.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <stdexcept>

namespace vorn::engine {
namespace {

glm::mat4 move(float x, float y, float z) {
    return glm::translate(glm::mat4(1.0f), {x, y, z});
}

ModelMesh cube_mesh(std::optional<std::size_t> node, float half) {
    ModelMesh mesh;
    mesh.node = node;
    mesh.positions = {{-half, -half, -half}, {half, half, half}};
    return mesh;
}

void expect_box(const std::optional<ModelBounds>& box, glm::vec3 lo, glm::vec3 hi) {
    ASSERT_TRUE(box.has_value());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(box->min[i], lo[i], 1e-5f) << "min " << i;
        EXPECT_NEAR(box->max[i], hi[i], 1e-5f) << "max " << i;
    }
}

TEST(ModelBoundsTest, StoredBoundsWinThenPlacedVerticesThenTheFallback) {
    Model model;
    model.nodes = {{"root", move(0, 10, 0), std::nullopt}, {"arm", move(1, 0, 0), 0}};
    model.meshes = {cube_mesh(1, 1.0f), cube_mesh(std::nullopt, 0.5f)};
    // The arm's mesh is placed by root x arm; the node-less mesh stays in model space.
    expect_box(model.bounds(), {-0.5f, -0.5f, -1}, {2, 11, 1});

    model.stored_bounds = ModelBounds{{-3, -3, -3}, {3, 3, 3}};
    expect_box(model.bounds(), {-3, -3, -3}, {3, 3, 3});

    Model empty;
    EXPECT_FALSE(empty.bounds().has_value());
    empty.fallback_bounds = ModelBounds{{0, 0, 0}, {1, 1, 1}};
    expect_box(empty.bounds(), {0, 0, 0}, {1, 1, 1});

    // A mesh naming a node beyond the list is measured unplaced.
    Model stray;
    stray.meshes = {cube_mesh(7, 1.0f)};
    expect_box(stray.bounds(), {-1, -1, -1}, {1, 1, 1});
}

TEST(ModelBoundsTest, GlobalsComposeParentsFirstWithOrWithoutANodeOrder) {
    Model model;
    // Listed child before parent, so a single forward pass would be wrong.
    model.nodes = {{"hand", move(0, 0, 1), 1},
                   {"arm", move(0, 2, 0), 2},
                   {"root", move(3, 0, 0), std::nullopt}};
    std::vector<glm::mat4> locals = {move(0, 0, 1), move(0, 2, 0), move(3, 0, 0)};
    auto walked = global_node_transforms(model, locals);
    EXPECT_EQ(glm::vec3(walked[0][3]), glm::vec3(3, 2, 1));
    EXPECT_EQ(glm::vec3(walked[1][3]), glm::vec3(3, 2, 0));

    model.node_order = std::vector<std::size_t>{2, 1, 0};
    auto ordered = global_node_transforms(model, locals);
    EXPECT_EQ(glm::vec3(ordered[0][3]), glm::vec3(3, 2, 1));

    // Parent links that loop do not hang the walk; every node still gets a matrix.
    Model looped;
    looped.nodes = {{"a", move(1, 0, 0), 1}, {"b", move(0, 1, 0), 0}};
    auto globals = global_node_transforms(looped, {move(1, 0, 0), move(0, 1, 0)});
    ASSERT_EQ(globals.size(), 2u);
    EXPECT_EQ(glm::vec3(globals[0][3]), glm::vec3(1, 1, 0));

    EXPECT_EQ(model.node_matrix(0), walked[0]);
    EXPECT_EQ(model.node_matrix(9), glm::mat4(1.0f));
}

TEST(ModelStoreTest, KeysAreExactAndCopiesShareOneMap) {
    ModelStore store;
    ModelStore copy = store;
    copy.lock()->emplace("Mesh-Guid", Model{});
    auto models = store.lock();
    EXPECT_NE(model_map_get(*models, "Mesh-Guid"), nullptr);
    EXPECT_EQ(model_map_get(*models, "mesh-guid"), nullptr);
    EXPECT_EQ(model_map_get(*models, "centered::Mesh-Guid"), nullptr);
}

TEST(ModelStoreTest, AHolderThatFailsPoisonsTheStoreForEveryLaterLock) {
    ModelStore store;
    EXPECT_THROW(
        {
            auto models = store.lock();
            models->emplace("half", Model{});
            throw std::runtime_error("loader failed mid-insert");
        },
        std::runtime_error);
    try {
        (void)store.lock();
        FAIL() << "a poisoned store handed its map out";
    } catch (const ArcMutexPoisoned& failure) {
        EXPECT_STREQ(failure.what(), "ArcMutexResource mutex poisoned");
    }
    // A holder that leaves normally does not poison.
    ModelStore healthy;
    { auto models = healthy.lock(); }
    EXPECT_NO_THROW((void)healthy.lock());
}

}  // namespace
}  // namespace vorn::engine
