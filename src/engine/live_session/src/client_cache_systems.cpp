#include "vorn_engine/client_cache_systems.hpp"

#include <ecs/schedule.hpp>
#include <ecs/system.hpp>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "vorn_engine/live_session.hpp"
#include "vorn_engine/pack_boot.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"
#include "vorn_scripting/mutation.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_startup/world_init_config.hpp"
#include "vorn_scripting/component_runtime.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::engine {

namespace {

struct PackedStore {
    std::shared_mutex mutex;
    std::optional<PackedRuntimeData> data;
    std::optional<std::filesystem::path> file;
    bool poisoned = false;
    // Read without the lock to choose the branch; the copy itself looks again under it.
    std::atomic<bool> open{false};
};

PackedStore& packed_store() {
    static auto* store = new PackedStore();
    return *store;
}

// Empty when the store closed after the caller saw it open, or a writer left it half-changed.
RuntimeDataEntries packed_entries() {
    RuntimeDataEntries out;
    auto& store = packed_store();
    std::shared_lock lock(store.mutex);
    if (store.poisoned || !store.data) return out;
    for (const auto& [name, keys] : store.data->world)
        for (const auto& [key, value] : keys)
            out.world.push_back({name, key, value});
    for (const auto& [user, spaces] : store.data->user)
        for (const auto& [name, keys] : spaces)
            for (const auto& [key, value] : keys)
                out.user.push_back({user, name, key, value});
    return out;
}

}  // namespace

void open_packed_runtime_data(PackedRuntimeData data, std::optional<std::filesystem::path> file) {
    auto& store = packed_store();
    std::unique_lock lock(store.mutex);
    store.data = std::move(data);
    store.file = std::move(file);
    store.poisoned = false;
    store.open = true;
}

void close_packed_runtime_data() {
    auto& store = packed_store();
    std::unique_lock lock(store.mutex);
    store.data.reset();
    store.file.reset();
    store.poisoned = false;
    store.open = false;
}

bool packed_runtime_data_open() {
    return packed_store().open;
}

bool change_packed_runtime_data(const std::function<void(PackedRuntimeData&)>& change) {
    auto& store = packed_store();
    std::unique_lock lock(store.mutex);
    if (!store.data) return false;
    try {
        change(*store.data);
    } catch (...) {
        store.poisoned = true;
        throw;
    }
    return true;
}

vorn::Result<void> write_packed_runtime_data(scripting::WorldDataOp op,
                                             const std::string& namespace_name,
                                             const std::string& key,
                                             const std::string& value_json) {
    auto& store = packed_store();
    std::unique_lock lock(store.mutex);
    if (store.poisoned) return vorn::make_error("runtime data store lock is poisoned");
    if (!store.data) return vorn::make_error("no packed runtime data store is open");
    // The change is made on a copy and taken only once the file holds it, so the data that
    // scripts read never runs ahead of what survives a restart.
    PackedRuntimeData next = *store.data;
    const std::string user(kPackedLocalUser);
    switch (op) {
        case scripting::WorldDataOp::SharedSet:
            next.world[namespace_name][key] = value_json;
            break;
        case scripting::WorldDataOp::SharedDelete:
            if (auto space = next.world.find(namespace_name); space != next.world.end()) {
                space->second.erase(key);
                if (space->second.empty()) next.world.erase(space);
            }
            break;
        case scripting::WorldDataOp::UserSet:
            next.user[user][namespace_name][key] = value_json;
            break;
        case scripting::WorldDataOp::UserDelete:
            if (auto spaces = next.user.find(user); spaces != next.user.end()) {
                if (auto space = spaces->second.find(namespace_name);
                    space != spaces->second.end()) {
                    space->second.erase(key);
                    if (space->second.empty()) spaces->second.erase(space);
                }
                if (spaces->second.empty()) next.user.erase(spaces);
            }
            break;
    }
    if (store.file)
        if (auto saved = save_packed_runtime_data(*store.file, next); !saved) return saved;
    store.data = std::move(next);
    return {};
}

RuntimeDataEntries runtime_data_entries(const WorldBinding* session,
                                        const SpacetimeClientResource* client) {
    if (packed_runtime_data_open()) return packed_entries();
    RuntimeDataEntries out;
    if (!session || !client) return out;
    auto live = connection_client(*client);
    if (!live) return out;
    const std::string guid = session->world_guid;
    // Two snapshots: each table is copied under the cache lock on its own.
    for (auto& row : live->all_world_data())
        if (row.world_guid == guid)
            out.world.push_back(
                {std::move(row.namespace_), std::move(row.key), std::move(row.value_json)});
    for (auto& row : live->all_world_user_data())
        if (row.world_guid == guid)
            out.user.push_back({std::move(row.pondrake_user_id), std::move(row.namespace_),
                                std::move(row.key), std::move(row.value_json)});
    return out;
}

BoundWorldReflection reflect_bound_world(const WorldBinding* session,
                                         const WorldInitConfigResource* init,
                                         const SpacetimeClientResource* client) {
    std::optional<WorldIdentity> candidate;
    bool authoritative = false;
    if (session) {
        candidate = WorldIdentity{session->world_guid, session->branch};
        authoritative = session->pinned_commit.has_value();
    } else if (init && init->config.world_guid) {
        candidate = WorldIdentity{*init->config.world_guid, init->config.branch};
    }

    BoundWorldReflection out;
    if (candidate && authoritative) {
        out.identity = candidate;
    } else if (candidate && client) {
        // The registry row is the engine's confirmation that the world exists.
        if (auto live = connection_client(*client); live && live->find_world_meta(candidate->guid))
            out.identity = candidate;
    }
    out.workspace_read_only = session && session->pinned_commit.has_value();
    out.world_not_bound = init && !init->config.offline && init->config.world_guid && !out.identity;
    return out;
}

ecs::Entry reflect_world_identity_to_ffi_system() {
    return ecs::system(
        "reflect_world_identity_to_ffi",
        [](ecs::OptionalRes<WorldBinding> session, ecs::OptionalRes<WorldInitConfigResource> init,
           ecs::OptionalRes<SpacetimeClientResource> client,
           ecs::OptionalRes<scripting::ScriptingResource> scripting) {
            BoundWorldReflection reflection =
                reflect_bound_world(session.get(), init.get(), client.get());
            auto vfs_of_world = scripting ? scripting->get().world_vfs() : nullptr;
            // Before the script runtime holds the VFS its flags are left alone.
            if (const auto& vfs = vfs_of_world) {
                vfs->read_only_workspace = reflection.workspace_read_only;
                vfs->world_unbound = reflection.world_not_bound;
            }
            if (!reflection.identity) {
                scripting::set_ffi_world_guid(std::nullopt);
                scripting::set_ffi_world_branch(std::nullopt);
                return;
            }
            scripting::set_ffi_world_guid(reflection.identity->guid);
            scripting::set_ffi_world_branch(reflection.identity->branch);
        });
}

ecs::Entry apply_runtime_data_cache_system() {
    return ecs::system(
        "apply_runtime_data_cache", [](ecs::OptionalRes<WorldBinding> session,
                                       ecs::OptionalRes<SpacetimeClientResource> client) {
            RuntimeDataEntries entries = runtime_data_entries(session.get(), client.get());
            scripting::apply_world_data_rows(entries.world, entries.user);
            scripting::dispatch_world_data_changes();
        });
}

}  // namespace vorn::engine
