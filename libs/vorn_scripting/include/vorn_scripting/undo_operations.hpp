#pragma once
// Main-thread slots of undoable operations: the commands scripts and runs of agent code queue
// (begin groups the changes that follow into one undo entry, commit pushes the entry, cancel
// puts the changed properties back, undo and redo), the property changes recorded while one is
// open, and the owner recorded on the tasks a run of agent code spawns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn_multiplayer/wire_value.hpp"

struct lua_State;

namespace vorn::scripting {

enum class UndoOperationKind { Begin, Commit, Cancel, Undo, Redo };

struct UndoOperationCommand {
    UndoOperationKind kind = UndoOperationKind::Begin;
    std::string label;  // the begin's description; empty otherwise
    bool operator==(const UndoOperationCommand&) const = default;
};

// The calling thread's queue, in order; taking it leaves it empty. A begin opens the thread's
// operation (dropping the new values recorded before it) and a commit or cancel closes it: the
// operation itself opens and closes when the multiplayer systems drain the queue.
void push_undo_operation_command(UndoOperationCommand command);
std::vector<UndoOperationCommand> take_undo_operation_commands();
bool undo_operation_open();

// A property write made while an operation is open: the record holds the value before it, the
// snapshot the value after it. Keys are "<component>.<field>" ("Transform.position") or one of
// the structural forms ("__spawn:", "__despawn:", "__component_add:", "__component_remove:").
struct PropertyChangeRecord {
    std::string entity_id;
    std::string key;
    multiplayer::WireValue value;
    bool operator==(const PropertyChangeRecord&) const = default;
};
// Both do nothing while no operation is open.
void push_operation_record(PropertyChangeRecord record);
void push_value_snapshot(PropertyChangeRecord snapshot);
std::vector<PropertyChangeRecord> take_operation_records();
std::vector<PropertyChangeRecord> take_value_snapshots();

// Whether this peer has an entry to undo or redo, as the last drain of the queue left it.
struct UndoAvailability {
    bool can_undo = false;
    bool can_redo = false;
};
UndoAvailability& undo_availability();

// Task spawning records this owner on every task it creates while the slot is set (a task
// spawned by an owned task inherits its owner instead).
void set_pending_task_owner(std::optional<std::string> owner);
std::optional<std::string> pending_task_owner();

void record_task_owner(lua_State* vm, std::int32_t task, std::optional<std::int32_t> parent);
std::optional<std::string> task_owner(lua_State* vm, std::int32_t task);
void forget_task_owner(lua_State* vm, std::int32_t task);

}  // namespace vorn::scripting
