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
        if (auto d = s.entrypoint_depths.find(task); d != s.entrypoint_depths.end())
            task_entrypoint = d->second;
        if (auto d = s.execute_depths.find(task); d != s.execute_depths.end())
            task_execute = d->second;
    }
    saved_entrypoint_ = std::exchange(entrypoint_depth(), task_entrypoint);
    saved_execute_ = std::exchange(execute_depth(), task_execute);
    saved_cell_ = std::exchange(current_task_cell(), CurrentTask{vm, task});
}

TaskSlotsScope::~TaskSlotsScope() {
    current_task_cell() = saved_cell_;
    auto& s = TaskScheduler::get_or_create(vm_);
    if (entrypoint_depth() != 0)
        s.entrypoint_depths[task_] = entrypoint_depth();
    else
        s.entrypoint_depths.erase(task_);
    if (execute_depth() != 0)
        s.execute_depths[task_] = execute_depth();
    else
        s.execute_depths.erase(task_);
    entrypoint_depth() = saved_entrypoint_;
    execute_depth() = saved_execute_;
    set_running(s, previous_running_.has_value(), previous_running_.value_or(0));
}

}  // namespace vorn::scripting
