#include "accessibility.hpp"

#include <gtest/gtest.h>

namespace vorn::native {
namespace {

dom::DomElement element(std::string id, std::string_view tag, std::string text,
                        std::vector<dom::DomElement> children = {}) {
    dom::DomElement e;
    e.id = std::move(id);
    e.tag = tag;
    e.text = std::move(text);
    e.children = std::move(children);
    e.interactive = true;
    return e;
}

class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        accessibility_state() = AccessibilityState{};
        *dom::a11y_active() = false;
        dom::dom_thread_local()->clear();
        dom::pending_a11y_actions()->clear();
        dom::a11y_node_targets()->clear();
    }
    void TearDown() override { SetUp(); }
    AccessibilityAdapter adapter_;
};

TEST_F(AccessibilityTest, NothingIsBuiltWithoutAClient) {
    adapter_.update_if_active();
    EXPECT_EQ(adapter_.updates_sent(), 0u);
}

TEST_F(AccessibilityTest, FirstTreeHoldsOnlyTheWindowThenTheScreensByLayer) {
    adapter_.initial_tree_requested();
    ASSERT_TRUE(adapter_.last_update());
    ASSERT_EQ(adapter_.last_update()->nodes.size(), 1u);
    EXPECT_EQ(adapter_.last_update()->nodes[0].second.role, dom::AccessRole::Window);
    EXPECT_EQ(adapter_.last_update()->focus, 0u);

    *dom::dom_thread_local() = {{"menu", element("b", "button", "B"), 5},
                                {"hud", element("s", "div", "", {element("k", "span", "K")}), 2}};
    accessibility_state().focused_element_id = "missing";
    adapter_.update_if_active();
    const TreeUpdate& update = *adapter_.last_update();
    ASSERT_EQ(update.nodes.size(), 4u);
    const auto& root = update.nodes.back();
    EXPECT_EQ(root.first, 0u);
    // Layer 2 first: its root is node 1, its child 2, the layer-5 button 3.
    EXPECT_EQ(root.second.children, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(update.focus, 0u);
    for (const auto& [id, node] : update.nodes)
        if (id == 3) {
            EXPECT_EQ(node.role, dom::AccessRole::Button);
        }
    accessibility_state().focused_element_id = "k";
    adapter_.update_if_active();
    EXPECT_EQ(adapter_.last_update()->focus, 2u);
}

TEST_F(AccessibilityTest, ActionsBecomeRequestsForKnownNodes) {
    adapter_.initial_tree_requested();
    dom::DomElement slider = element("s", "input", "S");
    slider.attrs["type"] = "range";
    *dom::dom_thread_local() = {{"hud", slider, 0}};
    adapter_.update_if_active();
    adapter_.action_requested(ClientAction::Increment, 1, std::monostate{});
    adapter_.action_requested(ClientAction::SetValue, 1, std::monostate{});
    adapter_.action_requested(ClientAction::Click, 99, std::monostate{});
    adapter_.action_requested(ClientAction::SetValue, 1, 0.5);
    adapter_.action_requested(ClientAction::Click, 1, std::monostate{});
    const auto& queue = *dom::pending_a11y_actions();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].element_id, "s");
    EXPECT_EQ(queue[0].screen, "hud");
    EXPECT_EQ(queue[0].kind, dom::A11yActionRequest::Kind::SetValue);
    EXPECT_DOUBLE_EQ(std::get<double>(queue[0].value), 0.5);
    EXPECT_EQ(queue[1].kind, dom::A11yActionRequest::Kind::Click);
}

TEST_F(AccessibilityTest, DeactivationDropsTheDocumentAndNumberingRestarts) {
    adapter_.initial_tree_requested();
    *dom::dom_thread_local() = {{"hud", element("a", "button", "A"), 0}};
    adapter_.deactivated();
    EXPECT_FALSE(*dom::a11y_active());
    EXPECT_TRUE(dom::dom_thread_local()->empty());
    adapter_.initial_tree_requested();
    *dom::dom_thread_local() = {{"hud", element("a", "button", "A"), 0}};
    adapter_.update_if_active();
    EXPECT_EQ(adapter_.last_update()->nodes.front().first, 1u);
}

}  // namespace
}  // namespace vorn::native
