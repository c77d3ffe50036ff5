// Stretch A publishes the world's VFS and builds the shell, sky, shadow and profiler services
// around it; stretch B, after the VFS bring-up, registers the tools and inserts the resources
// the systems of other areas read. Once-cells keep the first world's services; the world's
// own resources always hold its own.

#include "services_wiring.hpp"

#include "events_view.hpp"

#include "vorn_engine/agent_tools.hpp"
#include "vorn_engine/animation_systems.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/content_sync.hpp"
#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/model_animation_source.hpp"
#include "vorn_engine/model_collider_source.hpp"
#include "vorn_engine/model_documents.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/script_meshes.hpp"
#include "vorn_engine/script_textures.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/substrate/jobs.hpp"
#include "vorn_engine/substrate/script_gpu_requests.hpp"
#include "vorn_engine/substrate_state.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_engine/world_views.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/startup_resources.hpp"

#include <vorn_animation/anim_graph.hpp>
#include <vorn_animation/skeleton_cache.hpp>
#include <vorn_components/hooks.hpp>
#include <vorn_fs/host_path.hpp>
#include <vorn_scripting/component_instances_setup.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>
#include <vorn_scripting/ui/ui_bindings.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_file_system.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/virtual_resolver.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

ProfilerHooks make_profiler_hooks(const SystemProfiler& profiler) {
    std::shared_ptr<ProfilerCaptureStore> capture = ProfilerCapture{}.store;
    ProfilerHooks hooks;
    hooks.stats = [profiler] { return profiler_stats(profiler); };
    hooks.start_capture = [capture](const std::string& label) { return capture->start(label); };
    hooks.stop_capture = [capture] { return capture->stop(); };
    hooks.is_capturing = [capture] { return capture->is_capturing(); };
    hooks.last_capture = [capture] { return capture->last_result_json(); };
    // The rest look the process-wide store up when called.
    hooks.set_ring = [](bool enabled, std::uint32_t capacity) {
        profiler_capture_store()->set_ring(enabled, capacity);
    };
    hooks.ring_status = [] { return profiler_capture_store()->ring_status(); };
    hooks.retro = [](double seconds, const std::string& label) {
        return profiler_capture_store()->retro(seconds, label);
    };
    hooks.watch = [](double ceiling_ms, const std::string& mode, bool exclude_agent,
                     std::uint32_t max_hits) {
        profiler_capture_store()->arm_watch(ceiling_ms, mode, exclude_agent, max_hits);
    };
    hooks.unwatch = [] { profiler_capture_store()->disarm_watch(); };
    hooks.watch_status = [] { return profiler_capture_store()->watch_status(); };
    hooks.hits = [](const std::string& label) {
        return profiler_capture_store()->take_watch_hits(label);
    };
    hooks.record_ms = [profiler](const std::string& label, double ms) {
        profiler_record_ms(profiler, label, ms);
    };
    hooks.draw_stats = [] { return render_counter_pair(); };
    // The renderer's timing window, once a renderer has reported one.
    hooks.gpu_frame = []() -> std::optional<std::string> {
        std::optional<GpuFrameReport> report = gpu_frame_report();
        if (!report) return std::nullopt;
        Json spans = Json::array();
        for (const GpuSpan& span : report->spans)
            spans.push_back({{"label", span.label}, {"ms", span.ms}, {"min_ms", span.min_ms},
                             {"max_ms", span.max_ms}, {"count", span.count},
                             {"frames", span.frames}, {"at_floor", span.at_floor}});
        return Json{{"supported", report->supported},
                    {"frame", report->frame},
                    {"window_frames", report->window_frames},
                    {"tick_ms", report->tick_ms},
                    {"frame_span_ms", report->frame_span_ms},
                    {"total_ms", report->total_ms},
                    {"dropped_pairs", report->dropped_pairs},
                    {"untimed_pairs", report->untimed_pairs},
                    {"skipped_windows", report->skipped_windows},
                    {"spans", std::move(spans)}}
            .dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    return hooks;
}

}  // namespace

vfs::ResolverProviders runtime_providers() {
    vfs::ResolverProviders providers = engine_resolver_providers();
    providers.jobs_snapshot = []() -> std::optional<std::string> {
        std::shared_ptr<SharedJobRegistry> jobs = substrate_state_slot();
        if (!jobs) return std::nullopt;
        std::lock_guard lock(jobs->mutex);
        return jobs_snapshot_text(jobs->registry);
    };
    // The release happens in run_substrate_jobs; the view reports success for any job.
    providers.job_destroy = [](std::string_view phase, std::string_view job) {
        return queue_job_release(std::string(phase), std::string(job));
    };
    providers.events = [](std::string_view remainder) -> std::optional<vfs::Bytes> {
        auto text = read_events_path(remainder);
        if (!text) return std::nullopt;
        return fs::to_bytes(*text);
    };
    providers.events_stat = classify_events_path;
    providers.events_list = list_events_path;
    // The screens the scripts registered, read out of the UI bindings' own registries.
    providers.ui = [](std::string_view name, std::string_view file) -> std::optional<vfs::Bytes> {
        auto text = scripting::ui::ui_screen_file(name, file);
        if (!text) return std::nullopt;
        return fs::to_bytes(*text);
    };
    providers.ui_list = [] { return scripting::ui::ui_screen_names(); };
    // An entity's animation graph as the frame's evaluation last left it.
    providers.anim_graph = [](std::string_view entity_id) -> std::optional<vfs::AnimGraphSnapshot> {
        auto graph = anim_graph_snapshot(entity_id);
        if (!graph) return std::nullopt;
        vfs::AnimGraphSnapshot out;
        out.node_count = graph->node_count;
        if (graph->output_node) out.output_node = *graph->output_node;
        out.playing = graph->playing;
        for (const auto& clip : graph->clips)
            out.clip_states.push_back({clip.node_id, clip.name, clip.time, clip.duration,
                                       clip.speed, clip.looping, clip.playing, clip.finished});
        return out;
    };
    // A script component's live public fields, read from the world's VM on the thread that
    // runs it; other threads get none and the view shows the fields as last published.
    providers.component_values = [](std::string_view entity_id,
                                    std::string_view type) -> std::optional<std::string> {
        return scripting::read_script_component_fields(current_world_state(), entity_id, type);
    };
    // The post-process effects: this world's registry is the one its scripts register into and
    // the one its view reads.
    auto effects = std::make_shared<scripting::PostEffectRegistry>();
    scripting::install_post_effect_registry(effects);
    providers.fx = [effects](std::string_view name,
                             std::string_view file) -> std::optional<vfs::Bytes> {
        auto text = scripting::postprocess_feature_file(*effects, name, file);
        if (!text) return std::nullopt;
        return fs::to_bytes(*text);
    };
    providers.fx_list = [effects] { return scripting::postprocess_feature_names(*effects); };
    return providers;
}

namespace {

// The library's files below "@builtin/": in development mode from the folder being edited,
// else the binary leaves of the mount. `rest` comes from a VFS path, so a segment that could
// leave the folder finds nothing, and so does a path through a link that leads out of it: the
// folder is a world's untrusted content.
std::optional<std::filesystem::path> dev_library_file(std::string_view rest) {
    auto root = dev_library_root();
    if (!root || !rest.starts_with("@builtin")) return std::nullopt;
    rest.remove_prefix(8);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    std::filesystem::path out = *root;
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos)
            return std::nullopt;
        out /= std::string(segment);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    if (!vorn::fs::host_path_stays_inside(*root, out)) return std::nullopt;
    return out;
}

void install_library_readers(vfs::SceneVfs& files) {
    files.resolver().set_builtin_file_provider(
        [](std::string_view rest) -> std::optional<vfs::Bytes> {
            if (dev_library_mode()) {
                auto file = dev_library_file(rest);
                std::error_code error;
                if (!file || !std::filesystem::is_regular_file(*file, error)) return std::nullopt;
                std::ifstream in(*file, std::ios::binary);
                if (!in) return std::nullopt;
                return vfs::Bytes(std::istreambuf_iterator<char>(in), {});
            }
            if (!rest.starts_with("@builtin/")) return std::nullopt;
            return read_builtin_leaf(std::string(rest.substr(9)));
        });
    // Only the folder being edited has listings of its own; the compiled-in library answers
    // through the resolver's tables.
    files.set_library_dir_lister(
        [](std::string_view rest) -> std::optional<std::vector<std::string>> {
            auto folder = dev_library_file(rest.empty() ? std::string_view("@builtin") : rest);
            std::error_code error;
            if (!folder || !std::filesystem::is_directory(*folder, error)) return std::nullopt;
            std::vector<std::string> names;
            for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end;
                 it.increment(error))
                names.push_back(it->path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        });
}

}  // namespace

void install_runtime_providers(vfs::VirtualResolver& resolver) {
    resolver.set_providers(runtime_providers());
    // Library model files decompose from the built-in leaves; the prepared model reaches the
    // model store and the material registry through the frame's material preparation.
    resolver.set_model_decomposer(make_model_decomposer(read_builtin_leaf));
    // The mounted library's leaves, which a development or test mount may change.
    add_library_model_roots(resolver, builtin_leaf_paths());
}

void wire_first_services(EcsWorld& world, const std::shared_ptr<vfs::SceneVfs>& vfs,
                         const ToolContext& tools) {
    // 1. The world's VFS, the startup scene the command line fills later, and the same VFS
    // for the host the world's scripts reach it through.
    world.insert_resource(VfsResource{vfs});
    insert_content_sync_resource(world.ecs(), vfs);
    world.insert_resource(StartupScene{});
    scripting::bind_world_scene_vfs(world.ecs(), vfs);

    // 2-4. The shell: its environment (shared with the tool request queues), its map and
    // counter, and its host services over the world's VFS and the code runtime.
    std::shared_ptr<ShellEnvironment> environment =
        world.resource<ToolRequestQueues>()->environment;
    environment->set("PWD", "/vorn");
    environment->set("HOME", "/home/kelpin");
    auto shell = std::make_shared<ShellServices>(
        ShellServices{make_world_file_system(vfs, nullptr), environment,
                      std::make_shared<Guarded<std::map<std::string, std::string>>>(),
                      std::make_shared<std::atomic<std::uint64_t>>(0), CodeRuntime(tools)});
    shared_shell().offer(shell);

    // 5. The terminal sessions.
    terminal_sessions().offer(std::make_shared<TerminalSessionTable>());

    // 8. The runtime views' providers: the newest world's replace the previous ones.
    install_runtime_providers(vfs->resolver());
    install_library_readers(*vfs);
    // Model files among the world's own files decompose from the bytes the VFS holds for them;
    // library models still come from the built-in leaves. The reader holds the VFS weakly: the
    // VFS owns the resolver that owns the reader.
    vfs->resolver().set_model_decomposer(make_model_decomposer(
        [weak = std::weak_ptr<vfs::SceneVfs>(vfs)](
            const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
            if (!path.starts_with(vfs::kSourcePrefix)) return read_builtin_leaf(path);
            std::shared_ptr<vfs::SceneVfs> world = weak.lock();
            if (!world) return std::nullopt;
            auto bytes = world->memfs().read(path);
            if (!bytes) return std::nullopt;
            return std::move(*bytes);
        }));

    // 9. Sky and shadow state shared by the script API and the systems.
    ScriptSkyState& sky = world.insert_resource(ScriptSkyState{});
    sky_state_slot().offer(sky.state);
    SkyList& skies = world.insert_resource(SkyList{});
    sky_list_slot().offer(skies.list);
    shadow_config_slot().offer(std::make_shared<ShadowConfig>());

    // 10. The script profiler's operations over this world's profiler.
    profiler_hooks().offer(
        std::make_shared<ProfilerHooks>(make_profiler_hooks(*world.resource<SystemProfiler>())));
}

void wire_remaining_services(EcsWorld& world, const std::shared_ptr<vfs::SceneVfs>& vfs,
                             const ToolContext& tools, const CodeModeTools& code_mode) {
    // 2-3. The MCP tool registry with the engine's tools, and the names mcp.listTools
    // reports, in the registry's order.
    auto server = std::make_shared<McpServerState>();
    register_mcp_tools(*server->registry, tools, vfs, code_mode.registry);
    replace_mcp_tool_names(server->registry->names());

    // 4. The tool resources.
    world.insert_resource(ToolboxRegistryResource{code_mode.registry});
    // What every scripting context of the world binds: `api_spec` and the toolbox modules.
    CodeModeData data;
    data.api_spec = code_mode.api_spec;
    for (const code_mode::LuauModuleDef& module : code_mode.modules)
        data.modules.push_back({module.path, module.source, module.namespace_name});
    world.insert_resource(std::move(data));
    world.insert_resource(ToolContext(tools));
    world.insert_resource(VornMcpServer{server});
    world.insert_resource(CodeExecRequestList{});
    // The scripts' GPU meshes, runtime textures and render targets are served by the render
    // side; the service reaches each world through the world it is handed, so any world may
    // install it.
    install_script_gpu_service({.mesh = serve_script_mesh_request,
                                .texture_upload = serve_script_texture_upload,
                                .texture = serve_script_texture_request});

    // 5-7. The resources the systems of other areas read, with the hook-event observers after
    // the fifth and the process-wide credential in its place.
    world.insert_resource(VisualizationRegistry{});
    world.insert_resource(ComputeCommandQueue{});
    world.insert_resource(GpuTextureQueue{});
    world.insert_resource(TessellationState{});
    world.insert_resource(TessellationTextureMap{});
    components::hooks::register_hook_observers(world.ecs());
    world.insert_resource(DataRequestShared{});
    // The loaded models, shared with the loader threads; the physics bridge reads them
    // through a source of its own so it does not depend on the renderer's storage.
    world.insert_resource(ModelStore{});
    world.insert_resource(model_store_collider_source(world.ecs()));
    world.insert_resource(model_store_animation_source(world.ecs()));
    // The clip library the animation loads fill, and what the players are built with.
    world.insert_resource(vorn::animation::SkeletonCache{});
    world.insert_resource(AnimationRetargetCaches{});
    world.insert_resource(AnimationRootCache{});
    world.insert_resource(AnimationWarningThrottle{});
    world.insert_resource(RenderAnimationList{});
    world.insert_resource(AssetCache{});
    world.insert_resource(SecondModelCache{});
    world.insert_resource(BackgroundLoaderLimits{});
    world.insert_resource(AnimationPlayerMap{});
    world.insert_resource(AnimationPlayerStateMap{});
    world.insert_resource(SkinningMap{});
    world.insert_resource(RagdollMap{});
    world.insert_resource(PlayerDefaults{});
    world.insert_resource(EditorState{});
    // The live connection: disabled until the trusted scripts call live.connect(), with the
    // engine's own token kept in the data directory.
    world.insert_resource(make_spacetime_client_resource(nullptr, engine_data_dir()));
    std::shared_ptr<UserCredential> credential = global_credential();
    if (!credential) {
        // When another installer got there first, its credential is the one shared.
        install_global_credential(UserCredential::create());
        credential = global_credential();
    }
    world.insert_resource(UserCredentialResource{credential});
    world.insert_resource(LuaUpdateMap{});
    world.insert_resource(UiRenderData{});
    world.insert_resource(SceneViewportRect{});
    world.insert_resource(PluginManager{});
}

}  // namespace vorn::engine
