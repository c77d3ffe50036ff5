#pragma once
// The state of one router run and of one pass, shared by the pass loop, the arms and the
// pass-end flush.

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <ecs/commands.hpp>
#include <ecs/world.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_engine/sync_inbox.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/router_exchange.hpp>

namespace vorn::engine::router {

using DeferredWorldCommand = std::function<void(ecs::World&)>;

// A run either changes the world as it goes, or only reads it and asks it for entity ids:
// then spawns and despawns are queued on `deferred` and land when that queue is applied, so
// the run's spawned and despawned ids are what tells the rest of the run that they happened.
struct RouterRun {
    explicit RouterRun(ecs::World& w) : world(w) {}
    RouterRun(ecs::World& w, ecs::Commands commands) : world(w), deferred(commands) {}
    bool writes_world() const { return !deferred.has_value(); }

    ecs::World& world;
    std::optional<ecs::Commands> deferred;
    scripting::ComponentRuntime* runtime = nullptr;        // null without ScriptingResource
    // Where the run takes the world's script writes from and queues the ones it derives: the
    // world's host, or `standby` for a world without a scripting context, which still runs
    // the engine's own writes through its passes.
    scripting::ScriptHost* host = &standby;
    scripting::ScriptHost standby;
    MutationRouterState* state = nullptr;                  // the world's, present for the whole run
    std::unordered_map<std::string, ecs::Entity> spawned;  // run-wide
    std::unordered_set<std::string> despawned;             // run-wide
    std::vector<DeferredWorldCommand> deferred_world_commands;
    std::vector<scripting::UiCommand> ui_commands;  // taken before the passes, run after them
    std::size_t pass = 0;
    // What the run's render-flag pseudo components asked for, in this order: mesh rendering,
    // shadows, textures.
    std::array<bool, 3> render_flags{true, true, true};
};

struct PassState {
    std::unordered_map<std::string, ecs::Entity> spawned_this_batch;
    std::unordered_set<std::string> despawned;
    std::map<std::string, components::transform::Transform> pending_transforms;
    // Attribute writes whose entity had no Attributes when the command was applied.
    std::map<std::string, std::map<std::string, vorn::reflect::JsonValue>> pending_field_writes;
    std::map<std::string, std::vector<ScriptComponentInstanceRecord>> pending_sc_inserts;
    std::vector<scripting::ScriptMutationCommand> deferred_script_component_commands;
    std::optional<std::unordered_map<std::string, std::string>>
        scene_owner_by_id;  // built on first need
    std::optional<std::string> active_layer;
    bool track_edits = true;  // the flag of the command being applied
    scripting::ScriptHost* host = nullptr;  // the run's
};

// resolve_entity_by_id: none for an id despawned in this run; the entity spawned under the
// id in this run (in a direct run only while it is alive: despawning its parent takes it
// along); else the world's live entity bound to it.
std::optional<ecs::Entity> resolve_entity_by_id(RouterRun& run, PassState& pass,
                                                std::string_view id);

// requeue_mutation: a later pass of the same run applies it.
void requeue_mutation(PassState& pass, scripting::ScriptMutationCommand command);

// The component-add commands call it for a type that is not a registered component type:
// "MeshRenderingEnabled", "ShadowsEnabled" and "TexturesEnabled" only set their render flag;
// any other name is reported to the engine log and to the entity's script log.
void apply_render_flag_component(RouterRun& run, PassState& pass, std::string_view entity_id,
                                 std::string_view type,
                                 const std::optional<vorn::reflect::JsonValue>& data);

// The command's kind's applier, deferred.
void apply_router_arm(RouterRun& run, PassState& pass, scripting::ScriptMutationCommand command);
void flush_pass(RouterRun& run, PassState& pass);
// Pre-pass: peers' ScriptComponents inserts whose entity was missing last frame, retried once.
void retry_script_components_inserts(RouterRun& run);
// Before the first pass: the lock snapshot, component errors, asset-id lookups and the retry.
void run_pre_pass(RouterRun& run);
// After the last pass of a run that had work.
void run_after_loop(RouterRun& run);

bool gameplay_active(ecs::World& world);

}  // namespace vorn::engine::router
