#pragma once
// A fresh Luau state with the standard library per test, and helpers to run code and to push
// values written as Luau expressions.

#include "vorn_scripting/binding_modules.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vorn::scripting::testing {

class LuauFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override {
        forget_installed_binding_modules(L);
        lua_close(L);
    }

    // Loads the chunk and leaves the function on the stack (or returns the compile error).
    std::optional<std::string> load(const std::string& code) {
        size_t size = 0;
        char* bytecode = luau_compile(code.data(), code.size(), nullptr, &size);
        int status = luau_load(L, "=test", bytecode, size, 0);
        std::free(bytecode);
        if (status != 0) {
            std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "load failed";
            lua_pop(L, 1);
            return message;
        }
        return std::nullopt;
    }

    // Runs code; none on success (results dropped), else the error value as text.
    std::optional<std::string> run(const std::string& code) {
        int top = lua_gettop(L);
        if (auto failed = load(code)) return failed;
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::string message =
                lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "<non-string error>";
            lua_settop(L, top);
            return message;
        }
        lua_settop(L, top);
        return std::nullopt;
    }

    // Pushes the value of a Luau expression.
    void push(const std::string& expression) {
        auto failed = load("return " + expression);
        ASSERT_FALSE(failed) << *failed;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    }

    lua_State* L = nullptr;
};

}  // namespace vorn::scripting::testing
