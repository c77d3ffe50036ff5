// process_script_mutations_router: the one place where waiting script writes reach the
// world, once per frame, in the order queued.

#include <deque>

#include <ecs/query.hpp>

#include <vorn_components/identity.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/gameplay.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/world_access.hpp>

#include "execution/world_support.hpp"
#include "mutations/appliers.hpp"
#include "mutations/arms.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine {

namespace router {

// Turns a script id into an entity as this run sees it. An id despawned earlier in the run gives
// nothing even while its entity still lives, so later commands miss it; after that come the run's
// own spawns, then the world's lookup. entity_spawn takes the id out of both despawned sets, which
// makes a respawned id resolvable again.
std::optional<ecs::Entity> resolve_entity_by_id(RouterRun& run, PassState& pass,
                                                std::string_view id) {
    const std::string key(id);
    if (pass.despawned.count(key) || run.despawned.count(key)) return std::nullopt;
    if (auto it = pass.spawned_this_batch.find(key); it != pass.spawned_this_batch.end()) {
        // A deferred run's entities are only reserved until its queue is applied.
        if (!run.writes_world() || run.world.contains(it->second)) return it->second;
    }
    if (auto live = detail::live_entity_by_id(run.world, key)) return live;
    if (run.writes_world()) return std::nullopt;
    // What earlier deferred queues landed is bound in the index only at its next refresh.
    std::optional<ecs::Entity> found;
    // A deferred run pays for a scan over every EntityId holder when the cheaper lookups fail. The
    // callback cannot stop the scan, so the found check keeps the first match and ignores later
    // ones.
    run.world.query<ecs::Entity, ecs::Read<components::identity::EntityId>>().each(
        [&](ecs::Entity entity, const components::identity::EntityId& entity_id) {
            if (!found && entity_id.id == key) found = entity;
        });
    return found;
}

void apply_router_arm(RouterRun& run, PassState& pass, scripting::ScriptMutationCommand command) {
    MutationContext ctx(run, pass);
    (void)apply_mutation(ctx, command);
}

// Puts a follow-up command on the host's queue rather than on the one being worked off, so it runs
// in a later pass, after everything already waiting in this one. It inherits the edit tracking of
// the command that caused it.
void requeue_mutation(PassState& pass, scripting::ScriptMutationCommand command) {
    scripting::push_pending_mutation(
        *pass.host, scripting::QueuedMutation{std::move(command), pass.track_edits, true});
}

bool gameplay_active(ecs::World& world) {
    return detail::world_boot_allows_logic(world) && !world.contains_resource<GameplayPaused>() &&
           scripting::engine_mode_is("play");
}

}  // namespace router

namespace {

using router::PassState;
using router::RouterRun;

// Built at the first request in a pass and kept in the PassState, so a batch of edits costs one
// world query. Entities that gain a SceneOwner after the build are missing from it until the next
// pass builds its own.
const std::unordered_map<std::string, std::string>& scene_index(RouterRun& run, PassState& pass) {
    if (!pass.scene_owner_by_id) {
        auto& index = pass.scene_owner_by_id.emplace();
        run.world
            .query<ecs::Read<components::identity::EntityId>,
                   ecs::Read<components::identity::SceneOwner>>()
            .each([&](const components::identity::EntityId& id,
                      const components::identity::SceneOwner& owner) {
                index.emplace(id.id, owner.scene);
            });
    }
    return *pass.scene_owner_by_id;
}

void track_edits(RouterRun& run, PassState& pass, const scripting::ScriptMutationCommand& command) {
    // Every record call is a no-op outside edit mode; skipping early keeps play mode cheap.
    if (scripting::edit_tracking_suppressed() || !scripting::engine_mode_is("edit")) return;
    // The first callback names the scene an id belongs to, or nothing when it has no SceneOwner.
    // The second lists the ids of its subtree, and falls back to the id alone if it does not
    // resolve or no world access is installed.
    detail::track_command_edits(
        command, pass.active_layer,
        [&](std::string_view id) -> std::optional<std::string> {
            const auto& index = scene_index(run, pass);
            auto it = index.find(std::string(id));
            return it == index.end() ? std::nullopt : std::optional(it->second);
        },
        [&](std::string_view id) {
            auto entity = router::resolve_entity_by_id(run, pass, id);
            if (!entity || !scripting::world_access_installed())
                return std::vector<std::string>{std::string(id)};
            return detail::collect_subtree_ids(run.world, *entity);
        });
}

// Retries the children whose parent could not be found when they were spawned. The frame counter
// advances even with nothing waiting, because the ages below are measured against it.
void attach_waiting_children(ecs::World& world) {
    auto* index = world.resource_mut<EntityIdIndex>();
    if (!index) return;
    const std::uint64_t frame = index->frame++;
    if (index->pending_parents.empty()) return;
    auto waiting = std::move(index->pending_parents);
    index->pending_parents.clear();
    std::vector<std::pair<ecs::Entity, std::string>> candidates;
    // The old map was moved out, so children that must go on waiting can be put back under the
    // same key while it is walked. A parent is looked up before any age is checked, so one that
    // appears on the last frame still gets its children.
    for (auto& [parent_id, children] : waiting) {
        auto parent = index->lookup(parent_id);
        if (parent && world.contains(*parent)) {
            for (auto& child : children)
                candidates.emplace_back(*parent, std::move(child.child_id));
            continue;
        }
        for (auto& child : children) {
            // Frames are unsigned, so a child stamped later than the counter counts as age 0
            // instead of wrapping. A child stamped 10 has age 2 when the counter reads 12, and is
            // given up once its age reaches the limit.
            const std::uint64_t age = frame > child.frame ? frame - child.frame : 0;
            if (age < kPendingParentFrameLimit) {
                index->pending_parents[parent_id].push_back(std::move(child));
            } else {
                VORN_ERROR(
                    "[entity.spawn] parent '{}' requested by child '{}' never materialized after "
                    "{} frames — the Parent edge "
                    "was never attached; '{}' remains a root of its scene layer",
                    parent_id, child.child_id, kPendingParentFrameLimit, child.child_id);
            }
        }
    }
    for (auto& [parent, child_id] : candidates) {
        auto child = index->lookup(child_id);
        if (!child || !world.contains(*child)) continue;
        if (world.set_parent(*child, parent)) {
            VORN_DEBUG("[entity.spawn] deferred parent attached: child '{}' -> parent entity {}",
                       child_id, ecs::to_string(parent));
        }
    }
}

}  // namespace

void process_script_mutations_router(ecs::World& world) {
    // Kept so that a caller with its own access installed gets it back after the loop.
    ecs::World* previous_access = scripting::install_world_access(&world);
    if (!world.resource<MutationRouterState>()) world.insert_resource(MutationRouterState{});
    RouterRun run(world);
    run.runtime = detail::runtime_of(world);
    if (scripting::ScriptHost* host = scripting::world_script_host(world)) run.host = host;
    run.state = world.resource_mut<MutationRouterState>();
    const bool has_context = detail::context_runtime_of(world) != nullptr;
    router::run_pre_pass(run);
    detail::refresh_live_connection_flag(world);
    bool had_work = true;

    for (run.pass = 0; run.pass < kRouterPassLimit; ++run.pass) {
        std::deque<scripting::QueuedMutation> queue;
        for (auto& entry : scripting::take_pending_mutations(*run.host))
            queue.push_back(std::move(entry));
        auto* sync = world.resource_mut<SyncInbox>();
        if (run.pass == 0) {
            if (has_context) {
                auto drained =
                    scripting::drain_pending_deferred_mutations(*run.host, kDeferredDrainBudget);
                // Pushing to the front in reverse keeps the order within each source, and the
                // source pushed last ends up first. With inbound X, Y, deferred A, B and pending C
                // the queue becomes X, Y, A, B, C.
                for (auto it = drained.rbegin(); it != drained.rend(); ++it) {
                    queue.push_front(scripting::QueuedMutation{
                        std::move(it->command), it->track_edits, it->issued_outside_component});
                }
            }
            if (sync && !sync->inbound_commands.empty()) {
                auto inbound = std::move(sync->inbound_commands);
                sync->inbound_commands.clear();
                for (auto it = inbound.rbegin(); it != inbound.rend(); ++it) {
                    queue.push_front(scripting::QueuedMutation{std::move(*it), true, true});
                }
            }
        }
        const std::size_t registers = sync ? sync->pending_component_registers.size() : 0;
        if (queue.empty()) {
            if (registers == 0) {
                // An empty first pass with no ui_commands counts as no work and skips both the
                // orphan check and run_after_loop. Running into kRouterPassLimit leaves had_work
                // true, which is how leftovers reach that check.
                had_work = run.pass > 0 || !run.ui_commands.empty();
                break;
            }
            VORN_INFO("[sync] {} pending component registers (no other mutations)", registers);
        }
        if (run.pass > 0) {
            VORN_INFO(
                "[mutations] iteration {} — processing {} re-queued mutations from callbacks "
                "(awake/onDestroy/etc)",
                run.pass, queue.size());
        }
        PassState pass;
        pass.host = run.host;
        // Each pass starts from what the run has spawned and despawned so far, so ids keep their
        // meaning from one pass to the next.
        pass.spawned_this_batch = run.spawned;
        pass.despawned = run.despawned;
        pass.active_layer = detail::root_layer_guid(world);
        while (!queue.empty()) {
            scripting::QueuedMutation entry = std::move(queue.front());
            queue.pop_front();
            pass.track_edits = entry.track_edits;
            // Must come before the arm: the command is moved away on the next line, and a despawn
            // would leave no subtree to collect.
            if (entry.track_edits) track_edits(run, pass, entry.command);
            router::apply_router_arm(run, pass, std::move(entry.command));
        }
        router::flush_pass(run, pass);
    }

    if (const std::size_t orphans = had_work ? scripting::pending_mutation_count(*run.host) : 0;
        orphans > 0) {
        auto waiting = scripting::take_pending_mutations(*run.host);
        VORN_ERROR(
            "[mutations] BUG: {} orphaned mutations after mutation loop completed. These were "
            "queued during "
            "awake()/exec_code but never drained by a subsequent iteration. First: "
            "Discriminant({})",
            orphans, waiting.front().command.kind());
        // Script writes are never dropped: they stay queued, in order, for the next frame's run.
        for (auto& entry : waiting)
            scripting::push_pending_mutation(*run.host, std::move(entry));
    }
    if (had_work) router::run_after_loop(run);

    scripting::install_world_access(previous_access);
    // These run after world access is restored, in the order recorded. A later command may have
    // despawned an entity they captured, so each has to allow for a target that no longer exists.
    for (auto& command : run.deferred_world_commands)
        command(world);
    run.deferred_world_commands.clear();
    attach_waiting_children(world);
}

}  // namespace vorn::engine
