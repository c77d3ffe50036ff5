#pragma once
// Process-wide state that every global registration leaves behind for other parts of the
// engine: the script-diagnostics log hook (installed by the first registration), the list of
// component lifecycle callbacks the analyzer checks scripts against, and the count of debugger
// hook installations.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace vorn::scripting {

// ---- Script-diagnostics log hook --------------------------------------------------------------

inline constexpr std::size_t kComponentRecentLogCapacity = 200;
inline constexpr std::size_t kComponentRecentLogBytes = 600;

// Installs the hook into the engine log once per process; later calls do nothing.
void install_script_diagnostics_log_hook();
// What the hook does with one record; exposed so the engine's own log path can be tested.
void script_diagnostics_observe(std::string_view level, std::string_view type,
                                std::string_view message);
// The recent engine log lines seen while the instance's code ran, oldest first.
std::vector<std::string> component_recent_log_records(const std::string& instance_id);
void forget_component_recent_log_records(const std::string& instance_id);
// True once since a hook record changed some instance's list.
bool take_script_diagnostics_changed();

// ---- Lifecycle callbacks for the analyzer -----------------------------------------------------

struct LifecycleCallback {
    std::string name;
    std::vector<std::string> params;
    std::size_t param_count = 0;
};
using LifecycleCallbackList = std::vector<LifecycleCallback>;

// Stores a fresh copy of the engine's 23 lifecycle callbacks as the process-wide list.
void install_lifecycle_callback_list();
// The current list (empty before any registration).
std::shared_ptr<const LifecycleCallbackList> lifecycle_callback_list();

// ---- Debugger hooks ---------------------------------------------------------------------------

// The debugger's handlers for the VM's debug callbacks; the debugger installs its own.
struct DebuggerHookHandlers {
    void (*on_break)(lua_State* L, lua_Debug* ar) = nullptr;
    void (*on_step)(lua_State* L, lua_Debug* ar) = nullptr;
    void (*on_protected_error)(lua_State* L) = nullptr;
};
void set_debugger_hook_handlers(DebuggerHookHandlers handlers);
// Puts the handlers into the VM's debug callbacks, replacing what was there, and counts it.
void install_debugger_hooks(lua_State* L);
std::uint64_t debugger_hook_installs();

}  // namespace vorn::scripting
