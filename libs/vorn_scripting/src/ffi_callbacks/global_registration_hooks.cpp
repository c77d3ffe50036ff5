/*
 * Keeps three pieces of state that connect the engine to its scripts. Log records are filed under
 * the component instance running on the current thread, in bounded lists that belong to that
 * thread. The lifecycle callback names and parameters are published as an immutable list that
 * readers share through a pointer. Debugger handlers are stored process-wide and copied into a
 * VM's callbacks when its hooks are installed, so they must be set before that call to take effect
 * there.
 */
#include "vorn_scripting/ffi_callbacks/global_registration_hooks.hpp"
#include "vorn_scripting/ffi_callbacks/debugger.hpp"

#include "vorn_scripting/thread_state.hpp"

#include "vorn_log/record_hook.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace vorn::scripting {

namespace {

// ---- Diagnostics hook ----

// Only the thread running component code records, so the lists are that thread's.
struct RecentLogs {
    // Keyed by instance id, with the oldest line first.
    std::map<std::string, std::deque<std::string>> by_instance;
    bool changed = false;
};
RecentLogs& recent_logs() {
    thread_local RecentLogs logs;
    return logs;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
    // Past this test text[limit] exists, so the loop can look at the first byte that would be cut
    // off.
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its first byte.
    // For "aé" (61 C3 A9) and a limit of 2, byte 2 is A9, so the end moves to 1 and "a" remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// ---- Lifecycle list ----

struct LifecycleSlot {
    std::shared_mutex mutex;
    // Starts as an empty list rather than null, so readers can use the pointer before anything is
    // installed.
    std::shared_ptr<const LifecycleCallbackList> list =
        std::make_shared<const LifecycleCallbackList>();
};
LifecycleSlot& lifecycle_slot() {
    // Allocated once and never destroyed, so it stays usable while other statics are torn down at
    // exit.
    static LifecycleSlot* slot = new LifecycleSlot();
    return *slot;
}

struct LifecycleRow {
    const char* name;
    std::vector<const char*> params;
};
const LifecycleRow kLifecycleCallbacks[] = {
    {"awake", {}},
    {"start", {}},
    {"init", {}},
    {"update", {"dt"}},
    {"fixedUpdate", {"dt"}},
    {"onDestroy", {}},
    {"onEnable", {}},
    {"onDisable", {}},
    {"onBeforeSave", {}},
    {"onPropertyChanged", {"key", "value", "oldValue"}},
    {"onOwnerChanged", {"newOwner", "previousOwner"}},
    {"onSyncReceived", {}},
    {"onCallback", {"callbackId", "data"}},
    {"onLoad", {}},
    {"onEditLoad", {}},
    {"onUnload", {}},
    {"editorUpdate", {"dt"}},
    {"onModeChange", {"newMode", "oldMode"}},
    {"localPlayerReady", {"player"}},
    {"playerJoined", {"player"}},
    {"playerLeft", {"eid"}},
    {"onWorldLoad", {}},
    {"onWorldUnload", {}},
};

// ---- Debugger ----

std::atomic<std::uint64_t> g_debugger_hook_installs{0};
std::mutex g_debugger_handlers_mutex;
DebuggerHookHandlers g_debugger_handlers;

}  // namespace

void script_diagnostics_observe(std::string_view level, std::string_view type,
                                std::string_view message) {
    const CurrentInstance* running = instance_running_on_this_thread();
    // Records logged outside a component call belong to no instance and are dropped.
    if (!running || instance_call_depth() == 0) return;
    // Script log lines already reach the component through its own log path.
    if (type == "SCRIPT" && message.starts_with("[Lua] ")) return;
    std::string line = fmt::format("[{}] [{}] {}", level, type, message);
    if (line.size() > kComponentRecentLogBytes) {
        // The dots are added after the cut, so a stored line can be three bytes longer than the
        // limit.
        line = std::string(cut_at_boundary(line, kComponentRecentLogBytes)) + "...";
    }
    auto& logs = recent_logs();
    auto& list = logs.by_instance[running->instance_id];
    list.push_back(std::move(line));
    while (list.size() > kComponentRecentLogCapacity)
        list.pop_front();
    logs.changed = true;
}

void install_script_diagnostics_log_hook() {
    // The hook is set once per process, however many VMs ask for it; the observer sorts records by
    // the thread it runs on.
    static std::once_flag once;
    std::call_once(once, [] {
        log::set_log_record_hook([](const log::LogEntry& entry) {
            script_diagnostics_observe(entry.level, entry.type, entry.message);
        });
    });
}

std::vector<std::string> component_recent_log_records(const std::string& instance_id) {
    auto& logs = recent_logs();
    auto found = logs.by_instance.find(instance_id);
    if (found == logs.by_instance.end()) return {};
    return {found->second.begin(), found->second.end()};
}

// Erases the lines without raising the changed flag.
void forget_component_recent_log_records(const std::string& instance_id) {
    recent_logs().by_instance.erase(instance_id);
}

// Reads and clears the flag in one step, for the calling thread's logs only.
bool take_script_diagnostics_changed() {
    return std::exchange(recent_logs().changed, false);
}

void install_lifecycle_callback_list() {
    auto list = std::make_shared<LifecycleCallbackList>();
    for (const auto& row : kLifecycleCallbacks) {
        // The third value is the parameter count, for example 3 for onPropertyChanged, and the
        // loop below fills in the names.
        LifecycleCallback callback{row.name, {}, row.params.size()};
        for (const char* param : row.params)
            callback.params.emplace_back(param);
        list->push_back(std::move(callback));
    }
    auto& slot = lifecycle_slot();
    // The list is built before the lock is taken, so readers wait only for the pointer swap. A
    // reader that already holds the previous list keeps it alive.
    std::unique_lock lock(slot.mutex);
    slot.list = std::move(list);
}

std::shared_ptr<const LifecycleCallbackList> lifecycle_callback_list() {
    auto& slot = lifecycle_slot();
    std::shared_lock lock(slot.mutex);
    return slot.list;
}

void set_debugger_hook_handlers(DebuggerHookHandlers handlers) {
    std::lock_guard lock(g_debugger_handlers_mutex);
    g_debugger_handlers = handlers;
}

void install_debugger_hooks(lua_State* L) {
    lua_Callbacks* callbacks = lua_callbacks(L);
    if (!callbacks) return;
    DebuggerHookHandlers handlers;
    {
        // Copies the handlers as one set, so a concurrent change cannot mix old and new ones.
        std::lock_guard lock(g_debugger_handlers_mutex);
        handlers = g_debugger_handlers;
    }
    // Handlers set by a host replace the engine's own debugger.
    callbacks->debugbreak = handlers.on_break ? handlers.on_break : debugger_debugbreak;
    // Each handler falls back on its own, so a host may replace just one of the three.
    callbacks->debugstep = handlers.on_step ? handlers.on_step : debugger_debugstep;
    callbacks->debugprotectederror =
        handlers.on_protected_error ? handlers.on_protected_error : debugger_on_error;
    // Counts completed installs only; the early return above does not reach it.
    g_debugger_hook_installs.fetch_add(1);
}

std::uint64_t debugger_hook_installs() {
    return g_debugger_hook_installs.load();
}

}  // namespace vorn::scripting
