/*
 * These tests cover the `modules`, `cursor`, `mcp`, `ws` and `__world` script tables. Apart from
 * `modules`, each table is backed by a service made of C++ callbacks, and is tried both without
 * one, where calls give fallback answers, and with lambdas that record what arrives. Results that
 * come later are fetched by polling an id, so a script starts a call, C++ settles it, and a script
 * reads the outcome. Watchers and event handlers are fired from C++ and return how many ran.
 */
#include "registered_vm.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

class WorldTables : public testing::WorldVm {
  protected:
    // The installed lambdas capture locals of the test body by reference, so the services must be
    // dropped before another test can call them.
    void TearDown() override {
        reset_world_tables();
        WorldVm::TearDown();
    }
};

TEST_F(WorldTables, ModuleWatchersFireForTheirPathAndUnwatchOnce) {
    ASSERT_EQ(run(R"lua(
        seen = {}
        first = modules.watch("@builtin/modules/terminal", function(p) table.insert(seen, "a:" .. p) end)
        modules.watch("@builtin/modules/terminal", function() error("boom") end)
        modules.watch("@builtin/modules/other", function(p) table.insert(seen, "b:" .. p) end)
    )lua"),
              std::nullopt);
    // Cleared so that the error found below can only come from the firing that follows.
    log::log_ring_clear();
    // A failing watcher is logged and the ones after it still run.
    EXPECT_EQ(fire_module_watchers(L(), "@builtin/modules/terminal"), 2u);
    EXPECT_TRUE(logged("ERROR", "[modules.watch] Callback error:"));
    EXPECT_EQ(run(R"lua(
        assert(#seen == 1 and seen[1] == "a:@builtin/modules/terminal", tostring(seen[1]))
        assert(modules.unwatch(first) == true)
        assert(modules.unwatch(first) == false)
        assert(modules.unwatch(987654) == false)
    )lua"),
              std::nullopt);
    // The one watcher left on this path is the one that raises, so the count includes callbacks
    // that fail.
    EXPECT_EQ(fire_module_watchers(L(), "@builtin/modules/terminal"), 1u);
}

TEST_F(WorldTables, CursorAnswersFalseWithoutACursorAndPassesTheSpec) {
    // With no service installed, `set` answers false and `clear` returns quietly; neither raises.
    EXPECT_EQ(run("assert(cursor.set({ icon = 'pointer' }) == false) cursor.clear()"),
              std::nullopt);
    ScriptObject received;
    int clears = 0;
    // The callback's return value is what `cursor.set` gives back to the script, hence true here
    // and false above.
    install_cursor_service({[&](lua_State*, const ScriptObject& spec) {
                                received = spec;
                                return true;
                            },
                            [&](lua_State*) { ++clears; }});
    EXPECT_EQ(
        run("assert(cursor.set({ icon = 'grab', color = '#ff0000' }) == true) cursor.clear()"),
        std::nullopt);
    EXPECT_EQ(received.at("icon"), ScriptValue("grab"));
    EXPECT_EQ(clears, 1);
    // A field of the wrong type raises a script error naming the field, unlike the missing
    // service, which is reported by a false return.
    auto failure = run("cursor.set({ icon = 5 })");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("'icon' must be a string"), std::string::npos);
}

TEST_F(WorldTables, McpCallsSettleThroughPoll) {
    // Offline: the call completes at once as an error.
    EXPECT_EQ(run(R"lua(
        local id = mcp.call("scene.list", { depth = 2 })
        local r = mcp.poll(id)
        assert(r and r.is_error == true and r.id == id, "offline result")
        assert(#mcp.listTools() == 0)
    )lua"),
              std::nullopt);
    std::string tool, args, request;
    // The callback only records the call and does not complete it, so the id kept in `request` is
    // needed to settle it later.
    install_mcp_service({[&](const std::string& id, const std::string& t, const std::string& a) {
                             request = id;
                             tool = t;
                             args = a;
                         },
                         [] {
                             return std::vector<std::string>{"scene.list", "log.tail"};
                         }});
    // `pending` is a global because the call is completed between this script and the next; until
    // then `poll` gives nil.
    EXPECT_EQ(run(R"lua(
        pending = mcp.call("scene.list", { depth = 2 })
        assert(mcp.poll(pending) == nil)
        local tools = mcp.listTools()
        assert(#tools == 2 and tools[2] == "log.tail")
    )lua"),
              std::nullopt);
    EXPECT_EQ(tool, "scene.list");
    EXPECT_EQ(args, R"({"depth":2})");
    complete_mcp_call(request, false, "[]");
    EXPECT_EQ(run("local r = mcp.poll(pending) assert(r.is_error == false and r.content == '[]')"),
              std::nullopt);
}

TEST_F(WorldTables, WebSocketConnectRefusesBadInputBeforeTheNetwork) {
    // Counts the calls that get as far as the client; refused input must leave it untouched.
    int connects = 0;
    std::vector<std::pair<std::string, std::string>> sent_headers;
    install_websocket_service(
        {[&](const std::string& promise, const std::string&, const auto& headers) {
             ++connects;
             sent_headers = headers;
             // Settling inside the callback lets the `ws.poll` wrapped around the connect call see
             // the result at once.
             settle_ws_promise(promise, {{"kind", "connected"}, {"handle", 7.0}});
         },
         nullptr, nullptr, nullptr});
    struct Case {
        const char* call;
        const char* error_part;  // none: connected
    };
    // In the third case the doubled backslashes reach Luau as escapes, so the header value really
    // contains a carriage return and line feed and would otherwise start a second header line.
    const Case cases[] = {
        {"ws.connect('http://example.org/')", "unsupported URL"},
        {"ws.connect('ws://')", "unsupported URL"},
        {"ws.connect('wss://example.org/', { ['X-A'] = 'v\\r\\nHost: evil' })", "invalid header"},
        {"ws.connect('wss://example.org/', { ['X-A'] = 5 })",
         "headers must map strings to strings"},
        {"ws.connect('wss://example.org/', { ['X-A'] = 'v' })", nullptr},
    };
    for (const auto& c : cases) {
        // Even bad input yields a promise that is already settled, so one script shape serves
        // refused and accepted calls alike.
        std::string code = std::string("local r = ws.poll(") + c.call + ") assert(r, 'settled') ";
        if (c.error_part)
            code += std::string("assert(r.kind == 'connect_failed' and string.find(r.error, '") +
                    c.error_part + "', 1, true), r.error)";
        else
            code += "assert(r.kind == 'connected' and r.handle == 7)";
        EXPECT_EQ(run(code), std::nullopt) << c.call;
    }
    // Of the five cases only the last passes the checks, so one connection is made, with its
    // single header intact.
    EXPECT_EQ(connects, 1);
    ASSERT_EQ(sent_headers.size(), 1u);
    EXPECT_EQ(sent_headers[0].first, "X-A");
}

TEST_F(WorldTables, WebSocketWithoutAClientFailsAsValues) {
    // With no client, connecting and receiving settle as failure values instead of raising,
    // sending and closing return without an error, and polling an unknown promise gives nil.
    EXPECT_EQ(run(R"lua(
        local r = ws.poll(ws.connect("wss://example.org/"))
        assert(r.kind == "connect_failed" and r.error == "WebSocket client not available")
        local m = ws.poll(ws.recv(3))
        assert(m.kind == "recv_failed")
        ws.send(3, "hello")
        ws.close(3)
        assert(ws.poll("promise_unknown") == nil)
    )lua"),
              std::nullopt);
}

TEST_F(WorldTables, WorldSessionIsInternalAndHasNoPlainGlobal) {
    // `rawget` skips any `__index` fallback on the globals table, so only a real `world` entry
    // would be found.
    EXPECT_EQ(run(R"lua(
        assert(rawget(_G, "world") == nil)
        assert(__world.name() == nil and __world.guid() == nil and __world.branch() == nil)
        assert(#__world.participants() == 0)
    )lua"),
              std::nullopt);
    install_world_session_service({[] { return std::optional<std::string>("Harbour"); },
                                   [] { return std::optional<std::string>("g-1"); },
                                   [] { return std::optional<std::string>("main"); },
                                   [] {
                                       // Reaches the script as `peer_id`, `name` and `latency`, in
                                       // that order.
                                       return std::vector<WorldParticipant>{{42, "ana", 12.5}};
                                   }});
    EXPECT_EQ(run(R"lua(
        assert(__world.name() == "Harbour" and __world.guid() == "g-1" and __world.branch() == "main")
        local p = __world.participants()[1]
        assert(p.peer_id == 42 and p.name == "ana" and p.latency == 12.5)
        joined = nil
        __world.on("player_join", function(e) joined = e.name end)
    )lua"),
              std::nullopt);
    // One handler listens for joins and none for leaves, so the second firing returns 0 without
    // being an error.
    EXPECT_EQ(fire_world_event(L(), "player_join", {{"name", "bo"}}), 1u);
    EXPECT_EQ(fire_world_event(L(), "player_leave", {{"name", "bo"}}), 0u);
    EXPECT_EQ(run("assert(joined == 'bo')"), std::nullopt);
    // An unknown event name is refused when the handler is registered, so a misspelling cannot
    // wait silently for an event that never comes.
    auto failure = run("__world.on('player_jump', function() end)");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("unknown event 'player_jump'"), std::string::npos);
    // Docs are keyed without the leading underscores of `__world`. The `modules` entry below shows
    // the contrast: it is documented as public.
    auto doc = api_doc_for("world/name");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->internal);
    auto watch = api_doc_for("modules/watch");
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->internal);
}

}  // namespace
}  // namespace vorn::scripting
