// The services behind the script bindings that reach past the script runtime: the engine's
// own MCP tools, the world session, the save hooks, component registration, the library
// catalogue, sign-in, GPU timings, resident meshes and the library store. The slots are the
// script thread's, so they are filled on the main thread when the world is built; a newer
// world replaces them and a world that goes empties the ones it still holds.

#include "script_services.hpp"
#include "script_bvh.hpp"
#include "script_model_import.hpp"
#include "script_websocket.hpp"

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/content_sync.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/log.hpp>
#include <vorn_mcp/tool_registry.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/codec/mesh_stores.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/context_queries.hpp>
#include <vorn_scripting/ffi_callbacks/auth_table.hpp>
#include <vorn_scripting/ffi_callbacks/component_tables.hpp>
#include <vorn_scripting/ffi_callbacks/host_tables.hpp>
#include <vorn_scripting/ffi_callbacks/model_tables.hpp>
#include <vorn_scripting/ffi_callbacks/vfs_table.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/profiler_table.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/ffi_callbacks/scene_tables.hpp>
#include <vorn_scripting/ffi_callbacks/world_tables.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_scripting/promises.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_pack/provider.hpp>
#include <vorn_vfs/blob_store.hpp>
#include <vorn_vfs/sidecar.hpp>

#include <nlohmann/json.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <deque>
#include <mutex>
#include <utility>

namespace vorn::engine {
namespace {

// The world whose services this thread's slots hold.
thread_local ecs::World* t_serviced_world = nullptr;

// ---- MCP calls ---------------------------------------------------------------------------------

struct McpCallRequest {
    std::string id, tool, arguments;
};
struct McpCallResult {
    std::string id;
    bool is_error = false;
    std::string content;
};

// Calls wait here for the frame's request system, and their results (written by runtime
// workers) for the same system to hand them to the script thread, which owns the promises.
struct McpCallQueues {
    std::mutex mutex;
    std::deque<McpCallRequest> requests;
    std::deque<McpCallResult> results;
};
McpCallQueues& mcp_call_queues() {
    static McpCallQueues queues;
    return queues;
}

void store_mcp_call_result(McpCallResult result) {
    auto& queues = mcp_call_queues();
    std::lock_guard lock(queues.mutex);
    queues.results.push_back(std::move(result));
}

void install_engine_mcp_service(ecs::World& world) {
    std::weak_ptr<McpServerState> server;
    if (const auto* held = world.resource<VornMcpServer>()) server = held->state;
    scripting::install_mcp_service(
        {[](const std::string& id, const std::string& tool, const std::string& arguments) {
             auto& queues = mcp_call_queues();
             std::lock_guard lock(queues.mutex);
             queues.requests.push_back({id, tool, arguments});
         },
         [server] {
             auto held = server.lock();
             return held ? held->registry->names() : std::vector<std::string>{};
         }});
}

// ---- The world session -------------------------------------------------------------------------

void install_engine_world_session() {
    scripting::WorldSessionService service;
    // No operation records a world name; guid and branch stay with the cells the live session
    // rewrites every frame.
    service.participants = [] {
        std::vector<scripting::WorldParticipant> out;
        for (const scripting::SyncPeer& peer : scripting::sync_session_tls().peers)
            out.push_back({peer.id, peer.name, static_cast<double>(peer.latency)});
        return out;
    };
    scripting::install_world_session_service(std::move(service));
}

// ---- Save hooks and scene ownership ------------------------------------------------------------

void install_engine_scene_service(ecs::World& world) {
    ecs::World* self = &world;
    scripting::SceneService service;
    service.trigger_on_before_save = [self] {
        const auto* resource = self->resource<scripting::ScriptingResource>();
        scripting::WorldScriptingContext* context = resource ? resource->context() : nullptr;
        if (context == nullptr) return;
        // A hook may add instances; the walk keeps to the ones there when the save began.
        std::vector<std::pair<std::int32_t, std::string>> due;
        for (const auto& record : context->instances.records)
            if (record.has_on_before_save && record.enabled)
                due.emplace_back(record.env_ref, record.name);
        for (const auto& [env_ref, name] : due)
            if (auto ran = scripting::call_hook_coroutine(*context, env_ref, "onBeforeSave", 0.0);
                !ran)
                VORN_WARN("[save] onBeforeSave of '{}' failed: {}", name, ran.error());
    };
    service.scene_owner_of = [self](const std::string& id) -> std::optional<std::string> {
        const auto* index = self->resource<EntityIdIndex>();
        if (index == nullptr) return std::nullopt;
        auto entity = index->lookup(id);
        if (!entity || !self->contains(*entity)) return std::nullopt;
        const auto* owner = self->get<components::identity::SceneOwner>(*entity);
        if (owner == nullptr || owner->scene.empty()) return std::nullopt;
        return owner->scene;
    };
    service.resolve_conflict = [self](const std::string& promise, const std::string&,
                                      const std::string&, const std::optional<std::string>&) {
        // Conflicted records exist only while a content sync runs against the live world.
        bool live = false;
        if (const auto* sync = self->resource<ContentSyncResource>()) {
            std::lock_guard lock(sync->registry->lock);
            live = !sync->registry->pipelines.empty();
        }
        scripting::resolve_promise(
            promise,
            scripting::ScriptValue(live ? "ERR:resolving a conflicted record is not built yet"
                                        : "ERR:no pending-write store \u2014 not in a live session"));
    };
    scripting::install_scene_service(std::move(service));
}

// ---- Component registration --------------------------------------------------------------------

void install_engine_component_hooks() {
    scripting::ComponentRegistrationHooks hooks;
    // The removal side of the projection travels with the unregister mutation itself.
    hooks.registered = [](lua_State* L, const std::string& name, const std::string& path) {
        scripting::queue_script_mutation(
            L, scripting::ScriptMutationCommand(scripting::ComponentProjectionSet{name, path}));
    };
    scripting::install_component_registration_hooks(std::move(hooks));
}

// ---- The library catalogue ---------------------------------------------------------------------

void install_engine_library_catalog(const LibraryCatalogEntries& entries) {
    auto shared = std::make_shared<const LibraryCatalogEntries>(entries);
    scripting::install_library_catalog({[shared] { return *shared; }});
}

// ---- Sign-in -----------------------------------------------------------------------------------

void install_engine_auth_service() {
    // The engine attests nothing beyond this: the credential stays as it is.
    scripting::install_auth_service({[](const std::string& token) {
        VORN_DEBUG("auth.bindToken: binding queued (token-present={})",
                   token.empty() ? "false" : "true");
    }});
}

// ---- GPU frame timings -------------------------------------------------------------------------

void install_engine_gpu_frame_provider() {
    scripting::set_gpu_frame_provider([] {
        scripting::GpuFrameReport out;
        std::optional<GpuFrameReport> report = gpu_frame_report();
        if (!report) return out;
        out.supported = report->supported;
        out.frame = static_cast<double>(report->frame);
        out.window_frames = report->window_frames;
        out.tick_ms = report->tick_ms;
        out.frame_span_ms = report->frame_span_ms;
        out.total_ms = report->total_ms;
        out.dropped_pairs = report->dropped_pairs;
        out.untimed_pairs = report->untimed_pairs;
        out.skipped_windows = report->skipped_windows;
        for (const GpuSpan& span : report->spans)
            out.spans.push_back({span.label, span.ms, span.min_ms, span.max_ms,
                                 static_cast<double>(span.count),
                                 static_cast<double>(span.frames), span.at_floor});
        return out;
    });
}

// ---- Resident meshes ---------------------------------------------------------------------------

void install_engine_compute_mesh_service() {
    scripting::ComputeMeshService service;
    // The hierarchy is built over the scripts' CPU meshes (`meshcpu`), which live on this
    // thread beside the slots.
    service.is_resident = [](const std::string& guid) {
        return scripting::codec::cpu_mesh_store().contains(guid);
    };
    service.build_bvh = build_script_bvh;
    scripting::install_compute_mesh_service(std::move(service));
}

// ---- The library store -------------------------------------------------------------------------

void install_engine_builtin_materializer(ecs::World& world,
                                         const std::shared_ptr<vfs::SceneVfs>& files) {
    ecs::World* self = &world;
    std::weak_ptr<vfs::SceneVfs> weak = files;
    scripting::BuiltinMaterializer materializer;
    materializer.write = [weak](const std::vector<scripting::BuiltinLibraryFile>& batch)
        -> Result<std::size_t> {
        auto held = weak.lock();
        if (!held) return make_error("the world's files are gone");
        std::size_t written = 0;
        for (const auto& file : batch) {
            const std::string path = "/vorn/source/libs/@builtin/" + file.path;
            if (auto status = held->write(path, vfs::Bytes(file.content.begin(), file.content.end()));
                !status)
                return make_error(path + ": " + status.error().message);
            ++written;
        }
        return written;
    };
    materializer.world_session_bound = [self] {
        const auto* init = self->resource<WorldInitConfigResource>();
        return init != nullptr && !init->config.offline && init->config.world_guid.has_value();
    };
    scripting::install_builtin_materializer(std::move(materializer));
}

// ---- World packs -------------------------------------------------------------------------------

std::string mounted_pack_provenance() {
    pack::SharedMountedPack mounted = pack::mounted_pack();
    if (!mounted) return "";
    const pack::PackHeader& header = mounted->header();
    nlohmann::json out = nlohmann::json::object();  // keys in byte order
    out["commit"] = pack::pack_source_field(header.source);
    out["keyId"] = header.key_id;
    out["source"] = pack::pack_source_kind(header.source);
    out["worldGuid"] = header.world_guid;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void install_engine_pack_service(ecs::World& world) {
    ecs::World* self = &world;
    scripting::PackService service;
    // The router opens, mounts and replays the pack, and settles the promise.
    service.open = [self](const std::string& promise, const std::string& path) {
        if (scripting::ScriptHost* host = scripting::world_script_host(*self))
            scripting::queue_script_mutation(
                *host, scripting::ScriptMutationCommand(scripting::PackOpen{promise, path}));
    };
    service.export_pack = [self](const std::string& promise,
                                 const scripting::PackService::ExportRequest&) {
        // Sealing walks the bound world's live content; a packed boot must not unseal its own
        // pack into a new one.
        std::string refusal;
        if (pack::mounted_pack())
            refusal = "a world booted from a pack cannot be exported; export from a live world "
                      "session";
        else if (const auto* client = self->resource<SpacetimeClientResource>();
                 client == nullptr ||
                 connection_state(*client).kind != live_session::ConnectionState::Kind::Connected)
            refusal = "exporting a pack needs a live world session (start with --world-guid)";
        else
            refusal = "sealing a live world into a pack is not built yet";
        scripting::resolve_promise(promise, scripting::ScriptValue("ERR:" + refusal));
    };
    service.mounted = mounted_pack_provenance;
    scripting::install_pack_service(std::move(service));
}

// ---- Landing published content ------------------------------------------------------------

std::string content_job_answer(const std::vector<scripting::ContentLeaf>& leaves,
                               const std::string& issuer,
                               const std::shared_ptr<vfs::SceneVfs>& files) {
    auto failed = [&](const std::string& error) {
        return nlohmann::json{{"error", error}, {"materialized", 0}, {"missing", leaves.size()}}
            .dump();
    };
    if (!files) return failed("vfs not initialised");
    auto store = open_content_store(issuer);
    if (!store) {
        VORN_ERROR("[builtin-blobs] failed to open content BlobStore for issuer {} \u2014 bulk "
                   "content load unavailable: {}",
                   issuer, store.error());
        return failed("content blob store unavailable");
    }
    std::vector<std::string> digests;
    for (const auto& leaf : leaves)
        digests.push_back(leaf.sha);
    std::size_t cached = 0, fetched = 0, materialized = 0;
    if (!digests.empty()) {
        if (auto summary = (*store)->fetch_many(digests)) {
            cached = summary->already_cached;
            fetched = summary->fetched;
        }
    }
    for (const auto& leaf : leaves) {
        auto bytes = (*store)->read_cached(leaf.sha);
        if (!bytes || !*bytes) continue;
        auto applied = files->apply_remote_asset(leaf.path, **bytes,
                                                 vfs::MetaIdentity{leaf.guid, leaf.sha},
                                                 vfs::RemoteApplySource::Checkout);
        if (!applied) continue;
        if (!leaf.refs.empty())
            (void)files->write_with_origin(vfs::refs_sidecar_path(leaf.path),
                                           vfs::Bytes(leaf.refs.begin(), leaf.refs.end()),
                                           vfs::WriteOrigin::Remote);
        ++materialized;
    }
    return nlohmann::json{{"cached", cached},
                          {"fetched", fetched},
                          {"materialized", materialized},
                          {"missing", leaves.size() - materialized}}
        .dump();
}

void install_engine_content_service(const std::shared_ptr<vfs::SceneVfs>& files) {
    scripting::ContentService service;
    // Only the content services this engine was configured with; "" is the mount's own.
    service.issuers = {"", content_issuer()};
    if (service.issuers.back() != kDefaultContentIssuer)
        service.issuers.push_back(kDefaultContentIssuer);
    std::weak_ptr<vfs::SceneVfs> weak = files;
    service.land = [weak](const std::string& promise, std::vector<scripting::ContentLeaf> leaves,
                          const std::string& issuer) {
        std::shared_ptr<AsyncRuntimeHandle> runtime = native_runtime_handle();
        if (!runtime) {
            scripting::resolve_promise(
                promise, scripting::ScriptValue(
                             R"({"error":"no runtime for content.materialize","materialized":0})"));
            return;
        }
        runtime->spawn([weak, promise, leaves = std::move(leaves), issuer] {
            scripting::post_async_success(promise,
                                          content_job_answer(leaves, issuer, weak.lock()));
        });
    };
    scripting::install_content_service(std::move(service));
}

void clear_script_services() {
    scripting::install_mcp_service({});
    scripting::install_world_session_service({});
    scripting::clear_scene_service();
    scripting::install_component_registration_hooks({});
    scripting::install_library_catalog({});
    scripting::clear_auth_service();
    scripting::set_gpu_frame_provider(nullptr);
    scripting::install_compute_mesh_service({});
    scripting::clear_builtin_materializer();
    scripting::clear_pack_service();
    scripting::clear_content_service();
    scripting::install_websocket_service({});
    scripting::install_model_import_service({});
}

}  // namespace

namespace {
struct ScriptThreadTasks {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};
ScriptThreadTasks& script_thread_tasks() {
    static auto* tasks = new ScriptThreadTasks();
    return *tasks;
}
}  // namespace

void post_to_script_thread(std::function<void()> task) {
    auto& queue = script_thread_tasks();
    std::lock_guard lock(queue.mutex);
    queue.tasks.push_back(std::move(task));
}

void run_script_thread_tasks() {
    std::deque<std::function<void()>> due;
    {
        auto& queue = script_thread_tasks();
        std::lock_guard lock(queue.mutex);
        due.swap(queue.tasks);
    }
    for (auto& task : due)
        task();
}

std::string library_asset_identity(const std::string& key) {
    if (key.starts_with("@")) return key;
    return "@builtin::" + (key.starts_with(".") ? key.substr(1) : key);
}

std::string library_file_format(const std::string& file) {
    const auto slash = file.rfind('/');
    const auto dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return {};
    return file.substr(dot + 1);
}

ScriptServiceWiring::ScriptServiceWiring(ScriptServiceWiring&& other) noexcept
    : world(std::exchange(other.world, nullptr)) {}

ScriptServiceWiring& ScriptServiceWiring::operator=(ScriptServiceWiring&& other) noexcept {
    if (this != &other) {
        release();
        world = std::exchange(other.world, nullptr);
    }
    return *this;
}

ScriptServiceWiring::~ScriptServiceWiring() {
    release();
}

void ScriptServiceWiring::release() {
    if (world != nullptr && t_serviced_world == world) {
        clear_script_services();
        t_serviced_world = nullptr;
    }
    world = nullptr;
}

void wire_script_services(EcsWorld& world, const std::shared_ptr<vfs::SceneVfs>& files,
                          const LibraryCatalogEntries& library) {
    ScriptServiceWiring wiring;
    wiring.world = &world.ecs();
    // Plumbing rather than state of the world: kept out of the construction's resource order.
    world.ecs().insert_resource(std::move(wiring));

    install_engine_mcp_service(world.ecs());
    install_engine_world_session();
    install_engine_scene_service(world.ecs());
    install_engine_component_hooks();
    install_engine_library_catalog(library);
    install_engine_auth_service();
    install_engine_gpu_frame_provider();
    install_engine_compute_mesh_service();
    install_engine_builtin_materializer(world.ecs(), files);
    install_engine_pack_service(world.ecs());
    install_engine_content_service(files);
    install_engine_websocket_service();
    install_engine_model_import_service();
    t_serviced_world = &world.ecs();
}

void process_mcp_call_requests(const std::shared_ptr<mcp::ToolRegistry>& registry) {
    auto& queues = mcp_call_queues();
    std::deque<McpCallRequest> requests;
    std::deque<McpCallResult> results;
    {
        std::lock_guard lock(queues.mutex);
        requests.swap(queues.requests);
        results.swap(queues.results);
    }
    std::shared_ptr<AsyncRuntimeHandle> runtime = native_runtime_handle();
    for (McpCallRequest& request : requests) {
        if (!runtime) {
            results.push_back({request.id, true,
                               "\"no async runtime is available for MCP calls\""});
            continue;
        }
        // A tool may need later frames (one that runs Luau is served by the frame's request
        // systems), so it runs on a worker and the frame goes on.
        runtime->spawn([registry, request = std::move(request)] {
            mcp::ToolResult outcome = registry->call_text(request.tool, request.arguments);
            store_mcp_call_result({request.id, outcome.is_error, std::move(outcome.content)});
        });
    }
    for (McpCallResult& result : results)
        scripting::complete_mcp_call(result.id, result.is_error, result.content);
}

ecs::Entry process_mcp_call_requests_entry(std::string label) {
    return ecs::system("process_mcp_call_requests", [label](ecs::World& world) {
        const double start = engine_clock_ms();
        std::shared_ptr<mcp::ToolRegistry> registry;
        if (const auto* server = world.resource<VornMcpServer>(); server && server->state)
            registry = server->state->registry;
        // Calls wait for the tools while the world has none.
        if (registry) process_mcp_call_requests(registry);
        if (const auto* profiler = world.resource<SystemProfiler>())
            warn_slow_system(*profiler, label, start);
    });
}

}  // namespace vorn::engine
