// Builtin library hooks: the computed-field registry, materialising library files, the sync event
// relay.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"

#include <vorn_log/log.hpp>

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

int g___bind_computed_registry(lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kComputedRegistryKey);
    return 0;
}

int g___vfs_materialize_builtin(lua_State* L) {
    const auto& m = materializer();
    if (!m.write) raise_lua_message(L, "__vfs_materialize_builtin: no library store is attached");
    if (m.world_session_bound && m.world_session_bound())
        raise_lua_message(L, "__vfs_materialize_builtin: a world session is bound (offline only)");
    std::vector<BuiltinLibraryFile> files;
    const int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, "path");
        std::string path = text_arg(L, -1);
        lua_getfield(L, -2, "content");
        size_t length = 0;
        const char* bytes =
            lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
        std::string content = bytes ? std::string(bytes, length) : std::string();
        lua_pop(L, 3);
        auto checked = checked_builtin_path(path);
        if (!checked)
            raise_lua_message(
                L, fmt::format("__vfs_materialize_builtin: file #{}: {}", i, checked.error()));
        files.push_back(BuiltinLibraryFile{std::move(*checked), std::move(content)});
    }
    auto written = m.write(files);
    if (!written) raise_lua_message(L, "__vfs_materialize_builtin: " + written.error());
    lua_pushnumber(L, static_cast<double>(*written));
    return 1;
}

// The rule of `isLocal`: without a peer identity or an ownership record, this engine owns it.
bool publisher_owned_here(const std::string& entity_id) {
    const auto local = sync_session_tls().local_peer_id;
    if (!local) return true;
    const auto info = synced_entity_info(entity_id);
    return !info || info->owner_peer_id == *local;
}

int g___sync_event_broadcast(lua_State* L) {
    if (!sync_session_tls().connected) return 0;  // offline: the fire stays local
    if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING ||
        lua_type(L, 3) != LUA_TSTRING)
        return 0;
    std::string instance_id = text_arg(L, 1);
    const std::string entity_id = text_arg(L, 2);
    std::string event = text_arg(L, 3);
    if (!publisher_owned_here(entity_id)) {
        VORN_WARN(
            "[events] non-owner fired Sync event '{}' on entity '{}' — dispatched locally only, "
            "not replicated",
            event, entity_id);
        return 0;
    }
    OutgoingSyncEvent record{std::move(instance_id), std::move(event), {}};
    if (lua_istable(L, 4) && lua_checkstack(L, 4)) {
        lua_pushnil(L);
        while (lua_next(L, 4) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING)
                record.members.emplace_back(text_arg(L, -2), lua_value_to_wire_value(L, -1));
            lua_pop(L, 1);
        }
    }
    if (engine_state_flags().profiling)
        VORN_INFO("[events] broadcasting Sync event '{}' from instance '{}' ({} members)",
                  record.event, record.instance_id, record.members.size());
    queue_outgoing_sync_event(std::move(record));
    return 0;
}

}  // namespace

void push_computed_registry(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kComputedRegistryKey);
}

void install_builtin_materializer(BuiltinMaterializer value) {
    materializer() = std::move(value);
}

void clear_builtin_materializer() {
    materializer() = BuiltinMaterializer{};
}

Result<std::string> checked_builtin_path(const std::string& path) {
    if (path.empty()) return make_error("empty path");
    if (bytes_contain_nul(path)) return make_error("path holds a NUL byte");
    if (path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos)
        return make_error(fmt::format("'{}' must be relative to the builtin library folder", path));
    std::string_view rest(path);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..")
            return make_error(fmt::format(
                "'{}' leaves the builtin library folder or has an empty segment", path));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
        if (rest.empty()) return make_error(fmt::format("'{}' ends with a slash", path));
    }
    return path;
}

std::vector<GlobalRow> runtime_globals_support::builtin_hooks_rows() {
    return {
        {"__bind_computed_registry",
         "__bind_computed_registry(tbl)",
         true,
         {{"tbl", "table", "", false}},
         nullptr,
         "Hands the computed-field registry (sentinel to getter) to the engine once at boot; the "
         "engine keeps it in the Luau registry, off `_G`, so that the `_G` seal cannot freeze it "
         "and user content cannot reach it. Called by `modules.component_proxy.installGlobal`.",
         g___bind_computed_registry},
        {"__vfs_materialize_builtin",
         "__vfs_materialize_builtin(files) -> number",
         true,
         {{"files", "{ { path: string, content: string } }", "", false}},
         "number",
         "Registers library files fetched over HTTP into the reserved `@builtin` namespace the way "
         "the boot does (engine-mode materialize, then module-source registration and the "
         "asset-index sweep); `path` is relative to `/vorn/source/libs/@builtin/`. Returns the "
         "count written; raises when a world session is bound (offline only).",
         g___vfs_materialize_builtin},
        {"__sync_event_broadcast",
         "__sync_event_broadcast(instanceId, entityId, eventName, payload?)",
         true,
         {{"instanceId", "string", "", false},
          {"entityId", "string", "", false},
          {"eventName", "string", "", false},
          {"payload", "table", "", true}},
         nullptr,
         "Owner-side replication of a `Sync` component event after its local fire: no-op when "
         "offline or not the publisher entity's owner (a non-owner fire stays local and warns); on "
         "the owner serialises the payload members and queues a relay broadcast that fires the "
         "event on every peer.",
         g___sync_event_broadcast},
    };
}

}  // namespace vorn::scripting
