#pragma once
// Resuming a task's thread puts the task's own slots in place for the length of the
// resume: it becomes its scheduler's running task and the current task, and gets back the
// entrypoint and execute depths it left at its last yield. What it leaves in them is kept
// for its next resume, and the caller's slots come back when the scope ends.

#include <cstdint>
#include <optional>

#include "vorn_scripting/task_scheduler.hpp"

namespace vorn::scripting {

class TaskSlotsScope {
  public:
    TaskSlotsScope(lua_State* vm, TaskId task);
    ~TaskSlotsScope();
    TaskSlotsScope(const TaskSlotsScope&) = delete;
    TaskSlotsScope& operator=(const TaskSlotsScope&) = delete;

  private:
    lua_State* vm_;
    TaskId task_;
    std::optional<TaskId> previous_running_;
    std::int32_t saved_entrypoint_ = 0;
    std::int32_t saved_execute_ = 0;
    std::optional<CurrentTask> saved_cell_;
};

}  // namespace vorn::scripting
