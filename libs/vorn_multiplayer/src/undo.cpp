/*
 * Keeps one undo and redo history in which a peer steps only through its own entries.
 * PendingOperation gathers changes: keys with a reserved prefix become structural changes, other
 * keys property writes with their start value. UndoHistory::push stores a finished entry; undo and
 * redo move it between the two stacks and return ops that the caller has to apply. Pushing those
 * returned ops as a new entry would clear the redo stack.
 */
#include "vorn_multiplayer/undo.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "vorn_log/log.hpp"

namespace vorn::multiplayer {
namespace {

// The newest entry of `stack` made by `peer`, as an index, or none.
std::optional<std::size_t> newest_of(const std::vector<UndoEntry>& stack, std::uint64_t peer) {
    // Tests before it decrements, so the unsigned index ends correctly at 0 and on an empty stack.
    for (std::size_t i = stack.size(); i-- > 0;)
        if (stack[i].peer == peer) return i;
    return std::nullopt;
}

UndoEntry take(std::vector<UndoEntry>& stack, std::size_t index) {
    UndoEntry entry = std::move(stack[index]);
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(index));
    return entry;
}

bool strip_prefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

// Inverting twice gives the original op back. The detail of a spawn or despawn is carried over, so
// the opposite op still has it.
UndoOp undo_op_inverse(const UndoOp& op) {
    return std::visit(
        [](const auto& o) -> UndoOp {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, UndoSetProperty>)
                return UndoSetProperty{o.entity, o.property, o.after, o.before};
            else if constexpr (std::is_same_v<T, UndoSpawn>)
                return UndoDespawn{o.entity, o.detail};
            else if constexpr (std::is_same_v<T, UndoDespawn>)
                return UndoSpawn{o.entity, o.detail};
            else if constexpr (std::is_same_v<T, UndoAddComponent>)
                return UndoRemoveComponent{o.entity, o.component};
            else
                return UndoAddComponent{o.entity, o.component};
        },
        op);
}

// The key "__spawn:crate" gives UndoSpawn with detail "crate", and before and after are ignored. A
// key without a known prefix is a property name. strip_prefix changes rest only on a match, so the
// tests can share it.
UndoOp undo_op_from_change(const PendingChange& change) {
    std::string_view rest = change.key;
    if (strip_prefix(rest, "__spawn:")) return UndoSpawn{change.entity, std::string(rest)};
    if (strip_prefix(rest, "__despawn:")) return UndoDespawn{change.entity, std::string(rest)};
    if (strip_prefix(rest, "__component_add:"))
        return UndoAddComponent{change.entity, std::string(rest)};
    if (strip_prefix(rest, "__component_remove:"))
        return UndoRemoveComponent{change.entity, std::string(rest)};
    return UndoSetProperty{change.entity, change.key, change.before, change.after};
}

// A NaN number equals nothing, itself included, so it counts as a difference.
bool undo_values_differ(const WireValue& a, const WireValue& b) {
    return a.index() != b.index() || !(a == b);
}

// Sorts the change into the list of its kind. The after value passed on is empty, since only the
// start value is kept here.
void PendingOperation::record(const std::string& entity, const std::string& key, WireValue before) {
    auto op = undo_op_from_change({entity, key, std::move(before), {}});
    if (auto* spawn = std::get_if<UndoSpawn>(&op)) {
        spawns.push_back({entity, std::move(spawn->detail)});
    } else if (auto* despawn = std::get_if<UndoDespawn>(&op)) {
        despawns.push_back({entity, std::move(despawn->detail)});
    } else if (auto* add = std::get_if<UndoAddComponent>(&op)) {
        component_adds.push_back({entity, std::move(add->component)});
    } else if (auto* remove = std::get_if<UndoRemoveComponent>(&op)) {
        component_removes.push_back({entity, std::move(remove->component)});
    } else {
        // The start value is the one before the operation's first write of the property.
        if (!recorded.emplace(entity, key).second) return;
        field_changes.push_back({entity, key, std::move(std::get<UndoSetProperty>(op).before)});
    }
}

// Groups by kind, not by time: a component add recorded before a spawn still comes out after it.
// Property changes are not included.
std::vector<UndoOp> PendingOperation::structural_ops() const {
    std::vector<UndoOp> ops;
    for (const auto& c : spawns)
        ops.push_back(UndoSpawn{c.entity, c.text});
    for (const auto& c : despawns)
        ops.push_back(UndoDespawn{c.entity, c.text});
    for (const auto& c : component_adds)
        ops.push_back(UndoAddComponent{c.entity, c.text});
    for (const auto& c : component_removes)
        ops.push_back(UndoRemoveComponent{c.entity, c.text});
    return ops;
}

void UndoHistory::push(UndoEntry entry) {
    // An entry without ops leaves both stacks alone, so it does not cost anyone a redo.
    if (entry.ops.empty()) return;
    // Drops the redo entries of all peers, not just those of entry.peer.
    redo_stack.clear();
    undo_stack.push_back(std::move(entry));
    if (undo_stack.size() > max_entries) undo_stack.erase(undo_stack.begin());
}

std::optional<UndoApply> UndoHistory::undo(std::uint64_t local_peer) {
    auto index = newest_of(undo_stack, local_peer);
    if (!index) return std::nullopt;
    UndoEntry entry = take(undo_stack, *index);
    UndoApply apply{"undo: " + entry.label, {}};
    apply.ops.reserve(entry.ops.size());
    // Later ops may build on earlier ones, so they are undone last to first. Spawn e, then set e.x
    // from 1 to 2, becomes set e.x from 2 to 1, then despawn e.
    for (auto op = entry.ops.rbegin(); op != entry.ops.rend(); ++op)
        apply.ops.push_back(undo_op_inverse(*op));
    redo_stack.push_back(std::move(entry));
    VORN_INFO("[undo] Undoing: {}", apply.label);
    return apply;
}

std::optional<UndoApply> UndoHistory::redo(std::uint64_t local_peer) {
    auto index = newest_of(redo_stack, local_peer);
    if (!index) return std::nullopt;
    UndoEntry entry = take(redo_stack, *index);
    UndoApply apply{entry.label, entry.ops};
    // Needs no trim: undo and redo only move entries across and push clears the redo stack, so
    // both stacks together stay within max_entries.
    undo_stack.push_back(std::move(entry));
    VORN_INFO("[undo] Redoing: {}", apply.label);
    return apply;
}

bool UndoHistory::can_undo(std::uint64_t local_peer) const {
    return newest_of(undo_stack, local_peer).has_value();
}

bool UndoHistory::can_redo(std::uint64_t local_peer) const {
    return newest_of(redo_stack, local_peer).has_value();
}

}  // namespace vorn::multiplayer
