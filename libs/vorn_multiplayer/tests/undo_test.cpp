#include <gtest/gtest.h>

#include "vorn_multiplayer/undo.hpp"

namespace vorn::multiplayer {
namespace {

constexpr std::uint64_t A = 1, B = 2;

UndoEntry entry(std::string label, std::uint64_t peer) {
    return {std::move(label), {UndoSpawn{"ent_" + std::to_string(peer), ""}}, peer};
}

TEST(UndoHistory, EmptyEntriesAreDroppedAndKeepRedo) {
    UndoHistory history;
    history.push(entry("a", A));
    ASSERT_TRUE(history.undo(A));
    history.push(UndoEntry{"nothing changed", {}, A});
    EXPECT_TRUE(history.undo_stack.empty());
    EXPECT_EQ(history.redo_stack.size(), 1u);
}

TEST(UndoHistory, IsBoundedAndDropsTheOldest) {
    UndoHistory history;
    for (int i = 0; i < 257; ++i)
        history.push(entry("op " + std::to_string(i), A));
    ASSERT_EQ(history.undo_stack.size(), 256u);
    EXPECT_EQ(history.undo_stack.front().label, "op 1");
    EXPECT_EQ(history.undo_stack.back().label, "op 256");
}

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
    auto before = history.undo_stack;
    ASSERT_TRUE(history.undo(A));
    auto redone = history.redo(A);
    ASSERT_TRUE(redone);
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

    UndoHistory others;
    others.push(entry("b", B));
    EXPECT_FALSE(others.undo(A));
    EXPECT_EQ(others.undo_stack.size(), 1u);
    EXPECT_TRUE(others.redo_stack.empty());
}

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

}  // namespace
}  // namespace vorn::multiplayer
