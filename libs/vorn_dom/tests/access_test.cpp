#include "vorn_dom/access.hpp"

#include <gtest/gtest.h>

namespace vorn::dom {
namespace {

DomElement el(std::string_view tag, std::map<std::string, std::string> attrs = {},
              std::optional<std::string> role = std::nullopt, bool interactive = false) {
    DomElement e;
    e.id = "e";
    e.tag = tag;
    e.attrs = std::move(attrs);
    e.role = std::move(role);
    e.interactive = interactive;
    return e;
}

AccessNode node_of(const DomElement& e) {
    AccessTree tree;
    std::uint64_t counter = 1;
    build_access_node(e, "s", tree, counter);
    return tree.nodes.back().second;
}

TEST(AccessNodes, RolesLabelsValuesAndActions) {
    using R = AccessRole;
    using A = AccessAction;
    struct Case {
        const char* name;
        DomElement element;
        AccessNode expected;
    };
    auto node = [](R role, auto edit) {
        AccessNode n;
        n.role = role;
        edit(n);
        return n;
    };
    auto none = [](AccessNode&) {};
    DomElement texted = el("span", {{"aria-label", ""}});
    texted.text = "shown";
    DomElement titled = el("span", {{"title", "tip"}});
    titled.text = "shown";
    const Case cases[] = {
        {"capitalised role falls back to the tag", el("div", {}, "Button"),
         node(R::GenericContainer, none)},
        {"unlisted role", el("span", {}, "presentation"), node(R::Label, none)},
        {"empty tag", el(""), node(R::GenericContainer, none)},
        {"text input",
         el("input", {{"type", "text"}, {"value", "v"}, {"placeholder", "p"}}, {}, true),
         node(R::TextInput,
              [](AccessNode& n) {
                  n.value = "v";
                  n.placeholder = "p";
                  n.actions = {A::Click, A::Focus, A::SetValue};
              })},
        {"input without type, not interactive", el("input", {{"value", "v"}}),
         node(R::TextInput, [](AccessNode& n) { n.value = "v"; })},
        {"mixed checkbox", el("input", {{"type", "checkbox"}, {"aria-checked", "mixed"}}),
         node(R::CheckBox, [](AccessNode& n) { n.toggled = false; })},
        {"checked switch", el("div", {{"checked", ""}}, "switch"),
         node(R::Switch, [](AccessNode& n) { n.toggled = true; })},
        {"slider range",
         el("input",
            {{"type", "range"},
             {"value", "abc"},
             {"aria-valuenow", "5"},
             {"min", "0"},
             {"aria-valuemax", "10"}},
            {}, true),
         node(R::Slider,
              [](AccessNode& n) {
                  n.min_value = 0;
                  n.max_value = 10;
                  n.actions = {A::Click, A::Focus, A::SetValue};
              })},
        {"empty aria label wins over text", texted,
         node(R::Label, [](AccessNode& n) { n.label = ""; })},
        {"title over text", titled, node(R::Label, [](AccessNode& n) { n.label = "tip"; })},
        {"button", el("button", {}, {}, true),
         node(R::Button,
              [](AccessNode& n) {
                  n.actions = {A::Click, A::Focus};
              })},
        {"heading", el("h3"), node(R::Heading, none)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node_of(c.element), c.expected) << c.name;
}

TEST(AccessNodes, TreeOrderIdsAndTheLookupMaps) {
    DomElement a = el("div");
    a.id = "a";
    DomElement twin = el("span");
    twin.id = "t";
    a.children = {twin, twin};
    DomElement b = el("div");
    b.id = "b";
    DomElement c = el("div");
    c.id = "c";
    const DomDocument document = {{"two", a, 2}, {"zero", b, 0}, {"two-again", c, 2}};
    AccessTree tree = build_access_tree(document);
    ASSERT_FALSE(tree.nodes.empty());
    const auto& [root_id, root] = tree.nodes.back();
    EXPECT_EQ(root_id, 0u);
    EXPECT_EQ(root.role, AccessRole::Window);
    EXPECT_EQ(root.children, (std::vector<std::uint64_t>{1, 2, 5})) << "layer 0, then 2 in order";
    EXPECT_EQ(tree.targets.at(2), (NodeTarget{"a", "two"}));
    EXPECT_EQ(tree.targets.at(4), (NodeTarget{"t", "two"}));
    EXPECT_EQ(tree.element_nodes.at("t"), 4u) << "the later twin";
    EXPECT_EQ(build_access_tree({}).nodes.size(), 1u) << "the window alone";
    ASSERT_TRUE(dom_thread_local() && pending_a11y_actions() && a11y_node_targets());
}

}  // namespace
}  // namespace vorn::dom
