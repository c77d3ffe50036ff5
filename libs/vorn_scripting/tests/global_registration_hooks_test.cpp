/*
 * Checks what registering the globals hooks into a VM besides the globals themselves: the observer
 * that stores engine log lines per component, the debugger callbacks and the lifecycle callback
 * list. The observer finds the component through thread state, so RunningInstance marks an
 * instance as current for one scope and undoes it at the end. The debugger handlers and recent-log
 * records live outside the VM, so the tests clear them before or after use. The last test walks
 * the recorded source files of the namespaces, looking for a namespace with several owners.
 */
#include "vorn_scripting/ffi_callbacks/global_registration_hooks.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorn::scripting {
namespace {

// Component code "runs" for the scope: the instance is current and one call is in progress.
// The log observer has no lua_State: it finds the instance through this thread's call stack.
struct RunningInstance {
    explicit RunningInstance(const std::string& id) : vm(luau::LuauVm::create(0).value()) {
        set_current_instance(id, "ent_1", vm.main_state());
        raise_instance_call_depth();
    }
    // Undoes the constructor in reverse order. The vm member is destroyed after this body, so
    // main_state() is still usable here.
    ~RunningInstance() {
        lower_instance_call_depth();
        clear_current_instance(vm.main_state());
    }
    luau::LuauVm vm;
};

TEST(ScriptDiagnosticsHook, KeepsTheRunningComponentsRecentEngineLines) {
    forget_component_recent_log_records("sc_a");
    (void)take_script_diagnostics_changed();
    // With no instance running the line belongs to no component, so the changed flag stays clear.
    script_diagnostics_observe("WARN", "ENGINE", "before any component ran");
    EXPECT_FALSE(take_script_diagnostics_changed());
    {
        RunningInstance running("sc_a");
        script_diagnostics_observe("WARN", "PHYSICS", "body missing");
        script_diagnostics_observe("ERROR", "SCRIPT", "[Lua] already reported by the script log");
        script_diagnostics_observe("ERROR", "SCRIPT", "a script-typed line of the engine");
        // A two-byte character straddling byte 600 of the formatted line.
        script_diagnostics_observe("INFO", "X", std::string(588, 'a') + "\xC3\xA9" + "tail");
        for (int i = 0; i < 250; ++i)
            script_diagnostics_observe("INFO", "LOOP", std::to_string(i));
    }
    EXPECT_TRUE(take_script_diagnostics_changed());
    auto lines = component_recent_log_records("sc_a");
    ASSERT_EQ(lines.size(), kComponentRecentLogCapacity);
    EXPECT_EQ(lines.back(), "[INFO] [LOOP] 249");
    // 250 loop lines were written and 50 to 249 remain, so the capacity is 200 and the lines
    // before the loop have been pushed out. They are checked below with a second component that
    // logs few enough lines to keep them.
    EXPECT_EQ(lines.front(), "[INFO] [LOOP] 50");

    forget_component_recent_log_records("sc_b");
    {
        RunningInstance running("sc_b");
        script_diagnostics_observe("WARN", "PHYSICS", "body missing");
        script_diagnostics_observe("ERROR", "SCRIPT", "[Lua] skipped");
        script_diagnostics_observe("ERROR", "SCRIPT", "kept");
        // 11 prefix bytes and 588 letters make 599, so the character takes bytes 600 and 601.
        // Cutting at 600 would keep half of it; the expected text drops it whole and ends in
        // `...`.
        script_diagnostics_observe("INFO", "X", std::string(588, 'a') + "\xC3\xA9" + "tail");
    }
    lines = component_recent_log_records("sc_b");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[WARN] [PHYSICS] body missing");
    EXPECT_EQ(lines[1], "[ERROR] [SCRIPT] kept");
    // "[INFO] [X] " is 11 bytes: the cut falls inside the two-byte character and backs off.
    EXPECT_EQ(lines[2], "[INFO] [X] " + std::string(588, 'a') + "...");
}

class RegistrationHooks : public ::testing::Test {
  protected:
    // A failed ASSERT leaves this helper but not the calling test, which goes on.
    void register_vm(std::optional<luau::LuauVm>& vm) {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
    }
    // Modules are forgotten while the VMs still exist, since main_state() is the key; the
    // optionals are destroyed later with the fixture.
    void TearDown() override {
        for (auto* vm : {&first, &second})
            if (*vm) forget_installed_binding_modules((*vm)->main_state());
        set_debugger_hook_handlers({});
    }
    std::optional<luau::LuauVm> first, second;
};

// Just the addresses of these handlers matter. Three of them share a signature, so mixed-up slots
// would still compile and show up in the comparison.
void break_handler(lua_State*, lua_Debug*) {}
void step_handler(lua_State*, lua_Debug*) {}
void error_handler(lua_State*) {}
void foreign_step(lua_State*, lua_Debug*) {}

TEST_F(RegistrationHooks, EveryRegistrationInstallsTheDebuggerHandlersAndCountsIt) {
    set_debugger_hook_handlers({break_handler, step_handler, error_handler});
    const auto before = debugger_hook_installs();
    register_vm(first);
    auto created = luau::LuauVm::create(0);
    ASSERT_TRUE(created);
    second.emplace(std::move(*created));
    // Set before registration to show that a debugstep callback already in place is overwritten.
    lua_callbacks(second->main_state())->debugstep = foreign_step;
    ASSERT_TRUE(register_all_globals(*second));
    EXPECT_GE(debugger_hook_installs(), before + 2);
    const lua_Callbacks* callbacks = lua_callbacks(second->main_state());
    EXPECT_EQ(callbacks->debugbreak, break_handler);
    EXPECT_EQ(callbacks->debugstep, step_handler);
    EXPECT_EQ(callbacks->debugprotectederror, error_handler);
}

TEST_F(RegistrationHooks, TheAnalyzerGetsTheLifecycleCallbacks) {
    register_vm(first);
    auto list = lifecycle_callback_list();
    ASSERT_EQ(list->size(), 23u);
    EXPECT_EQ(list->front().name, "awake");
    auto find = [&](const std::string& name) {
        return *std::find_if(list->begin(), list->end(),
                             [&](const auto& row) { return row.name == name; });
    };
    EXPECT_EQ(find("onPropertyChanged").params,
              (std::vector<std::string>{"key", "value", "oldValue"}));
    EXPECT_EQ(find("onPropertyChanged").param_count, 3u);
    EXPECT_EQ(find("playerLeft").params, (std::vector<std::string>{"eid"}));
    EXPECT_EQ(list->back().name, "onWorldUnload");
}

TEST_F(RegistrationHooks, EngineLogRecordsReachTheHookAfterRegistration) {
    register_vm(first);
    forget_component_recent_log_records("sc_logged");
    {
        RunningInstance running("sc_logged");
        VORN_WARN("engine line while a component ran");
    }
    auto lines = component_recent_log_records("sc_logged");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("engine line while a component ran"), std::string::npos);
    EXPECT_EQ(lines[0].rfind("[WARN] [", 0), 0u) << lines[0];
}

// A namespace's functions are described in one binding file: a second file adding rows to a
// namespace splits its state and its documentation. Every table a trusted VM can hold is
// registered, with every binding module installed. The namespaces still shared are listed
// until their rows are gathered: a new shared namespace fails, and so does a listed one that
// no longer is (take it off the list).
TEST_F(RegistrationHooks, EveryNamespaceIsDescribedByOneBindingFile) {
    const std::set<std::string> still_shared = {};
    // Held in an optional so that it can end before the checks: registration and module
    // installation both have to run inside the trusted scope, or trusted tables would be left out.
    std::optional<TrustedRegistrationScope> scope(std::in_place);
    register_vm(first);
    ASSERT_TRUE(install_binding_namespaces(first->main_state()));
    scope.reset();
    std::set<std::string> shared;
    std::string report;
    size_t namespaces = 0;
    for (const auto& [name, files] : namespace_source_files()) {
        std::vector<std::string> owners;
        for (const std::string& file : files) {
            // Test binaries may register rows of their own; those files do not count as owners,
            // and a namespace with no other file is skipped.
            if (file.find("/tests/") == std::string::npos) owners.push_back(file);
        }
        if (owners.empty()) continue;
        ++namespaces;
        if (owners.size() == 1) continue;
        shared.insert(name);
        report += name + ":";
        for (const std::string& file : owners)
            report += " " + file;
        report += "\n";
    }
    // Guards against an empty or nearly empty record, with which the comparison below would pass
    // without checking anything.
    EXPECT_GT(namespaces, 40u);
    EXPECT_EQ(shared, still_shared) << report;
}

}  // namespace
}  // namespace vorn::scripting
