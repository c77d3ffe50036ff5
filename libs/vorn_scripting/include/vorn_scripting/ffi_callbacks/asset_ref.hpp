#pragma once
// Asset values at the Luau boundary: asset type expressions (`AssetRef<material>`,
// `AssetRef<bundle|mesh>`, `AssetRef<*>`, `Resource<texture>`) and the coercion of loose asset
// names (GUIDs, library identities, paths, envelopes) into AssetRef envelopes in place.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

struct lua_State;

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

// Succeeds when the value at idx is accepted; the value may then have been replaced in place
// by the canonical AssetRef envelope. Never raises.
Result<void> check_asset_type_expr(lua_State* L, int idx, std::string_view type,
                                   std::string_view label, bool allow_nil);

// Resolves the value at idx as an asset (of kind when given) and replaces it in place by its
// envelope; on failure the slot keeps its value and the error says why.
Result<void> coerce_asset_ref(lua_State* L, int idx, std::optional<std::string_view> kind);

// Family names expand to file types ("model" -> glb, gltf, fbx, obj); others stand for themselves.
void expand_asset_family(std::string_view name, std::vector<std::string>& out);

}  // namespace vorn::scripting

namespace vorn::scripting {

// The result of resolving an asset text.
struct ResolvedAsset {
    std::string guid;
    std::string identity;
    std::string path;
    std::string type;
    bool operator==(const ResolvedAsset&) const = default;
};

// Resolves a GUID, identity or path as an asset (of required_type when given).
std::optional<ResolvedAsset> resolve_asset_source_path(
    vfs::SceneVfs* vfs, std::string_view text, std::optional<std::string_view> required_type);
// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool is_uuid_text(std::string_view text);

// GUIDs of meshes created at run time by the mesh bindings (thread-local).
void runtime_mesh_insert(const std::string& guid);
void runtime_mesh_remove(const std::string& guid);
bool runtime_mesh_contains(std::string_view guid);

// Pushes the envelope {__ref, type, name, guid, identity, path, primary} of asset.
void push_asset_ref_handle(lua_State* L, const ResolvedAsset& asset);
// Replaces the envelope on top by the library's proxy (`__build_asset_ref_proxy`) or gives it
// the native metatable.
void attach_asset_ref_metatable(lua_State* L);
// The last non-empty segment of an identity split at '.', '/' and ':'.
std::string asset_name_from_identity(std::string_view identity);

}  // namespace vorn::scripting
