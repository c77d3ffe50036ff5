/*
 * Pins down how UndoHistory stores, inverts and hands back edits, and how a PendingOperation
 * gathers the changes of one edit. Entries go in through push; undo moves one to the redo stack
 * and returns its inverse, and redo moves it back and returns the original ops. Both calls take a
 * peer id and act on entries carrying that id. The later tests cover the step before a push:
 * mapping recorded keys to ops, deciding whether two values differ, and ordering structural
 * changes.
 */
#include <gtest/gtest.h>

#include "vorn_multiplayer/undo.hpp"

#include <limits>

namespace vorn::multiplayer {
namespace {

constexpr std::uint64_t A = 1, B = 2;

// Holds one spawn op because push drops entries without ops; the op's entity is named after the
// peer, so peer 1 gets "ent_1".
UndoEntry entry(std::string label, std::uint64_t peer) {
    return {std::move(label), {UndoSpawn{"ent_" + std::to_string(peer), ""}}, peer};
}

// The undo moves "a" to the redo stack. A push with no ops must then leave both stacks alone,
// unlike a real push, which ends redo.
TEST(UndoHistory, EmptyEntriesAreDroppedAndKeepRedo) {
    UndoHistory history;
    history.push(entry("a", A));
    ASSERT_TRUE(history.undo(A));
    history.push(UndoEntry{"nothing changed", {}, A});
    EXPECT_TRUE(history.undo_stack.empty());
    EXPECT_EQ(history.redo_stack.size(), 1u);
}

// Labels run from "op 0" to "op 256", one more than the cap of 256, so exactly "op 0" falls off
// the front.
TEST(UndoHistory, IsBoundedAndDropsTheOldest) {
    UndoHistory history;
    for (int i = 0; i < 257; ++i)
        history.push(entry("op " + std::to_string(i), A));
    ASSERT_EQ(history.undo_stack.size(), 256u);
    EXPECT_EQ(history.undo_stack.front().label, "op 1");
    EXPECT_EQ(history.undo_stack.back().label, "op 256");
}

// Later ops may depend on earlier ones, so the inverse runs last to first. Removing "Tag" becomes
// adding it and comes first; the property edit from 1.0 to 2.0 becomes 2.0 to 1.0 and comes last.
TEST(UndoHistory, UndoInvertsOpsInReverseOrder) {
    UndoHistory history;
    history.push({"edit",
                  {UndoSetProperty{"ent_1", "P", 1.0, 2.0}, UndoSpawn{"ent_2", "d"},
                   UndoAddComponent{"ent_1", "Health"}, UndoDespawn{"ent_3", "x"},
                   UndoRemoveComponent{"ent_1", "Tag"}},
                  A});
    auto applied = history.undo(A);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->label, "undo: edit");
    const std::vector<UndoOp> expected = {UndoAddComponent{"ent_1", "Tag"}, UndoSpawn{"ent_3", "x"},
                                          UndoRemoveComponent{"ent_1", "Health"},
                                          UndoDespawn{"ent_2", "d"},
                                          UndoSetProperty{"ent_1", "P", 2.0, 1.0}};
    EXPECT_EQ(applied->ops, expected);
}

TEST(UndoHistory, UndoThenRedoRestoresBothStacks) {
    UndoHistory history;
    history.push(entry("a", A));
    history.push(entry("b", A));
    // A copy, because undo and redo change the live stack.
    auto before = history.undo_stack;
    ASSERT_TRUE(history.undo(A));
    auto redone = history.redo(A);
    ASSERT_TRUE(redone);
    // Redo returns the plain label, without the "undo: " prefix that undo adds.
    EXPECT_EQ(redone->label, "b");
    EXPECT_EQ(redone->ops, before.back().ops);
    EXPECT_EQ(history.undo_stack, before);
    EXPECT_TRUE(history.redo_stack.empty());
}

TEST(UndoHistory, ANewPushEndsRedo) {
    UndoHistory history;
    history.push(entry("a", A));
    ASSERT_TRUE(history.undo(A));
    history.push(entry("b", A));
    EXPECT_FALSE(history.can_redo(A));
    EXPECT_FALSE(history.redo(A));
}

// Undo for A skips the newer "b2" and takes "a2" from the middle, leaving the other three in
// order. B then has nothing to redo, since the redo entry belongs to A.
TEST(UndoHistory, OnlyTheLocalPeersEntriesAreTaken) {
    UndoHistory history;
    history.push(entry("a1", A));
    history.push(entry("b1", B));
    history.push(entry("a2", A));
    history.push(entry("b2", B));
    auto applied = history.undo(A);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->label, "undo: a2");
    ASSERT_EQ(history.undo_stack.size(), 3u);
    EXPECT_EQ(history.undo_stack[0].label, "a1");
    EXPECT_EQ(history.undo_stack[1].label, "b1");
    EXPECT_EQ(history.undo_stack[2].label, "b2");
    EXPECT_FALSE(history.redo(B));

    // With no entry of its own, a peer gets an empty result and neither stack changes.
    UndoHistory others;
    others.push(entry("b", B));
    EXPECT_FALSE(others.undo(A));
    EXPECT_EQ(others.undo_stack.size(), 1u);
    EXPECT_TRUE(others.redo_stack.empty());
}

// The key's prefix picks the op and the text after the colon becomes its argument. A key without a
// structural prefix is a property edit, the one case here whose op keeps the values 1.0 and 2.0.
TEST(UndoHistory, RecordedKeysBecomeOps) {
    struct Case {
        const char* key;
        UndoOp op;
    };
    const std::vector<Case> cases = {
        {"__spawn:prefab", UndoSpawn{"e", "prefab"}},
        {"__despawn:x", UndoDespawn{"e", "x"}},
        {"__component_add:Health", UndoAddComponent{"e", "Health"}},
        {"__component_remove:Tag", UndoRemoveComponent{"e", "Tag"}},
        {"Health.hp", UndoSetProperty{"e", "Health.hp", 1.0, 2.0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(undo_op_from_change({"e", c.key, 1.0, 2.0}), c.op) << c.key;
}

// There is no tolerance: 1.0 and 1.0000001 differ. NaN differs even from itself, also inside a
// vector, and equal ids in different reference kinds count as different.
TEST(UndoHistory, RecordedValuesDifferExactlyAndByKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        WireValue a, b;
        bool differ;
    };
    const std::vector<Case> cases = {
        {{}, {}, false},
        {1.0, 1.0, false},
        {1.0, 1.0000001, true},
        {nan, nan, true},
        {WireVec3{1, 2, 3}, WireVec3{1, 2, 3}, false},
        {WireVec3{1, fnan, 3}, WireVec3{1, fnan, 3}, true},
        {std::string("a"), std::string("a"), false},
        {1.0, std::string("1"), true},
        {WireEntityRef{4}, WireInstanceRef{4}, true},
        {WireBytes{{1, 2}}, WireBytes{{1, 2}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(undo_values_differ(cases[i].a, cases[i].b), cases[i].differ) << "case " << i;
}

// Recording "T.p" on "e" as 1.0 and then 2.0 keeps 1.0, the value to return to. The same key on
// "f" is a separate change.
TEST(UndoHistory, AnOpenOperationKeepsFirstValuesAndStructuralChangesInOrder) {
    PendingOperation operation;
    operation.record("e", "T.p", 1.0);
    operation.record("e", "__component_remove:Tag", {});
    operation.record("e", "T.p", 2.0);
    operation.record("f", "T.p", 3.0);
    operation.record("e", "__spawn:a", {});
    operation.record("e", "__despawn:b", {});
    operation.record("e", "__component_add:Health", {});
    operation.record("g", "__spawn:c", {});
    ASSERT_EQ(operation.field_changes.size(), 2u);
    EXPECT_EQ(operation.field_changes[0].start, WireValue(1.0));
    EXPECT_EQ(operation.field_changes[1].entity, "f");
    // Ops come out grouped as spawns, despawns, component adds, then removes. The remove was
    // recorded first yet ends up last; within the spawns, "e" stays ahead of "g" as recorded.
    const std::vector<UndoOp> expected = {UndoSpawn{"e", "a"}, UndoSpawn{"g", "c"},
                                          UndoDespawn{"e", "b"}, UndoAddComponent{"e", "Health"},
                                          UndoRemoveComponent{"e", "Tag"}};
    EXPECT_EQ(operation.structural_ops(), expected);
}

}  // namespace
}  // namespace vorn::multiplayer
