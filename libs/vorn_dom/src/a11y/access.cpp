#include "vorn_dom/access.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vorn::dom {
namespace {

std::optional<AccessRole> role_from_name(std::string_view name) {
    static const std::unordered_map<std::string_view, AccessRole> roles = {
        {"button", AccessRole::Button},
        {"checkbox", AccessRole::CheckBox},
        {"switch", AccessRole::Switch},
        {"radio", AccessRole::RadioButton},
        {"radiogroup", AccessRole::RadioGroup},
        {"slider", AccessRole::Slider},
        {"spinbutton", AccessRole::SpinButton},
        {"progressbar", AccessRole::ProgressIndicator},
        {"meter", AccessRole::Meter},
        {"combobox", AccessRole::ComboBox},
        {"listbox", AccessRole::ListBox},
        {"list", AccessRole::List},
        {"listitem", AccessRole::ListItem},
        {"option", AccessRole::ListBoxOption},
        {"grid", AccessRole::Grid},
        {"gridcell", AccessRole::GridCell},
        {"tab", AccessRole::Tab},
        {"tablist", AccessRole::TabList},
        {"tabpanel", AccessRole::TabPanel},
        {"dialog", AccessRole::Dialog},
        {"alertdialog", AccessRole::AlertDialog},
        {"application", AccessRole::Application},
        {"img", AccessRole::Image},
        {"separator", AccessRole::Splitter},
        {"group", AccessRole::Group},
        {"banner", AccessRole::Banner},
        {"navigation", AccessRole::Navigation},
        {"main", AccessRole::Main},
        {"complementary", AccessRole::Complementary},
        {"contentinfo", AccessRole::ContentInfo},
        {"region", AccessRole::Region},
        {"log", AccessRole::Log},
        {"status", AccessRole::Status},
        {"alert", AccessRole::Alert},
        {"menu", AccessRole::Menu},
        {"menubar", AccessRole::MenuBar},
        {"menuitem", AccessRole::MenuItem},
        {"tree", AccessRole::Tree},
        {"treeitem", AccessRole::TreeItem},
        {"toolbar", AccessRole::Toolbar},
        {"tooltip", AccessRole::Tooltip},
        {"heading", AccessRole::Heading},
        {"link", AccessRole::Link},
    };
    auto found = roles.find(name);
    if (found == roles.end()) return std::nullopt;
    return found->second;
}

const std::string* attr(const DomElement& e, const char* key) {
    auto found = e.attrs.find(key);
    return found == e.attrs.end() ? nullptr : &found->second;
}

AccessRole role_from_tag(const DomElement& e) {
    const std::string_view tag = e.tag;
    if (tag == "input") {
        const std::string* type = attr(e, "type");
        if (!type) return AccessRole::TextInput;
        static const std::unordered_map<std::string_view, AccessRole> types = {
            {"checkbox", AccessRole::CheckBox},  {"radio", AccessRole::RadioButton},
            {"range", AccessRole::Slider},       {"password", AccessRole::PasswordInput},
            {"search", AccessRole::SearchInput}, {"number", AccessRole::NumberInput},
            {"email", AccessRole::EmailInput},   {"color", AccessRole::ColorWell},
        };
        auto found = types.find(*type);
        return found == types.end() ? AccessRole::TextInput : found->second;
    }
    static const std::unordered_map<std::string_view, AccessRole> tags = {
        {"button", AccessRole::Button},
        {"textarea", AccessRole::MultilineTextInput},
        {"select", AccessRole::ComboBox},
        {"span", AccessRole::Label},
        {"label", AccessRole::Label},
        {"summary", AccessRole::Label},
        {"code", AccessRole::Label},
        {"pre", AccessRole::Label},
        {"kbd", AccessRole::Label},
        {"img", AccessRole::Image},
        {"canvas", AccessRole::Canvas},
        {"header", AccessRole::Banner},
        {"footer", AccessRole::ContentInfo},
        {"main", AccessRole::Main},
        {"aside", AccessRole::Complementary},
        {"nav", AccessRole::Navigation},
        {"section", AccessRole::Section},
        {"article", AccessRole::Article},
        {"dialog", AccessRole::Dialog},
        {"details", AccessRole::Group},
        {"table", AccessRole::Table},
        {"thead", AccessRole::RowGroup},
        {"tbody", AccessRole::RowGroup},
        {"tr", AccessRole::Row},
        {"td", AccessRole::Cell},
        {"th", AccessRole::ColumnHeader},
        {"ul", AccessRole::List},
        {"ol", AccessRole::List},
        {"dl", AccessRole::List},
        {"li", AccessRole::ListItem},
        {"p", AccessRole::Paragraph},
        {"h1", AccessRole::Heading},
        {"h2", AccessRole::Heading},
        {"h3", AccessRole::Heading},
        {"h4", AccessRole::Heading},
        {"h5", AccessRole::Heading},
        {"h6", AccessRole::Heading},
        {"progress", AccessRole::ProgressIndicator},
        {"meter", AccessRole::Meter},
        {"hr", AccessRole::Splitter},
    };
    auto found = tags.find(tag);
    return found == tags.end() ? AccessRole::GenericContainer : found->second;
}

bool is_text_entry(AccessRole r) {
    return r == AccessRole::TextInput || r == AccessRole::MultilineTextInput ||
           r == AccessRole::SearchInput || r == AccessRole::EmailInput ||
           r == AccessRole::NumberInput || r == AccessRole::PasswordInput;
}
bool is_toggle(AccessRole r) {
    return r == AccessRole::CheckBox || r == AccessRole::RadioButton || r == AccessRole::Switch;
}
bool is_range(AccessRole r) {
    return r == AccessRole::Meter || r == AccessRole::ProgressIndicator ||
           r == AccessRole::Slider || r == AccessRole::SpinButton;
}

// The first attribute present decides; its text must read as a number whole.
std::optional<double> number_attr(const DomElement& e, const char* first, const char* second) {
    const std::string* text = attr(e, first);
    if (!text) text = attr(e, second);
    if (!text || text->empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// A plain flag outlives the slots: code running while the thread tears down sees it and
// stays away from the destroyed slots.
thread_local bool t_slots_gone = false;

struct Slots {
    DomDocument document;
    std::vector<A11yActionRequest> actions;
    std::unordered_map<std::uint64_t, NodeTarget> targets;
    bool active = false;
    ~Slots() { t_slots_gone = true; }
};

Slots* slots() {
    if (t_slots_gone) return nullptr;
    thread_local Slots state;
    return &state;
}

}  // namespace

std::uint64_t build_access_node(const DomElement& e, const std::string& screen, AccessTree& tree,
                                std::uint64_t& counter) {
    const std::uint64_t id = counter++;
    AccessNode node;
    for (const auto& child : e.children)
        node.children.push_back(build_access_node(child, screen, tree, counter));
    std::optional<AccessRole> named = e.role ? role_from_name(*e.role) : std::nullopt;
    node.role = named ? *named : role_from_tag(e);
    if (const std::string* label = attr(e, "aria-label"))
        node.label = *label;
    else if (const std::string* title = attr(e, "title"))
        node.label = *title;
    else if (e.text && !e.text->empty())
        node.label = *e.text;
    if (is_text_entry(node.role)) {
        if (const std::string* value = attr(e, "value")) node.value = *value;
        if (const std::string* placeholder = attr(e, "placeholder"))
            node.placeholder = *placeholder;
    }
    if (is_toggle(node.role)) {
        const std::string* aria_checked = attr(e, "aria-checked");
        node.toggled = attr(e, "checked") != nullptr || (aria_checked && *aria_checked == "true");
    }
    if (is_range(node.role)) {
        node.numeric_value = number_attr(e, "value", "aria-valuenow");
        node.min_value = number_attr(e, "min", "aria-valuemin");
        node.max_value = number_attr(e, "max", "aria-valuemax");
    }
    if (e.interactive) {
        node.actions = {AccessAction::Click, AccessAction::Focus};
        if (is_text_entry(node.role) || is_range(node.role))
            node.actions.insert(AccessAction::SetValue);
    }
    tree.nodes.emplace_back(id, std::move(node));
    tree.targets[id] = NodeTarget{e.id, screen};
    tree.element_nodes[e.id] = id;
    return id;
}

AccessTree build_access_tree(const DomDocument& document) {
    AccessTree tree;
    AccessNode root;
    root.role = AccessRole::Window;
    std::vector<const DomScreen*> screens;
    for (const auto& screen : document)
        screens.push_back(&screen);
    std::stable_sort(screens.begin(), screens.end(),
                     [](const DomScreen* a, const DomScreen* b) { return a->layer < b->layer; });
    std::uint64_t counter = 1;
    for (const DomScreen* screen : screens)
        root.children.push_back(build_access_node(screen->root, screen->screen, tree, counter));
    tree.nodes.emplace_back(0, std::move(root));
    return tree;
}

DomDocument* dom_thread_local() {
    Slots* s = slots();
    return s ? &s->document : nullptr;
}

bool* a11y_active() {
    Slots* s = slots();
    return s ? &s->active : nullptr;
}

std::vector<A11yActionRequest>* pending_a11y_actions() {
    Slots* s = slots();
    return s ? &s->actions : nullptr;
}

std::unordered_map<std::uint64_t, NodeTarget>* a11y_node_targets() {
    Slots* s = slots();
    return s ? &s->targets : nullptr;
}

}  // namespace vorn::dom
