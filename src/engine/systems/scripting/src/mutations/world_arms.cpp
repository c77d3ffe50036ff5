// Gameplay pause, the engine mode change, the world binding configuration and writes to the
// world's runtime data.

#include <vorn_engine/client_cache_systems.hpp>
#include <vorn_engine/gameplay.hpp>
#include <vorn_engine/generated_meshes.hpp>
#include <vorn_engine/live_session.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/renderer.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/sync_inbox.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/engine_state.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>

#include "mutations/appliers.hpp"
#include "mutations/arms.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine {

namespace detail {

bool world_boot_allows_logic(const ecs::World& world) {
    const auto* init = world.resource<WorldInitConfigResource>();
    if (!init) return true;
    const auto phase = init->config.bootstrap_phase;
    return phase == BootstrapPhase::Idle || phase == BootstrapPhase::Ready;
}

}  // namespace detail

namespace {

// The marker is what the gameplay gates test; the script flag is what gameplay.ready() and
// the engine status flags read. Setting the flag refreshes those flags. Deferred, the marker
// follows with the run's world commands, at the end of the run.
void set_gameplay_paused(MutationContext& ctx, bool paused) {
    auto apply_marker = [paused](ecs::World& world) {
        if (paused) {
            world.insert_resource(GameplayPaused{});
        } else if (world.contains_resource<GameplayPaused>()) {
            (void)world.remove_resource<GameplayPaused>();
        }
    };
    if (ctx.direct()) {
        apply_marker(ctx.world);
    } else {
        ctx.run->deferred_world_commands.push_back(apply_marker);
    }
    scripting::set_script_paused(paused, scripting::world_scene_vfs(ctx.world).get());
}

// The meshes scripts generated during play go when play ends, with the renderer's copies, so
// an edit session never draws what a play session made; entering play starts the list anew.
// How many names the clean-up took (not how many were still filed).
std::size_t clean_up_play_mode_meshes(ecs::World& world, const scripting::EngineModeChange& c) {
    if (c.mode == "play" && c.previous_mode == "edit") clear_play_mode_mesh_names();
    if (c.mode != "edit" || c.previous_mode != "play") return 0;
    const std::vector<std::string> names = play_mode_mesh_names();
    const auto* store = world.resource<ModelStore>();
    const auto* held = world.resource<RendererResource>();
    for (const std::string& name : names) {
        const std::string key = generated_mesh_key(name);
        if (store != nullptr) store->lock()->erase(key);
        if (held != nullptr && held->renderer) remove_mesh(*held->renderer, key);
    }
    return names.size();
}

}  // namespace

bool apply_mutation(MutationContext& ctx, scripting::GameplayPause&) {
    set_gameplay_paused(ctx, true);
    if (!ctx.direct()) VORN_INFO("[gameplay] Paused");
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::GameplayUnpause&) {
    set_gameplay_paused(ctx, false);
    if (!ctx.direct()) VORN_INFO("[gameplay] Unpaused");
    return true;
}

// The mode text itself was stored by the mode setter before the command was queued; what
// follows here is the world's side of it. "edit" pauses gameplay and "play" runs it.
bool apply_mutation(MutationContext& ctx, scripting::EngineModeChange& c) {
    if (ctx.direct()) return false;
    if (c.mode != "edit" && c.mode != "play") {
        VORN_ERROR("[engine] Invalid mode '{}' \u2014 must be 'edit' or 'play'", c.mode);
        return true;
    }
    const bool synced = ctx.world.resource<SyncInbox>() != nullptr;
    const bool edit = c.mode == "edit";
    set_gameplay_paused(ctx, edit);
    const bool quiet = engine_setting("profile") == "runtime";
    if (const std::size_t cleaned = clean_up_play_mode_meshes(ctx.world, c); cleaned > 0 && !quiet)
        VORN_INFO("[mode] cleaned up {} play-mode meshes on edit transition", cleaned);
    if (!quiet) {
        VORN_INFO("[sync] Mode '{}' \u2014 gameplay {}{}", c.mode, edit ? "paused" : "running",
                  synced ? " (sync rooms re-joined)" : " (offline \u2014 no sync rooms)");
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::WorldConfigure& c) {
    if (ctx.direct()) return false;
    auto* resource = ctx.world.resource_mut<WorldInitConfigResource>();
    if (!resource) {
        VORN_WARN(
            "world.configure: WorldInitConfigResource missing \u2014 connection config not "
            "applied");
        return true;
    }
    apply_world_init_overrides(
        resource->config,
        WorldInitOverrides{c.world_guid, c.spacetime_uri, c.spacetime_database, c.spacetime_token,
                           c.relay, c.branch, c.mode, c.source_mode});
    return true;
}

// Every outcome settles the promise exactly once, through the scheduler's completion list, so
// the awaiting task wakes on its next tick whatever thread settled it.
bool apply_mutation(MutationContext& ctx, scripting::WorldDataWrite& c) {
    if (ctx.direct()) return false;
    auto reject = [&](std::string error) {
        scripting::post_async_failure(c.promise_id, std::move(error));
        return true;
    };
    // A world booted from a pack keeps its runtime data on this machine.
    if (packed_runtime_data_open()) {
        auto written = write_packed_runtime_data(c.op, c.namespace_name, c.key, c.value_json);
        if (!written) return reject(std::move(written.error()));
        scripting::post_async_success(c.promise_id, std::string("ok"));
        return true;
    }
    const auto* binding = ctx.world.resource<WorldBinding>();
    if (!binding || binding->world_guid.empty()) {
        return reject("world.data: no world is bound \u2014 bind a world before reading/writing");
    }
    if (auto refusal = detail::live_client_refusal(ctx.world)) return reject(std::move(*refusal));
    // The world-data writes through the client are not carried yet: the script hears so
    // instead of waiting forever.
    return reject("SpacetimeClient unavailable (Disabled or Failed state)");
}

}  // namespace vorn::engine
