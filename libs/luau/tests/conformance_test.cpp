// Conformance suite: every tests/conformance/<area>_<name>.luau runs in a fresh state with the
// standard library; its printed output (and a final "error: <message>" line when it fails) must
// equal the .out file beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "luau/api.hpp"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int capturePrint(lua_State* L) {
    auto* out = static_cast<std::string*>(lua_tolightuserdata(L, lua_upvalueindex(1)));
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t l;
        const char* s = luaL_tolstring(L, i, &l);
        if (i > 1) *out += '\t';
        out->append(s, l);
        lua_pop(L, 1);
    }
    *out += '\n';
    return 0;
}

// Runs a script the way luau-run does and returns what it printed.
std::string runScript(const std::string& name, const std::string& source, int coverageLevel = 0,
                      bool constantCollection = false) {
    std::string out;
    lua_CompileOptions options = {};
    options.optimizationLevel = 1;
    options.debugLevel = 1;
    options.coverageLevel = coverageLevel;
    size_t size = 0;
    char* bytecode = luau_compile(source.data(), source.size(), &options, &size);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (constantCollection) {
        // a new cycle starts as soon as one ends, in the smallest steps
        lua_gc(L, LUA_GCSETGOAL, 101);
        lua_gc(L, LUA_GCSETSTEPSIZE, 1);
        lua_gc(L, LUA_GCSETSTEPMUL, 100);
    }
    lua_pushlightuserdata(L, &out);
    lua_pushcclosure(L, capturePrint, "print", 1);
    lua_setglobal(L, "print");
    std::string chunk = "@" + name + ".luau";
    int status = luau_load(L, chunk.c_str(), bytecode, size, 0);
    free(bytecode);
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    if (status != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        out += "error: ";
        out += msg ? msg : "(not a string)";
        out += '\n';
    }
    lua_close(L);
    return out;
}

std::vector<std::string> listScripts() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(VORN_TEST_DIR) / "conformance")) {
        if (e.path().extension() == ".luau") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, OutputMatches) {
    fs::path dir = fs::path(VORN_TEST_DIR) / "conformance";
    std::string source = readFile(dir / (GetParam() + ".luau"));
    std::string expected = readFile(dir / (GetParam() + ".out"));
    EXPECT_EQ(runScript(GetParam(), source), expected);
}

// Coverage counters are extra instructions: they must not change what a script does.
TEST_P(Conformance, OutputMatchesWithExpressionCoverage) {
    fs::path dir = fs::path(VORN_TEST_DIR) / "conformance";
    std::string source = readFile(dir / (GetParam() + ".luau"));
    std::string expected = readFile(dir / (GetParam() + ".out"));
    EXPECT_EQ(runScript(GetParam(), source, 2), expected);
}

// The collector marks between any two allocations: a missed write barrier frees a live object,
// which the sanitizer build reports.
TEST_P(Conformance, OutputMatchesUnderConstantCollection) {
    fs::path dir = fs::path(VORN_TEST_DIR) / "conformance";
    std::string source = readFile(dir / (GetParam() + ".luau"));
    std::string expected = readFile(dir / (GetParam() + ".out"));
    EXPECT_EQ(runScript(GetParam(), source, 0, true), expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(listScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
