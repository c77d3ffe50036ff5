#pragma once
// A VM with the whole script API registered: run() gives the error text of a failing chunk
// (empty on success), text() the tostring of an expression.

#include "vorn_scripting/ffi_callbacks/global_registration.hpp"

#include <vorn_luau/luau_vm.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vorn::scripting {

struct ScriptApiVm {
    luau::LuauVm vm;
    ScriptApiVm() : vm(std::move(luau::LuauVm::create().value())) {
        EXPECT_TRUE(register_all_globals(vm));
    }
    std::string run(const std::string& code) {
        auto ran = luau::exec_string(vm, code);
        return ran ? std::string() : ran.error().message;
    }
    std::string text(const std::string& expression) {
        auto ran = luau::exec_string(vm, "return tostring(" + expression + ")");
        return ran && *ran ? **ran : "<error>";
    }
};

}  // namespace vorn::scripting
