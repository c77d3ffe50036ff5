#include "vorn_engine/mesh/primitives.hpp"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace vorn::engine::mesh {
namespace {

struct CountCase {
    const char* what;
    MeshModel model;
    std::size_t vertices;
    std::size_t indices;
};

// Counts follow the parameters, and counts too small for a solid are raised to the least
// that still closes one (3 around, 2 from pole to pole) instead of yielding an empty or
// broken mesh.
TEST(MeshPrimitives, VertexAndIndexCountsFollowTheParametersWithSafeMinimums) {
    const CountCase cases[] = {
        {"sphere 8x4", generate_sphere(8, 4), 9 * 5, 2 * 8 * 3 * 3},
        {"sphere 3x2", generate_sphere(3, 2), 4 * 3, 2 * 3 * 1 * 3},
        {"sphere 0x0 raised to 3x2", generate_sphere(0, 0), 4 * 3, 2 * 3 * 1 * 3},
        {"sphere 1x1 raised to 3x2", generate_sphere(1, 1), 4 * 3, 2 * 3 * 1 * 3},
        {"cylinder 6", generate_cylinder(6), 4 * 6 + 6, 4 * 6 * 3},
        {"cylinder 0 raised to 3", generate_cylinder(0), 4 * 3 + 6, 4 * 3 * 3},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.model.meshes.size(), 1u);
        const MeshData& mesh = c.model.meshes[0];
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(mesh.indices.size(), c.indices);
        ASSERT_FALSE(mesh.indices.empty());
        EXPECT_LT(*std::max_element(mesh.indices.begin(), mesh.indices.end()),
                  mesh.vertices.size());
    }
}

TEST(MeshPrimitives, PolesAndSeamsOfASphereCoincideWithDistinctTextureCoordinates) {
    MeshModel model = generate_sphere(4, 2);
    const MeshData& mesh = model.meshes[0];
    // Row 0 is the top pole, row 2 the bottom pole; each row has 5 vertices (the seam twice).
    for (std::uint32_t s = 0; s <= 4; ++s) {
        EXPECT_EQ(mesh.vertices[s].position, glm::vec3(0.0f, 0.5f, 0.0f));
        EXPECT_EQ(mesh.vertices[10 + s].position, glm::vec3(0.0f, -0.5f, 0.0f));
        EXPECT_FLOAT_EQ(mesh.vertices[5 + s].uv.x, static_cast<float>(s) / 4.0f);
    }
    EXPECT_NEAR(mesh.vertices[5].position.z, mesh.vertices[9].position.z, 1e-6f);
    EXPECT_NEAR(mesh.vertices[5].position.x, mesh.vertices[9].position.x, 1e-6f);
}

}  // namespace
}  // namespace vorn::engine::mesh
