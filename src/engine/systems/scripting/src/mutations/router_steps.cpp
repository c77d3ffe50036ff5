// The work of a router run outside its passes: what must be settled before this frame's
// commands (locks, component errors, asset-id lookups) and what must see every command of
// the frame applied (the scene layer list, outgoing sync items, peers' calls and events).

#include <iostream>
#include <map>
#include <set>
#include <utility>

#include <wgsl/shared_module.hpp>
#include <wgsl/wgsl.hpp>

#include <ecs/query.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/component_errors.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/asset_path_index.hpp>
#include <vorn_engine/post_process_chain.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_engine/shader_registry.hpp>
#include <vorn_engine/ui_commands.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/locks.hpp>
#include <vorn_scripting/post_process_status.hpp>
#include <vorn_scripting/router_exchange.hpp>
#include <vorn_scripting/world_context.hpp>

#include "execution/world_support.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine::router {

namespace {

namespace sc = ::vorn::scripting;

// Scripts see the lock table as it stood when this run began; lock commands of the run show
// from the next run on.
void publish_lock_snapshot(RouterRun& run) {
    sc::lock_table() = run.state->entity_locks;
}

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
    run.world
        .query<ecs::Read<components::identity::EntityId>,
               ecs::Read<components::scripting::ComponentErrors>>()
        .each([&](const components::identity::EntityId& id,
                  const components::scripting::ComponentErrors& errors) {
            for (const auto& [component, records] : errors.by_component) {
                for (const auto& record : records) {
                    sc::ComponentErrorView view{record.message, record.reference,
                                                record.origin == 0 ? "engine" : "script"};
                    lists[id.id + ":" + component].push_back(view);
                    std::string key = id.id + ":" + component + ":" + record.message;
                    const bool fresh = !previous.count(key);
                    if (keys.insert(std::move(key)).second && fresh)
                        notices.push_back({component, std::move(view)});
                }
            }
        });
    sc::notified_error_keys() = std::move(keys);
    sc::published_component_errors() = std::move(lists);
    auto* context = detail::context_runtime_of(run.world);
    if (!context) return;
    for (const auto& notice : notices)
        context->dispatch_component_on_error(notice.component, notice.error.message,
                                             notice.error.reference, notice.error.origin);
}

// Lookups never expire: one whose asset is not indexed yet waits for the next run.
void settle_asset_id_lookups(RouterRun& run) {
    auto lookups = sc::take_asset_id_lookups();
    if (lookups.empty()) return;
    const auto* index = run.world.resource<AssetPathIndex>();
    for (auto& lookup : lookups) {
        auto id = index ? index->find(lookup.asset_path) : std::nullopt;
        if (id && run.runtime) {
            run.runtime->resolve_promise(
                lookup.promise_id, vorn::reflect::JsonValue(nlohmann::json{{"assetId", *id}}));
        } else {
            sc::queue_asset_id_lookup(std::move(lookup));
        }
    }
}

// The world's context keeps the run's UI queue: the thread's commands join what it holds.
void gather_ui_commands(RouterRun& run) {
    auto commands = sc::take_ui_commands();
    auto* runtime = detail::context_runtime_of(run.world);
    sc::WorldScriptingContext* context = runtime ? runtime->world_context() : nullptr;
    if (!context) {
        run.ui_commands = std::move(commands);
        return;
    }
    for (auto& command : commands)
        context->ui_commands.push_back(std::move(command));
    run.ui_commands = std::exchange(context->ui_commands, {});
}

// Clicks go to the UI's interaction handling, not into the batch.
void run_ui_commands(RouterRun& run) {
    if (run.ui_commands.empty()) return;
    std::vector<sc::UiCommand> batch;
    auto* interactions = run.world.resource_mut<UiInteractionQueue>();
    for (auto& command : run.ui_commands) {
        if (command.kind != sc::UiCommandKind::Click) {
            batch.push_back(std::move(command));
        } else if (interactions) {
            interactions->requests.push_back(
                UiClickRequest{command.target, command.target, std::move(command.value)});
        }
    }
    run.ui_commands.clear();
    auto* ui = run.world.resource_mut<UIResource>();
    if (!ui) {
        VORN_WARN(
            "[process_script_mutations_router] UIResource not found in ECS, cannot process UI "
            "commands");
        return;
    }
    apply_ui_commands(*ui, batch);
    sc::published_ui_state() = published_ui_state_of(ui->commands);
}

// The uniform structure scripts write through the material API: the group-1 uniform buffer,
// the one named VornMaterial when there are several. Modules that do not compile are left
// out. Parsing is costly, so each source is parsed once; the cache is bounded.
std::optional<sc::MaterialSchema> material_schema_of(const std::string& source) {
    thread_local std::map<std::string, std::optional<sc::MaterialSchema>> cache;
    if (auto hit = cache.find(source); hit != cache.end()) return hit->second;
    std::optional<sc::MaterialSchema> schema;
    if (auto module = wgsl::compile_wgsl_shared(source)) {
        const wgsl::Reflection reflection = wgsl::reflect(**module);
        const wgsl::StructLayout* chosen = nullptr;
        for (const auto& binding : reflection.bindings) {
            if (binding.group != 1 || binding.kind != wgsl::BindingKind::UniformBuffer ||
                !binding.layout)
                continue;
            if (!chosen || binding.layout->name == "VornMaterial") chosen = &*binding.layout;
        }
        if (chosen) {
            schema.emplace();
            schema->struct_name = chosen->name;
            schema->size = chosen->size;
            for (const auto& member : chosen->members)
                schema->fields.push_back(
                    sc::MaterialFieldLayout{member.name, member.offset, member.size, member.type});
        }
    }
    if (cache.size() >= 256) cache.clear();
    cache.emplace(source, schema);
    return schema;
}

void publish_material_schemas(RouterRun& run) {
    std::map<std::string, sc::MaterialSchema> table;
    if (const auto* shaders = run.world.resource<ShaderRegistry>()) {
        for (const auto& [name, record] : shaders->shaders) {
            if (record.domain != ShaderDomain::Surface) continue;
            if (record.source.find("@group(1)") == std::string::npos &&
                record.source.find("VornMaterial") == std::string::npos)
                continue;
            if (auto schema = material_schema_of(record.source))
                table.emplace(name, std::move(*schema));
        }
    }
    sc::published_material_schemas() = std::move(table);
}

void publish_render_pass_channels(RouterRun& run) {
    const auto* passes = run.world.resource<RenderPassQueue>();
    if (!passes) return;
    // The passes scripts enqueued since the last run are the coming frame's.
    if (auto taken = render_pass::take_script_render_passes(); !taken.empty()) {
        auto* queue = run.world.resource_mut<RenderPassQueue>();
        queue->debug_count += taken.size();
        for (auto& pass : taken)
            queue->passes.push_back(std::move(pass));
    }
    auto& published = sc::published_render_pass_state();
    published.debug_count = passes->debug_count;
    if (!passes->channels) return;
    std::shared_lock lock(passes->channels->lock);
    published.served_channels = passes->channels->served;
    published.drawable_channels = passes->channels->drawable;
}

void publish_scene_layers(RouterRun& run) {
    const auto* layers = run.world.resource<SceneLayers>();
    if (!layers) return;
    std::vector<sc::SceneLayerView> views;
    for (const auto& [guid, info] : layers->layers)
        views.push_back(sc::SceneLayerView{guid, info.name, info.scene ? "scene" : "all",
                                           info.scene, info.visible});
    sc::published_scene_layers() = std::move(views);
}

// Scripts see the renderer's chain from the end of this run on; what they added or removed
// meanwhile stays pending until the chain shows it.
void publish_post_process_chain(RouterRun& run) {
    const auto* chain = run.world.resource<PostProcessChain>();
    if (!chain) return;
    std::vector<sc::PostProcessStatus> rows;
    rows.reserve(chain->effects.size());
    for (const auto& effect : chain->effects) {
        rows.push_back(sc::PostProcessStatus{effect.name, effect.scene_layer ? "scene" : "all",
                                             effect.error, effect.shader, effect.priority,
                                             effect.enabled, false});
    }
    sc::publish_post_process_status(std::move(rows));
}

// Without a relay session nobody would ever send the despawns, so they are not kept.
void hand_over_outgoing_sync(RouterRun& run, SyncInbox* sync) {
    if (!run.runtime) return;
    auto despawns = run.runtime->take_outgoing_despawns();
    if (!sync) return;
    for (auto& id : despawns)
        sync->outgoing_despawns.push_back(std::move(id));
}

void run_peer_calls_and_events(RouterRun& run, SyncInbox& sync) {
    auto calls = std::exchange(sync.inbound_calls, {});
    auto events = std::exchange(sync.inbound_events, {});
    auto instance_events = std::exchange(sync.inbound_instance_events, {});
    auto channel_messages = std::exchange(sync.inbound_channel_messages, {});
    auto* context = detail::context_runtime_of(run.world);
    if (!context) return;
    if (auto* world_context = context->world_context()) {
        for (const auto& message : channel_messages)
            sc::deliver_channel_message(world_context->main_state(), message.channel,
                                        message.from_peer, message.arguments);
    }
    for (const auto& call : calls) {
        auto done =
            context->call_instance_function(call.instance_id, call.function, call.arguments);
        if (done) {
            std::cerr << "[sync] Executed RPC: " << call.instance_id << "." << call.function << "("
                      << call.arguments.size() << " args)\n";
        } else if (done.error().find("not found") == std::string::npos) {
            std::cerr << "[sync] RPC execution failed: " << call.instance_id << "." << call.function
                      << "\n";
        }
    }
    for (const auto& event : events)
        context->dispatch_network_event(event.name, event.number, event.arguments);
    for (const auto& event : instance_events) {
        if (context->dispatch_remote_event(event.instance_id, event.event, event.payload)) {
            VORN_INFO("[events] Dispatched replicated '{}' on instance '{}'", event.event,
                      event.instance_id);
        }
    }
}

}  // namespace

void run_pre_pass(RouterRun& run) {
    publish_lock_snapshot(run);
    notify_component_errors(run);
    gather_ui_commands(run);
    settle_asset_id_lookups(run);
    retry_script_components_inserts(run);
}

void run_after_loop(RouterRun& run) {
    run_ui_commands(run);
    publish_material_schemas(run);
    publish_scene_layers(run);
    publish_post_process_chain(run);
    publish_render_pass_channels(run);
    auto* sync = run.world.resource_mut<SyncInbox>();
    hand_over_outgoing_sync(run, sync);
    if (sync) run_peer_calls_and_events(run, *sync);
}

}  // namespace vorn::engine::router
