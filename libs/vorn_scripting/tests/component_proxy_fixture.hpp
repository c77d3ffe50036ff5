#pragma once
// Builds component and sealed proxies over Luau-written backing tables, as the instance
// builder does, and resets the thread-local state the proxies feed.

#include "luau_fixture.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_callbacks/component_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"
#include "vorn_scripting/locks.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/spawn_context.hpp"

#include "vorn_multiplayer/entity_sync_map.hpp"

#include "vorn_log/ring.hpp"

namespace vorn::scripting::testing {

inline int make_component_proxy(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_newtable(L);  // proxy
    lua_newtable(L);  // metatable
    lua_pushvalue(L, 1);
    lua_pushcclosurek(L, component_proxy_index_entry, "__index", 1, nullptr);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, 1);
    lua_pushcclosurek(L, component_proxy_newindex_entry, "__newindex", 1, nullptr);
    lua_setfield(L, -2, "__newindex");
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "__backing");
    lua_pushliteral(L, "ComponentProxy");
    lua_setfield(L, -2, "__type");
    lua_setmetatable(L, -2);
    return 1;
}

inline int make_sealed_proxy(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_newtable(L);
    lua_newtable(L);
    const std::pair<const char*, lua_CFunction> methods[] = {{"__index", sealed_proxy_index},
                                                             {"__newindex", sealed_proxy_newindex},
                                                             {"__iter", sealed_proxy_iter}};
    for (auto [name, fn] : methods) {
        lua_pushvalue(L, 1);
        lua_pushcclosurek(L, fn, name, 1, nullptr);
        lua_setfield(L, -2, name);
    }
    lua_setmetatable(L, -2);
    return 1;
}

class ComponentProxyFixture : public LuauFixture {
  protected:
    void SetUp() override {
        LuauFixture::SetUp();
        lua_pushcfunction(L, make_component_proxy, "make_component_proxy");
        lua_setglobal(L, "make_component_proxy");
        lua_pushcfunction(L, make_sealed_proxy, "make_sealed_proxy");
        lua_setglobal(L, "make_sealed_proxy");
        reset_thread_state();
        log::log_ring_clear();
    }
    void TearDown() override {
        reset_thread_state();
        LuauFixture::TearDown();
    }
    void reset_thread_state() {
        set_current_engine_mode("play");
        script_call_state() = ScriptCallState{};
        lock_table().clear();
        multiplayer::entity_sync_map().clear();
        sync_session_tls() = SyncSession{};
        take_synced_field_writes();
        take_dirty_entities();
        take_dirty_manifests();
        clear_marks_landed();
        clear_play_authored_entities();
        forget_instance_written_fields("sc_1");
        take_asset_ready_instances();
        execute_depth(L) = 0;
    }
    std::vector<std::string> log_messages() {
        std::vector<std::string> messages;
        for (const auto& entry : log::log_ring_snapshot())
            messages.push_back(entry.level + " " + entry.message);
        return messages;
    }
};

}  // namespace vorn::scripting::testing
