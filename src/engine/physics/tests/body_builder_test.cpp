/*
 * Builds rigid bodies and colliders from shape descriptions and checks what ends up in the physics
 * world. The fixture gives each test a fresh world and an emptied log ring, and most tests go
 * through its build helper, then read the stored collider back by handle. Expected values cover
 * both the summary returned to the caller and the collider held by the world, since the two can
 * differ, as with hulls. Shapes that cannot be built must still yield a box, sometimes with a
 * warning, which is why the log ring matters here.
 */
#include <gtest/gtest.h>

#include <vorn_engine/body_builder.hpp>
#include <vorn_log/ring.hpp>

namespace vorn::engine {
namespace {

using components::physics::ColliderShape;
using components::physics::CompoundChild;

// Compares each axis with an absolute tolerance of 1e-5. The checks are non-fatal, so one call can
// report all three axes.
void expect_vec(glm::vec3 actual, glm::vec3 expected) {
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(actual[a], expected[a], 1e-5f) << "axis " << a;
}

// Matches by substring, so an empty needle counts every warning in the ring.
int warnings_containing(std::string_view needle) {
    int n = 0;
    for (const auto& e : log::log_ring_snapshot())
        n += e.level == "WARN" && e.message.find(needle) != std::string::npos;
    return n;
}

class BodyBuilderTest : public ::testing::Test {
  protected:
    // The ring is not owned by the fixture, so entries left by an earlier test would otherwise be
    // counted in this one.
    void SetUp() override { log::log_ring_clear(); }
    // Places the body at the origin with no rotation (the quaternion lists w first), zero mass and
    // creation index 0, leaving shape, scale and type as the only variables.
    CreatedBody build(ShapeDescription shape, glm::vec3 scale = glm::vec3(1),
                      std::string_view type = "dynamic") {
        return build_rigid_body(physics, owner, 0, glm::vec3(0), glm::quat(1, 0, 0, 0), scale, type,
                                0.0f, std::move(shape));
    }
    static ShapeDescription shape(ShapeKind kind, std::optional<Aabb> bounds = std::nullopt) {
        ShapeDescription d;
        d.kind = kind;
        d.bounds = bounds;
        return d;
    }
    // Reads the description held by the world, so tests check the collider really created and not
    // just the builder's summary.
    const ColliderDesc& collider(const CreatedBody& created) {
        const ColliderDesc* desc = physics.collider_desc(created.collider);
        EXPECT_NE(desc, nullptr);
        return *desc;
    }
    PhysicsWorld physics;
    ecs::Entity owner{3, 1};
};

TEST_F(BodyBuilderTest, ColliderDimensionsScaleHalveAndKeepAMinimum) {
    // Without bounds the shape is a unit cube about the origin: half extent 0.5 times scale 2
    // gives 1 on x, while the unscaled value stays 0.5.
    auto unit = collider_dimensions(std::nullopt, {2, 1, 1});
    expect_vec(unit.half_extents, {1, 0.5f, 0.5f});
    expect_vec(unit.centre, {0, 0, 0});
    expect_vec(unit.unscaled_half_extents, {0.5f, 0.5f, 0.5f});
    // These bounds have no height, since y runs from 1 to 1. The zero half extent is raised to
    // 0.01 and stays 0.01 at scale 3, so the minimum is not itself scaled. The centre (1, 1, 1)
    // does scale, to (3, 3, 3).
    auto flat = collider_dimensions(Aabb{{0, 1, 0}, {2, 1, 2}}, glm::vec3(3));
    EXPECT_FLOAT_EQ(flat.half_extents.y, 0.01f);
    EXPECT_FLOAT_EQ(flat.unscaled_half_extents.y, 0.01f);
    expect_vec(flat.centre, {3, 3, 3});
}

TEST_F(BodyBuilderTest, BodyTypeTextIsComparedExactly) {
    EXPECT_EQ(builder_body_type("static"), RigidBodyType::Fixed);
    EXPECT_EQ(builder_body_type("kinematic"), RigidBodyType::KinematicPositionBased);
    // Case matters: the capital S matches no known type, and the text falls through to Dynamic.
    EXPECT_EQ(builder_body_type("Static"), RigidBodyType::Dynamic);
    EXPECT_EQ(builder_body_type("dynamic"), RigidBodyType::Dynamic);
}

TEST_F(BodyBuilderTest, PrimitivesAreSizedFromBoundsAndScale) {
    struct Case {
        const char* what;
        ShapeDescription shape;
        glm::vec3 scale;
        ColliderShape kind;
        glm::vec3 reported;
        // Collider position relative to the body. Bounds from 0 to 2 have their centre at 1, so
        // the box shifts by 1 on each axis while the body stays at the origin.
        glm::vec3 offset;
        // Boxes are expected at 0.7, balls and capsules at 0.5.
        float friction;
    };
    const Case cases[] = {
        {"unit cuboid stretched on x",
         shape(ShapeKind::Cuboid),
         {2, 1, 1},
         ColliderShape::Box,
         {1, 0.5f, 0.5f},
         {0, 0, 0},
         0.7f},
        {"off-centre bounds move the box",
         shape(ShapeKind::Cuboid, Aabb{glm::vec3(0), glm::vec3(2)}),
         glm::vec3(1),
         ColliderShape::Box,
         {1, 1, 1},
         {1, 1, 1},
         0.7f},
        {"ball takes the largest half extent",
         shape(ShapeKind::Ball, Aabb{{-1, -2, -1}, {1, 2, 1}}),
         glm::vec3(1),
         ColliderShape::Sphere,
         {2, 2, 2},
         {0, 0, 0},
         0.5f},
        {"capsule: radius across, segment along y",
         shape(ShapeKind::Capsule, Aabb{{-0.3f, -0.8f, -0.3f}, {0.3f, 0.8f, 0.3f}}),
         glm::vec3(1),
         ColliderShape::Capsule,
         {0.3f, 0.8f, 0.3f},
         {0, 0, 0},
         0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto created = build(c.shape, c.scale);
        EXPECT_EQ(created.kind, c.kind);
        expect_vec(created.reported, c.reported);
        const ColliderDesc& desc = collider(created);
        expect_vec(desc.position, c.offset);
        EXPECT_FLOAT_EQ(desc.friction, c.friction);
        EXPECT_FLOAT_EQ(desc.restitution, 0.0f);
        // Half extents are (1, 2, 1); the largest becomes the radius, and the summary repeats it
        // on all axes.
        if (c.kind == ColliderShape::Sphere) {
            EXPECT_FLOAT_EQ(desc.radius, 2.0f);
        }
        // The half height is the full y half extent, 0.8, without the 0.3 radius taken off.
        if (c.kind == ColliderShape::Capsule) {
            EXPECT_FLOAT_EQ(desc.radius, 0.3f);
            EXPECT_FLOAT_EQ(desc.half_height, 0.8f);
        }
    }
    auto unit = build(shape(ShapeKind::Cuboid), {2, 1, 1});
    expect_vec(unit.unscaled_half_extents, glm::vec3(0.5f));
}

TEST_F(BodyBuilderTest, RegistersTheBodyForItsEntity) {
    auto created = build_rigid_body(physics, owner, 7, glm::vec3(1, 2, 3), glm::quat(1, 0, 0, 0),
                                    glm::vec3(1), "static", 5.0f, shape(ShapeKind::Cuboid));
    // The entity and body maps must agree in both directions.
    EXPECT_EQ(physics.entity_bodies.at(owner), created.body);
    EXPECT_EQ(physics.body_entities.at(created.body), owner);
    EXPECT_EQ(physics.body_creation_index.at(created.body), 7u);
    EXPECT_EQ(physics.body_type(created.body), RigidBodyType::Fixed);
    EXPECT_EQ(physics.body_colliders(created.body), std::vector<ColliderHandle>{created.collider});
    expect_vec(*physics.translation(created.body), {1, 2, 3});
    // A static body gets no mass of its own.
    EXPECT_FLOAT_EQ(*physics.additional_mass(created.body), 0.0f);

    // A second entity keeps this body's registration apart from the static one above.
    auto dynamic =
        build_rigid_body(physics, ecs::Entity{4, 1}, 0, glm::vec3(0), glm::quat(1, 0, 0, 0),
                         glm::vec3(1), "dynamic", 5.0f, shape(ShapeKind::Cuboid));
    EXPECT_FLOAT_EQ(*physics.mass(dynamic.body), 5.0f);
}

TEST_F(BodyBuilderTest, HullMeshCompoundAndHeightFieldAreScaledIntoTheirColliders) {
    ShapeDescription hull = shape(ShapeKind::ConvexHull, Aabb{glm::vec3(0), glm::vec3(1)});
    hull.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    auto built_hull = build(hull, glm::vec3(2));
    EXPECT_EQ(built_hull.kind, ColliderShape::Convex);
    expect_vec(built_hull.reported, glm::vec3(0));
    // The outline is a flat list of segment end points, two per edge.
    EXPECT_EQ(physics.collider_outlines.at(built_hull.collider).size(), 12u);  // six edges
    // The bounds centre, scaled, would be (1, 1, 1); adding it would shift points that are already
    // in place.
    expect_vec(collider(built_hull).position, glm::vec3(0));  // hulls take no offset

    ShapeDescription mesh = shape(ShapeKind::TriMesh);
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    mesh.triangles = {{0, 1, 2}};
    auto built_mesh = build(mesh, {3, 1, 1});
    EXPECT_EQ(built_mesh.kind, ColliderShape::Mesh);
    // Scale is baked into the vertices: x goes from 1 to 3.
    expect_vec(collider(built_mesh).points[1], {3, 0, 0});

    ShapeDescription compound = shape(ShapeKind::Compound, Aabb{glm::vec3(-1), glm::vec3(1)});
    // The child has zero thickness on x, which is raised to 0.005, a smaller minimum than the 0.01
    // used for whole shapes.
    compound.children = {CompoundChild{{1, 0, 0}, {0, 1, 1}}};
    auto built_compound = build(compound);
    EXPECT_EQ(built_compound.kind, ColliderShape::Compound);
    ASSERT_EQ(collider(built_compound).parts.size(), 1u);
    expect_vec(collider(built_compound).parts[0].shape.half_extents, {0.005f, 1, 1});
    expect_vec(collider(built_compound).parts[0].shape.position, {1, 0, 0});

    ShapeDescription field = shape(ShapeKind::HeightField);
    field.heights = {0, 1, 2, 3};
    field.rows = field.cols = 2;
    field.extent = {10, 2, 10};
    auto built_field = build(field, {2, 1, 1});
    EXPECT_EQ(built_field.kind, ColliderShape::Heightfield);
    // Height fields report full extents, not halves: 10 times scale 2 gives 20 on x.
    expect_vec(built_field.reported, {20, 2, 10});
}

TEST_F(BodyBuilderTest, RefusedShapesBecomeTheScaledBox) {
    ShapeDescription flat_hull = shape(ShapeKind::ConvexHull, Aabb{glm::vec3(-1), glm::vec3(1)});
    flat_hull.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};  // no volume
    ShapeDescription no_vertices = shape(ShapeKind::TriMesh);
    no_vertices.triangles = {{0, 1, 2}};
    ShapeDescription bad_index = shape(ShapeKind::TriMesh);
    bad_index.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    bad_index.triangles = {{0, 1, 7}};
    ShapeDescription bad_field = shape(ShapeKind::HeightField);
    // A 2 by 2 grid needs four heights, so three are refused.
    bad_field.heights = {0, 1, 2};
    bad_field.rows = bad_field.cols = 2;
    struct Case {
        const char* what;
        ShapeDescription shape;
        std::string_view warning;  // empty: none
    };
    const Case cases[] = {
        {"flat hull", flat_hull, ""},
        {"mesh without vertices", no_vertices, ""},
        {"mesh index past its vertices", bad_index, "Failed to create trimesh collider: "},
        {"height field short of heights", bad_field,
         "Heightfield collider: bad dims rows=2 cols=2 heights=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing per case keeps one case's warning out of the next count.
        log::log_ring_clear();
        auto created = build(c.shape);
        EXPECT_EQ(created.kind, ColliderShape::Box);
        EXPECT_EQ(collider(created).shape, ColliderShapeKind::Box);
        if (c.warning.empty()) {
            EXPECT_EQ(warnings_containing(""), 0);
        } else {
            // The mesh text is only a prefix, leaving the rest of the message free to change.
            EXPECT_EQ(warnings_containing(c.warning), 1);
        }
    }
}

TEST_F(BodyBuilderTest, RemoveColliderDropsItsRegistrationsAndToleratesStaleHandles) {
    ColliderDesc desc;
    auto standalone = *physics.create_collider(desc);
    // This collider was created directly, without the builder, so its map entries are added by
    // hand for the removal to clear.
    physics.collider_entities[standalone] = owner;
    physics.entity_colliders[owner] = standalone;
    physics.collider_outlines[standalone] = {glm::vec3(0), glm::vec3(1)};
    remove_collider(physics, standalone);
    EXPECT_FALSE(physics.contains_collider(standalone));
    EXPECT_TRUE(physics.collider_entities.empty());
    EXPECT_TRUE(physics.entity_colliders.empty());
    EXPECT_TRUE(physics.collider_outlines.empty());

    // Created after the removal, so a stale handle must not be taken for this newer collider.
    auto other = *physics.create_collider(desc);
    remove_collider(physics, standalone);  // already gone: the live collider stays
    EXPECT_TRUE(physics.contains_collider(other));
}

TEST_F(BodyBuilderTest, HeightFieldShapeNeedsAFullGrid) {
    EXPECT_FALSE(build_heightfield_shape({0, 1, 2}, 2, 2, glm::vec3(1)).has_value());
    // Two heights do fill a 1 by 2 grid, but a single row is still refused.
    EXPECT_FALSE(build_heightfield_shape({0, 1}, 1, 2, glm::vec3(1)).has_value());
    auto field = build_heightfield_shape({0, 1, 2, 3}, 2, 2, {0, 2, 10});
    ASSERT_TRUE(field.has_value());
    // The zero x extent is raised to 0.001; the other axes pass through unchanged.
    expect_vec(field->heightfield_scale, {0.001f, 2, 10});
}

}  // namespace
}  // namespace vorn::engine
