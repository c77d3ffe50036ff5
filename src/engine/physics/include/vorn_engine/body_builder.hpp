#pragma once
// The one place the engine's collider rules live: how a box, ball or capsule is sized from
// bounds and scale, how hulls, meshes, compounds and height fields are scaled, which friction
// applies by default, and which box stands in when the physics engine refuses a shape.

#include <cstdint>
#include <optional>
#include <string_view>

#include <ecs/entity.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_engine/collider_shape.hpp>
#include <vorn_engine/physics_world.hpp>

namespace vorn::engine {

struct CreatedBody {
    RigidBodyHandle body;
    ColliderHandle collider;
    Aabb bounds;               // the description's bounds, else the default box
    glm::vec3 reported{0.0f};  // the half extents the creation record prints
    glm::vec3 unscaled_half_extents{0.0f};
    components::physics::ColliderShape kind =
        components::physics::ColliderShape::Box;  // after fallbacks
};

struct ColliderDimensions {
    glm::vec3 half_extents{0.0f};  // scaled, at least 0.01
    glm::vec3 centre{0.0f};        // scaled
    glm::vec3 unscaled_half_extents{0.0f};
};

// Bounds absent: the unit box around the origin.
ColliderDimensions collider_dimensions(const std::optional<Aabb>& bounds, glm::vec3 scale);

// "static" a fixed body, "kinematic" a pose-driven one, any other text (compared exactly) dynamic.
RigidBodyType builder_body_type(std::string_view text);

RigidBodyHandle create_body(PhysicsWorld& physics, glm::vec3 translation, glm::quat rotation,
                            RigidBodyType kind);
// Primitive colliders at `offset` in the body (its origin without one), no rotation; default
// friction 0.7 for the box and 0.5 for the ball and the capsule, restitution 0.
ColliderHandle attach_box_collider(PhysicsWorld& physics, RigidBodyHandle body,
                                   glm::vec3 half_extents, std::optional<glm::vec3> offset,
                                   std::optional<float> friction, std::optional<float> restitution);
ColliderHandle attach_ball_collider(PhysicsWorld& physics, RigidBodyHandle body, float radius,
                                    std::optional<glm::vec3> offset, std::optional<float> friction,
                                    std::optional<float> restitution);
ColliderHandle attach_capsule_collider(PhysicsWorld& physics, RigidBodyHandle body, float radius,
                                       float half_length, std::optional<glm::vec3> offset,
                                       std::optional<float> friction,
                                       std::optional<float> restitution);

// A height-field collider description: none unless rows and cols exceed 1 and the heights fill
// the grid exactly; scale.x and scale.z are kept at least 0.001.
std::optional<ColliderDesc> build_heightfield_shape(const std::vector<float>& heights,
                                                    std::uint64_t rows, std::uint64_t cols,
                                                    glm::vec3 scale);

// Creates the body and its one collider and registers both for the entity. Never fails: a
// shape the engine cannot build becomes a box of the scaled bounds.
CreatedBody build_rigid_body(PhysicsWorld& physics, ecs::Entity entity,
                             std::uint64_t creation_index, glm::vec3 translation,
                             glm::quat rotation, glm::vec3 scale, std::string_view body_type,
                             float mass, ShapeDescription description);

// Removes the collider and its registrations (entity maps, outline); a stale handle only loses
// whatever map entries it still had.
void remove_collider(PhysicsWorld& physics, ColliderHandle collider);

// Removes the entity's body and every collider registered for the entity, with their
// registrations.
void remove_entity_physics(PhysicsWorld& physics, ecs::Entity entity);

// The body type as build_rigid_body takes it: "static", "kinematic" or "dynamic".
std::string_view body_type_name(components::physics::PhysicsBodyType type);

// The settings a later change of Physics would otherwise only carry over in the next fixed step:
// gravity scale, damping, continuous collision and the axis locks.
void apply_body_settings(PhysicsWorld& physics, RigidBodyHandle body,
                         const components::physics::Physics& settings);

}  // namespace vorn::engine
