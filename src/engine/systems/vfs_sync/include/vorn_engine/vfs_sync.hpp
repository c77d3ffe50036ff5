#pragma once
// sync_vfs_snapshot: projects live engine state into the runtime view record that the scene
// VFS serves under /vorn/runtime. Each view is re-encoded only when its source changed since
// the previous run, and every view is formatted before the record's lock is taken, so server
// threads reading the views never wait on encoding.

#include "vorn_engine/scene_lighting.hpp"
#include "vorn_profiling/profiling.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
class VirtualResolver;
}  // namespace vorn::vfs
namespace vorn::scripting {
struct ComponentRegistry;
}
namespace vorn::engine::components::scripting {
struct ComponentErrors;
}

namespace vorn::engine {

struct ShaderRegistry;
class MaterialRegistry;
struct ModelStore;
struct AssetRegistry;

// The multiplayer session as the sync view shows it.
struct SnapshotPeer {
    std::uint64_t id = 0;
    std::string name;
    float latency_ms = 0.0f;
};
// One entry of the synced-entity table.
struct SnapshotSyncedEntity {
    std::string entity_id;
    std::uint64_t owner_peer_id = 0;
    std::uint64_t sync_id = 0;
    bool synced = false;
};
struct SnapshotSession {
    bool connected = false;
    std::optional<std::uint64_t> local_peer_id;
    double tick_rate = 0.0;
    std::vector<SnapshotPeer> peers;  // in the order the view lists them
    // In the order the view lists them; the table outlives a connection, and while it holds
    // entities the view stays up.
    std::vector<SnapshotSyncedEntity> synced_entities;
};

// What the system keeps between its runs.
struct SnapshotSyncState {
    std::optional<std::uint64_t> last_material_generation;
    std::vector<std::pair<std::string, std::string>> cached_sync_files;
    std::optional<std::string> cached_state_text;
    std::uint64_t last_log_generation = 0;
    bool had_component_errors = false;
    bool had_sync_files = false;
    bool had_runtime_assets = false;
    // The per-entity error texts last published.
    std::map<std::string, std::string> cached_component_errors;
};

// The sources of one run. A source counts only when present and changed since the previous
// run (on the first run every present source counts as changed).
struct SnapshotSources {
    const SceneLighting* lighting = nullptr;
    bool lighting_changed = false;
    const SkySettings* sky = nullptr;
    bool sky_changed = false;
    const scripting::ComponentRegistry* components = nullptr;
    bool components_changed = false;
    const ShaderRegistry* shaders = nullptr;
    bool shaders_changed = false;
    // Rebuilt when its generation differs from the one seen last.
    const MaterialRegistry* materials = nullptr;
    const ModelStore* models = nullptr;
    bool models_changed = false;
    const AssetRegistry* assets = nullptr;
    bool assets_changed = false;
    // Absent: no session (the sync view empties once when one ends).
    const SnapshotSession* session = nullptr;
    // The world's scene VFS, which the first run registers the development library's packages
    // with.
    vfs::SceneVfs* scene_vfs = nullptr;
    // The engine mode as scripts set it ("edit" while none was set).
    std::string engine_mode = "edit";
    // Entity id -> error text of every entity whose components hold errors; absent: not read.
    const std::map<std::string, std::string>* component_errors = nullptr;
};

// The errors of one entity, a line each in the entity's key order:
// "[<component>][lua|engine] <reference>: <message>", no newline after the last.
std::string component_errors_text(const components::scripting::ComponentErrors& errors);

// The STATE view: "mode: <edit|play>\nentities: <n>\nsync: <connected|disconnected>\n". The
// mode reads "edit" only while a session is connected and the engine mode is empty or "edit".
std::string state_view_text(std::string_view engine_mode, std::size_t entities, bool connected);

// The files of the sync view: "session", "peers" and "entities/<id>" per synced entity.
std::vector<std::pair<std::string, std::string>> sync_view_files(const SnapshotSession& session);

// The view texts as the record holds them: compact JSON, keys in byte order, floats widened
// to double and written in their shortest round-trip form, non-finite values as null.
std::string lighting_view_json(const SceneLighting& lighting);
std::string sky_view_json(const SkySettings& sky);

// One run. Without a resolver (no VFS yet) it only records its own duration under `label`.
// Each rebuilt view records a one-nanosecond sample under "<label>.tick.<view>".
void sync_vfs_snapshot(vfs::VirtualResolver* resolver, const SnapshotSources& sources,
                       SnapshotSyncState& state, const SystemProfiler* profiler,
                       const std::string& label);

}  // namespace vorn::engine
