#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/require_keys.hpp"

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
        assert(not ok and string.find(message,
            "cyclic require detected: '@libs/self' is already being loaded (@libs/self -> @libs/self)",
            1, true), message)
    )lua"),
              std::nullopt);
    bool logged = false;
    for (const auto& entry : log::log_ring_snapshot())
        logged = logged || entry.message.rfind("[Lua] module '@libs/missing' not found", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(RequireInWorldVm, AFailedModuleCanBeRequiredAgainOnceFixed) {
    sources["@libs/flaky"] = "error('not yet')";
    EXPECT_EQ(run("assert(not pcall(require, '@libs/flaky'))"), std::nullopt);
    sources["@libs/flaky"] = "return 'ready'";
    EXPECT_EQ(run("assert(require('@libs/flaky') == 'ready')"), std::nullopt);
}

TEST_F(RequireInWorldVm, ACycleIsReportedWithItsChainOfKeys) {
    sources["@local.source.lib.a"] = "return require('.b')";
    sources["@local.source.lib.b"] = "return require('@local.source.lib.a')";
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(require, "@local.source.lib.a")
        assert(not ok and string.find(message,
            "cyclic require detected: '@local.source.lib.a' is already being loaded " ..
            "(@local.source.lib.a -> @local.source.lib.b -> @local.source.lib.a)", 1, true), message)
        -- Nothing stays marked as loading: once the cycle is broken the module loads.
    )lua"),
              std::nullopt);
    sources["@local.source.lib.b"] = "return 'b'";
    EXPECT_EQ(run("assert(require('@local.source.lib.a') == 'b')"), std::nullopt);
}

TEST_F(RequireInWorldVm, NamesLeavingTheWorldsSourcesFindNothing) {
    // The provider would answer any key; a user VM must not reach trusted sources or host files.
    sources["/vorn/trusted/boot.luau"] = "return 'trusted'";
    sources["/etc/passwd"] = "return 'host'";
    EXPECT_EQ(run(R"lua(
        for _, name in { "/vorn/trusted/boot.luau", "/vorn/source/../trusted/boot.luau",
                         "/vorn/trusted/boot" } do
            local ok, message = pcall(require, name)
            assert(not ok and string.find(message, "not found", 1, true), name .. ": " .. tostring(message))
        end
        local ok, message = pcall(require, "/etc/passwd")
        assert(not ok and message == "module '/etc/passwd' not found (resolved to '/vorn/etc/passwd')", message)
    )lua"),
              std::nullopt);
}

TEST(RequireKeys, ANameBecomesOneKeyFromItsCaller) {
    struct Case {
        std::optional<std::string> caller;
        std::string name;
        std::string key;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "/vorn/trusted/x.luau", "/vorn/trusted/x.luau"},
        {std::nullopt, "@local.helper", "@local.source.helper"},
        {std::nullopt, "@local.source.helper", "@local.source.helper"},
        {std::nullopt, "@local/lib/thing.module/init.luau", "@local.lib.thing.module"},
        {std::nullopt, "lib.helper", "lib.helper"},
        {"@builtin::modules.prelude", "@root", "@builtin"},
        {"@local.source.main", "@root", "@local.source"},
        {"@local.source.lib.a", "@root::util.math", "@local.source.util.math"},
        {"@local.source.lib.a", ".b", "@local.source.lib.b"},
        {"@local.source.lib.deep.a", "..b", "@local.source.lib.b"},
        {"@builtin::modules.prelude", ".jobs", "@builtin::modules.jobs"},
        {"@builtin::modules.prelude", "ui.button", "@builtin::ui.button"},
        {"/source/.world_entrypoint.luau", "lib.helper", "@local.source.lib.helper"},
        {"/source/game/main.luau", "./util.luau", "@local.source.game.util"},
        {"/source/game/main.luau", "../lib/util.luau", "@local.source.lib.util"},
        {"/source/game/main.luau", "./helper", "./helper"},
        {"/source/main.luau", "../../trusted/x.luau", "../../trusted/x.luau"},
        {"/source/main.luau", "/source/lib/a.luau", "@local.source.lib.a"},
        {"/source/main.luau", "/vorn/source/../trusted/x.luau", "/vorn/trusted/x.luau"},
        {"/source/main.luau", "@ui::button", "@ui::button"},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> caller;
        if (c.caller) caller = *c.caller;
        EXPECT_EQ(canonical_require_key(caller, c.name), c.key)
            << c.caller.value_or("<none>") << " " << c.name;
    }
    EXPECT_EQ(module_key_for_path("/vorn/source/libs/@ui/widgets/button.luau"),
              std::optional<std::string>("@ui::widgets.button"));
    EXPECT_EQ(module_key_for_path("/vorn/runtime/x.luau"), std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
