#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

class RequireInWorldVm : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
        install_module_source_provider([this](std::string_view path) -> std::optional<std::string> {
            auto found = sources.find(std::string(path));
            if (found == sources.end()) return std::nullopt;
            return found->second;
        });
        log::log_ring_clear();
    }
    void TearDown() override {
        clear_module_source_provider();
        forget_installed_binding_modules(vm->main_state());
    }
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }

    std::map<std::string, std::string> sources;
    std::optional<luau::LuauVm> vm;
};

TEST_F(RequireInWorldVm, AModuleRunsOnceAndEveryRequireGetsItsValue) {
    sources["@libs/counter"] = "loads = (loads or 0) + 1 return { value = 41 + loads }";
    sources["@libs/quiet"] = "local x = 1";
    EXPECT_EQ(run(R"lua(
        local a = require("@libs/counter")
        local b = require("@libs/counter")
        assert(a == b, "a second require made a second value")
        assert(a.value == 42, "module ran twice")
        assert(require("@libs/quiet") == true, "a module returning nothing gives true")
    )lua"),
              std::nullopt);
}

TEST_F(RequireInWorldVm, FailuresRaiseWithTheLoadersMessage) {
    sources["@libs/broken"] = "return (";
    sources["@libs/throws"] = "error('module failed')";
    sources["@libs/self"] = "return require('@libs/self')";
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(require, "@libs/missing")
        assert(not ok and string.find(message, "module '@libs/missing' not found", 1, true), message)
        ok, message = pcall(require, "@libs/broken")
        assert(not ok, "a module that does not compile loaded")
        ok, message = pcall(require, "@libs/throws")
        assert(not ok and string.find(message, "module failed", 1, true), message)
        ok, message = pcall(require, "@libs/self")
        assert(not ok and string.find(message, "requires itself", 1, true), message)
    )lua"),
              std::nullopt);
    bool logged = false;
    for (const auto& entry : log::log_ring_snapshot())
        logged = logged ||
                 entry.message.rfind("[Lua] require: module '@libs/missing' not found", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(RequireInWorldVm, AFailedModuleCanBeRequiredAgainOnceFixed) {
    sources["@libs/flaky"] = "error('not yet')";
    EXPECT_EQ(run("assert(not pcall(require, '@libs/flaky'))"), std::nullopt);
    sources["@libs/flaky"] = "return 'ready'";
    EXPECT_EQ(run("assert(require('@libs/flaky') == 'ready')"), std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
