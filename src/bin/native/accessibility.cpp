#include "accessibility.hpp"

#include <algorithm>

namespace vorn::native {

AccessibilityState& accessibility_state() {
    thread_local AccessibilityState state;
    return state;
}

namespace {

std::uint64_t build_node(const AccessibleElement& element, TreeUpdate& update,
                         std::map<std::uint64_t, AccessibilityState::NodeTarget>& node_map,
                         std::map<std::string, std::uint64_t>& by_element, std::uint64_t& counter) {
    std::uint64_t id = counter++;
    AccessibilityNode node;
    node.role = element.role;
    node.name = element.label;
    node.value = element.value;
    for (const AccessibleElement& child : element.children)
        node.children.push_back(build_node(child, update, node_map, by_element, counter));
    update.nodes.emplace_back(id, std::move(node));
    node_map[id] = {element.element_id, element.callback_id};
    by_element[element.element_id] = id;
    return id;
}

}  // namespace

TreeUpdate build_accessibility_tree() {
    AccessibilityState& state = accessibility_state();
    TreeUpdate update;
    if (state.elements.empty()) {
        update.nodes.emplace_back(0, AccessibilityNode{"window", "", std::nullopt, {}});
        return update;
    }
    std::vector<const AccessibleElement*> top;
    for (const AccessibleElement& element : state.elements)
        top.push_back(&element);
    std::stable_sort(
        top.begin(), top.end(),
        [](const AccessibleElement* a, const AccessibleElement* b) { return a->order < b->order; });
    std::map<std::uint64_t, AccessibilityState::NodeTarget> node_map;
    std::map<std::string, std::uint64_t> by_element;
    std::uint64_t counter = 1;
    AccessibilityNode root{"window", "", std::nullopt, {}};
    for (const AccessibleElement* element : top)
        root.children.push_back(build_node(*element, update, node_map, by_element, counter));
    update.nodes.emplace_back(0, std::move(root));
    if (state.focused_element_id) {
        auto it = by_element.find(*state.focused_element_id);
        if (it != by_element.end()) update.focus = it->second;
    }
    state.node_map = std::move(node_map);
    return update;
}

void AccessibilityAdapter::initial_tree_requested() {
    accessibility_state().active = true;
    update_if_active();
}

void AccessibilityAdapter::action_requested(ClientAction action, std::uint64_t target,
                                            const ActionData& data) {
    AccessibilityState& state = accessibility_state();
    auto it = state.node_map.find(target);
    if (it == state.node_map.end()) return;
    AccessibilityActionRequest request;
    request.element_id = it->second.element_id;
    request.callback_id = it->second.callback_id;
    switch (action) {
        case ClientAction::Click:
            request.action = AccessibilityActionRequest::Click{};
            break;
        case ClientAction::Focus:
            request.action = AccessibilityActionRequest::Focus{};
            break;
        case ClientAction::SetValue:
            if (auto* text = std::get_if<std::string>(&data))
                request.action = AccessibilityActionRequest::SetText{*text};
            else if (auto* number = std::get_if<double>(&data))
                request.action = AccessibilityActionRequest::SetNumber{*number};
            else
                return;
            break;
        default:
            return;
    }
    state.action_queue.push_back(std::move(request));
}

void AccessibilityAdapter::deactivated() {
    AccessibilityState& state = accessibility_state();
    state.active = false;
    state.elements.clear();
}

void AccessibilityAdapter::update_if_active() {
    if (!accessibility_state().active) return;
    last_update_ = build_accessibility_tree();
    updates_sent_ += 1;
}

}  // namespace vorn::native
