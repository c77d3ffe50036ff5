#pragma once
// The scripting core's state of one Luau VM, held in one record per VM and reached from the
// VM's main state: its task scheduler, the engine-event watchers its scripts subscribed and the
// binding modules installed into it.
// State kept here lives exactly as long as the VM: closing the state drops its record, so a VM
// created later at the same address starts empty, and code running for one VM never sees the
// records of another. The areas above the core keep their own per-VM records the same way.
//
// Everything here runs on the thread that made the VM (the script thread); the table of
// records is shared by all threads so that a VM closed on another thread still drops its own.

#include "vorn_scripting/mode_watchers.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

struct lua_State;

namespace vorn::scripting {

struct TaskScheduler;

struct VmContext {
    VmContext();
    ~VmContext();
    VmContext(const VmContext&) = delete;
    VmContext& operator=(const VmContext&) = delete;

    lua_State* main = nullptr;  // the key; tests may stand for a VM with any unique pointer
    std::thread::id thread;     // the thread the record was made on

    std::unique_ptr<TaskScheduler> scheduler;  // made on first use

    // engine.onModeChange, onPauseChange, onWorldReady and onWorldUnloading subscribers, each
    // in subscription order, with registry references into this VM.
    struct Watchers {
        std::vector<ModeWatcher> mode_change;
        std::vector<ModeWatcher> pause_change;
        std::vector<ModeWatcher> world_ready;
        std::vector<ModeWatcher> world_unloading;
        std::uint64_t next_id = 1;
    } watchers;

    std::unordered_set<std::string> installed_binding_modules;  // by module name
};

// The record of the VM whose main state is `main` (lua_mainthread of any of its threads), made
// empty on first use. The reference stays valid until the VM is closed or forgotten.
VmContext& vm_context(lua_State* main);
// None when the VM has no record yet.
VmContext* find_vm_context(lua_State* main);
// The records made on this thread, in no particular order.
std::vector<VmContext*> vm_contexts_of_this_thread();
// Drops the VM's record; the engine's VM host does this when it closes a state (and closing a
// state through the Luau VM wrapper does it too).
void forget_vm_context(lua_State* main);

}  // namespace vorn::scripting
