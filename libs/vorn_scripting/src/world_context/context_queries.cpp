/*
 * Answers questions about the Lua code now running, from the state's run record and mutation
 * scopes and from a thread-local sync session. Origins are ranked: a current component instance
 * comes first, then an entrypoint, then an execute call, with "engine" when none applies.
 */
#include "vorn_scripting/context_queries.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <luau/api.hpp>

namespace vorn::scripting {

SyncSession& sync_session_tls() {
    thread_local SyncSession session;
    return session;
}

std::uint32_t queue_scope_depth(lua_State* L) {
    return mutation_scopes(script_host(L)).in_queue_depth;
}
bool in_queue_scope(lua_State* L) {
    return queue_scope_depth(L) != 0;
}

// An instance id accompanies the component origin alone; other origins carry just their label.
ScriptOrigin current_script_origin(lua_State* L) {
    const ScriptRunState& run = script_run_state(L);
    if (run.current_instance) return {"component", run.current_instance->instance_id};
    return {std::string(current_script_origin_label(L)), std::nullopt};
}

std::string_view current_script_origin_label(lua_State* L) {
    const ScriptRunState& run = script_run_state(L);
    if (run.current_instance) return "component";
    if (run.entrypoint_depth != 0) return "entrypoint";
    if (run.execute_depth != 0) return "execute";
    return "engine";
}

bool is_game_mode_edit() {
    return current_engine_mode() == "edit";
}

std::optional<std::uint64_t> local_peer_identity() {
    return sync_session_tls().local_peer_id;
}

bool instance_has_function(lua_State* L, int instance_ref, std::string_view name) {
    auto key = cstring_new(std::string(name));
    if (!key) return false;
    int top = lua_gettop(L);
    lua_getref(L, instance_ref);
    // The type test comes first because indexing a nil value would raise a Lua error. The two
    // paths leave different stack heights, so the saved top is restored afterwards.
    bool is_function =
        lua_type(L, -1) == LUA_TTABLE && lua_getfield(L, -1, key->c_str()) == LUA_TFUNCTION;
    lua_settop(L, top);
    return is_function;
}

}  // namespace vorn::scripting
