// The execute tool through the frame: the registered tool queues Luau, the frame's
// process_code_exec_requests runs it in the world's scripting context, and the result comes
// back after its finalize frames. The tool waits on its own thread while the test runs frames.

#include "service.hpp"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <future>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

class ExecuteThroughTheFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // Read on first use, so before the world's scripts first run; short enough that the
        // runaway case ends quickly, long enough for the world's own scripts under sanitizers.
        ::setenv("VORN_EXECUTE_DEADLINE_BUDGET_MS", "2000", 1);
        world_ = EcsWorld::create();
        world_->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
        update_frame(*world_, 0.016f);
    }

    // Calls the tool on another thread and runs frames until it answers (bounded).
    mcp::ToolResult call(const Json& arguments, int* frames_taken = nullptr,
                         const std::string& tool = "execute") {
        return call_tool_through_frames(*world_, tool, arguments.dump(), frames_taken);
    }

    std::unique_ptr<EcsWorld> world_;
};

TEST_F(ExecuteThroughTheFrame, ValuesErrorsAndArguments) {
    struct Case {
        Json arguments;
        bool is_error;
        std::string contains;
    } cases[] = {
        {{{"code", "return 1 + 2"}}, false, R"({"result":3)"},
        {{{"code", "return { name = 'x', list = { 1, 2 } }"}},
         false,
         R"("result":{"list":[1,2],"name":"x"})"},
        {{{"code", "return SCRIPT_ARGS.n * 2"}, {"args", {{"n", 21}}}}, false, R"("result":42)"},
        {{{"code", "return SCRIPT_ARGS.s"}, {"args", {{"s", "a\"b\n\\c"}}}},
         false,
         R"("result":"a\"b\n\\c")"},
        {{{"code", "error('boom', 0)"}}, true, "Script error: boom"},
        // The analyzer gate refuses code with a syntax error unless told not to; then the
        // compile fails in the frame.
        {{{"code", "return ("}}, true, "refusing to execute \u2014 1 blocking diagnostic(s)"},
        {{{"code", "return ("}, {"strict", false}}, true, "Script error: Compile error at line 1"},
        {{{"code", "   "}}, true, "Code cannot be empty"},
        {Json::object(), true, "Either 'code' or 'file' parameter is required"},
        // A yield waits for the next frame; the run then finishes.
        {{{"code", "coroutine.yield() return 'after'"}}, false, R"("result":"after")"},
        // A line break typed inside a string is taken as an escape.
        {{{"code", "return 'one\ntwo'"}}, false, R"("result":"one\ntwo")"},
    };
    for (const Case& c : cases) {
        mcp::ToolResult result = call(c.arguments);
        EXPECT_EQ(result.is_error, c.is_error) << c.arguments.dump() << " -> " << result.content;
        const std::string text =
            result.is_error ? Json::parse(result.content).get<std::string>() : result.content;
        EXPECT_NE(text.find(c.contains), std::string::npos) << c.arguments.dump() << " -> " << text;
    }
}

TEST_F(ExecuteThroughTheFrame, APendingInitScriptRunsOnceAndLeavesTheSettings) {
    auto vfs = world_->resource<VfsResource>()->vfs;
    vfs::WorldSettings settings = vfs->settings();
    settings.set("scene.__pending_init_source", "entity.spawn('FromInit')");
    vfs->replace_settings(settings);
    update_frame(*world_, 0.016f);
    EXPECT_FALSE(vfs->settings().get("scene.__pending_init_source"));
    mcp::ToolResult found = call({{"code", "return entity.find('FromInit') ~= nil"}});
    EXPECT_EQ(Json::parse(found.content)["result"], true) << found.content;

    // A failing script is logged and dropped; the next frame is not troubled by it.
    settings = vfs->settings();
    settings.set("scene.__pending_init_source", "error('init boom')");
    vfs->replace_settings(settings);
    update_frame(*world_, 0.016f);
    EXPECT_FALSE(vfs->settings().get("scene.__pending_init_source"));
}

TEST_F(ExecuteThroughTheFrame, SpawnedEntitiesStayInTheWorld) {
    mcp::ToolResult spawned = call({{"code", "return entity.spawn('AgentMade').id"}});
    ASSERT_FALSE(spawned.is_error) << spawned.content;
    const std::string id = Json::parse(spawned.content)["result"];
    mcp::ToolResult found = call({{"code", "return entity.find('AgentMade').id"}});
    EXPECT_EQ(Json::parse(found.content)["result"], id) << found.content;
}

TEST_F(ExecuteThroughTheFrame, ARunawayLoopIsStoppedAndTheEngineGoesOn) {
    mcp::ToolResult stuck = call({{"code", "while true do end"}});
    ASSERT_TRUE(stuck.is_error);
    EXPECT_NE(stuck.content.find("execute watchdog"), std::string::npos) << stuck.content;
    mcp::ToolResult after = call({{"code", "return 'still here'"}});
    EXPECT_EQ(after.content, R"({"result":"still here"})");
}

TEST_F(ExecuteThroughTheFrame, ResultsWaitTheirFinalizeFrames) {
    int frames = 0;
    mcp::ToolResult result =
        call({{"code", "print('ran') return true"}, {"logs", "debug"}}, &frames);
    EXPECT_GE(frames, 1);
    EXPECT_NE(result.content.find(R"("result":true)"), std::string::npos) << result.content;
}

// The agent's bash tool runs the engine's shell session on the server's thread; pd and vorn
// hand their snippets to the frame through the code runtime and print what the snippet did.
TEST_F(ExecuteThroughTheFrame, PdAndVornReachTheWorldThroughTheBashTool) {
    struct Case {
        const char* command;
        std::string starts;
        std::string contains;
    } cases[] = {
        // the world's live connection is disabled: the router's reason comes back
        {"pd status", "\"exit code 1: ", "SpacetimeClient unavailable (Disabled or Failed state)"},
        {"vorn", "\"exit code 1: ", "attempt to call a nil value"},
        {"pd commit", "\"exit code 2: pd commit: missing -m <message>\"", ""},
    };
    for (const Case& c : cases) {
        mcp::ToolResult result = call({{"command", c.command}}, nullptr, "bash");
        EXPECT_TRUE(result.is_error) << c.command;
        EXPECT_EQ(result.content.rfind(c.starts, 0), 0u) << result.content;
        EXPECT_NE(result.content.find(c.contains), std::string::npos) << result.content;
        EXPECT_EQ(result.content.find("no code execution runtime"), std::string::npos)
            << result.content;
        EXPECT_EQ(result.content.find("Logs:"), std::string::npos) << result.content;
    }
    // what the snippet printed is the command's output
    mcp::ToolResult listed = call({{"command", "luau -e 'print(40 + 2)'"}}, nullptr, "bash");
    EXPECT_FALSE(listed.is_error);
    EXPECT_EQ(listed.content, "\"[info] 42\\n\"");
}

class InlineRuntime final : public AsyncRuntimeHandle {
  public:
    void spawn(std::function<void()> task) override { task(); }
};

// `pd status` asks the world's version control through the bridge; without a live session the
// answer says why, in the words of whichever step stopped the command.
TEST_F(ExecuteThroughTheFrame, PdStatusSaysWhyThereIsNoWorldSession) {
    struct Case {
        bool connected;
        std::string reason;
    } cases[] = {
        {false, "SpacetimeClient unavailable (Disabled or Failed state)"},
        {true, "status: no WorldSession is active \u2014 no world is bound to this engine"},
    };
    auto service = dbclient::standin::Service::start();
    ASSERT_TRUE(service) << service.error();
    for (const Case& c : cases) {
        SpacetimeClientResource client = make_spacetime_client_resource(nullptr, "/nonexistent");
        client.runtime = std::make_shared<InlineRuntime>();
        if (c.connected) {
            const std::string answer = live_session::live_connect_answer(
                *client.connection, {(*service)->uri(), std::nullopt, (*service)->issue_token()});
            ASSERT_TRUE(answer.starts_with("Identity(")) << answer;
        }
        world_->insert_resource(std::move(client));
        mcp::ToolResult result = call({{"command", "pd status"}}, nullptr, "bash");
        EXPECT_TRUE(result.is_error);
        // the first line is the reason; the snippet's stack trace follows it
        const std::string text = Json::parse(result.content).get<std::string>();
        EXPECT_EQ(text.substr(0, text.find('\n')), "exit code 1: " + c.reason) << text;
    }
}

// With a connected client and the start-up configuration's world, `pd status` answers from
// what the client's cache holds of that world.
TEST_F(ExecuteThroughTheFrame, PdStatusReadsTheConnectedClientsCache) {
    auto service = dbclient::standin::Service::start();
    ASSERT_TRUE(service) << service.error();
    ASSERT_TRUE((*service)->transact([](dbclient::standin::Database& db) {
        return db.insert("branch_heads", {std::uint64_t{1}, std::string("w"), std::string("main"),
                                          std::string("c0ffee"), std::int64_t{0}});
    }));
    SpacetimeClientResource client = make_spacetime_client_resource(nullptr, "/nonexistent");
    client.runtime = std::make_shared<InlineRuntime>();
    const std::string answer = live_session::live_connect_answer(
        *client.connection, {(*service)->uri(), std::nullopt, (*service)->issue_token()});
    ASSERT_TRUE(answer.starts_with("Identity(")) << answer;
    auto subscribed = std::make_shared<std::promise<void>>();
    connection_client(client)->connection().subscribe(
        {"SELECT * FROM branch_heads"},
        {[subscribed] { subscribed->set_value(); },
         [subscribed](const std::string&) { subscribed->set_value(); }});
    ASSERT_EQ(subscribed->get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    world_->insert_resource(std::move(client));
    WorldInitConfig config;
    config.world_guid = "w";
    config.branch = "main";
    world_->insert_resource(WorldInitConfigResource{config});
    mcp::ToolResult result = call({{"command", "pd status"}}, nullptr, "bash");
    const std::string text = Json::parse(result.content).get<std::string>();
    EXPECT_FALSE(result.is_error) << text;
    EXPECT_NE(text.find("head: c0ffee"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn::engine
