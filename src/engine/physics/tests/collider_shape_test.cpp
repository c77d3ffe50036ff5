/*
 * Checks how a physics shape is chosen from a collider component, a model name, the loaded model
 * and known bounds, some or all of which may be absent. Most tests call primitive_collider_shape
 * and look at the kind, bounds and settings it returns; an empty result means that the data does
 * not settle a shape yet. The remaining tests cover the helpers for model bounds, built-in mesh
 * names and bounds of point lists.
 */
#include <gtest/gtest.h>

#include <vorn_engine/collider_shape.hpp>

namespace vorn::engine {
namespace {

using components::physics::Collider;
using components::physics::ColliderShape;
using components::physics::CompoundChild;

void expect_box(const std::optional<Aabb>& box, glm::vec3 min, glm::vec3 max) {
    // Guards the dereferences below. A failed ASSERT leaves just this helper, so the calling test
    // carries on.
    ASSERT_TRUE(box.has_value());
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(box->min[a], min[a]) << "axis " << a;
        EXPECT_FLOAT_EQ(box->max[a], max[a]) << "axis " << a;
    }
}

// The meaning of size depends on the shape: half extents for a box, radius in x for a sphere,
// radius and half height for a capsule, columns in x and rows in z for a height field. With
// explicit_size set, it wins over bounds.
Collider collider(ColliderShape shape, glm::vec3 size, bool explicit_size = false) {
    Collider c;
    c.shape = shape;
    c.size = size;
    c.explicit_size = explicit_size;
    return c;
}

// A unit tetrahedron with one triangle, or only part of one.
ColliderModel tetrahedron(std::vector<std::uint32_t> indices = {0, 1, 2}) {
    ColliderModel model;
    // The four points do not lie in one plane, so they can form a hull even when the indices hold
    // no whole triangle.
    model.meshes.push_back(
        ColliderModelMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, std::move(indices), 0});
    return model;
}

TEST(PrimitiveColliderShape, PrimitivesTakeExplicitSizeThenBoundsThenTheirOwnSize) {
    const Aabb given{glm::vec3(-2), glm::vec3(2)};
    const ColliderModel model = tetrahedron();
    struct Case {
        const char* what;
        Collider collider;
        std::optional<std::string_view> model_name;
        const ColliderModel* model;
        std::optional<Aabb> bounds;
        ShapeKind kind;
        Aabb expected;
        // True when the size came from an explicit setting or from bounds, false when the
        // component's plain size had to do.
        bool size_known;
    };
    // The first row also passes bounds of 2, but its explicit 1, 2, 3 wins; the last has size 5
    // without the flag, so the bounds win. The capsule's half height of 0.8 includes the round
    // ends, as its box stops at 0.8 and not at 1.1.
    const Case cases[] = {
        {"explicit box ignores the model",
         collider(ColliderShape::Box, {1, 2, 3}, true),
         "crate",
         &model,
         given,
         ShapeKind::Cuboid,
         {{-1, -2, -3}, {1, 2, 3}},
         true},
        {"sphere without bounds or model",
         collider(ColliderShape::Sphere, {0.7f, 9, 9}),
         std::nullopt,
         nullptr,
         std::nullopt,
         ShapeKind::Ball,
         {glm::vec3(-0.7f), glm::vec3(0.7f)},
         false},
        {"capsule packs radius and half height",
         collider(ColliderShape::Capsule, {0.3f, 0.8f, 0}),
         std::nullopt,
         nullptr,
         std::nullopt,
         ShapeKind::Capsule,
         {{-0.3f, -0.8f, -0.3f}, {0.3f, 0.8f, 0.3f}},
         false},
        {"given bounds win over the size", collider(ColliderShape::Box, {5, 5, 5}), "crate", &model,
         given, ShapeKind::Cuboid, given, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shape = primitive_collider_shape(c.model_name, c.model, c.bounds, &c.collider);
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(shape->kind, c.kind);
        expect_box(shape->bounds, c.expected.min, c.expected.max);
        EXPECT_EQ(shape->size_known, c.size_known);
        // Friction is carried over from the component whichever source gave the size.
        EXPECT_EQ(shape->friction, c.collider.friction);
    }
}

TEST(PrimitiveColliderShape, UnresolvedWhileTheDataIsMissing) {
    Collider mesh = collider(ColliderShape::Mesh, glm::vec3(1));
    Collider convex = collider(ColliderShape::Convex, glm::vec3(1));
    Collider compound = collider(ColliderShape::Compound, glm::vec3(1));
    Collider sphere = collider(ColliderShape::Sphere, glm::vec3(1));
    Collider five_heights = collider(ColliderShape::Heightfield, {3, 0, 2});
    // Three columns by two rows need six heights, so five cannot fill the grid.
    five_heights.heights.assign(5, 0.0f);
    Collider one_column = collider(ColliderShape::Heightfield, {1.4f, 0, 2});
    // Two heights do match one column by two rows, so this case is refused for its single column
    // and not for a wrong count.
    one_column.heights.assign(2, 0.0f);
    struct Case {
        const char* what;
        const Collider* collider;
        std::optional<std::string_view> model_name;
    };
    // The sphere has a usable size, but its model name is set while the model is null, so it
    // waits. With no name, a sphere like it resolves at once, as the previous test shows.
    const Case cases[] = {
        {"mesh without its model", &mesh, "rock"},
        {"convex without its model", &convex, "rock"},
        {"compound without children", &compound, std::nullopt},
        {"sphere whose model is still loading", &sphere, "ball"},
        {"five heights for three by two", &five_heights, std::nullopt},
        {"1.4 columns round to one", &one_column, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(
            primitive_collider_shape(c.model_name, nullptr, std::nullopt, c.collider).has_value());
    }
}

TEST(PrimitiveColliderShape, HeightFieldCountsSamplesAndBoundsTheHeights) {
    Collider field = collider(ColliderShape::Heightfield, {2, 0, 2});
    field.heights = {1, 3, 1, 3};
    // The extent is a full size on x and z and a factor on the heights: 10 and 4 give -5 to 5 and
    // -2 to 2, and heights 1 to 3 times 2 give 2 to 6.
    field.heightfield_extent = {10, 2, 4};
    auto shape = primitive_collider_shape(std::nullopt, nullptr, std::nullopt, &field);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->kind, ShapeKind::HeightField);
    EXPECT_EQ(shape->rows, 2u);
    EXPECT_EQ(shape->cols, 2u);
    expect_box(shape->bounds, {-5, 2, -2}, {5, 6, 2});

    // Unequal counts show up rows and columns that have been swapped, which a square grid would
    // hide.
    Collider wide = collider(ColliderShape::Heightfield, {3, 0, 2});
    wide.heights.assign(6, 0.0f);
    shape = primitive_collider_shape(std::nullopt, nullptr, std::nullopt, &wide);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->cols, 3u);
    EXPECT_EQ(shape->rows, 2u);
}

TEST(PrimitiveColliderShape, CompoundBoundsCoverEveryChildBox) {
    Collider compound = collider(ColliderShape::Compound, glm::vec3(1));
    // A child at x = 1 with half extent 0.5 covers 0.5 to 1.5. The origin is not part of the
    // bounds, and the compound's own size plays no role.
    compound.children = {CompoundChild{{1, 0, 0}, glm::vec3(0.5f)}};
    auto shape = primitive_collider_shape(std::nullopt, nullptr, std::nullopt, &compound);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->kind, ShapeKind::Compound);
    expect_box(shape->bounds, {0.5f, -0.5f, -0.5f}, {1.5f, 0.5f, 0.5f});
}

TEST(PrimitiveColliderShape, MeshAndConvexReadTheModelThroughItsNodesAndDisplayTransform) {
    ColliderModel model = tetrahedron();
    model.nodes = {glm::mat4(1.0f)};
    // glm matrices are indexed by column, so [3] is the translation.
    model.nodes[0][3] = glm::vec4(0, 10, 0, 1);  // the node lifts the mesh by 10
    model.display_transform = glm::mat4(2.0f);
    // mat4(2.0f) puts 2 on the whole diagonal; w has to go back to 1 or the matrix would no longer
    // be a plain scale.
    model.display_transform[3][3] = 1.0f;  // and the display doubles it
    const Collider mesh = collider(ColliderShape::Mesh, glm::vec3(1));
    auto shape = primitive_collider_shape("rock", &model, std::nullopt, &mesh);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->kind, ShapeKind::TriMesh);
    ASSERT_EQ(shape->triangles.size(), 1u);
    // The node is applied before the display transform: y = 0 becomes 10, then 20, and y = 1
    // becomes 11, then 22. The other order would start at 10.
    expect_box(shape->bounds, {0, 20, 0}, {2, 22, 2});

    const Collider convex = collider(ColliderShape::Convex, glm::vec3(1));
    shape = primitive_collider_shape("rock", &model, std::nullopt, &convex);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->kind, ShapeKind::ConvexHull);
    // Convex takes the model's points, not its triangles, and leaves the outline unset.
    EXPECT_EQ(shape->points.size(), 4u);
    EXPECT_FALSE(shape->outline.has_value());
}

TEST(PrimitiveColliderShape, MeshWithoutAWholeTriangleFallsBack) {
    // Two indices make no triangle, so a triangle mesh is impossible, but the four points still
    // give a hull.
    const ColliderModel model = tetrahedron({0, 1});
    const Collider mesh = collider(ColliderShape::Mesh, glm::vec3(1));
    auto hull = primitive_collider_shape("rock", &model, std::nullopt, &mesh);
    ASSERT_TRUE(hull.has_value());
    EXPECT_EQ(hull->kind, ShapeKind::ConvexHull);
    EXPECT_EQ(hull->friction, mesh.friction);  // the collider's settings stay

    // A built-in name comes before the points: the same model now yields a ball.
    auto ball = primitive_collider_shape("primitives://sphere", &model, std::nullopt, &mesh);
    ASSERT_TRUE(ball.has_value());
    EXPECT_EQ(ball->kind, ShapeKind::Ball);
}

TEST(PrimitiveColliderShape, WithoutAColliderTheModelDecides) {
    ColliderModel triangle;
    // Three points lie in one plane and enclose no volume, so the table expects a box for this
    // model instead of a hull.
    triangle.meshes.push_back(ColliderModelMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 0});
    const ColliderModel solid = tetrahedron();
    const Aabb given{glm::vec3(-1), glm::vec3(1)};
    struct Case {
        const char* what;
        std::optional<std::string_view> model_name;
        const ColliderModel* model;
        std::optional<Aabb> bounds;
        ShapeKind kind;
        bool size_known;
    };
    // The four-point model counts as a known size even without bounds, because its points supply
    // them. The last row shows that a box comes back even when there is nothing to go on.
    const Case cases[] = {
        {"built-in sphere", "primitives://sphere", nullptr, given, ShapeKind::Ball, true},
        {"built-in cube without bounds", "cube", nullptr, std::nullopt, ShapeKind::Cuboid, false},
        {"model with four points", "rock", &solid, std::nullopt, ShapeKind::ConvexHull, true},
        {"model with three points", "leaf", &triangle, given, ShapeKind::Cuboid, true},
        {"nothing at all", std::nullopt, nullptr, std::nullopt, ShapeKind::Cuboid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shape = primitive_collider_shape(c.model_name, c.model, c.bounds, nullptr);
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(shape->kind, c.kind);
        EXPECT_EQ(shape->size_known, c.size_known);
        // With no component there is no friction to pass on, so it stays unset instead of getting
        // a made-up value.
        EXPECT_FALSE(shape->friction.has_value());
    }
}

TEST(ModelBounds, VertexBoundsIgnoreNodesAndLocalBoundsFollowTheDisplayTransform) {
    ColliderModel model = tetrahedron();
    // If nodes were applied, this scale would stretch the box to 5; the expected 1 shows that they
    // are not.
    model.nodes = {glm::mat4(5.0f)};
    expect_box(model_vertex_bounds(model), {0, 0, 0}, {1, 1, 1});
    // A model without meshes has no bounds at all, not a box of size zero.
    EXPECT_FALSE(model_vertex_bounds(ColliderModel{}).has_value());

    model.display_transform = glm::mat4(1.0f);
    model.display_transform[0][0] = -1.0f;  // a mirror swaps min and max on x
    // x from 1 to 2 turns into -1 to -2, so the result has to be sorted again to keep min below
    // max.
    expect_box(local_bounds_for_model(Aabb{{1, 0, 0}, {2, 1, 1}}, model), {-2, 0, 0}, {-1, 1, 1});
}

TEST(BuiltinMeshName, SchemesQueriesAndFolders) {
    struct Case {
        std::string_view name;
        bool builtin;
    };
    // A shape word has to fill a whole segment, so cubes and sphere2 fail while cylinder/anything
    // passes. It also has to come first, after any scheme: tree further down a path does not
    // count. A query after the name is ignored.
    const Case cases[] = {
        {"primitives://cube", true},
        {"cube?size=2", true},
        {"cubes", false},
        {"procedural://tree/oak", true},
        {"assets/tree/oak", false},
        {"cylinder/anything", true},
        {"ground_hex", true},
        {"primitives://foliage/fern", true},
        {"sphere2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_builtin_mesh_name(c.name), c.builtin) << c.name;
}

TEST(PointsBounds, EmptyListIsInverted) {
    // With min at plus infinity and max at minus infinity, merging in a first point gives exactly
    // that point. Callers must not take such a box for a real one.
    const Aabb box = points_bounds({});
    EXPECT_EQ(box.min.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(box.max.x, -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace vorn::engine
