// The router's arm of every kind it applies. An arm applies its command or records work in
// the pass state, reports its own failures, and returns to the loop.

#include <mutex>
#include <set>

#include <ecs/hierarchy.h>
#include <fmt/format.h>
#include <vorn_components/camera.h>
#include <vorn_components/hierarchy.h>
#include <vorn_components/identity.h>
#include <vorn_components/physics.h>
#include <vorn_components/rendering.h>
#include <vorn_components/scene_membership.h>
#include <vorn_components/scripting.h>
#include <vorn_components/transform.h>
#include <vorn_engine/default_player.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_cache_snapshot.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/mutation_helpers.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>
#include <vorn_reflect/component_registry.h>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/mode_watchers.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>

#include "execution/applier_support.hpp"
#include "execution/duplicate.hpp"
#include "execution/materials.hpp"
#include "execution/physics_support.hpp"
#include "execution/world_support.hpp"
#include "mutations/arms.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine::router {

namespace {

namespace sc = ::vorn::scripting;
namespace transform = components::transform;
namespace physics = components::physics;
using detail::to_glm;

// ---- Entities -----------------------------------------------------------------------------------

// verify_despawns_completed later looks for every dispatched id among the living entities.
void note_despawn_dispatched(ecs::World& world, const std::string& id) {
  if (auto* dispatched = world.resource_mut<DespawnVerificationSet>()) dispatched->ids.insert(id);
}
// An id spawned again names a new entity, which the check must not report as a despawn that
// failed to land.
void forget_despawn_dispatched(ecs::World& world, const std::string& id) {
  if (auto* dispatched = world.resource_mut<DespawnVerificationSet>()) dispatched->ids.erase(id);
}

// The same components in the same order as spawn_entity_record, queued on the run's commands
// against a reserved entity; the script side learns of the entity at once, as in a direct run.
ecs::Entity queue_entity_record(RouterRun& run, const detail::SpawnFields& fields,
                                const std::optional<std::string>& parent_id) {
  namespace identity = components::identity;
  namespace hierarchy = components::hierarchy;
  // Reserving fixes the entity now, so later commands of the run can name it as a parent or
  // target, while its components arrive when run.deferred is applied.
  ecs::Entity entity = run.world.reserve_entity();
  auto& commands = *run.deferred;
  const transform::Transform pose{};
  // The previous transform starts equal to the current one, so a new entity shows no movement
  // between the two.
  push_entity_command(commands, entity, identity::EntityId{fields.id}, identity::Name{fields.name}, pose,
                      transform::PreviousTransform{pose}, components::rendering::Visible{true},
                      transform::ObjectTransform{}, components::scene::GlobalTransform{});
  // Hidden and SceneObject exclude each other here: a hidden entity is not marked as a scene
  // object.
  if (fields.hidden) {
    push_entity_command(commands, entity, hierarchy::Hidden{});
  } else {
    push_entity_command(commands, entity, components::scene::SceneObject{});
  }
  if (fields.parent) push_entity_command(commands, entity, ecs::ChildOf{*fields.parent});
  // Active is written just for an entity that starts inactive; one that starts active gets no such
  // component here.
  if (!fields.active) push_entity_command(commands, entity, hierarchy::Active{false});
  push_entity_command(commands, entity, identity::SceneOwner{fields.scene_owner});
  // A parent that was requested but did not resolve is recorded as an empty id, which matches the
  // missing ChildOf above.
  record_script_entity(run.world, fields.id, fields.parent && parent_id ? *parent_id : std::string());
  if (run.runtime) run.runtime->entity_spawned(fields.id, fields.active);
  return entity;
}

// Creates the entity at once in a direct run, or reserves and queues it in a deferred one, then
// makes the id resolvable for the commands that follow. An id that already resolves is logged and
// the whole spawn dropped, so the first holder stays untouched. An id despawned earlier in the run
// does not resolve, so it may be spawned again.
void entity_spawn(RouterRun& run, PassState& pass, const sc::EntitySpawn& c) {
  const std::string id = c.id ? *c.id : detail::new_entity_id();
  if (resolve_entity_by_id(run, pass, id)) {
    detail::log_duplicate_spawn(c.name, id);
    return;
  }
  detail::SpawnFields fields;
  fields.id = id;
  fields.name = c.name;
  fields.hidden = c.hidden;
  fields.active = c.active;
  if (c.parent) {
    fields.parent = resolve_entity_by_id(run, pass, *c.parent);
    // A missing parent does not stop the spawn. The child is created as a root, and in a direct
    // run it also waits in pending_parents, where attach_waiting_children retries it after the
    // passes and in later frames.
    if (!fields.parent) {
      VORN_WARN("[entity_spawn] parent '{}' not found for child '{}'", *c.parent, id);
      // Only a direct run's entities are in the index the adoption works from.
      auto* index = run.direct() ? run.world.resource_mut<EntityIdIndex>() : nullptr;
      // The stamp is the counter attach_waiting_children measures ages with, so a child looked at
      // in the run that queued it has age 0.
      if (index) index->pending_parents[*c.parent].push_back(PendingParentChild{id, index->frame});
    }
  }
  // A deferred parent may not have landed yet, so its scene is not read.
  const std::optional<ecs::Entity> scene_parent = run.direct() ? fields.parent : std::nullopt;
  fields.scene_owner = detail::spawn_attribution(run.world, c.scene_owner, scene_parent, pass.active_layer);
  // Both sets have to forget the id, because resolve_entity_by_id tests them before anything else
  // and would go on answering that the new entity does not exist.
  pass.despawned.erase(id);
  run.despawned.erase(id);
  forget_despawn_dispatched(run.world, id);
  // Being listed here also changes how the transform setters act: for the rest of the pass they
  // park position, rotation and scale for this id in pending_transforms instead of writing to the
  // entity.
  pass.spawned_this_batch[id] =
      run.direct() ? detail::spawn_entity_record(run.world, fields) : queue_entity_record(run, fields, c.parent);
  detail::cache_spawned_entity(run.world, fields, c.parent);
}

// Lands a deferred run's despawn: the entity the id resolved to when the despawn was queued
// goes with its subtree through the teardown a direct run uses (destroy hooks, script state),
// which finds entities by the id index. An entity that an earlier deferred queue landed is not
// bound there before the index's next refresh, so it is bound first.
class DeferredDespawn final : public ecs::Command {
 public:
  DeferredDespawn(std::string id, std::optional<ecs::Entity> entity) : id_(std::move(id)), entity_(entity) {}

  // Tries the remembered entity first and the id second. If 'a' resolved to entity 7 when the
  // despawn was queued but the index does not bind 'a' to 7, the binding is made here, so that
  // despawn_entity_now tears down entity 7 and not whatever else the index held.
  ecs::Status apply(ecs::World& world) override {
    auto* index = world.resource_mut<EntityIdIndex>();
    if (entity_ && world.contains(*entity_)) {
      // With no index there is nothing to bind the id in, so the entity is despawned directly and
      // the rest of this function is skipped.
      if (!index) return world.despawn(*entity_);
      if (index->lookup(id_) != entity_) index->insert(id_, *entity_);
    }
    // A false result means nothing was despawned under this id; the runtime is then told of the
    // despawn here, as entity_despawn does in a direct run.
    if (!despawn_entity_now(world, id_)) {
      if (auto* runtime = detail::runtime_of(world)) runtime->note_entity_despawned(id_);
    }
    return {};
  }
  std::string name() const override { return "despawn '" + id_ + "'"; }

 private:
  std::string id_;
  std::optional<ecs::Entity> entity_;
};

// A deferred run queues the despawn with its spawns, so that it lands in order with them: a
// respawn of the id later in the run gets a new entity that the despawn leaves alone.
void queue_despawn(RouterRun& run, const std::string& id, std::optional<ecs::Entity> entity) {
  run.deferred->push(std::make_unique<DeferredDespawn>(id, entity));
}

// Ends an entity and everything the run remembers under its id. The bookkeeping runs even when
// nothing was found, so from here to the end of the pass the id resolves to nothing unless a spawn
// brings it back.
void entity_despawn(RouterRun& run, PassState& pass, const sc::EntityDespawn& c) {
  VORN_DEBUG("[entity_despawn] despawning entity: '{}'", c.id);
  if (!run.direct()) {
    // The id must be resolved before the sets below change. Once it is in pass.despawned the
    // lookup returns nothing, and the queued despawn would no longer know which entity was meant.
    queue_despawn(run, c.id, resolve_entity_by_id(run, pass, c.id));
  } else if (!despawn_entity_now(run.world, c.id)) {
    if (run.runtime) run.runtime->note_entity_despawned(c.id);
  }
  pass.spawned_this_batch.erase(c.id);
  run.spawned.erase(c.id);
  pass.despawned.insert(c.id);
  note_despawn_dispatched(run.world, c.id);
  // Locks are kept by id, not by entity, so without this a respawn of the same id would inherit
  // the locks of the entity that is gone.
  run.state->entity_locks.erase(c.id);
  detail::uncache_entity(run.world, c.id);
}

// ---- Entity locks -------------------------------------------------------------------------------------

bool locks_empty(const sc::EntityLocks& locks) { return !locks.destroy && locks.components.empty(); }

// Indexing creates a row for an entity that had none, and a row that ends up holding no lock is
// erased again. Unlocking an entity that was not locked therefore leaves the table as it was.
void set_destroy_lock(RouterRun& run, const sc::EntitySetDestroyLock& c) {
  auto& table = run.state->entity_locks;
  auto& locks = table[c.entity];
  locks.destroy = c.locked;
  if (locks_empty(locks)) table.erase(c.entity);
}

// The two flags are replaced as a pair, not merged. Setting remove alone after write alone leaves
// remove set and write clear; setting both false drops the component's entry, and the entity's row
// with it if that was its last lock.
void set_component_lock(RouterRun& run, const sc::EntitySetComponentLock& c) {
  auto& table = run.state->entity_locks;
  auto& locks = table[c.entity];
  if (c.remove || c.write) {
    locks.components[c.component] = sc::ComponentLockFlags{c.remove, c.write};
  } else {
    locks.components.erase(c.component);
  }
  if (locks_empty(locks)) table.erase(c.entity);
}

// Peers learn the whole lock state of an entity after every change to it. Only entities this
// engine syncs and owns are announced: a peer's entity is its owner's to announce, and an
// entity without a sync id means nothing to the others.
void broadcast_entity_locks(RouterRun& run, const std::string& id) {
  auto* sync = run.world.resource_mut<SyncInbox>();
  if (!sync || !sync->session.connected()) return;
  if (sync->remote_entities.count(id)) return;
  auto synced = sync->entity_sync_ids.find(id);
  if (synced == sync->entity_sync_ids.end()) return;
  multiplayer::EntityLocksUpdate update;
  update.sync_id = synced->second;
  // Without a row the update goes out with its defaults and no components, which is how peers
  // learn that the last lock was lifted.
  if (auto it = run.state->entity_locks.find(id); it != run.state->entity_locks.end()) {
    update.destroy = it->second.destroy;
    for (const auto& [component, flags] : it->second.components)
      update.components.push_back(multiplayer::LockEntry{component, flags.remove, flags.write});
  }
  VORN_INFO("[sync] Broadcasting entity locks update: entity='{}' destroy={} components={}", id, update.destroy,
            update.components.size());
  multiplayer::sync_outbox_push(sync->session.outbox, std::move(update));
}

// Makes no entity itself. It turns the source's subtree into a plan and requeues the commands that
// build each copy, so the copies appear in a later pass and go through the same arms as anything a
// script spawns.
void entity_duplicate(RouterRun& run, PassState& pass, const sc::EntityDuplicate& c) {
  auto source = resolve_entity_by_id(run, pass, c.source_id);
  if (!source) {
    VORN_ERROR("[entity_duplicate] source entity '{}' not found", c.source_id);
    return;
  }
  auto ids = detail::collect_subtree_ids(run.world, *source);
  // The plan gets this run's view of ids through the callback, so entities spawned or despawned
  // earlier in the run are judged as the other arms judge them.
  auto plan = detail::build_duplicate_plan(run.world, c, ids,
                                           [&](const std::string& id) { return resolve_entity_by_id(run, pass, id); });
  for (const auto& record : plan.records) {
    auto derived = detail::duplicate_record_commands(record, c, plan.id_map);
    // Spawn, transform and attributes first, then the render layer, then script components
    // and the material.
    const std::size_t components_from = derived.size() - record.script_components.size() - (record.material ? 1 : 0);
    // This relies on duplicate_record_commands placing one command per script component, then the
    // material, at the end of its list. With 6 commands, 2 script components and a material,
    // components_from is 6 - 2 - 1 = 3: commands 0 to 2 go out here and 3 to 5 after the render
    // layer.
    for (std::size_t i = 0; i < components_from; ++i) requeue_mutation(pass, std::move(derived[i]));
    if (record.render_layer) {
      nlohmann::json mask = {{"mask", *record.render_layer}};
      requeue_mutation(pass, sc::NativeInsert{record.new_id, "RenderLayer", std::nullopt, vorn_reflect::JsonValue(mask)});
    }
    // Both settings go to the runtime by id straight away, while the spawn of that id is still
    // waiting in the queue for a later pass.
    if (run.runtime && record.participation) run.runtime->set_entity_participation(record.new_id, *record.participation);
    if (run.runtime && record.network_scope) run.runtime->set_entity_network_scope(record.new_id, *record.network_scope);
    for (std::size_t i = components_from; i < derived.size(); ++i) requeue_mutation(pass, std::move(derived[i]));
    // Requeued behind the record's other commands, so the copied override is written after the
    // material it modifies.
    if (record.material_override)
      requeue_mutation(pass, detail::material_override_command(record.new_id, *record.material_override));
  }
  VORN_INFO("[entity_duplicate] duplicated '{}' -> '{}' ({} entities in hierarchy)", c.source_id, c.new_id,
            plan.hierarchy_size);
}

// An id that does not resolve is ignored without a report. The name is written to the entity and
// told to the runtime, and the index is marked dirty because an entity it covers has changed.
void entity_rename(RouterRun& run, PassState& pass, const sc::EntityRename& c) {
  auto entity = resolve_entity_by_id(run, pass, c.id);
  if (!entity) return;
  (void)run.world.insert(*entity, components::identity::Name{c.name});
  if (run.runtime) run.runtime->entity_renamed(c.id, c.name);
  if (auto* index = run.world.resource_mut<EntityIdIndex>()) index->dirty = true;
}

// ---- Components and attributes ---------------------------------------------------------------------

void native_insert(RouterRun& run, PassState& pass, const sc::NativeInsert& c) {
  // Every failure below leaves through this, so a script waiting on the promise hears of it as
  // well as the log. Given a promise and a runtime, each path through the arm settles the promise
  // once: rejected here or resolved with "ok" at the end.
  auto fail = [&](const std::string& error) {
    if (c.promise && run.runtime)
      run.runtime->reject_promise(*c.promise,
                                  fmt::format("__native.insert '{}' on '{}' failed: {}", c.component, c.entity, error));
    VORN_ERROR("[native] {}", error);
  };
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  if (!entity) return fail(fmt::format("entity '{}' not found", c.entity));
  const auto* registry = run.world.resource<vorn_reflect::ReflectRegistry>();
  if (!registry) return fail("reflect registry unavailable");
  // The registry finds the component type by its name and builds it from the JSON value. An
  // unusable name or value comes back as an error and not as an exception, and its text is what
  // the script sees.
  auto applied = registry->component_registry_apply_by_name(c.component, run.world, *entity, c.value.get());
  if (!applied) return fail(applied.error());
  if (c.promise && run.runtime) run.runtime->resolve_promise(*c.promise, vorn_reflect::JsonValue(nlohmann::json("ok")));
  VORN_DEBUG("[native] inserted '{}' on '{}'", c.component, c.entity);
}

void native_remove(RouterRun& run, PassState& pass, const sc::NativeRemove& c) {
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  if (!entity) {
    VORN_WARN("[native] remove '{}': entity '{}' not found", c.component, c.entity);
    return;
  }
  const auto* registry = run.world.resource<vorn_reflect::ReflectRegistry>();
  // Without a registry the iterator is just a default value. The test below checks registry first,
  // so that value is never compared with anything.
  auto remover = registry ? registry->removers.find(c.component) : decltype(registry->removers.end()){};
  if (!registry || remover == registry->removers.end()) {
    VORN_ERROR("[native] remove '{}' from '{}' failed: Component '{}' is not registered", c.component, c.entity,
               c.component);
    return;
  }
  remover->second(run.world, *entity);
}

// Writes straight into an Attributes component if the entity has one. Otherwise, including when
// the id does not resolve yet, the value waits in pending_field_writes under entity and key, where
// a later write to the same key in this pass replaces the earlier one.
void attribute_set(RouterRun& run, PassState& pass, const sc::EntityAttributeSet& c) {
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  if (entity) {
    if (auto* attributes = run.world.get_mut<components::scripting::Attributes>(*entity)) {
      attributes->data[c.key] = c.value;
      return;
    }
  }
  pass.pending_field_writes[c.entity][c.key] = c.value;
}

void attribute_remove(RouterRun& run, PassState& pass, const sc::EntityAttributeRemove& c) {
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  if (!entity) {
    VORN_WARN("[process_script_mutations_router] entity.attribute.remove: entity not found: {}", c.entity);
    return;
  }
  if (auto* attributes = run.world.get_mut<components::scripting::Attributes>(*entity)) {
    // Erasing a key that is not there changes nothing, so removing an attribute twice is harmless.
    attributes->data.erase(c.key);
    return;
  }
  // An entity without Attributes is given an empty component after the passes. The check is
  // repeated at that point because something later in the run may have added Attributes, and
  // inserting then would wipe its values.
  const ecs::Entity target = *entity;
  run.deferred_world_commands.push_back([target](ecs::World& world) {
    if (world.contains(target) && !world.has<components::scripting::Attributes>(target))
      (void)world.insert(target, components::scripting::Attributes{});
  });
}

// ---- Transforms -------------------------------------------------------------------------------------

template <class F>
void update_snapshot(RouterRun& run, const std::string& id, F&& f) {
  auto* snapshot = run.world.resource<EntityCacheSnapshot>();
  if (!snapshot || !snapshot->rows) return;
  // The lock is held while f runs, so f must stay short and must not touch the snapshot again. An
  // id without a row is skipped: this updates cached entities and does not add new ones.
  std::unique_lock lock(snapshot->rows->lock);
  auto it = snapshot->rows->records.find(id);
  if (it != snapshot->rows->records.end()) f(it->second);
}

// The first request for an id creates a default Transform, and later ones return the same entry.
// Setting the position and then the scale of an entity in one pass therefore fills two fields of
// one pending value instead of replacing it.
transform::Transform& pending_transform(PassState& pass, const std::string& id) {
  return pass.pending_transforms.try_emplace(id).first->second;
}

// A camera entity is moved as a camera: its body, if any, is not teleported, and the
// router's camera pose follows it.
struct TransformTarget {
  // The pointers are borrowed from the world's components, so a target is meant to be used at once
  // within the arm that asked for it and not stored. A null camera marks an entity that is not a
  // camera.
  ecs::Entity entity;
  transform::Transform* transform;
  components::camera::CameraData* camera = nullptr;
};

// Gives nothing both for an id that does not resolve and for an entity without a Transform. The
// callers treat the two alike: the setters and add_position park their value, while
// rotate_axis_angle drops it.
std::optional<TransformTarget> transform_target(RouterRun& run, PassState& pass, const std::string& id) {
  auto entity = resolve_entity_by_id(run, pass, id);
  if (!entity) return std::nullopt;
  auto* t = run.world.get_mut<transform::Transform>(*entity);
  if (!t) return std::nullopt;
  return TransformTarget{*entity, t, run.world.get_mut<components::camera::CameraData>(*entity)};
}

void follow_camera_position(RouterRun& run, const TransformTarget& target) {
  if (target.camera) run.state->camera_pose.position = target.transform->translation;
}

// The rotation lives in three places for a camera: its Transform, its CameraData and the router's
// camera pose. All three are brought into line here so that none of them keeps the old one.
void follow_camera_rotation(RouterRun& run, const TransformTarget& target) {
  if (!target.camera) return;
  target.camera->rotation = target.transform->rotation;
  run.state->camera_pose.rotation = target.transform->rotation;
}

// Moves the entity's body to its transform; a kinematic body during gameplay is left to
// the kinematic sync unless `any_type`.
void teleport_entity_body(RouterRun& run, const TransformTarget& target, bool any_type) {
  // The transform has already been written by the time this is called, so leaving early keeps the
  // new value and just does not tell the physics side. That covers cameras, entities without a
  // body and bodies that have no handle yet.
  if (target.camera) return;
  const auto* body = run.world.get<physics::Physics>(target.entity);
  if (!body || !body->handle) return;
  // Position changes pass false and rotation changes pass true. During gameplay a kinematic body
  // is thus not teleported by set_position but is by set_rotation, and that teleport carries the
  // current translation along with the rotation.
  if (!any_type && body->body_type == physics::PhysicsBodyType::Kinematic && gameplay_active(run.world)) return;
  if (auto* bodies = run.world.resource_mut<PhysicsWorld>())
    bodies->teleport_body(*body->handle, target.transform->translation, target.transform->rotation);
}

// The cached row is updated first and in every case, even if the entity is not resolved yet, so
// readers of the snapshot see the position the script asked for. The world's value is then written
// now or parked, depending on whether the entity was spawned in this batch and has a Transform.
void set_position(RouterRun& run, PassState& pass, const sc::TransformSetPosition& c) {
  const glm::vec3 position = to_glm(c.position);
  update_snapshot(run, c.entity, [&](CachedEntityRecord& r) { r.position = {position.x, position.y, position.z}; });
  if (pass.spawned_this_batch.count(c.entity)) {
    pending_transform(pass, c.entity).translation = position;
    return;
  }
  if (auto target = transform_target(run, pass, c.entity)) {
    target->transform->translation = position;
    teleport_entity_body(run, *target, false);
    follow_camera_position(run, *target);
    return;
  }
  pending_transform(pass, c.entity).translation = position;
}

void add_position(RouterRun& run, PassState& pass, const sc::TransformAddPosition& c) {
  const glm::vec3 delta = to_glm(c.delta);
  if (auto target = transform_target(run, pass, c.entity)) {
    target->transform->translation += delta;
    teleport_entity_body(run, *target, false);
    follow_camera_position(run, *target);
    return;
  }
  // Deltas parked for one id add up: (1, 0, 0) followed by (0, 2, 0) moves the pending translation
  // by (1, 2, 0).
  pending_transform(pass, c.entity).translation += delta;
}

void set_rotation(RouterRun& run, PassState& pass, const sc::TransformSetRotation& c) {
  const glm::quat rotation = to_glm(c.rotation);
  update_snapshot(run, c.entity, [&](CachedEntityRecord& r) {
    // The row holds the quaternion as x, y, z, w. Keep that order when changing this, since glm's
    // usual constructor takes w first.
    r.rotation = {rotation.x, rotation.y, rotation.z, rotation.w};
  });
  if (pass.spawned_this_batch.count(c.entity)) {
    pending_transform(pass, c.entity).rotation = rotation;
    return;
  }
  if (auto target = transform_target(run, pass, c.entity)) {
    target->transform->rotation = rotation;
    teleport_entity_body(run, *target, true);
    follow_camera_rotation(run, *target);
    return;
  }
  pending_transform(pass, c.entity).rotation = rotation;
}

void rotate_axis_angle(RouterRun& run, PassState& pass, const sc::TransformRotateAxisAngle& c) {
  if (auto target = transform_target(run, pass, c.entity)) {
    // The new turn is multiplied on the left, so the axis is read in the parent's space and not in
    // the entity's own. An entity already turned about Y that is then rotated about X turns about
    // its parent's X.
    target->transform->rotation = detail::axis_angle(c.axis, c.angle) * target->transform->rotation;
    teleport_entity_body(run, *target, true);
    follow_camera_rotation(run, *target);
  }
}

// Follows the same steps as set_position but ends with the Transform: a body's teleport takes
// translation and rotation, and the camera pose follows those two, so neither has anything to
// learn from a scale.
void set_scale(RouterRun& run, PassState& pass, const sc::TransformSetScale& c) {
  const glm::vec3 scale = to_glm(c.scale);
  update_snapshot(run, c.entity, [&](CachedEntityRecord& r) { r.scale = {scale.x, scale.y, scale.z}; });
  if (pass.spawned_this_batch.count(c.entity)) {
    pending_transform(pass, c.entity).scale = scale;
    return;
  }
  if (auto target = transform_target(run, pass, c.entity)) {
    target->transform->scale = scale;
    return;
  }
  pending_transform(pass, c.entity).scale = scale;
}

// ---- Physics ------------------------------------------------------------------------------------------

template <class Op>
void physics_entity_op(RouterRun& run, PassState& pass, const std::string& id, Op&& op) {
  // An id that does not resolve makes the command do nothing, without a report and without keeping
  // the value for an entity that might be spawned later.
  if (auto entity = resolve_entity_by_id(run, pass, id)) op(*entity);
}

// The body named by the entity's Physics handle; bodies made on demand are not consulted.
template <class Op>
void physics_component_body(RouterRun& run, PassState& pass, const std::string& id, Op&& op) {
  auto entity = resolve_entity_by_id(run, pass, id);
  if (!entity) return;
  const auto* body = run.world.get<physics::Physics>(*entity);
  auto* bodies = run.world.resource_mut<PhysicsWorld>();
  // All three are needed: the entity's Physics component, a handle in it and the PhysicsWorld. If
  // one is absent op is not called and the force, impulse or wake-up is lost, not held back until
  // a body exists.
  if (body && body->handle && bodies) op(*bodies, *body->handle);
}

// ---- Script components ---------------------------------------------------------------------------------

void script_component_add(RouterRun& run, PassState& pass, sc::ScriptMutationCommand command, bool synced) {
  // The reference points into the command, whichever of the two kinds it holds. Nothing may read
  // it once the command has been moved into the deferred list, which is why the log line comes
  // before the move and the return right after.
  const auto& c = synced ? static_cast<const sc::ScriptComponentAddFields&>(*command.as<sc::ScriptComponentAddSynced>())
                         : static_cast<const sc::ScriptComponentAddFields&>(*command.as<sc::ScriptComponentAdd>());
  const auto* registry = run.world.resource<sc::ComponentRegistry>();
  // A type known to the script registry is set aside with the pass's other script component
  // commands while the loop goes on. Any other name is tried as a reflected component and written
  // to the entity immediately.
  if (registry && registry->contains(c.type)) {
    VORN_INFO("[script-component] DEFERRED {} type='{}' entity='{}'",
              synced ? "ScriptComponentAddSynced" : "ScriptComponentAdd", c.type, c.entity);
    pass.deferred_script_component_commands.push_back(std::move(command));
    return;
  }
  VORN_DEBUG("[script-component] '{}' not in registry, routing to hardcoded ECS path for entity '{}'", c.type, c.entity);
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  const auto* reflect = run.world.resource<vorn_reflect::ReflectRegistry>();
  if (!entity || !reflect) {
    VORN_ERROR("[process_script_mutations_router] entity.component.add: entity not found: {}", c.entity);
    return;
  }
  // An add without data is applied as an empty object, so the registry is always handed an object
  // to read fields from or the script's own value.
  nlohmann::json data = c.data ? c.data->get() : nlohmann::json::object();
  if (auto added = reflect->component_registry_apply_by_name(c.type, run.world, *entity, data); !added) {
    VORN_ERROR("[native] {}", added.error());
  }
}

// There are three outcomes. A resolved entity gets the row now; one despawned in this run will not
// come back for this instance, so the instance is released; any other id may still be spawned, so
// the record waits in pending_sc_inserts.
void script_component_add_ecs_only(RouterRun& run, PassState& pass, const sc::ScriptComponentAddEcsOnly& c) {
  VORN_INFO("[script-component] ECS-only add type='{}' entity='{}' instance='{}'", c.type, c.entity, c.instance_id);
  if (auto entity = resolve_entity_by_id(run, pass, c.entity)) {
    detail::attach_script_component_row(run.world, *entity, c.type, c.instance_id, c.instance_name, c.data);
    return;
  }
  // The lookup above fails in the same way for an entity that is gone and one that has not
  // arrived, so the despawned sets are asked directly. Without this an instance would wait for an
  // entity that has already been removed.
  if (pass.despawned.count(c.entity) || run.despawned.count(c.entity)) {
    if (run.runtime) (void)run.runtime->release_instance(c.instance_id);
    return;
  }
  pass.pending_sc_inserts[c.entity].push_back(
      ScriptComponentInstanceRecord{c.instance_id, c.type, c.instance_name, c.data});
}

void script_component_batch_add(PassState& pass, const sc::ScriptComponentBatchAdd& c) {
  constexpr std::size_t kTargetsPerStep = 64;
  // Splits a large batch over several runs. With 150 targets, 64 adds are requeued now and 86
  // targets go back as a smaller batch; that one yields 64 and leaves 22, which the third step
  // finishes. Exactly 64 targets leave no remainder.
  const std::size_t now = std::min(c.targets.size(), kTargetsPerStep);
  for (std::size_t i = 0; i < now; ++i) {
    sc::ScriptComponentAdd add;
    add.entity = c.targets[i];
    add.type = c.type;
    add.data = c.data;
    requeue_mutation(pass, std::move(add));
  }
  if (c.targets.size() > kTargetsPerStep) {
    sc::ScriptComponentBatchAdd rest;
    rest.targets.assign(c.targets.begin() + kTargetsPerStep, c.targets.end());
    rest.type = c.type;
    rest.data = c.data;
    // The remainder goes to the deferred queue, which the router drains in the first pass of a run
    // and not in later ones. Using requeue_mutation here would bring the whole batch through
    // within the passes of one run.
    sc::queue_deferred_mutation(std::move(rest));
  }
}

// ---- Materials -----------------------------------------------------------------------------------------

// The components follow the run's deferred world commands like those of MaterialApply, so a
// duplicate's copied override lands after the material applied to the copy, not under it.
void entity_material_set(RouterRun& run, PassState& pass, const sc::EntityMaterialSet& c) {
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  if (!entity) return;
  // The present fields come out the same whatever override they are written over.
  const auto values = detail::entity_material_override(run.world, *entity, c);
  std::string material = detail::write_entity_material(run.world, values, c);
  // Built over the override as it stands when applied, so writes of one run accumulate.
  run.deferred_world_commands.push_back([target = *entity, command = c, material](ecs::World& world) {
    // The entity was alive when the command was applied, but a later command or pass may have
    // despawned it before the deferred commands run.
    if (!world.contains(target)) return;
    (void)world.insert(target, detail::entity_material_override(world, target, command));
    (void)world.insert(target, components::rendering::MaterialRef{material});
  });
  VORN_INFO("[material] SetMaterial '{}' → '{}', MaterialRef inserted on entity", c.entity, material);
}

// The components land with the run's deferred world commands, after the passes.
void material_apply(RouterRun& run, PassState& pass, const sc::MaterialApply& c) {
  // The material is resolved before the entity, so a bad material name is reported even when the
  // entity is missing too. The result holds either the values or the text of the error.
  auto values = detail::material_apply_values(run.world, c.material);
  if (auto* error = std::get_if<std::string>(&values)) {
    VORN_ERROR("[material] Failed to resolve '{}': {}", c.material, *error);
    return;
  }
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  if (!entity) {
    VORN_ERROR("[material] Entity '{}' not found for apply", c.entity);
    return;
  }
  // This replaces the whole override, whereas entity_material_set builds on the one in place.
  // Applying a material and then setting a field keeps both; setting the field first loses it to
  // the material applied after it.
  run.deferred_world_commands.push_back([target = *entity, override_values = std::get<components::rendering::MaterialOverride>(values),
                                         material = c.material](ecs::World& world) {
    if (!world.contains(target)) return;
    (void)world.insert(target, override_values);
    (void)world.insert(target, components::rendering::MaterialRef{material});
  });
  VORN_INFO("[material] Applied '{}' to entity '{}'", c.material, c.entity);
}

// ---- World lifecycle ------------------------------------------------------------------------------

// The trusted VM's world.markReady()/markUnloading(): the world VM's event fires with the
// world reachable from script code, and the promise learns that it did.
void world_lifecycle(RouterRun& run, const sc::WorldLifecycleSignal& c) {
  sc::WorldScriptingContext* context = run.runtime ? run.runtime->world_context() : nullptr;
  if (context == nullptr) {
    // The promise is resolved and not rejected here, so a script has to look at the text to tell
    // "ok" from this error.
    if (run.runtime) run.runtime->resolve_promise(c.promise_id, vorn_reflect::JsonValue(nlohmann::json("ERR:No active context")));
    return;
  }
  {
    std::optional<sc::WorldAccessScope> access;
    // Access is opened just when none is installed, and the scope closes before the promise is
    // resolved. Inside process_script_mutations_router it is already installed, so nothing is
    // opened.
    if (!sc::world_access_installed()) access.emplace(&run.world);
    if (c.unloading)
      sc::fire_world_unloading_watchers(context->main_state());
    else
      sc::fire_world_ready_watchers(context->main_state());
  }
  // No check of run.runtime is needed: context came from it, and a null context has already
  // returned.
  run.runtime->resolve_promise(c.promise_id, vorn_reflect::JsonValue(nlohmann::json("ok")));
}

void report_unbuilt_kind(sc::MutationKind kind) {
  // Both are static, so a kind is reported once per process, however many worlds or frames send
  // it. The lock covers just the set and is released before the warning is written.
  static std::mutex lock;
  static std::set<sc::MutationKind> reported;
  {
    std::lock_guard guard(lock);
    if (!reported.insert(kind).second) return;
  }
  VORN_WARN("[process_script_mutations_router] {} (kind {}) has no applier in this build; dropped",
            sc::mutation_kind_name(kind), sc::mutation_kind_index(kind));
}

// Resolved the way the component-add applier resolves it; a name the runtime cannot resolve
// is looked up as written.
bool registered_component_type(RouterRun& run, std::string_view name) {
  const auto* registry = run.world.resource<sc::ComponentRegistry>();
  // Without a registry no name counts as registered, so every component add takes the render flag
  // route and is reported there unless it names a flag.
  if (!registry) return false;
  if (run.runtime) {
    // Once the runtime resolves the name, the registry's answer for the resolved name is final;
    // the name as written is not tried after it.
    if (auto resolved = run.runtime->resolve_component_type(name)) return registry->contains(*resolved);
  }
  return registry->contains(name);
}

}  // namespace

// Picks the arm for one command. Returning from the switch means the command was dealt with;
// breaking out leads to the report at the end. std::get throws if the payload is not the type its
// kind promises, so kinds that may arrive without one are tested first. p refers into command, so
// it must not be read after command is moved.
void apply_router_arm(RouterRun& run, PassState& pass, sc::ScriptMutationCommand command) {
  using K = sc::MutationKind;
  auto& p = command.payload;
  switch (command.kind()) {
    case K::EntitySpawn: return entity_spawn(run, pass, std::get<sc::EntitySpawn>(p));
    case K::EntityDespawn: return entity_despawn(run, pass, std::get<sc::EntityDespawn>(p));
    case K::EntityDuplicate: return entity_duplicate(run, pass, std::get<sc::EntityDuplicate>(p));
    case K::EntityRename: return entity_rename(run, pass, std::get<sc::EntityRename>(p));
    case K::EntitySetParent: return set_parent(run, pass, std::get<sc::EntitySetParent>(p));
    case K::EntityUnparent: return unparent(run, pass, std::get<sc::EntityUnparent>(p));
    case K::GameplayPause: return gameplay_pause(run, true);
    case K::GameplayUnpause: return gameplay_pause(run, false);
    case K::WorldConfigure: {
      // Queued without fields it changes nothing, but still reports a missing resource.
      const auto* c = std::get_if<sc::WorldConfigure>(&p);
      return world_configure(run, c ? *c : sc::WorldConfigure{});
    }
    case K::WorldDataWrite: return world_data_write(run, std::get<sc::WorldDataWrite>(p));
    case K::ComponentProjectionSet: return component_projection_set(run, std::get<sc::ComponentProjectionSet>(p));
    case K::ComponentTypeUnregister: return component_type_unregister(run, std::get<sc::ComponentTypeUnregister>(p));
    case K::CursorSet: return cursor_set(run, std::get<sc::CursorSet>(p));
    case K::CursorClear: (void)detail::apply_cursor_clear_now(run.world); return;
    case K::DataRequestAdd: return data_request_add(run, std::get<sc::DataRequestAdd>(p));
    case K::EntityDataRequestAdd: return entity_data_request_add(run, pass, std::get<sc::EntityDataRequestAdd>(p));
    case K::BrowserOpen: return browser_open(std::get<sc::BrowserOpen>(p));
    case K::BrowserClose: VORN_INFO("[browser_window_bridge] browser.close requested"); return;
    case K::TriggerVisualization: return trigger_visualization(run, pass, std::get<sc::TriggerVisualization>(p));
    case K::VisualizationTrack: return track_visualization(run, std::get<sc::TrackVisualization>(p));
    case K::VisualizationClear: return clear_visualization(run, pass, std::get<sc::ClearVisualization>(p));
    case K::VisualizationClearAll: return clear_all_visualizations(run, pass);
    case K::ComponentErrorDispatch: return component_error_dispatch(run, std::get<sc::ComponentErrorDispatch>(p));
    case K::GpuBufferCreate:
    case K::GpuBufferWrite:
    case K::GpuBufferReadback:
    case K::GpuBufferDestroy:
      // These kinds can arrive as a plain OtherMutation with no buffer fields to act on. Such a
      // command goes to the report below instead of to gpu_buffer_command.
      if (std::holds_alternative<sc::OtherMutation>(p)) break;
      return gpu_buffer_command(run, command);
    case K::EntitySetDestroyLock: {
      const auto& c = std::get<sc::EntitySetDestroyLock>(p);
      set_destroy_lock(run, c);
      // The broadcast reads the lock table, so it has to follow the change it announces.
      return broadcast_entity_locks(run, c.entity);
    }
    case K::EntitySetComponentLock: {
      const auto& c = std::get<sc::EntitySetComponentLock>(p);
      set_component_lock(run, c);
      return broadcast_entity_locks(run, c.entity);
    }
    case K::EntityClearLocks: {
      const auto& c = std::get<sc::EntityClearLocks>(p);
      run.state->entity_locks.erase(c.entity);
      return broadcast_entity_locks(run, c.entity);
    }
    case K::EntityComponentAdd: {
      const auto& c = std::get<sc::EntityComponentAdd>(p);
      // The type is checked before the entity, because the render flags are set for the run as a
      // whole and need no entity to exist.
      if (!registered_component_type(run, c.component))
        return apply_render_flag_component(run, pass, c.entity, c.component, c.props);
      if (!resolve_entity_by_id(run, pass, c.entity)) {
        VORN_ERROR("[process_script_mutations_router] entity.component.add: entity not found: {}", c.entity);
        return;
      }
      (void)detail::apply_entity_component_add(run.world, c);
      return;
    }
    case K::NativeInsert: return native_insert(run, pass, std::get<sc::NativeInsert>(p));
    case K::NativeRemove: return native_remove(run, pass, std::get<sc::NativeRemove>(p));
    case K::EntityAttributeSet: return attribute_set(run, pass, std::get<sc::EntityAttributeSet>(p));
    case K::EntityAttributeRemove: return attribute_remove(run, pass, std::get<sc::EntityAttributeRemove>(p));
    case K::TransformSetPosition: return set_position(run, pass, std::get<sc::TransformSetPosition>(p));
    case K::TransformAddPosition: return add_position(run, pass, std::get<sc::TransformAddPosition>(p));
    case K::TransformSetRotation: return set_rotation(run, pass, std::get<sc::TransformSetRotation>(p));
    case K::TransformRotateAxisAngle: return rotate_axis_angle(run, pass, std::get<sc::TransformRotateAxisAngle>(p));
    case K::TransformSetScale: return set_scale(run, pass, std::get<sc::TransformSetScale>(p));
    // From here to SetBodyType the arms differ in the helper they call and the fields they pass.
    // They go through physics_entity_op, which hands the helper the entity and leaves finding its
    // body to it.
    case K::SetVelocity: {
      const auto& c = std::get<sc::SetVelocity>(p);
      return physics_entity_op(run, pass, c.entity,
                               [&](ecs::Entity e) { set_entity_linear_velocity(run.world, e, to_glm(c.value)); });
    }
    case K::AddVelocity: {
      const auto& c = std::get<sc::AddVelocity>(p);
      return physics_entity_op(run, pass, c.entity,
                               [&](ecs::Entity e) { add_entity_linear_velocity(run.world, e, to_glm(c.value)); });
    }
    case K::SetAngularVelocity: {
      const auto& c = std::get<sc::SetAngularVelocity>(p);
      return physics_entity_op(run, pass, c.entity,
                               [&](ecs::Entity e) { set_entity_angular_velocity(run.world, e, to_glm(c.value)); });
    }
    case K::SetGravityScale: {
      const auto& c = std::get<sc::SetGravityScale>(p);
      return physics_entity_op(run, pass, c.entity, [&](ecs::Entity e) { set_entity_gravity_scale(run.world, e, c.value); });
    }
    case K::SetMass: {
      const auto& c = std::get<sc::SetMass>(p);
      return physics_entity_op(run, pass, c.entity, [&](ecs::Entity e) { set_entity_mass(run.world, e, c.value); });
    }
    case K::SetLinearDamping: {
      const auto& c = std::get<sc::SetLinearDamping>(p);
      return physics_entity_op(run, pass, c.entity, [&](ecs::Entity e) { set_entity_linear_damping(run.world, e, c.value); });
    }
    case K::SetAngularDamping: {
      const auto& c = std::get<sc::SetAngularDamping>(p);
      return physics_entity_op(run, pass, c.entity,
                               [&](ecs::Entity e) { set_entity_angular_damping(run.world, e, c.value); });
    }
    case K::SetRotationLocks: {
      const auto& c = std::get<sc::SetRotationLocks>(p);
      return physics_entity_op(run, pass, c.entity, [&](ecs::Entity e) {
        set_entity_rotation_locks(run.world, e, c.lock_x, c.lock_y, c.lock_z);
      });
    }
    case K::SetTranslationLocks: {
      const auto& c = std::get<sc::SetTranslationLocks>(p);
      return physics_entity_op(run, pass, c.entity, [&](ecs::Entity e) {
        set_entity_translation_locks(run.world, e, c.lock_x, c.lock_y, c.lock_z);
      });
    }
    case K::SetCcdEnabled: {
      const auto& c = std::get<sc::SetCcdEnabled>(p);
      return physics_entity_op(run, pass, c.entity, [&](ecs::Entity e) { set_entity_ccd_enabled(run.world, e, c.enabled); });
    }
    case K::SetBodyType: {
      const auto& c = std::get<sc::SetBodyType>(p);
      return physics_entity_op(run, pass, c.entity, [&](ecs::Entity e) { set_body_type_synced(run.world, e, c.body_type); });
    }
    case K::WakeBody:
      return physics_component_body(run, pass, std::get<sc::WakeBody>(p).entity,
                                    [&](PhysicsWorld& w, RigidBodyHandle h) { w.wake_body(h); });
    // Forces and torques are queued on the PhysicsWorld, while an impulse is applied by the call
    // itself.
    case K::ApplyForce: {
      const auto& c = std::get<sc::ApplyForce>(p);
      return physics_component_body(run, pass, c.entity,
                                    [&](PhysicsWorld& w, RigidBodyHandle h) { w.queue_force(h, to_glm(c.value)); });
    }
    case K::ApplyImpulse: {
      const auto& c = std::get<sc::ApplyImpulse>(p);
      return physics_component_body(run, pass, c.entity,
                                    [&](PhysicsWorld& w, RigidBodyHandle h) { w.apply_impulse(h, to_glm(c.value)); });
    }
    case K::ApplyTorque: {
      const auto& c = std::get<sc::ApplyTorque>(p);
      return physics_component_body(run, pass, c.entity,
                                    [&](PhysicsWorld& w, RigidBodyHandle h) { w.queue_torque(h, to_glm(c.value)); });
    }
    case K::ApplyForceAtPoint: {
      const auto& c = std::get<sc::ApplyForceAtPoint>(p);
      auto entity = resolve_entity_by_id(run, pass, c.entity);
      auto* bodies = run.world.resource_mut<PhysicsWorld>();
      if (!entity || !bodies) return;
      // The body is looked up by entity in the PhysicsWorld's own table and not through the
      // Physics handle, unlike the other force arms.
      auto body = bodies->entity_bodies.find(*entity);
      if (body != bodies->entity_bodies.end())
        bodies->queue_force_at_point(body->second, to_glm(c.force), to_glm(c.point));
      return;
    }
    case K::SetWorldGravity: {
      const auto& g = std::get<sc::SetWorldGravity>(p).gravity;
      if (auto* bodies = run.world.resource_mut<PhysicsWorld>()) bodies->gravity = {g.x, g.y, g.z};
      return;
    }
    case K::ComponentTypeRegister:
      // Registration happens during the pass and not after it, so a ScriptComponentAdd that
      // follows in the same queue is checked against the updated registry.
      if (auto* registry = run.world.resource_mut<sc::ComponentRegistry>())
        detail::register_component_type(*registry, std::get<sc::ComponentTypeRegister>(p));
      return;
    case K::ScriptComponentAdd: return script_component_add(run, pass, std::move(command), false);
    case K::ScriptComponentAddSynced: return script_component_add(run, pass, std::move(command), true);
    case K::ScriptComponentAddEcsOnly:
      return script_component_add_ecs_only(run, pass, std::get<sc::ScriptComponentAddEcsOnly>(p));
    case K::ScriptComponentBatchAdd: return script_component_batch_add(pass, std::get<sc::ScriptComponentBatchAdd>(p));
    case K::ScriptComponentCreate:
      VORN_INFO("[script-component] DEFERRED ScriptComponentCreate entity='{}'",
                std::get<sc::ScriptComponentCreate>(p).entity);
      pass.deferred_script_component_commands.push_back(std::move(command));
      return;
    // Removals and switches join the same list as the adds and creates. Their order of arrival is
    // kept, so an add followed by a remove of the same component is not turned round.
    case K::ScriptComponentRemove:
    case K::ScriptComponentSetEnabled:
    case K::ScriptComponentsSetActive:
      pass.deferred_script_component_commands.push_back(std::move(command));
      return;
    case K::EntityMaterialSet: return entity_material_set(run, pass, std::get<sc::EntityMaterialSet>(p));
    case K::MaterialApply: return material_apply(run, pass, std::get<sc::MaterialApply>(p));
    case K::EnsureLocalPlayer:
      // A deferred run cannot look for an existing player, so it makes none.
      if (!run.direct()) return;
      // The id becomes resolvable for the rest of the run, like any spawn.
      if (auto id = spawn_default_player(run.world, pass.active_layer)) {
        // This player did not come through entity_spawn, so the same bookkeeping is done here: the
        // id leaves both despawned sets and the despawn check, then joins the pass's spawns. No id
        // comes back when no player was made, and then nothing changes.
        pass.despawned.erase(*id);
        run.despawned.erase(*id);
        forget_despawn_dispatched(run.world, *id);
        if (const auto* index = run.world.resource<EntityIdIndex>())
          if (auto entity = index->lookup(*id)) pass.spawned_this_batch[*id] = *entity;
      }
      return;
    case K::ComponentErrorReport: {
      // Moved out of the payload because the report outlives the command: the closure owns it
      // until the deferred world commands run. The arm returns on each path, so the emptied
      // payload is not read again.
      auto c = std::get<sc::ComponentErrorReport>(std::move(p));
      auto entity = resolve_entity_by_id(run, pass, c.entity_id);
      if (!entity) return;
      run.deferred_world_commands.push_back(
          [e = *entity, c = std::move(c)](ecs::World& world) { detail::report_component_error(world, e, c); });
      return;
    }
    case K::ComponentErrorClear: {
      const auto& c = std::get<sc::ComponentErrorClear>(p);
      auto entity = resolve_entity_by_id(run, pass, c.entity_id);
      if (!entity) return;
      // The entity and the instance id are captured by value, since c refers into a command that
      // is gone by the time this runs.
      run.deferred_world_commands.push_back([e = *entity, instance = c.instance_id](ecs::World& world) {
        detail::clear_reported_component_errors(world, e, instance);
      });
      return;
    }
    case K::WorldMarkReady:
    case K::WorldMarkUnloading:
      // A signal without its payload has no promise to answer and no direction to fire, so it
      // falls through to the report.
      if (const auto* signal = std::get_if<sc::WorldLifecycleSignal>(&p)) return world_lifecycle(run, *signal);
      break;
    default:
      break;
  }
  // Kinds with index 140, 141 or 209 to 214 end here without a warning. Whatever else reaches this
  // point is reported the first time its kind is seen.
  const auto index = command.kind_index();
  if (index == 140 || index == 141 || (index >= 209 && index <= 214)) return;  // no arm anywhere
  report_unbuilt_kind(command.kind());
}

}  // namespace vorn::engine::router
