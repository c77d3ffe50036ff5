/*
 * Runs short Luau chunks in a VM that carries the registered globals, then compares what the
 * script saw with what the C++ side holds. Many of these globals are thin doors to records kept
 * outside the VM, such as notices, event statistics, data providers, the view state and the log
 * ring, so one test could see what another left there. The fixture clears a good part of them in
 * TearDown, and tests that touch other records clean those up themselves. Several tests first set
 * a C++ condition by hand, such as the execute depth or the sync session, because the same script
 * call behaves differently under it.
 */
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/config_tables.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_snapshots.hpp"
#include "vorn_scripting/world_args.hpp"

#include "vorn_log/log.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>
#include <vorn_multiplayer/entity_sync_map.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

class RuntimeGlobals : public ::testing::Test {
  protected:
    void SetUp() override {
        // The VM is created into a result first and moved into the optional member afterwards, so
        // a failed creation stops the test before any global is registered.
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
    }
    void TearDown() override {
        // These records are cleared without naming a VM, so destroying the VM would not empty
        // them.
        clear_runtime_data_providers();
        clear_vm_data_provider();
        set_script_view_state({});
        clear_builtin_materializer();
        clear_notices();
        clear_event_inspection();
        clear_script_test_results();
        // The calls from here on look records up by the main state, so they must run while `vm`
        // still holds it; the member is destroyed only after TearDown returns.
        forget_luau_gc_mode(vm->main_state());
        reset_task_scheduler(vm->main_state());
        forget_task_scheduler(vm->main_state());
        forget_installed_binding_modules(vm->main_state());
    }
    // Compiles, loads and calls the chunk, and returns the text of the first step that fails;
    // nullopt therefore means that the chunk ran to its end with its asserts holding.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        // The leading "=" makes Luau use the rest as the chunk name verbatim. The notices test
        // relies on this: it expects the origin "user" and a location starting with "user:".
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    std::optional<luau::LuauVm> vm;
};

TEST_F(RuntimeGlobals, EveryCatalogueGlobalIsAFunctionWithItsDocumentation) {
    const auto functions = runtime_global_functions();
    // Pins the size of the catalogue, so adding or removing a global means changing this number as
    // well.
    ASSERT_EQ(functions.size(), 47u);
    lua_State* L = vm->main_state();
    for (const auto& function : functions) {
        const auto& d = function.descriptor;
        // lua_getglobal pushes the value and returns its type; the pop below runs before the fatal
        // assertion, which keeps the stack level across the loop.
        EXPECT_EQ(lua_getglobal(L, d.name.c_str()), LUA_TFUNCTION) << d.name;
        lua_pop(L, 1);
        auto doc = api_doc_for("globals/" + d.name);
        ASSERT_TRUE(doc) << d.name;
        EXPECT_EQ(doc->signature, *d.signature);
        EXPECT_EQ(doc->internal, d.internal) << d.name;
    }
    EXPECT_TRUE(api_doc_for("globals/__shared_table")->internal);
    EXPECT_FALSE(api_doc_for("globals/worldToScreen")->internal);
}

TEST_F(RuntimeGlobals, CollectorControlsTakeTheirDocumentedArguments) {
    // The toggle returns the new running state, so the first call on a running collector gives
    // false and the second gives true. Zeros are accepted as tuning values, while a negative
    // number raises an error that names the function.
    EXPECT_EQ(run(R"lua(
        assert(luauGcToggle() == false, "the collector ran, so the toggle stops it")
        assert(luauGcToggle() == true)
        luauGcSetTuning(200, 0, 0)
        luauGcSetTuning(0, 0, 0)
        local ok, message = pcall(luauGcSetTuning, -1, 0, 0)
        assert(not ok and string.find(message, "luauGcSetTuning", 1, true), message)
        ok, message = pcall(luauGcSetMode, 3)
        assert(not ok and string.find(message, "mode must be 0, 1 or 2", 1, true), message)
        luauGcSetMode(1)
        luauGcCollect()
    )lua"),
              std::nullopt);
    EXPECT_EQ(luau_gc_mode(vm->main_state()), LuauGcMode::Deferred);
    // Mode 1 leaves the collector stopped, and the explicit luauGcCollect() at the end of the
    // chunk did not start it again.
    EXPECT_EQ(lua_gc(vm->main_state(), LUA_GCISRUNNING, 0), 0);
    // Mode 0 is what sets it running once more.
    EXPECT_EQ(run("luauGcSetMode(0)"), std::nullopt);
    EXPECT_NE(lua_gc(vm->main_state(), LUA_GCISRUNNING, 0), 0);
}

TEST_F(RuntimeGlobals, SharedTablesAreOnePerKeyWhateverTheEnvironment) {
    // The chunk made by loadstring must get the very same table, not an equal copy, because
    // scripts use it to share state across environments. The registry bound at the end has to stay
    // out of _G, so its marker is looked up with rawget there.
    EXPECT_EQ(run(R"lua(
        local a = __shared_table("k")
        a.value = 7
        local from_private_env = loadstring("return __shared_table('k')")()
        assert(from_private_env == a and from_private_env.value == 7)
        assert(__shared_table("other") ~= a)
        __bind_computed_registry({ marker = true })
        assert(rawget(_G, "marker") == nil)
    )lua"),
              std::nullopt);
    lua_State* L = vm->main_state();
    // Leaves the registry on the stack; with the field pushed after it, two values have to be
    // popped at the end.
    push_computed_registry(L);
    ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
    lua_getfield(L, -1, "marker");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 2);
}

TEST_F(RuntimeGlobals, NoticesQueueUntilTheOperatingAgentSuppressesThem) {
    // The raw template is the notice's key and the filled-in text its message: "asset {name}
    // missing" with name = "rock" reads "asset rock missing". Severity falls back to "info", and a
    // location is recorded only on request. Posting works at execute depth 0, but suppressing
    // raises there.
    EXPECT_EQ(run(R"lua(
        __notices_post("asset {name} missing", { name = "rock", n = 3 }, { severity = "warn", includeLocation = true })
        __notices_post("plain")
        local ok, message = pcall(__notices_post, "x", nil, { severity = "loud" })
        assert(not ok and string.find(message, "severity must be", 1, true), message)
        ok, message = pcall(__notices_suppress, "plain")
        assert(not ok and string.find(message, "operating agent", 1, true), message)
        local pending = __notices_pending()
        assert(#pending == 2)
        assert(pending[1].message == "asset rock missing" and pending[1].severity == "warn", pending[1].message)
        assert(pending[1].origin == "user" and string.find(pending[1].location, "user:", 1, true))
        assert(pending[2].severity == "info" and pending[2].location == nil)
    )lua"),
              std::nullopt);
    // A depth of 1 makes the following chunk count as the operating agent's, which
    // __notices_suppress demands. It is set back to 0 below.
    execute_depth(vm->main_state()) = 1;
    // Suppressing "plain" also takes its waiting notice out of the queue, and the two posts after
    // it only raise the suppressed entry's count to 2. Once unsuppressed, the next post waits
    // again, which makes two pending. The 500 tree notices share the key of the rock notice, so
    // they add nothing and the first message stays.
    EXPECT_EQ(run(R"lua(
        __notices_suppress("plain")
        __notices_post("plain")
        __notices_post("plain")
        local state = __notices_list()
        assert(#state.pending == 1 and state.pending[1].key == "asset {name} missing")
        assert(#state.suppressed == 1 and state.suppressed[1].key == "plain" and state.suppressed[1].count == 2)
        __notices_unsuppress("plain")
        __notices_post("plain")
        assert(#__notices_pending() == 2)
        -- Nothing drains the store between an agent's tool calls: repeats wait as the first one.
        for frame = 1, 500 do __notices_post("asset {name} missing", { name = "tree" .. frame }) end
        local pending = __notices_pending()
        assert(#pending == 2 and pending[1].message == "asset rock missing", pending[1].message)
    )lua"),
              std::nullopt);
    execute_depth(vm->main_state()) = 0;
    // Draining hands over the two notices and empties the queue, as the next check shows.
    EXPECT_EQ(drain_notices().size(), 2u);
    EXPECT_TRUE(pending_notices().empty());
}

TEST_F(RuntimeGlobals, EventTrackingCountsFiresAndDeliveries) {
    // The temporary returned by lock_event_publishers() ends with this statement, so it is gone
    // before the script reaches the same records. The `true` given to the statistics of "other" is
    // what the script later reads as `sync`.
    lock_event_publishers().value["inst_1"] =
        EventPublisherRecord{"inst_1", {"hit", "other"}, "", "", "Probe",
                             {{"hit", EventStatistics{}}, {"other", EventStatistics{true}}}};
    // Subscriber a sees both local fires of "hit", so it has 2 deliveries; b is disconnected after
    // the first and stays at 1. Disconnecting b again without the cancel flag does not undo the
    // cancelled mark. The fire of "other" passes `true` and so counts under remoteFires, not
    // fires. Empty origin ids read as nil, while an empty source stays an empty string.
    EXPECT_EQ(run(R"lua(
        local a = __event_track_subscribe("inst_1", "hit", "connect", "component", "ent_2", "inst_2", "user:3")
        local b = __event_track_subscribe("inst_1", "hit", "once", "execute", "", "")
        assert(a ~= b and string.match(a, "^sub_%d+$"), a)
        __event_track_fire("inst_1", "hit")
        __event_track_disconnect(b, true)
        __event_track_disconnect(b)
        __event_track_fire("inst_1", "hit")
        __event_track_fire("inst_1", "other", true)
        local row = __event_inspect_get(a)
        assert(row.deliveries == 2 and row.connected and row.origin.source == "user:3")
        assert(row.origin.kind == "component" and row.origin.instanceId == "inst_2")
        assert(row.event == "hit" and row.kind == "connect" and row.lastDeliveredMs >= row.createdMs)
        local gone = __event_inspect_get(b)
        assert(gone.deliveries == 1 and not gone.connected and gone.cancelled, "cancel stays")
        assert(gone.origin.entityId == nil and gone.origin.instanceId == nil and gone.origin.source == "")
        assert(__event_inspect_get("sub_none") == nil)
        assert(#__event_inspect_list() == 2)
        local publishers = __event_inspect_publishers()
        assert(#publishers == 1 and publishers[1].instance == "inst_1")
        local hit, other = publishers[1].events.hit, publishers[1].events.other
        assert(hit.fires == 2 and hit.remoteFires == 0 and #hit.subscribers == 1 and hit.subscribers[1] == a)
        assert(other.fires == 0 and other.remoteFires == 1 and other.sync and other.lastFiredMs ~= nil)
    )lua"),
              std::nullopt);
}

// A synced event goes to the peers only from the publisher entity's owner and only while a
// session is connected; its payload's members travel as synced values.
TEST_F(RuntimeGlobals, SyncEventsQueueOnlyOnTheOwnerWhileConnected) {
    (void)take_outgoing_sync_events();
    // The same three broadcasts run twice, so only the session and the ownership entries can
    // explain the different outcome.
    const char* fire = R"lua(
        __sync_event_broadcast("inst_1", "ent_mine", "hit", {amount = 3, who = "ann"})
        __sync_event_broadcast("inst_2", "ent_theirs", "hit", {amount = 1})
        __sync_event_broadcast("inst_1", "ent_mine", "ping")
    )lua";
    sync_session_tls() = SyncSession{};
    EXPECT_EQ(run(fire), std::nullopt);
    EXPECT_TRUE(take_outgoing_sync_events().empty()) << "offline: nothing queued";

    sync_session_tls().connected = true;
    sync_session_tls().local_peer_id = 7;
    // The first number is the owning peer: 7 equals local_peer_id above, while 3 is somebody else.
    // Of the three broadcasts, the two from "ent_mine" are queued and the one from "ent_theirs" is
    // not.
    multiplayer::entity_sync_map()["ent_mine"] = {7, 40, multiplayer::kEntitySyncOwned};
    multiplayer::entity_sync_map()["ent_theirs"] = {3, 41, multiplayer::kEntitySyncOwned};
    EXPECT_EQ(run(fire), std::nullopt);
    auto events = take_outgoing_sync_events();
    ASSERT_EQ(events.size(), 2u) << "the non-owner's fire queues nothing";
    EXPECT_EQ(events[0].instance_id, "inst_1");
    EXPECT_EQ(events[0].event, "hit");
    // Copied into a map because the order in which a Lua table is walked is not something to
    // compare against. Lua numbers arrive as doubles, hence 3.0.
    std::map<std::string, WireValue> members(events[0].members.begin(), events[0].members.end());
    EXPECT_EQ(members,
              (std::map<std::string, WireValue>{{"amount", 3.0}, {"who", std::string("ann")}}));
    EXPECT_EQ(events[1].event, "ping");
    EXPECT_TRUE(events[1].members.empty());
    // The fixture does not reset the ownership map or the session, so the test does it here.
    multiplayer::entity_sync_map().clear();
    sync_session_tls() = SyncSession{};
}

TEST_F(RuntimeGlobals, TestHooksRecordResultsForTheSummary) {
    // Only the last two calls leave a result. Registering a test and asserting do not add one, and
    // a failure reported without an error text is refused with an error before it is recorded.
    EXPECT_EQ(run(R"lua(
        _testRegister("adds", function() end)
        _testAssert(true)
        local ok, message = pcall(_testAssert, false, "numbers differ")
        assert(not ok and string.find(message, "numbers differ", 1, true), message)
        ok, message = pcall(_testResult, "math", "bad", false)
        assert(not ok and string.find(message, "errorMsg is required", 1, true), message)
        _testResult("math", "adds", true)
        _testResult("math", "pipes", false, "a | b")
    )lua"),
              std::nullopt);
    auto results = script_test_results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].passed);
    EXPECT_EQ(results[1].error, "a | b");
    const auto summary = script_test_summary_markdown();
    EXPECT_NE(summary.find("**1 passed, 1 failed**"), std::string::npos) << summary;
    // The stored error keeps its plain "a | b", while the summary escapes the pipe, since a bare
    // one would split a Markdown table cell.
    EXPECT_NE(summary.find("fail: a \\| b"), std::string::npos) << summary;
}

TEST_F(RuntimeGlobals, DataTablesAnswerTheirDefaultsUntilTheEngineProvides) {
    // World arguments are set from C++ and are cleared again by hand once the chunk has read them.
    set_world_args({{"player_entity_id", "ent_9"}});
    // With no provider installed the getters still answer: nil for the data tables, an empty table
    // for the entity query and 0 for the revision.
    EXPECT_EQ(run(R"lua(
        assert(getMemoryDataTable() == nil and getPhysicsDataTable() == nil and getAssetsDataTable() == nil)
        assert(getLuauVmDataTable() == nil)
        assert(next(queryEntitiesTable()) == nil and getEntitiesRevision() == 0)
        assert(getEntityDetailsTable("ent_1") == nil and getEntityDetailsTable() == nil)
        assert(getWorldArg("player_entity_id") == "ent_9" and getWorldArg("nope") == nil)
    )lua"),
              std::nullopt);
    clear_world_args();
    RuntimeDataProviders providers;
    providers.memory = [] { return std::optional<ScriptValue>(ScriptObject{{"bytes", 12.0}}); };
    providers.entities_revision = [] { return std::uint64_t{4}; };
    providers.entity_details = [](const std::string& id) -> std::optional<ScriptValue> {
        if (id != "ent_1") return std::nullopt;
        return ScriptObject{{"id", "ent_1"}};
    };
    // Answers with the number of filters it was given, so the 2 read by the script shows that both
    // "Mesh" and the options table were passed on.
    providers.entities_filtered = [](const std::vector<ScriptValue>& filters) {
        return ScriptValue(ScriptArray{ScriptValue(static_cast<double>(filters.size()))});
    };
    install_runtime_data_providers(std::move(providers));
    set_vm_data_provider([] { return ScriptValue(ScriptObject{{"gc", "running"}}); });
    EXPECT_EQ(run(R"lua(
        assert(getMemoryDataTable().bytes == 12 and getEntitiesRevision() == 4)
        assert(getLuauVmDataTable().gc == "running")
        assert(queryEntitiesFlex("Mesh", { limit = 2 })[1] == 2)
        assert(getEntityDetailsTable("ent_1").id == "ent_1" and getEntityDetailsTable("ent_2") == nil)
        -- The id form never touches the pending request or the stored details.
        assert(getEntityDetailsTable() == nil)
    )lua"),
              std::nullopt);
    // Asking for details by id goes straight to the provider and must not leave a request waiting
    // for the engine.
    EXPECT_FALSE(take_entity_details_request());
}

TEST_F(RuntimeGlobals, ConfigTablesAreTheDeliveredDocumentsByKey) {
    // The fixture leaves this store alone, so the test empties it before and after use.
    config_table_store_clear();
    config_table_store_insert("configs/game.json", ScriptObject{{"speed", 3.0}});
    config_table_store_insert("tiles", ScriptObject{{"n", 1.0}});
    EXPECT_EQ(run(R"lua(
        assert(getConfigTable("configs/game.json").speed == 3)
        assert(getConfigTable(" ./configs//game.json ").speed == 3)
        assert(getConfigTable("/configs/game.json").speed == 3)
        assert(getConfigTable("procedural://tiles").n == 1)
        assert(getConfigTable("configs/other.json") == nil)
        assert(getConfigTable() == nil and getConfigTable(5) == nil)
        assert(getConfigTable("\xff") == nil)
        -- A copy: changing it leaves the stored document as it was.
        getConfigTable("tiles").n = 9
        assert(getConfigTable("tiles").n == 1)
    )lua"),
              std::nullopt);
    config_table_store_clear();
}

// A request only waits for the engine: the stored details change when the engine stores new
// ones, and the last request before the engine looks is the one it sees.
TEST_F(RuntimeGlobals, EntityDetailsRequestsWaitForTheEngine) {
    struct Case {
        const char* code;
        std::optional<std::string> pending;
    };
    // A number is accepted and turned into text, so 42 waits as "42". An empty id is ignored and
    // does not displace the earlier request, and a table, a boolean or no argument requests
    // nothing; none of these raise.
    const Case cases[] = {
        {"requestEntityDetails('ent_1')", "ent_1"},
        {"requestEntityDetails('ent_1'); requestEntityDetails('ent_2')", "ent_2"},
        {"requestEntityDetails(42)", "42"},
        {"requestEntityDetails('ent_1'); requestEntityDetails('')", "ent_1"},
        {"requestEntityDetails()", std::nullopt},
        {"requestEntityDetails({})", std::nullopt},
        {"requestEntityDetails(true)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.code), std::nullopt) << c.code;
        // Taking a request removes it, so the second take finds nothing and no case can leak into
        // the next.
        EXPECT_EQ(take_entity_details_request(), c.pending) << c.code;
        EXPECT_FALSE(take_entity_details_request()) << c.code;
    }
    set_entity_details(ScriptObject{{"id", "ent_1"}});
    // The request for "ent_2" leaves the stored "ent_1" details readable. The table a script
    // receives is a copy, so overwriting its id does not show in the next call.
    EXPECT_EQ(run(R"lua(
        requestEntityDetails("ent_2")
        assert(getEntityDetailsTable().id == "ent_1")
        getEntityDetailsTable().id = "changed"
        assert(getEntityDetailsTable().id == "ent_1")
    )lua"),
              std::nullopt);
    EXPECT_EQ(take_entity_details_request(), "ent_2");
    // Clearing the providers also drops the stored details.
    clear_runtime_data_providers();
    EXPECT_FALSE(entity_details());
}

TEST_F(RuntimeGlobals, LogQueriesReadAndClearTheEngineRing) {
    // The ring may hold lines logged earlier, so it is emptied before the line under test is
    // written.
    log::log_ring_clear();
    VORN_WARN("ring line for scripts");
    // Searches for the line in place of expecting it at a fixed index, so other log output cannot
    // upset the check.
    EXPECT_EQ(run(R"lua(
        local entries = queryLogsTable()
        local found = false
        for _, e in ipairs(entries) do
            if e.message == "ring line for scripts" and e.level == "WARN" then found = true end
        end
        assert(found, "logged line missing")
        clearLogsBuffer()
        assert(#queryLogsTable() == 0)
    )lua"),
              std::nullopt);
}

TEST_F(RuntimeGlobals, ToolResultsJoinTheRunningTaskOnly) {
    // task.spawn runs the function at once, so the task has already finished when run() returns.
    // The call made outside it has no task to attach to, which is why a single result is expected
    // below.
    EXPECT_EQ(run(R"lua(
        __record_tool_result({ ok = true, tool = "outside" })
        handle = task.spawn(function() __record_tool_result({ ok = true, tool = "inside", durationMs = 3 }) end)
    )lua"),
              std::nullopt);
    auto finished = recently_finished_tasks();
    ASSERT_FALSE(finished.empty());
    ASSERT_EQ(finished.back().tool_results.size(), 1u);
    // A result is kept as JSON text, and the search string relies on there being no space after
    // the colon.
    EXPECT_NE(finished.back().tool_results[0].find("\"tool\":\"inside\""), std::string::npos);
}

// A camera at (0, 2, 10) looking down -z, 90 degrees of vertical view, square 200 x 200
// viewport, depth mapped to 0..1.
ScriptViewState looking_down_minus_z() {
    ScriptViewState state;
    state.viewport_width = 200;
    state.viewport_height = 200;
    // Columns come first in these matrices, so the last four numbers are the translation: -2 and
    // -10 move the camera's position (0, 2, 10) to the origin.
    Mat4 view{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, -10, 1};
    const double near = 0.1, far = 100;
    // The scales of 1 follow from the 90 degree view, as tan(45°) = 1. The -1 puts -z into w, so
    // points in front of the camera have a positive w. Depth comes out as 0 at the near distance
    // and 1 at the far one.
    Mat4 projection{
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, far / (near - far), -1, 0, 0, near * far / (near - far), 0};
    state.view = view;
    state.projection = projection;
    state.look_hit = ScriptValue(ScriptObject{
        {"entity_id", ScriptValue("ent_3")},
        {"hit_point", ScriptValue(ScriptArray{ScriptValue(0.0), ScriptValue(2.0), ScriptValue(0.0)})},
        {"distance", ScriptValue(10.0)}});
    return state;
}

TEST_F(RuntimeGlobals, ViewportFunctionsProjectThroughTheMainCamera) {
    // Before a view state exists, worldToScreen still returns a table, with `visible` false, so
    // callers can read the field unchecked. screenToPlanePoint returns no values at all, which
    // select("#") can tell apart from a returned nil.
    EXPECT_EQ(run(R"lua(
        assert(screenToRay(10, 10) == nil)
        assert(select("#", screenToPlanePoint(10, 10, 0)) == 0)
        local p = worldToScreen(0, 0, 0)
        assert(p.visible == false)
        local size = getViewportSize()
        assert(size.width == 0 and size.height == 0)
        assert(getLookHitTable() == nil)
    )lua"),
              std::nullopt);
    set_script_view_state(looking_down_minus_z());
    // Point (1, 3, 9) is (1, 1, -1) in view space, the top right corner of the view; screen y
    // grows downwards, so that is pixel (200, 0). Pixel (100, 200) is the bottom edge, whose ray
    // falls one unit for each unit forward: from height 2 it meets y = 0 at z = 8. The third
    // argument is the plane's height, so 5 lies above the camera and yields nothing.
    EXPECT_EQ(run(R"lua(
        local function near(a, b) return math.abs(a - b) < 1e-6 end
        local p = worldToScreen(0, 2, 0)
        assert(p.visible and near(p.x, 100) and near(p.y, 100), p.x .. "," .. p.y)
        p = worldToScreen(1, 3, 9)
        assert(p.visible and near(p.x, 200) and near(p.y, 0), p.x .. "," .. p.y)
        assert(worldToScreen(0, 2, 20).visible == false, "behind the camera")

        local ray = screenToRay(100, 100)
        assert(near(ray.origin.x, 0) and near(ray.origin.y, 2) and near(ray.origin.z, 10))
        assert(near(ray.direction.x, 0) and near(ray.direction.y, 0) and near(ray.direction.z, -1))
        assert(select("#", screenToPlanePoint(100, 100, 0)) == 0, "parallel to the plane")
        assert(select("#", screenToPlanePoint(100, 200, 5)) == 0, "plane above, ray going down")
        local x, y, z = screenToPlanePoint(100, 200, 0)
        assert(near(x, 0) and y == 0 and near(z, 8), x .. "," .. y .. "," .. z)

        local hit = getLookHitTable()
        assert(hit.entity_id == "ent_3" and hit.hit_point[2] == 2 and hit.distance == 10)
        assert(getPointerHitTable() == nil)
    )lua"),
              std::nullopt);
}

TEST_F(RuntimeGlobals, LibraryFilesStayInsideTheBuiltinFolder) {
    struct Case {
        std::string path;
        bool ok;
    };
    // Accepted paths are relative, use forward slashes and have no empty, "." or ".." segment. The
    // last entry gives its length explicitly, because a plain literal would end at the zero byte
    // and pass as "a".
    const Case cases[] = {
        {"ui/button.luau", true}, {"init.luau", true},  {"", false},
        {"/etc/passwd", false},   {"../x.luau", false}, {"a/../../b", false},
        {"a//b", false},          {"a/./b", false},     {"a\\b", false},
        {"c:/x", false},          {"dir/", false},      {std::string("a\0b", 3), false}};
    for (const auto& c : cases)
        EXPECT_EQ(checked_builtin_path(c.path).ok(), c.ok) << c.path;

    std::vector<BuiltinLibraryFile> written;
    bool bound = false;
    // Both callbacks refer to locals of this test, so they must not be called after it returns;
    // TearDown removes them. Returning `bound` by reference lets the test change the answer later
    // without installing them again.
    install_builtin_materializer(BuiltinMaterializer{
        [&](const std::vector<BuiltinLibraryFile>& files) -> Result<std::size_t> {
            written = files;
            return files.size();
        },
        [&] { return bound; }});
    EXPECT_EQ(run(R"lua(
        assert(__vfs_materialize_builtin({ { path = "ui/a.luau", content = "return 1" }, { path = "b.luau", content = "" } }) == 2)
        local ok, message = pcall(__vfs_materialize_builtin, { { path = "../../escape.luau", content = "x" } })
        assert(not ok and string.find(message, "file #1", 1, true), message)
    )lua"),
              std::nullopt);
    // Still the two files of the first call: the batch with the escaping path was refused before
    // it reached the callback.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].path, "ui/a.luau");
    EXPECT_EQ(written[0].content, "return 1");
    // Once bound, even an empty list is refused, so this condition does not depend on the files
    // given.
    bound = true;
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(__vfs_materialize_builtin, {})
        assert(not ok and string.find(message, "offline only", 1, true), message)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
