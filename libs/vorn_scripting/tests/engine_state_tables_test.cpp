/*
 * Runs Luau snippets in real VMs against the hint, notice, skill, settings, pause, time-scale and
 * trusted-bridge tables, then reads the same state back through the C++ functions. A snippet
 * checks itself with assert, and a failed assert comes back from the run as error text, so
 * comparing the result with std::nullopt is the pass condition and prints the Lua message
 * otherwise. Much of the state is reached without naming a VM, so it has to be reset around each
 * test. The world VM exists from the start, while a trusted VM appears when a test asks for it and
 * then becomes the target of the bridge.
 */
#include "vorn_scripting/ffi_callbacks/engine_state_tables.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/execute_hints.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/ffi_callbacks/skill_tables.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_scripting/trusted_scope.hpp"
#include "vorn_scripting/trusted_slots.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_lsp/execute_hints.hpp"
#include "vorn_lsp/lint.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

// One world VM and, where a test asks, a trusted VM beside it: the agent hint, skill and
// engine-state tables as scripts reach them.
class EngineStateTables : public ::testing::Test {
  protected:
    // These resets take no VM, so what an earlier test registered or set would still be there for
    // a fresh world VM. The log ring is cleared last, which also drops anything logged while the
    // VM was being built.
    void SetUp() override {
        clear_skill_state();
        lsp::clear_execute_hints();
        clear_notices();
        set_script_paused(false, nullptr);
        set_script_time_scale(1.0);
        set_trusted_bridge_target(nullptr);
        world = make_vm(false);
        log::log_ring_clear();
    }
    // The bridge target goes first because it is a raw state pointer into the trusted VM. Both VMs
    // are still alive here, as the fixture's members are destroyed after TearDown, so their main
    // states can still be asked for. The check in the loop covers tests that made no trusted VM.
    void TearDown() override {
        set_trusted_bridge_target(nullptr);
        for (auto* vm : {&world, &trusted})
            if (*vm) forget_installed_binding_modules((*vm)->main_state());
        set_script_paused(false, nullptr);
        set_script_time_scale(1.0);
        // The pause test switches this setting to "runtime", where pausing is refused, and SetUp
        // does not put it back.
        engine::set_engine_setting("profile", "editor");
    }
    // Builds a VM and registers all globals in it. The same registration serves both kinds of VM;
    // what differs is whether a trusted scope is open while it runs.
    static std::optional<luau::LuauVm> make_vm(bool in_trusted_scope) {
        auto created = luau::LuauVm::create(0);
        EXPECT_TRUE(created);
        std::optional<luau::LuauVm> vm(std::move(*created));
        std::optional<TrustedRegistrationScope> scope;
        // The optional lets the scope be opened on a condition and still last until the function
        // returns. A scope declared inside the if would close before register_all_globals runs.
        if (in_trusted_scope) scope.emplace();
        auto done = register_all_globals(*vm);
        EXPECT_TRUE(done) << done.error();
        return vm;
    }
    // Kept apart from SetUp so that a test can look at the world VM both before and after a
    // trusted VM exists.
    void make_trusted() {
        trusted = make_vm(true);
        set_trusted_bridge_target(trusted->main_state());
    }
    // Compiles, loads and calls the code, returning the text of whichever stage fails first.
    // std::nullopt means that the chunk ran to its end. It is called with no arguments and no
    // results, so success leaves nothing on the stack.
    static std::optional<std::string> run_in(luau::LuauVm& vm, const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        // The leading '=' makes Lua use the rest of the chunk name as it stands in messages.
        if (auto loaded = luau::load_bytecode(vm.state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm.state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    std::optional<std::string> run(const std::string& code) { return run_in(*world, code); }

    std::optional<luau::LuauVm> world;
    std::optional<luau::LuauVm> trusted;
};

TEST_F(EngineStateTables, WorldVmGetsTheSharedTablesWithoutTrustedMembers) {
    // Two ways of withholding are covered: the hint and notice tables are absent altogether, while
    // the settings table is there to read but lacks its set function.
    EXPECT_EQ(run(R"lua(
        assert(__errorhints == nil and __notices == nil)
        assert(type(__engineSettings.get) == "function" and __engineSettings.set == nil)
        assert(type(__trustedBridge.invoke) == "function")
        for _, name in ipairs({ "register", "activate", "release", "held" }) do
            assert(type(__skills[name]) == "function", name)
        end
        assert(type(__pause.onChange) == "function" and type(__gameplay.ready) == "function")
        assert(type(__timescale.set) == "function")
    )lua"),
              std::nullopt);
    make_trusted();
    EXPECT_EQ(run_in(*trusted, R"lua(
        assert(type(__errorhints.register) == "function" and type(__notices.emit) == "function")
        assert(type(__engineSettings.set) == "function")
    )lua"),
              std::nullopt);
}

// Five accepted registrations leave four rows, because a repeated identity overwrites its row in
// place, name and description included. The two refused ones add nothing.
TEST_F(EngineStateTables, SkillRosterRowsAreKeyedByIdentityWithADerivedScope) {
    EXPECT_EQ(run(R"lua(
        __skills.register({ identity = "@builtin::skills/scenes", name = "scenes", description = "old" })
        __skills.register({ identity = "@builtin::skills/scenes", name = "scenes2", description = "new" })
        __skills.register({ identity = "@kit::skills/x", name = "x" })
        __skills.register({ identity = "@builtin", name = "y" })
        __skills.register({ identity = "skills/local", name = "z" })
        local ok, message = pcall(__skills.register, { identity = "", name = "x" })
        assert(not ok and string.find(message, "skills.register(entry): entry.identity must be a non-empty string", 1, true), message)
        ok, message = pcall(__skills.register, { identity = "id" })
        assert(not ok and string.find(message, "entry.name must be a non-empty string", 1, true), message)
    )lua"),
              std::nullopt);
    auto rows = skill_roster();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "scenes2");
    EXPECT_EQ(rows[0].description, std::optional<std::string>("new"));
    // In row order: "@builtin::skills/scenes" is Builtin, "@kit::skills/x" is Library, and
    // "skills/local" is World. The bare "@builtin" has no "::" after it and so counts as World
    // too.
    const SkillScope scopes[] = {SkillScope::Builtin, SkillScope::Library, SkillScope::World,
                                 SkillScope::World};
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].scope, scopes[i]) << rows[i].identity;
}

TEST_F(EngineStateTables, HeldSkillsKeepTheirOrderAndReleaseWithTheirSubskills) {
    // Activating "scenes" again keeps its first place, so four activations hold three skills.
    // Release matches whole path segments: "scene" frees none, "scenes" frees itself and
    // "scenes/player-setup", hence 2. Without an argument it frees whatever is left and returns
    // that count, 0 when nothing is held. Subskill entries without an address, even a plain
    // number, must not raise.
    EXPECT_EQ(run(R"lua(
        assert(__skills.release() == 0)
        __skills.activate({ address = "scenes", subskills = { { address = "scenes/a" }, { description = "no address" }, 5 } })
        __skills.activate({ address = "scenes/player-setup" })
        __skills.activate({ address = "audio" })
        __skills.activate({ address = "scenes", description = "refreshed" })
        local held = __skills.held()
        assert(#held == 3 and held[1] == "scenes" and held[3] == "audio", table.concat(held, ","))
        assert(__skills.release("scene") == 0)
        assert(__skills.release("scenes") == 2)
        assert(__skills.held()[1] == "audio")
        assert(__skills.release() == 1)
    )lua"),
              std::nullopt);
    // The snippet above released everything, so this activation is the one skill left for the C++
    // side to inspect. Its empty subskill is dropped, leaving one of two.
    EXPECT_EQ(
        run(R"lua(__skills.activate({ address = "scenes", subskills = { { address = "scenes/a" }, {} } }))lua"),
        std::nullopt);
    auto held = held_skills();
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(held[0].subskills.size(), 1u);
    EXPECT_EQ(held[0].subskills[0].address, "scenes/a");
}

TEST_F(EngineStateTables, ErrorHintsCompileTheirExpressionsAndReplaceById) {
    make_trusted();
    // The raw string hands both backslashes to Luau, whose own literal reduces them to one, so the
    // expression compiled is pcall\( with a literal parenthesis.
    EXPECT_EQ(run_in(*trusted, R"lua(
        __errorhints.register({ id = "nil-index", match = "attempt to index nil", hint = "check the id" })
        __errorhints.register({ id = "await", match = "yield across", code_match = "pcall\\(", hint = "h" })
        __errorhints.register({ id = "nil-index", match = "index nil with '(\\w+)'", code_match = "", hint = "newer" })
        local ok, message = pcall(__errorhints.register, { id = "bad", match = "(unbalanced", hint = "x" })
        assert(not ok and string.find(message, "invalid match pattern for hint 'bad': ", 1, true), message)
        ok, message = pcall(__errorhints.register, { id = "bad2", match = "x", code_match = "[", hint = "x" })
        assert(not ok and string.find(message, "invalid code_match pattern for hint 'bad2': ", 1, true), message)
        ok, message = pcall(__errorhints.register, { id = "bad3", match = "x" })
        assert(not ok and string.find(message, "entry.hint must be a non-empty string", 1, true), message)
    )lua"),
              std::nullopt);
    // The replacement stays where the first "nil-index" stood, ahead of "await", and the three
    // refused entries leave no id behind.
    std::vector<std::string> ids;
    for (const lsp::ExecuteHintEntry& entry : lsp::execute_hint_entries())
        ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"nil-index", "await"}));
    // The first "nil-index" expression would match this text as well, so a single hint line shows
    // that the old entry is gone rather than merely outranked.
    EXPECT_EQ(append_error_hints("user:3: attempt to index nil with 'position'"),
              "user:3: attempt to index nil with 'position'\nhint: newer");
    // The replaced hint lost its code expression: "" counts as absent.
    std::vector<std::pair<std::string, std::uint32_t>> code;
    // An empty expression matches any text, so had "" been compiled, "nil-index" would be reported
    // here too. The prefix test passes over other lint findings. The pcall stands on the second
    // line and is reported as 2, so lines count from 1.
    for (const auto& d : lsp::lint_file("=exec:1", "local a = 1\nlocal ok = pcall(f)", {}, {}, {}))
        if (d.code->rfind("execute-hint-", 0) == 0) code.emplace_back(*d.code, d.line);
    EXPECT_EQ(code,
              (std::vector<std::pair<std::string, std::uint32_t>>{{"execute-hint-await", 2}}));
}

TEST_F(EngineStateTables, TrustedNoticesFallBackToInfoAndRenderStringKeyedParams) {
    make_trusted();
    // An unknown severity becomes "info" instead of an error. Parameters are looked up by string
    // key, so the value under the number 1 is not used and "{1}" stays in the text.
    EXPECT_EQ(run_in(*trusted, R"lua(
        __notices.emit({ template = "n={count} ok={ok} {1}", params = { count = 3, ok = true, [1] = "x" }, severity = "fatal" })
        local ok, message = pcall(__notices.emit, { template = "" })
        assert(not ok and string.find(message, "notices.emit(entry): entry.template must be a non-empty string", 1, true), message)
        ok, message = pcall(__notices.emit, "text")
        assert(not ok)
    )lua"),
              std::nullopt);
    auto notices = pending_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, "n=3 ok=true {1}");
    EXPECT_EQ(notices[0].severity, "info");
    EXPECT_EQ(notices[0].origin, "trusted");
}

TEST_F(EngineStateTables, PauseQueuesItsCommandAndTellsWatchersBeforeTheFlagMoves) {
    // Watchers are called during set and get the new value, then the old. The flag is still false
    // when set(false) follows, so that call is no change for the watchers, although its command is
    // queued all the same.
    EXPECT_EQ(run(R"lua(
        seen = {}
        __pause.onChange(function(now, before) table.insert(seen, tostring(now) .. "<" .. tostring(before)) end)
        __pause.set(true)
        assert(__pause.get() == false, "the flag moves only when the router applies the command")
        assert(#seen == 1 and seen[1] == "true<false", seen[1])
        __pause.set(false)
        assert(#seen == 1, "resuming a running game tells no one")
        local ok, message = pcall(__pause.set, "yes")
        assert(not ok)
        ok, message = pcall(__pause.onChange, 5)
        assert(not ok)
    )lua"),
              std::nullopt);
    std::vector<std::string_view> kinds;
    // Taking the mutations empties the queue, so the count at the end of the test covers just the
    // refused pause. The call with "yes" queued nothing, since two kinds come out.
    for (const auto& entry : take_pending_mutations(script_host(world->main_state())))
        kinds.push_back(entry.command.kind_name());
    EXPECT_EQ(kinds, (std::vector<std::string_view>{"GameplayPause", "GameplayUnpause"}));

    // In this profile the pause must fail before anything is queued, not when the command is
    // applied.
    engine::set_engine_setting("profile", "runtime");
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(__pause.set, true)
        assert(not ok and string.find(message, "engine.paused = true is not allowed in the runtime profile", 1, true), message)
    )lua"),
              std::nullopt);
    EXPECT_EQ(pending_mutation_count(script_host(world->main_state())), 0u);
}

TEST_F(EngineStateTables, GameplayIsReadyOnlyWhileRunningAndTimeScaleRefusesBadValues) {
    EXPECT_EQ(run("assert(__gameplay.ready() == true)"), std::nullopt);
    // Sets the flag directly, because __pause.set would only queue a command and the flag would
    // stay false.
    set_script_paused(true, nullptr);
    EXPECT_EQ(run("assert(__gameplay.ready() == false and __pause.get() == true)"), std::nullopt);

    struct Case {
        const char* call;
        const char* error;  // nullptr: accepted
    };
    // Zero is the accepted lower bound. 0/0 gives NaN, for which a "less than 0" test is false, so
    // it has to be refused by a check of its own kind, as does infinity. The accepted 2 comes last
    // because the checks after the loop expect it.
    const Case cases[] = {
        {"__timescale.set(0.5)", nullptr},
        {"__timescale.set(0)", nullptr},
        {"__timescale.set(-1)", "value must be a finite number >= 0"},
        {"__timescale.set(0/0)", "value must be a finite number >= 0"},
        {"__timescale.set(math.huge)", "value must be a finite number >= 0"},
        {"__timescale.set(2)", nullptr},
    };
    for (const auto& c : cases) {
        auto result = run(c.call);
        if (!c.error) {
            EXPECT_EQ(result, std::nullopt) << c.call;
        } else {
            // Stops the test here if a bad value was accepted, since the next line reads the error
            // text.
            ASSERT_TRUE(result) << c.call;
            EXPECT_NE(result->find(c.error), std::string::npos) << *result;
        }
    }
    EXPECT_EQ(script_time_scale(), 2.0);
    EXPECT_EQ(run("assert(__timescale.get() == 2)"), std::nullopt);
}

TEST_F(EngineStateTables, TrustedBridgeCarriesPlainDataIntoTheTrustedVm) {
    // The bridge fails differently at each stage: with no target set, with a trusted VM that has
    // no export table, and later with a table that lacks the name asked for.
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(__trustedBridge.invoke, "login")
        assert(not ok and string.find(message, "trusted.call('login'): trusted VM not ready (no exports registered yet)", 1, true), message)
    )lua"),
              std::nullopt);
    // The world VM is not registered again, so its invoke must pick up a target set after it was
    // built.
    make_trusted();
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(__trustedBridge.invoke, "login")
        assert(not ok and string.find(message, "trusted.call('login'): trusted export registry missing", 1, true), message)
    )lua"),
              std::nullopt);
    EXPECT_EQ(run_in(*trusted, R"lua(
        __TRUSTED_EXPORTS = {
            echo = function(a, b) return { first = a, second = b } end,
            many = function() return 1, 2 end,
            nothing = function() end,
            fn = function() return function() end end,
            fails = function() error("handler broke") end,
        }
    )lua"),
              std::nullopt);
    // The calls below run against this state, and its stack must end at the same height after
    // successes and errors alike. Values left behind would pile up with each call.
    const int trusted_top = lua_gettop(trusted->main_state());
    // A handler that returns nothing yields exactly one nil, which select("#") tells apart from no
    // value. A returned function turns into nil instead of raising. Tables arrive with their
    // fields and array items readable, and a string of 70000 bytes comes back cut to 65536.
    EXPECT_EQ(run(R"lua(
        local r = __trustedBridge.invoke("echo", "hi", { 1, 2 })
        assert(r.first == "hi" and r.second[2] == 2)
        assert(__trustedBridge.invoke("many") == 1)
        assert(select("#", __trustedBridge.invoke("nothing")) == 1 and __trustedBridge.invoke("nothing") == nil)
        assert(__trustedBridge.invoke("fn") == nil, "a function does not cross")
        local ok, message = pcall(__trustedBridge.invoke, "fails")
        assert(not ok and string.find(message, "trusted.call('fails'): ", 1, true) and string.find(message, "handler broke", 1, true), message)
        ok, message = pcall(__trustedBridge.invoke, "absent")
        assert(not ok and string.find(message, "trusted.call('absent'): no such trusted method", 1, true), message)
        ok, message = pcall(__trustedBridge.invoke, "")
        assert(not ok and string.find(message, "__trustedBridge.invoke(name, ...): name must be non-empty", 1, true), message)
        assert(not pcall(__trustedBridge.invoke, 42))
        assert(__trustedBridge.invoke("echo", string.rep("a", 70000)).first:len() == 65536)
    )lua"),
              std::nullopt);
    EXPECT_EQ(lua_gettop(trusted->main_state()), trusted_top);
}

}  // namespace
}  // namespace vorn::scripting
