// Edit operations: what scripts change between a begin and a commit becomes one undo entry of
// this peer's; undo, redo and cancel put values back as world commands for the router.

#include "vorn_engine/sync_systems.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <vorn_multiplayer/undo.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/undo_operations.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/transform.hpp>

namespace vorn::engine {
namespace {

namespace mp = vorn::multiplayer;
namespace sc = vorn::scripting;

using Snapshots = std::map<std::pair<std::string, std::string>, mp::WireValue>;

struct PropertyKey {
    std::string_view component;
    std::string_view field;
};

// "Door.hp" -> ("Door", "hp"); none without a ".".
std::optional<PropertyKey> split_key(std::string_view key) {
    const auto dot = key.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return PropertyKey{key.substr(0, dot), key.substr(dot + 1)};
}

sc::WorldScriptingContext* scripting_context(ecs::World& world) {
    const auto* scripting = world.resource<sc::ScriptingResource>();
    return scripting ? scripting->context() : nullptr;
}

class EditOperations {
  public:
    EditOperations(ecs::World& world, SyncInbox& sync)
        : world_(world), sync_(sync), history_(sync.session.history) {}

    void run() {
        auto commands = sc::take_undo_operation_commands();
        for (const auto& command : commands)
            if (command.kind == sc::UndoOperationKind::Begin) begin(command.label);
        // Without an open operation the frame's records belong to nothing.
        auto records = sc::take_operation_records();
        if (history_.pending)
            for (auto& record : records)
                history_.pending->record(record.entity_id, record.key, std::move(record.value));
        for (auto& snapshot : sc::take_value_snapshots())
            sync_.value_snapshots[{std::move(snapshot.entity_id), std::move(snapshot.key)}] =
                std::move(snapshot.value);
        for (const auto& command : commands) {
            switch (command.kind) {
                case sc::UndoOperationKind::Begin:
                    break;
                case sc::UndoOperationKind::Commit:
                    commit();
                    break;
                case sc::UndoOperationKind::Cancel:
                    cancel();
                    break;
                case sc::UndoOperationKind::Undo:
                    if (auto inverse = history_.undo(local())) apply(inverse->ops);
                    break;
                case sc::UndoOperationKind::Redo:
                    if (auto again = history_.redo(local())) apply(again->ops);
                    break;
            }
        }
        sc::undo_availability() = {history_.can_undo(local()), history_.can_redo(local())};
    }

  private:
    std::uint64_t local() const { return sync_.session.local_peer_id; }

    // A begin while an operation is open keeps only the open one's structural changes: its
    // properties have no end value yet.
    void begin(const std::string& label) {
        if (auto open = std::exchange(history_.pending, std::nullopt))
            history_.push(
                mp::UndoEntry{std::move(open->label), open->structural_ops(), open->owner});
        mp::PendingOperation operation;
        operation.label = label;
        operation.owner = local();
        history_.pending = std::move(operation);
        sync_.value_snapshots.clear();
    }

    void commit() {
        const Snapshots snapshots = std::exchange(sync_.value_snapshots, {});
        auto open = std::exchange(history_.pending, std::nullopt);
        if (!open) return;
        std::vector<mp::UndoOp> ops;
        for (auto& change : open->field_changes) {
            auto now = end_value(snapshots, change.entity, change.key);
            if (!now || !mp::undo_values_differ(change.start, *now)) continue;
            ops.push_back(mp::UndoSetProperty{change.entity, change.key, std::move(change.start),
                                              std::move(*now)});
        }
        for (auto& op : open->structural_ops())
            ops.push_back(std::move(op));
        history_.push(mp::UndoEntry{std::move(open->label), std::move(ops), open->owner});
    }

    // Properties go back to where they started; spawns, despawns and component changes stay.
    void cancel() {
        sync_.value_snapshots.clear();
        auto open = std::exchange(history_.pending, std::nullopt);
        if (!open) return;
        for (const auto& change : open->field_changes)
            write(change.entity, change.key, change.start);
    }

    // The value a property ended the operation with: the last one written, else (for a script
    // component's field) the field's current value.
    std::optional<mp::WireValue> end_value(const Snapshots& snapshots, const std::string& entity,
                                           const std::string& key) {
        if (auto written = snapshots.find({entity, key}); written != snapshots.end())
            return written->second;
        auto property = split_key(key);
        if (!property || property->component == "Transform") return std::nullopt;
        auto* context = scripting_context(world_);
        if (!context) return std::nullopt;
        auto instance = sc::script_instance_for_component(*context, entity, property->component);
        if (!instance) return std::nullopt;
        return sc::read_synced_field(*context, *instance, "public", property->field, 0);
    }

    void write(const std::string& entity, const std::string& key, const mp::WireValue& value) {
        auto property = split_key(key);
        if (!property) return;
        if (property->component == "Transform") {
            const auto* v = std::get_if<mp::WireVec3>(&value);
            if (!v) return;
            if (property->field == "position")
                queue(sc::TransformSetPosition{entity, {v->x, v->y, v->z}});
            else if (property->field == "scale")
                queue(sc::TransformSetScale{entity, {v->x, v->y, v->z}});
            return;
        }
        auto* context = scripting_context(world_);
        if (!context) return;
        auto instance = sc::script_instance_for_component(*context, entity, property->component);
        if (!instance) return;
        sc::write_script_field(*context, *instance, "public", property->field, value);
    }

    void apply(const std::vector<mp::UndoOp>& ops) {
        for (const auto& op : ops) {
            std::visit(
                [this](const auto& o) {
                    using T = std::decay_t<decltype(o)>;
                    if constexpr (std::is_same_v<T, mp::UndoSetProperty>) {
                        write(o.entity, o.property, o.after);
                    } else if constexpr (std::is_same_v<T, mp::UndoSpawn>) {
                        sc::EntitySpawn spawn;
                        spawn.name = o.detail;
                        spawn.id = o.entity;
                        queue(std::move(spawn));
                    } else if constexpr (std::is_same_v<T, mp::UndoDespawn>) {
                        queue(sc::EntityDespawn{o.entity});
                    } else if constexpr (std::is_same_v<T, mp::UndoAddComponent>) {
                        queue(sc::EntityComponentAdd{o.entity, o.component, std::nullopt});
                    } else {
                        sc::ScriptComponentRemove remove;
                        remove.entity = o.entity;
                        remove.type = o.component;
                        queue(std::move(remove));
                    }
                },
                op);
        }
    }

    void queue(sc::ScriptMutationCommand command) {
        sync_.inbound_commands.push_back(std::move(command));
    }

    ecs::World& world_;
    SyncInbox& sync_;
    mp::UndoHistory& history_;
};

}  // namespace

void apply_edit_operations(ecs::World& world, SyncInbox& sync) {
    EditOperations(world, sync).run();
}

}  // namespace vorn::engine
