// The embedding API as a host uses it: states, stack, compile and load, calls and status codes,
// coroutines with continuations, interrupts and breaks, memory, sandboxing, debugging, coverage.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "luau/api.hpp"
#include "luau/api_many.hpp"

namespace {

struct StateFixture : ::testing::Test {
    lua_State* L = nullptr;
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override {
        if (L) lua_close(L);
    }
    // Compiles and loads source; returns the load status.
    int load(const std::string& source, const char* chunk = "=test", int coverage = 0) {
        lua_CompileOptions opts = {};
        opts.optimizationLevel = 1;
        opts.debugLevel = 1;
        opts.coverageLevel = coverage;
        size_t size = 0;
        char* bc = luau_compile(source.data(), source.size(), &opts, &size);
        int status = luau_load(L, chunk, bc, size, 0);
        free(bc);
        return status;
    }
    std::string run(const std::string& source) {
        if (load(source) != LUA_OK) return std::string("load error: ") + lua_tostring(L, -1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return "error: " + msg;
        }
        size_t len = 0;
        const char* s = luaL_tolstring(L, -1, &len);
        std::string out(s, len);
        lua_pop(L, 2);
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Compile and load

// A long file chunk name keeps its end (the file's own name) behind "..."; other names keep
// their start
TEST_F(StateFixture, LongChunkNamesKeepTheFileName) {
    std::string dir(400, 'd');
    std::string file = "@/" + dir + "/script.luau";
    ASSERT_EQ(load("error('boom')", file.c_str()), LUA_OK);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    std::string msg = lua_tostring(L, -1);
    EXPECT_EQ(msg.rfind("...", 0), 0u) << msg;
    EXPECT_NE(msg.find("d/script.luau:1: boom"), std::string::npos) << msg;
    EXPECT_LT(msg.size(), size_t(LUA_IDSIZE) + 16);
    lua_pop(L, 1);
    std::string named = "=" + dir + "tail";
    ASSERT_EQ(load("error('boom')", named.c_str()), LUA_OK);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    msg = lua_tostring(L, -1);
    EXPECT_EQ(msg.rfind("ddd", 0), 0u) << msg;
    EXPECT_EQ(msg.find("tail"), std::string::npos) << msg;
}

// Integer literals must be exact: out of range, fractions and exponents are compile errors; the
// 64-bit hexadecimal and binary patterns are all accepted
TEST_F(StateFixture, IntegerLiteralsAreExactOrRefused) {
    const struct {
        const char* source;
        const char* result;
    } cases[] = {
        {"return 9223372036854775807i", "9223372036854775807"},
        {"return -9223372036854775807i - 1i", "-9223372036854775808"},
        {"return 0xFFFFFFFFFFFFFFFFi", "-1"},
        {"return 0b1000_0000i", "128"},
        {"return 9223372036854775808i",
         "load error: test:1: integer literal is out of range near '9223372036854775808i'"},
        {"return 0x1FFFFFFFFFFFFFFFFi",
         "load error: test:1: integer literal is out of range near '0x1FFFFFFFFFFFFFFFFi'"},
        {"return 1.5i", "load error: test:1: malformed integer literal near '1.5i'"},
        {"return 1e3i", "load error: test:1: malformed integer literal near '1e3i'"},
        {"return 12if", "load error: test:1: malformed number near '12i'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.source), c.result) << c.source;
}

TEST_F(StateFixture, CompileErrorIsMarkedAndLoadReportsIt) {
    const char* src = "local x = = 1";
    size_t size = 0;
    char* bc = luau_compile(src, strlen(src), nullptr, &size);
    ASSERT_GT(size, 1u);
    EXPECT_EQ(bc[0], 0);
    EXPECT_EQ(std::string(bc + 1, size - 1).rfind(":1: ", 0), 0u);
    EXPECT_NE(luau_load(L, "=chunk", bc, size, 0), LUA_OK);
    EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("chunk:1: ", 0), 0u);
    free(bc);
}

TEST_F(StateFixture, BytecodeLoadsManyTimesAndIntoEnvironments) {
    const char* src = "counter = (counter or 0) + 1 return counter";
    size_t size = 0;
    char* bc = luau_compile(src, strlen(src), nullptr, &size);
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(luau_load(L, "=c", bc, size, 0), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        EXPECT_EQ(lua_tonumber(L, -1), i);
        lua_pop(L, 1);
    }
    // a private environment: reads fall through to the globals, writes stay
    lua_newtable(L);
    lua_newtable(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    ASSERT_EQ(luau_load(L, "=c", bc, size, -1), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(L, -1), 4);  // read 3 from the globals
    lua_pop(L, 1);
    lua_getfield(L, -1, "counter");
    EXPECT_EQ(lua_tonumber(L, -1), 4);
    lua_getglobal(L, "counter");
    EXPECT_EQ(lua_tonumber(L, -1), 3);
    free(bc);
}

TEST_F(StateFixture, ClonedFunctionsShareTheCodeAndTakeTheirOwnEnvironments) {
    ASSERT_EQ(load("x = (x or 0) + 1 function get() return x end return x"), LUA_OK);
    for (int i = 0; i < 2; i++) {
        lua_clonefunction(L, -1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_insert(L, -3);  // env, clone, env
        ASSERT_EQ(lua_setfenv(L, -2), 1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        EXPECT_EQ(lua_tonumber(L, -1), 1);  // each environment counts on its own
        lua_pop(L, 1);
        lua_getfield(L, -1, "get");
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        EXPECT_EQ(lua_tonumber(L, -1), 1);
        lua_pop(L, 2);
    }
    lua_getglobal(L, "x");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);
    // only a Luau function can be cloned
    lua_pushcfunction(
        L,
        [](lua_State* S) {
            lua_clonefunction(S, 1);
            return 1;
        },
        "clone");
    lua_getglobal(L, "print");
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "Luau function expected");
    lua_pop(L, 1);
}

TEST_F(StateFixture, OptionsWithListsAreAccepted) {
    const char* mutables[] = {"Game", nullptr};
    const char* disabled[] = {"math", nullptr};
    lua_CompileOptions opts = {};
    opts.optimizationLevel = 2;
    opts.debugLevel = 2;
    opts.typeInfoLevel = 1;
    opts.mutableGlobals = mutables;
    opts.disabledBuiltins = disabled;
    size_t size = 0;
    char* bc = luau_compile("return 1", 8, &opts, &size);
    EXPECT_NE(bc[0], 0);
    free(bc);
}

// What each option changes, seen by a host: the results never differ; what differs is what the
// bytecode keeps (line numbers in errors) and which globals a later change reaches.
struct OptionCase {
    const char* name;
    int optimization;
    int debug;
    const char* source;
    const char* expected;
};

TEST_F(StateFixture, CompileOptionsChangeOnlyWhatTheyPromise) {
    const char* mutables[] = {"engine", "world", nullptr};
    const char* disabled[] = {"typeof", "math", nullptr};
    const OptionCase cases[] = {
        {"folding off and on agree (O0)", 0, 1, "return 2 ^ 10 + 7 // 2 - 1 / 4", "1026.75"},
        {"folding off and on agree (O1)", 1, 1, "return 2 ^ 10 + 7 // 2 - 1 / 4", "1026.75"},
        {"folding off and on agree (O2)", 2, 1, "return 2 ^ 10 + 7 // 2 - 1 / 4", "1026.75"},
        {"errors carry lines with debug info", 1, 1, "\n\nerror('boom')", "error: test:3: boom"},
        {"a mutable global's field is read when the code runs", 1, 1,
         "engine = {v = 1} local f = function() return engine.v end engine.v = 2 return f()", "2"},
        {"a disabled builtin is an ordinary global call", 1, 1,
         "local real = typeof typeof = function(x) return 'engine:' .. real(x) end return "
         "typeof(1)",
         "engine:number"},
        {"a replaced library member is seen", 1, 1,
         "math.abs = function() return 'mine' end return math.abs(-1)", "mine"},
        {"a disabled builtin kept in a local is an ordinary call", 1, 1,
         "local real = math.floor math.floor = function(x) return 'engine:' .. real(x) end local f "
         "= math.floor "
         "return f(1.5)",
         "engine:1"},
        {"a library function kept in a local, then replaced there", 1, 1,
         "local sqrt = math.sqrt local r = sqrt(16) sqrt = function() return 'mine' end return r "
         ".. sqrt(4)",
         "4mine"},
    };
    for (const OptionCase& c : cases) {
        lua_CompileOptions opts = {};
        opts.optimizationLevel = c.optimization;
        opts.debugLevel = c.debug;
        opts.mutableGlobals = mutables;
        opts.disabledBuiltins = disabled;
        std::string source = c.source;
        size_t size = 0;
        char* bc = luau_compile(source.data(), source.size(), &opts, &size);
        ASSERT_EQ(luau_load(L, "=test", bc, size, 0), LUA_OK) << c.name;
        free(bc);
        std::string result;
        if (lua_pcall(L, 0, 1, 0) == LUA_OK) {
            result = luaL_tolstring(L, -1, nullptr);
            lua_pop(L, 1);
        } else {
            result = std::string("error: ") + lua_tostring(L, -1);
        }
        lua_pop(L, 1);
        EXPECT_EQ(result, c.expected) << c.name;
    }
    // optimization level 0 keeps constant arithmetic as instructions
    auto bytecodeSize = [](int level) {
        lua_CompileOptions opts = {};
        opts.optimizationLevel = level;
        opts.debugLevel = 0;
        size_t size = 0;
        const char* src = "return 1 + 2 + 3 + 4";
        free(luau_compile(src, strlen(src), &opts, &size));
        return size;
    };
    EXPECT_GT(bytecodeSize(0), bytecodeSize(1));
}

// ---------------------------------------------------------------------------------------------
// Stack and values

TEST_F(StateFixture, StackOperations) {
    lua_pushinteger(L, 1);
    lua_pushstring(L, "two");
    lua_pushboolean(L, 1);
    EXPECT_EQ(lua_gettop(L), 3);
    lua_insert(L, 1);
    EXPECT_TRUE(lua_isboolean(L, 1));
    lua_remove(L, 1);
    EXPECT_EQ(lua_type(L, 1), LUA_TNUMBER);
    lua_pushvalue(L, 1);
    lua_replace(L, 2);
    EXPECT_EQ(lua_tonumber(L, 2), 1);
    lua_settop(L, 5);
    EXPECT_TRUE(lua_isnil(L, 5));
    EXPECT_EQ(lua_type(L, 6), LUA_TNONE);
    lua_settop(L, 0);
    EXPECT_TRUE(lua_checkstack(L, 1000));
    lua_State* T = lua_newthread(L);
    lua_pushnumber(L, 7);
    lua_xmove(L, T, 1);
    EXPECT_EQ(lua_tonumber(T, -1), 7);
}

TEST_F(StateFixture, ConversionsFollowTheLanguage) {
    lua_pushinteger(L, 42);
    EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
    lua_pushstring(L, "0x10");
    EXPECT_TRUE(lua_isnumber(L, -1));
    EXPECT_EQ(lua_tointeger(L, -1), 16);
    lua_pushstring(L, "abc");
    int isnum = 1;
    lua_tonumberx(L, -1, &isnum);
    EXPECT_EQ(isnum, 0);
    lua_pushnumber(L, 2.5);
    size_t len = 0;
    EXPECT_STREQ(lua_tolstring(L, -1, &len), "2.5");
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);  // converted in place
    lua_pushlstring(L, "a\0b", 3);
    EXPECT_EQ(lua_objlen(L, -1), 3);
    lua_pushvector(L, 1, 2, 3);
    const float* v = lua_tovector(L, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 3);
    lua_pushint64(L, int64_t(1) << 60);
    EXPECT_EQ(lua_type(L, -1), LUA_TINTEGER);
    EXPECT_EQ(lua_toint64x(L, -1, nullptr), int64_t(1) << 60);
    EXPECT_STREQ(luaL_typename(L, -1), "integer");
    void* buf = lua_newbuffer(L, 8);
    size_t blen = 0;
    EXPECT_EQ(lua_tobuffer(L, -1, &blen), buf);
    EXPECT_EQ(blen, 8u);
}

TEST_F(StateFixture, TablesFieldsAndIteration) {
    lua_createtable(L, 2, 2);
    lua_pushnumber(L, 10);
    lua_rawseti(L, -2, 1);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "k");
    lua_pushstring(L, "k");
    EXPECT_EQ(lua_rawget(L, -2), LUA_TSTRING);
    lua_pop(L, 1);
    EXPECT_EQ(lua_rawgeti(L, -1, 1), LUA_TNUMBER);
    lua_pop(L, 1);
    EXPECT_EQ(lua_rawgetfield(L, -1, "k"), LUA_TSTRING);
    lua_pop(L, 1);
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        n++;
        lua_pop(L, 1);
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(lua_objlen(L, -1), 1);
    lua_setreadonly(L, -1, 1);
    EXPECT_TRUE(lua_getreadonly(L, -1));
    lua_pushnumber(L, 1);
    lua_setglobal(L, "x");
    lua_getglobal(L, "x");
    EXPECT_EQ(lua_tonumber(L, -1), 1);
}

// reads(t, many, k1, k2, ...) reads every key of t, by lua_gettables when `many` is true and
// by one lua_gettable per key otherwise.
int api_test_read_keys(lua_State* L) {
    const bool many = lua_toboolean(L, 2) != 0;
    const int n = lua_gettop(L) - 2;
    for (int i = 0; i < n; i++)
        lua_pushvalue(L, 3 + i);
    if (many) {
        lua_gettables(L, 1, n);
    } else {
        for (int i = 0; i < n; i++) {
            lua_pushvalue(L, 3 + n + i);
            lua_gettable(L, 1);
            lua_replace(L, 3 + n + i);
        }
    }
    return n;
}

// The batched reads answer what ordinary reads answer, through every kind of __index: tables
// (found at any depth, false kept as found), functions (called in key order, only for the keys
// the tables before them lack, seeing the writes made by the calls before), values that are not
// tables, and chains that loop.
TEST_F(StateFixture, BatchedTableReadsAgreeWithOrdinaryReads) {
    lua_pushcfunction(L, api_test_read_keys, "reads");
    lua_setglobal(L, "reads");
    const std::string out = run(R"(
        local log = {}
        local base = { deep = 'base', flag = false }
        local mid = setmetatable({ mid = 'mid', [1] = 'one' }, { __index = base })
        local chain = setmetatable({ own = 'own', deep = 'shadowed-not' }, { __index = mid })
        chain.deep = nil
        local writer
        writer = setmetatable({ near = 'near' }, { __index = function(t, k)
            table.insert(log, tostring(k))
            rawset(t, 'later', 'written by ' .. tostring(k))
            return 'fn:' .. tostring(k)
        end })
        local via_fn = setmetatable({}, { __index = setmetatable({ mid = 'm' }, { __index = function(_, k)
            table.insert(log, 'deep:' .. tostring(k))
            return nil
        end }) })
        local loop = {}
        setmetatable(loop, { __index = loop })
        local cases = {
            { chain, 'own', 'mid', 'deep', 'flag', 'none', 1, 2 },
            { writer, 'near', 'x', 'later', 'y' },
            { via_fn, 'mid', 'a', 'b' },
            { loop, 'a' },
            { 'text', 'len', 'nope' },
            { 5, 'a' },
            { setmetatable({}, { __index = 7 }), 'a' },
        }
        local function show(ok, ...)
            local parts = { tostring(ok) }
            for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
            return table.concat(parts, ',')
        end
        local lines = {}
        for _, case in cases do
            local t = case[1]
            if type(t) == 'table' then rawset(t, 'later', nil) end
            log = {}
            local one = show(pcall(reads, t, false, table.unpack(case, 2)))
            local one_log = table.concat(log, ' ')
            if type(t) == 'table' then rawset(t, 'later', nil) end
            log = {}
            local many = show(pcall(reads, t, true, table.unpack(case, 2)))
            local many_log = table.concat(log, ' ')
            if one ~= many or one_log ~= many_log then
                lines[#lines + 1] = 'differ: ' .. one .. ' [' .. one_log .. '] / ' .. many .. ' [' .. many_log .. ']'
            else
                lines[#lines + 1] = many .. ' [' .. many_log .. ']'
            end
        end
        return table.concat(lines, '\n')
    )");
    EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    EXPECT_NE(out.find("true,own,mid,base,false,nil,one,nil []"), std::string::npos) << out;
    EXPECT_NE(out.find("true,near,fn:x,written by x,fn:y [x y]"), std::string::npos) << out;
    EXPECT_NE(out.find("true,m,nil,nil [deep:a deep:b]"), std::string::npos) << out;
    EXPECT_NE(out.find("chain too long"), std::string::npos) << out;
}

// envfields(many) answers the environment keys a, b, c (a string, b and c booleans) of the
// functions calling it, through lua_getenvfields when `many` is true and otherwise with
// lua_getinfo, lua_getfenv and one lua_gettable per missing key, level by level.
int api_test_env_fields(lua_State* L) {
    static constexpr int kTypes[3] = {LUA_TSTRING, LUA_TBOOLEAN, LUA_TBOOLEAN};
    const bool many = lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    // One key table for every call, as a binding keeps it.
    if (lua_getfield(L, LUA_REGISTRYINDEX, "api_test_env_keys") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 3, 0);
        const char* names[3] = {"a", "b", "c"};
        for (int i = 0; i < 3; i++) {
            lua_pushstring(L, names[i]);
            lua_rawseti(L, 1, i + 1);
        }
        lua_pushvalue(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, "api_test_env_keys");
    }
    if (many) {
        lua_getenvfields(L, 10, 1, 3, kTypes);
        return 3;
    }
    for (int i = 0; i < 3; i++)
        lua_pushnil(L);
    bool found[3] = {};
    lua_Debug ar{};
    for (int level = 1; level <= 10 && !(found[0] && found[1] && found[2]); level++) {
        if (!lua_getinfo(L, level, "f", &ar)) break;
        lua_getfenv(L, -1);
        if (lua_istable(L, -1)) {
            for (int i = 0; i < 3; i++) {
                if (found[i]) continue;
                lua_rawgeti(L, 1, i + 1);
                if (lua_gettable(L, -2) == kTypes[i]) {
                    lua_replace(L, 2 + i);
                    found[i] = true;
                } else {
                    lua_pop(L, 1);
                }
            }
        }
        lua_pop(L, 2);
    }
    return 3;
}

// The environment walk answers what a walk with the debug calls and ordinary reads answers: the
// nearest value of the right type (a value of another type nearer does not stop it), __index
// tables and functions (called in the same order, and not once every key is found), levels
// without an environment key, and the level limit.
TEST_F(StateFixture, EnvironmentFieldsAgreeWithAWalkOfOrdinaryReads) {
    lua_pushcfunction(L, api_test_env_fields, "envfields");
    lua_setglobal(L, "envfields");
    const std::string out = run(R"(
        local log = {}
        -- A chain of functions, envs[1] the environment of the one calling envfields.
        local probe = envfields
        local function build(envs)
            local call = function(many) local a, b, c = probe(many) return a, b, c end
            setfenv(call, envs[1])
            for i = 2, #envs do
                local inner = call
                call = function(many) local a, b, c = inner(many) return a, b, c end
                setfenv(call, envs[i])
            end
            return call
        end
        local function logging(name, answers)
            return setmetatable({}, { __index = function(_, k)
                table.insert(log, name .. '.' .. k)
                return answers[k]
            end })
        end
        local shared = setmetatable({}, { __index = { b = true } })
        local twice = logging('twice', { c = false })
        local far = {}
        for i = 1, 11 do far[i] = {} end
        far[11] = { a = 'too far' }
        local cases = {
            build({ { a = 5, b = true }, { a = 'mid', c = false }, { a = 'outer', c = true } }),
            build({ setmetatable({}, { __index = { b = false } }), logging('two', { a = 'x', c = true }),
                    logging('three', { a = 'never' }) }),
            build({ {}, {}, {} }),
            build(far),
            build({ logging('one', { a = 1, b = 'no' }), { a = 'a', b = true, c = true } }),
            -- nested functions sharing one environment, the value further out
            build({ shared, shared, shared, { a = 'outer', c = true } }),
            -- a shared environment whose reads call code: read again at every level
            build({ twice, twice, { a = 'beyond' } }),
        }
        local lines = {}
        for _, call in cases do
            log = {}
            local one = table.concat({ tostring(select(1, call(false))), tostring(select(2, call(false))), tostring(select(3, call(false))) }, ',')
            local one_log = table.concat(log, ' ')
            log = {}
            local many = table.concat({ tostring(select(1, call(true))), tostring(select(2, call(true))), tostring(select(3, call(true))) }, ',')
            local many_log = table.concat(log, ' ')
            if one ~= many or one_log ~= many_log then
                lines[#lines + 1] = 'differ: ' .. one .. ' [' .. one_log .. '] / ' .. many .. ' [' .. many_log .. ']'
            else
                lines[#lines + 1] = many .. ' [' .. many_log .. ']'
            end
        end
        return table.concat(lines, '\n')
    )");
    EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    EXPECT_NE(out.find("mid,true,false []"), std::string::npos) << out;
    EXPECT_NE(out.find("x,false,true [two.a two.c two.a two.c two.a two.c]"), std::string::npos)
        << out;
    EXPECT_NE(out.find("nil,nil,nil []"), std::string::npos) << out;
    EXPECT_EQ(out.find("too far"), std::string::npos) << out;
    EXPECT_NE(out.find("a,true,true [one.a one.b one.c"), std::string::npos) << out;
    EXPECT_NE(out.find("outer,true,true []"), std::string::npos) << out;
    EXPECT_NE(
        out.find("beyond,nil,false [twice.a twice.b twice.c twice.a twice.b twice.a twice.b "),
        std::string::npos)
        << out;
}

// set(t, how, k, v): a write through one of the API's setters.
int api_test_set(lua_State* L) {
    const std::string how = luaL_checkstring(L, 2);
    const char* k = luaL_checkstring(L, 3);
    lua_settop(L, 4);
    if (how == "setfield") {
        lua_setfield(L, 1, k);
    } else if (how == "rawsetfield") {
        lua_rawsetfield(L, 1, k);
    } else if (how == "rawset") {
        lua_pushvalue(L, 3);
        lua_insert(L, 4);
        lua_rawset(L, 1);
    } else {
        lua_pushvalue(L, 3);
        lua_insert(L, 4);
        lua_settable(L, 1);
    }
    return 0;
}

// The walk remembers a chain where it found none of the keys; whatever way a key then appears
// along that chain, in a table of it or by a new link, the next walk finds its value.
TEST_F(StateFixture, EnvironmentFieldsSeeAKeyThatAppearsAfterAMiss) {
    lua_pushcfunction(L, api_test_env_fields, "envfields");
    lua_setglobal(L, "envfields");
    lua_pushcfunction(L, api_test_set, "set");
    lua_setglobal(L, "set");
    api_test_env_fields(L);  // makes the key table
    lua_settop(L, 0);
    lua_getfield(L, LUA_REGISTRYINDEX, "api_test_env_keys");
    lua_setglobal(L, "envkeys");
    const std::string out = run(R"(
        local probe = envfields
        local cases = {
            { 'new key', function(e) e.a = 'x' end },
            { 'nil slot set again', function(e) e.a = 'x' end, function(e) e.a = 'old'; e.a = nil end },
            { 'key in a register', function(e) local k = 'a'; e[k] = 'x' end },
            { 'global write', function(e) local f = function() a = 'x' end; setfenv(f, e); f() end },
            { 'rawset', function(e) rawset(e, 'a', 'x') end },
            { 'after a rehash', function(e) for i = 1, 40 do e['k' .. i] = i end; e.a = 'x' end },
            { 'lua_setfield', function(e) set(e, 'setfield', 'a', 'x') end },
            { 'lua_rawsetfield', function(e) set(e, 'rawsetfield', 'a', 'x') end },
            { 'lua_rawset', function(e) set(e, 'rawset', 'a', 'x') end },
            { 'lua_settable', function(e) set(e, 'settable', 'a', 'x') end },
            { 'base table', function(e, base) base.a = 'x' end },
            { 'base nil slot', function(e, base) base.a = 'x' end, function(e, base) base.a = 1; base.a = nil end },
            { 'base rawset', function(e, base) rawset(base, 'a', 'x') end },
            { 'new __index', function(e, base, mt) mt.__index = { a = 'x' } end },
            { 'rawset __index', function(e, base, mt) rawset(mt, '__index', { a = 'x' }) end },
            { 'new metatable', function(e) setmetatable(e, { __index = { a = 'x' } }) end },
            { 'base metatable', function(e, base) setmetatable(base, { __index = { a = 'x' } }) end },
            { 'after a collection', function(e) collectgarbage(); e.a = 'x' end },
            { 'cleared then set', function(e) table.clear(e); e.a = 'x' end },
            { 'key table changed', function(e) e.d = 'x'; envkeys[1] = 'd' end },
        }
        local lines = {}
        for _, case in cases do
            -- called one level inside this chunk, and alone on a coroutine's stack
            for _, alone in { false, true } do
                local base = { other = 1 }
                local mt = { __index = base }
                local e = setmetatable({}, mt)
                if case[3] then case[3](e, base, mt) end
                local call = function() local a, b, c = probe(true) return a, b, c end
                setfenv(call, e)
                local read = alone and function() return coroutine.wrap(call)() end or call
                local before = read()
                local again = read()
                case[2](e, base, mt)
                local after = read()
                envkeys[1] = 'a'
                lines[#lines + 1] = case[1] .. (alone and ' alone' or '') .. ':' .. tostring(before)
                    .. ',' .. tostring(again) .. ',' .. tostring(after)
            end
        end
        return table.concat(lines, '\n')
    )");
    for (const char* name :
         {"new key", "nil slot set again", "key in a register", "global write", "rawset",
          "after a rehash", "lua_setfield", "lua_rawsetfield", "lua_rawset", "lua_settable",
          "base table", "base nil slot", "base rawset", "new __index", "rawset __index",
          "new metatable", "base metatable", "after a collection", "cleared then set",
          "key table changed"})
        for (const char* where : {"", " alone"})
            EXPECT_NE(("\n" + out + "\n").find("\n" + std::string(name) + where + ":nil,nil,x\n"),
                      std::string::npos)
                << name << where << "\n"
                << out;
}

// A copy with every value raw-equal to one value replaced by another: the keys, the array part,
// the metatable and the other values are the original's, and the original is unchanged.
TEST_F(StateFixture, CloneWithReplacesOneValueEverywhere) {
    ASSERT_EQ(load("local t = setmetatable({ 'a', 'b', id = 'a', __id = 'a', other = 'b' }, "
                   "{ kind = 'proxy' })\n"
                   "return t, 'a', 'z'"),
              LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), LUA_OK);
    lua_clonetablewith(L, -3, -2, -1);
    lua_setglobal(L, "copy");
    lua_pop(L, 2);
    lua_setglobal(L, "original");
    EXPECT_EQ(run("local c, o = copy, original\n"
                  "return table.concat({ c[1], c[2], c.id, c.__id, c.other, "
                  "getmetatable(c).kind, tostring(getmetatable(c) == getmetatable(o)), "
                  "o[1], o.id, o.__id, tostring(c ~= o) }, ',')"),
              "z,b,z,z,b,proxy,true,a,a,a,true");
    // nil is no value: an empty slot of the copy stays empty.
    lua_getglobal(L, "original");
    lua_pushnil(L);
    lua_pushstring(L, "z");
    lua_clonetablewith(L, -3, -2, -1);
    lua_setglobal(L, "copy");
    lua_settop(L, 0);
    EXPECT_EQ(run("local n = 0\n"
                  "for k, v in copy do n += 1; assert(v ~= 'z', tostring(k)) end\n"
                  "return tostring(n)"),
              "5");
}

// The copy replaces the value in every shape of table: a hash part kept with the header, a
// larger one of its own, with and without an array part, and a value that is not a string.
TEST_F(StateFixture, CloneWithReplacesInEveryShape) {
    struct Case {
        const char* table;  // its values: "v" (or 7) to replace, anything else to keep
        const char* from;
        const char* expected;  // the copy's pairs, sorted
    };
    const Case cases[] = {
        {"{ id = 'v' }", "'v'", "id=w"},
        {"{ id = 'v', __id = 'v', kind = 'k' }", "'v'", "__id=w,id=w,kind=k"},
        {"{ a = 'v', b = 'x', c = 'v', d = 'y', e = 'v', f = 'z' }", "'v'",
         "a=w,b=x,c=w,d=y,e=w,f=z"},
        {"{ 'v', 'x', 'v', id = 'v' }", "'v'", "1=w,2=x,3=w,id=w"},
        {"{ 'v', 'x' }", "'v'", "1=w,2=x"},
        {"{ n = 7, m = 8, 7 }", "7", "1=w,m=8,n=w"},
        {"{ a = 'x' }", "'v'", "a=x"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("return ") + c.table + ", " + c.from + ", 'w'";
        ASSERT_EQ(load(source), LUA_OK) << c.table;
        ASSERT_EQ(lua_pcall(L, 0, 3, 0), LUA_OK) << c.table;
        lua_clonetablewith(L, -3, -2, -1);
        lua_setglobal(L, "copy");
        lua_settop(L, 0);
        EXPECT_EQ(run("local keys = {}\n"
                      "for k, v in copy do keys[#keys + 1] = tostring(k) .. '=' .. tostring(v) end\n"
                      "table.sort(keys)\n"
                      "return table.concat(keys, ',')"),
                  c.expected)
            << c.table;
    }
}

// The copy is made only while the global named in the record still holds the value the record
// expects, read as an ordinary read would (through __index tables, as a sandboxed thread's
// globals are), and never when that read would call code.
TEST_F(StateFixture, CloneWhenTheGlobalIsStillTheExpectedOne) {
    ASSERT_EQ(load("builder = function() end\n"
                   "local template = setmetatable({ id = 't', __id = 't' }, { kind = 'proxy' })\n"
                   "return { builder, template, 't', 'builder' }, 'fresh'"),
              LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), LUA_OK);
    lua_setglobal(L, "fresh");
    lua_setglobal(L, "record");
    struct Case {
        const char* setup;  // run before the call
        bool copied;
    };
    const Case cases[] = {
        {"", true},
        {"record[4] = 'missing'", false},
        {"record[4] = 5", false},
        {"record[4] = 'builder'; old_builder = builder; builder = function() end", false},
        {"builder = old_builder", true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string(c.setup) + "\nreturn 'ok'"), "ok") << c.setup;
        lua_getglobal(L, "record");
        lua_getglobal(L, "fresh");
        const int top = lua_gettop(L);
        EXPECT_EQ(lua_clonetablewhen(L, top - 1, top), c.copied ? 1 : 0) << c.setup;
        if (c.copied) {
            ASSERT_EQ(lua_gettop(L), top + 1) << c.setup;
            lua_setglobal(L, "copy");
            EXPECT_EQ(run("return table.concat({ copy.id, copy.__id, getmetatable(copy).kind, "
                          "record[2].id, tostring(copy ~= record[2]) }, ',')"),
                      "fresh,fresh,proxy,t,true")
                << c.setup;
        }
        EXPECT_EQ(lua_gettop(L), top) << c.setup;
        lua_settop(L, 0);
    }
    // A thread whose globals reach the shared ones through an __index table, then through a
    // function, then through a chain of __index tables that never ends: the second read calls
    // code and the third is the error an ordinary read raises, so both are left to the caller.
    struct Sandbox {
        const char* meta;
        bool copied;
    };
    const Sandbox sandboxes[] = {
        {"return { __index = _G }", true},
        {"return { __index = function(_, k) return _G[k] end }", false},
        {"local m = {}; m.__index = setmetatable({}, m); return m", false}};
    for (const Sandbox& box : sandboxes) {
        lua_State* T = lua_newthread(L);
        ASSERT_EQ(load(box.meta), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        lua_newtable(L);
        lua_insert(L, -2);
        lua_setmetatable(L, -2);
        lua_xmove(L, T, 1);
        lua_replace(T, LUA_GLOBALSINDEX);
        lua_getglobal(L, "record");
        lua_getglobal(L, "fresh");
        lua_xmove(L, T, 2);
        EXPECT_EQ(lua_clonetablewhen(T, 1, 2), box.copied ? 1 : 0) << box.meta;
        EXPECT_EQ(lua_gettop(T), box.copied ? 3 : 2) << box.meta;
        lua_settop(L, 0);
    }
}

// The keyed form finds its record in the registry and copies only for an id a builder would
// take: a non-empty string without NUL bytes. Anything else pushes nothing and leaves the value
// as it was (a number is not turned into a string).
TEST_F(StateFixture, CloneWhenKeyedOnlyForAPlainIdUnderARegisteredRecord) {
    static const char key = 0;
    void* k = const_cast<char*>(&key);
    ASSERT_EQ(load("builder = function() end\n"
                   "local template = setmetatable({ id = 't', __id = 't' }, { kind = 'proxy' })\n"
                   "return { builder, template, 't', 'builder' }"),
              LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_setglobal(L, "record");
    struct Case {
        const char* registered;  // what the registry holds under the key, as an expression
        const char* id;          // the value to copy for, as an expression
        bool copied;
    };
    const Case cases[] = {
        {"record", "'fresh'", true},    {"record", "''", false},  {"record", "'a\\0b'", false},
        {"record", "5", false},         {"record", "nil", false}, {"nil", "'fresh'", false},
        {"'record'", "'fresh'", false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.registered) + " / " + c.id;
        lua_pushlightuserdata(L, k);
        ASSERT_EQ(load(std::string("return ") + c.registered), LUA_OK) << what;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << what;
        lua_rawset(L, LUA_REGISTRYINDEX);
        ASSERT_EQ(load(std::string("return ") + c.id), LUA_OK) << what;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << what;
        const int type = lua_type(L, 1);
        EXPECT_EQ(lua_clonetablewhenkeyed(L, k, 1), c.copied ? 1 : 0) << what;
        ASSERT_EQ(lua_gettop(L), c.copied ? 2 : 1) << what;
        EXPECT_EQ(lua_type(L, 1), type) << what;
        if (c.copied) {
            lua_setglobal(L, "copy");
            EXPECT_EQ(run("return table.concat({ copy.id, copy.__id, getmetatable(copy).kind, "
                          "record[2].id }, ',')"),
                      "fresh,fresh,proxy,t")
                << what;
        }
        lua_settop(L, 0);
    }
}

// A small record's copy keeps its hash part in the block of its header; the copy must still grow
// both parts, be cleared and be freed like any table.
TEST_F(StateFixture, CopiesOfSmallRecordsGrowAndDieLikeOtherTables) {
    ASSERT_EQ(load("return { id = 'a', __id = 'a' }, 'a', 'b'"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), LUA_OK);
    lua_clonetablewith(L, -3, -2, -1);
    lua_setglobal(L, "copy");
    lua_settop(L, 0);
    EXPECT_EQ(run("local c = copy\n"
                  "c[1] = 'one'; c[2] = 'two'\n"
                  "for i = 1, 40 do c['k' .. i] = i end\n"
                  "for i = 3, 20 do c[i] = i end\n"
                  "local sum = 0\n"
                  "for i = 1, 40 do sum += c['k' .. i] end\n"
                  "local out = table.concat({ c.id, c.__id, c[1], c[2], tostring(c[20]), "
                  "tostring(sum) }, ',')\n"
                  "table.clear(c)\n"
                  "return out .. ',' .. tostring(next(c))"),
              "b,b,one,two,20,820,nil");
    // Many copies, most dropped at once, some after growing only their array part.
    EXPECT_EQ(run("local template = { id = 'x', __id = 'x' }\n"
                  "local kept = {}\n"
                  "for i = 1, 2000 do\n"
                  "  local c = table.clone(template)\n"
                  "  if i % 3 == 0 then c[1] = i end\n"
                  "  if i % 7 == 0 then kept[#kept + 1] = c end\n"
                  "end\n"
                  "copy = nil\n"
                  "collectgarbage('collect')\n"
                  "local n = 0\n"
                  "for _, c in kept do if c.id == 'x' then n += 1 end end\n"
                  "return tostring(n) .. ',' .. tostring(kept[3][1])"),
              "285,21");
}

TEST_F(StateFixture, RegistryReferences) {
    lua_pushstring(L, "kept");
    int ref = lua_ref(L, -1);
    EXPECT_GT(ref, 0);
    EXPECT_EQ(lua_gettop(L), 1);  // the value stays on the stack
    lua_pushnil(L);
    EXPECT_EQ(lua_ref(L, -1), LUA_REFNIL);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_getref(L, ref);
    EXPECT_STREQ(lua_tostring(L, -1), "kept");
    lua_unref(L, ref);
    lua_pushstring(L, "again");
    EXPECT_EQ(lua_ref(L, -1), ref);  // freed ids are reused
    lua_pushnumber(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, "named");
    lua_getfield(L, LUA_REGISTRYINDEX, "named");
    EXPECT_EQ(lua_tonumber(L, -1), 5);
}

int dtorCalls = 0;

TEST_F(StateFixture, UserdataTagsMetatablesAndDestructors) {
    dtorCalls = 0;
    void* p = lua_newuserdatadtor(L, 16, [](void*) { dtorCalls++; });
    ASSERT_NE(p, nullptr);
    lua_pop(L, 1);
    lua_newuserdatatagged(L, 4, 7);
    EXPECT_EQ(lua_userdatatag(L, -1), 7);
    EXPECT_NE(lua_touserdatatagged(L, -1, 7), nullptr);
    EXPECT_EQ(lua_touserdatatagged(L, -1, 8), nullptr);
    EXPECT_TRUE(luaL_newmetatable(L, "Thing"));
    EXPECT_FALSE(luaL_newmetatable(L, "Thing"));  // leaves the existing one too
    lua_pop(L, 2);
    luaL_getmetatable(L, "Thing");
    lua_setmetatable(L, -2);
    EXPECT_NE(luaL_checkudata(L, -1, "Thing"), nullptr);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(dtorCalls, 1);
    // destructors by tag, run with the state
    lua_setuserdatadtor(L, 9,
                        [](lua_State*, void* data) { dtorCalls += *static_cast<int*>(data); });
    *static_cast<int*>(lua_newuserdatatagged(L, sizeof(int), 9)) = 10;
    lua_close(L);
    L = nullptr;
    EXPECT_EQ(dtorCalls, 11);
}

// ---------------------------------------------------------------------------------------------
// Calls, errors, status codes

int addNumbers(lua_State* L) {
    lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
    return 1;
}

int upvalueCounter(lua_State* L) {
    double n = lua_tonumber(L, lua_upvalueindex(1)) + 1;
    lua_pushnumber(L, n);
    lua_replace(L, lua_upvalueindex(1));
    lua_pushnumber(L, n);
    return 1;
}

TEST_F(StateFixture, CFunctionsClosuresAndArgumentErrors) {
    lua_pushcfunction(L, addNumbers, "add");
    lua_setglobal(L, "add");
    lua_pushnumber(L, 10);
    lua_pushcclosure(L, upvalueCounter, "counter", 1);
    lua_setglobal(L, "counter");
    EXPECT_EQ(run("return add(2, 3)"), "5");
    EXPECT_EQ(run("counter() return counter()"), "12");
    EXPECT_EQ(run("return add(1)"),
              "error: test:1: missing argument #2 to 'add' (number expected)");
    EXPECT_EQ(run("return add('x', 1)"),
              "error: test:1: invalid argument #1 to 'add' (number expected, got string)");
}

TEST_F(StateFixture, StatusCodesAndErrorValues) {
    struct Case {
        const char* source;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"return 1", LUA_OK, nullptr},
        {"error('boom')", LUA_ERRRUN, "test:1: boom"},
        {"local t = nil; return t.x", LUA_ERRRUN, "test:1: attempt to index nil with 'x'"},
        {"local s = string.rep('x', 2^20) while true do s = s .. s end", LUA_ERRMEM,
         "not enough memory"},
    };
    lua_setmemorylimit(L, 64 * 1024 * 1024);
    for (const Case& c : cases) {
        ASSERT_EQ(load(c.source), LUA_OK) << c.source;
        int status = lua_pcall(L, 0, 0, 0);
        EXPECT_EQ(status, c.status) << c.source;
        if (c.message) {
            EXPECT_STREQ(lua_tostring(L, -1), c.message) << c.source;
        }
        lua_settop(L, 0);
    }
}

TEST_F(StateFixture, LuaErrorRaisesAnyValueUnchanged) {
    lua_pushcfunction(
        L,
        [](lua_State* L) -> int {
            lua_newtable(L);
            lua_pushnumber(L, 99);
            lua_setfield(L, -2, "code");
            lua_error(L);
        },
        "raise");
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "code");
    EXPECT_EQ(lua_tonumber(L, -1), 99);
}

TEST_F(StateFixture, ErrorHandlerRunsAtTheErrorAndItsOwnFailureIsStatusFive) {
    lua_pushcfunction(
        L,
        [](lua_State* L) -> int {
            luaL_traceback(L, L, lua_tostring(L, 1), 1);
            return 1;
        },
        "traceback");
    ASSERT_EQ(load("local function inner() error('deep') end\ninner()"), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRRUN);
    std::string msg = lua_tostring(L, -1);
    EXPECT_EQ(msg.rfind("test:1: deep\nstack traceback:\n", 0), 0u) << msg;
    EXPECT_NE(msg.find("function inner"), std::string::npos) << msg;
    lua_settop(L, 0);
    lua_pushcfunction(
        L, [](lua_State* L) -> int { luaL_error(L, "handler fails"); }, "bad");
    ASSERT_EQ(load("error('x')"), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRERR);
}

// ---------------------------------------------------------------------------------------------
// Coroutines, continuations, a task scheduler

struct Scheduler {
    std::vector<std::pair<lua_State*, double>> waiting;  // thread, wake time
    std::vector<std::string> log;
};
Scheduler* scheduler = nullptr;

int waitContinuation(lua_State* L, int status) {
    scheduler->log.push_back("continued status=" + std::to_string(status));
    // the values passed to lua_resume are the results of wait()
    return lua_gettop(L);
}

int waitFunction(lua_State* L) {
    double seconds = luaL_checknumber(L, 1);
    scheduler->waiting.push_back({L, seconds});
    scheduler->log.push_back("wait " + std::to_string(int(seconds)));
    return lua_yield(L, 0);
}

TEST_F(StateFixture, TaskSchedulerYieldsFromCAndResumesThroughContinuation) {
    Scheduler s;
    scheduler = &s;
    lua_pushcclosurek(L, waitFunction, "wait", 0, waitContinuation);
    lua_setglobal(L, "wait");
    lua_State* task = lua_newthread(L);
    ASSERT_EQ(load("local a = wait(1)\nlocal b = wait(2)\nreturn a + b"), LUA_OK);
    lua_xmove(L, task, 1);
    EXPECT_EQ(lua_resume(task, L, 0), LUA_YIELD);
    EXPECT_EQ(lua_status(task), LUA_YIELD);
    EXPECT_EQ(lua_costatus(L, task), LUA_COSUS);
    ASSERT_EQ(s.waiting.size(), 1u);
    lua_pushnumber(task, 10);
    EXPECT_EQ(lua_resume(task, L, 1), LUA_YIELD);
    lua_pushnumber(task, 32);
    EXPECT_EQ(lua_resume(task, L, 1), LUA_OK);
    EXPECT_EQ(lua_tonumber(task, -1), 42);
    lua_pop(task, 1);
    EXPECT_EQ(lua_costatus(L, task), LUA_COFIN);
    const std::vector<std::string> expected = {"wait 1", "continued status=0", "wait 2",
                                               "continued status=0"};
    EXPECT_EQ(s.log, expected);
    scheduler = nullptr;
}

TEST_F(StateFixture, YieldInsideScriptPcallAndErrorsAfterResume) {
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(load("local ok, e = pcall(function() coroutine.yield(1); error('late', 0) "
                   "end)\nreturn ok, e"),
              LUA_OK);
    lua_xmove(L, co, 1);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_YIELD);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
    EXPECT_FALSE(lua_toboolean(co, -2));
    EXPECT_STREQ(lua_tostring(co, -1), "late");
}

TEST_F(StateFixture, ResumeLeavesTheErrorOnTheCoroutineAndResetMakesItReusable) {
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(load("error({tag = 'E'})"), LUA_OK);
    lua_xmove(L, co, 1);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
    ASSERT_TRUE(lua_istable(co, -1));
    EXPECT_EQ(lua_costatus(L, co), LUA_COERR);
    EXPECT_FALSE(std::string(lua_debugtrace(co)).empty());
    lua_resetthread(co);
    EXPECT_TRUE(lua_isthreadreset(co));
    ASSERT_EQ(load("return 5"), LUA_OK);
    lua_xmove(L, co, 1);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(co, -1), 5);
}

TEST_F(StateFixture, YieldAcrossAHostPcallIsARuntimeError) {
    EXPECT_EQ(run("coroutine.yield()"), "error: attempt to yield from outside a coroutine");
    lua_pushcfunction(
        L,
        [](lua_State* L) -> int {
            lua_getglobal(L, "coroutine");
            lua_getfield(L, -1, "yield");
            lua_call(L, 0, 0);  // no continuation: not a yield point
            return 0;
        },
        "blocking");
    lua_setglobal(L, "blocking");
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(load("blocking()"), LUA_OK);
    lua_xmove(L, co, 1);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co, -1), "attempt to yield across metamethod/C-call boundary");
}

// ---------------------------------------------------------------------------------------------
// Interrupts and breaks: a watchdog

int interruptCount = 0;
int breakAfter = 0;
bool breakOnce = false;  // break at the threshold only, not at every interrupt after it
std::vector<int> interruptGc;

void watchdog(lua_State* L, int gc) {
    if (gc >= 0) {
        interruptGc.push_back(gc);
        return;
    }
    ++interruptCount;
    if (breakOnce ? interruptCount == breakAfter : interruptCount >= breakAfter) lua_break(L);
}

struct WatchdogCase {
    const char* source;
};

TEST_F(StateFixture, WatchdogBreaksRunawayLoopsInAResumedThread) {
    const WatchdogCase cases[] = {
        {"while true do end"},
        {"while true do pcall(function() while true do end end) end"},
        {"local function f() return f() end f()"},
        {"for i = 1, math.huge do end"},
        {"while true do continue end"},
        {"local i = 0 while true do i += 1 if i > 0 then continue end end"},
        {"repeat continue until false"},
        // loops whose condition is tested at the bottom jump back from the test itself
        {"local x = 1 while x > 0 do end"},
        {"local a, b = 1, 2 while a < b do end"},
        {"local a, b = 1, 2 while b >= a do end"},
        {"local t = {} while t do end"},
        {"local s = 'a' while s == 'a' do end"},
        {"local x = 1 while x == 1 and x ~= nil do end"},
        {"local x = 0 while not (x > 5) do end"},
        {"local n = nil repeat until n"},
        {"local a, b = 1, 1 repeat until a ~= b"},
        {"local f = false repeat until f == true"},
        {"local x = 1 repeat until x ~= 1 or x == 2"},
        {"local i = 0 while i < 10 do i = 0 continue end"},
    };
    lua_callbacks(L)->interrupt = watchdog;
    for (const WatchdogCase& c : cases) {
        interruptCount = 0;
        breakAfter = 1000;
        lua_State* co = lua_newthread(L);
        ASSERT_EQ(load(c.source), LUA_OK);
        lua_xmove(L, co, 1);
        int status = lua_resume(co, L, 0);
        if (std::string(c.source).find("return f()") != std::string::npos && status == LUA_ERRRUN) {
            // deep recursion may overflow before the break fires
            EXPECT_NE(std::string(lua_tostring(co, -1)).find("stack overflow"), std::string::npos);
        } else {
            EXPECT_EQ(status, LUA_BREAK) << c.source;
            EXPECT_EQ(lua_status(co), LUA_BREAK);
        }
        lua_pop(L, 1);
    }
    lua_callbacks(L)->interrupt = nullptr;
}

TEST_F(StateFixture, BreakBelowAHostCallIsAnErrorAndRepeatedBreaksReachTheHost) {
    lua_callbacks(L)->interrupt = watchdog;
    interruptCount = 0;
    breakAfter = 100;  // from then on every interrupt breaks
    ASSERT_EQ(load("while true do pcall(function() while true do end end) end"), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to break across a C-call boundary"),
              std::string::npos);
    lua_callbacks(L)->interrupt = nullptr;
}

TEST_F(StateFixture, BreakInsideAScriptPcallIsACatchableErrorAndTheNextBreakStopsTheThread) {
    // one break only: the script's pcall catches it and the thread runs to its end
    lua_callbacks(L)->interrupt = watchdog;
    interruptCount = 0;
    breakAfter = 10;
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(load("local ok, err = pcall(function() while true do end end)\n"
                   "return tostring(ok) .. ' ' .. err"),
              LUA_OK);
    lua_xmove(L, co, 1);
    breakOnce = true;
    EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
    breakOnce = false;
    EXPECT_NE(std::string(lua_tostring(co, -1))
                  .find("false test:1: attempt to break across a C-call boundary"),
              std::string::npos)
        << lua_tostring(co, -1);
    lua_pop(L, 1);
    lua_callbacks(L)->interrupt = nullptr;
}

static bool refuseCatching = false;

// While the host refuses it, no script protected call catches an error and no handler of one
// runs; the host's own protected call gets the error.
TEST_F(StateFixture, UncatchableErrorsPassEveryScriptProtectedCall) {
    lua_callbacks(L)->uncatchable = [](lua_State*) { return refuseCatching ? 1 : 0; };
    const char* sources[] = {
        "local ok = pcall(error, 'stop') reached = true",
        "local ok = pcall(function() local t = {} t.x.y = 1 end) reached = true",
        "xpcall(error, function() reached = true end, 'stop') reached = true",
        "local co = coroutine.create(function() error('stop') end) coroutine.resume(co) "
        "reached = true",
        "pcall(pcall, error, 'stop') reached = true",
    };
    for (const char* source : sources) {
        for (bool refuse : {true, false}) {
            refuseCatching = refuse;
            lua_pushnil(L);
            lua_setglobal(L, "reached");
            ASSERT_EQ(load(source), LUA_OK);
            const int status = lua_pcall(L, 0, 0, 0);
            refuseCatching = false;
            EXPECT_EQ(status, refuse ? LUA_ERRRUN : LUA_OK) << source;
            if (status != LUA_OK) lua_pop(L, 1);
            lua_getglobal(L, "reached");
            EXPECT_EQ(lua_toboolean(L, -1), !refuse) << source;
            lua_pop(L, 1);
        }
    }
    lua_callbacks(L)->uncatchable = nullptr;
}

std::vector<std::string> watchedKeys;

// Every way a script or the host writes a watched table reaches the callback, with the key when
// one string key is written; writes go through and a watched table is not frozen.
TEST_F(StateFixture, WritesToAWatchedTableAreReportedBeforeTheyLand) {
    lua_callbacks(L)->watchedwrite = [](lua_State*, const void*, const char* key) {
        watchedKeys.push_back(key ? key : "<many>");
    };
    struct Case {
        const char* source;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"w.update = 1", {"update"}},
        {"w.fresh = 1", {"fresh"}},
        {"w[1] = 1", {"<many>"}},
        {"rawset(w, 'update', nil)", {"update"}},
        {"table.insert(w, 3)", {"<many>"}},
        {"table.clear(w)", {"<many>"}},
        {"setmetatable(w, {})", {"<many>"}},
        {"local t = w.untouched", {}},
        // Globals of a function whose environment is the watched table.
        {"setfenv(function() update = 2 end, w)()", {"update"}},
        {"setfenv(function() function update() end end, w)()", {"update"}},
    };
    for (const auto& c : cases) {
        lua_newtable(L);
        lua_pushnumber(L, 1);
        lua_setfield(L, -2, "update");
        lua_setwatched(L, -1, 1);
        EXPECT_TRUE(lua_getwatched(L, -1));
        EXPECT_FALSE(lua_getreadonly(L, -1));
        lua_setglobal(L, "w");
        watchedKeys.clear();
        EXPECT_EQ(run(std::string(c.source) + " return 'ok'"), "ok") << c.source;
        // A library function may report the same write more than once.
        watchedKeys.erase(std::unique(watchedKeys.begin(), watchedKeys.end()), watchedKeys.end());
        EXPECT_EQ(watchedKeys, c.keys) << c.source;
    }
    // The host's own writes.
    lua_getglobal(L, "w");
    watchedKeys.clear();
    lua_pushnumber(L, 5);
    lua_setfield(L, -2, "a");
    lua_pushnumber(L, 6);
    lua_rawsetfield(L, -2, "b");
    EXPECT_EQ(watchedKeys, (std::vector<std::string>{"a", "b"}));
    // Freezing keeps the watch and refuses writes; an unwatched table reports nothing.
    EXPECT_EQ(run("table.freeze(w) return tostring(table.isfrozen(w))"), "true");
    EXPECT_TRUE(lua_getwatched(L, -1));
    EXPECT_NE(run("w.update = 3 return 'ok'").find("readonly"), std::string::npos);
    lua_setwatched(L, -1, 0);
    EXPECT_TRUE(lua_getreadonly(L, -1));
    lua_pop(L, 1);
    watchedKeys.clear();
    EXPECT_EQ(run("local u = {} u.update = 1 return 'ok'"), "ok");
    EXPECT_TRUE(watchedKeys.empty());
    lua_callbacks(L)->watchedwrite = nullptr;
}

TEST_F(StateFixture, BrokenThreadCanBeResumed) {
    lua_callbacks(L)->interrupt = watchdog;
    // a break at any kind of back-edge resumes where the loop continues
    const char* sources[] = {
        "local n = 0 for i = 1, 1000 do n += i end return n",
        "local i, n = 0, 0 while i < 1000 do i += 1 n += i end return n",
        "local i, n = 0, 0 repeat i += 1 n += i until i == 1000 return n",
        "local i, n = 0, 0 while true do i += 1 n += i if i == 1000 then break end end return n",
    };
    for (const char* source : sources) {
        interruptCount = 0;
        breakAfter = 50;
        lua_State* co = lua_newthread(L);
        ASSERT_EQ(load(source), LUA_OK);
        lua_xmove(L, co, 1);
        EXPECT_EQ(lua_resume(co, L, 0), LUA_BREAK) << source;
        breakAfter = 1 << 30;
        EXPECT_EQ(lua_resume(co, L, 0), LUA_OK) << source;
        EXPECT_EQ(lua_tonumber(co, -1), 500500) << source;
        lua_pop(L, 1);
    }
    lua_callbacks(L)->interrupt = nullptr;
}

// A backtracking pattern that takes seconds before the match budget runs out; the watchdog must
// be able to stop it long before that.
const char* const kSlowPatternCalls[] = {
    "string.find(string.rep('a', 30), string.rep('a*', 30) .. 'b')",
    "string.match(string.rep('a', 30), string.rep('a-', 30) .. 'b')",
    "for _ in string.gmatch(string.rep('a', 30), string.rep('a*', 30) .. 'b') do end",
    "string.gsub(string.rep('a', 30), string.rep('a*', 30) .. 'b', '')",
};

TEST_F(StateFixture, PatternMatchingReachesTheInterrupt) {
    // an interrupt that raises an error stops the match; a break becomes a catchable error,
    // since the thread cannot be suspended inside a library call
    for (const char* call : kSlowPatternCalls) {
        lua_callbacks(L)->interrupt = [](lua_State* L, int gc) {
            if (gc >= 0 || ++interruptCount < 50) return;
            lua_pushstring(L, "stopped by the host");
            lua_error(L);
        };
        interruptCount = 0;
        EXPECT_EQ(run(call), "error: stopped by the host") << call;

        lua_callbacks(L)->interrupt = watchdog;
        interruptCount = 0;
        breakAfter = 50;
        breakOnce = false;
        lua_State* co = lua_newthread(L);
        ASSERT_EQ(
            load(std::string("local ok, err = pcall(function() ") + call + " end) return err"),
            LUA_OK);
        lua_xmove(L, co, 1);
        EXPECT_EQ(lua_resume(co, L, 0), LUA_OK) << call;
        EXPECT_NE(std::string(lua_tostring(co, -1) ? lua_tostring(co, -1) : "")
                      .find("attempt to break across a C-call boundary"),
                  std::string::npos)
            << call;
        lua_pop(L, 1);
    }
    lua_callbacks(L)->interrupt = nullptr;
}

TEST_F(StateFixture, CollectorStepsReachTheInterruptWithTheCollectorFlag) {
    interruptGc.clear();
    lua_callbacks(L)->interrupt = watchdog;
    breakAfter = 1 << 30;
    lua_gc(L, LUA_GCSTEP, 0);
    lua_callbacks(L)->interrupt = nullptr;
    EXPECT_FALSE(interruptGc.empty());
}

// ---------------------------------------------------------------------------------------------
// Memory and the collector

TEST_F(StateFixture, MemoryCategoriesAddUpToTheTotal) {
    lua_setmemcat(L, 3);
    ASSERT_EQ(load("big = {} for i = 1, 10000 do big[i] = {i} end"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    lua_setmemcat(L, 0);
    size_t sum = 0;
    for (int c = 0; c < LUA_MEMORY_CATEGORIES; c++)
        sum += lua_totalbytes(L, c);
    EXPECT_EQ(sum, lua_totalbytes(L, -1));
    EXPECT_GT(lua_totalbytes(L, 3), 10000u * 32);
    size_t kb = size_t(lua_gc(L, LUA_GCCOUNT, 0));
    size_t rem = size_t(lua_gc(L, LUA_GCCOUNTB, 0));
    EXPECT_EQ(kb * 1024 + rem, lua_totalbytes(L, -1));
    // freeing the objects gives the bytes back to their category
    lua_pushnil(L);
    lua_setglobal(L, "big");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_LT(lua_totalbytes(L, 3), 1024u);
}

TEST_F(StateFixture, CollectorControls) {
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    lua_gc(L, LUA_GCSTOP, 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
    lua_gc(L, LUA_GCRESTART, 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    int old = lua_gc(L, LUA_GCSETGOAL, 150);
    EXPECT_EQ(lua_gc(L, LUA_GCSETGOAL, old), 150);
    old = lua_gc(L, LUA_GCSETSTEPMUL, 300);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, old), 300);
    old = lua_gc(L, LUA_GCSETSTEPSIZE, 2);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPSIZE, old), 2);
}

// A host that stops automatic collection and drives it with bounded steps (a deferred
// collector mode spreads one cycle over many frames).
struct StepCase {
    int kilobytes;  // work per step
    bool oneStepEndsTheCycle;
};

TEST_F(StateFixture, CollectorStepsAreIncrementalAndReportTheEndOfACycle) {
    const StepCase cases[] = {
        {1, false},
        {16, false},
        {1 << 20, true},
    };
    for (const StepCase& c : cases) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCSTOP, 0);
        ASSERT_EQ(run("keep = {} for i = 1, 20000 do keep[i] = {i} end "
                      "local t for i = 1, 20000 do t = {i, tostring(i)} end return 0"),
                  "0");
        size_t before = lua_totalbytes(L, -1);
        int steps = 0;
        int ended = 0;
        while (!ended && steps < 100000) {
            ended = lua_gc(L, LUA_GCSTEP, c.kilobytes);
            steps++;
            // the program keeps running between steps and changes what is reachable
            if (steps % 50 == 0) {
                ASSERT_EQ(run("keep[#keep + 1] = {'late'} return 0"), "0");
            }
        }
        EXPECT_EQ(ended, 1) << c.kilobytes;
        EXPECT_EQ(steps == 1, c.oneStepEndsTheCycle) << c.kilobytes << " took " << steps;
        EXPECT_LT(lua_totalbytes(L, -1), before) << c.kilobytes;
        EXPECT_EQ(run("local n = 0 for i = 1, 20000 do n += keep[i][1] end return n"), "200010000");
        EXPECT_EQ(run("return keep[#keep][1]"), steps >= 50 ? "late" : "20000");
        lua_gc(L, LUA_GCRESTART, 0);
    }
}

TEST_F(StateFixture, StepSizeAndMultiplierPaceTheAutomaticCollector) {
    // with a bigger step multiplier a cycle needs fewer steps: count the collector's interrupts
    auto stepsPerCycles = [&](int stepmul) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCSETSTEPMUL, stepmul);
        lua_gc(L, LUA_GCSETSTEPSIZE, 1);
        interruptGc.clear();
        lua_callbacks(L)->interrupt = [](lua_State*, int gc) {
            if (gc >= 0) interruptGc.push_back(gc);
        };
        std::string r =
            run("local keep = {} for i = 1, 5000 do keep[i] = {i} end "
                "for i = 1, 200000 do local t = {i} end return #keep");
        lua_callbacks(L)->interrupt = nullptr;
        EXPECT_EQ(r, "5000");
        return interruptGc.size();
    };
    size_t slow = stepsPerCycles(100);
    size_t fast = stepsPerCycles(1000);
    EXPECT_GT(slow, 0u);
    EXPECT_GT(fast, 0u);
    EXPECT_LT(fast, slow);
}

struct CountingAllocator {
    size_t live = 0;
    size_t limit = SIZE_MAX;
    static void* alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
        auto* self = static_cast<CountingAllocator*>(ud);
        if (nsize == 0) {
            self->live -= ptr ? osize : 0;
            free(ptr);
            return nullptr;
        }
        if (self->live - (ptr ? osize : 0) + nsize > self->limit) return nullptr;
        void* p = realloc(ptr, nsize);
        if (p) self->live = self->live - (ptr ? osize : 0) + nsize;
        return p;
    }
};

TEST(CustomAllocator, NullReturnRaisesAMemoryErrorAndCloseFreesEverything) {
    CountingAllocator a;
    lua_State* L = lua_newstate(CountingAllocator::alloc, &a);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    a.limit = a.live + 256 * 1024;
    const char* src = "local t = {} for i = 1, 1e7 do t[i] = {} end";
    size_t size = 0;
    char* bc = luau_compile(src, strlen(src), nullptr, &size);
    ASSERT_EQ(luau_load(L, "=m", bc, size, 0), LUA_OK);
    free(bc);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_close(L);
    EXPECT_EQ(a.live, 0u);
}

// ---------------------------------------------------------------------------------------------
// Environments and sandboxing

TEST_F(StateFixture, SandboxedThreadRefusesWritesToSharedGlobals) {
    luaL_sandbox(L);
    lua_State* T = lua_newthread(L);
    luaL_sandboxthread(T);
    struct Case {
        const char* source;
        const char* error;  // nullptr: runs
    };
    const Case cases[] = {
        {"x = 1 return x", nullptr},  // the thread's own globals
        {"return math.floor(2.5)", nullptr},
        {"math.floor = nil", "attempt to modify a readonly table"},
        {"string.custom = 1", "attempt to modify a readonly table"},
        {"rawset(math, 'pi', 3)", "attempt to modify a readonly table"},
        {"getmetatable('').__index = {}", "attempt to modify a readonly table"},
    };
    for (const Case& c : cases) {
        lua_settop(T, 0);
        lua_CompileOptions opts = {};
        size_t size = 0;
        char* bc = luau_compile(c.source, strlen(c.source), &opts, &size);
        ASSERT_EQ(luau_load(T, "=sandbox", bc, size, 0), LUA_OK);
        free(bc);
        int status = lua_pcall(T, 0, 0, 0);
        if (!c.error) {
            EXPECT_EQ(status, LUA_OK) << c.source << ": " << lua_tostring(T, -1);
        } else {
            ASSERT_EQ(status, LUA_ERRRUN) << c.source;
            std::string msg = lua_tostring(T, -1);
            EXPECT_EQ(msg.substr(msg.size() - strlen(c.error)), c.error) << msg;
        }
    }
    // the main globals never saw the thread's write
    lua_getglobal(L, "x");
    EXPECT_TRUE(lua_isnil(L, -1));
}

TEST_F(StateFixture, SetfenvGivesAFunctionItsOwnEnvironment) {
    ASSERT_EQ(load("return who"), LUA_OK);
    lua_newtable(L);
    lua_pushstring(L, "env");
    lua_setfield(L, -2, "who");
    EXPECT_TRUE(lua_setfenv(L, -2));
    lua_getfenv(L, -1);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "env");
}

// A global the environment lacks is read from its __index table in place; whatever lies further
// (a second table, a function) is left to the ordinary read. Each answer must be the ordinary
// read's, also once the tables change under a read that has run before.
TEST_F(StateFixture, GlobalReadsThroughAnIndexTableAgreeWithOrdinaryReads) {
    EXPECT_EQ(run(R"(
        local text = tostring  -- the environments below have no tostring of their own
        local function reader(env)
            local f = function() return text(who) end
            setfenv(f, env)
            return f
        end
        local lib = { who = 'lib' }
        local cases = {
            { setmetatable({ who = 'own' }, { __index = lib }), 'own' },
            { setmetatable({}, { __index = lib }), 'lib' },
            { setmetatable({}, { __index = {} }), 'nil' },
            { setmetatable({}, { __index = setmetatable({}, { __index = lib }) }), 'lib' },
            { setmetatable({}, { __index = setmetatable({}, { __index = function(_, k) return 'fn:' .. k end }) }), 'fn:who' },
            { setmetatable({}, { __index = function(_, k) return 'top:' .. k end }), 'top:who' },
        }
        local wrong = {}
        for i, c in cases do
            local read = reader(c[1])
            local first, second = read(), read()
            if first ~= c[2] or second ~= c[2] then
                wrong[#wrong + 1] = i .. ':' .. first .. '/' .. second
            end
        end
        local env = setmetatable({}, { __index = lib })
        local read = reader(env)
        local seen = { read() }
        lib.who = 'changed'
        seen[#seen + 1] = read()
        lib.who = nil
        seen[#seen + 1] = read()
        rawset(env, 'who', 'mine')
        seen[#seen + 1] = read()
        return table.concat(wrong, ' ') .. '|' .. table.concat(seen, ',')
    )"),
              "|lib,changed,nil,mine");
}

// Light userdata keys, as hosts keep registry records under a static tag's address: the pointer
// and the tag together are the key, among enough other keys that the probes pass other entries.
TEST_F(StateFixture, LightUserdataKeysAreTheirPointerAndTag) {
    static char a = 0, b = 0, c = 0;
    lua_newtable(L);
    const int t = lua_gettop(L);
    for (int i = 0; i < 40; i++) {
        lua_pushinteger(L, i);
        lua_setfield(L, t, ("k" + std::to_string(i)).c_str());
    }
    struct Key {
        void* p;
        int tag;
        const char* value;
    };
    const Key keys[] = {{&a, 0, "a0"}, {&a, 1, "a1"}, {&b, 0, "b0"}, {&b, 2, "b2"}};
    for (const Key& k : keys) {
        lua_pushlightuserdatatagged(L, k.p, k.tag);
        lua_pushstring(L, k.value);
        lua_rawset(L, t);
    }
    auto read = [&](void* p, int tag) {
        lua_pushlightuserdatatagged(L, p, tag);
        lua_rawget(L, t);
        std::string out = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
        lua_pop(L, 1);
        return out;
    };
    for (const Key& k : keys)
        EXPECT_EQ(read(k.p, k.tag), k.value);
    EXPECT_EQ(read(&c, 0), "nil");
    EXPECT_EQ(read(&a, 2), "nil");
    lua_pushlightuserdatatagged(L, &a, 0);
    lua_pushnil(L);
    lua_rawset(L, t);
    EXPECT_EQ(read(&a, 0), "nil");
    EXPECT_EQ(read(&a, 1), "a1");
    EXPECT_EQ(read(&b, 2), "b2");
    lua_settop(L, 0);
}

// Library calls by name take a path without a call frame; whatever the script or the host did to
// the name since, the call must reach the value the name holds now.
TEST_F(StateFixture, BuiltinCallsReachWhatTheNameHoldsNow) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"math.floor = function() return 'mine' end return math.floor(1.5)", "mine"},
        {"math = {floor = function() return 'other' end} return math.floor(1.5)", "other"},
        {"local r = {} for i = 1, 3 do r[i] = math.floor(i + 0.5)\n"
         "if i == 1 then math.floor = function() return 0 end end end return table.concat(r, ',')",
         "1,0,0"},
        {"math.floor = nil return math.floor(1)", "error: test:1: attempt to call a nil value"},
        {"math = nil return math.floor(1)", "error: test:1: attempt to index nil with 'floor'"},
        {"local real = typeof typeof = function(x) return 'engine:' .. real(x) end return "
         "typeof(1)",
         "engine:number"},
        {"type = tostring return type(1)", "1"},
        {"setfenv(1, {math = {abs = function() return 'env' end}}) return math.abs(-1)", "env"},
        {"string.byte = string.len return string.byte('abc', 2)", "3"},
        // arguments the fast paths leave to the library call: same results and messages
        {"return math.max(1, '5') + math.floor('2.5')", "7"},
        {"return select('#', string.byte('abc', 0)) .. select('#', string.byte('abc', 1, 3))",
         "03"},
        {"return math.floor({})",
         "error: test:1: invalid argument #1 to 'floor' (number expected, got table)"},
        {"return math.clamp(1, 3, 2)",
         "error: test:1: invalid argument #3 to 'clamp' (max must be greater than or equal to "
         "min)"},
        {"return math.log(8, 2) .. ' ' .. bit32.rshift(-1, 28) .. ' ' .. bit32.lshift(1, 1.5)",
         "3 15 2"},
        {"return math.max(table.unpack({3, 9, 4}))", "9"},
    };
    for (const Case& c : cases) {
        lua_close(L);
        L = luaL_newstate();
        luaL_openlibs(L);
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }

    // the host replaces a library member, or loads the chunk with its own environment
    lua_getglobal(L, "math");
    lua_pushcfunction(
        L,
        [](lua_State* L) {
            lua_pushstring(L, "host");
            return 1;
        },
        "floor");
    lua_setfield(L, -2, "floor");
    lua_pop(L, 1);
    EXPECT_EQ(run("return math.floor(1.5)"), "host");
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(
        L,
        [](lua_State* L) {
            lua_pushstring(L, "sqrt from env");
            return 1;
        },
        "sqrt");
    lua_setfield(L, -2, "sqrt");
    lua_setfield(L, -2, "math");
    const char* src = "return math.sqrt(4)";
    size_t size = 0;
    char* bc = luau_compile(src, strlen(src), nullptr, &size);
    ASSERT_EQ(luau_load(L, "=env", bc, size, -1), LUA_OK);
    free(bc);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "sqrt from env");
}

TEST_F(StateFixture, DisabledBuiltinsAndMutableGlobalsKeepCallsOrdinary) {
    // the fast path costs one instruction per call; the options leave it out
    auto size = [](const char* const* mutables, const char* const* disabled) {
        lua_CompileOptions opts = {};
        opts.optimizationLevel = 1;
        opts.mutableGlobals = mutables;
        opts.disabledBuiltins = disabled;
        const char* src = "return math.floor(1.5), type(2)";
        size_t n = 0;
        free(luau_compile(src, strlen(src), &opts, &n));
        return n;
    };
    const char* math[] = {"math", nullptr};
    const char* floor[] = {"math.floor", nullptr};
    const char* type[] = {"type", nullptr};
    size_t plain = size(nullptr, nullptr);
    EXPECT_EQ(size(nullptr, math), plain - 4);
    EXPECT_EQ(size(nullptr, floor), plain - 4);
    EXPECT_EQ(size(nullptr, type), plain - 4);
    EXPECT_EQ(size(math, nullptr), plain - 4);
}

// ---------------------------------------------------------------------------------------------
// Debugging

std::vector<int> hitLines;
std::vector<std::string> hitNames;
bool skipBreakOnce = false;

TEST_F(StateFixture, BreakpointIsHitAndCanParkTheThread) {
    hitLines.clear();
    const char* src =
        "local a = 1\n"          // 1
        "\n"                     // 2
        "local function f(x)\n"  // 3
        "  local y = x * 2\n"    // 4
        "  return y\n"           // 5
        "end\n"                  // 6
        "a = f(a)\n"             // 7
        "return a\n";            // 8
    ASSERT_EQ(load(src), LUA_OK);
    EXPECT_EQ(lua_breakpoint(L, -1, 2, 1), 3);  // nearest following line with code
    EXPECT_EQ(lua_breakpoint(L, -1, 3, 0), 3);
    EXPECT_EQ(lua_breakpoint(L, -1, 4, 1), 4);  // inside the nested function
    EXPECT_EQ(lua_breakpoint(L, -1, 100, 1), -1);
    skipBreakOnce = false;
    lua_callbacks(L)->debugbreak = [](lua_State* L, lua_Debug* ar) {
        if (skipBreakOnce) {  // the resumed thread runs the break instruction again
            skipBreakOnce = false;
            return;
        }
        hitLines.push_back(ar->currentline);
        lua_Debug info;
        lua_getinfo(L, 0, "sl", &info);
        hitLines.push_back(info.currentline);
        const char* name = lua_getlocal(L, 0, 1);
        hitNames.push_back(name ? name : "");
        if (name) lua_pop(L, 1);
        lua_pushstring(L, "paused");
        lua_yield(L, 1);  // park with one value for the scheduler
    };
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, -2);
    lua_xmove(L, co, 1);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_YIELD);
    EXPECT_EQ(lua_gettop(co), 1);
    EXPECT_STREQ(lua_tostring(co, -1), "paused");
    lua_pop(co, 1);
    EXPECT_EQ(hitLines, (std::vector<int>{4, 4}));
    EXPECT_EQ(hitNames, (std::vector<std::string>{"x"}));
    skipBreakOnce = true;
    EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);  // continues past the breakpoint
    EXPECT_FALSE(skipBreakOnce);
    EXPECT_EQ(lua_tonumber(co, -1), 2);
    lua_callbacks(L)->debugbreak = nullptr;
}

// A debugger reads a parked thread's frame as it stood at the pause: the line of the break and
// the locals live there.
TEST_F(StateFixture, AParkedThreadShowsTheFrameOfItsPause) {
    const char* src =
        "local function f(x)\n"  // 1
        "  local y = x * 2\n"    // 2
        "  return y\n"           // 3
        "end\n"                  // 4
        "return f(3)\n";         // 5
    ASSERT_EQ(load(src), LUA_OK);
    EXPECT_EQ(lua_breakpoint(L, -1, 3, 1), 3);
    lua_callbacks(L)->debugbreak = [](lua_State* L, lua_Debug*) {
        lua_pushstring(L, "paused");
        lua_yield(L, 1);
    };
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, -2);
    lua_xmove(L, co, 1);
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
    lua_settop(co, 0);
    auto frame_line = [&] {
        lua_Debug info;
        EXPECT_TRUE(lua_getinfo(co, 0, "l", &info));
        return info.currentline;
    };
    EXPECT_EQ(frame_line(), 3);
    const char* name = lua_getlocal(co, 0, 2);
    ASSERT_STREQ(name, "y");
    EXPECT_EQ(lua_tonumber(co, -1), 6);
    lua_pop(co, 1);

    // Single stepping parks before an instruction in the same way.
    lua_callbacks(L)->debugbreak = nullptr;
    lua_callbacks(L)->debugstep = [](lua_State* L, lua_Debug*) {
        lua_singlestep(L, 0);
        lua_pushstring(L, "stepped");
        lua_yield(L, 1);
    };
    lua_singlestep(co, 1);
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
    lua_settop(co, 0);
    EXPECT_EQ(frame_line(), 3);
    EXPECT_STREQ(lua_getlocal(co, 0, 2), "y");
    lua_pop(co, 1);
    lua_callbacks(L)->debugstep = nullptr;
    EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(co, -1), 6);
}

TEST_F(StateFixture, SingleStepCallsBackBeforeEachInstruction) {
    hitLines.clear();
    const char* src =
        "local t = 0\n"
        "for i = 1, 2 do\n"
        "  t += i\n"
        "end\n"
        "return t\n";
    ASSERT_EQ(load(src), LUA_OK);
    lua_callbacks(L)->debugstep = [](lua_State*, lua_Debug* ar) {
        hitLines.push_back(ar->currentline);
    };
    lua_singlestep(L, 1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_singlestep(L, 0);
    EXPECT_EQ(lua_tonumber(L, -1), 3);
    // one call per instruction: several per line, in the order the lines run
    std::vector<int> lines;
    for (int line : hitLines)
        if (lines.empty() || lines.back() != line) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 2, 3, 2, 5}));
    EXPECT_GT(hitLines.size(), lines.size());
    lua_callbacks(L)->debugstep = nullptr;
}

TEST_F(StateFixture, DebugStepCanParkTheThreadAndResumeGoesOn) {
    // a debugger pauses at the first step of line 3: it switches stepping off and yields
    hitLines.clear();
    lua_callbacks(L)->debugstep = [](lua_State* L, lua_Debug* ar) {
        hitLines.push_back(ar->currentline);
        if (ar->currentline == 3) {
            lua_singlestep(L, 0);
            lua_yield(L, 0);
        }
    };
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(load("local a = 1\nlocal b = a + 1\nlocal c = b * 10\nreturn c\n"), LUA_OK);
    lua_xmove(L, co, 1);
    lua_singlestep(co, 1);
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
    EXPECT_EQ(hitLines.back(), 3);
    EXPECT_EQ(lua_status(co), LUA_YIELD);
    size_t calls = hitLines.size();
    ASSERT_EQ(lua_resume(co, L, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(co, -1), 20);
    EXPECT_EQ(hitLines.size(), calls);  // stepping stayed off
    lua_callbacks(L)->debugstep = nullptr;
}

TEST_F(StateFixture, GetinfoStackdepthLocalsUpvaluesAndTrace) {
    lua_pushcfunction(
        L,
        [](lua_State* L) -> int {
            lua_Debug ar;
            EXPECT_EQ(lua_stackdepth(L), 3);
            EXPECT_TRUE(lua_getinfo(L, 1, "sln", &ar));
            EXPECT_EQ(ar.currentline, 3);
            EXPECT_STREQ(ar.name, "inner");
            EXPECT_STREQ(ar.short_src, "dbg");
            EXPECT_STREQ(ar.what, "Lua");
            EXPECT_TRUE(lua_getinfo(L, 2, "s", &ar));
            EXPECT_STREQ(ar.what, "main");
            EXPECT_STREQ(lua_getlocal(L, 1, 1), "p");
            EXPECT_EQ(lua_tonumber(L, -1), 7);
            lua_pop(L, 1);
            EXPECT_TRUE(lua_getargument(L, 1, 1));
            lua_pop(L, 1);
            std::string trace = lua_debugtrace(L);
            EXPECT_NE(trace.find("dbg:3 function inner"), std::string::npos) << trace;
            return 0;
        },
        "probe");
    lua_setglobal(L, "probe");
    ASSERT_EQ(
        load("local up = 5\nlocal function inner(p)\n  probe() return up\nend\nreturn inner(7)",
             "=dbg"),
        LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    ASSERT_EQ(load("local up = 5 return function() return up end"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_getupvalue(L, -1, 1), "up");
    EXPECT_EQ(lua_tonumber(L, -1), 5);
}

// ---------------------------------------------------------------------------------------------
// Coverage

struct CoverageRow {
    std::string name;
    int linedefined;
    int depth;
    std::vector<int> hits;
};

TEST_F(StateFixture, CoverageCountsPerFunctionAndLine) {
    const char* src =
        "local function twice(x)\n"  // 1
        "  return x * 2\n"           // 2
        "end\n"                      // 3
        "local s = 0\n"              // 4
        "for i = 1, 3 do\n"          // 5
        "  s += twice(i)\n"          // 6
        "end\n"                      // 7
        "if s > 100 then\n"          // 8
        "  s = 0\n"                  // 9
        "end\n";                     // 10
    ASSERT_EQ(load(src, "=cov", 1), LUA_OK);
    lua_pushvalue(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    std::vector<CoverageRow> rows;
    lua_getcoverage(
        L, -1, &rows,
        [](void* ctx, const char* fn, int line, int depth, const int* hits, size_t n) {
            auto* out = static_cast<std::vector<CoverageRow>*>(ctx);
            out->push_back({fn ? fn : "", line, depth, std::vector<int>(hits, hits + n)});
        });
    ASSERT_EQ(rows.size(), 2u);
    const CoverageRow& main = rows[0];
    EXPECT_EQ(main.depth, 0);
    EXPECT_EQ(main.hits[4], 1);
    EXPECT_EQ(main.hits[5], 1);
    EXPECT_EQ(main.hits[6], 3);
    EXPECT_EQ(main.hits[8], 1);
    EXPECT_EQ(main.hits[9], 0);   // a statement that never ran
    EXPECT_EQ(main.hits[7], -1);  // no statement on this line
    const CoverageRow& fn = rows[1];
    EXPECT_EQ(fn.name, "twice");
    EXPECT_EQ(fn.linedefined, 1);
    EXPECT_EQ(fn.depth, 1);
    EXPECT_EQ(fn.hits[2], 3);
}

// ---------------------------------------------------------------------------------------------
// Callbacks

TEST_F(StateFixture, UserthreadCallbackSeesCreation) {
    static int created = 0;
    created = 0;
    lua_callbacks(L)->userthread = [](lua_State* parent, lua_State*) {
        if (parent) created++;
    };
    lua_newthread(L);
    EXPECT_EQ(run("coroutine.create(function() end) return 1"), "1");
    EXPECT_EQ(created, 2);
    lua_callbacks(L)->userthread = nullptr;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Hostile scripts end in errors, never in a crash of the host

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

TEST_F(StateFixture, HostileScriptsGiveErrors) {
    struct Case {
        std::string source;
        const char* expected;  // substring of the error
    };
    const Case cases[] = {
        {"return " + repeat("(", 5000) + "1" + repeat(")", 5000),
         "Exceeded allowed recursion depth"},
        {"return " + repeat("{", 5000) + repeat("}", 5000), "Exceeded allowed recursion depth"},
        {"local a = 1 return " + repeat("a + ", 20000) + "a", "Exceeded allowed recursion depth"},
        {"return " + repeat("- ", 5000) + "1", "Exceeded allowed recursion depth"},
        {"local function f() return 1 + f() end return f()", "stack overflow"},
        {"local t = setmetatable({}, {}) getmetatable(t).__index = function(s, k) return s[k] end "
         "return t.x",
         "C stack overflow"},
        {"return string.rep('x', 2^31)", "resulting string too large"},
        {"return string.find(string.rep('a', 60), string.rep('a?', 60) .. string.rep('a', 60))",
         "pattern too complex"},
        {"local s = 'x' while true do s = s .. s end", "not enough memory"},
        {"local t = {} for i = 1, 1e9 do t[i] = i end", "not enough memory"},
    };
    lua_setmemorylimit(L, 32 * 1024 * 1024);
    for (const Case& c : cases) {
        std::string result = run(c.source);
        EXPECT_NE(result.find(c.expected), std::string::npos)
            << c.source.substr(0, 80) << " -> " << result;
    }
    // the state is still usable afterwards
    EXPECT_EQ(run("return 1 + 1"), "2");
}

// A script that caught the memory error and kept what it built leaves the state at its cap: the
// host's own calls outside any protected call (a global looked up by a new name, arguments
// pushed, a table made) must still work, and script code must still be refused more.
TEST_F(StateFixture, AStateAtItsCapStaysUsableForTheHost) {
    lua_setmemorylimit(L, 16 * 1024 * 1024);
    EXPECT_EQ(run("KEPT = {} local ok, e = pcall(function() local i = 0 while true do i += 1 "
                  "KEPT[i] = { i } end end) return e"),
              "not enough memory");
    for (int i = 0; i < 64; i++) {
        const std::string name = "never_interned_before_" + std::to_string(i);
        EXPECT_EQ(lua_getfield(L, LUA_GLOBALSINDEX, name.c_str()), LUA_TNIL);
        lua_pushlstring(L, name.data(), name.size());
        lua_createtable(L, 0, 8);
        lua_settop(L, 0);
    }
    EXPECT_NE(run("local t = {} for i = 1, 1e7 do t[i] = { i } end").find("not enough memory"),
              std::string::npos);
    lua_pushnil(L);
    lua_setglobal(L, "KEPT");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(run("return 1 + 1"), "2");
}

// Nested native calls stop at the host thread's real stack, whatever its size: a worker thread
// with a small stack gets the overflow error, not a crash
TEST_F(StateFixture, NestingStopsAtTheThreadsOwnStack) {
    struct Job {
        StateFixture* self;
        std::vector<std::string> results;
    } job{this, {}};
    auto body = [](void* arg) -> void* {
        Job* j = static_cast<Job*>(arg);
        const char* scripts[] = {
            "local function f(n) local ok, e = pcall(f, n + 1) if not ok then error(e, 0) end end "
            "f(1)",
            "local function f(n) local ok, e = xpcall(f, function(m) return m end, n + 1) "
            "if not ok then error(e, 0) end end f(1)",
            "local t = setmetatable({}, {}) getmetatable(t).__index = function(s, k) return s[k] "
            "end return t.x",
            "local function f() coroutine.wrap(f)() end f()",
        };
        for (const char* script : scripts)
            j->results.push_back(j->self->run(script));
        j->results.push_back(j->self->run("return 1 + 1"));
        return nullptr;
    };
    for (size_t stack : {size_t(256) * 1024, size_t(1024) * 1024}) {
        job.results.clear();
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        ASSERT_EQ(job.results.size(), 5u);
        for (size_t i = 0; i < 4; i++)
            EXPECT_NE(job.results[i].find("C stack overflow"), std::string::npos)
                << stack << ": " << job.results[i];
        EXPECT_EQ(job.results[4], "2");
    }
}

}  // namespace

namespace {

TEST(Panic, UnprotectedErrorCallsThePanicCallbackThenAborts) {
    EXPECT_DEATH(
        {
            lua_State* L = luaL_newstate();
            lua_callbacks(L)->panic = [](lua_State*, int status) {
                fprintf(stderr, "panic status %d\n", status);
            };
            lua_pushstring(L, "unprotected");
            lua_error(L);
        },
        "panic status 2");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// luau-run as a user runs it

struct RunResult {
    int exitCode;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

RunResult runTool(const std::string& name, const std::string& source,
                  const std::string& args = "") {
    std::string dir = std::string(VORN_BINARY_DIR) + "/luau_run_tests";
    std::string mk = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(mk.c_str()), 0);
    std::string script = dir + "/" + name + ".luau";
    FILE* f = fopen(script.c_str(), "wb");
    fwrite(source.data(), 1, source.size(), f);
    fclose(f);
    std::string cmd = "cd '" + dir + "' && '" + std::string(VORN_BINARY_DIR) + "/bin/luau-run' " +
                      name + ".luau " + args + " >" + name + ".stdout 2>" + name + ".stderr";
    int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), slurp(dir + "/" + name + ".stdout"),
            slurp(dir + "/" + name + ".stderr")};
}

TEST(LuauRun, ExitStatusAndOutputs) {
    RunResult ok = runTool("ok", "print('hi', 1.5, ...)", "a b");
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out, "hi\t1.5\ta\tb\n");
    EXPECT_EQ(ok.err, "");

    RunResult rt =
        runTool("rt", "print('before')\nlocal function f() error('bad thing') end\nf()\n");
    EXPECT_EQ(rt.exitCode, 1);
    EXPECT_EQ(rt.out, "before\n");
    EXPECT_EQ(rt.err.rfind("rt.luau:2: bad thing\nstack traceback:\n", 0), 0u) << rt.err;
    EXPECT_NE(rt.err.find("rt.luau:2 function f"), std::string::npos) << rt.err;

    RunResult ce = runTool("ce", "local = 1\n");
    EXPECT_EQ(ce.exitCode, 1);
    EXPECT_EQ(ce.out, "");
    EXPECT_EQ(ce.err.rfind("ce.luau:1: ", 0), 0u) << ce.err;
}

}  // namespace
