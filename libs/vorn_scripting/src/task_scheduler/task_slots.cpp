/*
 * Swaps one task's bookkeeping in around a resume. The constructor loads the task's stored depths
 * into the VM's run state and keeps the values it displaced; the destructor files the depths back
 * under the task, then restores those values.
 */
#include "task_scheduler/task_slots.hpp"

#include <utility>

#include "vorn_scripting/spawn_context.hpp"

namespace vorn::scripting {

TaskSlotsScope::TaskSlotsScope(lua_State* vm, TaskId task) : vm_(vm), task_(task) {
    std::int32_t task_entrypoint = 0, task_execute = 0;
    {
        auto& s = TaskScheduler::get_or_create(vm);
        previous_running_ = s.running;
        set_running(s, true, task);
        // A task with no stored entry starts at depth 0, which matches the destructor erasing an
        // entry once its depth is back to 0.
        if (auto d = s.entrypoint_depths.find(task); d != s.entrypoint_depths.end())
            task_entrypoint = d->second;
        if (auto d = s.execute_depths.find(task); d != s.execute_depths.end())
            task_execute = d->second;
    }
    ScriptRunState& run = script_run_state(vm);
    saved_entrypoint_ = std::exchange(run.entrypoint_depth, task_entrypoint);
    saved_execute_ = std::exchange(run.execute_depth, task_execute);
    saved_cell_ = std::exchange(run.current_task, CurrentTask{vm, task});
}

TaskSlotsScope::~TaskSlotsScope() {
    // Looked up again: the resumed code may have attached the VM to another world's host.
    ScriptRunState& run = script_run_state(vm_);
    run.current_task = saved_cell_;
    auto& s = TaskScheduler::get_or_create(vm_);
    // The task's depths must be read out of the run state before the caller's depths overwrite
    // them below.
    if (run.entrypoint_depth != 0)
        s.entrypoint_depths[task_] = run.entrypoint_depth;
    else
        s.entrypoint_depths.erase(task_);
    if (run.execute_depth != 0)
        s.execute_depths[task_] = run.execute_depth;
    else
        s.execute_depths.erase(task_);
    run.entrypoint_depth = saved_entrypoint_;
    run.execute_depth = saved_execute_;
    set_running(s, previous_running_.has_value(), previous_running_.value_or(0));
}

}  // namespace vorn::scripting
