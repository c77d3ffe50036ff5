// The physics table's slots: body reads and immediate body commands, acting on PhysicsWorld
// and the entity's Physics and Velocity components at once.

#include <exception>
#include <optional>
#include <string_view>

#include <ecs/world.h>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/script_mutations.hpp>

#include "execution/callback_guard.hpp"
#include "execution/physics_support.hpp"

namespace vorn::engine {

namespace {

using scripting::CallbackVec3;
using scripting::SleepState;
using scripting::Vec3Result;

constexpr CallbackVec3 kDefaultGravity{0.0f, -9.81f, 0.0f};

glm::vec3 to_glm(const CallbackVec3* v) { return v ? glm::vec3(v->x, v->y, v->z) : glm::vec3(0.0f); }

// The context's resources, but only while the world still holds exactly these: a table
// published before PhysicsWorld or the index was removed must answer defaults.
struct LiveContext {
  ecs::World& world;
  PhysicsWorld& physics;
  EntityIdIndex& index;
};

std::optional<LiveContext> live(void* context) {
  auto* record = static_cast<PhysicsCallbackContext*>(context);
  if (!record || !record->world || !record->physics || !record->index) return std::nullopt;
  ecs::World& world = *record->world;
  if (world.resource<PhysicsWorld>() != record->physics || world.resource<EntityIdIndex>() != record->index)
    return std::nullopt;
  return LiveContext{world, *record->physics, *record->index};
}

template <class Result, class Work>
Result physics_slot(std::string_view slot, void* context, Result fallback, Work&& work) {
  auto resources = live(context);
  if (!resources) {
    detail::report_null_context(slot);
    return fallback;
  }
  try {
    return work(*resources);
  } catch (const std::exception& failure) {
    detail::report_caught_failure(slot, failure.what());
  } catch (...) {
    detail::report_caught_failure(slot, "unknown panic payload");
  }
  return fallback;
}

std::optional<ecs::Entity> resolve(const LiveContext& c, std::string_view id) { return c.index.lookup(id); }

// The body named by the entity-to-body map or the entity's Physics handle; bodies are not
// made on demand here.
std::optional<RigidBodyHandle> body_of(LiveContext& c, std::string_view id) {
  auto entity = resolve(c, id);
  if (!entity || !c.world.contains(*entity)) return std::nullopt;
  auto handle = entity_body_handle(c.world, *entity);
  if (!handle || !c.physics.contains_body(*handle)) return std::nullopt;
  return handle;
}

Vec3Result velocity_of(LiveContext& c, std::string_view id, bool angular) {
  auto entity = resolve(c, id);
  if (!entity) return {};
  Vec3Result result;
  result.found = true;
  auto body = c.physics.entity_bodies.find(*entity);
  if (body == c.physics.entity_bodies.end()) return result;
  auto value = angular ? c.physics.angular_velocity(body->second) : c.physics.linear_velocity(body->second);
  if (value) {
    result.x = value->x;
    result.y = value->y;
    result.z = value->z;
  }
  return result;
}

// Body route: the command goes to the body; true also when the handle turned stale.
template <class Command>
bool body_command(std::string_view slot, void* context, std::string_view id, Command&& command) {
  return physics_slot(slot, context, false, [&](LiveContext& c) {
    auto body = body_of(c, id);
    if (!body) return false;
    command(c.physics, *body);
    return true;
  });
}

// Entity route: the shared entity setter decides.
template <class Setter>
bool entity_command(std::string_view slot, void* context, std::string_view id, Setter&& setter) {
  return physics_slot(slot, context, false, [&](LiveContext& c) {
    auto entity = resolve(c, id);
    return entity ? setter(c.world, *entity) : false;
  });
}

}  // namespace

scripting::PhysicsCallbackTable physics_callback_table(PhysicsCallbackContext* context) {
  scripting::PhysicsCallbackTable table;
  table.get_gravity = [](void* ctx) {
    return physics_slot("vtable_get_gravity", ctx, kDefaultGravity, [](LiveContext& c) {
      return CallbackVec3{c.physics.gravity[0], c.physics.gravity[1], c.physics.gravity[2]};
    });
  };
  table.get_velocity = [](void* ctx, std::string_view id) {
    return physics_slot("vtable_get_velocity", ctx, Vec3Result{},
                        [&](LiveContext& c) { return velocity_of(c, id, false); });
  };
  table.get_angular_velocity = [](void* ctx, std::string_view id) {
    return physics_slot("vtable_get_angular_velocity", ctx, Vec3Result{},
                        [&](LiveContext& c) { return velocity_of(c, id, true); });
  };
  table.is_sleeping = [](void* ctx, std::string_view id) {
    return physics_slot("vtable_is_sleeping", ctx, SleepState::NoBody, [&](LiveContext& c) {
      // Only a body that exists counts; the Physics handle is not consulted.
      auto entity = resolve(c, id);
      if (!entity) return SleepState::NoBody;
      auto body = c.physics.entity_bodies.find(*entity);
      if (body == c.physics.entity_bodies.end()) return SleepState::NoBody;
      auto asleep = c.physics.is_sleeping(body->second);
      if (!asleep) return SleepState::NoBody;
      return *asleep ? SleepState::Asleep : SleepState::Awake;
    });
  };
  table.apply_impulse = [](void* ctx, std::string_view id, const CallbackVec3* impulse) {
    return body_command("vtable_physics_apply_impulse", ctx, id,
                        [&](PhysicsWorld& p, RigidBodyHandle b) { p.apply_impulse(b, to_glm(impulse)); });
  };
  table.apply_force = [](void* ctx, std::string_view id, const CallbackVec3* force) {
    return body_command("vtable_physics_apply_force", ctx, id,
                        [&](PhysicsWorld& p, RigidBodyHandle b) { p.queue_force(b, to_glm(force)); });
  };
  table.apply_force_at_point = [](void* ctx, std::string_view id, const CallbackVec3* force, const CallbackVec3* point) {
    return body_command("vtable_physics_apply_force_at_point", ctx, id, [&](PhysicsWorld& p, RigidBodyHandle b) {
      p.queue_force_at_point(b, to_glm(force), to_glm(point));
    });
  };
  table.apply_torque = [](void* ctx, std::string_view id, const CallbackVec3* torque) {
    return body_command("vtable_physics_apply_torque", ctx, id,
                        [&](PhysicsWorld& p, RigidBodyHandle b) { p.queue_torque(b, to_glm(torque)); });
  };
  table.wake_up = [](void* ctx, std::string_view id) {
    return body_command("vtable_physics_wake_up", ctx, id, [](PhysicsWorld& p, RigidBodyHandle b) { p.wake_body(b); });
  };
  table.set_velocity = [](void* ctx, std::string_view id, const CallbackVec3* v) {
    return entity_command("vtable_physics_set_velocity", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_linear_velocity(w, e, to_glm(v)); });
  };
  table.add_velocity = [](void* ctx, std::string_view id, const CallbackVec3* delta) {
    return entity_command("vtable_physics_add_velocity", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return add_entity_linear_velocity(w, e, to_glm(delta)); });
  };
  table.set_angular_velocity = [](void* ctx, std::string_view id, const CallbackVec3* v) {
    return entity_command("vtable_physics_set_angular_velocity", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_angular_velocity(w, e, to_glm(v)); });
  };
  table.set_mass = [](void* ctx, std::string_view id, float mass) {
    return entity_command("vtable_physics_set_mass", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_mass(w, e, mass); });
  };
  table.set_gravity_scale = [](void* ctx, std::string_view id, float scale) {
    return entity_command("vtable_physics_set_gravity_scale", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_gravity_scale(w, e, scale); });
  };
  table.set_linear_damping = [](void* ctx, std::string_view id, float damping) {
    return entity_command("vtable_physics_set_linear_damping", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_linear_damping(w, e, damping); });
  };
  table.set_angular_damping = [](void* ctx, std::string_view id, float damping) {
    return entity_command("vtable_physics_set_angular_damping", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_angular_damping(w, e, damping); });
  };
  table.set_world_gravity = [](void* ctx, const CallbackVec3* gravity) {
    return physics_slot("vtable_physics_set_world_gravity", ctx, false, [&](LiveContext& c) {
      glm::vec3 g = to_glm(gravity);
      c.physics.gravity = {g.x, g.y, g.z};
      return true;
    });
  };
  table.set_ccd_enabled = [](void* ctx, std::string_view id, bool enabled) {
    return entity_command("vtable_physics_set_ccd_enabled", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_ccd_enabled(w, e, enabled); });
  };
  table.set_rotation_locks = [](void* ctx, std::string_view id, bool x, bool y, bool z) {
    return entity_command("vtable_physics_set_rotation_locks", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_rotation_locks(w, e, x, y, z); });
  };
  table.set_translation_locks = [](void* ctx, std::string_view id, bool x, bool y, bool z) {
    return entity_command("vtable_physics_set_translation_locks", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_entity_translation_locks(w, e, x, y, z); });
  };
  table.set_body_type = [](void* ctx, std::string_view id, std::string_view type) {
    return entity_command("vtable_physics_set_body_type", ctx, id,
                          [&](ecs::World& w, ecs::Entity e) { return set_body_type_synced(w, e, type); });
  };
  table.context = context;
  return table;
}

}  // namespace vorn::engine
