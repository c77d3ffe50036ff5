/*
 * Checks how the scripting engine creates, replaces and drops its context, and how two environment
 * variables switch on coverage and profiling. Service callbacks append to a list and the log ring
 * keeps the engine's messages, so order can be compared as plain sequences. The variables are read
 * while a context is created, so a guard sets them before create_context() and unsets them at the
 * end of its scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "luau/api.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_luau/coverage.hpp"
#include "vorn_luau/profiler.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_api.hpp"
#include "vorn_scripting/task_scheduler.hpp"

using namespace vorn::scripting;

namespace {

// The engine's INFO records of this library, oldest first.
std::vector<std::string> scripting_records() {
    vorn::log::LogQuery query;
    // The expected messages hold both "Context" and "context", so this relies on a match that
    // ignores case.
    query.contains = "Context";
    std::vector<std::string> messages;
    auto entries = vorn::log::log_ring_query(query);
    // A failed query gives an empty list, which then fails the comparison in the caller.
    if (entries.ok())
        for (const auto& entry : *entries)
            messages.push_back(entry.message);
    return messages;
}

// Sets a variable for one scope, replacing any value it has, and unsets it at the end. Only the
// name's pointer is kept, so the text must outlive the guard; the tests pass literals.
struct EnvGuard {
    const char* name;
    explicit EnvGuard(const char* variable, const char* value) : name(variable) {
        setenv(variable, value, 1);
    }
    ~EnvGuard() { unsetenv(name); }
};

}  // namespace

TEST(CoverageAndProfileVariables, Parse) {
    // Just 1 and 2 are levels, with an optional plus sign, and everything else means off. 255
    // still fits in a uint8_t and 256 does not, so the table covers both sides of that edge. A
    // null text stands for an unset variable.
    struct Coverage {
        const char* text;
        std::uint8_t level;
    } coverage[] = {{nullptr, 0}, {"", 0},    {"1", 1},   {"2", 2},  {"+2", 2}, {"3", 0},
                    {"255", 0},   {"256", 0}, {"abc", 0}, {"-1", 0}, {"+", 0}};
    for (const auto& c : coverage)
        EXPECT_EQ(parse_coverage_level(c.text), c.level) << (c.text ? c.text : "(unset)");

    // "0" means off and "1" means on at the default rate of 1000; other numbers are the rate
    // itself. 4294967296 is 2^32, one more than a uint32_t can hold, and is refused instead of
    // wrapping to 0.
    struct Profile {
        const char* text;
        std::optional<std::uint32_t> rate;
    } profile[] = {{nullptr, std::nullopt},
                   {"0", std::nullopt},
                   {"1", 1000u},
                   {"250", 250u},
                   {"500000", 500000u},
                   {"abc", std::nullopt},
                   {"4294967296", std::nullopt}};
    for (const auto& c : profile)
        EXPECT_EQ(parse_profile_rate(c.text), c.rate) << (c.text ? c.text : "(unset)");
}

TEST(ScriptingEngine, ReplacingAContextTearsTheOldOneDownInOrder) {
    // Declared before the engine, and so destroyed after it, because the callbacks hold a
    // reference to this list.
    std::vector<std::string> calls;
    ScriptingEngineServices services;
    services.reset_require_state = [&] { calls.push_back("require"); };
    services.clear_ui_callback_registries = [&] { calls.push_back("ui"); };
    services.register_all_globals = [&](WorldScriptingContext& context) -> vorn::Result<void> {
        calls.push_back("globals:" + context.name);
        return {};
    };
    services.install_diagnostics_provider = [&](WorldScriptingContext* context) {
        calls.push_back(context ? "provider:" + context->name : "provider:none");
    };
    ScriptingEngine engine(services);

    ASSERT_TRUE(engine.create_context("first").ok());
    // The first context gets a global, a cached chunk, an installed binding module and a waiting
    // task. Each could leak into its successor, and each is checked again after the replacement.
    ASSERT_TRUE(vorn::luau::exec_string(engine.context()->vm, "marker = 1").ok());
    ASSERT_TRUE(compile_chunk_cached(*engine.context(), "=m", "return 1").ok());
    lua_State* first_state = engine.context()->main_state();
    BindingRegistry registry({{"probe", [](lua_State*) -> vorn::Result<void> { return {}; }}});
    ASSERT_TRUE(ensure_binding_module(first_state, "probe", registry).ok());
    auto& first_tasks = TaskScheduler::get_or_create(first_state);
    first_tasks.waiting.push_back(WaitEntry{.vm = first_state, .task = 5});
    first_tasks.task_vms[5] = first_state;
    ASSERT_TRUE(binding_module_installed(first_state, "probe"));
    // Both records are emptied so that they show the replacement only and not the creation of
    // "first".
    vorn::log::log_ring_clear();
    calls.clear();

    ASSERT_TRUE(engine.create_context("second").ok());
    // The old context is taken down before the new one registers its globals, and the diagnostics
    // provider is detached in between so that it never points at a destroyed context. The new
    // provider comes last, once registration has succeeded.
    EXPECT_EQ(calls, (std::vector<std::string>{"require", "provider:none", "ui", "globals:second",
                                               "provider:second"}));
    EXPECT_EQ(scripting_records(),
              (std::vector<std::string>{"[Scripting] Destroying context for: first",
                                        "[Scripting] Context destroyed for: first",
                                        "[Scripting] Creating context for world: second",
                                        "[Scripting] Context created for: second",
                                        "[ScriptingEngine] Created context for: second"}));
    // the first VM's tasks are gone, and its scheduler with it
    for (const auto& [vm, scheduler] : all_task_schedulers()) {
        // The second state may have been given the first one's address, and comparing it would
        // then fail for no reason.
        if (vm == engine.context()->main_state()) continue;
        EXPECT_NE(vm, first_state);
    }
    EXPECT_TRUE(TaskScheduler::get_or_create(engine.context()->main_state()).waiting.empty());
    // a new state may reuse the old one's address, so the old installed set must be gone
    EXPECT_FALSE(binding_module_installed(engine.context()->main_state(), "probe"));
    EXPECT_EQ(engine.context()->name, "second");
    EXPECT_EQ(engine.context()->bytecode_cache.size(), 0u);
    // The result wraps an optional string. A global that survived would read "1" here.
    EXPECT_EQ(*vorn::luau::exec_string(engine.context()->vm, "return tostring(marker)"),
              std::optional<std::string>("nil"));
}

TEST(ScriptingEngine, FailedRegistrationLeavesTheSlotEmpty) {
    ScriptingEngineServices services;
    // Registration can fail in this callback or in the typed one below. Both ways the error text
    // comes through unchanged and no half-registered context stays in the engine.
    services.register_all_globals = [](WorldScriptingContext&) -> vorn::Result<void> {
        return vorn::make_error("globals broke");
    };
    ScriptingEngine engine(services);
    auto created = engine.create_context("w");
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "globals broke");
    EXPECT_EQ(engine.context(), nullptr);

    ScriptingEngineServices typed;
    typed.install_typed_function_globals = [](vorn::luau::LuauVm&) -> vorn::Result<void> {
        return vorn::make_error("typed broke");
    };
    ScriptingEngine second(typed);
    auto failed = second.create_context("w");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "typed broke");
    EXPECT_EQ(second.context(), nullptr);
}

TEST(ScriptingEngine, CoverageVariablePublishesTheRecordAndInstrumentsChunks) {
    EnvGuard coverage("VORN_LUAU_COVERAGE", "2");
    ScriptingEngine engine;
    ASSERT_TRUE(engine.create_context("covered").ok());
    EXPECT_EQ(engine.context()->coverage_level(), 2);
    auto record = vorn::luau::active_coverage();
    ASSERT_TRUE(record.has_value());
    // The record has to describe this very VM: the same level, and the function list that the VM
    // itself holds.
    EXPECT_EQ(record->level, 2);
    EXPECT_EQ(record->functions, engine.context()->vm.coverage_functions);
}

TEST(ScriptingEngine, UnusableCoverageValuesLeaveCoverageOff) {
    // One value is a number out of range and the other is no number. Neither stops the context
    // from being created.
    for (const char* value : {"3", "abc"}) {
        EnvGuard coverage("VORN_LUAU_COVERAGE", value);
        ScriptingEngine engine;
        ASSERT_TRUE(engine.create_context("plain").ok());
        EXPECT_EQ(engine.context()->coverage_level(), 0) << value;
    }
}

TEST(ScriptingEngine, ProfileVariableStartsTheProfiler) {
    // Parsing keeps 500000 as it is, and the running profiler reports it capped at 100000. With
    // "0" the profiler does not run and still reports its default rate of 1000.
    struct Case {
        const char* value;
        bool running;
        std::uint32_t rate;
    } cases[] = {
        {"1", true, 1000}, {"250", true, 250}, {"500000", true, 100000}, {"0", false, 1000}};
    for (const auto& c : cases) {
        EnvGuard profile("VORN_LUAU_PROFILE", c.value);
        ScriptingEngine engine;
        ASSERT_TRUE(engine.create_context("profiled").ok());
        auto snapshot = engine.context()->vm.profiler->snapshot();
        EXPECT_EQ(snapshot.running, c.running) << c.value;
        EXPECT_EQ(snapshot.rate, c.rate) << c.value;
        // Stopped by hand at the end of each pass, before the engine goes out of scope and the
        // next value is tried.
        engine.context()->vm.profiler->stop();
    }
}
