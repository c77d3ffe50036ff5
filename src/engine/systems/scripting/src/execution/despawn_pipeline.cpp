// The one despawn road: immediate despawn, the router's despawn handler and the clearing of
// a stale entity before a respawn all come here.

#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/entity_record_table.hpp>
#include <vorn_engine/model_registry.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/world_access.hpp>

#include "execution/world_support.hpp"

namespace vorn::engine {

namespace {

using components::scripting::ScriptComponents;

// Lifecycle events need world access for the scripts they run; installed only when the
// thread has none, and the previous content comes back afterwards.
void raise_event(ecs::World& world, scripting::ComponentRuntime& runtime, std::string_view event,
                 std::string_view id) {
    if (scripting::world_access_installed()) {
        runtime.raise_lifecycle_event(event, id);
    } else {
        scripting::WorldAccessScope scope(&world);
        runtime.raise_lifecycle_event(event, id);
    }
}

std::string describe(const scripting::InstanceRecord& r) {
    return fmt::format(
        "{{instance_id: {}, script_name: {}, component_type: {}, entity_id: {}, scene_owner: {}, "
        "env_ref: {}, "
        "enabled: {}, awoken: {}, has_on_destroy: {}, has_update: {}}}",
        r.instance_id, r.script_name, r.component_type, r.entity_id, r.scene_owner, r.env_ref,
        r.enabled, r.awoken, r.has_on_destroy, r.has_update);
}

// Releases the instances the entity's ScriptComponents lists, each once.
void release_listed_instances(std::string_view id, const ScriptComponents& components,
                              scripting::ComponentRuntime* runtime,
                              std::vector<std::string>& instance_ids) {
    std::map<std::string, int> counts;
    for (const auto& entry : components.instances) {
        if (counts[entry.instance_id]++ == 0) instance_ids.push_back(entry.instance_id);
    }
    std::vector<std::string> repeats;
    for (const auto& [iid, count] : counts)
        if (count > 1) repeats.push_back(fmt::format("{} x{}", iid, count));
    if (!repeats.empty()) {
        VORN_ERROR(
            "[despawn] entity '{}' has duplicate iids in ScriptComponents.instances: [{}]. An "
            "upstream path pushed the "
            "same instance_id more than once — the ScriptComponents::add_with_data / "
            "add_with_instance_id duplicate "
            "guards either missed it (different type_name with same iid?) or were bypassed by a "
            "commands.insert / "
            "world.entity_mut().insert race. Deduplicating the despawn iteration so the boot "
            "proceeds; this log line is "
            "the trace for the upstream fix.",
            id, fmt::join(repeats, ", "));
    }
    if (!runtime) return;
    for (const auto& iid : instance_ids) {
        auto removed = runtime->release_instance(iid);
        if (!removed) {
            if (removed.error().find("not found") != std::string::npos) {
                VORN_DEBUG(
                    "[despawn] entity '{}' instance '{}' env already gone (sibling onDestroy "
                    "removed it sync; "
                    "ScriptComponents snapshot is stale but entity is despawning — benign)",
                    id, iid);
            } else {
                // The two stores disagree; reported and the despawn goes on, so one bad row never
                // leaves a half-removed entity behind.
                VORN_ERROR(
                    "despawn_entity_now('{}'): remove_component_instance for instance '{}' "
                    "returned Err({}). "
                    "ScriptComponents on the entity lists this iid but ScriptingResource doesn't "
                    "have a matching env — the "
                    "two stores are out of sync. Find the path that mutates one without mutating "
                    "the other.",
                    id, iid, removed.error());
            }
        }
        runtime->purge_entity_script_state(iid);
    }
}

// True when it released instances, whose teardown may have run scripts.
bool tear_down_instances(ecs::World& world, std::string_view id, ecs::Entity entity,
                         scripting::ComponentRuntime* runtime) {
    // Most entities a script spawns carry no script component: nothing to count or release.
    std::vector<std::string> instance_ids;
    bool released = false;
    if (const auto* components = world.get<ScriptComponents>(entity);
        components != nullptr && !components->instances.empty()) {
        release_listed_instances(id, *components, runtime, instance_ids);
        released = true;
    }
    if (!runtime) return released;
    std::vector<scripting::InstanceRecord> leaked;
    for (auto& record : runtime->instances_of_entity(id))
        if (!record.instance_id.empty()) leaked.push_back(std::move(record));
    if (!leaked.empty()) {
        std::vector<std::string> leaked_ids, described;
        for (const auto& r : leaked) {
            leaked_ids.push_back(r.instance_id);
            described.push_back(describe(r));
        }
        VORN_ERROR(
            "despawn_entity_now('{}'): {} script-component instance(s) still reference this entity "
            "AFTER lifecycle "
            "teardown ran. Leaked: [{}]. ScriptComponents row (step-1 instance_ids): [{}]. Leaked "
            "envs (full): [{}]. The "
            "instances live in ScriptingResource but aren't attached to ScriptComponents on the "
            "ECS row — "
            "orphan-by-construction. Find the path that adds to ScriptingResource without going "
            "through "
            "ScriptComponents and route it through `entity.component.add(...)` instead. DO NOT "
            "DEMOTE THIS PANIC — see "
            "the comment block above.",
            id, leaked.size(), fmt::join(leaked_ids, ", "), fmt::join(instance_ids, ", "),
            fmt::join(described, ", "));
    }
    return released;
}

// Out of line: the despawn runs once per script call and this almost never.
[[gnu::cold, gnu::noinline]] void warn_despawned_meanwhile(const std::string& id,
                                                           ecs::Entity entity) {
    VORN_WARN(
        "despawn_entity_now('{}'): {} was already despawned by a competing teardown during "
        "this entity's own despawn "
        "pipeline; continuing",
        id, ecs::to_string(entity));
}

// `known`: the entity the caller has just looked the id up as, with no script run since.
// `fetched`, when given, is the world's runtime as the caller has just fetched it; `lookup`,
// how the caller found `known`.
bool despawn_subtree(ecs::World& world, const std::string& id,
                     std::optional<ecs::Entity> known = std::nullopt,
                     std::optional<scripting::ComponentRuntime*> fetched = std::nullopt,
                     const detail::DespawnLookup* lookup = nullptr) {
    auto entity = known ? known : detail::live_entity_by_id(world, id);
    if (!entity) return false;
    auto* runtime = fetched ? *fetched : detail::runtime_of(world);
    if (runtime) runtime->enter_despawn();
    struct DepthGuard {
        scripting::ComponentRuntime* runtime;
        ~DepthGuard() {
            if (runtime) runtime->exit_despawn();
        }
    } guard{runtime};

    std::vector<std::string> child_ids;
    if (const auto* children = world.children_of(*entity)) {
        for (ecs::Entity child : *children)
            if (auto child_id = detail::entity_id_of(world, child))
                child_ids.push_back(std::move(*child_id));
    }
    // The children's teardown runs scripts, which may take this entity down as well.
    if (!child_ids.empty()) {
        for (const auto& child_id : child_ids)
            despawn_subtree(world, child_id);
        lookup = nullptr;
        entity = detail::live_entity_by_id(world, id);
        if (!entity) return false;
    }

    if (tear_down_instances(world, id, *entity, runtime)) lookup = nullptr;
    if (runtime) runtime->note_entity_despawned(id);
    // One lookup each: a missing resource answers null without building an error text.
    if (auto* models = world.resource_mut<ModelRegistry>()) models->remove_entity(id);
    if (const auto* records = world.resource<EntityRecordTable>()) records->remove(id);

    // What the caller found is still good while no script has run: no second search of the
    // resources, and the id's key stands for its text.
    EntityIdIndex* index = lookup ? lookup->index : world.resource_mut<EntityIdIndex>();
    if (index != nullptr) {
        if (lookup)
            (void)index->unbind(lookup->key, id, *entity);
        else
            (void)index->unbind(id, *entity);
        if (!index->pending_data.empty()) index->pending_data.erase(id);
        index->dirty = true;
        index->removed = true;
    }
    forget_script_entity(world, id);
    // The index no longer names the entity, so the removal systems cannot find its row later:
    // it leaves the scripts' entity rows here.
    scripting::entity_cache_remove_row(id);
    if (runtime) runtime->forget_entity(id);

    // Children with an id went above; the world's despawn also takes those without one.
    if (!world.despawn(*entity)) warn_despawned_meanwhile(id, *entity);
    // The runtime is the one fetched above: the resource keeps it for the world's life.
    if (runtime && runtime->has_context() && runtime->destroy_observed())
        raise_event(world, *runtime, "destroyed", id);
    return true;
}

}  // namespace

bool despawn_entity_now(ecs::World& world, std::string_view id) {
    return detail::despawn_entity_id(world, std::string(id));
}

namespace detail {

namespace {
bool despawn_entity_found(ecs::World& world, const std::string& key,
                          std::optional<ecs::Entity> known, const DespawnLookup* lookup) {
    auto entity = known ? known : live_entity_by_id(world, key);
    if (!entity) return false;
    auto* runtime = runtime_of(world);
    if (runtime && runtime->has_context() && runtime->destroy_observed()) {
        for (const auto& subtree_id : collect_subtree_ids(world, *entity)) {
            raise_event(world, *runtime, "destroying", subtree_id);
        }
        // The handlers ran scripts: the entity is looked up afresh.
        return despawn_subtree(world, key);
    }
    return despawn_subtree(world, key, entity, runtime, known ? lookup : nullptr);
}
}  // namespace

bool despawn_entity_id(ecs::World& world, const std::string& key,
                       std::optional<ecs::Entity> known) {
    return despawn_entity_found(world, key, known, nullptr);
}

void despawn_entity_direct(ecs::World& world, const std::string& id,
                           std::optional<ecs::Entity> known, const DespawnLookup* lookup) {
    // Found before the despawn: afterwards the index no longer names it.
    const auto entity = known ? known : live_entity_by_id(world, id);
    if (!despawn_entity_found(world, id, entity, known ? lookup : nullptr)) {
        if (auto* runtime = runtime_of(world)) runtime->note_entity_despawned(id);
    }
    uncache_entity(world, id, entity);
}

}  // namespace detail

}  // namespace vorn::engine
