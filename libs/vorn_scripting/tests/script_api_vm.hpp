#pragma once
// A VM with the whole script API registered: run() gives the error text of a failing chunk
// (empty on success), text() the tostring of an expression, bytes() the bytes of a string one.

#include "vorn_scripting/ffi_callbacks/global_registration.hpp"

#include <vorn_luau/luau_vm.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // None when the expression is not a string; the text goes through hex to keep every byte.
    std::optional<std::vector<std::uint8_t>> bytes(const std::string& expression) {
        const std::string hex = text("(function() local b = " + expression +
                                     " if type(b) ~= 'string' then return 'none' end "
                                     "return (b:gsub('.', function(c) return "
                                     "string.format('%02x', c:byte()) end)) end)()");
        if (hex == "none") return std::nullopt;
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
};

}  // namespace vorn::scripting
