/*
 * Each test gets a fresh Luau VM and works with the scheduler that belongs to its main state.
 * Source is compiled onto a stack by `load`, or executed at once by `run`, and results are read
 * back through Lua globals.
 */
#pragma once
// A bare Luau state for scheduler tests, and helpers to run chunks on it as tasks.

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include "luau/api.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vorn::scripting::testing {

class SchedulerVm : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = luau::LuauVm::create();
        ASSERT_TRUE(created.ok());
        vm.emplace(std::move(*created));
        L = vm->main_state();
    }
    // The host and the scheduler look up their data by `L`, so both must let go of it before
    // vm.reset frees the state.
    void TearDown() override {
        host::clear_current_instance(L);
        forget_task_scheduler(L);
        vm.reset();
    }

    // Pushes the chunk's function onto `state`.
    void load(const std::string& source, lua_State* state = nullptr) {
        if (!state) state = L;
        size_t size = 0;
        // Luau reports a syntax error through the bytecode itself, so it appears as a failed
        // luau_load with the message on the stack. The buffer comes from malloc and is the
        // caller's to free once loaded.
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        ASSERT_NE(bytecode, nullptr);
        const int status = luau_load(state, "=test", bytecode, size, 0);
        std::free(bytecode);
        ASSERT_EQ(status, 0) << lua_tostring(state, -1);
    }

    // Runs a chunk at once (for setting globals).
    void run(const std::string& source) {
        load(source);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    }

    // An unset or non-numeric global reads as 0; use global_is_nil to tell unset from zero.
    double global_number(const char* name) {
        lua_getglobal(L, name);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    std::string global_string(const char* name) {
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        // Copied before the pop, since the pointer belongs to the Lua string. A value with no text
        // form gives "<nil>".
        std::string value = text ? text : "<nil>";
        lua_pop(L, 1);
        return value;
    }

    bool global_is_nil(const char* name) {
        lua_getglobal(L, name);
        const bool nil = lua_isnil(L, -1);
        lua_pop(L, 1);
        return nil;
    }

    // Component code of an instance runs while this is set.
    void host_instance(const std::string& instance_id, const std::string& entity_id) {
        host::set_current_instance(instance_id, entity_id, L);
    }
    void clear_instance() { host::clear_current_instance(L); }

    TaskScheduler& scheduler() { return TaskScheduler::get_or_create(L); }

    std::optional<luau::LuauVm> vm;
    // Borrowed from `vm`, and valid only until TearDown resets it.
    lua_State* L = nullptr;
};

}  // namespace vorn::scripting::testing
