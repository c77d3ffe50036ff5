#pragma once
// Asset names as scripts write them, resolved against the world: the per-kind lookup of a bare
// name, shader sources, the cached resolution of any asset text into a ResolvedAsset (declared
// with the AssetRef envelope), and the record of which instance fields use which assets and
// which assets each instance depends on.

#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

// ---- Lookup by kind ----

struct AssetByKind {
    std::string identity;
    std::string reference;
    bool operator==(const AssetByKind&) const = default;
};

// Each lookup below reads the world's VFS it is handed (the script's `scene_vfs(L)`); without
// one only the engine's own registries answer.

// Whether an asset of the kind ("shader", "mesh", "model", "component", "module", "bundle",
// "material") exists under the name, with its identity and reference.
std::optional<AssetByKind> resolve_asset_by_kind(vfs::SceneVfs* vfs, std::string_view name,
                                                 std::string_view kind);
// The index key of the name's require resolution, else the name-based asset GUID.
std::string asset_reference_for_name(vfs::SceneVfs* vfs, std::string_view name);
// The text of a shader file or shader folder, by path or asset name.
std::optional<std::string> lookup_shader_source(vfs::SceneVfs* vfs, std::string_view name);
std::optional<std::string> shader_source_candidates(vfs::SceneVfs& vfs, std::string_view path);

// Leaf names without a required type are tried as these kinds, in this order.
const std::vector<std::string>& default_asset_kind_order();

// The uncached resolution of a GUID or identity text.
std::optional<ResolvedAsset> resolve_asset_identity(vfs::SceneVfs* vfs, std::string_view text,
                                                    std::optional<std::string_view> required_type);

// ---- Registries the kind lookup reads (filled by the render side and the module mounts) ----

// Asset names the engine registered as meshes or models (thread-local).
void register_asset_registration(const std::string& name);
void remove_asset_registration(std::string_view name);
bool has_asset_registration(std::string_view name);
// Library module sources: (path, source) pairs into the module-source map and the require-path
// map (thread-local).
void register_module_sources(const std::vector<std::pair<std::string, std::string>>& sources);
bool has_module_source(std::string_view path);
// A module source that is gone: no longer known under the path.
void forget_module_source(std::string_view path);
void clear_module_sources();

// ---- Asset field bindings and dependencies ----

struct AssetDependency {
    std::string guid;
    std::string type;
    std::string identity;
    std::string path;
    bool operator==(const AssetDependency&) const = default;
};

struct RuntimeAssetUsage {
    std::string guid;
    std::string type;
    std::string identity;
    std::string path;
    std::optional<std::string> materialized_path;
    std::uint64_t users = 0;
};

using InstanceField = std::pair<std::string, std::string>;  // (instance id, field name)

// Records that the instance's field now holds the asset text (empty clears the field) and
// tracks the asset's dependencies for the instance.
void bind_asset_field(vfs::SceneVfs* vfs, const std::string& instance_id,
                      const std::string& field, const std::string& asset);
// Adds the asset and everything it references (asset references and components, followed
// through the .refs side files) to the owner's set; a first user of a non-text asset copies
// its bytes into the in-memory layer.
void track_asset_dependencies(vfs::SceneVfs* vfs, const std::string& owner,
                              const std::string& type, const std::string& identity,
                              const std::string& guid);

std::optional<std::string> asset_field_binding(const std::string& instance_id,
                                               const std::string& field);
std::vector<InstanceField> asset_field_users(const std::string& asset);
std::vector<std::string> instance_asset_guids(const std::string& owner);
std::optional<RuntimeAssetUsage> runtime_asset_usage(const std::string& guid);
std::vector<RuntimeAssetUsage> runtime_asset_usage_snapshot();
// Read and cleared by the snapshot system that publishes the runtime assets view.
bool take_runtime_assets_dirty();
// Empties every table of this thread (world teardown).
void clear_asset_tracking();

}  // namespace vorn::scripting
