#pragma once
// A world holding a SubstrateState and a SystemProfiler, with the bridge's table over it and
// helpers to make and look at buffers.

#include "vorn_engine/substrate/bridge.hpp"
#include "vorn_engine/substrate/cpu_buffers.hpp"
#include "vorn_engine/substrate_state.hpp"
#include "vorn_profiling/profiling.hpp"

#include <ecs/world.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>
#include <vorn_scripting/script_host.hpp>

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine::testing {

// Runs a chunk in the state; none on success, else the error text.
inline std::optional<std::string> run_luau(lua_State* L, const std::string& code,
                                           const char* chunk = "=test") {
    size_t size = 0;
    char* bytecode = luau_compile(code.data(), code.size(), nullptr, &size);
    const int loaded = luau_load(L, chunk, bytecode, size, 0);
    std::free(bytecode);
    if (loaded != 0 || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error";
        lua_settop(L, 0);
        return message;
    }
    return std::nullopt;
}

// The bodies live in substrate_fixture.cpp, compiled once rather than in every test file.
class SubstrateWorld : public ::testing::Test {
  protected:
    void SetUp() override;

    // A buffer of the element type holding the given words (its length rounded down to whole
    // elements from the words).
    std::uint64_t make(const std::string& element, const std::vector<float>& words);
    std::uint64_t make(const std::vector<float>& words);

    std::vector<float> words(std::uint64_t id);
    SubstrateState& state();
    scripting::ScriptHost& host() { return *scripting::world_script_host(world); }

    bool profiled(const std::string& label);

    ecs::World world;
    SystemProfiler profiler;
    SubstrateContext context;
    scripting::SubstrateCallbackTable table;
};

}  // namespace vorn::engine::testing
