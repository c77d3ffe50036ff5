#pragma once
// The steps of one frame of a VM's scheduler, shared by `serve_frame` and the scheduler tick
// (which times each resumed entry).

#include "vorn_scripting/task_scheduler.hpp"

#include <vector>

namespace vorn::scripting::frame {

struct DueWork {
    std::vector<WaitEntry> waits;
    std::vector<ReadyEntry> ready;
    std::vector<DeferredEntry> deferred;
};

// Released debugger threads, clocks, and the split of the queues into due and staying entries.
DueWork begin_frame(lua_State* vm, double delta_seconds, bool gameplay_paused);
void resume_due_wait(lua_State* vm, const WaitEntry& entry);
void resume_ready(lua_State* vm, const ReadyEntry& entry);
// False when the entry was not started (cancelled task or no thread).
bool start_deferred(lua_State* vm, const DeferredEntry& entry);
void run_cleanup_pass(lua_State* vm);

// The task's thread from the VM's registry, or null when it is gone.
lua_State* task_thread(lua_State* vm, TaskId task);

}  // namespace vorn::scripting::frame
