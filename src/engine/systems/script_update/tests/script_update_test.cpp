/*
 * Drives a world through its scripting start-up, synchronous Luau runs and frame updates, then
 * checks the effects on scripts, resources and the log ring. The common path is that
 * ScriptStartupTest supplies the boot resources, process_pending_scripting_init turns the pending
 * request into a context, lua_update runs frames, and eval() reads results back from the VM as
 * JSON text. Before the start-up a frame does nothing, so several tests call lua_update on both
 * sides of it. Some state outlives a world, such as the engine mode, log ring, module sources,
 * library index and profiler sink, so it is reset by the fixture or by the test that changes it.
 */
#include "vorn_engine/script_update.hpp"

#include <ecs/schedule.hpp>
#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/engine_state.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/ffi_callbacks/component_source.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/scene_entrypoints.hpp>
#include <vorn_scripting/script_frame_state.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/thread_state.hpp>
#include <vorn_scripting/ui_callbacks.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_args.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/post_update.hpp"
#include "vorn_engine/script_modules.hpp"
#include "vorn_engine/script_wiring.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {
namespace {

// Prefixes the level to the message and keeps ring order, so a single comparison with a vector
// checks severity, wording, sequence and the number of records.
std::vector<std::string> records_containing(std::string_view needle) {
    std::vector<std::string> out;
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.find(needle) != std::string::npos) out.push_back(e.level + " " + e.message);
    return out;
}

// A world as the engine builds it, with the resources the start-up reads and writes.
class ScriptStartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_ring_clear();
        // The engine mode and the pause are process-wide: a world booted before this one leaves
        // them at edit and paused, where component updates do not run.
        scripting::set_current_engine_mode("");
        // Paired with the mode reset above; with either one left over, tests that count component
        // updates would see none.
        scripting::set_script_paused(false, nullptr);
        world_.insert_resource(scripting::ScriptingResource{});
        // Carries the start-up request that process_pending_scripting_init consumes. With the
        // request gone, a further call does nothing.
        world_.insert_resource(PendingScriptingInit{});
        world_.insert_resource(WorldBootStage{});
        WorldInitConfigResource init;
        // The phase a start-up leaves behind. Both "WaitingForWorldData -> ..." records expected
        // below depend on starting from it.
        init.config.bootstrap_phase = BootstrapPhase::WaitingForWorldData;
        world_.insert_resource(std::move(init));
    }
    // Looks the context up again on every call, since tests replace or reset the runtime. It is
    // null until a start-up has created the context.
    scripting::WorldScriptingContext* context() {
        return world_.resource<scripting::ScriptingResource>()->context();
    }
    // Runs Luau in the world context and gives its first result as JSON text.
    std::string eval(const std::string& source) {
        // A failure becomes text starting with "error: ", so a comparison that goes wrong prints
        // the Luau message. Luau numbers arrive as floating point, which is why 42 reads "42.0";
        // strings keep their JSON quotes and nil reads "null".
        auto result = exec_sync_in_context(context(), source, &world_);
        if (!result) return "error: " + result.error();
        return result->get().dump();
    }

    ecs::World world_;
};

TEST_F(ScriptStartupTest, StartUpCreatesSealsAndMarksReadyOnce) {
    // Stands for arguments left over from an earlier world. This world has no WorldArgs resource,
    // so the start-up must clear them.
    scripting::set_world_args({{"player_entity_id", "ent_old"}});
    process_pending_scripting_init(world_, nullptr);

    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(world_.resource<WorldBootStage>()->value, 1);
    EXPECT_EQ(world_.resource<WorldInitConfigResource>()->config.bootstrap_phase,
              BootstrapPhase::Ready);
    // The resource stays but its request is taken out, which is what makes the second call below
    // do nothing.
    EXPECT_FALSE(world_.resource<PendingScriptingInit>()->request.has_value());
    // Without WorldArgs the previous world's arguments are gone.
    EXPECT_FALSE(scripting::world_arg("player_entity_id").has_value());
    EXPECT_EQ(records_containing("[boot] bootstrap phase"),
              std::vector<std::string>{"INFO [boot] bootstrap phase WaitingForWorldData -> Ready"});
    EXPECT_EQ(records_containing("_G sealed"),
              std::vector<std::string>{"INFO [Scripting] _G sealed read-only for: default"});
    EXPECT_EQ(records_containing("Scripting engine initialized successfully").size(), 1u);

    // Sealed: the global table and the standard libraries refuse writes, globals still read.
    EXPECT_EQ(eval("return pcall(function() rawset(_G, 'x', 1) end)"), "false");
    // pcall returns false when the assignment raises, and eval passes on just that first result.
    EXPECT_EQ(eval("return pcall(function() string.foo = 1 end)"), "false");
    EXPECT_EQ(eval("return type(print)"), "\"function\"");

    // The second frame finds no request.
    log::log_ring_clear();
    process_pending_scripting_init(world_, nullptr);
    EXPECT_TRUE(records_containing("Initializing scripting engine").empty());
    // Still 1, so the boot stage was not advanced a second time.
    EXPECT_EQ(world_.resource<WorldBootStage>()->value, 1);
}

// Covers a failure before any context exists: the phase moves to Failed, the boot stage stays at 0
// and the request is used up all the same.
TEST_F(ScriptStartupTest, FailedContextCreationEndsInFailedAndIsNotRetried) {
    scripting::ScriptingEngineServices failing;
    failing.register_all_globals = [](scripting::WorldScriptingContext&) -> Result<void> {
        return make_error("no globals today");
    };
    // Must be in place before the start-up, which creates the context through the runtime the
    // world holds at that moment.
    world_.resource_mut<scripting::ScriptingResource>()->runtime =
        std::make_shared<WorldComponentRuntime>(failing);
    process_pending_scripting_init(world_, nullptr);

    EXPECT_EQ(context(), nullptr);
    EXPECT_EQ(world_.resource<WorldBootStage>()->value, 0);
    EXPECT_EQ(world_.resource<WorldInitConfigResource>()->config.bootstrap_phase,
              BootstrapPhase::Failed);
    // Compares order as well as text: the phase change is logged ahead of the error. The error
    // keeps the service's own message at its end.
    EXPECT_EQ(records_containing("bootstrap"),
              (std::vector<std::string>{"INFO [boot] bootstrap phase WaitingForWorldData -> Failed",
                                        "ERROR Scripting engine bootstrap failed: failed to create "
                                        "world context: no globals today"}));
    // Emptied so that any record found afterwards must come from the second call.
    log::log_ring_clear();
    process_pending_scripting_init(world_, nullptr);
    EXPECT_TRUE(records_containing("bootstrap").empty());
}

// Here the context is created but its init() call fails. Unlike a failed creation, the context is
// kept, unsealed and not initialised.
TEST_F(ScriptStartupTest, FailedInitialisationEndsInFailedWithTheContextUnsealed) {
    // Starts from the real services, so the globals are registered normally and the full stack is
    // the one thing that goes wrong.
    auto services = world_context_services();
    // The new VM's main stack is left too full for a hook call.
    int base = 0;
    // The init-capture copies the original function before the assignment replaces it; calling
    // services.register_all_globals from inside would call this lambda again. `base` is captured
    // by reference because the test needs it after the start-up to undo the filling.
    services.register_all_globals = [&base, registered = services.register_all_globals](
                                        scripting::WorldScriptingContext& ctx) -> Result<void> {
        // A genuine registration failure is passed on as it is, so it cannot be mistaken for the
        // one staged here.
        if (auto done = registered(ctx); !done) return done;
        lua_State* L = ctx.main_state();
        base = lua_gettop(L);
        // lua_checkstack returns 0 once the stack cannot grow by the requested amount. Blocks of
        // 4096 get close to the limit quickly.
        while (lua_checkstack(L, 4096))
            for (int i = 0; i < 4096; ++i)
                lua_pushnil(L);
        // Finishes in steps of 8, leaving room for fewer than 8 more values.
        while (lua_checkstack(L, 8))
            lua_pushnil(L);
        return {};
    };
    world_.resource_mut<scripting::ScriptingResource>()->runtime =
        std::make_shared<WorldComponentRuntime>(services);
    process_pending_scripting_init(world_, nullptr);

    ASSERT_NE(context(), nullptr) << "the context is kept";
    // Has to happen before the eval() at the end, which needs stack space in the same VM.
    lua_settop(context()->main_state(), base);
    EXPECT_FALSE(context()->initialized);
    EXPECT_EQ(world_.resource<WorldBootStage>()->value, 0);
    EXPECT_EQ(world_.resource<WorldInitConfigResource>()->config.bootstrap_phase,
              BootstrapPhase::Failed);
    EXPECT_EQ(records_containing("bootstrap failed"),
              std::vector<std::string>{
                  "ERROR Scripting engine bootstrap failed: failed to call init(): " +
                  std::string(scripting::kInitStackExhausted)});
    // "true" means rawset succeeded, the reverse of what the sealed world gives for the same line.
    EXPECT_EQ(eval("return pcall(function() rawset(_G, 'x', 1) end)"), "true") << "not sealed";
}

TEST_F(ScriptStartupTest, WorldArgsAreMirroredForScripts) {
    world_.insert_resource(WorldArgs{{{"player_entity_id", "ent_7"}}});
    process_pending_scripting_init(world_, nullptr);
    // The start-up copies the WorldArgs resource to where world_arg() reads, so scripts see the
    // value without access to the resource.
    EXPECT_EQ(scripting::world_arg("player_entity_id"), "ent_7");
}

TEST_F(ScriptStartupTest, WorldSettingsFileReplacesTheSettingsOnlyWhenNotEmpty) {
    auto vfs = std::make_shared<vfs::SceneVfs>();
    vfs::WorldSettings seeded;
    seeded.set("physics.tick_rate", "30");
    // The settings are placed directly in the vfs and the test writes no settings file, so a
    // start-up that replaced them regardless would lose the "30".
    vfs->replace_settings(seeded);
    process_pending_scripting_init(world_, vfs.get());
    EXPECT_EQ(vfs->settings().get("physics.tick_rate"), "30");
}

TEST_F(ScriptStartupTest, PreludeRunsFromTheModuleTableBeforeTheSeal) {
    // The rawset into _G doubles as the order check: after the seal the same write raises, so
    // `preluded` can exist only if the prelude ran earlier.
    register_module_sources({{"@builtin::modules.prelude", "rawset(_G, 'preluded', 42)"}});
    process_pending_scripting_init(world_, nullptr);
    // Takes the test's source out of the module table again, which would otherwise pass it to
    // worlds started later in this process.
    register_module_sources({{"@builtin::modules.prelude", ""}});
    EXPECT_TRUE(prelude_loaded());
    EXPECT_EQ(eval("return preluded"), "42.0");
}

TEST_F(ScriptStartupTest, FailingPreludeIsLoggedAndTheStartUpGoesOn) {
    // Level 0 keeps Luau from adding a source position to the message.
    register_module_sources({{"@builtin::modules.prelude", "error('prelude broke', 0)"}});
    process_pending_scripting_init(world_, nullptr);
    register_module_sources({{"@builtin::modules.prelude", ""}});
    auto failures = records_containing("[Scripting] Prelude failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("prelude broke"), std::string::npos);
    // Stage 1 is the value of a successful start-up, so a broken prelude costs a log record and
    // nothing more.
    EXPECT_EQ(world_.resource<WorldBootStage>()->value, 1);
}

TEST_F(ScriptStartupTest, CodeModeSetsApiSpecAndToolsTable) {
    CodeModeData code_mode;
    // This is Luau source, not data. It is run, and the table it returns becomes the global
    // `api_spec`.
    code_mode.api_spec = "return { version = 3 }";
    world_.insert_resource(std::move(code_mode));
    process_pending_scripting_init(world_, nullptr);
    EXPECT_EQ(eval("return api_spec.version"), "3.0");
    EXPECT_EQ(eval("return type(tools)"), "\"table\"");
    EXPECT_EQ(records_containing("code_mode_data is"),
              std::vector<std::string>{"INFO [integration] code_mode_data is Some"});
}

TEST_F(ScriptStartupTest, EmptyApiSpecStillEnsuresTools) {
    world_.insert_resource(CodeModeData{});
    process_pending_scripting_init(world_, nullptr);
    // Without a spec the global stays nil, yet `tools` is still created, so scripts can index it
    // without testing for it first.
    EXPECT_EQ(eval("return api_spec"), "null");
    EXPECT_EQ(eval("return type(tools)"), "\"table\"");
}

// A toolbox resolves its module on first use: a module that cannot load fails that use, not
// the start-up, and the other toolboxes still answer.
TEST_F(ScriptStartupTest, ToolboxesResolveTheirModulesOnFirstUse) {
    CodeModeData code_mode;
    // Module name, source and an optional toolbox name. "good_tools" is reached as the toolbox
    // "good", while "helpers" has no toolbox name and is reached through require.
    code_mode.modules = {{"good_tools", "return { answer = 42 }", "good"},
                         {"broken_tools", "error('cannot load', 0)", "bad"},
                         {"helpers", "return {}", std::nullopt}};
    world_.insert_resource(std::move(code_mode));
    // The index and the wiring are set up before the start-up, so they are there when the context
    // is created.
    world_.insert_resource(EntityIdIndex{});
    wire_script_runtime(world_, nullptr);
    process_pending_scripting_init(world_, nullptr);
    EXPECT_EQ(records_containing("Scripting engine initialized successfully").size(), 1u);
    // "broken_tools" raises as soon as it is run, so a clean log here means it has not been run
    // yet.
    EXPECT_TRUE(records_containing("[tools] failed").empty());

    struct Case {
        const char* access;
        const char* expected;
    } cases[] = {
        {"tools.__scoped.good.answer", "ok 42"},
        {"tools.__scoped.good.missing", "'tools.good' has no method or property 'missing'."},
        {"tools.__scoped.bad.anything", "fail cannot load"},
        {"require('helpers') ~= nil", "ok true"},
    };
    for (const Case& c : cases) {
        // pcall turns the outcome into one string: "ok 42" for good.answer, "fail cannot load" for
        // the module that raises.
        std::string result =
            eval(std::string("local ok, value = pcall(function() return ") + c.access +
                 " end)\nreturn (ok and 'ok ' or 'fail ') .. tostring(value)");
        // Searches instead of comparing whole strings, which allows a position prefix or the JSON
        // quotes around the message.
        EXPECT_NE(result.find(c.expected), std::string::npos) << c.access << " -> " << result;
    }
}

// ---- Synchronous execution ----------------------------------------------------------------------

TEST(ExecSync, WithoutAContextNothingRuns) {
    // The source would raise "ran" if it were executed, so getting the other message proves it was
    // not.
    auto result = exec_sync_in_context(nullptr, "error('ran')", nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No active context");
}

TEST_F(ScriptStartupTest, ExecSyncScopesWorldAccessAndKeepsAnInstalledOne) {
    process_pending_scripting_init(world_, nullptr);
    // No access is installed before the call and none remains after it: the scope lasts exactly as
    // long as the run.
    EXPECT_FALSE(scripting::world_access_installed());
    // Keys come out sorted, "a" ahead of "b" although the source lists "b" first, so the text can
    // be compared directly.
    EXPECT_EQ(eval("return {b = 'x', a = {1, 2}}"), R"({"a":[1.0,2.0],"b":"x"})");
    EXPECT_FALSE(scripting::world_access_installed());
    EXPECT_FALSE(scripting::scripts_active_on_this_thread(context()->host.run()));

    ecs::World other;
    // eval() still hands over &world_, but an access already installed on the thread must be left
    // in place when the run ends.
    scripting::WorldAccessScope outer(&other);
    EXPECT_EQ(eval("return 1"), "1.0");
    EXPECT_EQ(scripting::world_access(), &other);
    EXPECT_FALSE(scripting::scripts_active_on_this_thread(context()->host.run()));

    auto failed = exec_sync_in_context(context(), "error('bad', 0)", &world_);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("bad"), std::string::npos);
    // A synchronous run has no one to resume it later, so a yield is reported as an error instead
    // of suspending.
    EXPECT_NE(exec_sync_in_context(context(), "coroutine.yield()", &world_).error().find("yield"),
              std::string::npos);
}

// A run whose writes its caller must see before they land (a visualization's setup, a remote
// component add): the writes are handed over in order instead of reaching the sink, values come
// in as varargs, and what was already waiting stays waiting.
TEST_F(ScriptStartupTest, ExecCapturedHandsOverTheRunsWritesAndLeavesEarlierOnesWaiting) {
    // A runtime that was never started has no context. The call reports that in `error` and does
    // not crash.
    WorldComponentRuntime bare;
    auto missing = bare.exec_captured("return 1", {});
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(*missing.error, scripting::kNoScriptingContext);

    process_pending_scripting_init(world_, nullptr);
    auto* runtime = world_.resource<scripting::ScriptingResource>()->runtime.get();
    ASSERT_NE(runtime, nullptr);
    scripting::ScriptHost& host = context()->host;
    int offered = 0;
    // Counts the commands that reach the sink. If the captured run leaked a write, `offered` would
    // no longer be 0.
    scripting::install_mutation_sink(host, [&](scripting::ScriptMutationCommand&) {
        ++offered;
        return true;
    });
    // Queued before the run to show that capturing separates the run's own writes from those
    // already waiting.
    scripting::push_pending_mutation(
        host, scripting::QueuedMutation{scripting::ScriptMutationCommand(
                  scripting::EntitySpawn{"waiting", std::string("ent_waiting")})});
    // exec_captured takes no world argument, so the access has to be installed around it for the
    // spawns in the chunk.
    scripting::WorldAccessScope access(&world_);
    // The two values arrive as `...`: name is "crate" and n is 3, so the first spawn is called
    // "crate3". The second uses no arguments and checks the order.
    auto outcome = runtime->exec_captured(
        "local name, n = ...\nentity.spawn({ name = name .. n })\nentity.spawn({ name = 'b' })",
        {vorn::reflect::JsonValue(nlohmann::json("crate")),
         vorn::reflect::JsonValue(nlohmann::json(3))});
    EXPECT_FALSE(outcome.error) << outcome.error.value_or("");
    EXPECT_EQ(offered, 0) << "the sink is held back while the run's writes are taken";
    ASSERT_EQ(outcome.captured.size(), 2u);
    ASSERT_NE(outcome.captured[0].as<scripting::EntitySpawn>(), nullptr);
    EXPECT_EQ(outcome.captured[0].as<scripting::EntitySpawn>()->name, "crate3");
    EXPECT_EQ(outcome.captured[1].as<scripting::EntitySpawn>()->name, "b");
    // Just the earlier spawn is left, so the captured writes were taken out and not also left in
    // the queue.
    auto waiting = scripting::take_pending_mutations(host);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].command.as<scripting::EntitySpawn>()->name, "waiting");

    scripting::queue_script_mutation(host, scripting::EntitySpawn{"after"});
    EXPECT_EQ(offered, 1) << "the sink is back once the run is over";
    // An error raised by the chunk comes back in `error`, the same field as the missing context.
    auto failed = runtime->exec_captured("error('setup went wrong', 0)", {});
    ASSERT_TRUE(failed.error);
    EXPECT_NE(failed.error->find("setup went wrong"), std::string::npos);
    // The sink refers to the local `offered`, while the host belongs to the fixture's world and
    // outlives this test body, so it must be removed here.
    scripting::clear_mutation_sink(host);
}

// ---- Per frame ----------------------------------------------------------------------------------

TEST_F(ScriptStartupTest, FixedUpdateRunsTheInstancesWithTheFixedStep) {
    // Called with no context to show that a fixed step arriving before the start-up is harmless.
    run_fixed_update_scripts(*world_.resource<scripting::ScriptingResource>(), 0.5,
                             &world_);  // no context: no-op
    process_pending_scripting_init(world_, nullptr);
    // The library prelude normally supplies the entity proxy builder; this world has no prelude.
    ASSERT_EQ(eval("__build_entity_proxy = function(id) return { id = id } end\ncalls = {}\nreturn "
                   "#calls"),
              "0.0");
    // The source defines fixedUpdate alone. Registration takes the source text directly, with no
    // lookup in the registered component sources.
    auto registered = scripting::register_component_instance(
        *context(), scripting::generate_component_instance_id(), "ent_1",
        "@local::components.Probe", std::nullopt,
        "function fixedUpdate(dt) table.insert(calls, 'fixed:' .. dt) end", std::nullopt, "",
        std::nullopt);
    ASSERT_TRUE(registered.ok()) << registered.error();
    // 1/64 is exactly 0.015625 in binary, so the number Luau prints can be compared as text.
    run_fixed_update_scripts(*world_.resource<scripting::ScriptingResource>(), 1.0 / 64, &world_);
    // A single entry: the call made before the start-up was dropped, not saved up for later.
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"fixed:0.015625\"");
    EXPECT_FALSE(scripting::world_access_installed());
}

TEST_F(ScriptStartupTest, UpdatePublishesTheScriptClockAndIsInertWithoutAContext) {
    lua_update(world_, 0.016);  // no context yet: nothing runs
    process_pending_scripting_init(world_, nullptr);
    lua_update(world_, 0.016);
    std::string first = eval("return getTime()");
    // Just shows the clock has started; the exact value is not fixed by this test.
    EXPECT_NE(first, "0.0");
    EXPECT_EQ(eval("return getTime()"), first) << "the clock moves only with the frame";
}

TEST_F(ScriptStartupTest, CameraTargetFollowsTheScriptsActiveCameraOnceTheContextExists) {
    namespace cam = components::camera;
    using components::identity::EntityId;
    // The sync writes into this resource, so the test has to supply it.
    world_.insert_resource(CameraTarget{});
    components::transform::Transform player_pose, chosen_pose;
    player_pose.translation = {1, 0, 0};
    chosen_pose.translation = {0, 7, 0};
    world_.spawn(EntityId{"__player_local"}, cam::Camera{}, player_pose);
    world_.spawn(EntityId{"cam_chosen"}, cam::Camera{}, chosen_pose);

    lua_update(world_, 0.016);  // no context: the target is not touched
    EXPECT_EQ(world_.resource<CameraTarget>()->position, glm::vec3(0.0f));

    process_pending_scripting_init(world_, nullptr);
    lua_update(world_, 0.016);
    // With no active camera chosen by a script, the "__player_local" camera is used.
    EXPECT_EQ(world_.resource<CameraTarget>()->position, glm::vec3(1, 0, 0));
    lua_State* L = world_.resource<scripting::ScriptingResource>()->context()->main_state();
    // The choice belongs to the VM's state, so the test sets it there and the next frame picks it
    // up.
    scripting::set_active_camera_id(L, "cam_chosen");
    lua_update(world_, 0.016);
    // Clears the choice once the frame has run; the check below still sees the position that frame
    // copied.
    scripting::set_active_camera_id(L, std::nullopt);
    EXPECT_EQ(world_.resource<CameraTarget>()->position, glm::vec3(0, 7, 0));
}

TEST_F(ScriptStartupTest, RegistryIsPublishedEveryFrameAndFramesAreCounted) {
    scripting::ComponentRegistry registry;
    registry.register_type("@local::components.Spinner", "return {}");
    world_.insert_resource(std::move(registry));
    process_pending_scripting_init(world_, nullptr);
    // Taken after the start-up so that any frames it counted itself do not matter.
    const auto frames = context()->frame_count;
    lua_update(world_, 0.016);
    EXPECT_EQ(scripting::lookup_component_source("@local::components.Spinner"), "return {}");

    // A type gone from the registry is gone from the published copy on the next frame.
    world_.resource_mut<scripting::ComponentRegistry>()->types.clear();
    world_.resource_mut<scripting::ComponentRegistry>()->register_type("@local::components.Other",
                                                                       "return 1");
    lua_update(world_, 0.016);
    EXPECT_FALSE(scripting::lookup_component_source("@local::components.Spinner").has_value());
    EXPECT_EQ(scripting::lookup_component_source("@local::components.Other"), "return 1");
    // Two calls to lua_update, two frames.
    EXPECT_EQ(context()->frame_count, frames + 2);
}

// Covers three kinds of entrypoint side by side: one that raises in both hooks, one that works and
// one without an update. The failing one must not stop the others.
TEST_F(ScriptStartupTest, SceneEntrypointsLoadOnceThenUpdateEveryFrameAndFailuresStayLocal) {
    process_pending_scripting_init(world_, nullptr);
    // A plain global assignment still works after the seal, and entrypoints registered later see
    // this same `calls` table.
    ASSERT_EQ(eval("calls = {}\nreturn #calls"), "0.0");
    auto& ctx = *context();
    ASSERT_TRUE(scripting::register_scene_entrypoint(ctx, "broken", R"(
    return { onLoad = function() error("no load", 0) end, update = function() error("no update", 0) end })")
                    .ok());
    ASSERT_TRUE(scripting::register_scene_entrypoint(ctx, "main", R"(
    return { onLoad = function() table.insert(calls, "load") end,
             update = function(dt) table.insert(calls, "update:" .. dt) end })")
                    .ok());
    ASSERT_TRUE(
        scripting::register_scene_entrypoint(ctx, "static", "return { onLoad = function() end }")
            .ok());
    // The chunk has to return a table of hooks; a number is refused at registration, not at the
    // first frame.
    EXPECT_FALSE(scripting::register_scene_entrypoint(ctx, "not_a_table", "return 5").ok());
    // Recorded when the entrypoint is registered, so a frame can skip it without looking into its
    // table.
    EXPECT_FALSE(ctx.scene_entrypoints.at("static").has_update);

    lua_update(world_, 0.5);
    lua_update(world_, 0.25);
    // The first frame runs onLoad and then update, which is why "load" and "update:0.5" both come
    // from it. The steps 0.5 and 0.25 are exact in binary, so the text match is reliable.
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"load,update:0.5,update:0.25\"");
    EXPECT_EQ(
        records_containing("[SceneEntrypoint] onLoad() error in scene entrypoint 'broken'").size(),
        1u);
    // Two frames, two records: a failing update is tried again each frame, whereas the failed
    // onLoad above is logged once and not repeated.
    EXPECT_EQ(records_containing("[SceneEntrypoint] update() error in 'broken'").size(), 2u);
}

// An update that waits is left alone until its task has ended, then called again.
TEST_F(ScriptStartupTest, AWaitingSceneUpdateIsNotCalledAgainUntilItsTaskEnds) {
    process_pending_scripting_init(world_, nullptr);
    ASSERT_EQ(eval("calls = {}\nreturn #calls"), "0.0");
    ASSERT_TRUE(scripting::register_scene_entrypoint(*context(), "waits", R"(
    return { update = function()
      table.insert(calls, "u")
      while not released do task.wait(0) end
      table.insert(calls, "w")
    end })")
                    .ok());
    // `released` is nil, so the first call stays in its wait loop. A single "u" after three frames
    // shows that the waiting update was not started again.
    for (int frame = 0; frame < 3; ++frame)
        lua_update(world_, 0.1);
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"u\"");
    eval("released = true");
    // In the first of these frames the waiting task ends and adds "w", with no new call yet. The
    // second calls update again, and with `released` set it adds "u" and "w" at once.
    for (int frame = 0; frame < 2; ++frame)
        lua_update(world_, 0.1);
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"u,w,u,w\"");
}

// Follows events queued before the context exists: they wait in ScriptFrameRequests, are then
// delivered in queue order, and the queue is emptied.
TEST_F(ScriptStartupTest, QueuedUiCallbacksReachTheScriptsInOrderOnceTheContextExists) {
    ScriptFrameRequests requests;
    for (const char* id : {"open", "broken", "close"})
        requests.ui_callbacks.push_back({id, std::nullopt});
    // Carries an event payload, unlike the three above, so the handler's second argument is
    // checked both as nil and as a table.
    scripting::UiCallbackEvent click;
    click.widget_id = "ok_button";
    requests.ui_callbacks.push_back({"ok", click});
    world_.insert_resource(std::move(requests));

    lua_update(world_, 0.016);  // no context yet: the queue waits
    EXPECT_EQ(world_.resource<ScriptFrameRequests>()->ui_callbacks.size(), 4u);

    process_pending_scripting_init(world_, nullptr);
    ASSERT_EQ(eval("calls = {}\nreturn #calls"), "0.0");
    auto& ctx = *context();
    // "a" sorts first, so its failure comes before the other entrypoint hears each callback.
    ASSERT_TRUE(scripting::register_scene_entrypoint(ctx, "a", R"(
    return { onCallback = function(id) if id == "broken" then error("handler failed", 0) end end })")
                    .ok());
    ASSERT_TRUE(scripting::register_scene_entrypoint(ctx, "b", R"(
    return { onCallback = function(id, e) table.insert(calls, id .. (e and ":" .. e.widgetId or "")) end })")
                    .ok());
    lua_update(world_, 0.016);
    // "broken" is in the list although entrypoint "a" raised on it, so one handler's error does
    // not keep the event from the next one. The last entry comes from id "ok" and widgetId
    // "ok_button".
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"open,broken,close,ok:ok_button\"");
    EXPECT_EQ(records_containing("[Scripting] onCallback(UI) error: handler failed").size(), 1u);
    // The dispatch reported the handler's failure itself; the frame does not repeat it.
    EXPECT_TRUE(records_containing("[scripting] Error calling onCallback: ").empty());
    EXPECT_TRUE(world_.resource<ScriptFrameRequests>()->ui_callbacks.empty());
    EXPECT_FALSE(scripting::world_access_installed());

    lua_update(world_, 0.016);
    // Still four after another frame, since the queue was emptied on delivery.
    EXPECT_EQ(eval("return #calls"), "4.0") << "each event is delivered once";
}

// The appliers create, find, switch off and release instances through the world's runtime;
// a created instance takes part in the frame's update from then on.
TEST_F(ScriptStartupTest, RuntimeCreatesInstancesThatUpdateEveryFrame) {
    process_pending_scripting_init(world_, nullptr);
    ASSERT_EQ(eval("__build_entity_proxy = function(id) return { id = id } end\ncalls = {}\nreturn "
                   "#calls"),
              "0.0");
    // create_instance finds the source under this type name. The request itself carries just the
    // entity and the type.
    scripting::register_component_source(
        "@local::components.Ticker",
        "function update(dt) table.insert(calls, self.entityId) end\n"
        "function onDisable() table.insert(calls, 'off') end");
    scripting::ComponentRuntime& runtime =
        *world_.resource_mut<scripting::ScriptingResource>()->runtime;

    scripting::InstanceRequest request;
    request.entity_id = "ent_t";
    request.type = "@local::components.Ticker";
    auto created = runtime.create_instance(request);
    ASSERT_TRUE(created.ok()) << created.error();
    // rfind with position 0 tests for a prefix: generated ids start with "sc_".
    EXPECT_EQ(created->instance_id.rfind("sc_", 0), 0u);
    EXPECT_EQ(
        runtime.find_component_instance_id("ent_t", "@local::components.Ticker", std::nullopt),
        created->instance_id);
    ASSERT_EQ(runtime.instances_of_entity("ent_t").size(), 1u);
    // Worked out from the source, which defines `update`; it marks the instance as one that takes
    // part in the frame's update.
    EXPECT_TRUE(runtime.instances_of_entity("ent_t")[0].has_update);

    lua_update(world_, 0.016);
    lua_update(world_, 0.016);
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"ent_t,ent_t\"");

    ASSERT_TRUE(runtime.set_instance_enabled(created->instance_id, false).ok());
    lua_update(world_, 0.016);
    // Disabling calls onDisable once, and the following frame adds no third "ent_t".
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"ent_t,ent_t,off\"");

    ASSERT_TRUE(runtime.release_instance(created->instance_id).ok());
    EXPECT_TRUE(runtime.instances_of_entity("ent_t").empty());
    // A second release of the same id reports an error, so callers can tell that the instance was
    // already gone.
    EXPECT_FALSE(runtime.release_instance(created->instance_id).ok());

    // The entity stays the same and the type alone changes, so the refusal can only be about the
    // missing source.
    request.type = "@local::components.Unknown";
    auto unknown = runtime.create_instance(request);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("has no registered source"), std::string::npos)
        << unknown.error();
}

// Shows that a failed component update ends neither the frame nor the context: the closing step
// still runs, and the next frame tries again.
TEST_F(ScriptStartupTest, AFailedComponentUpdateIsLoggedAndTheFrameGoesOn) {
    process_pending_scripting_init(world_, nullptr);
    auto& ctx = *context();
    // A context whose first update is still ahead, in a VM whose stack cannot take a hook call.
    ctx.initialized = false;
    lua_State* L = ctx.main_state();
    // Height to return to once the failing frame is over.
    const int base = lua_gettop(L);
    // Coarse blocks first and small ones after, until fewer than 8 free slots remain, as in the
    // failed start-up test.
    while (lua_checkstack(L, 4096))
        for (int i = 0; i < 4096; ++i)
            lua_pushnil(L);
    while (lua_checkstack(L, 8))
        lua_pushnil(L);
    const auto frames = ctx.frame_count;
    lua_update(world_, 0.016);
    // Gives the stack back before the second frame, which needs the room for its init call.
    lua_settop(L, base);
    EXPECT_EQ(records_containing("Update error"),
              std::vector<std::string>{"ERROR [ScriptingEngine] Update error: " +
                                       std::string(scripting::kInitStackExhausted)});
    EXPECT_EQ(ctx.frame_count, frames + 1) << "the closing step still ran";
    // Staying false is what lets the next frame attempt the init again.
    EXPECT_FALSE(ctx.initialized);

    log::log_ring_clear();
    lua_update(world_, 0.016);
    EXPECT_TRUE(records_containing("Update error").empty());
    // The init left over from the failed frame succeeded this time. A failed start-up, in
    // contrast, is not retried.
    EXPECT_TRUE(ctx.initialized);
}

TEST_F(ScriptStartupTest, TheRenderFeatureTickRunsEveryFrameWithItsOwnTiming) {
    std::vector<std::pair<std::string, double>> samples;
    // Keeps just the two labels compared below, because the sink receives other timings from the
    // frame as well.
    scripting::set_frame_profiler_sink([&](std::string_view label, double ms) {
        if (label == "system.schedule.post_logic.lua_update.post_update.render_feature_tick" ||
            label == "system.schedule.post_logic.lua_update.post_update.task_scheduler")
            samples.emplace_back(std::string(label), ms);
    });
    process_pending_scripting_init(world_, nullptr);
    // The tick is busy for about 3 ms and then raises, so the test covers both the timing and the
    // logging of a failing tick.
    ASSERT_EQ(eval("__renderfeature.setTick(function() local t = os.clock() while os.clock() - t < "
                   "0.003 do end "
                   "error('feature broke', 0) end)\nreturn true"),
              "true");
    lua_update(world_, 0.016);
    lua_update(world_, 0.016);
    // The sink refers to the local `samples`, so it must be removed before the test returns.
    scripting::set_frame_profiler_sink(nullptr);

    // One record for each of the two frames: the error does not unregister the tick.
    EXPECT_EQ(records_containing("[renderfeature] tick error: feature broke").size(), 2u);
    // Two labels in each of two frames. A wrong count stops the test before the samples are
    // indexed.
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0].first,
              "system.schedule.post_logic.lua_update.post_update.render_feature_tick");
    EXPECT_EQ(samples[1].first, "system.schedule.post_logic.lua_update.post_update.task_scheduler");
    // The busy loop lasts 3 ms; 2.5 leaves a margin for differences between the two clocks.
    EXPECT_GE(samples[0].second, 2.5);
    EXPECT_LT(samples[1].second, samples[0].second) << "the tick's time is not counted twice";
    EXPECT_FALSE(scripting::world_access_installed());
}

// The component update runs inside a world-access scope: lua_update installs one bound to
// its world and makes the world's context current, or calls straight through when a world
// access is already installed; either way the thread's state is as before afterwards.
TEST_F(ScriptStartupTest, ScriptCallsRunInAWorldAccessScopeOrInTheOneAlreadyInstalled) {
    process_pending_scripting_init(world_, nullptr);
    // Filled in from inside the frame by the sink below, the one place where the scope can be
    // observed while it is open.
    ecs::World* seen_world = nullptr;
    bool seen_active = false;
    // call_update times its filter pass from inside the scope.
    scripting::set_frame_profiler_sink([&](std::string_view label, double) {
        // Other labels may be reported outside the component update, where the access can differ,
        // so just this one is sampled.
        if (label == "system.schedule.post_logic.lua_update.filter") {
            seen_world = scripting::world_access();
            seen_active = scripting::scripts_active_on_this_thread(context()->host.run());
        }
    });

    lua_update(world_, 0.016);
    EXPECT_EQ(seen_world, &world_);
    EXPECT_TRUE(seen_active);
    EXPECT_FALSE(scripting::world_access_installed());
    EXPECT_FALSE(scripting::scripts_active_on_this_thread(context()->host.run()));

    {
        ecs::World other;
        scripting::WorldAccessScope outer(&other);
        // Updates world_ while `other` is installed. The sink then sees &other, showing that
        // lua_update opened no scope of its own.
        lua_update(world_, 0.016);
        EXPECT_EQ(seen_world, &other) << "an installed world access is used as it is";
        EXPECT_EQ(scripting::world_access(), &other);
        EXPECT_FALSE(scripting::scripts_active_on_this_thread(context()->host.run()));
    }
    // Removes the sink before the locals it writes to go out of scope.
    scripting::set_frame_profiler_sink(nullptr);
}

TEST_F(ScriptStartupTest, CamerasTableListsEveryCameraWithItsData) {
    namespace cam = components::camera;
    using components::identity::EntityId;
    components::transform::Transform pose;
    pose.translation = {1, 2, 3};
    cam::CameraData data;
    data.mode = "rts";
    data.distance = 12;
    world_.spawn(EntityId{"cam_rts"}, cam::Camera{}, pose, data);
    cam::Camera broken;
    // NaN stands for an unusable field of view. The entry drops the key instead of passing NaN to
    // scripts.
    broken.fov = std::nanf("");
    broken.priority = 4;
    // Spawned without CameraData, so its mode and height must fall back to an empty string and 0.
    world_.spawn(EntityId{"cam_plain"}, broken, components::transform::Transform{});

    process_pending_scripting_init(world_, nullptr);
    lua_update(world_, 0.016);
    // Keyed by id in Luau, so the checks do not depend on the order in which the cameras are
    // listed.
    const auto cameras = nlohmann::json::parse(eval(R"(
    local out = {}
    for _, c in ipairs(getCamerasTable()) do out[c.id] = c end
    return out)"));
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras["cam_rts"]["mode"], "rts");
    EXPECT_EQ(cameras["cam_rts"]["distance"], 12.0);
    EXPECT_EQ(cameras["cam_rts"]["position"], nlohmann::json({{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}));
    // Without a world transform the local position serves as both, so the two fields agree.
    EXPECT_EQ(cameras["cam_rts"]["_local_position"], cameras["cam_rts"]["position"])
        << "no world transform";
    EXPECT_EQ(cameras["cam_plain"]["mode"], "");
    EXPECT_EQ(cameras["cam_plain"]["height"], 0.0);
    EXPECT_EQ(cameras["cam_plain"]["priority"], 4.0);
    EXPECT_FALSE(cameras["cam_plain"].contains("fov")) << "a NaN field of view reads as nil";
}

TEST_F(ScriptStartupTest, AssetsTableIsBuiltOnceFromTheLibraryList) {
    // The index belongs to the process, not to this world, so the old list is put back at the end.
    const std::vector<LibraryIndexEntry> saved = library_index();
    set_library_index({{"material", "@builtin::materials.a", "yaml"},
                       {"shader", "@builtin::shaders.b", "wgsl"},
                       {"material", "@builtin::materials.c", "yaml"}});
    world_.insert_resource(EntityIdIndex{});
    wire_script_runtime(world_, nullptr);
    process_pending_scripting_init(world_, nullptr);
    EXPECT_EQ(eval("return getAssetsDataTable()"), "null") << "nil until the first frame";

    lua_update(world_, 0.016);
    // Emptied between the two frames: if the second frame rebuilt the table, the total below would
    // be 0 and not 3.
    set_library_index({});
    lua_update(world_, 0.016);
    const auto table = nlohmann::json::parse(eval("return getAssetsDataTable()"));
    EXPECT_EQ(table["library"]["total"], 3.0) << "a later list does not rebuild it";
    EXPECT_EQ(table["library"]["counts"], nlohmann::json({{"material", 2.0}, {"shader", 1.0}}));
    // JSON arrays count from 0, so index 1 is the second material, "materials.c". Entries keep the
    // order of the list within their type, with the shader between them left out.
    EXPECT_EQ(table["library"]["by_type"]["material"][1],
              nlohmann::json({{"path", "@builtin::materials.c"}, {"format", "yaml"}}));

    // Removing the wiring resource is enough to withdraw the table. The context and its VM are
    // still running, as the eval() shows.
    world_.remove_resource<ScriptRuntimeWiring>();
    EXPECT_EQ(eval("return getAssetsDataTable()"), "null") << "gone with the world's wiring";
    set_library_index(saved);
}

// Checks the exact log line for a cursor without a viewport, on a viewport's edge and beyond it.
TEST(InputStateLine, ButtonsDeltaAndScrollReadZeroOutsideTheViewport) {
    InputSample input;
    input.keys_held = 2;
    input.buttons = {true, false, true};
    input.delta = {1.5f, -2.25f};
    input.scroll = 3.0f;
    input.cursor = {50, 50};
    const std::string inside =
        "[scripting] Input state: keys_held=2, mouse_buttons=[true,false,true], "
        "mouse_delta=[1.50,-2.25], scroll_delta=3.00";
    // No viewport has been set yet, and the cursor then counts as inside.
    EXPECT_EQ(input_state_line(input), inside);
    input.viewport = std::array<float, 4>{0, 0, 50, 50};  // the edge counts as inside
    EXPECT_EQ(input_state_line(input), inside);
    // The cursor at (50, 50) is now beyond the 40 limit. Buttons, delta and scroll read as zero,
    // while keys_held keeps its 2.
    input.viewport = std::array<float, 4>{0, 0, 40, 40};
    EXPECT_EQ(input_state_line(input),
              "[scripting] Input state: keys_held=2, mouse_buttons=[false,false,false], "
              "mouse_delta=[0.00,0.00], scroll_delta=0.00");
}

TEST_F(ScriptStartupTest, LuaStateIsPublishedOnlyWithAContextAndForgottenWithIt) {
    // With no context there is no state to publish, and the pointer stays null.
    publish_lua_state(*world_.resource<scripting::ScriptingResource>());
    EXPECT_EQ(current_world_state(), nullptr);
    process_pending_scripting_init(world_, nullptr);
    publish_lua_state(*world_.resource<scripting::ScriptingResource>());
    EXPECT_EQ(current_world_state(), context()->main_state());
    // Destroying the runtime withdraws the pointer by itself, with no further publish call, so
    // readers are not left with a closed VM.
    world_.resource_mut<scripting::ScriptingResource>()->runtime.reset();
    EXPECT_EQ(current_world_state(), nullptr);
}

TEST_F(ScriptStartupTest, EntityIdMapsRebuildWhenEmptyThenFollowChanges) {
    using components::identity::EntityId;
    world_.insert_resource(EntityIdIndex{});
    // Spawned before the system has run at all, so the first working run has to find these two by
    // a full rebuild and not from recent changes.
    ecs::Entity a = world_.spawn(EntityId{"ent_a"});
    ecs::Entity b = world_.spawn(EntityId{"ent_b"});
    ecs::Schedule schedule("post_logic");
    schedule.add(update_entity_id_maps_system("lua_update.entity_id_maps"));

    // Inert until the world's context exists.
    ASSERT_TRUE(schedule.run(world_).ok());
    EXPECT_TRUE(world_.resource<EntityIdIndex>()->id_to_entity.empty());

    process_pending_scripting_init(world_, nullptr);
    ASSERT_TRUE(schedule.run(world_).ok());
    EXPECT_EQ(world_.resource<EntityIdIndex>()->lookup("ent_a"), a);
    EXPECT_EQ(world_.resource<EntityIdIndex>()->lookup("ent_b"), b);

    ecs::Entity c = world_.spawn(EntityId{"ent_c"});
    // A snapshot kept under the id that is about to disappear, so its removal can be checked
    // below.
    world_.resource_mut<EntityIdIndex>()->pending_data.emplace(
        "ent_a", vorn::reflect::JsonValue(nlohmann::json(1)));
    ASSERT_TRUE(world_.despawn(a).ok());
    // One run handles a new entity and a despawned one together.
    ASSERT_TRUE(schedule.run(world_).ok());
    // Refers to the live resource, so the checks after the next run read updated maps through the
    // same name.
    const EntityIdIndex& index = *world_.resource<EntityIdIndex>();
    EXPECT_EQ(index.lookup("ent_c"), c);
    EXPECT_FALSE(index.lookup("ent_a").has_value());
    EXPECT_EQ(index.entity_to_id.count(a), 0u);
    EXPECT_EQ(index.pending_data.count("ent_a"), 0u) << "the removed id's snapshot goes with it";
    EXPECT_TRUE(index.removed);

    // A second entity with a live entity's id takes the id; the first loses its reverse entry.
    ecs::Entity b2 = world_.spawn(EntityId{"ent_b"});
    ASSERT_TRUE(schedule.run(world_).ok());
    EXPECT_EQ(index.lookup("ent_b"), b2);
    // Entity `b` is still alive here. It merely lost its reverse entry, so no two entities map
    // back to "ent_b".
    EXPECT_EQ(index.entity_to_id.count(b), 0u);
    ASSERT_NE(index.id_of(b2), nullptr);
    EXPECT_EQ(*index.id_of(b2), "ent_b");
}

// Any id the maps gain or lose makes the scripts' entity query build its rows again, even
// while the entities revision it is keyed on stays put; a frame without changes reuses them.
TEST_F(ScriptStartupTest, EntityIdMapChangesMakeTheEntityQueryBuildAgain) {
    using components::identity::EntityId;
    world_.insert_resource(EntityIdIndex{});
    // The handle is kept because this entity is despawned later to cause a change.
    ecs::Entity a = world_.spawn(EntityId{"ent_a"});
    world_.spawn(EntityId{"ent_b"});
    ecs::Schedule schedule("post_logic");
    schedule.add(update_entity_id_maps_system("lua_update.entity_id_maps"));
    process_pending_scripting_init(world_, nullptr);
    ASSERT_TRUE(schedule.run(world_).ok());

    // Counts how often the rows are really built, which tells reuse from rebuilding even when the
    // row count is the same.
    int builds = 0;
    scripting::RuntimeDataProviders providers;
    providers.entities = [&] {
        ++builds;
        scripting::ScriptArray rows;
        for (const auto& [id, entity] : world_.resource<EntityIdIndex>()->id_to_entity)
            rows.push_back(scripting::ScriptValue(
                scripting::ScriptObject{{"id", scripting::ScriptValue(id)}}));
        return scripting::ScriptValue(std::move(rows));
    };
    // A constant revision, so the query cannot learn of changes from here. Each rebuild below must
    // have been caused by the id maps.
    providers.entities_revision = [] { return std::uint64_t{7}; };
    scripting::install_runtime_data_providers(std::move(providers));

    EXPECT_EQ(eval("return #queryEntitiesTable()"), "2.0");
    ASSERT_TRUE(schedule.run(world_).ok());  // nothing changed
    EXPECT_EQ(eval("return #queryEntitiesTable()"), "2.0");
    // Two queries with an idle run between them share one build.
    EXPECT_EQ(builds, 1);

    ASSERT_TRUE(world_.despawn(a).ok());
    ASSERT_TRUE(schedule.run(world_).ok());
    EXPECT_EQ(eval("return #queryEntitiesTable()"), "1.0");
    // The despawn leaves one row and costs a second build.
    EXPECT_EQ(builds, 2);

    world_.spawn(EntityId{"ent_c"});
    ASSERT_TRUE(schedule.run(world_).ok());
    EXPECT_EQ(eval("return #queryEntitiesTable()"), "2.0");
    // Back to two rows, as at the start, so the third build shows that the new row set was fetched
    // and not taken from the earlier one.
    EXPECT_EQ(builds, 3);
    // The providers refer to the local `builds`, so they have to go before the test returns.
    scripting::clear_runtime_data_providers();
}

// The step timings go under lua_update's label once the world's context exists; before that
// the system returns before any step and only the scheduler's whole-system timing remains.
TEST_F(ScriptStartupTest, StepTimingsAreRecordedOnlyOnceTheContextExists) {
    world_.insert_resource(SystemProfiler{});
    const std::string prefix = "system.schedule.post_logic.lua_update.";
    // Strips the common prefix and drops labels outside lua_update. A set is returned, so the
    // order of the steps is not part of the check.
    auto step_labels = [&] {
        std::set<std::string> out;
        for (const auto& [label, stat] : world_.resource<SystemProfiler>()->snapshot())
            if (label.rfind(prefix, 0) == 0) out.insert(label.substr(prefix.size()));
        return out;
    };
    lua_update(world_, 0.016);
    // The profiler resource is present, so an empty set means that no step was timed, not that
    // timings had nowhere to go.
    EXPECT_TRUE(step_labels().empty());

    process_pending_scripting_init(world_, nullptr);
    lua_update(world_, 0.016);
    // The component update has no label of its own: call_update times its own sub-steps.
    const std::set<std::string> steps = {"set_active_context", "script_registry_publish",
                                         "camera_target_sync", "profiling_cache",
                                         "memory_cache",       "physics_cache",
                                         "assets_cache",       "cameras_publish",
                                         "animation_loads",    "input_state_build",
                                         "ui_callbacks",       "scene_entrypoint_updates",
                                         "post_update"};
    // The comparison is exact in both directions: a step added to lua_update, renamed or removed
    // has to be changed in the list above too.
    EXPECT_EQ(step_labels(), steps);
}

// Memory the VM gives back during the closing step is an event in every collector mode (only
// the deferred mode steps the collector itself), and the context keeps the latest 50.
TEST_F(ScriptStartupTest, MemoryFreedInTheClosingStepIsAGcEventInEveryMode) {
    process_pending_scripting_init(world_, nullptr);
    auto& ctx = *context();
    // The tick runs inside the closing step. It drops the last reference to the garbage and forces
    // a full collection, so the memory falls there whichever collector mode is set.
    ASSERT_EQ(
        eval("gcbox = {}\n"
             "__renderfeature.setTick(function() gcbox.junk = nil collectgarbage('collect') end)\n"
             "return true"),
        "true");
    // The entrypoint's update leaves garbage behind just before the closing step.
    ASSERT_TRUE(scripting::register_scene_entrypoint(ctx, "junk", R"(
    return { update = function() local t = {} for i = 1, 4000 do t[i] = { i } end gcbox.junk = t end })")
                    .ok());
    lua_update(world_, 0.016);  // the entrypoint's onLoad frame

    for (auto mode : {scripting::ScriptGcMode::Incremental, scripting::ScriptGcMode::Deferred,
                      scripting::ScriptGcMode::Manual}) {
        scripting::set_script_gc_mode(ctx.main_state(), mode);
        // Cleared for each mode, so the single event expected below belongs to the frame just run.
        ctx.gc_events.clear();
        lua_update(world_, 0.016);
        // Exactly one event for the frame, with the mode's number in the message to show which
        // round failed.
        ASSERT_EQ(ctx.gc_events.size(), 1u) << "mode " << static_cast<int>(mode);
        const scripting::GcEvent& event = ctx.gc_events.back();
        EXPECT_GT(event.before_kb, event.after_kb);
        EXPECT_EQ(event.freed_kb, event.before_kb - event.after_kb);
    }
    // Back to the mode a new VM starts in, before the long run below.
    scripting::set_script_gc_mode(ctx.main_state(), scripting::ScriptGcMode::Incremental);

    // The last round above left one event, so these frames bring the number recorded to 1 + 53 =
    // 54, four more than the context keeps.
    for (int frame = 0; frame < 53; ++frame)
        lua_update(world_, 0.016);
    EXPECT_EQ(ctx.gc_events.size(), 50u);
}

}  // namespace
}  // namespace vorn::engine
