// The physics table's collider slots over hand-built bodies and colliders: shapes of one
// entity, the world's manifest and its triangulated geometry.

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <vorn_engine/body_builder.hpp>
#include <vorn_scripting/engine_callbacks/physics_callbacks.hpp>

#include "callback_fixture.hpp"

namespace vorn::engine::testing {
namespace {

using scripting::CallbackRgba;

class ColliderSlotTest : public CallbackTest {
  protected:
    void SetUp() override {
        CallbackTest::SetUp();
        physics_context = PhysicsCallbackContext{world.resource_mut<PhysicsWorld>(),
                                                 world.resource_mut<EntityIdIndex>(), &world};
        table = physics_callback_table(&physics_context);
    }
    PhysicsWorld& physics() { return *world.resource_mut<PhysicsWorld>(); }
    RigidBodyHandle body(ecs::Entity owner, RigidBodyType type, glm::vec3 at = glm::vec3(0),
                         glm::quat rotation = glm::quat(1, 0, 0, 0)) {
        RigidBodyDesc desc;
        desc.type = type;
        desc.position = at;
        desc.rotation = rotation;
        auto handle = physics().create_body(desc);
        physics().entity_bodies[owner] = handle;
        physics().body_entities[handle] = owner;
        return handle;
    }
    ColliderHandle attach(RigidBodyHandle to, ColliderDesc desc) {
        auto handle = physics().attach_collider(to, desc);
        EXPECT_TRUE(handle.has_value());
        return *handle;
    }
    ColliderHandle standalone(ecs::Entity owner, ColliderDesc desc) {
        auto handle = *physics().create_collider(desc);
        physics().collider_entities[handle] = owner;
        physics().entity_colliders[owner] = handle;
        return handle;
    }
    static ColliderDesc shape(ColliderShapeKind kind, glm::vec3 position = glm::vec3(0)) {
        ColliderDesc d;
        d.shape = kind;
        d.position = position;
        return d;
    }
    std::vector<scripting::ColliderShapeInfo> shapes(std::string_view id) {
        return table.collider_shapes(table.context, id);
    }
    std::vector<scripting::ColliderManifestRecord> manifest() {
        return table.collider_manifest(table.context);
    }
    scripting::ColliderGeometryResult geometry(std::string_view level,
                                               std::vector<CallbackRgba> colours = {},
                                               CallbackRgba fallback = {}) {
        return table.collider_geometry(table.context, level, colours, &fallback);
    }
    static std::vector<float> vertex(const scripting::ColliderGeometryResult& g, std::size_t i) {
        std::vector<float> v(23);
        std::memcpy(v.data(), g.vertex_bytes.data() + i * 92, 92);
        return v;
    }
    static std::vector<std::uint32_t> indices(const scripting::ColliderGeometryResult& g) {
        std::vector<std::uint32_t> out(g.index_bytes.size() / 4);
        std::memcpy(out.data(), g.index_bytes.data(), g.index_bytes.size());
        return out;
    }
    static void expect_vec(const scripting::CallbackVec3& v, glm::vec3 want) {
        EXPECT_NEAR(v.x, want.x, 1e-4f);
        EXPECT_NEAR(v.y, want.y, 1e-4f);
        EXPECT_NEAR(v.z, want.z, 1e-4f);
    }

    PhysicsCallbackContext physics_context;
    scripting::PhysicsCallbackTable table;
};

TEST_F(ColliderSlotTest, ShapesListTheBodysCollidersUnlessTheEntityHasItsOwn) {
    auto crate = add("crate");
    auto b = body(crate, RigidBodyType::Dynamic, {0, 1, 0});
    attach(b, shape(ColliderShapeKind::Box));
    auto ball = shape(ColliderShapeKind::Sphere, {0, 2, 0});
    ball.radius = 0.25f;
    attach(b, ball);
    auto capsule = shape(ColliderShapeKind::Capsule);
    capsule.radius = 0.3f;
    capsule.half_height = 0.8f;
    auto named = attach(b, capsule);
    physics().collider_names[named] = "spine";

    auto list = shapes("crate");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].shape_type, "box");
    expect_vec(list[0].params, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(list[1].shape_type, "sphere");
    expect_vec(list[1].params, {0.25f, 0, 0});
    expect_vec(list[1].position, {0, 3, 0});
    EXPECT_EQ(list[2].shape_type, "capsule");
    expect_vec(list[2].params, {0.3f, 0.8f, 0});
    for (const auto& info : list)
        EXPECT_FALSE(info.name.has_value());  // names stay in the manifest

    // An entity with its own collider entry reports that collider alone.
    auto gate = add("gate");
    attach(body(gate, RigidBodyType::Fixed), shape(ColliderShapeKind::Box));
    standalone(gate, shape(ColliderShapeKind::Sphere));
    list = shapes("gate");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].shape_type, "sphere");

    EXPECT_TRUE(shapes("nobody").empty());
    add("bare");
    EXPECT_TRUE(shapes("bare").empty());
}

TEST_F(ColliderSlotTest, RotatedBoxKeepsItsExtentsAndCylinderReportsItsBoundingBox) {
    const glm::quat quarter = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    auto box = shape(ColliderShapeKind::Box);
    box.half_extents = {1, 2, 3};
    attach(body(add("turned"), RigidBodyType::Fixed, {5, 0, 0}, quarter), box);
    auto list = shapes("turned");
    ASSERT_EQ(list.size(), 1u);
    expect_vec(list[0].params, {1, 2, 3});
    EXPECT_NEAR(std::abs(list[0].rotation.y), std::abs(quarter.y), 1e-5f);
    EXPECT_NEAR(std::abs(list[0].rotation.w), std::abs(quarter.w), 1e-5f);
    expect_vec(list[0].position, {5, 0, 0});

    auto cylinder = shape(ColliderShapeKind::Cylinder);
    cylinder.radius = 1.0f;
    cylinder.half_height = 2.0f;
    attach(body(add("pillar"), RigidBodyType::Fixed, {0, 10, 0}), cylinder);
    list = shapes("pillar");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].shape_type, "other");
    EXPECT_EQ(list[0].rotation.w, 1.0f);
    expect_vec(list[0].position, {0, 10, 0});
    expect_vec(list[0].params, {1, 2, 1});
    auto records = manifest();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].shape_type, "other");
    EXPECT_TRUE(records[1].exact);
}

TEST_F(ColliderSlotTest, EveryColliderKindHasItsShapeName) {
    ColliderDesc hull = shape(ColliderShapeKind::ConvexHull);
    hull.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ColliderDesc mesh = shape(ColliderShapeKind::TriMesh);
    mesh.points = {{0, 0, 0}, {4, 0, 0}, {0, 0, 2}};
    mesh.triangles = {{0, 2, 1}};
    ColliderDesc field = shape(ColliderShapeKind::HeightField);
    field.heights = {0, 1, 2, 3};
    field.rows = field.cols = 2;
    field.heightfield_scale = {10, 1, 10};
    ColliderDesc compound = shape(ColliderShapeKind::Compound);
    compound.parts = {CompoundPart{shape(ColliderShapeKind::Box, {2, 0, 0})}};
    struct Case {
        const char* id;
        ColliderDesc desc;
        std::string_view name;
        glm::vec3 params;  // the bounding half extents
    };
    const Case cases[] = {
        {"hull", hull, "convex", {0.5f, 0.5f, 0.5f}},
        {"mesh", mesh, "mesh", {2, 0, 1}},
        {"field", field, "heightfield", {5, 1.5f, 5}},
        {"compound", compound, "compound", {0.5f, 0.5f, 0.5f}},
        {"cone", shape(ColliderShapeKind::Cone), "other", {0.5f, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        attach(body(add(c.id), RigidBodyType::Fixed), c.desc);
        auto list = shapes(c.id);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].shape_type, c.name);
        expect_vec(list[0].params, c.params);
        EXPECT_TRUE(list[0].line_points.empty());
    }

    // A hull the builder made keeps its outline: zero params and the edges as lines.
    auto outlined = add("outlined");
    ShapeDescription description;
    description.kind = ShapeKind::ConvexHull;
    description.points = hull.points;
    build_rigid_body(physics(), outlined, 0, glm::vec3(0), glm::quat(1, 0, 0, 0), glm::vec3(1),
                     "static", 0.0f, description);
    auto list = shapes("outlined");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].shape_type, "convex");
    expect_vec(list[0].params, {0, 0, 0});
    EXPECT_EQ(list[0].line_points.size(), 12u);
}

TEST_F(ColliderSlotTest, ManifestRolesOrderAndNames) {
    auto mover = add("mover");
    auto lift = add("lift");
    auto wall = add("wall");
    auto b = body(mover, RigidBodyType::Dynamic);
    auto solid = attach(b, shape(ColliderShapeKind::Box));
    auto trigger = shape(ColliderShapeKind::Sphere);
    trigger.sensor = true;
    attach(b, trigger);
    physics().collider_names[solid] = "hull";
    attach(body(lift, RigidBodyType::KinematicVelocityBased), shape(ColliderShapeKind::Box));
    standalone(wall, shape(ColliderShapeKind::Box));

    auto records = manifest();
    ASSERT_EQ(records.size(), 4u);
    struct Expected {
        std::string entity;
        std::string_view role;
    };
    // By entity (spawn order), then collider index: the mover's two colliders side by side.
    const Expected expected[] = {
        {"mover", "dynamic"}, {"mover", "sensor"}, {"lift", "kinematic"}, {"wall", "static"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].entity, expected[i].entity) << i;
        EXPECT_EQ(records[i].role, expected[i].role) << i;
    }
    EXPECT_EQ(records[0].collider_name, std::optional<std::string>("hull"));
    EXPECT_FALSE(records[1].collider_name.has_value());

    auto again = manifest();
    ASSERT_EQ(again.size(), records.size());
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].entity, records[i].entity);

    // An entity that lost its id is no longer listed.
    world.resource_mut<EntityIdIndex>()->entity_to_id.erase(lift);
    EXPECT_EQ(manifest().size(), 3u);
}

TEST_F(ColliderSlotTest, GeometryOfOneBoxSitsAtItsWorldCorners) {
    attach(body(add("crate"), RigidBodyType::Fixed, {10, 0, 0}), shape(ColliderShapeKind::Box));
    auto g = geometry("medium");
    ASSERT_EQ(g.vertex_bytes.size(), 24u * 92u);
    ASSERT_EQ(g.index_bytes.size(), 36u * 4u);
    ASSERT_EQ(g.colliders.size(), 1u);
    EXPECT_EQ(g.colliders[0].entity, "crate");
    EXPECT_EQ(g.colliders[0].shape_type, "box");
    EXPECT_EQ(g.colliders[0].first_index, 0u);
    EXPECT_EQ(g.colliders[0].index_count, 36u);
    for (std::size_t i = 0; i < 24; ++i) {
        auto v = vertex(g, i);
        EXPECT_NEAR(std::abs(v[0] - 10.0f), 0.5f, 1e-5f);
        EXPECT_NEAR(std::abs(v[1]), 0.5f, 1e-5f);
        EXPECT_EQ((std::vector<float>(v.begin() + 19, v.end())), (std::vector<float>{1, 1, 1, 1}));
    }
}

TEST_F(ColliderSlotTest, GeometryColoursRunParallelToTheManifest) {
    auto degenerate = shape(ColliderShapeKind::Triangle);
    degenerate.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    attach(body(add("flat"), RigidBodyType::Fixed), degenerate);
    attach(body(add("first"), RigidBodyType::Fixed), shape(ColliderShapeKind::Box));
    auto ball = shape(ColliderShapeKind::Sphere);
    attach(body(add("second"), RigidBodyType::Fixed, {0, 5, 0}), ball);
    attach(body(world.spawn(), RigidBodyType::Fixed),
           shape(ColliderShapeKind::Box));  // no id: not drawn

    const CallbackRgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, grey{0.5f, 0.5f, 0.5f, 1};
    auto g = geometry("low", {red, green}, grey);
    // The flat triangle gives no span but takes the red.
    ASSERT_EQ(g.colliders.size(), 2u);
    EXPECT_EQ(g.colliders[0].entity, "first");
    EXPECT_EQ(g.colliders[1].entity, "second");
    EXPECT_EQ(g.colliders[1].first_index, 36u);
    EXPECT_EQ(g.colliders[1].index_count, 144u);  // a low ball: 48 triangles
    EXPECT_EQ(g.vertex_bytes.size(), (24u + 45u) * 92u);
    EXPECT_EQ(vertex(g, 0)[20], 1.0f);    // green
    EXPECT_EQ(vertex(g, 24)[19], 0.5f);   // grey
    EXPECT_EQ(indices(g)[36], 24u + 0u);  // the ball's indices start after the box's vertices
}

TEST_F(ColliderSlotTest, RaysNameTheCollidersOwnEntityAndOverlapsTheBodys) {
    auto rider = add("rider");
    auto horse = add("horse");
    auto saddle = attach(body(horse, RigidBodyType::Dynamic), shape(ColliderShapeKind::Box));
    physics().collider_entities[saddle] = rider;
    const scripting::CallbackVec3 above{0, 5, 0}, down{0, -1, 0}, centre{0, 0, 0};
    auto hit = table.raycast(table.context, &above, &down, 100.0f);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->entity_id, "rider");
    EXPECT_EQ(table.overlap_sphere(table.context, &centre, 0.1f),
              std::vector<std::string>{"horse"});
    // The manifest follows the collider's own entity too.
    auto records = manifest();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].entity, "rider");

    // A collider without a body answers rays and overlaps under its own entity.
    auto post = add("post");
    standalone(post, shape(ColliderShapeKind::Box, {10, 0, 0}));
    const scripting::CallbackVec3 over_post{10, 5, 0}, at_post{10, 0, 0};
    hit = table.raycast(table.context, &over_post, &down, 100.0f);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->entity_id, "post");
    EXPECT_NEAR(hit->distance, 4.5f, 1e-4f);
    EXPECT_EQ(table.overlap_sphere(table.context, &at_post, 0.1f),
              std::vector<std::string>{"post"});
    // Sweeps pass it by.
    EXPECT_FALSE(table.sphere_cast(table.context, &over_post, 0.1f, &down, 100.0f, {}).has_value());
}

TEST_F(ColliderSlotTest, MissingContextAnswersEmpty) {
    auto empty = physics_callback_table(nullptr);
    EXPECT_TRUE(empty.collider_shapes(nullptr, "x").empty());
    EXPECT_TRUE(empty.collider_manifest(nullptr).empty());
    CallbackRgba white;
    auto g = empty.collider_geometry(nullptr, "medium", {}, &white);
    EXPECT_TRUE(g.vertex_bytes.empty() && g.index_bytes.empty() && g.colliders.empty());
    EXPECT_EQ(
        count_logs("[VTABLE] null context pointer in vtable_collider_shapes — returning default"),
        1u);
    EXPECT_EQ(
        count_logs("[VTABLE] null context pointer in vtable_collider_manifest — returning default"),
        1u);
    EXPECT_EQ(
        count_logs("[VTABLE] null context pointer in vtable_collider_geometry — returning default"),
        1u);

    // A table left behind after PhysicsWorld went away answers the same.
    world.remove_resource<PhysicsWorld>();
    EXPECT_TRUE(manifest().empty());
}

}  // namespace
}  // namespace vorn::engine::testing
