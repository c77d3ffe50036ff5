#include "accessibility.hpp"

namespace vorn::native {

AccessibilityState& accessibility_state() {
    thread_local AccessibilityState state;
    return state;
}

namespace {

bool active() {
    const bool* flag = dom::a11y_active();
    return flag && *flag;
}

void set_active(bool on) {
    if (bool* flag = dom::a11y_active()) *flag = on;
}

}  // namespace

TreeUpdate build_accessibility_tree() {
    TreeUpdate update;
    const dom::DomDocument* document = dom::dom_thread_local();
    if (!document || document->empty()) {
        dom::AccessNode window;
        window.role = dom::AccessRole::Window;
        update.nodes.emplace_back(0, std::move(window));
        if (auto* targets = dom::a11y_node_targets()) targets->clear();
        return update;
    }
    dom::AccessTree tree = dom::build_access_tree(*document);
    if (const auto& focused = accessibility_state().focused_element_id)
        if (auto it = tree.element_nodes.find(*focused); it != tree.element_nodes.end())
            update.focus = it->second;
    update.nodes = std::move(tree.nodes);
    if (auto* targets = dom::a11y_node_targets()) *targets = std::move(tree.targets);
    return update;
}

void AccessibilityAdapter::initial_tree_requested() {
    set_active(true);
    update_if_active();
}

void AccessibilityAdapter::action_requested(ClientAction action, std::uint64_t target,
                                            const ActionData& data) {
    const auto* targets = dom::a11y_node_targets();
    auto* pending = dom::pending_a11y_actions();
    if (!targets || !pending) return;
    auto it = targets->find(target);
    if (it == targets->end()) return;
    dom::A11yActionRequest request;
    request.element_id = it->second.element_id;
    request.screen = it->second.screen;
    switch (action) {
        case ClientAction::Click:
            request.kind = dom::A11yActionRequest::Kind::Click;
            break;
        case ClientAction::Focus:
            request.kind = dom::A11yActionRequest::Kind::Focus;
            break;
        case ClientAction::SetValue:
            if (std::holds_alternative<std::monostate>(data)) return;
            request.kind = dom::A11yActionRequest::Kind::SetValue;
            if (const auto* text = std::get_if<std::string>(&data))
                request.value = *text;
            else
                request.value = std::get<double>(data);
            break;
        default:
            return;
    }
    pending->push_back(std::move(request));
}

void AccessibilityAdapter::deactivated() {
    set_active(false);
    if (auto* document = dom::dom_thread_local()) document->clear();
}

void AccessibilityAdapter::update_if_active() {
    if (!active()) return;
    last_update_ = build_accessibility_tree();
    updates_sent_ += 1;
}

}  // namespace vorn::native
