// The immediate applier: the arms that apply a command while the script that made it is
// still running, so that the script reads its own writes back at once.

#include <mutex>
#include <unordered_set>

#include <ecs/world.h>
#include <vorn_components/physics.h>
#include <vorn_components/rendering.h>
#include <vorn_components/scripting.h>
#include <vorn_components/transform.h>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>
#include <vorn_reflect/component_registry.h>
#include <vorn_scripting/component_registry.hpp>

#include "execution/applier_support.hpp"
#include "execution/duplicate.hpp"
#include "execution/materials.hpp"
#include "execution/physics_support.hpp"
#include "execution/world_support.hpp"
#include "mutations/arms.hpp"

namespace vorn::engine {

namespace detail {

void warn_no_rigid_body(std::string_view entity_id, std::string_view operation) {
  static std::mutex lock;
  static std::unordered_set<std::string> warned;
  {
    std::lock_guard guard(lock);
    if (warned.count(std::string(entity_id))) return;
    if (warned.size() >= 1024) warned.clear();
    warned.emplace(entity_id);
  }
  VORN_LOG_TYPED(log::RecordLevel::Warn, "SCRIPT",
                 "[physics] {} on '{}' did nothing: the entity carries no rigid body. Add a Physics component (and a "
                 "collider) before writing physics state — physics.isSleeping(id) answers nil while there is no body.",
                 operation, entity_id);
}

}  // namespace detail

namespace {

namespace identity = components::identity;
namespace transform = components::transform;
namespace rendering = components::rendering;
namespace physics = components::physics;
using namespace ::vorn::scripting;
using detail::to_glm;

std::optional<RigidBodyHandle> resolve_body_handle(ecs::World& world, std::string_view id) {
  auto entity = find_entity_by_id(world, id);
  if (!entity || !world.contains(*entity)) return std::nullopt;
  return entity_body_handle(world, *entity);
}

// ---- Entities --------------------------------------------------------------------------------------

bool apply_spawn(ecs::World& world, const EntitySpawn& c) {
  detail::SpawnFields fields;
  fields.id = c.id ? *c.id : detail::new_entity_id();
  fields.name = c.name;
  fields.hidden = c.hidden;
  fields.active = c.active;
  // An id maps to at most one live entity: like the router, keep the one that exists.
  if (detail::live_entity_by_id(world, fields.id)) {
    detail::log_duplicate_spawn(fields.name, fields.id);
    return true;
  }
  if (c.parent) {
    fields.parent = detail::live_entity_by_id(world, *c.parent);
    if (!fields.parent) {
      VORN_WARN("[entity_spawn] parent '{}' not found for child '{}'", *c.parent, fields.id);
      if (auto* index = world.resource_mut<EntityIdIndex>())
        index->pending_parents[*c.parent].push_back(PendingParentChild{fields.id, index->frame});
    }
  }
  fields.scene_owner = detail::spawn_attribution(world, c.scene_owner, fields.parent, detail::root_layer_guid(world));
  detail::spawn_entity_record(world, fields);
  detail::cache_spawned_entity(world, fields, c.parent);
  return true;
}

bool apply_despawn(ecs::World& world, const EntityDespawn& c) {
  if (!despawn_entity_now(world, c.id)) {
    if (auto* runtime = detail::runtime_of(world)) runtime->note_entity_despawned(c.id);
  }
  detail::uncache_entity(world, c.id);
  return true;
}

bool apply_rename(ecs::World& world, const EntityRename& c) {
  auto entity = detail::live_entity_by_id(world, c.id);
  if (!entity) return true;
  (void)world.insert(*entity, identity::Name{c.name});
  if (auto* runtime = detail::runtime_of(world)) runtime->entity_renamed(c.id, c.name);
  if (auto* index = world.resource_mut<EntityIdIndex>()) index->dirty = true;
  return true;
}

// Breadth first, children in Children order; a child without an id is walked but not listed.
std::vector<std::string> breadth_first_ids(const ecs::World& world, ecs::Entity root, const std::string& root_id) {
  std::vector<std::string> ids{root_id};
  std::vector<ecs::Entity> queue{root};
  for (std::size_t at = 0; at < queue.size(); ++at) {
    const auto* children = world.children_of(queue[at]);
    if (!children) continue;
    for (ecs::Entity child : *children) {
      if (auto id = detail::entity_id_of(world, child)) ids.push_back(*id);
      queue.push_back(child);
    }
  }
  return ids;
}

bool apply_duplicate(ecs::World& world, const EntityDuplicate& c) {
  auto source = detail::live_entity_by_id(world, c.source_id);
  if (!source) {
    VORN_ERROR("[entity_duplicate_sync] source entity '{}' not found", c.source_id);
    return true;
  }
  auto ids = breadth_first_ids(world, *source, c.source_id);
  auto plan = detail::build_duplicate_plan(world, c, ids, [&](const std::string& id) {
    return detail::live_entity_by_id(world, id);
  });
  for (const auto& record : plan.records) {
    for (auto& derived : detail::duplicate_record_commands(record, c, plan.id_map)) {
      (void)apply_script_mutation(world, std::move(derived));
    }
    auto copy = detail::live_entity_by_id(world, record.new_id);
    if (copy && record.material_override) (void)world.insert(*copy, *record.material_override);
    auto* runtime = detail::runtime_of(world);
    if (runtime && record.participation) runtime->set_entity_participation(record.new_id, *record.participation);
    if (runtime && record.network_scope) runtime->set_entity_network_scope(record.new_id, *record.network_scope);
    if (copy && record.render_layer) (void)world.insert(*copy, rendering::RenderLayer{*record.render_layer});
  }
  VORN_INFO("[entity_duplicate_sync] duplicated '{}' -> '{}' ({} entities in hierarchy)", c.source_id, c.new_id,
            plan.hierarchy_size);
  return true;
}

// ---- Components and attributes ----------------------------------------------------------------------

bool apply_native_insert(ecs::World& world, const NativeInsert& c) {
  auto* runtime = detail::runtime_of(world);
  auto reject = [&](const std::string& why) {
    if (c.promise && runtime)
      runtime->reject_promise(*c.promise, fmt::format("__native.insert '{}' on '{}' failed: {}", c.component, c.entity, why));
  };
  auto entity = detail::live_entity_by_id(world, c.entity);
  if (!entity) {
    reject(fmt::format("entity '{}' not found", c.entity));
    return true;
  }
  const auto* registry = world.resource<vorn_reflect::ReflectRegistry>();
  if (!registry) {
    reject("reflect registry unavailable");
    return true;
  }
  const nlohmann::json& value = c.value.get();
  auto applied = registry->component_registry_apply_by_name(c.component, world, *entity, value);
  if (!applied) {
    reject(applied.error());
    VORN_LOG_TYPED(log::RecordLevel::Error, "SCRIPT", "[sync] native insert '{}' on '{}' failed: {}", c.component,
                   c.entity, applied.error());
    return true;
  }
  if (c.promise && runtime) runtime->resolve_promise(*c.promise, vorn_reflect::JsonValue(nlohmann::json("ok")));
  if (c.component == "Collider" && value.is_object() && value.contains("children") && value["children"].is_array()) {
    if (auto* collider = world.get_mut<physics::Collider>(*entity)) {
      collider->children = detail::compound_children_from_json(value["children"]);
    }
  }
  return true;
}

bool apply_attribute_set(ecs::World& world, const EntityAttributeSet& c) {
  auto entity = detail::live_entity_by_id(world, c.entity);
  if (!entity) return true;
  if (auto* attributes = world.get_mut<components::scripting::Attributes>(*entity)) {
    attributes->data[c.key] = c.value;
  } else {
    components::scripting::Attributes fresh;
    fresh.data.emplace(c.key, c.value);
    (void)world.insert(*entity, std::move(fresh));
  }
  return true;
}

bool apply_attribute_remove(ecs::World& world, const EntityAttributeRemove& c) {
  auto entity = detail::live_entity_by_id(world, c.entity);
  if (!entity) return true;
  if (auto* attributes = world.get_mut<components::scripting::Attributes>(*entity)) attributes->data.erase(c.key);
  return true;
}

// ---- Transforms -------------------------------------------------------------------------------------

template <class F>
bool with_transform(ecs::World& world, std::string_view id, F&& f) {
  auto entity = detail::live_entity_by_id(world, id);
  if (!entity) return true;
  if (auto* transform = world.get_mut<transform::Transform>(*entity)) f(*entity, *transform);
  return true;
}

bool apply_set_position(ecs::World& world, const TransformSetPosition& c) {
  auto entity = detail::live_entity_by_id(world, c.entity);
  if (!entity) return true;
  glm::quat rotation(1, 0, 0, 0);
  if (auto* transform = world.get_mut<transform::Transform>(*entity)) {
    transform->translation = to_glm(c.position);
    rotation = transform->rotation;
  }
  const auto* body = world.get<physics::Physics>(*entity);
  auto* bodies = world.resource_mut<PhysicsWorld>();
  if (body && body->handle && bodies) bodies->teleport_body(*body->handle, to_glm(c.position), rotation);
  return true;
}

// ---- Physics ----------------------------------------------------------------------------------------

// Setters mirrored in the component: the warning when no body, the component regardless.
template <class Op>
bool physics_setter(ecs::World& world, std::string_view id, std::string_view operation, Op&& op) {
  if (!resolve_body_handle(world, id)) detail::warn_no_rigid_body(id, operation);
  if (auto entity = detail::live_entity_by_id(world, id)) op(*entity);
  return true;
}

template <class Op>
bool physics_body_only(ecs::World& world, std::string_view id, std::string_view operation, Op&& op) {
  auto handle = resolve_body_handle(world, id);
  if (!handle) {
    detail::warn_no_rigid_body(id, operation);
    return true;
  }
  if (auto* bodies = world.resource_mut<PhysicsWorld>()) op(*bodies, *handle);
  return true;
}

// Without a material registry the command is dropped without a word.
bool apply_material(ecs::World& world, const MaterialApply& c) {
  if (!world.resource<MaterialRegistryResource>()) return true;
  auto values = detail::material_apply_values(world, c.material);
  if (auto* error = std::get_if<std::string>(&values)) {
    VORN_ERROR("[material] Failed to resolve '{}': {}", c.material, *error);
    return true;
  }
  auto entity = detail::live_entity_by_id(world, c.entity);
  if (!entity) {
    VORN_ERROR("[material] Entity '{}' not found for apply", c.entity);
    return true;
  }
  (void)world.insert(*entity, std::get<rendering::MaterialOverride>(values));
  (void)world.insert(*entity, rendering::MaterialRef{c.material});
  VORN_INFO("[material] Applied '{}' to entity '{}'", c.material, c.entity);
  return true;
}

}  // namespace

bool apply_script_mutation(ecs::World& world, ScriptMutationCommand command) {
  using K = MutationKind;
  auto& p = command.payload;
  switch (command.kind()) {
    case K::EntitySpawn: return apply_spawn(world, std::get<EntitySpawn>(p));
    case K::EntityDespawn: return apply_despawn(world, std::get<EntityDespawn>(p));
    case K::EntityDuplicate: return apply_duplicate(world, std::get<EntityDuplicate>(p));
    case K::EntityRename: return apply_rename(world, std::get<EntityRename>(p));
    case K::EntitySetParent: return detail::apply_set_parent_now(world, std::get<EntitySetParent>(p));
    case K::EntityUnparent: return detail::apply_unparent_now(world, std::get<EntityUnparent>(p));
    case K::GameplayPause: return detail::apply_gameplay_pause_now(world, true);
    case K::GameplayUnpause: return detail::apply_gameplay_pause_now(world, false);
    case K::CursorSet: return detail::apply_cursor_set_now(world, std::get<CursorSet>(p));
    case K::CursorClear: return detail::apply_cursor_clear_now(world);
    case K::ComponentErrorDispatch:
      return detail::apply_component_error_dispatch_now(world, std::get<ComponentErrorDispatch>(p));
    case K::GpuBufferCreate:
    case K::GpuBufferWrite:
    case K::GpuBufferReadback:
    case K::GpuBufferDestroy:
      if (std::holds_alternative<OtherMutation>(p)) break;
      return detail::apply_gpu_buffer_command_now(world, command);
    case K::EntityComponentAdd: return detail::apply_entity_component_add(world, std::get<EntityComponentAdd>(p));
    case K::NativeInsert: return apply_native_insert(world, std::get<NativeInsert>(p));
    case K::EntityAttributeSet: return apply_attribute_set(world, std::get<EntityAttributeSet>(p));
    case K::EntityAttributeRemove: return apply_attribute_remove(world, std::get<EntityAttributeRemove>(p));
    case K::TransformSetPosition: return apply_set_position(world, std::get<TransformSetPosition>(p));
    case K::TransformAddPosition: {
      const auto& c = std::get<TransformAddPosition>(p);
      return with_transform(world, c.entity, [&](ecs::Entity, transform::Transform& t) { t.translation += to_glm(c.delta); });
    }
    case K::TransformSetRotation: {
      const auto& c = std::get<TransformSetRotation>(p);
      return with_transform(world, c.entity, [&](ecs::Entity, transform::Transform& t) { t.rotation = to_glm(c.rotation); });
    }
    case K::TransformRotateAxisAngle: {
      const auto& c = std::get<TransformRotateAxisAngle>(p);
      return with_transform(world, c.entity, [&](ecs::Entity, transform::Transform& t) {
        t.rotation = detail::axis_angle(c.axis, c.angle) * t.rotation;
      });
    }
    case K::TransformSetScale: {
      const auto& c = std::get<TransformSetScale>(p);
      return with_transform(world, c.entity, [&](ecs::Entity, transform::Transform& t) { t.scale = to_glm(c.scale); });
    }
    case K::SetVelocity: {
      const auto& c = std::get<SetVelocity>(p);
      return physics_setter(world, c.entity, "SetVelocity",
                            [&](ecs::Entity e) { set_entity_linear_velocity(world, e, to_glm(c.value)); });
    }
    case K::AddVelocity: {
      const auto& c = std::get<AddVelocity>(p);
      return physics_setter(world, c.entity, "AddVelocity",
                            [&](ecs::Entity e) { add_entity_linear_velocity(world, e, to_glm(c.value)); });
    }
    case K::SetAngularVelocity: {
      const auto& c = std::get<SetAngularVelocity>(p);
      return physics_setter(world, c.entity, "SetAngularVelocity",
                            [&](ecs::Entity e) { set_entity_angular_velocity(world, e, to_glm(c.value)); });
    }
    case K::SetGravityScale: {
      const auto& c = std::get<SetGravityScale>(p);
      return physics_setter(world, c.entity, "SetGravityScale",
                            [&](ecs::Entity e) { set_entity_gravity_scale(world, e, c.value); });
    }
    case K::SetMass: {
      const auto& c = std::get<SetMass>(p);
      return physics_setter(world, c.entity, "SetMass", [&](ecs::Entity e) { set_entity_mass(world, e, c.value); });
    }
    case K::SetLinearDamping: {
      const auto& c = std::get<SetLinearDamping>(p);
      return physics_setter(world, c.entity, "SetLinearDamping",
                            [&](ecs::Entity e) { set_entity_linear_damping(world, e, c.value); });
    }
    case K::SetAngularDamping: {
      const auto& c = std::get<SetAngularDamping>(p);
      return physics_setter(world, c.entity, "SetAngularDamping",
                            [&](ecs::Entity e) { set_entity_angular_damping(world, e, c.value); });
    }
    case K::SetRotationLocks: {
      const auto& c = std::get<SetRotationLocks>(p);
      return physics_setter(world, c.entity, "SetRotationLocks", [&](ecs::Entity e) {
        set_entity_rotation_locks(world, e, c.lock_x, c.lock_y, c.lock_z);
      });
    }
    case K::SetTranslationLocks: {
      const auto& c = std::get<SetTranslationLocks>(p);
      return physics_setter(world, c.entity, "SetTranslationLocks", [&](ecs::Entity e) {
        set_entity_translation_locks(world, e, c.lock_x, c.lock_y, c.lock_z);
      });
    }
    case K::SetCcdEnabled: {
      const auto& c = std::get<SetCcdEnabled>(p);
      return physics_setter(world, c.entity, "SetCcdEnabled",
                            [&](ecs::Entity e) { set_entity_ccd_enabled(world, e, c.enabled); });
    }
    case K::SetBodyType: {
      const auto& c = std::get<SetBodyType>(p);
      return physics_setter(world, c.entity, "SetBodyType",
                            [&](ecs::Entity e) { set_body_type_synced(world, e, c.body_type); });
    }
    case K::WakeBody: {
      const auto& c = std::get<WakeBody>(p);
      return physics_body_only(world, c.entity, "WakeBody",
                               [&](PhysicsWorld& w, RigidBodyHandle h) { w.wake_body(h); });
    }
    case K::ApplyForce: {
      const auto& c = std::get<ApplyForce>(p);
      return physics_body_only(world, c.entity, "ApplyForce",
                               [&](PhysicsWorld& w, RigidBodyHandle h) { w.queue_force(h, to_glm(c.value)); });
    }
    case K::ApplyImpulse: {
      const auto& c = std::get<ApplyImpulse>(p);
      return physics_body_only(world, c.entity, "ApplyImpulse",
                               [&](PhysicsWorld& w, RigidBodyHandle h) { w.apply_impulse(h, to_glm(c.value)); });
    }
    case K::ApplyForceAtPoint: {
      const auto& c = std::get<ApplyForceAtPoint>(p);
      return physics_body_only(world, c.entity, "ApplyForceAtPoint", [&](PhysicsWorld& w, RigidBodyHandle h) {
        w.queue_force_at_point(h, to_glm(c.force), to_glm(c.point));
      });
    }
    case K::ApplyTorque: {
      const auto& c = std::get<ApplyTorque>(p);
      return physics_body_only(world, c.entity, "ApplyTorque",
                               [&](PhysicsWorld& w, RigidBodyHandle h) { w.queue_torque(h, to_glm(c.value)); });
    }
    case K::SetWorldGravity: {
      const auto& g = std::get<SetWorldGravity>(p).gravity;
      if (auto* bodies = world.resource_mut<PhysicsWorld>()) bodies->gravity = {g.x, g.y, g.z};
      return true;
    }
    case K::ComponentTypeRegister: {
      const auto& c = std::get<ComponentTypeRegister>(p);
      if (auto* registry = world.resource_mut<ComponentRegistry>()) detail::register_component_type(*registry, c);
      return true;
    }
    case K::ScriptComponentAdd:
      return detail::apply_script_component_add_now(world, std::get<ScriptComponentAdd>(p));
    case K::ScriptComponentAddEcsOnly:
      return detail::apply_script_component_add_ecs_only_now(world, std::get<ScriptComponentAddEcsOnly>(p));
    case K::ScriptComponentRemove:
      detail::apply_script_component_remove(world, std::get<ScriptComponentRemove>(p));
      return true;
    case K::ScriptComponentSetEnabled:
      detail::apply_script_component_set_enabled(world, std::get<ScriptComponentSetEnabled>(p));
      return true;
    case K::EntityMaterialSet: {
      const auto& c = std::get<EntityMaterialSet>(p);
      if (auto entity = detail::live_entity_by_id(world, c.entity)) (void)detail::apply_entity_material_set(world, *entity, c);
      return true;
    }
    case K::MaterialApply: return apply_material(world, std::get<MaterialApply>(p));
    case K::ComponentErrorReport: {
      const auto& c = std::get<ComponentErrorReport>(p);
      if (auto entity = detail::live_entity_by_id(world, c.entity_id)) detail::report_component_error(world, *entity, c);
      return true;
    }
    case K::ComponentErrorClear: {
      const auto& c = std::get<ComponentErrorClear>(p);
      if (auto entity = detail::live_entity_by_id(world, c.entity_id))
        detail::clear_reported_component_errors(world, *entity, c.instance_id);
      return true;
    }
    default:
      break;
  }
  const auto index = command.kind_index();
  return index >= 209 && index <= 214;  // accepted without effect; every other kind waits
}

scripting::MutationSink make_immediate_sink(ecs::World& world) {
  ecs::World* bound = &world;
  return [bound](ScriptMutationCommand command) {
    auto active_layer = detail::root_layer_guid(*bound);
    detail::track_command_edits(
        command, active_layer,
        [&](std::string_view id) -> std::optional<std::string> {
          auto entity = detail::live_entity_by_id(*bound, id);
          return entity ? detail::scene_of_entity(*bound, *entity) : std::nullopt;
        },
        [&](std::string_view id) {
          auto entity = detail::live_entity_by_id(*bound, id);
          return entity ? detail::collect_subtree_ids(*bound, *entity) : std::vector<std::string>{std::string(id)};
        });
    return apply_script_mutation(*bound, std::move(command));
  };
}

void install_immediate_sink(ecs::World& world) { scripting::install_mutation_sink(make_immediate_sink(world)); }

}  // namespace vorn::engine
