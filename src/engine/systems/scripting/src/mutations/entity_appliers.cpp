// The appliers of the entity, lock, component, script component, material and world
// lifecycle kinds. A deferred applier applies its command or records work in the pass state,
// reports its own failures, and returns to the router's loop.

#include <mutex>
#include <set>

#include <fmt/format.h>
#include <ecs/hierarchy.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/default_player.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_cache_snapshot.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/mutation_helpers.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/mode_watchers.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/materials.hpp>
#include <vorn_scripting/commands/world.hpp>

#include "execution/applier_support.hpp"
#include "execution/duplicate.hpp"
#include "execution/materials.hpp"
#include "execution/physics_support.hpp"
#include "execution/world_support.hpp"
#include "mutations/appliers.hpp"
#include "mutations/arms.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine {

using router::PassState;
using router::RouterRun;

MutationContext::MutationContext(RouterRun& r, PassState& p)
    : world(r.world), mode(ApplyMode::Deferred), run(&r), pass(&p) {}

std::optional<ecs::Entity> MutationContext::entity(std::string_view id) const {
    return direct() ? detail::live_entity_by_id(world, id)
                    : router::resolve_entity_by_id(*run, *pass, id);
}

namespace {

namespace transform = components::transform;
namespace physics = components::physics;

// What a run has or has not spawned so far: only entities written to the world at once are
// in the id index, and only they may be read for their scene.
bool writes_world(const MutationContext& ctx) {
    return ctx.direct() || ctx.run->writes_world();
}

sc::ComponentRuntime* runtime_of(const MutationContext& ctx) {
    return ctx.direct() ? detail::runtime_of(ctx.world) : ctx.run->runtime;
}

// ---- Entities -----------------------------------------------------------------------------------

// verify_despawns_completed later looks for every dispatched id among the living entities.
void note_despawn_dispatched(ecs::World& world, const std::string& id) {
    if (auto* dispatched = world.resource_mut<DespawnVerificationSet>()) dispatched->ids.insert(id);
}
// An id spawned again names a new entity, which the check must not report as a despawn that
// failed to land.
void forget_despawn_dispatched(ecs::World& world, const std::string& id) {
    // Asked first: the set is empty but for a frame whose despawns wait to be verified, and an
    // erase hashes the id even then.
    if (auto* dispatched = world.resource_mut<DespawnVerificationSet>();
        dispatched && !dispatched->ids.empty())
        dispatched->ids.erase(id);
}

// The same components in the same order as spawn_entity_record, queued on the run's commands
// against a reserved entity; the script side learns of the entity at once, as in a direct run.
ecs::Entity queue_entity_record(RouterRun& run, const detail::SpawnFields& fields,
                                const std::optional<std::string>& parent_id) {
    namespace identity = components::identity;
    namespace hierarchy = components::hierarchy;
    ecs::Entity entity = run.world.reserve_entity();
    auto& commands = *run.deferred;
    const transform::Transform pose{};
    push_entity_command(commands, entity, identity::EntityId{fields.id},
                        identity::Name{fields.name}, pose, transform::PreviousTransform{pose},
                        components::rendering::Visible{true}, transform::ObjectTransform{},
                        components::scene::GlobalTransform{});
    if (fields.hidden) {
        push_entity_command(commands, entity, hierarchy::Hidden{});
    } else {
        push_entity_command(commands, entity, components::scene::SceneObject{});
    }
    if (fields.parent) push_entity_command(commands, entity, ecs::ChildOf{*fields.parent});
    if (!fields.active) push_entity_command(commands, entity, hierarchy::Active{false});
    push_entity_command(commands, entity, identity::SceneOwner{fields.scene_owner});
    record_script_entity(run.world, fields.id,
                         fields.parent && parent_id ? *parent_id : std::string());
    if (run.runtime) run.runtime->entity_spawned(fields.id, fields.active);
    return entity;
}

// Lands a deferred run's despawn: the entity the id resolved to when the despawn was queued
// goes with its subtree through the teardown a direct run uses (destroy hooks, script state),
// which finds entities by the id index. An entity that an earlier deferred queue landed is not
// bound there before the index's next refresh, so it is bound first.
class DeferredDespawn final : public ecs::Command {
  public:
    DeferredDespawn(std::string id, std::optional<ecs::Entity> entity)
        : id_(std::move(id)), entity_(entity) {}

    ecs::Status apply(ecs::World& world) override {
        auto* index = world.resource_mut<EntityIdIndex>();
        if (entity_ && world.contains(*entity_)) {
            if (!index) return world.despawn(*entity_);
            if (index->lookup(id_) != entity_) index->insert(id_, *entity_);
        }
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

// ---- Entity locks
// -------------------------------------------------------------------------------------

bool locks_empty(const sc::EntityLocks& locks) {
    return !locks.destroy && locks.components.empty();
}

void set_destroy_lock(RouterRun& run, const sc::EntitySetDestroyLock& c) {
    auto& table = run.state->entity_locks;
    auto& locks = table[c.entity];
    locks.destroy = c.locked;
    if (locks_empty(locks)) table.erase(c.entity);
}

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
    if (auto it = run.state->entity_locks.find(id); it != run.state->entity_locks.end()) {
        update.destroy = it->second.destroy;
        for (const auto& [component, flags] : it->second.components)
            update.components.push_back(
                multiplayer::LockEntry{component, flags.remove, flags.write});
    }
    VORN_INFO("[sync] Broadcasting entity locks update: entity='{}' destroy={} components={}", id,
              update.destroy, update.components.size());
    multiplayer::sync_outbox_push(sync->session.outbox, std::move(update));
}

// Breadth first, children in Children order; a child without an id is walked but not listed.
std::vector<std::string> breadth_first_ids(const ecs::World& world, ecs::Entity root,
                                           const std::string& root_id) {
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

// Direct: the copies' commands are applied at once, one after the other.
void duplicate_now(ecs::World& world, const sc::EntityDuplicate& c) {
    auto source = detail::live_entity_by_id(world, c.source_id);
    if (!source) {
        VORN_ERROR("[entity_duplicate_sync] source entity '{}' not found", c.source_id);
        return;
    }
    auto ids = breadth_first_ids(world, *source, c.source_id);
    auto plan = detail::build_duplicate_plan(
        world, c, ids, [&](const std::string& id) { return detail::live_entity_by_id(world, id); });
    for (const auto& record : plan.records) {
        for (auto& derived : detail::duplicate_record_commands(record, c, plan.id_map)) {
            (void)apply_script_mutation(world, std::move(derived));
        }
        auto copy = detail::live_entity_by_id(world, record.new_id);
        if (copy && record.material_override) (void)world.insert(*copy, *record.material_override);
        auto* runtime = detail::runtime_of(world);
        if (runtime && record.participation)
            runtime->set_entity_participation(record.new_id, *record.participation);
        if (runtime && record.network_scope)
            runtime->set_entity_network_scope(record.new_id, *record.network_scope);
        if (copy && record.render_layer)
            (void)world.insert(*copy, components::rendering::RenderLayer{*record.render_layer});
    }
    VORN_INFO("[entity_duplicate_sync] duplicated '{}' -> '{}' ({} entities in hierarchy)",
              c.source_id, c.new_id, plan.hierarchy_size);
}

// Deferred: the copies' commands go to a later pass of the run, in the order the copies need.
void duplicate_deferred(RouterRun& run, PassState& pass, const sc::EntityDuplicate& c) {
    auto source = router::resolve_entity_by_id(run, pass, c.source_id);
    if (!source) {
        VORN_ERROR("[entity_duplicate] source entity '{}' not found", c.source_id);
        return;
    }
    auto ids = detail::collect_subtree_ids(run.world, *source);
    auto plan = detail::build_duplicate_plan(run.world, c, ids, [&](const std::string& id) {
        return router::resolve_entity_by_id(run, pass, id);
    });
    for (const auto& record : plan.records) {
        auto derived = detail::duplicate_record_commands(record, c, plan.id_map);
        // Spawn, transform and attributes first, then the render layer, then script components
        // and the material.
        const std::size_t components_from =
            derived.size() - record.script_components.size() - (record.material ? 1 : 0);
        for (std::size_t i = 0; i < components_from; ++i)
            router::requeue_mutation(pass, std::move(derived[i]));
        if (record.render_layer) {
            nlohmann::json mask = {{"mask", *record.render_layer}};
            router::requeue_mutation(pass,
                                     sc::NativeInsert{record.new_id, "RenderLayer", std::nullopt,
                                                      vorn::reflect::JsonValue(mask)});
        }
        if (run.runtime && record.participation)
            run.runtime->set_entity_participation(record.new_id, *record.participation);
        if (run.runtime && record.network_scope)
            run.runtime->set_entity_network_scope(record.new_id, *record.network_scope);
        for (std::size_t i = components_from; i < derived.size(); ++i)
            router::requeue_mutation(pass, std::move(derived[i]));
        if (record.material_override)
            router::requeue_mutation(
                pass, detail::material_override_command(record.new_id, *record.material_override));
    }
    VORN_INFO("[entity_duplicate] duplicated '{}' -> '{}' ({} entities in hierarchy)", c.source_id,
              c.new_id, plan.hierarchy_size);
}

// Resolved the way the component-add applier resolves it; a name the runtime cannot resolve
// is looked up as written.
bool registered_component_type(RouterRun& run, std::string_view name) {
    const auto* registry = run.world.resource<sc::ComponentRegistry>();
    if (!registry) return false;
    if (run.runtime) {
        if (auto resolved = run.runtime->resolve_component_type(name))
            return registry->contains(*resolved);
    }
    return registry->contains(name);
}

// The trusted VM's world.markReady()/markUnloading(): the world VM's event fires with the
// world reachable from script code, and the promise learns that it did.
bool world_lifecycle(MutationContext& ctx, const std::string& promise_id, bool unloading) {
    if (ctx.direct()) return false;
    auto& run = *ctx.run;
    sc::WorldScriptingContext* context = run.runtime ? run.runtime->world_context() : nullptr;
    if (context == nullptr) {
        if (run.runtime)
            run.runtime->resolve_promise(
                promise_id, vorn::reflect::JsonValue(nlohmann::json("ERR:No active context")));
        return true;
    }
    {
        std::optional<sc::WorldAccessScope> access;
        if (!sc::world_access_installed()) access.emplace(&run.world);
        if (unloading)
            sc::fire_world_unloading_watchers(context->main_state());
        else
            sc::fire_world_ready_watchers(context->main_state());
    }
    run.runtime->resolve_promise(promise_id, vorn::reflect::JsonValue(nlohmann::json("ok")));
    return true;
}

// Deferred script component commands wait for the pass-end flush, after the pass's spawns.
template <class P>
bool defer_to_pass_end(MutationContext& ctx, P& c) {
    ctx.pass->deferred_script_component_commands.push_back(std::move(c));
    return true;
}

}  // namespace

// ---- Entities -----------------------------------------------------------------------------------

namespace {

// A child whose parent does not exist yet waits for it; out of line, as most spawns name no
// parent and the spawn runs once per script call.
[[gnu::cold, gnu::noinline]] void wait_for_parent(EntityIdIndex& index, const std::string& parent,
                                                  const std::string& id) {
    VORN_WARN("[entity_spawn] parent '{}' not found for child '{}'", parent, id);
    index.pending_parents[parent].push_back(PendingParentChild{id, index.frame});
}

// The immediate spawn: one probe of the id index finds a live entity holding the id and makes
// the id's entry for the new one; the index and the runtime are fetched once.
void spawn_now(ecs::World& world, EntityIdIndex& index, sc::EntitySpawn& c,
               const SceneLayers* layers) {
    std::string id = c.id ? std::move(*c.id) : detail::new_entity_id();
    const auto [claim, added] = index.claim(id);
    // An id maps to at most one live entity: keep the one that exists.
    if (!added && world.contains(index.claimed(claim))) {
        detail::log_duplicate_spawn(c.name, id);
        return;
    }
    std::optional<ecs::Entity> parent;
    if (c.parent) {
        if (auto found = index.lookup(*c.parent); found && world.contains(*found)) parent = found;
        if (!parent) wait_for_parent(index, *c.parent, id);
    }
    forget_despawn_dispatched(world, id);
    static const std::optional<std::string> kNoLayer;
    // Built whole, its texts moved in: a spawn is made once per script call.
    detail::SpawnFields fields{
        std::move(id), std::move(c.name), parent,
        detail::spawn_attribution(world, c.scene_owner, parent,
                                  layers ? layers->root_layer_guid : kNoLayer),
        c.hidden, c.active};
    (void)detail::spawn_claimed_entity(world, std::move(fields), index, claim,
                                       detail::runtime_of(world), c.parent, layers);
}

}  // namespace

bool apply_mutation(MutationContext& ctx, sc::EntitySpawn& c) {
    if (ctx.direct()) {
        if (auto* index = ctx.world.resource_mut<EntityIdIndex>()) {
            spawn_now(ctx.world, *index, c, ctx.world.resource<SceneLayers>());
            return true;
        }
    }
    detail::SpawnFields fields;
    // The command is spent once applied: its texts move into the entity.
    fields.id = c.id ? std::move(*c.id) : detail::new_entity_id();
    const std::string& id = fields.id;
    // An id maps to at most one live entity: keep the one that exists.
    if (ctx.entity(id)) {
        detail::log_duplicate_spawn(c.name, id);
        return true;
    }
    fields.name = std::move(c.name);
    fields.hidden = c.hidden;
    fields.active = c.active;
    if (c.parent) {
        fields.parent = ctx.entity(*c.parent);
        if (!fields.parent) {
            VORN_WARN("[entity_spawn] parent '{}' not found for child '{}'", *c.parent, id);
            // Only entities written at once are in the index the adoption works from.
            auto* index = writes_world(ctx) ? ctx.world.resource_mut<EntityIdIndex>() : nullptr;
            if (index)
                index->pending_parents[*c.parent].push_back(PendingParentChild{id, index->frame});
        }
    }
    // A parent queued but not landed yet is not read for its scene.
    const std::optional<ecs::Entity> scene_parent =
        writes_world(ctx) ? fields.parent : std::nullopt;
    const auto attribution =
        ctx.direct() ? detail::root_layer_guid(ctx.world) : ctx.pass->active_layer;
    fields.scene_owner =
        detail::spawn_attribution(ctx.world, c.scene_owner, scene_parent, attribution);
    forget_despawn_dispatched(ctx.world, id);
    if (ctx.direct()) {
        const ecs::Entity spawned = detail::spawn_entity_record(ctx.world, fields);
        detail::cache_spawned_entity(ctx.world, spawned, std::move(fields), c.parent);
        return true;
    } else {
        auto& run = *ctx.run;
        ctx.pass->despawned.erase(id);
        run.despawned.erase(id);
        ctx.pass->spawned_this_batch[id] = run.writes_world()
                                               ? detail::spawn_entity_record(run.world, fields)
                                               : queue_entity_record(run, fields, c.parent);
    }
    detail::cache_spawned_entity(ctx.world, std::move(fields), c.parent);
    return true;
}

namespace {

// The entity's component of a type the spawn record carries, by the id the index keeps for it
// when spawns have asked for it, which spares finding the type's id.
template <class T>
const T* record_component(const ecs::World& world, ecs::ComponentId known, ecs::Entity entity) {
    if (known == ecs::ComponentId{}) return world.get<T>(entity);
    return static_cast<const T*>(world.get_by_id(entity, known));
}

// A despawn's edit lands on the scene of every entity in its subtree that carries an id: one
// walk down from the entity, found once, in place of a lookup per id of the subtree.
void track_despawn_edits(const ecs::World& world, ecs::Entity root,
                         const SpawnComponentIds& record) {
    namespace identity = components::identity;
    const ecs::ComponentId id_component = record.known(&world, SpawnComponentIds::kEntityId);
    const ecs::ComponentId owner_component =
        record.known(&world, SpawnComponentIds::kSceneOwner);
    auto walk = [&](auto& self, ecs::Entity entity) -> void {
        const auto* entity_id =
            record_component<identity::EntityId>(world, id_component, entity);
        if (!entity_id) return;
        if (const auto* owner =
                record_component<identity::SceneOwner>(world, owner_component, entity))
            scripting::track_edit_mode_write(owner->scene, entity_id->id);
        if (const auto* children = world.children_of(entity))
            for (ecs::Entity child : *children)
                self(self, child);
    };
    walk(walk, root);
}

// The entity a despawn names is looked up once, for its edits and for the despawn; the index
// and the id's key go down with the entity.
void despawn_now(ecs::World& world, const std::string& id) {
    detail::DespawnLookup lookup;
    lookup.index = world.resource_mut<EntityIdIndex>();
    std::optional<ecs::Entity> root;
    if (lookup.index != nullptr) {
        lookup.key = IdSlots::key_of(id);
        if (auto found = lookup.index->lookup(lookup.key, id); found && world.contains(*found))
            root = found;
    }
    if (root && scripting::edit_mode_tracking_active())
        track_despawn_edits(world, *root, lookup.index->spawn_components);
    detail::despawn_entity_direct(world, id, root, root ? &lookup : nullptr);
}

}  // namespace

bool apply_mutation(MutationContext& ctx, sc::EntityDespawn& c) {
    if (ctx.direct()) {
        despawn_now(ctx.world, c.id);
        return true;
    }
    auto& run = *ctx.run;
    auto& pass = *ctx.pass;
    VORN_DEBUG("[entity_despawn] despawning entity: '{}'", c.id);
    if (!run.writes_world()) {
        queue_despawn(run, c.id, ctx.entity(c.id));
    } else if (!detail::despawn_entity_id(run.world, c.id)) {
        if (run.runtime) run.runtime->note_entity_despawned(c.id);
    }
    pass.spawned_this_batch.erase(c.id);
    run.spawned.erase(c.id);
    pass.despawned.insert(c.id);
    note_despawn_dispatched(run.world, c.id);
    run.state->entity_locks.erase(c.id);
    detail::uncache_entity(run.world, c.id);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::EntityDuplicate& c) {
    if (ctx.direct()) {
        duplicate_now(ctx.world, c);
    } else {
        duplicate_deferred(*ctx.run, *ctx.pass, c);
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::EntityRename& c) {
    auto entity = ctx.entity(c.id);
    if (!entity) return true;
    (void)ctx.world.insert(*entity, components::identity::Name{c.name});
    // The scripts' row carries the name that lookups by name compare against.
    scripting::entity_cache_mark_dirty(c.id);
    if (auto* runtime = runtime_of(ctx)) runtime->entity_renamed(c.id, c.name);
    if (auto* index = ctx.world.resource_mut<EntityIdIndex>()) index->dirty = true;
    return true;
}

// ---- Entity locks: the router's table, announced to peers after every change
// ------------------------

bool apply_mutation(MutationContext& ctx, sc::EntitySetDestroyLock& c) {
    if (ctx.direct()) return false;
    set_destroy_lock(*ctx.run, c);
    broadcast_entity_locks(*ctx.run, c.entity);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::EntitySetComponentLock& c) {
    if (ctx.direct()) return false;
    set_component_lock(*ctx.run, c);
    broadcast_entity_locks(*ctx.run, c.entity);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::EntityClearLocks& c) {
    if (ctx.direct()) return false;
    ctx.run->state->entity_locks.erase(c.entity);
    broadcast_entity_locks(*ctx.run, c.entity);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::EnsureLocalPlayer&) {
    if (ctx.direct()) return false;
    auto& run = *ctx.run;
    // A deferred run cannot look for an existing player, so it makes none.
    if (!run.writes_world()) return true;
    // The id becomes resolvable for the rest of the run, like any spawn.
    if (auto id = spawn_default_player(run.world, ctx.pass->active_layer)) {
        ctx.pass->despawned.erase(*id);
        run.despawned.erase(*id);
        forget_despawn_dispatched(run.world, *id);
        if (const auto* index = run.world.resource<EntityIdIndex>())
            if (auto entity = index->lookup(*id)) ctx.pass->spawned_this_batch[*id] = *entity;
    }
    return true;
}

// ---- Native components and attributes
// ------------------------------------------------------------------

bool apply_mutation(MutationContext& ctx, sc::EntityComponentAdd& c) {
    if (ctx.direct()) return detail::apply_entity_component_add(ctx.world, c);
    if (!registered_component_type(*ctx.run, c.component)) {
        router::apply_render_flag_component(*ctx.run, *ctx.pass, c.entity, c.component, c.props);
        return true;
    }
    if (!ctx.entity(c.entity)) {
        VORN_ERROR("[process_script_mutations_router] entity.component.add: entity not found: {}",
                   c.entity);
        return true;
    }
    (void)detail::apply_entity_component_add(ctx.world, c);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::NativeInsert& c) {
    auto* runtime = runtime_of(ctx);
    auto fail = [&](const std::string& error) {
        if (c.promise && runtime)
            runtime->reject_promise(
                *c.promise, fmt::format("__native.insert '{}' on '{}' failed: {}", c.component,
                                        c.entity, error));
        if (!ctx.direct()) VORN_ERROR("[native] {}", error);
        return true;
    };
    auto entity = ctx.entity(c.entity);
    if (!entity) return fail(fmt::format("entity '{}' not found", c.entity));
    const auto* registry = ctx.world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry) return fail("reflect registry unavailable");
    const nlohmann::json& value = c.value.get();
    auto applied =
        registry->component_registry_apply_by_name(c.component, ctx.world, *entity, value);
    if (!applied) {
        if (ctx.direct())
            VORN_LOG_TYPED(log::RecordLevel::Error, "SCRIPT",
                           "[sync] native insert '{}' on '{}' failed: {}", c.component, c.entity,
                           applied.error());
        return fail(applied.error());
    }
    if (c.promise && runtime)
        runtime->resolve_promise(*c.promise, vorn::reflect::JsonValue(nlohmann::json("ok")));
    if (!ctx.direct()) {
        VORN_DEBUG("[native] inserted '{}' on '{}'", c.component, c.entity);
        return true;
    }
    if (c.component == "Collider" && value.is_object() && value.contains("children") &&
        value["children"].is_array()) {
        if (auto* collider = ctx.world.get_mut<physics::Collider>(*entity)) {
            collider->children = detail::compound_children_from_json(value["children"]);
        }
    }
    return true;
}

// Direct, scripts then read the default that the missing component implies.
bool apply_mutation(MutationContext& ctx, sc::NativeRemove& c) {
    auto entity = ctx.entity(c.entity);
    if (!entity) {
        VORN_WARN("[native] remove '{}': entity '{}' not found", c.component, c.entity);
        return true;
    }
    const auto* registry = ctx.world.resource<vorn::reflect::ReflectRegistry>();
    auto remover =
        registry ? registry->removers.find(c.component) : decltype(registry->removers.end()){};
    if (!registry || remover == registry->removers.end()) {
        VORN_ERROR("[native] remove '{}' from '{}' failed: Component '{}' is not registered",
                   c.component, c.entity, c.component);
        return true;
    }
    remover->second(ctx.world, *entity);
    if (ctx.direct() && (c.component == "Active" || c.component == "Temporary")) {
        if (ctx.world.contains(*entity))
            if (const auto* id = ctx.world.get<components::identity::EntityId>(*entity))
                scripting::set_entity_cache_field(id->id,
                                                  c.component == "Active" ? "active" : "temporary",
                                                  scripting::ScriptValue(c.component == "Active"));
    }
    return true;
}

// Direct, an entity without Attributes gets them; deferred, the write waits for the pass end.
bool apply_mutation(MutationContext& ctx, sc::EntityAttributeSet& c) {
    auto entity = ctx.entity(c.entity);
    if (entity) {
        if (auto* attributes = ctx.world.get_mut<components::scripting::Attributes>(*entity)) {
            attributes->data[c.key] = c.value;
            return true;
        }
    }
    if (!ctx.direct()) {
        ctx.pass->pending_field_writes[c.entity][c.key] = c.value;
    } else if (entity) {
        components::scripting::Attributes fresh;
        fresh.data.emplace(c.key, c.value);
        (void)ctx.world.insert(*entity, std::move(fresh));
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::EntityAttributeRemove& c) {
    auto entity = ctx.entity(c.entity);
    if (!entity) {
        if (!ctx.direct())
            VORN_WARN(
                "[process_script_mutations_router] entity.attribute.remove: entity not found: {}",
                c.entity);
        return true;
    }
    if (auto* attributes = ctx.world.get_mut<components::scripting::Attributes>(*entity)) {
        attributes->data.erase(c.key);
        return true;
    }
    if (ctx.direct()) return true;
    const ecs::Entity target = *entity;
    ctx.run->deferred_world_commands.push_back([target](ecs::World& world) {
        if (world.contains(target) && !world.has<components::scripting::Attributes>(target))
            (void)world.insert(target, components::scripting::Attributes{});
    });
    return true;
}

// ---- Script components
// -------------------------------------------------------------------------------------

bool apply_mutation(MutationContext& ctx, sc::ComponentTypeRegister& c) {
    auto* registry = ctx.world.resource_mut<sc::ComponentRegistry>();
    if (registry == nullptr) return true;
    const sc::ComponentTypeEntry* known = registry->find(c.name);
    // A new source for a type with running instances is an edit of that type: the instances
    // take it now instead of running the old code until they are made again.
    const bool edited = known != nullptr && known->source != c.source;
    detail::register_component_type(*registry, c);
    if (!edited) return true;
    const auto* scripting = ctx.world.resource<sc::ScriptingResource>();
    sc::WorldScriptingContext* context = scripting ? scripting->context() : nullptr;
    if (context == nullptr) return true;
    std::optional<sc::WorldAccessScope> access;
    if (!sc::world_access_installed()) access.emplace(&ctx.world);
    if (auto reloaded = sc::hot_reload_component_type(*context, c.name, c.source, std::nullopt))
        VORN_INFO("[script-component] hot-reloaded '{}' ({} instances)", c.name, *reloaded);
    else
        VORN_ERROR("[script-component] hot-reload of '{}' failed: {}", c.name, reloaded.error());
    return true;
}

template <class P>
bool script_component_add(MutationContext& ctx, P& c) {
    auto& run = *ctx.run;
    const auto* registry = run.world.resource<sc::ComponentRegistry>();
    if (registry && registry->contains(c.type)) {
        VORN_INFO("[script-component] DEFERRED {} type='{}' entity='{}'", sc::mutation_type_name<P>(), c.type,
                  c.entity);
        return defer_to_pass_end(ctx, c);
    }
    VORN_DEBUG(
        "[script-component] '{}' not in registry, routing to hardcoded ECS path for entity '{}'",
        c.type, c.entity);
    auto entity = ctx.entity(c.entity);
    const auto* reflect = run.world.resource<vorn::reflect::ReflectRegistry>();
    if (!entity || !reflect) {
        VORN_ERROR("[process_script_mutations_router] entity.component.add: entity not found: {}",
                   c.entity);
        return true;
    }
    nlohmann::json data = c.data ? c.data->get() : nlohmann::json::object();
    if (auto added = reflect->component_registry_apply_by_name(c.type, run.world, *entity, data);
        !added) {
        VORN_ERROR("[native] {}", added.error());
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::ScriptComponentAdd& c) {
    if (ctx.direct()) return detail::apply_script_component_add_now(ctx.world, c);
    return script_component_add(ctx, c);
}

bool apply_mutation(MutationContext& ctx, sc::ScriptComponentAddSynced& c) {
    if (ctx.direct()) return false;
    return script_component_add(ctx, c);
}

bool apply_mutation(MutationContext& ctx, sc::ScriptComponentAddEcsOnly& c) {
    if (ctx.direct()) return detail::apply_script_component_add_ecs_only_now(ctx.world, c);
    auto& run = *ctx.run;
    auto& pass = *ctx.pass;
    VORN_INFO("[script-component] ECS-only add type='{}' entity='{}' instance='{}'", c.type,
              c.entity, c.instance_id);
    if (auto entity = ctx.entity(c.entity)) {
        detail::attach_script_component_row(run.world, *entity, c.type, c.instance_id,
                                            c.instance_name, c.data);
        return true;
    }
    if (pass.despawned.count(c.entity) || run.despawned.count(c.entity)) {
        if (run.runtime) (void)run.runtime->release_instance(c.instance_id);
        return true;
    }
    pass.pending_sc_inserts[c.entity].push_back(
        ScriptComponentInstanceRecord{c.instance_id, c.type, c.instance_name, c.data});
    return true;
}

// A few targets per pass; the rest wait for the next frame, so that one batch cannot hold a
// whole frame.
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentBatchAdd& c) {
    if (ctx.direct()) return false;
    constexpr std::size_t kTargetsPerStep = 64;
    const std::size_t now = std::min(c.targets.size(), kTargetsPerStep);
    for (std::size_t i = 0; i < now; ++i) {
        sc::ScriptComponentAdd add;
        add.entity = c.targets[i];
        add.type = c.type;
        add.data = c.data;
        router::requeue_mutation(*ctx.pass, std::move(add));
    }
    if (c.targets.size() > kTargetsPerStep) {
        sc::ScriptComponentBatchAdd rest;
        rest.targets.assign(c.targets.begin() + kTargetsPerStep, c.targets.end());
        rest.type = c.type;
        rest.data = c.data;
        sc::queue_deferred_mutation(*ctx.pass->host, std::move(rest));
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::ScriptComponentCreate& c) {
    if (ctx.direct()) return false;
    VORN_INFO("[script-component] DEFERRED ScriptComponentCreate entity='{}'", c.entity);
    return defer_to_pass_end(ctx, c);
}

bool apply_mutation(MutationContext& ctx, sc::ScriptComponentRemove& c) {
    if (!ctx.direct()) return defer_to_pass_end(ctx, c);
    detail::apply_script_component_remove(ctx.world, c);
    // The session's broadcast decides whether peers hear of it (synced entities of ours only).
    if (auto* sync = ctx.world.resource_mut<SyncInbox>())
        sync->outgoing_component_removes.emplace_back(c.entity, c.type);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::ScriptComponentSetEnabled& c) {
    if (!ctx.direct()) return defer_to_pass_end(ctx, c);
    detail::apply_script_component_set_enabled(ctx.world, c);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::ScriptComponentsSetActive& c) {
    if (ctx.direct()) return false;
    return defer_to_pass_end(ctx, c);
}

// Deferred, the record lands with the run's world commands, after the passes.
bool apply_mutation(MutationContext& ctx, sc::ComponentErrorReport& c) {
    auto entity = ctx.entity(c.entity_id);
    if (!entity) return true;
    if (ctx.direct()) {
        detail::report_component_error(ctx.world, *entity, c);
    } else {
        ctx.run->deferred_world_commands.push_back(
            [e = *entity, c = std::move(c)](ecs::World& world) {
                detail::report_component_error(world, e, c);
            });
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::ComponentErrorClear& c) {
    auto entity = ctx.entity(c.entity_id);
    if (!entity) return true;
    if (ctx.direct()) {
        detail::clear_reported_component_errors(ctx.world, *entity, c.instance_id);
    } else {
        ctx.run->deferred_world_commands.push_back(
            [e = *entity, instance = c.instance_id](ecs::World& world) {
                detail::clear_reported_component_errors(world, e, instance);
            });
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::ComponentErrorDispatch& c) {
    if (auto* runtime = runtime_of(ctx))
        runtime->dispatch_component_on_error(c.entity_id, c.message, c.reference, c.origin);
    return true;
}

// ---- Materials
// --------------------------------------------------------------------------------------------

// Deferred, the components follow the run's world commands like those of MaterialApply, so a
// duplicate's copied override lands after the material applied to the copy, not under it.
bool apply_mutation(MutationContext& ctx, sc::EntityMaterialSet& c) {
    auto entity = ctx.entity(c.entity);
    if (!entity) return true;
    if (ctx.direct()) {
        (void)detail::apply_entity_material_set(ctx.world, *entity, c);
        return true;
    }
    // The present fields come out the same whatever override they are written over.
    const auto values = detail::entity_material_override(ctx.world, *entity, c);
    std::string material = detail::write_entity_material(ctx.world, values, c);
    // Built over the override as it stands when applied, so writes of one run accumulate.
    ctx.run->deferred_world_commands.push_back(
        [target = *entity, command = c, material](ecs::World& world) {
            if (!world.contains(target)) return;
            (void)world.insert(target, detail::entity_material_override(world, target, command));
            (void)world.insert(target, components::rendering::MaterialRef{material});
        });
    VORN_INFO("[material] SetMaterial '{}' → '{}', MaterialRef inserted on entity", c.entity,
              material);
    return true;
}

// Direct, without a material registry the command is dropped without a word; deferred, the
// components land with the run's world commands, after the passes.
bool apply_mutation(MutationContext& ctx, sc::MaterialApply& c) {
    if (ctx.direct() && !ctx.world.resource<MaterialRegistryResource>()) return true;
    auto values = detail::material_apply_values(ctx.world, c.material);
    if (auto* error = std::get_if<std::string>(&values)) {
        VORN_ERROR("[material] Failed to resolve '{}': {}", c.material, *error);
        return true;
    }
    auto entity = ctx.entity(c.entity);
    if (!entity) {
        VORN_ERROR("[material] Entity '{}' not found for apply", c.entity);
        return true;
    }
    auto override_values = std::get<components::rendering::MaterialOverride>(values);
    if (ctx.direct()) {
        (void)ctx.world.insert(*entity, std::move(override_values));
        (void)ctx.world.insert(*entity, components::rendering::MaterialRef{c.material});
    } else {
        ctx.run->deferred_world_commands.push_back([target = *entity,
                                                    override_values = std::move(override_values),
                                                    material = c.material](ecs::World& world) {
            if (!world.contains(target)) return;
            (void)world.insert(target, override_values);
            (void)world.insert(target, components::rendering::MaterialRef{material});
        });
    }
    VORN_INFO("[material] Applied '{}' to entity '{}'", c.material, c.entity);
    return true;
}

// ---- World lifecycle
// --------------------------------------------------------------------------------------

bool apply_mutation(MutationContext& ctx, sc::WorldMarkReady& c) {
    return world_lifecycle(ctx, c.promise_id, false);
}
bool apply_mutation(MutationContext& ctx, sc::WorldMarkUnloading& c) {
    return world_lifecycle(ctx, c.promise_id, true);
}

}  // namespace vorn::engine
