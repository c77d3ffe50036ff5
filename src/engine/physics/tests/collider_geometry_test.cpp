/*
 * Checks the triangles that extract_collider_geometry makes from a collider description and a
 * detail level. The tests fill in a ColliderDesc by hand, then compare vertex counts, winding,
 * positions and normals with values worked out from the shape. Two tests also need a PhysicsWorld:
 * the hull test reads its corners back from an attached collider, and the last one measures the
 * engine's own height field with a bounding box and a ray, so that it can be held against the
 * drawn grid.
 */
#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>
#include <vorn_engine/collider_geometry.hpp>
#include <vorn_engine/physics_world.hpp>

namespace vorn::engine {
namespace {

// Sets nothing but the kind, so tests that use the result as it is depend on the default sizes in
// ColliderDesc. The compound test, for one, counts on a default box reaching 0.5 from its centre.
ColliderDesc shape_of(ColliderShapeKind kind) {
    ColliderDesc d;
    d.shape = kind;
    return d;
}

// The division drops an unfinished triple at the end: 36 indices give 12 triangles, and so would
// 37.
std::size_t triangles(const ColliderMesh& mesh) {
    return mesh.indices.size() / 3;
}

// Every triangle faces away from the shape's centre.
void expect_outward(const ColliderMesh& mesh) {
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const glm::vec3 a = mesh.vertices[mesh.indices[i]].position();
        const glm::vec3 b = mesh.vertices[mesh.indices[i + 1]].position();
        const glm::vec3 c = mesh.vertices[mesh.indices[i + 2]].position();
        // The cross product follows the winding: it points outward when a, b, c run
        // counter-clockwise seen from outside. Its length is twice the triangle's area.
        const glm::vec3 n = glm::cross(b - a, c - a);
        // Slivers, such as those where a ring collapses at a pole, have no usable direction. The
        // limit is on the squared length, so it skips areas below about 5e-6.
        if (glm::dot(n, n) < 1e-10f) continue;
        // The centroid stands in for the outward direction, which works only for convex shapes
        // centred on the origin.
        EXPECT_GT(glm::dot(n, (a + b + c) / 3.0f), 0.0f) << "triangle " << i / 3;
    }
}

TEST(ColliderTriangulation, CountsPerShapeAndLevel) {
    ColliderDesc ball = shape_of(ColliderShapeKind::Sphere);
    ColliderDesc box = shape_of(ColliderShapeKind::Box);
    ColliderDesc capsule = shape_of(ColliderShapeKind::Capsule);
    ColliderDesc cylinder = shape_of(ColliderShapeKind::Cylinder);
    ColliderDesc cone = shape_of(ColliderShapeKind::Cone);
    ColliderDesc triangle = shape_of(ColliderShapeKind::Triangle);
    triangle.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    ColliderDesc degenerate = shape_of(ColliderShapeKind::Triangle);
    // Three points on one line span no area; the table expects an empty mesh for them, not an
    // error.
    degenerate.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    ColliderDesc mesh = shape_of(ColliderShapeKind::TriMesh);
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    // The two triangles share points 1 and 2, yet six vertices are expected: corners are written
    // out per triangle, not shared.
    mesh.triangles = {{0, 2, 1}, {1, 2, 3}};
    ColliderDesc field = shape_of(ColliderShapeKind::HeightField);
    // Two rows by three columns enclose 1 x 2 cells, so 4 triangles and 12 unshared vertices.
    field.heights = {0, 1, 2, 3, 4, 5};
    field.rows = 2;
    field.cols = 3;
    ColliderDesc compound = shape_of(ColliderShapeKind::Compound);
    compound.parts = {CompoundPart{box}, CompoundPart{box}};
    struct Case {
        const char* what;
        const ColliderDesc* shape;
        int level;
        std::size_t vertices;
        std::size_t triangles;
    };
    // Levels 0, 1 and 2 cut a circle into 8, 16 and 32 segments. A ring holds one vertex more than
    // it has segments, hence 9, 17 and 33. A box has 24 vertices, four for each of its six faces.
    const Case cases[] = {
        {"box", &box, 1, 24, 12},
        // 5 rings of 9; the pole rows give one triangle a quad: 2 x 8 + 2 x 8 x 2.
        {"low ball", &ball, 0, 45, 48},
        {"medium ball", &ball, 1, 9 * 17, 2 * 16 + 6 * 16 * 2},
        // 10 rings of 17, two triangles a quad (the pole rings are not snapped together).
        {"medium capsule", &capsule, 1, 10 * 17, 9 * 16 * 2},
        // side: 2 rings of 17; caps: centre and a ring of 17 each.
        {"medium cylinder", &cylinder, 1, 2 * 17 + 2 * 18, 16 * 2 + 2 * 16},
        // the apex ring collapses: one triangle a quad, plus the base cap.
        {"medium cone", &cone, 1, 2 * 17 + 18, 16 + 16},
        {"high cylinder", &cylinder, 2, 2 * 33 + 2 * 34, 32 * 2 + 2 * 32},
        {"triangle", &triangle, 1, 3, 1},
        {"degenerate triangle", &degenerate, 1, 0, 0},
        {"two-triangle mesh", &mesh, 1, 6, 2},
        {"two by three height field", &field, 1, 12, 4},
        {"compound of two boxes", &compound, 1, 48, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = extract_collider_geometry(*c.shape, c.level);
        EXPECT_EQ(out.vertices.size(), c.vertices);
        EXPECT_EQ(triangles(out), c.triangles);
        EXPECT_TRUE(out.exact);
        for (const auto& v : out.vertices)
            EXPECT_EQ(v.colour(), (std::array<float, 4>{1, 1, 1, 1}));
    }
}

TEST(ColliderTriangulation, ClosedShapesFaceOutward) {
    // Open shapes are left out because a triangle, mesh or height field has no inside to face away
    // from.
    for (auto kind : {ColliderShapeKind::Box, ColliderShapeKind::Sphere, ColliderShapeKind::Capsule,
                      ColliderShapeKind::Cylinder, ColliderShapeKind::Cone}) {
        SCOPED_TRACE(int(kind));
        expect_outward(extract_collider_geometry(shape_of(kind), 1));
    }
}

TEST(ColliderTriangulation, BoxCornersAndCompoundPlacement) {
    ColliderDesc box = shape_of(ColliderShapeKind::Box);
    box.half_extents = {-1, 2, 3};  // a negative half extent counts by its size
    auto mesh = extract_collider_geometry(box, 1);
    for (const auto& v : mesh.vertices) {
        EXPECT_FLOAT_EQ(std::abs(v.position().x), 1.0f);
        EXPECT_FLOAT_EQ(std::abs(v.position().y), 2.0f);
        EXPECT_FLOAT_EQ(std::abs(v.position().z), 3.0f);
    }

    ColliderDesc unit = shape_of(ColliderShapeKind::Box);
    ColliderDesc compound = shape_of(ColliderShapeKind::Compound);
    unit.position = {5, 0, 0};
    compound.parts.push_back(CompoundPart{unit});
    // The first part has already been added, so it must keep x = 5 while the same description is
    // reused for the second.
    unit.position = {-5, 0, 0};
    // A quarter turn about z maps a cube onto itself, so the second box still reaches 0.5 from its
    // centre along x.
    unit.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1));
    compound.parts.push_back(CompoundPart{unit});
    mesh = extract_collider_geometry(compound, 1);
    // Stops the test here on a wrong count, since the loops below index up to vertex 47.
    ASSERT_EQ(mesh.vertices.size(), 48u);
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_NEAR(mesh.vertices[i].position().x, 5.0f, 0.5001f);
    for (std::size_t i = 24; i < 48; ++i)
        EXPECT_NEAR(mesh.vertices[i].position().x, -5.0f, 0.5001f);
    // A box takes 36 indices, so entry 36 is the first of the second part. It has to be shifted by
    // the 24 vertices before it, or it would point into the first box.
    EXPECT_EQ(mesh.indices[36], 24u);  // the second part's indices follow its vertices
}

TEST(ColliderTriangulation, HullFacesAreFannedWithOutwardNormals) {
    PhysicsWorld physics;
    auto body = physics.create_body(RigidBodyDesc{});
    ColliderDesc hull = shape_of(ColliderShapeKind::ConvexHull);
    // Yields the eight corners of a cube from -1 to 1.
    for (float x : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f})
            for (float z : {-1.0f, 1.0f})
                hull.points.push_back({x, y, z});
    hull.points.push_back({0, 0, 0});  // inside: not a corner
    auto collider = physics.attach_collider(body, hull);
    ASSERT_TRUE(collider.has_value());
    // The corners are taken from the description held by the world, because attaching is the step
    // that works out the hull.
    const ColliderDesc& built = *physics.collider_desc(*collider);
    EXPECT_EQ(built.hull.vertices.size(), 8u);
    auto mesh = extract_collider_geometry(built, 1);
    expect_outward(mesh);
    for (const auto& v : mesh.vertices)
        EXPECT_GT(glm::dot(v.normal(), v.position()), 0.0f);
    // Six square faces or twelve triangles: two triangles per square either way.
    EXPECT_EQ(triangles(mesh), 12u);
}

TEST(ColliderTriangulation, MeshIndexPastItsVerticesIsAFailure) {
    ColliderDesc mesh = shape_of(ColliderShapeKind::TriMesh);
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // Three points allow indices 0 to 2, so 3 is the first one out of range.
    mesh.triangles = {{0, 1, 3}};
    EXPECT_THROW(extract_collider_geometry(mesh, 1), std::out_of_range);
}

TEST(ColliderTriangulation, HeightFieldSpansItsScaleAroundTheOrigin) {
    ColliderDesc field = shape_of(ColliderShapeKind::HeightField);
    field.heights = {0, 1, 2, 3};
    field.rows = field.cols = 2;
    // The scale is the full size on x and z, giving -5 to 5, and a factor on the heights: the
    // largest, 3, ends up at y = 6.
    field.heightfield_scale = {10, 2, 10};
    auto mesh = extract_collider_geometry(field, 1);
    // Starting inverted lets the first vertex set both corners.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const auto& v : mesh.vertices) {
        lo = glm::min(lo, v.position());
        hi = glm::max(hi, v.position());
        EXPECT_GT(v.normal().y, 0.0f);
    }
    EXPECT_EQ(lo, glm::vec3(-5, 0, -5));
    EXPECT_EQ(hi, glm::vec3(5, 6, 5));
}

TEST(ColliderTriangulation, TessellationNamesAreExact) {
    EXPECT_EQ(tessellation_level("low"), 0);
    EXPECT_EQ(tessellation_level("high"), 2);
    // Case matters: a name that does not match falls back to level 1.
    EXPECT_EQ(tessellation_level("High"), 1);
    EXPECT_EQ(tessellation_level(""), 1);
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// The engine's own height field must lie where the triangulation draws it: rows along z,
// columns along x, heights on y.
TEST(HeightFieldCollider, EngineShapeMatchesTheDrawnGrid) {
    PhysicsWorld physics;
    RigidBodyDesc fixed;
    fixed.type = RigidBodyType::Fixed;
    auto body = physics.create_body(fixed);
    ColliderDesc field;
    field.shape = ColliderShapeKind::HeightField;
    field.rows = 2;
    field.cols = 3;
    // Heights are stored row by row, so the first three belong to the row at z = -5.
    field.heights = {0, 0, 0, 2, 2, 2};  // the far row (z = +5) is raised
    field.heightfield_scale = {10, 3, 10};
    auto collider = physics.attach_collider(body, field);
    ASSERT_TRUE(collider.has_value());
    const Aabb box = *physics.collider_aabb(*collider);
    EXPECT_NEAR(box.min.y, 0.0f, 1e-4f);
    EXPECT_NEAR(box.max.y, 6.0f, 1e-4f);
    EXPECT_NEAR(box.min.x, -5.0f, 1e-4f);
    EXPECT_NEAR(box.max.z, 5.0f, 1e-4f);

    // At z = 4 the ray is 9/10 of the way from -5 to 5, where the slope is 5.4 high, so the
    // distance is 14.6. The slope is flat along x, so it does not matter which way a cell is split
    // into triangles.
    auto hits = physics.cast_ray(glm::vec3(1, 20, 4), glm::vec3(0, -1, 0), 100.0f, 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(20.0f - hits[0].distance, 0.9f * 6.0f, 1e-3f);  // 90% of the way to the raised row
}

}  // namespace
}  // namespace vorn::engine
