#pragma once
// The two per-frame systems that carry the live session into the script runtime: the bound
// world's key/value data for runtime_data reads and listeners, and which world and branch
// world.guid() and world.branch() answer, with the scene VFS's two bind flags. Both recompute
// everything each frame and keep no state of their own.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn_scripting/ffi_callbacks/world_data_tables.hpp"

namespace ecs {
class Entry;
}  // namespace ecs

namespace vorn::engine {

struct WorldBinding;
struct WorldInitConfigResource;
struct SpacetimeClientResource;

// ---- The packed runtime-data store ---------------------------------------------------------

// Runtime data of a world booted from a world pack, kept on this machine instead of the
// database module: world data as namespace -> key -> value_json, user data as
// user id -> namespace -> key -> value_json.
struct PackedRuntimeData {
    std::map<std::string, std::map<std::string, std::string>> world;
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> user;
};
// One store per process; the pack boot opens it, runtime-data writes change it.
void open_packed_runtime_data(PackedRuntimeData data);
void close_packed_runtime_data();
bool packed_runtime_data_open();
// Runs `change` on the open store under its write lock; false when none is open. A change
// that throws leaves the store poisoned: later reads see it empty until it is opened again.
bool change_packed_runtime_data(const std::function<void(PackedRuntimeData&)>& change);

// ---- What the systems publish ---------------------------------------------------------------

struct RuntimeDataEntries {
    std::vector<scripting::SharedDataRow> world;
    std::vector<scripting::PlayerDataRow> user;
};
// The packed store's entries while it is open (sorted by their keys), else the session
// world's rows in the client cache while a session and a client exist, else nothing.
RuntimeDataEntries runtime_data_entries(const WorldBinding* session,
                                        const SpacetimeClientResource* client);

struct WorldIdentity {
    std::string guid;
    std::string branch;
    bool operator==(const WorldIdentity&) const = default;
};
struct BoundWorldReflection {
    std::optional<WorldIdentity> identity;
    bool workspace_read_only = false;
    bool world_not_bound = false;
};
// A pinned session is believed at once; a live one, or the world asked for at start-up, only
// once the world's registry row has reached the client cache.
BoundWorldReflection reflect_bound_world(const WorldBinding* session,
                                         const WorldInitConfigResource* init,
                                         const SpacetimeClientResource* client);

// pre_update, after seed_boot_mode: publishes the reflection to world.guid()/world.branch() and,
// once the script runtime holds the scene VFS, its two flags.
ecs::Entry reflect_world_identity_to_ffi_system();
// pre_update, after reflect_world_identity_to_ffi: publishes the runtime data and runs the
// change listeners.
ecs::Entry apply_runtime_data_cache_system();

}  // namespace vorn::engine
