// The execute tool through the frame: the registered tool queues Luau, the frame's
// process_code_exec_requests runs it in the world's scripting context, and the result comes
// back after its finalize frames. The tool waits on its own thread while the test runs frames.

#include "service.hpp"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/code_exec.hpp"
#include "vorn_engine/code_exec_channel.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/tool_requests.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <luau/api.hpp>
#include <vorn_mcp/access_token.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/spawn_context.hpp>
#include <vorn_scripting/task_scheduler.hpp>
#include <vorn_scripting/undo_operations.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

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

    // The engine's own follow-up runs of a tool call wait some frames too; then the loop may
    // pause again.
    void settle_waiting_results() {
        for (int frame = 0; frame < 10 && code_exec_results_waiting(world_->ecs()); ++frame)
            update_frame(*world_, 0.016f);
        EXPECT_FALSE(code_exec_results_waiting(world_->ecs()));
    }

    std::unique_ptr<EcsWorld> world_;
};

TEST_F(ExecuteThroughTheFrame, ValuesErrorsAndArguments) {
    struct Case {
        Json arguments;
        bool is_error;
        std::string contains;
    } cases[] = {
        {{{"code", "return 1 + 2"}}, false, R"("result":3)"},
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
        {{{"code", "return ("}, {"strict", false}}, true, "Script error: Compile error at line"},
        // A runtime error keeps the line the agent wrote it on.
        {{{"code", "local a = 1\nerror('second line')"}}, true, ":2: second line"},
        {{{"code", "   "}}, true, "Code cannot be empty"},
        {Json::object(), true, "Either 'code' or 'file' parameter is required"},
        // A wait hands the frame back; the run then finishes.
        {{{"code", "task.wait() return 'after'"}}, false, R"("result":"after")"},
        {{{"code", "task.wait(0.05) return 'later'"}}, false, R"("result":"later")"},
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
    ASSERT_FALSE(after.is_error) << after.content;
    // Later answers tell the agent why its work stopped until the kill is two minutes old.
    Json answer = Json::parse(after.content);
    EXPECT_EQ(answer["result"], "still here");
    ASSERT_TRUE(answer.contains("watchdogKills")) << after.content;
    EXPECT_GE(answer["watchdogKills"]["count"], 1);
    EXPECT_EQ(answer["watchdogKills"]["tasks"].size(), answer["watchdogKills"]["count"]);
    EXPECT_NE(answer["watchdogKills"]["note"].get<std::string>().find("ABORTED by the watchdog"),
              std::string::npos);
}

// What the agent's code does carries the execute origin, before and after it waits, and the
// world's scripts are back outside executed code once a run ends, however it ends.
TEST_F(ExecuteThroughTheFrame, AgentCodeRunsWithTheExecuteOrigin) {
    const std::string origins =
        "local function origin(id) assert(__runtimeRes.register('texture', id)) "
        "local found for _, r in __runtimeRes.list() do if r.id == id then found = r.origin end end "
        "__runtimeRes.unregister('texture', id) return found end "
        "local before = origin('exec_origin_1') task.wait() "
        "return before .. '/' .. origin('exec_origin_2')";
    mcp::ToolResult result = call({{"code", origins}});
    ASSERT_FALSE(result.is_error) << result.content;
    EXPECT_EQ(Json::parse(result.content)["result"], "execute/execute") << result.content;
    // Only the operating agent's own code may silence notices.
    mcp::ToolResult silenced = call(
        {{"code", "__notices_suppress('origin case') __notices_unsuppress('origin case')"}});
    EXPECT_FALSE(silenced.is_error) << silenced.content;

    for (const char* ending : {"error('boom', 0)", "while true do end", "return 1"})
        EXPECT_EQ(call({{"code", ending}}).is_error, ending[0] != 'r') << ending;
    const auto* scripting = world_->ecs().resource<scripting::ScriptingResource>();
    ASSERT_TRUE(scripting && scripting->context());
    EXPECT_EQ(scripting::execute_depth(scripting->context()->main_state()), 0);
}

TEST_F(ExecuteThroughTheFrame, ResultsWaitTheirFinalizeFrames) {
    int frames = 0;
    mcp::ToolResult result =
        call({{"code", "print('ran') return true"}, {"logs", "debug"}}, &frames);
    EXPECT_GE(frames, 1);
    EXPECT_NE(result.content.find(R"("result":true)"), std::string::npos) << result.content;
}

// The headless loop pauses between frames unless code is queued (the queueing ends a pause
// under way) or a finished run's result still waits for its frames.
TEST_F(ExecuteThroughTheFrame, QueuedCodeEndsTheLoopsPauseAndAWaitingResultHoldsItOff) {
    using namespace std::chrono_literals;
    call({{"code", "return 1"}});  // the world's scripting is up: requests run when they come
    settle_waiting_results();
    const ToolContext& tools = *world_->resource<ToolContext>();
    CodeExecRequest request;
    request.code = "return 7";
    request.finalize_frames = 3;
    std::uint64_t id = 0;
    sleep_unless_woken(0ns);  // what earlier queueing left: this pause is ended by the one below
    auto queued = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        id = enqueue_code_exec(tools, request);
    });
    const auto start = std::chrono::steady_clock::now();
    sleep_unless_woken(std::chrono::minutes(10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    queued.get();

    int frames = 0;
    for (; frames < 100 && !take_code_exec_result(tools, id); ++frames) {
        update_frame(*world_, 0.016f);
        if (frames < 2) {
            EXPECT_TRUE(code_exec_results_waiting(world_->ecs())) << frames;
        }
    }
    EXPECT_EQ(frames, 3) << "delivered by the third frame";
    settle_waiting_results();

    // A wake with nobody asleep ends the next pause at once.
    wake_frame_loop();
    const auto again = std::chrono::steady_clock::now();
    sleep_unless_woken(std::chrono::minutes(10));
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::minutes(5));
}

TEST_F(ExecuteThroughTheFrame, ToolCallsComeBackWithTheResultAndWithTheError) {
    mcp::ToolResult done = call({{"code",
                                  "entity.spawn('tr_root') tools.entityOps.roots('tr_root') "
                                  "tools.entityOps.roots('tr_root') "
                                  "tools.entityOps.modify({ bogus = 1 }) return 'done'"}});
    ASSERT_FALSE(done.is_error) << done.content;
    Json answer = Json::parse(done.content);
    EXPECT_EQ(answer["result"], "done");
    ASSERT_EQ(answer["toolResults"].size(), 3u) << done.content;
    EXPECT_EQ(answer["toolResults"][0]["tool"], "entityOps.roots");
    EXPECT_EQ(answer["toolResults"][0]["ok"], true) << done.content;
    EXPECT_EQ(answer["toolResults"][2]["tool"], "entityOps.modify");
    EXPECT_EQ(answer["toolResults"][2]["ok"], false);

    // Calls made before a failure are listed with it; a long run of one tool folds.
    mcp::ToolResult failed = call(
        {{"code",
          "for _ = 1, 6 do tools.entityOps.roots('tr_root') end error('after the calls', 0)"}});
    ASSERT_TRUE(failed.is_error);
    const std::string text = Json::parse(failed.content).get<std::string>();
    EXPECT_EQ(text.rfind("Script error: after the calls\n", 0), 0u) << text;
    EXPECT_NE(text.find("Tool results (calls completed before the error):"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"repeated\": 6"), std::string::npos) << text;

    // Code that calls no tool has no toolResults at all.
    mcp::ToolResult plain = call({{"code", "return 1"}});
    EXPECT_FALSE(Json::parse(plain.content).contains("toolResults")) << plain.content;
}

TEST_F(ExecuteThroughTheFrame, ALongRunBecomesATaskThatWaitCollects) {
    // The task goes on until the test lets it: a later execute sets the flag it waits for.
    ::setenv("VORN_EXECUTE_INLINE_BUDGET_MS", "200", 1);
    mcp::ToolResult started = call({{"code",
                                     "print('begun') local gate = __shared_table('waitTest') "
                                     "while not gate.go do task.wait() end "
                                     "print('ended') return { n = 7 }"}});
    ASSERT_FALSE(started.is_error) << started.content;
    Json running = Json::parse(started.content);
    ASSERT_EQ(running["status"], "running") << started.content;
    const std::uint64_t task = running["taskId"];
    EXPECT_EQ(running["location"], "/runtime/tasks/active/" + std::to_string(task));
    EXPECT_NE(running["hint"].get<std::string>().find("task.result(" + std::to_string(task)),
              std::string::npos);

    // Without time to wait the task is still running; then wait follows it to its end.
    mcp::ToolResult again = call({{"taskId", task}, {"timeout_secs", 0}}, nullptr, "wait");
    EXPECT_EQ(Json::parse(again.content)["status"], "running") << again.content;
    mcp::ToolResult released = call({{"code", "__shared_table('waitTest').go = true"}});
    ::unsetenv("VORN_EXECUTE_INLINE_BUDGET_MS");
    ASSERT_FALSE(released.is_error) << released.content;
    mcp::ToolResult finished =
        call({{"taskId", task}, {"logs", "info"}, {"timeout_secs", 5}}, nullptr, "wait");
    ASSERT_FALSE(finished.is_error) << finished.content;
    Json answer = Json::parse(finished.content);
    EXPECT_EQ(answer["result"], Json({{"n", 7}})) << finished.content;
    EXPECT_EQ(answer["logs"], Json({"[info] begun", "[info] ended"})) << finished.content;

    // A failing task is answered as a script error, with its warnings whatever "logs" asks.
    ::setenv("VORN_EXECUTE_INLINE_BUDGET_MS", "100", 1);
    mcp::ToolResult failing = call({{"code",
                                     "local gate = __shared_table('failTest') "
                                     "while not gate.go do task.wait() end "
                                     "warn('careful') error('late failure', 0)"}});
    call({{"code", "__shared_table('failTest').go = true"}});
    ::unsetenv("VORN_EXECUTE_INLINE_BUDGET_MS");
    ASSERT_FALSE(failing.is_error) << failing.content;
    const std::uint64_t failing_task = Json::parse(failing.content)["taskId"];
    mcp::ToolResult failure = call({{"taskId", failing_task}}, nullptr, "wait");
    ASSERT_TRUE(failure.is_error);
    const std::string text = Json::parse(failure.content).get<std::string>();
    EXPECT_EQ(text.rfind("Script error: late failure\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nLogs:\n[warn] careful\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Coroutine error"), std::string::npos) << text;

    struct Case {
        Json arguments;
        const char* starts;
    } refusals[] = {
        {Json::object(), "missing or invalid 'taskId'"},
        {{{"taskId", "12"}}, "missing or invalid 'taskId'"},
        {{{"taskId", 987654}}, "no task 987654 \u2014 it may have already finished"},
    };
    for (const Case& c : refusals) {
        mcp::ToolResult refused = call(c.arguments, nullptr, "wait");
        ASSERT_TRUE(refused.is_error) << c.arguments.dump();
        EXPECT_EQ(Json::parse(refused.content).get<std::string>().rfind(c.starts, 0), 0u)
            << refused.content;
    }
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
    mcp::ToolResult listed =
        call({{"command", "luau --lang luau 'print(40 + 2)'"}}, nullptr, "bash");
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

// Each run is one undo entry: committed when it finishes or suspends, cancelled when it fails;
// the tasks it spawns carry its actor as their owner.
TEST_F(ExecuteThroughTheFrame, RunsAreUndoEntriesAndTheirTasksAreOwned) {
    const ToolContext context = *world_->resource<ToolContext>();
    auto run = [&](const std::string& code, std::optional<ActorClaims> actor) {
        CodeExecRequest request;
        request.language = "luau";
        request.code = code;
        request.finalize_frames = 1;
        request.actor = std::move(actor);
        const std::uint64_t id = enqueue_code_exec(context, std::move(request));
        for (int frame = 0; frame < 200; ++frame) {
            update_frame(*world_, 0.016f);
            if (auto result = take_code_exec_result(context, id)) return *result;
        }
        return CodeExecResult{};
    };
    using scripting::UndoOperationCommand;
    using Kind = scripting::UndoOperationKind;
    scripting::take_undo_operation_commands();

    ActorClaims agent;
    agent.sub = "agent-7";
    agent.is_agent = true;
    CodeExecResult spawned =
        run("-- spawn a waiter\nreturn task.spawn(function() task.wait(30) end)", agent);
    ASSERT_TRUE(spawned.ok) << spawned.output;
    EXPECT_EQ(scripting::take_undo_operation_commands(),
              (std::vector<UndoOperationCommand>{{Kind::Begin, "-- spawn a waiter"},
                                                 {Kind::Commit, ""}}));
    lua_State* vm = world_->resource<scripting::ScriptingResource>()->context()->main_state();
    auto& scheduler = scripting::TaskScheduler::get_or_create(lua_mainthread(vm));
    const auto handle = static_cast<scripting::TaskHandle>(std::stod(spawned.value_json));
    ASSERT_TRUE(scheduler.handle_to_task.contains(handle)) << spawned.value_json;
    const scripting::TaskId task = scheduler.handle_to_task.at(handle);
    EXPECT_EQ(scripting::task_owner(vm, task), "agent-7");
    EXPECT_EQ(scripting::pending_task_owner(), std::nullopt) << "the slot outlived the run";

    CodeExecResult unowned = run("return task.spawn(function() task.wait(30) end)", std::nullopt);
    ASSERT_TRUE(unowned.ok) << unowned.output;
    const auto other = static_cast<scripting::TaskHandle>(std::stod(unowned.value_json));
    EXPECT_EQ(scripting::task_owner(vm, scheduler.handle_to_task.at(other)), std::nullopt);

    CodeExecResult failed = run("error('boom')", agent);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(scripting::take_undo_operation_commands(),
              (std::vector<UndoOperationCommand>{{Kind::Begin,
                                                  "return task.spawn(function() "
                                                  "task.wait(30) end)"},
                                                 {Kind::Commit, ""},
                                                 {Kind::Begin, "error('boom')"},
                                                 {Kind::Cancel, ""}}));

    // A run that waits commits at its first suspension; its later failure cancels nothing.
    CodeExecResult waited = run("task.wait()\nerror('late')", agent);
    EXPECT_FALSE(waited.ok);
    EXPECT_EQ(
        scripting::take_undo_operation_commands(),
        (std::vector<UndoOperationCommand>{{Kind::Begin, "task.wait()"}, {Kind::Commit, ""}}));
}

// The caller's token that the server stamps into a tool call becomes the owner of what the
// execute call's code spawns, once the token verifies.
TEST_F(ExecuteThroughTheFrame, TheExecuteCallersTokenOwnsItsTasks) {
    mcp::set_actor_token_verifier(
        [](const std::string& token) { return token.ends_with(".c2ln"); });
    // {"sub":"agent-7","is_agent":true}, base64url.
    const std::string token = "h.eyJzdWIiOiJhZ2VudC03IiwiaXNfYWdlbnQiOnRydWV9.c2ln";
    auto spawn_through_execute = [&](const std::string& bearer) {
        mcp::ToolResult result = call_tool_through_frames(
            *world_, "execute",
            nlohmann::json{{"code", "return task.spawn(function() task.wait(30) end)"},
                           {"__actor", bearer}}
                .dump());
        EXPECT_FALSE(result.is_error) << result.content;
        const auto answer = nlohmann::json::parse(result.content);
        // Every successful answer says how loaded the last frame was.
        EXPECT_NE(answer.value("perf", "").find("ms frame"), std::string::npos) << answer.dump();
        return static_cast<scripting::TaskHandle>(answer.at("result").get<double>());
    };
    lua_State* vm = world_->resource<scripting::ScriptingResource>()->context()->main_state();
    auto& scheduler = scripting::TaskScheduler::get_or_create(lua_mainthread(vm));
    const scripting::TaskHandle owned = spawn_through_execute("Bearer " + token);
    ASSERT_TRUE(scheduler.handle_to_task.contains(owned));
    EXPECT_EQ(scripting::task_owner(vm, scheduler.handle_to_task.at(owned)), "agent-7");
    const scripting::TaskHandle forged = spawn_through_execute(token + "x");
    ASSERT_TRUE(scheduler.handle_to_task.contains(forged));
    EXPECT_EQ(scripting::task_owner(vm, scheduler.handle_to_task.at(forged)), std::nullopt);
    mcp::set_actor_token_verifier({});
}

// The world's Luau `tools.call`: echoes the tool's name and refuses arguments with `fail`.
int world_tool_call(lua_State* L) {
    if (lua_istable(L, 2)) {
        lua_getfield(L, 2, "fail");
        if (lua_toboolean(L, -1)) {
            lua_pushstring(L, "refused");
            lua_error(L);
        }
        lua_pop(L, 1);
    }
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "echo");
    return 1;
}

// Calls of tools worlds define, served by their handler kind: a Luau tool through the world's
// global tools.call (not before the world's scripting is up), a backend tool only with an
// address, a native one never.
TEST(WorldToolCalls, EachHandlerKindIsServedOrRefusedWithItsReason) {
    using components::tool::ToolDefinition;
    using components::tool::ToolHandlerKind;
    auto world = EcsWorld::create();
    auto request = [](std::string id, ToolHandlerKind kind, Json data, Json arguments) {
        ToolDefinition tool;
        tool.name = "greet";
        tool.handler_kind = kind;
        tool.handler_data = vorn::reflect::JsonValue(std::move(data));
        return ToolRequest{std::move(id), tool, std::nullopt,
                           vorn::reflect::JsonValue(std::move(arguments))};
    };
    const ToolBridge bridge = *world->ecs().resource<ToolBridge>();
    auto queue = [&](ToolRequest r) {
        std::lock_guard lock(bridge.requests->mutex);
        bridge.requests->value.push_back(std::move(r));
    };
    auto result = [&](const std::string& id) -> std::optional<ToolCallResult> {
        std::lock_guard lock(bridge.results->mutex);
        auto found = bridge.results->value.find(id);
        if (found == bridge.results->value.end()) return std::nullopt;
        return found->second;
    };

    queue(request("early", ToolHandlerKind::Lua, nullptr, Json::object()));
    process_tool_requests(world->ecs());
    EXPECT_EQ(result("early")->error, "Scripting engine is not ready");

    world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
    update_frame(*world, 0.016f);
    auto* scripting = world->ecs().resource_mut<scripting::ScriptingResource>()->context();
    ASSERT_NE(scripting, nullptr);
    queue(request("no tools", ToolHandlerKind::Lua, nullptr, Json::object()));
    process_tool_requests(world->ecs());
    EXPECT_EQ(result("no tools")->error, "tools global is not a table");

    lua_State* L = scripting->main_state();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, world_tool_call, "call");
    lua_setfield(L, -2, "call");
    lua_setglobal(L, "tools");
    queue(request("lua", ToolHandlerKind::Lua, nullptr, Json{{"n", 1}}));
    queue(request("lua refused", ToolHandlerKind::Lua, nullptr, Json{{"fail", true}}));
    queue(request("native", ToolHandlerKind::Native, nullptr, Json::object()));
    for (Json data : {Json(nullptr), Json{{"base_url", ""}}, Json{{"base_url", 7}}})
        queue(request("backend " + data.dump(), ToolHandlerKind::BackendMcp, data,
                      Json::object()));
    // Served by the frame's own system.
    update_frame(*world, 0.016f);

    const auto lua = result("lua");
    ASSERT_TRUE(lua);
    EXPECT_TRUE(lua->ok) << lua->error.value_or("");
    EXPECT_EQ(lua->result.get(), (Json{{"echo", "greet"}}));
    const auto refused = result("lua refused");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_TRUE(refused->result.get().is_null());
    EXPECT_EQ(refused->error.value_or("").rfind("tools.call error: ", 0), 0u) << *refused->error;
    EXPECT_NE(refused->error.value_or("").find("refused"), std::string::npos);
    EXPECT_EQ(result("native")->error, "Native tool handlers are not yet implemented");
    for (const char* data : {"null", R"({"base_url":""})", R"({"base_url":7})"})
        EXPECT_EQ(result(std::string("backend ") + data)->error,
                  "BackendMcp tool missing base_url in handler_data")
            << data;
    std::lock_guard lock(bridge.requests->mutex);
    EXPECT_TRUE(bridge.requests->value.empty());
}

}  // namespace
}  // namespace vorn::engine
