#pragma once
// A code runtime for the tests: each program runs in a fresh Luau VM after a fixture source
// that stands in for the engine's API; print lines become stdout, an error the stderr.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "luau/api.hpp"
#include "vorn_shell/session.hpp"

namespace vorn::shell {

// failures show the three texts rather than bytes
inline void PrintTo(const ShellResult& r, std::ostream* os) {
    *os << "{out: \"" << r.out << "\", err: \"" << r.err << "\", exit: " << r.exit_code << "}";
}

}  // namespace vorn::shell

namespace vorn::shell::testing {

// print collects its line into the run's stdout
inline constexpr const char* kCapturePrint = R"lua(
print = function(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  __capture(table.concat(parts, "\t") .. "\n")
end
)lua";

inline std::string* g_captured = nullptr;

inline int capture(lua_State* L) {
    std::size_t len = 0;
    const char* text = lua_tolstring(L, 1, &len);
    if (text && g_captured) g_captured->append(text, len);
    return 0;
}

inline bool run_chunk(lua_State* L, const std::string& source, const char* name,
                      std::string& error) {
    std::size_t size = 0;
    char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
    int status = luau_load(L, name, bytecode, size, 0);
    std::free(bytecode);
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    if (status != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        error = message ? message : "error";
        return false;
    }
    return true;
}

// Runs each program in a fresh VM over the offline world; records the programs it ran.
struct LuauRuntime {
    std::vector<std::string> programs;
    CodeRuntime runtime;

    explicit LuauRuntime(std::string fixture) : fixture_(std::move(fixture)) {
        runtime.run = [this](const std::string& language, const std::string& program,
                             const std::string& cwd) {
            EXPECT_EQ(language, "luau");
            EXPECT_EQ(cwd, "/vorn");
            programs.push_back(program);
            ShellResult result;
            g_captured = &result.out;
            lua_State* L = luaL_newstate();
            luaL_openlibs(L);
            lua_pushcfunction(L, capture, "__capture");
            lua_setglobal(L, "__capture");
            std::string error;
            if (!run_chunk(L, kCapturePrint, "=print", error) ||
                !run_chunk(L, fixture_, "=fixture", error) ||
                !run_chunk(L, program, "=program", error)) {
                result.err = error;
                result.exit_code = 1;
            }
            lua_close(L);
            g_captured = nullptr;
            return result;
        };
    }

  private:
    std::string fixture_;
};

}  // namespace vorn::shell::testing
