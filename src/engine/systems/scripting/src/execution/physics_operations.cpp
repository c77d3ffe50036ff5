// Per-entity physics writes, shared by the mutation appliers and the physics callbacks: the
// Physics component holds the authored settings, the body in PhysicsWorld the live state.

#include <algorithm>
#include <cctype>
#include <cmath>

#include <ecs/world.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine {

namespace {

using components::physics::Physics;
using components::physics::PhysicsBodyType;
using components::transform::Velocity;

std::optional<RigidBodyHandle> body_handle_of_entity(ecs::World& world, ecs::Entity entity) {
    if (const auto* physics = world.get<Physics>(entity); physics && physics->handle)
        return *physics->handle;
    if (const auto* bodies = world.resource<PhysicsWorld>()) {
        auto it = bodies->entity_bodies.find(entity);
        if (it != bodies->entity_bodies.end()) return it->second;
    }
    return std::nullopt;
}

bool is_kinematic_entity(const ecs::World& world, ecs::Entity entity) {
    const auto* physics = world.get<Physics>(entity);
    return physics && physics->body_type == PhysicsBodyType::Kinematic;
}

// Writes the component field (when Physics exists) and then the body (when one exists).
template <class ComponentWrite, class BodyWrite>
bool write_both(ecs::World& world, ecs::Entity entity, ComponentWrite&& component_write,
                BodyWrite&& body_write) {
    if (!world.contains(entity)) return false;
    bool written = false;
    if (auto* physics = world.get_mut<Physics>(entity)) {
        component_write(*physics);
        written = true;
    }
    if (auto handle = body_handle_of_entity(world, entity)) {
        if (auto* bodies = world.resource_mut<PhysicsWorld>();
            bodies && bodies->contains_body(*handle)) {
            body_write(*bodies, *handle);
            written = true;
        }
    }
    return written;
}

template <class VelocityWrite, class BodyWrite>
bool write_velocity(ecs::World& world, ecs::Entity entity, VelocityWrite&& velocity_write,
                    BodyWrite&& body_write) {
    if (!world.contains(entity)) return false;
    if (is_kinematic_entity(world, entity)) {
        if (auto* velocity = world.get_mut<Velocity>(entity)) {
            velocity_write(*velocity);
        } else {
            Velocity fresh{};
            velocity_write(fresh);
            (void)world.insert(entity, fresh);
        }
        return true;
    }
    auto handle = body_handle_of_entity(world, entity);
    auto* bodies = world.resource_mut<PhysicsWorld>();
    if (!handle || !bodies) return false;
    body_write(*bodies, *handle);
    bodies->pending_wakes.insert(*handle);
    return true;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool is_unicode_space(std::string_view text, std::size_t at, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return length = 1, true;
    // U+00A0 and U+0085 (two bytes), U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000,
    // U+1680.
    auto rest = text.substr(at);
    if (rest.size() >= 2 && c == 0xc2 && (uint8_t(rest[1]) == 0xa0 || uint8_t(rest[1]) == 0x85))
        return length = 2, true;
    if (rest.size() >= 3) {
        const auto b1 = uint8_t(rest[1]), b2 = uint8_t(rest[2]);
        if (c == 0xe2 && b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf))
            return length = 3, true;
        if (c == 0xe2 && b1 == 0x81 && b2 == 0x9f) return length = 3, true;
        if (c == 0xe3 && b1 == 0x80 && b2 == 0x80) return length = 3, true;
        if (c == 0xe1 && b1 == 0x9a && b2 == 0x80) return length = 3, true;
    }
    return false;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && is_unicode_space(text, 0, length))
        text.remove_prefix(length);
    // Trailing: scan forward to find the last non-space position.
    std::size_t end = 0, at = 0;
    while (at < text.size()) {
        if (is_unicode_space(text, at, length)) {
            at += length;
        } else {
            ++at;
            end = at;
        }
    }
    return text.substr(0, end);
}

std::optional<PhysicsBodyType> component_body_type(std::string_view word) {
    if (word == "static" || word == "fixed") return PhysicsBodyType::Static;
    if (word == "dynamic") return PhysicsBodyType::Dynamic;
    if (word == "kinematic" || word == "kinematic_position" || word == "kinematic_position_based" ||
        word == "kinematicpositionbased" || word == "kinematic_velocity" ||
        word == "kinematic_velocity_based" || word == "kinematicvelocitybased")
        return PhysicsBodyType::Kinematic;
    return std::nullopt;
}

}  // namespace

// The engine's body type for a text, lower-cased but not trimmed.
std::optional<RigidBodyType> engine_body_type(std::string_view text) {
    const std::string word = lower_ascii(text);
    if (word == "dynamic") return RigidBodyType::Dynamic;
    if (word == "kinematic" || word == "kinematic_position" || word == "kinematic_position_based" ||
        word == "kinematicpositionbased")
        return RigidBodyType::KinematicPositionBased;
    if (word == "kinematic_velocity" || word == "kinematic_velocity_based" ||
        word == "kinematicvelocitybased")
        return RigidBodyType::KinematicVelocityBased;
    if (word == "static" || word == "fixed") return RigidBodyType::Fixed;
    return std::nullopt;
}

bool physics_values_finite(std::string_view what, std::initializer_list<float> values) {
    for (float value : values)
        if (!std::isfinite(value)) {
            VORN_WARN("[physics] refused a non-finite {}", what);
            return false;
        }
    return true;
}

std::optional<RigidBodyHandle> entity_body_handle(ecs::World& world, ecs::Entity entity) {
    return body_handle_of_entity(world, entity);
}

bool set_entity_linear_velocity(ecs::World& world, ecs::Entity entity, glm::vec3 v) {
    if (!physics_values_finite("linear velocity", {v.x, v.y, v.z})) return false;
    return write_velocity(
        world, entity, [&](Velocity& velocity) { velocity.linear = v; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_linear_velocity(h, v); });
}

bool add_entity_linear_velocity(ecs::World& world, ecs::Entity entity, glm::vec3 delta) {
    if (!physics_values_finite("linear velocity", {delta.x, delta.y, delta.z})) return false;
    return write_velocity(
        world, entity, [&](Velocity& velocity) { velocity.linear += delta; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) {
            bodies.set_linear_velocity(h,
                                       bodies.linear_velocity(h).value_or(glm::vec3(0.0f)) + delta);
        });
}

bool set_entity_angular_velocity(ecs::World& world, ecs::Entity entity, glm::vec3 v) {
    if (!physics_values_finite("angular velocity", {v.x, v.y, v.z})) return false;
    return write_velocity(
        world, entity, [&](Velocity& velocity) { velocity.angular = v; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_angular_velocity(h, v); });
}

bool set_entity_gravity_scale(ecs::World& world, ecs::Entity entity, float scale) {
    if (!physics_values_finite("gravity scale", {scale})) return false;
    return write_both(
        world, entity, [&](Physics& p) { p.gravity_scale = scale; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_gravity_scale(h, scale); });
}

bool set_entity_mass(ecs::World& world, ecs::Entity entity, float mass) {
    if (!physics_values_finite("mass", {mass})) return false;
    glm::vec3 extents(1.0f);
    if (const auto* transform = world.get<components::transform::Transform>(entity))
        extents = transform->scale;
    return write_both(
        world, entity, [&](Physics& p) { p.mass = mass; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_body_mass(h, mass, extents); });
}

bool set_entity_linear_damping(ecs::World& world, ecs::Entity entity, float damping) {
    if (!physics_values_finite("linear damping", {damping})) return false;
    return write_both(
        world, entity, [&](Physics& p) { p.linear_damping = damping; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_linear_damping(h, damping); });
}

bool set_entity_angular_damping(ecs::World& world, ecs::Entity entity, float damping) {
    if (!physics_values_finite("angular damping", {damping})) return false;
    return write_both(
        world, entity, [&](Physics& p) { p.angular_damping = damping; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_angular_damping(h, damping); });
}

bool set_entity_rotation_locks(ecs::World& world, ecs::Entity entity, bool x, bool y, bool z) {
    return write_both(
        world, entity,
        [&](Physics& p) {
            p.lock_rotation_x = x;
            p.lock_rotation_y = y;
            p.lock_rotation_z = z;
        },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_locked_rotations(h, x, y, z); });
}

bool set_entity_translation_locks(ecs::World& world, ecs::Entity entity, bool x, bool y, bool z) {
    return write_both(
        world, entity,
        [&](Physics& p) {
            p.lock_translation_x = x;
            p.lock_translation_y = y;
            p.lock_translation_z = z;
        },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) {
            bodies.set_locked_translations(h, x, y, z);
        });
}

bool set_entity_ccd_enabled(ecs::World& world, ecs::Entity entity, bool enabled) {
    return write_both(
        world, entity, [&](Physics& p) { p.ccd = enabled; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) { bodies.set_ccd_enabled(h, enabled); });
}

// The text is parsed once: the trimmed, lower-cased word decides both the component's type
// and the body's, so " Dynamic " cannot leave the two layers disagreeing.
bool set_body_type_synced(ecs::World& world, ecs::Entity entity, std::string_view body_type) {
    const std::string word = lower_ascii(trim_unicode(body_type));
    auto component_type = component_body_type(word);
    if (!component_type) {
        VORN_LOG_TYPED(log::RecordLevel::Error, "PHYSICS",
                       "[set_body_type_synced] invalid body type '{}' — expected one of: static / "
                       "dynamic / kinematic",
                       body_type);
        return false;
    }
    const auto body = engine_body_type(word);
    return write_both(
        world, entity, [&](Physics& p) { p.body_type = *component_type; },
        [&](PhysicsWorld& bodies, RigidBodyHandle h) {
            if (body) bodies.set_body_type(h, *body);
        });
}

}  // namespace vorn::engine
