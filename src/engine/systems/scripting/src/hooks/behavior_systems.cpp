/*
 * Keeps the scripting context's behaviour instances in step with the ScriptBehavior components.
 * Registration notes changed behaviours in a list shared by two chained systems, and the second
 * runs those whose name or source differs from what was last registered. The registry sync then
 * moves existing instances in or out of the hook lists according to their enabled flag. The
 * despawn check is independent of both: it reports ids that were dispatched for despawn and are
 * still found on an entity. The registration, sync and check systems each time their run for the
 * slow-system warning.
 */
#include "vorn_engine/behavior_systems.hpp"

#include <ecs/query.hpp>
#include <ecs/system.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_engine/world_scope.hpp>
#include <vorn_log/log.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/script_env.hpp>
#include <vorn_scripting/world_context.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::scripting::ScriptBehavior;
using ChangedBehaviors =
    ecs::Query<ecs::Read<EntityId>, ecs::Read<ScriptBehavior>, ecs::Changed<ScriptBehavior>>;

// Prefers the script path and falls back to the script id. The reference points into the
// component, so a caller that outlives the query must copy it, as the collector does.
const std::string& behavior_name(const ScriptBehavior& behavior) {
    return behavior.script_path ? *behavior.script_path : behavior.script_id;
}

// Null both when the resource is absent and when it holds no context; the caller treats the two
// alike.
scripting::WorldScriptingContext* context_of(
    const ecs::OptionalRes<scripting::ScriptingResource>& scripting) {
    return scripting ? scripting->get().context() : nullptr;
}

// Without a profiler resource the measured time is simply dropped.
void report_time(const ecs::OptionalRes<SystemProfiler>& profiler, const std::string& label,
                 double start) {
    if (profiler) warn_slow_system(profiler->get(), label, start);
}

}  // namespace

// The same fingerprint the bytecode cache gives a chunk's name and text.
std::uint64_t behavior_content_hash(std::string_view name, std::string_view source) {
    return scripting::chunk_content_hash(name, source);
}

namespace {

// One changed behaviour as the collector saw it; the source is absent when the component
// carries none.
struct ChangedBehavior {
    // Key under which the last registered hash is remembered and under which the instance is
    // registered.
    std::string entity_id;
    // Goes into the hash as well as the registration, so a changed path with the same text
    // registers again.
    std::string name;
    // An absent and an empty source are handled alike: the behaviour is not registered and its
    // remembered hash is dropped.
    std::optional<std::string> source;
};

}  // namespace

// Two steps: a query system notes the changed behaviours, then a step that holds the whole
// world registers them, because registration runs the behaviour's chunk and its awake/start,
// and those may call world functions that need world access.
ecs::Entry register_behavior_scripts_system(std::string name, std::string label,
                                            std::shared_ptr<BehaviorRegistrationMemory> memory) {
    // A caller that passes its own memory shares the hashes with this system; otherwise the system
    // keeps a private one, alive as long as the lambda that captures it.
    if (!memory) memory = std::make_shared<BehaviorRegistrationMemory>();
    // Hand-over from collector to registration step. Both lambdas own it, so it lives as long as
    // either system.
    auto pending = std::make_shared<std::vector<ChangedBehavior>>();
    auto collect = ecs::system(name + ".changed", [pending](ChangedBehaviors changed) {
        changed.each([&](const EntityId& id, const ScriptBehavior& behavior) {
            // Copies of the texts, because the component references are good only while the query
            // runs, and the scripts started later may change the world.
            pending->push_back({id.id, behavior_name(behavior), behavior.script_source});
        });
    });
    auto apply = ecs::system(
        std::move(name), [label = std::move(label), memory, pending](ecs::World& world) {
            const double start = engine_clock_ms();
            // Empties the shared list before any script runs. This also happens when there is no
            // context, so changes noted then are dropped and do not pile up.
            auto changes = std::exchange(*pending, {});
            const auto* scripting = world.resource<scripting::ScriptingResource>();
            auto* context = scripting ? scripting->context() : nullptr;
            if (!context) {
                // Once a context exists, a behaviour registers again at its component's next
                // change.
                memory->hashes.clear();
            } else {
                // One scope spans the whole batch, so each chunk and its first hooks find the
                // world open.
                WorldScriptScope scope(&world, context);
                for (const auto& change : changes) {
                    if (!change.source || change.source->empty()) {
                        // Forgetting the hash lets the same source register again if it is later
                        // put back; otherwise it would look unchanged.
                        memory->hashes.erase(change.entity_id);
                        continue;
                    }
                    const std::uint64_t hash = behavior_content_hash(change.name, *change.source);
                    // A component counts as changed whichever field was written. If only `enabled`
                    // flips, name and source give the same hash, the chunk is not run again, and
                    // the instance keeps its state; the registry sync handles the flag.
                    if (auto known = memory->hashes.find(change.entity_id);
                        known != memory->hashes.end() && known->second == hash)
                        continue;
                    auto registered = scripting::register_behavior(context, change.entity_id,
                                                                   change.name, *change.source);
                    if (registered.ok()) {
                        // Stored only after success, so a chunk that failed is tried again at the
                        // component's next change even if its text stays the same.
                        memory->hashes[change.entity_id] = hash;
                        VORN_DEBUG("Registered behavior '{}' for entity '{}'", change.name,
                                   change.entity_id);
                    } else {
                        VORN_WARN("Failed to register behavior '{}' for entity '{}': {}",
                                  change.name, change.entity_id, registered.error());
                    }
                }
            }
            if (const auto* profiler = world.resource<SystemProfiler>())
                warn_slow_system(*profiler, label, start);
        });
    // The collector has to come first: the registration step works on what it noted in the same
    // pass.
    return ecs::chain(std::move(collect), std::move(apply));
}

// Applies the enabled flag without running the chunk again. It needs the instance record that
// registration creates, so if it runs before registration a new behaviour is passed over here
// until its component changes again.
ecs::Entry sync_behavior_registry_system(std::string name, std::string label) {
    return ecs::system(
        std::move(name),
        [label = std::move(label)](ecs::OptionalRes<SystemProfiler> profiler,
                                   ecs::OptionalRes<scripting::ScriptingResource> scripting,
                                   ChangedBehaviors changed) {
            const double start = engine_clock_ms();
            auto* context = context_of(scripting);
            if (context) {
                // Copied out first: moving instances in the lists must not happen while the query
                // runs.
                std::vector<std::pair<std::string, bool>> updates;
                changed.each([&](const EntityId& id, const ScriptBehavior& behavior) {
                    updates.emplace_back(id.id, behavior.enabled);
                });
                for (const auto& [entity_id, enabled] : updates) {
                    const auto* record =
                        scripting::find_instance_record(context->instances.records, entity_id);
                    if (!record) continue;  // not registered (yet): nothing to move
                    if (enabled) {
                        // The hook lists are keyed by the instance's environment reference, not by
                        // its entity id, hence the record lookup first. Disabling leaves the
                        // record in place, which is what lets a later enable find it.
                        context->instances.add_to_hook_lists(record->env_ref);
                    } else {
                        context->instances.remove_from_hook_lists(record->env_ref);
                    }
                }
            }
            report_time(profiler, label, start);
        });
}

// Must run after the dispatched despawns have been applied; an id checked earlier would still be
// on its entity and be reported.
ecs::Entry verify_despawns_completed_system(std::string name, std::string label) {
    return ecs::system(std::move(name), [label = std::move(label)](
                                            ecs::OptionalRes<SystemProfiler> profiler,
                                            ecs::OptionalResMut<DespawnVerificationSet> dispatched,
                                            ecs::Query<ecs::Read<EntityId>> entities) {
        const double start = engine_clock_ms();
        auto* set = dispatched.get();
        // With no ids waiting, the walk over all entities is skipped.
        if (set && !set->ids.empty()) {
            entities.each([&](const EntityId& id) {
                if (set->ids.count(id.id))
                    VORN_ERROR(
                        "[DESPAWN VERIFICATION FAILED] Entity '{}' was dispatched for despawn last "
                        "frame but still exists in "
                        "ECS! The despawn mutation did not remove it. This is a bug in the despawn "
                        "pipeline.",
                        id.id);
            });
            // Each batch is checked once. Without the clear, an id that is later reused by a new
            // entity would be reported as a failed despawn.
            set->ids.clear();
        }
        report_time(profiler, label, start);
    });
}

}  // namespace vorn::engine
