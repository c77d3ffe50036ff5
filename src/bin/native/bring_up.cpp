#include "modes.hpp"

#include <vorn_engine/agent_workspace.hpp>
#include <vorn_engine/builtin_library.hpp>
#include <vorn_engine/frame_schedule.hpp>
#include <vorn_engine/live_session.hpp>
#include <vorn_engine/plugin_host.hpp>
#include <vorn_engine/script_ui.hpp>
#include <vorn_engine/trusted_vm.hpp>
#include <vorn_installer/data_root.hpp>
#include <vorn_log/crash.hpp>
#include <vorn_log/data_dir.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <cstdlib>

namespace vorn::native {

void mount_library(const Args& args) {
    engine::BuiltinLibraryOptions library{args.dev, args.lib_path, args.pondrake_issuer};
    if (!library.content_issuer)
        if (const char* issuer = std::getenv("PONDRAKE_ISSUER")) library.content_issuer = issuer;
    if (auto dirs = installer::resolve_data_dirs())
        library.blob_cache_dir = dirs->blob_cache_dir.value_or(dirs->data_root / "blob_cache");
    library.runtime = engine::native_runtime_handle();
    engine::mount_builtin_library(library);
    engine::configure_trusted_sources(args.dev, args.lib_path);
    // Gameplay also waits for a joined world's content to be materialised.
    engine::set_materialization_gate(scripting::materialization_gate_open);
}

void append_query_param(std::string& query, const std::string& key, const std::string& value) {
    query += query.empty() ? "?" : "&";
    query += key + "=" + value;
}

std::string world_init_query(const Args& args) {
    std::string query;
    if (args.camera) append_query_param(query, "camera", *args.camera);
    if (args.select) append_query_param(query, "select", *args.select);
    if (args.session) append_query_param(query, "session", *args.session);
    if (args.offline) append_query_param(query, "offline", "1");
    return query;
}

void record_video_encode_capability(const engine::Renderer& renderer) {
    engine::VideoEncodeCapability capability;
    capability.probed = true;
    capability.hardware_encoder = renderer.video_encoder.has_value();
    capability.vulkan_backend = capability.hardware_encoder;
    if (renderer.video_encoder)
        for (const std::string& codec : renderer.video_encoder->codecs)
            capability.codecs |= codec == "h265"   ? 1u
                                 : codec == "h264" ? 2u
                                 : codec == "av1"  ? 4u
                                                   : 0u;
    engine::set_video_encode_capability(capability);
    engine::publish_video_encode_support();
}

engine::AssetCache world_asset_cache(const std::shared_ptr<engine::AsyncRuntimeHandle>& runtime,
                                     engine::EcsWorld& world) {
    engine::AssetCache cache = engine::AssetCache::create(runtime);
    std::weak_ptr<vfs::SceneVfs> files;
    if (auto* held = engine::get_vfs_resource(world)) files = held->vfs;
    // Weak: the cache may outlive the world's files during a swap, and then reads nothing.
    cache.set_file_reader(
        [files](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
            auto held = files.lock();
            if (!held) return std::nullopt;
            auto bytes = held->read(path);
            if (!bytes) return std::nullopt;
            return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
        });
    return cache;
}

void init_ui_resource(engine::EcsWorld& world) {
    auto* renderer = world.resource<engine::RendererResource>();
    if (renderer == nullptr || !renderer->renderer)
        log::panic("RendererResource should exist before init_ui_resource");
    std::uint32_t width = renderer->renderer->target.width;
    std::uint32_t height = renderer->renderer->target.height;
    engine::UIResource ui;
    ui.state = engine::ScriptUiState::create();
    engine::game_ui_of(ui);  // the UI state, which logs its start
    ui.target_width = width;
    ui.target_height = height;
    ui.scale = 1.0f;
    world.insert_resource(std::move(ui));
}

void apply_startup_scene(engine::EcsWorld& world, const Args& args) {
    if (!args.scene) return;
    auto* scene = world.resource<engine::StartupScene>();
    if (scene == nullptr) return;
    scene->name = *args.scene;
    world.mark_changed<engine::StartupScene>();
    VORN_INFO("Startup scene: {}", *args.scene);
}

// Publishes the agent settings; the workspace itself is written by the agent runtime.
void prepare_agent_workspace(const Args& args) {
    engine::set_engine_setting("mcp_port", std::to_string(args.mcp_port));
    engine::set_engine_setting("vorn_plugin_dir", log::resolve_data_path(args.plugin_dir).string());
    engine::set_engine_setting("agent_name", args.agent);
    if (auto prompt = trimmed_agent_prompt(args))
        engine::set_engine_setting("agent_prompt", *prompt);
    engine::set_engine_setting("agent_effort", args.agent_effort);
    engine::set_engine_setting("agent_model", args.agent_model);
    if (agent_launch_requested(args)) engine::set_engine_flag("auto_open_agents");
    bool cursor_workspace_needed = agent_launch_requested(args) && args.agent == "cursor";
    if (cursor_workspace_needed && args.mcp_port == 0)
        VORN_WARN("cursor-agent: MCP server disabled (--mcp-port 0); not preparing a workspace");
}

engine::PluginHostOptions plugin_options(const Args& args) {
    return {args.llm_provider, args.llm_model, args.llm_base_url, args.llm_api_key,
            log::resolve_data_path(args.plugin_dir).string()};
}

BringUp bring_up_headless_engine(const std::shared_ptr<engine::AsyncRuntimeHandle>& runtime,
                                 const Args& args, std::shared_ptr<engine::Renderer> renderer) {
    engine::set_engine_flag("gpuCompute");
    engine::set_engine_setting("vertexStride", "92");
    record_video_encode_capability(*renderer);

    BringUp up;
    up.renderer = std::move(renderer);
    up.world = engine::EcsWorld::create();
    engine::EcsWorld& world = *up.world;
    world.insert_resource(engine::RendererResource{up.renderer});
    world.insert_resource(engine::WorldInitConfigResource{
        engine::WorldInitConfig::from_query(world_init_query(args))});

    world.insert_resource(world_asset_cache(runtime, world));
    init_ui_resource(world);

    if (auto* init = world.resource<engine::WorldInitConfigResource>()) {
        world.mark_changed<engine::WorldInitConfigResource>();
        engine::mark_bootstrap_ready(init->config);
    }
    world.insert_resource(engine::make_spacetime_client_resource(
        world.has_resource<engine::WorldInitConfigResource>() ? runtime : nullptr,
        engine::engine_data_dir()));

    auto credential = engine::global_credential();
    if (!credential) credential = engine::UserCredential::create();
    world.insert_resource(engine::user_table_from_token(credential->current_jwt()));

    up.live_stream = engine::new_live_stream_slot();
    up.injected_input = engine::new_injected_input_queue();
    prepare_agent_workspace(args);

    bool agent = agent_launch_requested(args);
    bool ide_wanted = args.ide_server || agent;
    engine::start_mcp_http(runtime, world, args.mcp_port, ide_wanted, up.live_stream,
                           up.injected_input);
    if (agent) {
        // The IDE server runs only with the MCP server; say so only when it was started.
        if (args.mcp_port != 0)
            VORN_WARN(
                "an in-engine agent (--claude / --agent-prompt) needs a window; running headless. "
                "The IDE server is up \u2014 attach with `claude --ide`.");
        else
            VORN_WARN(
                "an in-engine agent (--claude / --agent-prompt) needs a window; running headless. "
                "The IDE server is off (--mcp-port 0).");
    }
    engine::start_plugin_host(runtime, world, plugin_options(args));
    apply_startup_scene(world, args);
    return up;
}

}  // namespace vorn::native
