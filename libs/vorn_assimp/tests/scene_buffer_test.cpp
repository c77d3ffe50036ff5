// The scene buffer between the shim and the importer, and the conversion into the model.

#include "vorn_assimp/scene_buffer.hpp"
#include "vorn_assimp/convert.hpp"
#include "vorn_assimp/import.hpp"

#include <gtest/gtest.h>

namespace vorn::assimp {
namespace {

std::array<float, 16> row_identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

AssimpScene small_scene() {
    AssimpScene scene;
    SceneMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.uv_channels = {{{0, 0}, {1, 0}, {0, 1}}};
    mesh.indices = {0, 1, 2};
    scene.meshes.push_back(mesh);
    scene.materials.push_back({});
    SceneNode root{"root", row_identity(), {}, {1}};
    std::array<float, 16> moved = row_identity();
    moved[3] = 5.0f;  // translation x, row-major storage
    SceneNode child{"child", moved, {0}, {}};
    scene.nodes = {root, child};
    return scene;
}

TEST(SceneBuffer, RoundTripsAndConverts) {
    const auto bytes = encode_scene_buffer(small_scene());
    auto scene = read_scene_buffer(bytes.data(), bytes.size());
    ASSERT_TRUE(scene) << scene.error().message();
    auto model = convert_scene(std::move(*scene));
    ASSERT_TRUE(model) << model.error();
    ASSERT_EQ(model->meshes.size(), 1u);
    EXPECT_EQ(model->meshes[0].node, 1u);
    EXPECT_EQ(model->node_parents[1], std::optional<std::uint64_t>(0));
    EXPECT_FLOAT_EQ(model->node_locals[1][12], 5.0f);  // column-major translation
    EXPECT_EQ(model->materials[0].name, "Material_0");
    auto box = model_world_bounds(*model);
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->min[0], 5.0f);
    EXPECT_FLOAT_EQ(box->max[0], 6.0f);
}

}  // namespace
}  // namespace vorn::assimp
