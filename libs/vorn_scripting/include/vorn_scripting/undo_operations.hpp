#pragma once
// Main-thread slots that bracket a run of agent code: the undoable-operation commands it queues
// (begin groups the mutations that follow into one undo entry, commit pushes the entry, cancel
// puts the changed properties back) and the owner recorded on the tasks it spawns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

enum class UndoOperationKind { Begin, Commit, Cancel };

struct UndoOperationCommand {
    UndoOperationKind kind = UndoOperationKind::Begin;
    std::string label;  // the begin's description; empty otherwise
    bool operator==(const UndoOperationCommand&) const = default;
};

// The calling thread's queue, in order; taking it leaves it empty.
void push_undo_operation_command(UndoOperationCommand command);
std::vector<UndoOperationCommand> take_undo_operation_commands();

// Task spawning records this owner on every task it creates while the slot is set (a task
// spawned by an owned task inherits its owner instead).
void set_pending_task_owner(std::optional<std::string> owner);
std::optional<std::string> pending_task_owner();

void record_task_owner(lua_State* vm, std::int32_t task, std::optional<std::int32_t> parent);
std::optional<std::string> task_owner(lua_State* vm, std::int32_t task);
void forget_task_owner(lua_State* vm, std::int32_t task);

}  // namespace vorn::scripting
