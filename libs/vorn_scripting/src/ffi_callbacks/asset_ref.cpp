#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"

#include "vorn_scripting/cstr.hpp"

#include <luau/api.h>

#include <fmt/format.h>

#include <unordered_set>

namespace vorn::scripting {

namespace {

std::unordered_set<std::string>& runtime_meshes() {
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

int asset_ref_read_bytes(lua_State* L) {
    // Without a published VFS there is nothing to read.
    lua_pushnil(L);
    return 1;
}

int asset_ref_exists(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

int asset_ref_index(lua_State* L) {
    auto key = luau_read_string(L, 2);
    if (!key) {
        lua_pushnil(L);
        return 1;
    }
    if (*key == "getSource" || *key == "getBytes" || *key == "getText") {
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

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

void runtime_mesh_insert(const std::string& guid) { runtime_meshes().insert(guid); }
void runtime_mesh_remove(const std::string& guid) { runtime_meshes().erase(guid); }
bool runtime_mesh_contains(std::string_view guid) { return runtime_meshes().count(std::string(guid)) > 0; }

std::optional<ResolvedAsset> resolve_asset_source_path(std::string_view, std::optional<std::string_view>) {
    // Resolution needs the world's VFS, which is not published to the script runtime yet.
    return std::nullopt;
}

std::string asset_name_from_identity(std::string_view identity) {
    std::string_view last;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= identity.size(); ++i) {
        if (i == identity.size() || identity[i] == '.' || identity[i] == '/' || identity[i] == ':') {
            if (i > start) last = identity.substr(start, i - start);
            start = i + 1;
        }
    }
    return std::string(last);
}

void attach_asset_ref_metatable(lua_State* L) {
    if (lua_getglobal(L, "__build_asset_ref_proxy") == LUA_TFUNCTION) {
        lua_pushvalue(L, -2);
        if (lua_pcall(L, 1, 1, 0) == LUA_OK) {
            lua_replace(L, -2);
            return;
        }
    }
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
    set("primary", asset.path);
    attach_asset_ref_metatable(L);
}

std::optional<std::string> coerce_asset_ref(lua_State* L, int idx, std::optional<std::string_view> kind) {
    idx = lua_absindex(L, idx);
    auto text = asset_text_of(L, idx);
    if (!text) return text.error();
    auto resolved = resolve_asset_source_path(*text, kind);
    if (!resolved && is_uuid_text(*text) && (!kind || *kind == "mesh") && runtime_mesh_contains(*text))
        resolved = ResolvedAsset{*text, *text, "", "mesh"};
    if (!resolved) {
        if (kind) return fmt::format("asset: '{}' not found as type '{}'", *text, *kind);
        return fmt::format("asset: '{}' does not resolve to any registered asset", *text);
    }
    push_asset_ref_handle(L, *resolved);
    lua_replace(L, idx);
    return std::nullopt;
}

}  // namespace vorn::scripting
