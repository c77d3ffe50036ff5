// Synced calls that scripts make every frame are taken by the frame's router run whether or not
// a relay session exists: without one they are dropped, with one the session's broadcast takes
// them (and, while the relay link is down, discards them): nothing piles up.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/sync_inbox.hpp"

#include <luau/api.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

int do_nothing(lua_State*) {
    return 0;
}

TEST(EngineWorldSyncedCalls, CallsMadeEveryFrameAreTakenWithOrWithoutASession) {
    // The count goes out at DEBUG, which only an installed filter lets through.
    log::set_console_level_floor("DEBUG");
    struct Case {
        bool session;
        const char* record;
    };
    for (const Case& c : {Case{false, "[sync] dropped 3 outgoing synced calls: no relay session"},
                          Case{true, "[sync] queued 3 outgoing synced calls for the relay"}}) {
        std::vector<std::string> records;
        log::set_log_listener([&](const log::LogEntry& entry) {
            if (entry.message.find(" outgoing synced calls") != std::string::npos)
                records.push_back(entry.message);
        });
        auto world = EcsWorld::create();
        if (c.session) world->insert_resource(SyncInbox{});
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        luau::LuauVm vm = std::move(*created);
        lua_State* L = vm.main_state();
        // A synced method "fire" of instance sc_1, as component registration wraps it.
        lua_pushcfunction(L, do_nothing, "fire");
        lua_pushstring(L, "sc_1");
        lua_pushstring(L, "fire");
        lua_pushcclosurek(L, scripting::synced_function_trampoline, "sync_rpc_fire", 3, nullptr);

        constexpr int kFrames = 40;
        for (int frame = 0; frame < kFrames; ++frame) {
            for (int call = 0; call < 3; ++call) {
                lua_pushvalue(L, -1);
                lua_pushnil(L);  // self
                lua_pushnumber(L, frame);
                lua_call(L, 2, 0);
            }
            update_frame(*world, 0.016f);
            ASSERT_TRUE(scripting::take_outgoing_synced_calls().empty())
                << "frame " << frame << " session " << c.session;
            if (c.session) {
                ASSERT_TRUE(world->resource<SyncInbox>()->outgoing_rpcs.empty())
                    << "a session without a link discards them";
            }
        }
        log::set_log_listener(nullptr);
        ASSERT_EQ(records.size(), static_cast<std::size_t>(kFrames)) << "one record per frame";
        EXPECT_EQ(records.front(), c.record);
        lua_pop(L, 1);
    }
}

}  // namespace
}  // namespace vorn::engine
