/*
 * Ties the engine world to the content sync library in both directions. A start request checks the
 * live session on the calling side, then opens a pipeline on the session's runtime, which hooks
 * its remote lookup and pending store into the world's one outgoing sync. Each frame the system
 * turns waiting scripts into tickets, gives the outgoing sync the current session or none, and
 * settles the promises whose tickets came back. Failed requests answer their promise with a text
 * that starts with "ERR:".
 */
#include <vorn_scripting/component_runtime.hpp>
#include "vorn_engine/content_sync.hpp"

#include <cstdlib>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_installer/data_root.hpp"
#include "vorn_live_session/content_wait.hpp"
#include "vorn_log/data_dir.hpp"
#include "vorn_log/log.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/manifest_support.hpp"
#include "vorn_vfs/outgoing_waiters.hpp"

namespace vorn::engine {

namespace {

// A cache directory that was resolved explicitly wins; otherwise the folder is derived from the
// data root, or from no root at all when the data directories cannot be resolved.
std::filesystem::path default_blob_cache_dir() {
    auto dirs = installer::resolve_data_dirs();
    if (dirs && dirs->blob_cache_dir) return *dirs->blob_cache_dir;
    const std::filesystem::path folder =
        vfs::blob_cache_dir(dirs ? std::optional(dirs->data_root) : std::nullopt);
    // Without a per-user folder the cache lies beside the engine's other data.
    return folder.is_relative() ? vorn::log::resolve_data_path(folder.string()) : folder;
}

struct Identity {
    std::string world_guid;
    std::string branch;
};

// A non-empty GUID in the binding beats the configured one, but the branch comes from the
// configuration in both cases, with "main" for an empty or absent one. Nullopt means that no GUID
// is known.
std::optional<Identity> world_identity(const ecs::World& world) {
    const auto* init = world.resource<WorldInitConfigResource>();
    const std::string branch = init && !init->config.branch.empty() ? init->config.branch : "main";
    if (const auto* binding = world.resource<WorldBinding>();
        binding && !binding->world_guid.empty())
        return Identity{binding->world_guid, branch};
    if (init && init->config.world_guid && !init->config.world_guid->empty())
        return Identity{*init->config.world_guid, branch};
    return std::nullopt;
}

}  // namespace

void insert_content_sync_resource(ecs::World& world, std::shared_ptr<vfs::SceneVfs> vfs) {
    ContentSyncResource sync;
    // Without a VFS the outgoing half stays null: the frame system then returns early, and the
    // first start request builds it from the world's scene.
    if (vfs)
        sync.outgoing = std::make_shared<content_sync::OutgoingSync>(std::move(vfs), sync.options);
    world.insert_resource(std::move(sync));
}

void request_await_content_ready(ecs::World& world, const std::string& promise) {
    const auto* resource = world.resource<SpacetimeClientResource>();
    auto client = resource ? connection_client(*resource) : nullptr;
    auto identity = world_identity(world);
    if (!resource || !resource->runtime || !client || !identity) {
        scripting::post_async_success(promise, "ERR:no live session or no bound world");
        return;
    }
    live_session::ContentWaitInputs inputs;
    inputs.world_guid = identity->world_guid;
    inputs.branch = identity->branch;
    // The library's files join the world's VFS on the first frame that has one; the world
    // keeps no registration counters of its own.
    inputs.library_registered = [] { return builtin_library_materialised(); };
    // The task owns copies of all it needs and does not reach back into the world, which goes on
    // changing while the wait runs.
    resource->runtime->spawn([client, inputs, promise] {
        scripting::post_async_success(promise,
                                      live_session::await_content_ready_answer(*client, inputs));
    });
}

void request_start_content_sync(ecs::World& world, const std::string& promise,
                                const std::string& world_guid, const std::string& branch_arg) {
    // Captures by reference, so it must not be carried into the spawned task, which can outlive
    // this call; the task posts its own errors.
    auto refuse = [&](const std::string& why) {
        scripting::post_async_success(promise, "ERR:" + why);
    };
    const auto* resource = world.resource<SpacetimeClientResource>();
    if (!resource) return refuse("spacetime_client resource missing");
    auto client = connection_client(*resource);
    if (!client ||
        connection_state(*resource).kind != live_session::ConnectionState::Kind::Connected)
        return refuse("SpacetimeClient unavailable (not connected)");
    auto scene = scripting::world_scene_vfs(world);
    if (!scene) return refuse("VfsResource missing");
    content_sync::PipelineOptions options;
    options.world_guid = world_guid;
    options.branch = branch_arg.empty() ? "main" : branch_arg;
    options.blob_cache_dir = default_blob_cache_dir();
    const char* env = std::getenv("VORN_BLOB_CACHE_DIR");
    options.cache_root = env ? std::filesystem::path(env) : options.blob_cache_dir;
    // What the world installed from the shared library may be held only there.
    options.fallback_blobs = public_content_provider();
    if (!resource->runtime) return refuse("SpacetimeClientResource has no async runtime handle");
    auto* sync = world.resource_mut<ContentSyncResource>();
    // The resource is moved into the world, so the pointer has to be fetched again to reach the
    // stored one.
    if (!sync) {
        world.insert_resource(ContentSyncResource{});
        sync = world.resource_mut<ContentSyncResource>();
    }
    // An existing outgoing sync is kept, because the tickets in waiting_promises were issued by
    // it.
    if (!sync->outgoing)
        sync->outgoing = std::make_shared<content_sync::OutgoingSync>(scene, sync->options);
    // Held weakly so that a start still under way does not keep the outgoing sync alive once the
    // world has dropped it.
    std::weak_ptr<content_sync::OutgoingSync> outgoing = sync->outgoing;
    resource->runtime->spawn(
        [registry = sync->registry, outgoing, options, client, scene, promise] {
            auto started = content_sync::ContentSyncPipeline::start(options, client, scene);
            if (!started) {
                scripting::post_async_success(promise, "ERR:" + started.error());
                return;
            }
            std::shared_ptr<content_sync::ContentSyncPipeline> pipeline = *started;
            if (auto out = outgoing.lock()) {
                std::weak_ptr<content_sync::ContentSyncPipeline> weak = pipeline;
                // A strong pointer here would keep a replaced pipeline alive through the outgoing
                // sync. Once the pipeline is gone, the lookup reports every path as known
                // remotely.
                out->set_remote_lookup([weak](const std::string& path) {
                    auto p = weak.lock();
                    return !p || p->known_remotely(path);
                });
                out->set_pending_store(pipeline->pending_store());
            }
            {
                // Starts can finish on different runtime threads, hence the lock. If the registry
                // held the last reference to the earlier pipeline, that one is destroyed with the
                // lock held, so its destructor must not take it.
                std::lock_guard guard(registry->lock);
                // A later start for the same world replaces the earlier pipeline.
                registry->pipelines[options.world_guid] = pipeline;
            }
            scripting::post_async_success(promise, "ok");
        });
}

ecs::Entry broadcast_vfs_changes_entry() {
    return ecs::system("broadcast_vfs_changes", [](ecs::World& world) {
        ProfileScope timing(world.resource<SystemProfiler>(),
                            "system.schedule.post_logic.broadcast_vfs_changes");
        auto* sync = world.resource_mut<ContentSyncResource>();
        if (!sync || !sync->outgoing) return;
        content_sync::OutgoingSync& outgoing = *sync->outgoing;
        for (vfs::OutgoingWaiter& waiter : vfs::take_outgoing_waiters(outgoing.vfs()))
            sync->waiting_promises[outgoing.add_ticket()] = std::move(waiter.promise);
        // Stays empty unless runtime, identity, connection and client are all there. The outgoing
        // sync is called even so, and learns from the two flags whether the world is offline and
        // whether it has an identity.
        std::optional<content_sync::OutgoingSession> session;
        const auto* resource = world.resource<SpacetimeClientResource>();
        auto identity = world_identity(world);
        if (resource && identity && resource->runtime &&
            connection_state(*resource).kind == live_session::ConnectionState::Kind::Connected)
            if (auto client = connection_client(*resource))
                session =
                    content_sync::OutgoingSession{client, identity->world_guid, identity->branch};
        const auto* init = world.resource<WorldInitConfigResource>();
        const bool offline = init && init->config.offline;
        for (auto& [ticket, answer] : outgoing.frame(session, offline, identity.has_value())) {
            auto waiting = sync->waiting_promises.find(ticket);
            if (waiting == sync->waiting_promises.end()) continue;
            // The promise text lives in the map entry, so the entry is erased only after the post;
            // erasing it keeps the promise from being settled twice.
            scripting::post_async_success(waiting->second, answer);
            sync->waiting_promises.erase(waiting);
        }
    });
}

}  // namespace vorn::engine
