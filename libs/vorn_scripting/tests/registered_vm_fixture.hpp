#pragma once
// A VM filled by the global registration (world or trusted), with Luau run in it the way the
// engine compiles scripts.

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vorn::scripting::testing {

class RegisteredVmTest : public ::testing::Test {
  protected:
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
        if (world_vfs) host().set_vfs(world_vfs);
    }
    // The world VFS the VM's host carries, now and for every VM register_vm makes later; none
    // leaves the VM without a world's files.
    void bind_vfs(std::shared_ptr<vfs::SceneVfs> scene) {
        world_vfs = std::move(scene);
        if (vm) host().set_vfs(world_vfs);
    }
    void TearDown() override {
        if (vm) forget_installed_binding_modules(vm->main_state());
    }
    // None on success, else the error text.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    lua_State* L() { return vm->main_state(); }
    // What the VM's writes wait in: its own host, since no world context owns it.
    ScriptHost& host() { return script_host(L()); }
    std::optional<luau::LuauVm> vm;
    std::shared_ptr<vfs::SceneVfs> world_vfs;
};

}  // namespace vorn::scripting::testing
