/*
 * Turns a script value that names an asset into a handle table with its guid, identity, type and
 * paths. coerce_asset_ref extracts the text, resolves it, notes the dependency for the running
 * instance and replaces the stack slot with the handle. Meshes that exist only at runtime are
 * recognised through a per-thread guid set or a GPU mesh query. The handle gets its behaviour from
 * a script-defined proxy builder or, failing that, from a native __index that reads contents and
 * side-file data on demand.
 */
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_luau/luau_vm.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/engine_callbacks/mesh_callbacks.hpp"
#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <unordered_set>

namespace vorn::scripting {

namespace {

std::unordered_set<std::string>& runtime_meshes() {
    // Each thread has its own set, so a guid inserted on one thread is not found from another.
    thread_local std::unordered_set<std::string> meshes;
    return meshes;
}

// The text an asset value names: a table's first non-empty "__ref", "guid", "identity" or
// "path"; a string itself.
Result<std::string> asset_text_of(lua_State* L, int idx) {
    int type = lua_type(L, idx);
    if (type == LUA_TTABLE) {
        for (const char* field : {"__ref", "guid", "identity", "path"}) {
            int top = lua_gettop(L);
            std::optional<std::string> text;
            // Fields that are not strings, or are empty, fall through to the next name: { guid =
            // "", path = "a/b" } yields "a/b". The text is copied out before the stack is reset.
            if (lua_getfield(L, idx, field) == LUA_TSTRING) text = luau_read_string(L, -1);
            lua_settop(L, top);
            if (text && !text->empty()) return *text;
        }
        return make_error("AssetRef coercion: handle table lacks guid/identity/path");
    }
    if (type == LUA_TSTRING) {
        auto text = luau_read_string(L, idx);
        if (!text) return make_error("AssetRef coercion: string value missing");
        return *text;
    }
    return make_error("AssetRef coercion: value must be a string or AssetRef handle");
}

// The envelope's "path" when it is a non-empty string.
std::optional<std::string> envelope_path(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    std::optional<std::string> path;
    // The raw read bypasses the handle's own __index.
    if (lua_rawgetfield(L, idx, "path") == LUA_TSTRING) path = luau_read_string(L, -1);
    lua_pop(L, 1);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

std::optional<vfs::Bytes> read_envelope_bytes(lua_State* L) {
    auto path = envelope_path(L, 1);
    auto vfs = scene_vfs(L);
    if (!path || !vfs) return std::nullopt;
    auto bytes = vfs->try_read(*path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

int asset_ref_read_bytes(lua_State* L) {
    auto bytes = read_envelope_bytes(L);
    if (!bytes) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return 1;
}

int asset_ref_exists(lua_State* L) {
    // Answers by reading the whole file and discarding the bytes, so true means the path could be
    // read, and an empty file still counts.
    lua_pushboolean(L, read_envelope_bytes(L).has_value());
    return 1;
}

// The envelope's side-file identity, or nil on any failure.
void push_asset_ref_meta(lua_State* L) {
    auto path = envelope_path(L, 1);
    auto vfs = scene_vfs(L);
    std::optional<vfs::MetaSidecar> meta;
    if (path && vfs) {
        if (auto text = vfs::read_local_side_file(*vfs, vfs::meta_sidecar_path(*path)))
            meta = vfs::parse_meta_sidecar(*text);
    }
    if (!meta) {
        lua_pushnil(L);
        return;
    }
    // The guid and checksum come from the side file, while type, identity and path are copied raw
    // from the handle. Nothing is cached, so each access to meta reads the side file again.
    lua_createtable(L, 0, 5);
    auto set = [&](const char* field, std::string_view value) {
        auto text = cstring_or_empty_logged(value);
        lua_pushlstring(L, text.data(), text.size());
        lua_setfield(L, -2, field);
    };
    set("guid", meta->guid);
    set("checksum", meta->checksum);
    for (const char* field : {"type", "identity", "path"}) {
        lua_rawgetfield(L, 1, field);
        lua_setfield(L, -2, field);
    }
}

// Luau calls this only for keys absent from the handle table, so stored fields such as path never
// reach it. Unknown keys give nil.
int asset_ref_index(lua_State* L) {
    auto key = luau_read_string(L, 2);
    if (!key) {
        lua_pushnil(L);
        return 1;
    }
    if (*key == "meta") {
        push_asset_ref_meta(L);
        return 1;
    }
    if (*key == "getSource" || *key == "getBytes" || *key == "getText") {
        // Luau keeps the debug name as a pointer without copying it, so it must outlive the local
        // key string.
        lua_pushcfunction(L, asset_ref_read_bytes, stable_debug_name(*key));
        return 1;
    }
    if (*key == "exists") {
        lua_pushcfunction(L, asset_ref_exists, "exists");
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

}  // namespace

void runtime_mesh_insert(const std::string& guid) {
    runtime_meshes().insert(guid);
}
void runtime_mesh_remove(const std::string& guid) {
    runtime_meshes().erase(guid);
}
bool runtime_mesh_contains(std::string_view guid) {
    return runtime_meshes().count(std::string(guid)) > 0;
}

// Picks the last non-empty segment: "props/chair/" gives "chair", because the empty piece after
// the final slash is skipped. Text with no segments gives an empty name.
std::string asset_name_from_identity(std::string_view identity) {
    std::string_view last;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= identity.size(); ++i) {
        // The loop runs one step past the end to close the final segment; testing the size first
        // keeps the index in range.
        if (i == identity.size() || identity[i] == '.' || identity[i] == '/' ||
            identity[i] == ':') {
            if (i > start) last = identity.substr(start, i - start);
            start = i + 1;
        }
    }
    return std::string(last);
}

// Expects the handle on top of the stack and leaves one value there: the proxy returned by the
// builder, or the same table with the native metatable.
void attach_asset_ref_metatable(lua_State* L) {
    if (lua_getglobal(L, "__build_asset_ref_proxy") == LUA_TFUNCTION) {
        lua_pushvalue(L, -2);
        if (vorn::luau::guarded_pcall(L, 1, 1, 0) == LUA_OK) {
            lua_replace(L, -2);
            return;
        }
    }
    // Drops either the global that was not a function or the error from the failed call, so the
    // handle is on top again.
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, asset_ref_index, "__index");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
}

void push_asset_ref_handle(lua_State* L, const ResolvedAsset& asset) {
    lua_createtable(L, 0, 7);
    auto set = [&](const char* field, std::string_view value) {
        auto text = cstring_or_empty_logged(value);
        lua_pushlstring(L, text.data(), text.size());
        lua_setfield(L, -2, field);
    };
    set("__ref", asset.guid);
    set("type", asset.type);
    set("name", asset_name_from_identity(asset.identity));
    set("guid", asset.guid);
    set("identity", asset.identity);
    set("path", asset.path);
    // Falls back to the asset's own path when there is no scene VFS or no module source is
    // located.
    std::string primary = asset.path;
    if (!asset.path.empty()) {
        if (auto vfs = scene_vfs(L)) {
            if (auto source = vfs::locate_module_source(*vfs, asset.path))
                primary = std::move(*source);
        }
    }
    set("primary", primary);
    attach_asset_ref_metatable(L);
}

Result<void> coerce_asset_ref(lua_State* L, int idx, std::optional<std::string_view> kind) {
    // Made absolute because the handle is pushed before the final lua_replace, when a negative
    // index would point to a different slot.
    idx = lua_absindex(L, idx);
    auto text = asset_text_of(L, idx);
    if (!text) return make_error(text.error());
    auto world_vfs = scene_vfs(L);
    auto resolved = resolve_asset_source_path(world_vfs.get(), *text, kind);
    // Applies only after normal resolution fails, and only to uuid text with no kind or kind
    // "mesh"; asking for another kind reports the asset as not found. The local set is tried
    // before the GPU query.
    if (!resolved && is_uuid_text(*text) && (!kind || *kind == "mesh") &&
        (runtime_mesh_contains(*text) || vtable_gpu_mesh_exists(L, *text)))
        resolved = ResolvedAsset{*text, *text, "", "mesh"};
    if (!resolved) {
        if (kind)
            return make_error(fmt::format("asset: '{}' not found as type '{}'", *text, *kind));
        return make_error(
            fmt::format("asset: '{}' does not resolve to any registered asset", *text));
    }
    // Outside a running instance there is nothing to attach the dependency to, so tracking is
    // skipped and coercion still succeeds.
    if (const auto& running = current_instance(L))
        track_asset_dependencies(world_vfs.get(), running->instance_id, resolved->type,
                                 resolved->identity, resolved->guid);
    push_asset_ref_handle(L, *resolved);
    // Earlier error returns come before this, so a failed coercion leaves the caller's original
    // value in its slot.
    lua_replace(L, idx);
    return {};
}

}  // namespace vorn::scripting
