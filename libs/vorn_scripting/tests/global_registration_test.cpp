/*
 * Registers the engine's globals on a fresh VM and checks what Luau code then sees. RegisteredVm
 * creates the VM, registers it either inside or outside a TrustedRegistrationScope, and runs
 * chunks through compile, load and protected call, so that a failed Luau assert comes back as
 * text. Log output and the pending declaration are held outside the VM, so the tests clear them
 * before the step they examine. Some bodies are also pushed under a second name, to reach them
 * without the argument checks that registration adds. The last test registers through
 * ScriptingEngine in place of the fixture.
 */
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_api.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

// A VM registered as a world VM (outside the trusted scope) or as the trusted VM.
class RegisteredVm : public ::testing::Test {
  protected:
    // The scope object lives until this function returns, so trust covers the registration and has
    // ended by the time a test runs code.
    void register_vm(bool trusted, std::uint8_t coverage = 0) {
        auto created = luau::LuauVm::create(coverage);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        std::optional<TrustedRegistrationScope> scope;
        if (trusted) scope.emplace();
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
    }
    void TearDown() override {
        if (vm) forget_installed_binding_modules(vm->main_state());
    }

    // Runs a chunk compiled as the engine compiles script chunks; none on success.
    std::optional<std::string> run(const std::string& code) {
        // Each of the three stages can fail, and the first failure is returned as text. Tests
        // compare with std::nullopt so that a failure prints that text.
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    std::vector<log::LogEntry> entries_with(std::string_view level) {
        auto all = log::log_ring_snapshot();
        std::vector<log::LogEntry> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                     [&](const auto& e) { return e.level == level; });
        return out;
    }

    std::optional<luau::LuauVm> vm;
};

// The engine's binding modules live above the core; registration hands their list down, so a
// VM that asks for one by name after registration gets it.
TEST_F(RegisteredVm, RegistrationInstallsTheEngineBindingModules) {
    register_vm(false);
    const auto names = BindingRegistry::engine().names();
    for (const char* name : {"nx", "reflect", "input", "renderpass", "renderfeature"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    lua_State* L = vm->main_state();
    ASSERT_TRUE(ensure_binding_module(L, "reflect"));
    EXPECT_TRUE(binding_module_installed(L, "reflect"));
}

TEST_F(RegisteredVm, WorldVmLacksTrustedTablesAndMembersWhileTheirTablesExist) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(authCache == nil, "authCache")
        assert(__errorhints == nil, "__errorhints")
        assert(__notices == nil, "__notices")
        assert(type(__process) == "table" and __process.shutdown == nil, "__process")
        assert(type(__world) == "table" and __world.configure == nil, "__world")
        assert(type(auth) == "table" and type(__pack) == "table" and type(__hostfs) == "table")
    )lua"),
              std::nullopt);
}

TEST_F(RegisteredVm, TrustedVmHasTrustedOnlyTablesAndAuthCache) {
    register_vm(true);
    // rawget skips metatables, so this shows cache stored in auth itself, and as the same table as
    // the authCache global.
    EXPECT_EQ(run(R"lua(
        assert(type(authCache) == "table")
        assert(rawget(auth, "cache") == authCache)
        assert(type(__errorhints) == "table" and type(__notices) == "table")
    )lua"),
              std::nullopt);
    // The scope is restored for the next (world) registration on this thread.
    EXPECT_FALSE(trusted_registration_scope());
}

TEST_F(RegisteredVm, PlainTablesWarnOnMissingMembersPrefixedOnesStaySilent) {
    register_vm(false);
    // Cleared after registration so that its own log lines are not counted. Two missing members
    // are then read, and one warning is expected: auth is a plain name, while __world has the `__`
    // prefix that keeps the lookup silent.
    log::log_ring_clear();
    EXPECT_EQ(run("assert(auth.bindToken == nil) assert(__world.nosuch == nil)"), std::nullopt);
    auto warnings = entries_with("WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              "[API] 'auth' has no method or property 'bindToken' — returning nil");
}

TEST_F(RegisteredVm, CoverageTableOnlyWithACoverageLevel) {
    register_vm(false, 0);
    EXPECT_EQ(run("assert(__luau_coverage == nil) assert(type(__luau_profile) == 'table')"),
              std::nullopt);
    vm.reset();
    register_vm(false, 1);
    EXPECT_EQ(run("assert(type(__luau_coverage) == 'table')"), std::nullopt);
}

TEST_F(RegisteredVm, RegistrationEndsWithTheCoreFlagAndDocumentsGlobals) {
    register_vm(false);
    EXPECT_TRUE(core_api_registered());
    auto doc = api_doc_for("globals/loadstring");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->signature, "loadstring(code, chunkname?) -> function | (nil, error)");
    auto log_info = api_doc_for("log/info");
    ASSERT_TRUE(log_info);
    EXPECT_FALSE(log_info->internal);
}

TEST(RegisterGlobal, RefusesIncompleteDescriptorsInOrder) {
    lua_State* L = luaL_newstate();
    struct Case {
        ApiFunctionDescriptor descriptor;
        std::string message;
    };
    // Builds a descriptor with the chosen parts left out. The cases add one part at a time, and
    // the message names the first part still missing, in the order handler, sig, desc.
    auto with = [](bool callback, bool sig, bool desc) {
        ApiFunctionDescriptor d;
        d.namespace_name = "globals";
        d.name = "g";
        if (callback) d.callback = core_get_time;
        if (sig) d.signature = "g()";
        if (desc) d.description = "G.";
        return d;
    };
    Case cases[] = {{with(false, false, false), "globals/g: missing handler"},
                    {with(true, false, false), "globals/g: missing sig"},
                    {with(true, true, false), "globals/g: missing desc"}};
    for (auto& c : cases) {
        auto done = register_global(c.descriptor, L);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.message);
    }
    // Trusted-only descriptors outside the scope are dropped, whatever they lack.
    auto dropped = with(false, false, false);
    // The same incomplete descriptor failed above with a missing handler. Marked trusted-only
    // outside the scope it is skipped before those checks, and that counts as success.
    dropped.trusted_only = true;
    EXPECT_TRUE(register_global(dropped, L));
    lua_close(L);
}

int mine_typeof(lua_State* L) {
    lua_pushstring(L, "mine");
    return 1;
}

TEST_F(RegisteredVm, TypeofCallsReachTheGlobalFunction) {
    register_vm(false);
    lua_pushcclosurek(vm->main_state(), mine_typeof, "typeof", 0, nullptr);
    lua_setglobal(vm->main_state(), "typeof");
    // Luau can compile typeof as a builtin, which would give 'number' here. The expected 'mine'
    // shows that chunks compiled with the engine's options call the current global.
    EXPECT_EQ(run("assert(typeof(1) == 'mine')"), std::nullopt);
}

// ---- Core globals ----

TEST_F(RegisteredVm, TypeofReadsStringTypeFieldsOnly) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(typeof(nil) == "nil")
        assert(typeof(setmetatable({}, {__type = 5})) == "table")
        assert(typeof(setmetatable({}, {__type = "EntityProxy"})) == "EntityProxy")
        assert(typeof(1) == "number")
        assert(typeof("s") == "string")
        assert(typeof({}) == "table")
    )lua"),
              std::nullopt);
}

TEST_F(RegisteredVm, LoadstringReportsFailuresAsValues) {
    register_vm(false);
    // Pushes the bare function under another name, so that calls skip the argument check wrapped
    // round the registered loadstring. Failures are returned as nil and a message; `compile error:
    // ` is 15 characters, hence the string.sub range.
    lua_pushcclosurek(vm->main_state(), core_loadstring, "bodyLoadstring", 0, nullptr);
    lua_setglobal(vm->main_state(), "bodyLoadstring");
    EXPECT_EQ(run(R"lua(
        local f, e = loadstring("return (")
        assert(f == nil)
        assert(string.sub(e, 1, 15) == "compile error: ", e)
        -- The argument check holds calls to the documented parameters; the body's own guards
        -- answer callers that reach it directly.
        assert(not pcall(loadstring, {}))
        local g, e2 = bodyLoadstring({})
        assert(g == nil and e2 == "loadstring expects a string argument", e2)
        local h, e3 = bodyLoadstring()
        assert(h == nil and e3 == "loadstring expects a code string", e3)
        assert(loadstring("return 1 + 2")() == 3)
        -- A number is taken as its text ("42" is no statement).
        local n, en = bodyLoadstring(42)
        assert(n == nil and string.sub(en, 1, 15) == "compile error: ", en)
    )lua"),
              std::nullopt);
}

TEST_F(RegisteredVm, LoadstringChunksAssignIntoAPrivateEnvironment) {
    register_vm(false);
    // x is written to the chunk's own environment, so neither _G nor a plain read sees it. The
    // second chunk shows that it can read back its own y and still reach shared globals such as
    // typeof.
    EXPECT_EQ(run(R"lua(
        loadstring("x = 1")()
        assert(rawget(_G, "x") == nil)
        assert(x == nil)
        local f = loadstring("y = 2; return y, typeof(y)")
        local v, t = f()
        assert(v == 2 and t == "number")
    )lua"),
              std::nullopt);
}

TEST(LoadstringChunkName, UserCodeCannotTakeEngineChunkNames) {
    struct Case {
        const char* requested;
        bool engine;
        const char* expected;
    };
    // A leading `=` stays in front and `ls:` is put after it; the other prefixed names get `ls:`
    // at the very front. With the engine flag the name passes unchanged, as do `=(loadstring)` and
    // `=mine` for user code.
    const Case cases[] = {
        {"=/vorn/source/x.luau", false, "=ls:/vorn/source/x.luau"},
        {"=/vorn/source/x.luau", true, "=/vorn/source/x.luau"},
        {"@x", false, "ls:@x"},
        {"=exec:1", false, "=ls:exec:1"},
        {"__exec_7", false, "ls:__exec_7"},
        {"=(loadstring)", false, "=(loadstring)"},
        {"=mine", false, "=mine"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadstring_chunk_name(c.requested, c.engine), c.expected) << c.requested;
}

TEST_F(RegisteredVm, DeclareKeepsTheLastValidDeclaration) {
    register_vm(false);
    struct Case {
        const char* code;
        ComponentDeclaration expected;
    };
    // executionOrder is clamped to the int range: 1e12 becomes 2147483647, and the lowest value is
    // written as -2147483647 - 1 because 2147483648 does not fit an int. -3.9 is cut towards zero
    // to -3, and NaN gives 0. Entries of the wrong type are skipped, so `'a', 3, 'b'` keeps a and
    // b. In the last case the second declare replaces the first whole, so 'f' is gone.
    const Case cases[] = {
        {"declare({ executionOrder = 1e12 })", {2147483647, "", {}, {}, {}}},
        {"declare({ executionOrder = -1e12 })", {-2147483647 - 1, "", {}, {}, {}}},
        {"declare({ executionOrder = -3.9 })", {-3, "", {}, {}, {}}},
        {"declare({ executionOrder = 0/0 })", {0, "", {}, {}, {}}},
        {"declare({ role = 7 })", {0, "", {}, {}, {}}},
        {"declare({ role = 'collider', bindings = { 'a', 3, 'b' }, initKeys = 'no' })",
         {0, "collider", {"a", "b"}, {}, {}}},
        {"declare({ syncedFunctions = { 'f' } }) declare({ initKeys = { 'k' } })",
         {0, "", {}, {}, {"k"}}},
    };
    for (const auto& c : cases) {
        take_pending_declaration();
        ASSERT_FALSE(run(c.code)) << c.code;
        auto taken = take_pending_declaration();
        ASSERT_TRUE(taken) << c.code;
        EXPECT_EQ(*taken, c.expected) << c.code;
    }
    take_pending_declaration();
    // The bare body is called with a number and with nothing; both calls are accepted without an
    // error and leave no declaration pending.
    lua_pushcclosurek(vm->main_state(), core_declare, "bodyDeclare", 0, nullptr);
    lua_setglobal(vm->main_state(), "bodyDeclare");
    EXPECT_EQ(run("bodyDeclare(5) bodyDeclare()"), std::nullopt);
    EXPECT_FALSE(take_pending_declaration());
}

TEST_F(RegisteredVm, GetTimeReadsTheFrameClock) {
    register_vm(false);
    // getTime returns the value set here rather than a running clock, so two calls in one chunk
    // agree.
    set_script_clock(12.5);
    EXPECT_EQ(run("local a = getTime() local b = getTime() assert(a == 12.5 and a == b)"),
              std::nullopt);
}

TEST_F(RegisteredVm, PrintAndLogLevels) {
    register_vm(false);
    log::log_ring_clear();
    EXPECT_EQ(run("print('a', 1, nil) warn('w') log.error('e', true)"), std::nullopt);
    auto all = log::log_ring_snapshot();
    // Looks for an entry anywhere in the snapshot, so other log lines do not matter. Arguments are
    // joined by tabs, and nil and true are written as words.
    auto has = [&](const char* level, const char* message) {
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& e) { return e.level == level && e.message == message; });
    };
    // Script output reaches the engine log through the script log sink, marked as the script's.
    EXPECT_TRUE(has("INFO", "[Lua] a\t1\tnil"));
    EXPECT_TRUE(has("WARN", "[Lua] w"));
    EXPECT_TRUE(has("ERROR", "[Lua] e\ttrue"));
}

}  // namespace
}  // namespace vorn::scripting

namespace vorn::scripting {
namespace {

TEST(WorldContextRegistration, AWorldContextIsRegisteredOutsideTheTrustedScope) {
    ScriptingEngineServices services;
    // This test opens no trusted scope here or around create_context, so the context gets the
    // world set: no authCache, but __process is still a table.
    services.register_all_globals = [](WorldScriptingContext& context) {
        return register_all_globals(context.vm);
    };
    ScriptingEngine engine(std::move(services));
    ASSERT_TRUE(engine.create_context("globals_world"));
    lua_State* L = engine.context()->vm.main_state();
    EXPECT_EQ(lua_getglobal(L, "authCache"), LUA_TNIL);
    EXPECT_EQ(lua_getglobal(L, "__process"), LUA_TTABLE);
    EXPECT_EQ(lua_getglobal(L, "typeof"), LUA_TFUNCTION);
    lua_settop(L, 0);
}

}  // namespace
}  // namespace vorn::scripting
