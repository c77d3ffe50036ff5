#include "vorn_scripting/undo_operations.hpp"

#include <luau/api.hpp>

#include <map>
#include <mutex>
#include <utility>

namespace vorn::scripting {
namespace {

thread_local std::vector<UndoOperationCommand> t_undo_commands;
thread_local bool t_operation_open = false;
thread_local std::vector<PropertyChangeRecord> t_operation_records;
thread_local std::vector<PropertyChangeRecord> t_value_snapshots;
thread_local UndoAvailability t_availability;
thread_local std::optional<std::string> t_pending_owner;

// Keyed by the VM's main thread: a task id is only unique within its VM.
std::mutex g_owners_mutex;
std::map<std::pair<lua_State*, std::int32_t>, std::string>& owners() {
    static std::map<std::pair<lua_State*, std::int32_t>, std::string> map;
    return map;
}

}  // namespace

void push_undo_operation_command(UndoOperationCommand command) {
    switch (command.kind) {
        case UndoOperationKind::Begin:
            t_operation_open = true;
            // Values written before the begin are not the operation's.
            t_value_snapshots.clear();
            break;
        case UndoOperationKind::Commit:
        case UndoOperationKind::Cancel:
            t_operation_open = false;
            break;
        case UndoOperationKind::Undo:
        case UndoOperationKind::Redo:
            break;
    }
    t_undo_commands.push_back(std::move(command));
}

std::vector<UndoOperationCommand> take_undo_operation_commands() {
    return std::exchange(t_undo_commands, {});
}

bool undo_operation_open() {
    return t_operation_open;
}

void push_operation_record(PropertyChangeRecord record) {
    if (t_operation_open) t_operation_records.push_back(std::move(record));
}

void push_value_snapshot(PropertyChangeRecord snapshot) {
    if (t_operation_open) t_value_snapshots.push_back(std::move(snapshot));
}

std::vector<PropertyChangeRecord> take_operation_records() {
    return std::exchange(t_operation_records, {});
}

std::vector<PropertyChangeRecord> take_value_snapshots() {
    return std::exchange(t_value_snapshots, {});
}

UndoAvailability& undo_availability() {
    return t_availability;
}

void set_pending_task_owner(std::optional<std::string> owner) {
    t_pending_owner = std::move(owner);
}

std::optional<std::string> pending_task_owner() {
    return t_pending_owner;
}

void record_task_owner(lua_State* vm, std::int32_t task, std::optional<std::int32_t> parent) {
    vm = lua_mainthread(vm);
    std::lock_guard lock(g_owners_mutex);
    std::optional<std::string> owner;
    if (parent) {
        if (auto found = owners().find({vm, *parent}); found != owners().end())
            owner = found->second;
    }
    if (!owner) owner = t_pending_owner;
    if (owner)
        owners()[{vm, task}] = *owner;
    else
        owners().erase({vm, task});
}

std::optional<std::string> task_owner(lua_State* vm, std::int32_t task) {
    std::lock_guard lock(g_owners_mutex);
    auto found = owners().find({lua_mainthread(vm), task});
    if (found == owners().end()) return std::nullopt;
    return found->second;
}

void forget_task_owner(lua_State* vm, std::int32_t task) {
    std::lock_guard lock(g_owners_mutex);
    owners().erase({lua_mainthread(vm), task});
}

}  // namespace vorn::scripting
