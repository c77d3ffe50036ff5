#pragma once
// A VM registered the way the engine registers a world VM (outside the trusted scope), with
// helpers to run chunks compiled as the engine compiles them and to read the log.

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_api.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting::testing {

class WorldVm : public ::testing::Test {
protected:
    void SetUp() override { register_vm(false); }
    void TearDown() override {
        if (vm) forget_installed_binding_modules(vm->main_state());
        vm.reset();
    }

    void register_vm(bool trusted) {
        if (vm) forget_installed_binding_modules(vm->main_state());
        vm.reset();
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        std::optional<TrustedRegistrationScope> scope;
        if (trusted) scope.emplace();
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
    }

    lua_State* L() { return vm->main_state(); }

    // Runs a chunk; none on success, else the error text.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded) return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called) return called.error().display();
        return std::nullopt;
    }

    std::vector<log::LogEntry> entries_with(std::string_view level) {
        auto all = log::log_ring_snapshot();
        std::vector<log::LogEntry> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const auto& e) { return e.level == level; });
        return out;
    }
    bool logged(std::string_view level, std::string_view text) {
        for (const auto& e : entries_with(level))
            if (e.message.find(text) != std::string::npos) return true;
        return false;
    }

    std::optional<luau::LuauVm> vm;
};

}  // namespace vorn::scripting::testing
