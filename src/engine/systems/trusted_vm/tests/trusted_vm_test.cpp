/*
 * Tests the trusted VM's start-up, its source lookup and lifecycle dispatch, the error texts, and
 * the boot event sent to a world's scripts. The fixture writes an entrypoint to a temporary
 * development folder, and the cases then look at the script's globals and at the log ring. The
 * log, the pending options, the source settings and the engine mode are shared by the whole
 * process, so the set-up and tear-down steps reset what the cases depend on.
 */
#include "vorn_engine/trusted_vm.hpp"

#include <luau/api.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/engine_api.hpp>
#include <vorn_scripting/ffi_callbacks/execute_hints.hpp>
#include <vorn_scripting/mode_watchers.hpp>
#include <vorn_scripting/trusted_slots.hpp>
#include <vorn_scripting/world_access.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vorn_startup/startup_resources.hpp"

namespace vorn::engine {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> records_containing(std::string_view needle) {
    std::vector<std::string> out;
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.find(needle) != std::string::npos) out.push_back(e.level + " " + e.message);
    return out;
}

// A global of the trusted VM as text ("nil" when absent).
std::string global_text(TrustedVm& trusted, const char* name) {
    lua_State* L = trusted.vm->main_state();
    lua_getglobal(L, name);
    // lua_tostring turns numbers into text, so 42 reads as "42"; a value with no text form, such
    // as a table or boolean, gives "?".
    std::string out = lua_isnil(L, -1) ? "nil" : (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    lua_pop(L, 1);
    return out;
}

// Each case writes its own trusted entrypoint into a development folder.
class TrustedVmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_ring_clear();
        (void)take_pending_cli_args();
        // The process id and the case name keep parallel runs from sharing a folder.
        root_ = fs::temp_directory_path() /
                ("vorn_trusted_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "trusted");
        fs::create_directories(root_ / "lib");
        // The lookup takes the trusted folder beside the library path, so passing lib makes it
        // read from root_/trusted.
        configure_trusted_sources(true, (root_ / "lib").string());
    }
    void TearDown() override {
        // Tests outside this fixture expect the embedded files, so development mode is switched
        // off before the folder goes.
        configure_trusted_sources(false, std::nullopt);
        fs::remove_all(root_);
    }
    void write_entrypoint(const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the VM reads it.
        std::ofstream(root_ / "trusted" / ".entrypoint.luau") << text;
    }

    fs::path root_;
    TrustedVm trusted_;
};

TEST_F(TrustedVmTest, EntrypointRunsOnceWithTheOptionsAndConsumesThem) {
    // seen becomes the profile only if the JSON null arrived as nil; otherwise it reads 'wrong'.
    write_entrypoint(
        "runs = (runs or 0) + 1\nseen = CLI_ARGS.world_guid == nil and CLI_ARGS.profile or "
        "'wrong'\n");
    set_pending_cli_args(R"({"world_guid":null,"profile":"runtime","offline":true})");

    trusted_vm_init(trusted_);
    ASSERT_TRUE(trusted_.vm.has_value());
    EXPECT_TRUE(trusted_.entrypoint_ran);
    EXPECT_EQ(global_text(trusted_, "seen"), "runtime");
    // The start-up took the options out of their cell, so a second take finds it empty.
    EXPECT_FALSE(take_pending_cli_args().has_value());
    EXPECT_EQ(scripting::trusted_state(), trusted_.vm->main_state());
    // A coroutine has its own lua_State but shares the VM, and has to count as trusted too; the
    // pop removes the thread lua_newthread pushed.
    lua_State* task_thread = lua_newthread(trusted_.vm->main_state());
    EXPECT_TRUE(scripting::is_trusted_state(task_thread));
    lua_pop(trusted_.vm->main_state(), 1);
    auto other = luau::LuauVm::create();
    EXPECT_FALSE(scripting::is_trusted_state(other->main_state()));
    EXPECT_EQ(scripting::trusted_bridge_target(), trusted_.vm->main_state());
    EXPECT_EQ(records_containing("entrypoint complete"),
              std::vector<std::string>{"INFO trusted_vm: entrypoint complete (source: disk)"});

    trusted_vm_init(trusted_);
    trusted_vm_init(trusted_);
    EXPECT_EQ(global_text(trusted_, "runs"), "1");
}

TEST_F(TrustedVmTest, EntrypointCanDeclareTypedFunctions) {
    // pcall returns false and the message; select(2, ...) keeps the message, which must name the
    // expected type for the string argument. The good call doubles 21 to 42.
    write_entrypoint(
        "local f = __typed_function({{name = 'n', type = 'number'}}, "
        "'/vorn/trusted/.entrypoint.luau', "
        "function(n) return n * 2 end)\n"
        "doubled = f(21)\n"
        "refused = select(2, pcall(f, 'x'))\n");
    trusted_vm_init(trusted_);
    ASSERT_TRUE(trusted_.vm.has_value());
    EXPECT_EQ(global_text(trusted_, "doubled"), "42");
    EXPECT_NE(global_text(trusted_, "refused").find("expected number"), std::string::npos)
        << global_text(trusted_, "refused");
    EXPECT_TRUE(records_containing("register_typed_function_helper").empty());
}

TEST_F(TrustedVmTest, WithoutOptionsTheEntrypointSeesNil) {
    // Having no options is not a failure: the cell gives an empty optional and CLI_ARGS is set to
    // nil.
    write_entrypoint("seen = tostring(CLI_ARGS)\n");
    trusted_vm_init(trusted_);
    EXPECT_EQ(global_text(trusted_, "seen"), "nil");
}

TEST_F(TrustedVmTest, FailedEntrypointKeepsTheVmAndWhatItDefined) {
    // The handler is defined before the error, and level 0 keeps the script position out of the
    // message, so the record shows exactly "boom".
    write_entrypoint(
        "function onLiveConnectionChanged(up) state = tostring(up) end\nerror('boom', 0)\n");
    trusted_vm_init(trusted_);
    ASSERT_TRUE(trusted_.vm.has_value());
    EXPECT_EQ(records_containing("entrypoint failed"),
              std::vector<std::string>{
                  "ERROR trusted_vm: entrypoint failed (source: disk): RuntimeError(\"boom\")"});

    // The failed run still set entrypoint_ran and stored the VM, which is what dispatch_lifecycle
    // checks for.
    trusted_.dispatch_lifecycle("onLiveConnectionChanged", {true});
    EXPECT_EQ(global_text(trusted_, "state"), "true");
}

TEST_F(TrustedVmTest, FailedStartUpIsNeverRepeated) {
    write_entrypoint("runs = (runs or 0) + 1\nerror('boom', 0)\n");
    for (int frame = 0; frame < 3; ++frame)
        trusted_vm_init(trusted_);
    ASSERT_TRUE(trusted_.vm.has_value());
    EXPECT_EQ(global_text(trusted_, "runs"), "1");
    // A repeated start-up would build a new VM whose counter also ends at 1, so the single failure
    // record is what proves there was no second run.
    EXPECT_EQ(records_containing("entrypoint failed").size(), 1u);
}

// The binding modules go in one after another; the first that fails ends the loop (its record
// always names http), and the entrypoint still runs without the modules after it.
TEST_F(TrustedVmTest, FailingBindingModuleLeavesTheLaterOnesOut) {
    // http is not replaced here and installs before egress is tried, so the refusal must be the
    // only record.
    auto fails = [](lua_State*) -> Result<void> { return make_error("egress refused"); };
    auto installs = [](lua_State*) -> Result<void> { return {}; };
    for (const char* name : {"service", "ui"})
        scripting::register_runtime_binding_module(name, installs);
    scripting::register_runtime_binding_module("egress", fails);
    write_entrypoint("ran = 'yes'\n");

    trusted_vm_init(trusted_);
    ASSERT_TRUE(trusted_.vm.has_value());
    EXPECT_EQ(global_text(trusted_, "ran"), "yes");
    EXPECT_EQ(records_containing("ensure_binding"),
              std::vector<std::string>{
                  "ERROR trusted_vm: ensure_binding(http) failed: egress refused; trusted "
                  "bootstrap may not be able to do HTTP"});
    lua_State* L = trusted_.vm->main_state();
    // service and ui have working installers, so their absence shows that the loop stopped at
    // egress.
    EXPECT_FALSE(scripting::binding_module_installed(L, "egress"));
    EXPECT_FALSE(scripting::binding_module_installed(L, "service"));
    EXPECT_FALSE(scripting::binding_module_installed(L, "ui"));

    // The module map outlives this case; entries left in it would change the start-up of later
    // cases.
    auto runtime = scripting::lock_runtime_module_map();
    for (const char* name : {"egress", "service", "ui"})
        runtime.map.erase(name);
}

TEST_F(TrustedVmTest, YieldingEntrypointIsAnUnexpectedYield) {
    // exec_string does not resume a script that yields; it reports the yield as an error kind that
    // has no message.
    write_entrypoint("coroutine.yield()\n");
    trusted_vm_init(trusted_);
    EXPECT_EQ(records_containing("entrypoint failed"),
              std::vector<std::string>{
                  "ERROR trusted_vm: entrypoint failed (source: disk): UnexpectedYield"});
}

TEST_F(TrustedVmTest, LifecycleDispatchIsOptionalAndContainsFailures) {
    write_entrypoint(
        "function onModeChange(new, old) got = new .. '|' .. old end\n"
        "function onLiveConnectionChanged() error('down', 0) end\n");
    trusted_vm_init(trusted_);
    // Drops the start-up records so that the emptiness check sees only what the dispatch writes.
    log::log_ring_clear();

    trusted_.dispatch_lifecycle("onSomethingElse", {std::string("x")});
    EXPECT_TRUE(log::log_ring_snapshot().empty());

    trusted_.dispatch_lifecycle("onModeChange", {std::string("edit"), std::string()});
    EXPECT_EQ(global_text(trusted_, "got"), "edit|");

    trusted_.dispatch_lifecycle("onLiveConnectionChanged", {false});
    auto failures = records_containing("dispatch_lifecycle(onLiveConnectionChanged) pcall");
    ASSERT_EQ(failures.size(), 1u);
    // The closing quote is left out of the search because a traceback may follow the message
    // inside the quotes.
    EXPECT_NE(failures[0].find("RuntimeError(\"down"), std::string::npos) << failures[0];
    EXPECT_EQ(lua_gettop(trusted_.vm->main_state()), 0);
}

TEST_F(TrustedVmTest, NothingIsDispatchedBeforeTheStartUp) {
    // The VM does not exist yet, so this returns before touching any script state.
    trusted_.dispatch_lifecycle("onModeChange", {std::string("edit"), std::string()});
    EXPECT_TRUE(log::log_ring_snapshot().empty());
}

TEST_F(TrustedVmTest, UnreadableDevelopmentFileFallsBackToTheCompiledInText) {
    // A directory under the file's name passes the existence check but cannot be read as text,
    // which takes the path that warns and then falls back.
    fs::create_directories(root_ / "trusted" / ".entrypoint.luau");
    auto source = trusted_vm_source(".entrypoint.luau");
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->label, "embedded");
    auto warnings = records_containing("--dev set but disk read of");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("falling through to embedded registry"), std::string::npos);
}

TEST_F(TrustedVmTest, MissingDevelopmentFileFallsBackSilently) {
    // SetUp makes the folder but no entrypoint. A missing file is normal in development mode, so
    // no warning is expected, unlike for an unreadable one.
    auto source = trusted_vm_source(".entrypoint.luau");
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->label, "embedded");
    EXPECT_TRUE(log::log_ring_snapshot().empty());
    EXPECT_FALSE(trusted_vm_source("no/such.luau").has_value());
}

// The compiled-in hint module registers the engine's execute hints when the entrypoint
// requires it; each builtin error message then gets its hint line once.
TEST_F(TrustedVmTest, BuiltinErrorHintsRegisterAtBoot) {
    // The development folder holds only the entrypoint, so the required module comes from the
    // embedded files.
    write_entrypoint("require('/vorn/trusted/error_hints')\nran = 'yes'\n");
    trusted_vm_init(trusted_);
    ASSERT_TRUE(trusted_.vm.has_value());
    EXPECT_EQ(global_text(trusted_, "ran"), "yes");
    struct Case {
        const char* message;
        const char* hint_start;
    };
    const Case cases[] = {
        {"x:1: attempt to modify a readonly table", "_G is sealed read-only."},
        {"argument #2 'duration': expected number, got string", "sim.key's second argument"},
        {"x:3: attempt to index nil with 'position'", "If this nil came from entity(id)"},
        {"has no method or property 'setPosition'", "Transforms live on the entity"},
        {"has no method or property 'destroy'", "These act on an entity"},
        {"argument #1 'opts': field 'button': expected number, got string",
         "sim.click's opts.button is numeric"},
    };
    for (const Case& c : cases) {
        const std::string enriched = scripting::append_error_hints(c.message);
        // rfind with position 0 can only match at the very start, so a result of 0 means the text
        // begins with the message, a newline and the hint.
        EXPECT_EQ(enriched.rfind(std::string(c.message) + "\nhint: " + c.hint_start, 0), 0u)
            << enriched;
        // Enriching the result again must not add a second hint.
        EXPECT_EQ(scripting::append_error_hints(enriched), enriched);
    }
    EXPECT_EQ(scripting::append_error_hints("unrelated"), "unrelated");
}

TEST(TrustedFiles, CompiledInEntrypointComesFirst) {
    auto files = builtin_trusted_files();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].path, ".entrypoint.luau");
    EXPECT_NE(files[0].text.find("__mode.set"), std::string_view::npos);
    // Development mode is off outside the fixture, so the lookup goes straight to the embedded
    // text.
    auto source = trusted_vm_source(".entrypoint.luau");
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->label, "embedded");
    EXPECT_EQ(source->text, files[0].text);
}

TEST(LuauErrorDebug, KindsPrintTheirDebugForm) {
    using luau::LuauError;
    using luau::LuauErrorKind;
    // The compile message holds quotes and a newline, which must come out escaped so that the
    // error stays on one line.
    struct Case {
        LuauError error;
        const char* text;
    } cases[] = {
        {LuauError::runtime("boom"), "RuntimeError(\"boom\")"},
        {LuauError::compile("line \"1\"\n"), "CompileError(\"line \\\"1\\\"\\n\")"},
        {LuauError::other_status(7), "Unknown(7)"},
        {LuauError::of(LuauErrorKind::ExecuteWatchdog), "WatchdogTimeout"},
        {LuauError::of(LuauErrorKind::UnexpectedYield), "UnexpectedYield"},
        {LuauError::of(LuauErrorKind::Memory), "MemoryError"},
        {LuauError::of(LuauErrorKind::StringConversion), "StringConversionError"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(luau_error_debug(c.error), c.text);
}

// ---- World boot ---------------------------------------------------------------------------------

// A runtime around a real world context, as the scripting start-up leaves it.
class ContextRuntime : public scripting::ComponentRuntime {
  public:
    // EXPECT is used because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    ContextRuntime() { EXPECT_TRUE(engine_.create_context("default")); }
    bool has_context() const override { return true; }
    scripting::WorldScriptingContext* world_context() override { return engine_.context(); }

  private:
    // Owns the context, so context pointers taken by a test are valid only while this runtime
    // lives.
    scripting::ScriptingEngine engine_;
};

class WorldBootTest : public TrustedVmTest {
  protected:
    void SetUp() override {
        TrustedVmTest::SetUp();
        // advance_world_boot reads this process-wide mode when it fires, so it is set for each
        // case.
        scripting::set_current_engine_mode("edit");
    }
    // Subscribes a handler of the world VM that counts its calls and keeps its arguments.
    void subscribe_world_handler(scripting::WorldScriptingContext& context) {
        lua_State* L = context.main_state();
        ASSERT_TRUE(luau::exec_string(context.vm,
                                      "calls = 0\nfunction handler(new, old) calls = calls + 1; "
                                      "got = new .. '|' .. old end\n"));
        // The handler is passed by its stack index and popped afterwards, leaving the stack
        // balanced.
        lua_getglobal(L, "handler");
        scripting::add_mode_change_watcher(L, -1);
        lua_pop(L, 1);
    }
};

TEST_F(WorldBootTest, SyntheticModeChangeReachesTrustedThenWorldOnceAfterOneFrame) {
    write_entrypoint(
        "order = ''\nfunction onModeChange(new, old) order = order .. 'trusted:' .. new .. '|' .. "
        "old end\n");
    trusted_vm_init(trusted_);
    scripting::ScriptingResource scripting{std::make_shared<ContextRuntime>()};
    scripting::WorldScriptingContext& context = *scripting.context();
    subscribe_world_handler(context);

    WorldBootStage stage{1};
    // Stage 1 only moves to 2; the trusted handler must still be silent after this call.
    advance_world_boot(stage, &trusted_, scripting, nullptr);
    EXPECT_EQ(stage.value, 2);
    EXPECT_EQ(global_text(trusted_, "order"), "");

    advance_world_boot(stage, &trusted_, scripting, nullptr);
    EXPECT_EQ(stage.value, 3);
    EXPECT_EQ(global_text(trusted_, "order"), "trusted:edit|");
    lua_getglobal(context.main_state(), "calls");
    EXPECT_EQ(lua_tonumber(context.main_state(), -1), 1);
    lua_pop(context.main_state(), 1);
    EXPECT_FALSE(scripting::world_access_installed());

    // Stage 3 falls to the default branch, so further frames must leave the count at 1.
    for (int frame = 0; frame < 3; ++frame)
        advance_world_boot(stage, &trusted_, scripting, nullptr);
    EXPECT_EQ(stage.value, 3);
    lua_getglobal(context.main_state(), "calls");
    EXPECT_EQ(lua_tonumber(context.main_state(), -1), 1);
    lua_getglobal(context.main_state(), "got");
    EXPECT_STREQ(lua_tostring(context.main_state(), -1), "edit|");
}

TEST_F(WorldBootTest, WithoutAContextTheStageStillEnds) {
    write_entrypoint("function onModeChange(new) seen = new end\n");
    trusted_vm_init(trusted_);
    // Differs from the fixture's mode, so seeing play shows that the mode is read when the event
    // fires.
    scripting::set_current_engine_mode("play");
    scripting::ScriptingResource scripting;
    // Starting at 2 skips the waiting frame. A default ScriptingResource has no context, so only
    // the trusted half of the event is delivered and the other half is logged.
    WorldBootStage stage{2};
    advance_world_boot(stage, &trusted_, scripting, nullptr);
    EXPECT_EQ(stage.value, 3);
    EXPECT_EQ(global_text(trusted_, "seen"), "play");
    EXPECT_EQ(records_containing("[boot]"),
              std::vector<std::string>{
                  "ERROR [boot] initial onModeChange synthetic fire failed: No active context"});
}

TEST_F(WorldBootTest, StagesZeroAndThreeDoNothing) {
    scripting::ScriptingResource scripting;
    for (std::uint8_t value : {0, 3}) {
        WorldBootStage stage{value};
        advance_world_boot(stage, nullptr, scripting, nullptr);
        EXPECT_EQ(stage.value, value);
    }
    // Firing without a context would have logged a [boot] error, so its absence shows that stage 2
    // was not run.
    EXPECT_TRUE(records_containing("[boot]").empty());
}

TEST_F(WorldBootTest, FailingWorldHandlerDoesNotStopTheOthers) {
    scripting::ScriptingResource scripting{std::make_shared<ContextRuntime>()};
    scripting::WorldScriptingContext& context = *scripting.context();
    lua_State* L = context.main_state();
    ASSERT_TRUE(luau::exec_string(context.vm, "function bad() error('nope', 0) end\n"));
    // The failing handler is subscribed before the counting one, which must still be called once.
    lua_getglobal(L, "bad");
    scripting::add_mode_change_watcher(L, -1);
    lua_pop(L, 1);
    subscribe_world_handler(context);

    WorldBootStage stage{2};
    advance_world_boot(stage, nullptr, scripting, nullptr);
    EXPECT_EQ(
        records_containing("synthetic] Callback error"),
        std::vector<std::string>{"ERROR [engine.onModeChange synthetic] Callback error: nope"});
    lua_getglobal(L, "calls");
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    lua_pop(L, 1);
}

}  // namespace
}  // namespace vorn::engine
