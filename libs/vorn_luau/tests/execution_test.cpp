#include <gtest/gtest.h>

#include <string>

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"

using namespace vorn::luau;

namespace {

struct ExecutionTest : ::testing::Test {
    LuauVm vm = LuauVm::create(0).value();
    lua_State* L = vm.main_state();

    void load(std::string_view source, std::string_view name = "=test") {
        auto bytecode = compile_source_default(source);
        ASSERT_TRUE(bytecode.ok()) << bytecode.error().display();
        ASSERT_TRUE(load_bytecode(vm.state, name, *bytecode).ok());
    }
};

}  // namespace

TEST(CompileSource, SourceLimitIsFourMebibytes) {
    std::string source(kMaxSourceBytes, ' ');
    source.replace(0, 8, "return 1");
    auto fits = compile_source_default(source);
    EXPECT_TRUE(fits.ok()) << fits.error().display();

    source.push_back(' ');
    auto too_large = compile_source_default(source);
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error().kind, LuauErrorKind::Compile);
    EXPECT_EQ(too_large.error().display(),
              "Compile error: Source too large: 4194305 bytes (max 4194304)");
}

TEST(CompileSource, BytecodeLargerThanEightMebibytesIsRefused) {
    // Many distinct constants blow bytecode up past the source size.
    std::string source = "local t = {";
    while (source.size() < kMaxSourceBytes - 64)
        source += "\"" + std::to_string(source.size()) + "\",";
    source += "}";
    auto compiled = compile_source_default(source);
    ASSERT_FALSE(compiled.ok()) << compiled->size();
    EXPECT_EQ(compiled.error().message.rfind("Compiled bytecode too large: ", 0), 0u)
        << compiled.error().message;
    EXPECT_NE(compiled.error().message.find("(max 8388608)"), std::string::npos);
}

TEST(CompileSource, SyntaxErrorsCarryTheCompilersMessage) {
    auto compiled = compile_source_default("local x = = 1");
    ASSERT_FALSE(compiled.ok());
    EXPECT_EQ(compiled.error().kind, LuauErrorKind::Compile);
    EXPECT_FALSE(compiled.error().message.empty());
    EXPECT_EQ(compiled.error().display(), "Compile error: " + compiled.error().message);
    EXPECT_NE(compiled.error().message.find(":1:"), std::string::npos) << compiled.error().message;
}

TEST_F(ExecutionTest, ChunkNameWithNulFailsBeforeLoading) {
    auto bytecode = compile_source_default("return 1");
    const int top = lua_gettop(L);
    auto loaded = load_bytecode(vm.state, std::string_view("a\0b", 3), *bytecode);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().display(), "String conversion error");
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ExecutionTest, MalformedBytecodeIsACompileErrorAndLeavesTheStack) {
    const int top = lua_gettop(L);
    auto loaded = load_bytecode(vm.state, "=bad", std::string("\x07garbage", 8));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind, LuauErrorKind::Compile);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ExecutionTest, ProtectedCallLeavesResultsOrMapsTheError) {
    load("return 1 + 1, 'x'");
    ASSERT_TRUE(vm.state.pcall_with_traceback(0, 2).ok());
    EXPECT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_tonumber(L, 1), 2);
    lua_settop(L, 0);

    load("error('boom')");
    auto failed = vm.state.pcall_with_traceback(0, 0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, LuauErrorKind::Runtime);
    EXPECT_NE(failed.error().message.find("boom"), std::string::npos);
    EXPECT_NE(failed.error().message.find("stack traceback"), std::string::npos);
    EXPECT_EQ(lua_gettop(L), 0);

    load("error({})");
    failed = vm.state.pcall_with_traceback(0, 0);
    ASSERT_FALSE(failed.ok());
    // An empty table shows as one, followed by the traceback.
    EXPECT_EQ(failed.error().message.rfind("{}\nstack traceback", 0), 0u) << failed.error().message;
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ExecutionTest, ArgumentsReachTheFunction) {
    load("local a, b = ... return a * b");
    lua_pushnumber(L, 6);
    lua_pushnumber(L, 7);
    ASSERT_TRUE(vm.state.pcall_with_traceback(2, 1).ok());
    EXPECT_EQ(lua_tonumber(L, -1), 42);
    lua_settop(L, 0);
}

TEST_F(ExecutionTest, ExecStringResults) {
    struct Case {
        const char* source;
        std::optional<std::string> result;
    } cases[] = {
        {"return 1 + 1", "2"},
        {"return 'hi'", "hi"},
        {"return {}", std::nullopt},
        {"local x = 1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = exec_string(vm, c.source);
        ASSERT_TRUE(result.ok()) << c.source << ": " << result.error().display();
        EXPECT_EQ(*result, c.result) << c.source;
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ExecutionTest, ExecStringFailures) {
    struct Case {
        const char* source;
        LuauErrorKind kind;
    } cases[] = {
        {"coroutine.yield()", LuauErrorKind::UnexpectedYield},
        {"error('bad')", LuauErrorKind::Runtime},
        {"local = ", LuauErrorKind::Compile},
    };
    for (const auto& c : cases) {
        auto result = exec_string(vm, c.source);
        ASSERT_FALSE(result.ok()) << c.source;
        EXPECT_EQ(result.error().kind, c.kind) << c.source;
    }
    EXPECT_EQ(exec_string(vm, "coroutine.yield()").error().display(), "Unexpected yield");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ExecutionTest, ResumeReportsYieldFinishAndErrors) {
    lua_State* co = lua_newthread(L);
    load("local x = coroutine.yield(1, 2) return x");
    lua_xmove(L, co, 1);
    auto first = resume_status(co, L, 0);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(*first);
    EXPECT_EQ(lua_gettop(co), 2);  // the yielded values stay on the coroutine
    lua_settop(co, 0);
    lua_pushnumber(co, 5);
    auto second = resume_status(co, L, 1);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(*second);
    lua_settop(L, 0);

    co = lua_newthread(L);
    load("local function inner() error('deep') end inner()");
    lua_xmove(L, co, 1);
    auto failed = resume_status(co, L, 0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, LuauErrorKind::Runtime);
    EXPECT_NE(failed.error().message.find("deep"), std::string::npos);
    EXPECT_NE(failed.error().message.find("\nStack trace:\n"), std::string::npos)
        << failed.error().message;
    lua_settop(L, 0);
}

TEST_F(ExecutionTest, EnvironmentsReadGlobalsAndKeepTheirWrites) {
    ASSERT_TRUE(exec_string(vm, "shared = 10").ok());
    auto env = create_environment(vm);
    ASSERT_TRUE(env.ok());
    EXPECT_TRUE(vm.state.is_live_ref(*env));
    load("own = shared + 1 return own");
    vm.state.get_ref(*env);
    vm.state.set_env_below();
    ASSERT_TRUE(vm.state.pcall_with_traceback(0, 1).ok());
    EXPECT_EQ(lua_tonumber(L, -1), 11);
    lua_settop(L, 0);
    EXPECT_EQ(*exec_string(vm, "return tostring(own)"), std::optional<std::string>("nil"));
    vm.state.unref(*env);
}

TEST_F(ExecutionTest, EveryErrorValueShowsAUsefulText) {
    struct Case {
        const char* source;
        const char* starts_with;
    } cases[] = {
        {"error({code = 42})", "{code = 42}"},
        {"error({code = 42, why = 'gone', [true] = 1, nested = {}})",
         "{code = 42, nested = table, why = \"gone\", ...}"},
        {"error(setmetatable({code = 1}, {__tostring = function(e) return 'E' .. e.code end}))",
         "E1"},
        // A __tostring that fails or gives no string falls back to the fields.
        {"error(setmetatable({code = 2}, {__tostring = function() error('no') end}))",
         "{code = 2}"},
        {"error({})", "{}"},
        {"error({[{}] = 1})", "{...}"},
        {"error(nil)", "nil"},
        {"error(false)", "false"},
        {"error(coroutine.create(print))", "(error value is a thread)"},
        {"error(print)", "(error value is a function)"},
        {"error('before\\0after', 0)", "before\\0after"},
        {"error('bad \\255\\254 end', 0)", "bad \\xFF\\xFE end"},
        {"error('caf\\195\\169', 0)", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        lua_State* co = lua_newthread(L);
        load(c.source);
        lua_xmove(L, co, 1);
        auto resumed = resume_status(co, L, 0);
        ASSERT_FALSE(resumed.ok()) << c.source;
        EXPECT_EQ(resumed.error().message.rfind(c.starts_with, 0), 0u)
            << c.source << ": " << resumed.error().message;
        lua_settop(L, 0);

        load(c.source);
        auto called = vm.state.pcall_with_traceback(0, 0);
        ASSERT_FALSE(called.ok());
        EXPECT_EQ(called.error().message.rfind(c.starts_with, 0), 0u)
            << c.source << ": " << called.error().message;
        EXPECT_EQ(lua_gettop(L), 0) << c.source;

        auto ran = exec_string(vm, c.source);
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error().message.rfind(c.starts_with, 0), 0u)
            << c.source << ": " << ran.error().message;
    }
}
