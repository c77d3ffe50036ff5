// The work of a router run outside its passes: what must be settled before this frame's
// commands (locks, component errors, asset-id lookups) and what must see every command of
// the frame applied (the scene layer list, outgoing sync items, peers' calls and events).

#include <iostream>
#include <map>
#include <set>
#include <utility>

#include <ecs/query.h>
#include <nlohmann/json.hpp>
#include <vorn_components/component_errors.h>
#include <vorn_components/identity.h>
#include <vorn_components/scripting.h>
#include <vorn_engine/asset_path_index.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/locks.hpp>
#include <vorn_scripting/router_exchange.hpp>

#include "execution/world_support.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine::router {

namespace {

namespace sc = ::vorn::scripting;

// Scripts see the lock table as it stood when this run began; lock commands of the run show
// from the next run on.
void publish_lock_snapshot(RouterRun& run) { sc::lock_table() = run.state->entity_locks; }

// A record is handed to onError once while it persists with the same message; a new message,
// or a record missing for one run, is handed on again.
void notify_component_errors(RouterRun& run) {
  struct Notice {
    std::string component;
    sc::ComponentErrorView error;
  };
  std::map<std::string, std::vector<sc::ComponentErrorView>> lists;
  std::set<std::string> keys;
  std::vector<Notice> notices;
  const auto& previous = sc::notified_error_keys();
  run.world.query<ecs::Read<components::identity::EntityId>, ecs::Read<components::scripting::ComponentErrors>>().each(
      [&](const components::identity::EntityId& id, const components::scripting::ComponentErrors& errors) {
        for (const auto& [component, records] : errors.by_component) {
          for (const auto& record : records) {
            sc::ComponentErrorView view{record.message, record.reference, record.origin == 0 ? "engine" : "script"};
            lists[id.id + ":" + component].push_back(view);
            std::string key = id.id + ":" + component + ":" + record.message;
            const bool fresh = !previous.count(key);
            if (keys.insert(std::move(key)).second && fresh) notices.push_back({component, std::move(view)});
          }
        }
      });
  sc::notified_error_keys() = std::move(keys);
  sc::published_component_errors() = std::move(lists);
  auto* context = detail::context_runtime_of(run.world);
  if (!context) return;
  for (const auto& notice : notices)
    context->dispatch_component_on_error(notice.component, notice.error.message, notice.error.reference,
                                         notice.error.origin);
}

// Lookups never expire: one whose asset is not indexed yet waits for the next run.
void settle_asset_id_lookups(RouterRun& run) {
  auto lookups = sc::take_asset_id_lookups();
  if (lookups.empty()) return;
  const auto* index = run.world.resource<AssetPathIndex>();
  for (auto& lookup : lookups) {
    auto id = index ? index->find(lookup.asset_path) : std::nullopt;
    if (id && run.runtime) {
      run.runtime->resolve_promise(lookup.promise_id, vorn_reflect::JsonValue(nlohmann::json{{"assetId", *id}}));
    } else {
      sc::queue_asset_id_lookup(std::move(lookup));
    }
  }
}

void publish_scene_layers(RouterRun& run) {
  const auto* layers = run.world.resource<SceneLayers>();
  if (!layers) return;
  std::vector<sc::SceneLayerView> views;
  for (const auto& [guid, info] : layers->layers)
    views.push_back(sc::SceneLayerView{guid, info.name, info.scene ? "scene" : "all", info.scene, info.visible});
  sc::published_scene_layers() = std::move(views);
}

// Without a relay session nobody would ever send the despawns, so they are not kept.
void hand_over_outgoing_sync(RouterRun& run, SyncInbox* sync) {
  if (!run.runtime) return;
  auto despawns = run.runtime->take_outgoing_despawns();
  if (!sync) return;
  for (auto& id : despawns) sync->outgoing_despawns.push_back(std::move(id));
}

void run_peer_calls_and_events(RouterRun& run, SyncInbox& sync) {
  auto calls = std::exchange(sync.inbound_calls, {});
  auto events = std::exchange(sync.inbound_events, {});
  auto instance_events = std::exchange(sync.inbound_instance_events, {});
  auto* context = detail::context_runtime_of(run.world);
  if (!context) return;
  for (const auto& call : calls) {
    auto done = context->call_instance_function(call.instance_id, call.function, call.arguments);
    if (done) {
      std::cerr << "[sync] Executed RPC: " << call.instance_id << "." << call.function << "(" << call.arguments.size()
                << " args)\n";
    } else if (done.error().find("not found") == std::string::npos) {
      std::cerr << "[sync] RPC execution failed: " << call.instance_id << "." << call.function << "\n";
    }
  }
  for (const auto& event : events) context->dispatch_network_event(event.name, event.number, event.arguments);
  for (const auto& event : instance_events) {
    if (context->dispatch_remote_event(event.instance_id, event.event, event.payload)) {
      VORN_INFO("[events] Dispatched replicated '{}' on instance '{}'", event.event, event.instance_id);
    }
  }
}

}  // namespace

void run_pre_pass(RouterRun& run) {
  publish_lock_snapshot(run);
  notify_component_errors(run);
  settle_asset_id_lookups(run);
  retry_script_components_inserts(run);
}

void run_after_loop(RouterRun& run) {
  publish_scene_layers(run);
  auto* sync = run.world.resource_mut<SyncInbox>();
  hand_over_outgoing_sync(run, sync);
  if (sync) run_peer_calls_and_events(run, *sync);
}

}  // namespace vorn::engine::router
