#include "vorn_engine/procedural_primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn::engine {
namespace {

using asset_loader::ProceduralKind;

TEST(ProceduralPrimitives, EveryKindIsOneMeshUnderTheRootNode) {
    for (ProceduralKind kind : {ProceduralKind::Cube, ProceduralKind::Sphere, ProceduralKind::Plane,
                                ProceduralKind::Cylinder, ProceduralKind::Capsule,
                                ProceduralKind::GroundQuad, ProceduralKind::GroundHex}) {
        auto model = procedural_primitive_model(kind, 0xFF808080u);
        ASSERT_TRUE(model) << static_cast<int>(kind);
        EXPECT_EQ(model->node_names, std::vector<std::string>{"root"});
        ASSERT_EQ(model->meshes.size(), 1u);
        const auto& mesh = model->meshes[0];
        EXPECT_EQ(mesh.node, 0u);
        EXPECT_FALSE(mesh.vertices.empty());
        ASSERT_EQ(mesh.indices.size() % 3, 0u);
        for (std::uint32_t index : mesh.indices)
            ASSERT_LT(index, mesh.vertices.size());
    }
    EXPECT_FALSE(procedural_primitive_model(ProceduralKind::Foliage, 0));
}

TEST(ProceduralPrimitives, GroundTilesTakeTheirColourAndFaceUp) {
    auto hex = procedural_primitive_model(ProceduralKind::GroundHex, 0x80FF0000u);
    ASSERT_TRUE(hex);
    const auto& vertices = hex->meshes[0].vertices;
    ASSERT_EQ(vertices.size(), 7u);
    EXPECT_EQ(hex->meshes[0].indices.size(), 18u);
    for (const auto& v : vertices) {
        EXPECT_NEAR(v.color[0], 0.0f, 1e-6f);
        EXPECT_NEAR(v.color[2], 1.0f, 1e-6f) << "blue is the third byte";
        EXPECT_NEAR(v.color[3], 128.0f / 255.0f, 1e-6f);
        EXPECT_EQ(v.position[1], 0.0f);
    }
    // Each triangle winds counter-clockwise seen from +y: its normal points up.
    const auto& indices = hex->meshes[0].indices;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const auto& a = vertices[indices[t]].position;
        const auto& b = vertices[indices[t + 1]].position;
        const auto& c = vertices[indices[t + 2]].position;
        const float ux = b[0] - a[0], uz = b[2] - a[2], vx = c[0] - a[0], vz = c[2] - a[2];
        EXPECT_GT(uz * vx - ux * vz, 0.0f) << "triangle " << t / 3;
    }
    auto quad = procedural_primitive_model(ProceduralKind::GroundQuad, 0xFF0000FFu);
    ASSERT_TRUE(quad);
    EXPECT_NEAR(quad->meshes[0].vertices[0].color[0], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace vorn::engine
