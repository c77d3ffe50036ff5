// Gameplay pause, the world binding configuration and writes to the world's runtime data.

#include <vorn_engine/gameplay.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/engine_state.hpp>
#include <vorn_scripting/task_runner.hpp>

#include "mutations/arms.hpp"

namespace vorn::engine {

namespace detail {

bool world_boot_allows_logic(const ecs::World& world) {
  const auto* init = world.resource<WorldInitConfigResource>();
  if (!init) return true;
  const auto phase = init->config.bootstrap_phase;
  return phase == BootstrapPhase::Idle || phase == BootstrapPhase::Ready;
}

// The marker is what the gameplay gates test; the script flag is what gameplay.ready() and
// the engine status flags read. Setting the flag refreshes those flags.
bool apply_gameplay_pause_now(ecs::World& world, bool paused) {
  if (paused) {
    world.insert_resource(GameplayPaused{});
  } else if (world.contains_resource<GameplayPaused>()) {
    (void)world.remove_resource<GameplayPaused>();
  }
  scripting::set_script_paused(paused);
  return true;
}

}  // namespace detail

namespace router {

void gameplay_pause(RouterRun& run, bool paused) {
  run.deferred_world_commands.push_back([paused](ecs::World& world) {
    if (paused) {
      world.insert_resource(GameplayPaused{});
    } else if (world.contains_resource<GameplayPaused>()) {
      (void)world.remove_resource<GameplayPaused>();
    }
  });
  scripting::set_script_paused(paused);
  VORN_INFO("{}", paused ? "[gameplay] Paused" : "[gameplay] Unpaused");
}

void world_configure(RouterRun& run, const scripting::WorldConfigure& c) {
  auto* resource = run.world.resource_mut<WorldInitConfigResource>();
  if (!resource) {
    VORN_WARN("world.configure: WorldInitConfigResource missing \u2014 connection config not applied");
    return;
  }
  apply_world_init_overrides(resource->config, WorldInitOverrides{c.world_guid, c.spacetime_uri, c.spacetime_database,
                                                                  c.spacetime_token, c.relay, c.branch, c.mode,
                                                                  c.source_mode});
}

// Every outcome settles the promise exactly once, through the scheduler's completion list, so
// the awaiting task wakes on its next tick whatever thread settled it.
void world_data_write(RouterRun& run, const scripting::WorldDataWrite& c) {
  auto reject = [&](std::string error) { scripting::post_async_failure(c.promise_id, std::move(error)); };
  const auto* binding = run.world.resource<WorldBinding>();
  if (!binding || binding->world_guid.empty()) {
    return reject("world.data: no world is bound \u2014 bind a world before reading/writing");
  }
  const auto* client = run.world.resource<SpacetimeClientResource>();
  if (!client) return reject("spacetime_client resource missing");
  bool connected = false;
  if (client->client) {
    std::lock_guard lock(client->client->mutex);
    connected = client->client->connected;
  }
  if (!connected) return reject("SpacetimeClient unavailable (Disabled or Failed state)");
  if (!client->runtime) return reject("failed to spawn spacetime task: SpacetimeClientResource has no tokio runtime");
  // The slot records a connection but holds no database client this build could write
  // through: the write cannot be carried, and the script hears so instead of waiting forever.
  reject("SpacetimeClient unavailable (Disabled or Failed state)");
}

}  // namespace router

}  // namespace vorn::engine
