/*
 * Turns a shape description into a rigid body with one collider inside a PhysicsWorld, and takes
 * such bodies and colliders out again. Bounds and scale are first reduced to half extents and a
 * centre; the body is created next, since a collider needs a parent, and then the collider is
 * attached. A hull, mesh, compound or height field that cannot be built is replaced by a box made
 * from the bounds. The maps in PhysicsWorld that link entities, bodies, colliders and outlines are
 * shared state: building writes some of them, and removal has to keep them in step with the world.
 */
#include "vorn_engine/body_builder.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <vorn_log/log.hpp>

namespace vorn::engine {

namespace {

using components::physics::ColliderShape;

// Unit cube around the origin, used when a description carries no bounds. With scale (2, 1, 1) it
// gives half extents (1, 0.5, 0.5).
constexpr Aabb kDefaultBox{glm::vec3(-0.5f), glm::vec3(0.5f)};

// Turns an empty attach result into an exception for the box, ball and capsule functions below.
// The other shapes in build_rigid_body call attach_collider directly, because for them an empty
// result means falling back to a box.
ColliderHandle attach_or_throw(PhysicsWorld& physics, RigidBodyHandle body,
                               const ColliderDesc& desc) {
    auto handle = physics.attach_collider(body, desc);
    // Only a missing parent body gets here: primitives always build.
    if (!handle) throw std::runtime_error("collider attached to a body that does not exist");
    return *handle;
}

// Fills the fields that the simple shapes share; the caller sets the dimensions afterwards. The
// default friction is a parameter because it differs by shape: 0.7 for boxes, 0.5 for balls and
// capsules. Without an offset the collider sits at the body's origin.
ColliderDesc primitive(ColliderShapeKind kind, std::optional<glm::vec3> offset,
                       float default_friction, std::optional<float> friction,
                       std::optional<float> restitution) {
    ColliderDesc desc;
    desc.shape = kind;
    desc.position = offset.value_or(glm::vec3(0.0f));
    desc.friction = friction.value_or(default_friction);
    desc.restitution = restitution.value_or(0.0f);
    return desc;
}

// One line per hull edge, two points each.
std::vector<glm::vec3> hull_outline(const ConvexHull& hull) {
    // Edges are index pairs, so a vertex is repeated for each edge that meets it: a cube with 12
    // edges gives 24 points from 8 vertices.
    std::vector<glm::vec3> lines;
    lines.reserve(hull.edges.size() * 2);
    for (const auto& [a, b] : hull.edges) {
        lines.push_back(hull.vertices[a]);
        lines.push_back(hull.vertices[b]);
    }
    return lines;
}

}  // namespace

// Halves the box on each axis and applies the scale. Bounds (0, 0, 0) to (2, 4, 2) with scale (1,
// 2, 1) give half extents (1, 4, 1), centre (1, 4, 1) and unscaled half extents (1, 2, 1).
ColliderDimensions collider_dimensions(const std::optional<Aabb>& bounds, glm::vec3 scale) {
    const Aabb box = bounds.value_or(kDefaultBox);
    ColliderDimensions out;
    for (int a = 0; a < 3; ++a) {
        const float half = (box.max[a] - box.min[a]) / 2.0f;
        const float centre = (box.min[a] + box.max[a]) / 2.0f;
        // The floor gives a flat source, such as a plane with no height, some thickness. The
        // centre is not clamped, so the box stays around the middle of the bounds.
        out.half_extents[a] = std::max(half * scale[a], 0.01f);
        out.centre[a] = centre * scale[a];
        out.unscaled_half_extents[a] = std::max(half, 0.01f);
    }
    return out;
}

// The match is exact and case-sensitive. Text other than these two words, the empty string
// included, gives a dynamic body.
RigidBodyType builder_body_type(std::string_view text) {
    if (text == "static") return RigidBodyType::Fixed;
    if (text == "kinematic") return RigidBodyType::KinematicPositionBased;
    return RigidBodyType::Dynamic;
}

RigidBodyHandle create_body(PhysicsWorld& physics, glm::vec3 translation, glm::quat rotation,
                            RigidBodyType kind) {
    RigidBodyDesc desc;
    desc.type = kind;
    desc.position = translation;
    desc.rotation = rotation;
    return physics.create_body(desc);
}

ColliderHandle attach_box_collider(PhysicsWorld& physics, RigidBodyHandle body,
                                   glm::vec3 half_extents, std::optional<glm::vec3> offset,
                                   std::optional<float> friction,
                                   std::optional<float> restitution) {
    ColliderDesc desc = primitive(ColliderShapeKind::Box, offset, 0.7f, friction, restitution);
    desc.half_extents = half_extents;
    return attach_or_throw(physics, body, desc);
}

ColliderHandle attach_ball_collider(PhysicsWorld& physics, RigidBodyHandle body, float radius,
                                    std::optional<glm::vec3> offset, std::optional<float> friction,
                                    std::optional<float> restitution) {
    ColliderDesc desc = primitive(ColliderShapeKind::Sphere, offset, 0.5f, friction, restitution);
    desc.radius = radius;
    return attach_or_throw(physics, body, desc);
}

// half_length runs from the centre to the middle of each end cap, which is how the tessellation in
// collider_geometry.cpp reads half_height. Radius 0.5 and half_length 1 thus make a capsule 3
// units tall.
ColliderHandle attach_capsule_collider(PhysicsWorld& physics, RigidBodyHandle body, float radius,
                                       float half_length, std::optional<glm::vec3> offset,
                                       std::optional<float> friction,
                                       std::optional<float> restitution) {
    ColliderDesc desc = primitive(ColliderShapeKind::Capsule, offset, 0.5f, friction, restitution);
    desc.radius = radius;
    desc.half_height = half_length;
    return attach_or_throw(physics, body, desc);
}

// Packs a grid of heights into a collider description, or returns nothing when the grid is
// unusable. The x and z of scale are the full size of the field and y multiplies the heights. The
// heights are copied, so the caller's vector stays intact.
std::optional<ColliderDesc> build_heightfield_shape(const std::vector<float>& heights,
                                                    std::uint64_t rows, std::uint64_t cols,
                                                    glm::vec3 scale) {
    // One cell needs two samples in each direction, and the count must match exactly because a
    // height is looked up at row * cols + col.
    if (rows < 2 || cols < 2 || heights.size() != rows * cols) return std::nullopt;
    ColliderDesc desc;
    desc.shape = ColliderShapeKind::HeightField;
    desc.heights = heights;
    desc.rows = rows;
    desc.cols = cols;
    // Only the ground-plane sizes are floored, since a zero there would collapse the cells. A zero
    // y is kept and simply gives a flat field.
    desc.heightfield_scale =
        glm::vec3(std::max(scale.x, 0.001f), scale.y, std::max(scale.z, 0.001f));
    return desc;
}

// Creates the body, attaches the collider for the described shape, then records the body in the
// entity maps. The description is taken by value so that its triangles can be moved out. Of the
// collider maps only collider_outlines is written here, and only for hulls; collider_entities and
// entity_colliders are left alone.
CreatedBody build_rigid_body(PhysicsWorld& physics, ecs::Entity entity,
                             std::uint64_t creation_index, glm::vec3 translation,
                             glm::quat rotation, glm::vec3 scale, std::string_view body_type,
                             float mass, ShapeDescription description) {
    const RigidBodyType kind = builder_body_type(body_type);
    const Aabb bounds = description.bounds.value_or(kDefaultBox);
    const ColliderDimensions dims = collider_dimensions(description.bounds, scale);
    const glm::vec3 s = dims.half_extents;
    const glm::vec3 c = dims.centre;

    CreatedBody created;
    created.body = create_body(physics, translation, rotation, kind);
    created.bounds = bounds;
    created.unscaled_half_extents = dims.unscaled_half_extents;

    // Hulls, meshes, compounds and height fields are already in the entity's space.
    const std::optional<glm::vec3> offset =
        glm::dot(c, c) > 1e-4f ? std::optional<glm::vec3>(c) : std::nullopt;
    const auto& friction = description.friction;
    const auto& restitution = description.restitution;
    // Attaches a shape whose geometry is already scaled, with the same defaults as a box. The
    // empty result is passed on instead of thrown, so each case can choose its fallback.
    auto shaped = [&](ColliderDesc desc) -> std::optional<ColliderHandle> {
        desc.friction = friction.value_or(0.7f);
        desc.restitution = restitution.value_or(0.0f);
        return physics.attach_collider(created.body, desc);
    };
    // Serves both the Cuboid case and the cases whose own shape could not be built. It also sets
    // the reported size and kind, so the result describes the box that exists and not the shape
    // that was asked for.
    auto box_fallback = [&] {
        created.collider =
            attach_box_collider(physics, created.body, s, offset, friction, restitution);
        created.reported = s;
        created.kind = ColliderShape::Box;
    };

    switch (description.kind) {
        case ShapeKind::Ball: {
            // A ball has one radius, so the largest half extent is used to reach the bounds on
            // each axis: (1, 2, 0.5) gives radius 2.
            const float r = std::max({s.x, s.y, s.z});
            created.collider =
                attach_ball_collider(physics, created.body, r, offset, friction, restitution);
            created.reported = glm::vec3(r);
            created.kind = ColliderShape::Sphere;
            break;
        }
        case ShapeKind::Capsule: {
            // The capsule stands along y, so the radius comes from the wider of the two horizontal
            // half extents.
            const float r = std::max(s.x, s.z);
            created.collider = attach_capsule_collider(physics, created.body, r, s.y, offset,
                                                       friction, restitution);
            created.reported = glm::vec3(r, s.y, r);
            created.kind = ColliderShape::Capsule;
            break;
        }
        case ShapeKind::ConvexHull: {
            ColliderDesc desc;
            desc.shape = ColliderShapeKind::ConvexHull;
            for (auto p : description.points)
                desc.points.push_back(p * scale);
            auto handle = shaped(desc);
            if (!handle) {
                box_fallback();
                break;
            }
            created.collider = *handle;
            // A supplied outline is preferred and gets the same scale as the points. Otherwise the
            // lines come from the edges of the built hull, which needs no further scaling because
            // it was made from scaled points.
            if (description.outline) {
                std::vector<glm::vec3> outline;
                for (auto p : *description.outline)
                    outline.push_back(p * scale);
                physics.collider_outlines[*handle] = std::move(outline);
            } else if (const ColliderDesc* built = physics.collider_desc(*handle)) {
                physics.collider_outlines[*handle] = hull_outline(built->hull);
            }
            // Hulls and meshes have no half extents to report, so zero stands in for them.
            created.reported = glm::vec3(0.0f);
            created.kind = ColliderShape::Convex;
            break;
        }
        case ShapeKind::TriMesh: {
            // Missing geometry goes straight to the box without a warning; only a failed build is
            // logged below.
            if (description.points.empty() || description.triangles.empty()) {
                box_fallback();
                break;
            }
            ColliderDesc desc;
            desc.shape = ColliderShapeKind::TriMesh;
            for (auto p : description.points)
                desc.points.push_back(p * scale);
            desc.triangles = std::move(description.triangles);
            auto handle = shaped(std::move(desc));
            if (!handle) {
                // The error is read before box_fallback makes another attach call on the same
                // world.
                VORN_WARN("Failed to create trimesh collider: {}", physics.last_collider_error());
                box_fallback();
                break;
            }
            created.collider = *handle;
            created.reported = glm::vec3(0.0f);
            created.kind = ColliderShape::Mesh;
            break;
        }
        case ShapeKind::Compound: {
            ColliderDesc desc;
            desc.shape = ColliderShapeKind::Compound;
            for (const auto& child : description.children) {
                ColliderDesc part;
                part.shape = ColliderShapeKind::Box;
                // Thin parts are floored after scaling: a child of (0.5, 0.001, 0.5) at scale 2
                // becomes (1, 0.005, 1).
                part.half_extents = glm::max(child.half_extents * scale, glm::vec3(0.005f));
                part.position = child.offset * scale;
                desc.parts.push_back(CompoundPart{std::move(part)});
            }
            auto handle = shaped(std::move(desc));
            if (!handle) {
                box_fallback();
                break;
            }
            created.collider = *handle;
            // The reported size comes from the overall bounds, not from the children.
            created.reported = s;
            created.kind = ColliderShape::Compound;
            break;
        }
        case ShapeKind::HeightField: {
            const glm::vec3 extent = description.extent * scale;
            auto field = build_heightfield_shape(description.heights, description.rows,
                                                 description.cols, extent);
            std::optional<ColliderHandle> handle;
            // The handle stays empty if the grid was rejected or if the attach failed, so one
            // branch covers both.
            if (field) handle = shaped(std::move(*field));
            if (!handle) {
                VORN_WARN("Heightfield collider: bad dims rows={} cols={} heights={}",
                          description.rows, description.cols, description.heights.size());
                box_fallback();
                break;
            }
            created.collider = *handle;
            created.reported = extent;
            created.kind = ColliderShape::Heightfield;
            break;
        }
        case ShapeKind::Cuboid:
            box_fallback();
            break;
    }

    // The link is stored in both directions: remove_entity_physics goes from entity to body, while
    // entity_of_collider goes from body to entity.
    physics.body_creation_index[created.body] = creation_index;
    physics.body_entities[created.body] = entity;
    physics.entity_bodies[entity] = created.body;

    if (kind == RigidBodyType::Dynamic) physics.set_body_mass(created.body, mass, scale);

    if (physics.contains_body(created.body)) {
        // The mass is read back from the world, so the log shows the value in effect and not the
        // argument. Bodies that are not dynamic are shown with 0.
        const float body_mass = physics.mass(created.body).value_or(0.0f);
        const float shown_mass =
            kind == RigidBodyType::Dynamic && body_mass > 0.0f ? body_mass : 0.0f;
        VORN_INFO(
            "Physics body created: entity={}v{} type={} mass={} collider_shape={} "
            "half_extents=Vec3({}, {}, {})",
            entity.index, entity.generation, body_type, shown_mass, kind_name(created.kind),
            created.reported.x, created.reported.y, created.reported.z);
    }
    return created;
}

// Removes the collider from the world and then from the lookup maps. The outline is erased even
// when no entity was registered for the collider.
void remove_collider(PhysicsWorld& physics, ColliderHandle collider) {
    physics.remove_collider(collider);
    if (auto it = physics.collider_entities.find(collider); it != physics.collider_entities.end()) {
        // Copied out first, because erasing the entry on the next line invalidates the iterator.
        const ecs::Entity entity = it->second;
        physics.collider_entities.erase(it);
        // The entity may by now be linked to a different collider, and that link must survive, so
        // the entry goes only if it still names this one.
        if (auto own = physics.entity_colliders.find(entity);
            own != physics.entity_colliders.end() && own->second == collider)
            physics.entity_colliders.erase(own);
    }
    physics.collider_outlines.erase(collider);
}

// Removes the entity's body first, then the colliders still registered to the entity, such as ones
// that hang on no body or on another entity's. An entity without physics passes through with
// nothing to remove.
void remove_entity_physics(PhysicsWorld& physics, ecs::Entity entity) {
    if (auto body = physics.entity_bodies.find(entity); body != physics.entity_bodies.end())
        physics.remove_body(body->second);  // its colliders and their registrations go with it
    // Handles are gathered first because remove_collider erases from collider_entities, which
    // would break a loop running over that map.
    std::vector<ColliderHandle> own;
    for (const auto& [collider, owner] : physics.collider_entities)
        if (owner == entity) own.push_back(collider);
    for (ColliderHandle collider : own)
        remove_collider(physics, collider);
    physics.entity_colliders.erase(entity);
}

// Gives the words that builder_body_type reads, so a type survives the trip through text. Dynamic
// is covered by the default case.
std::string_view body_type_name(components::physics::PhysicsBodyType type) {
    using components::physics::PhysicsBodyType;
    switch (type) {
        case PhysicsBodyType::Static:
            return "static";
        case PhysicsBodyType::Kinematic:
            return "kinematic";
        default:
            return "dynamic";
    }
}

void apply_body_settings(PhysicsWorld& physics, RigidBodyHandle body,
                         const components::physics::Physics& settings) {
    physics.set_gravity_scale(body, settings.gravity_scale);
    physics.set_linear_damping(body, settings.linear_damping);
    physics.set_angular_damping(body, settings.angular_damping);
    physics.set_ccd_enabled(body, settings.ccd);
    // The lock calls are made only when at least one axis is locked, and then pass all three flags
    // together. With no flag set, the body's current locks are left as they are.
    if (settings.lock_rotation_x || settings.lock_rotation_y || settings.lock_rotation_z)
        physics.set_locked_rotations(body, settings.lock_rotation_x, settings.lock_rotation_y,
                                     settings.lock_rotation_z);
    if (settings.lock_translation_x || settings.lock_translation_y || settings.lock_translation_z)
        physics.set_locked_translations(body, settings.lock_translation_x,
                                        settings.lock_translation_y, settings.lock_translation_z);
}

}  // namespace vorn::engine
