/*
 * Implements the file functions and world lifecycle signals that scripts call. Read, exists and
 * write resolve their argument to a full path, turn sidecar files away and then go to the scene
 * VFS; read tries the trusted sources before that. The lifecycle calls queue a mutation and return
 * a promise id. Problems this code detects come back as return values (nil, false, or false with a
 * message), not as raised errors.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/world_lifecycle_api.hpp"

#include <luau/api.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/commands/world.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/trusted_slots.hpp"

namespace vorn::scripting {
namespace {

constexpr std::string_view kTrustedPrefix = "/vorn/trusted/";

// ---- world.markReady / markUnloading -------------------------------------------------------

int queue_lifecycle_signal(lua_State* L, bool unloading) {
    // The same id goes into the queued mutation and back to the script, which ties the promise to
    // that signal.
    std::string id = create_promise();
    if (unloading) {
        queue_script_mutation(L, WorldMarkUnloading{id});
    } else {
        queue_script_mutation(L, WorldMarkReady{id});
    }
    lua_pushlstring(L, id.data(), id.size());
    return 1;
}

// ---- vfs.read / vfs.exists --------------------------------------------------------------------

// Text of a string (or number) argument, cut at its first NUL.
std::optional<std::string> path_text(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    std::string out(text, length);
    if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    return out;
}

// Anything but a table with a string "root" field falls back to "/source/". The text is copied
// before the pop, while the Lua string is still on the stack.
std::string root_option(lua_State* L, int index) {
    std::string root = "/source/";
    if (lua_type(L, index) == LUA_TTABLE) {
        lua_getfield(L, index, "root");
        if (lua_type(L, -1) == LUA_TSTRING) root = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    return root;
}

bool is_sidecar_path(std::string_view path) {
    // Only the last segment counts: "/source/a.png.meta" is a sidecar, "/source/x.meta/a.png" is
    // not. Without a slash find_last_of gives npos, which wraps to 0 when 1 is added, so the whole
    // path is tested.
    std::string_view last = path.substr(path.find_last_of('/') + 1);
    return last.ends_with(".meta") || last.ends_with(".refs");
}

void push_bytes(lua_State* L, const std::vector<std::uint8_t>& bytes) {
    // An empty file has no storage to point at; Luau reads its pointer even for 0 bytes.
    const char* data = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
    lua_pushlstring(L, data, bytes.size());
}

}  // namespace

// A missing path, a sidecar, an absent VFS and a failed read all return plain nil, so the caller
// cannot tell them apart.
int vfs_read(lua_State* L) {
    auto text = path_text(L, 1);
    if (!text) {
        lua_pushnil(L);
        return 1;
    }
    std::string path = resolve_vfs_path_arg(*text, root_option(L, 2));
    if (is_sidecar_path(path)) {
        lua_pushnil(L);
        return 1;
    }
    // The trusted sources are only ever served to the trusted VM.
    if (path.starts_with(kTrustedPrefix) && is_trusted_state(L)) {
        // The source is looked up by what follows the prefix: "/vorn/trusted/a/b.luau" asks for
        // "a/b.luau". If none is found, the read goes on to the scene VFS.
        if (auto source = trusted_source(L, std::string_view(path).substr(kTrustedPrefix.size()))) {
            lua_pushlstring(L, source->data(), source->size());
            return 1;
        }
    }
    auto scene = scene_vfs(L);
    if (!scene) {
        lua_pushnil(L);
        return 1;
    }
    auto bytes = scene->try_read(path);
    if (!bytes) {
        lua_pushnil(L);
        return 1;
    }
    push_bytes(L, *bytes);
    return 1;
}

int vfs_exists(lua_State* L) {
    auto text = path_text(L, 1);
    if (!text) {
        lua_pushboolean(L, 0);
        return 1;
    }
    std::string path = resolve_vfs_path_arg(*text, root_option(L, 2));
    auto scene = scene_vfs(L);
    // The order protects the dereference: without a scene the chain stops before exists() and the
    // answer is false.
    lua_pushboolean(L, !is_sidecar_path(path) && scene && scene->exists(path));
    return 1;
}

namespace {

std::optional<std::string> text_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<std::string> out;
    if (lua_type(L, -1) == LUA_TSTRING) out = std::string(lua_tostring(L, -1));
    lua_pop(L, 1);
    return out;
}

// Asset references cannot be written as files yet; each kind says where its edits go instead.
std::string asset_ref_refusal(lua_State* L, int table) {
    // "__ref" wins over "guid" when a table has both. The guid and type checks come before the
    // kinds, because those messages dereference both values.
    auto guid = text_field(L, table, "__ref");
    if (!guid) guid = text_field(L, table, "guid");
    if (!guid) return "content table is not an AssetRef (no `__ref` / `guid` field)";
    auto type = text_field(L, table, "type");
    if (!type) return "AssetRef table is missing a `type` field (e.g. `\"material\"`)";
    const std::string name = text_field(L, table, "name").value_or("");
    if (*type == "material")
        return "vfs.write of material AssetRef `" + name + "` (guid " + *guid +
               ") is not supported — material edits persist automatically in edit mode "
               "(mutations write through to the source `mat.yaml`); there is no manual "
               "serialize-to-path API. Edit the material via its setters in edit mode and the "
               "change is saved in place.";
    if (*type == "mesh")
        return "vfs.write of mesh AssetRef `" + name +
               "` not yet supported — a GLB serializer is pending (see follow-up issue)";
    if (*type == "rendertexture" || *type == "render_texture" || *type == "texture")
        return "vfs.write of " + *type + " AssetRef `" + name +
               "` not yet supported — render-texture readback is async; use "
               "`renderer.texture.capture` then `texture.encode` then `vfs.write` for now";
    return "vfs.write of AssetRef kind `" + *type + "` is not implemented";
}

// Pushes the two results of a failed write, false and the reason; callers return its count
// directly to Luau.
int write_failed(lua_State* L, const std::string& message) {
    lua_pushboolean(L, 0);
    // A message holding a NUL (a path with one) cannot travel as text.
    if (message.find('\0') != std::string::npos)
        lua_pushstring(L, "");
    else
        lua_pushlstring(L, message.data(), message.size());
    return 2;
}
}  // namespace

int world_mark_ready(lua_State* L) {
    return queue_lifecycle_signal(L, false);
}
int world_mark_unloading(lua_State* L) {
    return queue_lifecycle_signal(L, true);
}

// Returns true alone on success and false with a message on failure. The path and content checks
// come first, so a bad argument is reported even when no VFS is bound.
int vfs_write(lua_State* L) {
    auto text = path_text(L, 1);
    if (!text) return write_failed(L, "vfs.write: path is required");
    std::string path = resolve_vfs_path_arg(*text, root_option(L, 3));
    if (is_sidecar_path(path))
        return write_failed(
            L, "vfs.write: refusing to write sidecar '" + path +
                   "' (.meta and .refs are engine-managed; edit the source file and the sidecar "
                   "regenerates automatically)");
    // A table is refused in every case; asset_ref_refusal only chooses the wording.
    if (lua_type(L, 2) == LUA_TTABLE)
        return write_failed(L, "vfs.write: " + asset_ref_refusal(L, 2));
    if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER)
        return write_failed(L, "vfs.write: content must be a string or an AssetRef table");
    size_t length = 0;
    const char* content = lua_tolstring(L, 2, &length);
    // Copied by length, so binary content with NULs is written whole, unlike the path, which is
    // cut at its first NUL. A number is written as its text.
    std::vector<std::uint8_t> bytes(content, content + length);
    // Without options an existing file is replaced and the write is not quiet.
    const bool overwrite = tables::bool_field(L, 3, "overwrite").value_or(true);
    const bool quiet = tables::bool_field(L, 3, "quiet").value_or(false);
    auto scene = scene_vfs(L);
    if (!scene) return write_failed(L, "vfs.write: vfs not initialized");
    // With overwrite set to false, only paths routed as SourceFile or SourceLib are protected;
    // other kinds go straight on to the write.
    if (!overwrite) {
        auto route = vfs::VfsRoute::parse(path).kind;
        bool source =
            route == vfs::VfsRouteKind::SourceFile || route == vfs::VfsRouteKind::SourceLib;
        if (source && scene->exists(path))
            return write_failed(L,
                                "vfs.write: refusing to overwrite existing file '" + path +
                                    "' (omit opts.overwrite or set it to true to allow overwrite)");
    }
    auto written = quiet ? scene->write_quiet(path, bytes) : scene->write(path, bytes);
    if (!written) return write_failed(L, "vfs.write: " + written.error().message);
    lua_pushboolean(L, 1);
    return 1;
}

// Text starting with '/' or '@' ignores the root; anything else is appended to it. "a.luau" with
// root "/source/lib" gains the missing slash and becomes "/source/lib/a.luau" before normalising.
std::string resolve_vfs_path_arg(std::string_view text, std::string_view root) {
    if (text.starts_with('/') || text.starts_with('@')) return vfs::normalize_vfs_path(text);
    std::string joined(root);
    if (!joined.ends_with('/')) joined.push_back('/');
    joined += text;
    return vfs::normalize_vfs_path(joined);
}

}  // namespace vorn::scripting
