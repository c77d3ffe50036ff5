#pragma once
// The undo history of edit-mode operations. Entries of every peer share the two stacks; undo
// and redo take only the local peer's. The undo stack is bounded; what undo moves to the redo
// stack is not, since it can never exceed what the undo stack held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_multiplayer/wire_value.hpp"

namespace vorn::multiplayer {

struct UndoSetProperty {
    std::string entity;
    std::string property;
    WireValue before;
    WireValue after;
    bool operator==(const UndoSetProperty&) const = default;
};
struct UndoSpawn {
    std::string entity;
    std::string detail;
    bool operator==(const UndoSpawn&) const = default;
};
struct UndoDespawn {
    std::string entity;
    std::string detail;
    bool operator==(const UndoDespawn&) const = default;
};
struct UndoAddComponent {
    std::string entity;
    std::string component;
    bool operator==(const UndoAddComponent&) const = default;
};
struct UndoRemoveComponent {
    std::string entity;
    std::string component;
    bool operator==(const UndoRemoveComponent&) const = default;
};

using UndoOp =
    std::variant<UndoSetProperty, UndoSpawn, UndoDespawn, UndoAddComponent, UndoRemoveComponent>;

UndoOp undo_op_inverse(const UndoOp& op);

struct UndoEntry {
    std::string label;
    std::vector<UndoOp> ops;
    std::uint64_t peer = 0;
    bool operator==(const UndoEntry&) const = default;
};

// What undo or redo asks the sync systems to apply, in order.
struct UndoApply {
    std::string label;
    std::vector<UndoOp> ops;
};

// A change recorded while an operation is open, keyed as the sync systems record them.
struct PendingChange {
    std::string entity;
    std::string key;  // "__spawn:...", "__despawn:...", "__component_add:...", ... or a property
    WireValue before;
    WireValue after;
};

// Turns one recorded change into the op it stands for.
UndoOp undo_op_from_change(const PendingChange& change);

// Two recorded values differ when their kinds do, or when they are not exactly equal (a NaN
// always differs).
bool undo_values_differ(const WireValue& a, const WireValue& b);

// The operation open between a begin and its commit or cancel: each property with the value it
// had before the operation's first write of it, and the structural changes in arrival order.
struct PendingFieldChange {
    std::string entity;
    std::string key;
    WireValue start;
};
struct PendingStructuralChange {
    std::string entity;
    std::string text;  // the spawn's or despawn's text, or the component
};
struct PendingOperation {
    std::string label;
    std::vector<PendingFieldChange> field_changes;
    std::vector<PendingStructuralChange> spawns;
    std::vector<PendingStructuralChange> despawns;
    std::vector<PendingStructuralChange> component_adds;
    std::vector<PendingStructuralChange> component_removes;
    std::uint64_t owner = 0;
    std::set<std::pair<std::string, std::string>> recorded;  // (entity, key) of field_changes

    // Files one recorded change: a structural key into its list, a property only the first
    // time the operation sees it.
    void record(const std::string& entity, const std::string& key, WireValue before);
    // Spawns, despawns, component adds, then component removes, each in arrival order.
    std::vector<UndoOp> structural_ops() const;
};

struct UndoHistory {
    std::vector<UndoEntry> undo_stack;  // oldest first
    std::vector<UndoEntry> redo_stack;  // oldest first
    std::optional<PendingOperation> pending;
    std::size_t max_entries = 256;

    // Records a committed operation; one without ops is dropped and leaves redo alone.
    void push(UndoEntry entry);
    // The local peer's newest entry, reverted: none when it has no entry.
    std::optional<UndoApply> undo(std::uint64_t local_peer);
    std::optional<UndoApply> redo(std::uint64_t local_peer);
    bool can_undo(std::uint64_t local_peer) const;
    bool can_redo(std::uint64_t local_peer) const;
};

}  // namespace vorn::multiplayer
