#include "accessibility.hpp"

#include <gtest/gtest.h>

namespace vorn::native {
namespace {

class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override { accessibility_state() = AccessibilityState{}; }
    AccessibilityAdapter adapter_;
};

TEST_F(AccessibilityTest, NothingIsBuiltWithoutAClient) {
    adapter_.update_if_active();
    EXPECT_EQ(adapter_.updates_sent(), 0u);
}

TEST_F(AccessibilityTest, FirstTreeHoldsOnlyTheWindowThenTheElements) {
    adapter_.initial_tree_requested();
    ASSERT_TRUE(adapter_.last_update());
    ASSERT_EQ(adapter_.last_update()->nodes.size(), 1u);
    EXPECT_EQ(adapter_.last_update()->focus, 0u);

    auto& state = accessibility_state();
    state.elements = {
        {"b", "button", "B", std::nullopt, std::nullopt, 5, {}},
        {"s", "slider", "S", 0.2, std::string("cb"), 2, {{"k", "text", "K", {}, {}, 0, {}}}}};
    state.focused_element_id = "missing";
    adapter_.update_if_active();
    const TreeUpdate& update = *adapter_.last_update();
    ASSERT_EQ(update.nodes.size(), 4u);
    const auto& root = update.nodes.back();
    EXPECT_EQ(root.first, 0u);
    // Key 2 first: its node is 1, its child 2, the key-5 element 3.
    EXPECT_EQ(root.second.children, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(update.focus, 0u);
    state.focused_element_id = "k";
    adapter_.update_if_active();
    EXPECT_EQ(adapter_.last_update()->focus, 2u);
}

TEST_F(AccessibilityTest, ActionsBecomeRequestsForKnownNodes) {
    adapter_.initial_tree_requested();
    accessibility_state().elements = {{"s", "slider", "S", 0.2, std::string("cb"), 0, {}}};
    adapter_.update_if_active();
    adapter_.action_requested(ClientAction::Increment, 1, std::monostate{});
    adapter_.action_requested(ClientAction::SetValue, 1, std::monostate{});
    adapter_.action_requested(ClientAction::Click, 99, std::monostate{});
    adapter_.action_requested(ClientAction::SetValue, 1, 0.5);
    auto& queue = accessibility_state().action_queue;
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].element_id, "s");
    EXPECT_EQ(queue[0].callback_id, "cb");
    EXPECT_DOUBLE_EQ(std::get<AccessibilityActionRequest::SetNumber>(queue[0].action).number, 0.5);
}

TEST_F(AccessibilityTest, DeactivationDropsElementsAndNumberingRestarts) {
    adapter_.initial_tree_requested();
    accessibility_state().elements = {{"a", "button", "A", {}, {}, 0, {}}};
    adapter_.deactivated();
    EXPECT_FALSE(accessibility_state().active);
    EXPECT_TRUE(accessibility_state().elements.empty());
    adapter_.initial_tree_requested();
    accessibility_state().elements = {{"a", "button", "A", {}, {}, 0, {}}};
    adapter_.update_if_active();
    EXPECT_EQ(adapter_.last_update()->nodes.front().first, 1u);
}

}  // namespace
}  // namespace vorn::native
