#include "vorn_dom/dom.hpp"

#include <gtest/gtest.h>

namespace vorn::dom {
namespace {

namespace up = ui_protocol;
using Attrs = std::map<std::string, std::string>;

up::Widget widget(std::string_view type,
                  std::vector<std::pair<std::string, up::WidgetPropValue>> props = {}) {
    up::Widget w;
    w.id = "w";
    w.widget_type = up::WidgetKind::from_type_string(type);
    for (auto& [key, value] : props)
        w.props.set(key, std::move(value));
    return w;
}

TEST(DomElement, KindsPropertiesAndOverrides) {
    struct Case {
        const char* name;
        up::Widget widget;
        std::string_view tag;
        std::optional<std::string> role;
        Attrs attrs;
        std::optional<std::string> text = std::nullopt;
    };
    const Case cases[] = {
        {"label", widget("label", {{"text", std::string("Hi")}}), "span", std::nullopt, {}, "Hi"},
        {"button with text and tooltip",
         widget("button", {{"text", std::string("Go")}, {"tooltip", std::string("Start")}}),
         "button",
         std::nullopt,
         {{"title", "Start"}, {"data-widget-id", "w"}},
         "Go"},
        {"button with a tooltip only", widget("button", {{"tooltip", std::string("Start")}}),
         "button", std::nullopt,
         Attrs{{"title", "Start"}, {"aria-label", "Start"}, {"data-widget-id", "w"}}},
        {"viewport keeps its own label", widget("viewport", {{"ariaLabel", std::string("x")}}),
         "div", "img", Attrs{{"aria-label", "3D Viewport"}, {"role", "img"}}},
        {"slider numbers", widget("slider", {{"value", 0.1f}, {"max", 1e20f}}), "input",
         std::nullopt,
         Attrs{{"type", "range"},
               {"value", "0.1"},
               {"max", "100000000000000000000"},
               {"data-widget-id", "w"}}},
        {"unchecked checkbox", widget("checkbox", {{"checked", false}}), "input", std::nullopt,
         Attrs{{"type", "checkbox"}, {"data-widget-id", "w"}}},
        {"password input", widget("input", {{"password", true}, {"text", std::string("pw")}}),
         "input", std::nullopt,
         Attrs{{"type", "password"}, {"value", "pw"}, {"data-widget-id", "w"}}},
        {"multiline input told to be a div",
         widget("textInput", {{"multiline", true}, {"tag", std::string("div")}}), "div",
         std::nullopt, Attrs{{"type", "text"}, {"data-widget-id", "w"}}},
        {"tags outside the list",
         widget("panel", {{"tag", std::string("script")}}),
         "section",
         std::nullopt,
         {}},
        {"tags are case-sensitive",
         widget("panel", {{"tag", std::string("DIV")}}),
         "section",
         std::nullopt,
         {}},
        {"spacer with hr", widget("spacer", {{"tag", std::string("hr")}}), "hr", std::nullopt, {}},
        {"spacer with an unknown tag",
         widget("spacer", {{"tag", std::string("foo")}}),
         "",
         std::nullopt,
         {}},
        {"empty role replaces the default", widget("grid", {{"role", std::string("")}}), "div", "",
         Attrs{{"role", ""}}},
        {"aria properties",
         widget("label", {{"ariaValueNow", 3.0f},
                          {"aria-x", true},
                          {"aria", std::string("no")},
                          {"ariaPos", up::AnchorPosition::Center}}),
         "span", std::nullopt,
         Attrs{{"aria-valuenow", "3"}, {"aria--x", "true"}, {"aria-pos", "Center"}}},
        {"disabled window", widget("window", {{"enabled", false}, {"title", std::string("T")}}),
         "dialog", std::nullopt, Attrs{{"disabled", ""}, {"aria-label", "T"}}},
        {"image without src", widget("image"), "img", std::nullopt, {}},
        {"visible as text",
         widget("label", {{"visible", std::string("false")}}),
         "span",
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        auto element = build_dom_element(c.widget);
        ASSERT_TRUE(element) << c.name;
        EXPECT_EQ(element->tag, c.tag) << c.name;
        EXPECT_EQ(element->role, c.role) << c.name;
        EXPECT_EQ(element->attrs, c.attrs) << c.name;
        EXPECT_EQ(element->text, c.text) << c.name;
        EXPECT_EQ(element->id, "w") << c.name;
    }
}

TEST(DomElement, HiddenSubtreesSpacersAndTheSummary) {
    auto root = widget("vertical");
    auto hidden = widget("panel", {{"visible", false}});
    hidden.children.push_back(widget("button"));
    root.children.push_back(hidden);
    root.children.push_back(widget("spacer"));
    auto collapsible = widget("collapsible", {{"title", std::string("More")}, {"open", false}});
    collapsible.children.push_back(widget("label"));
    root.children.push_back(collapsible);
    auto element = build_dom_element(root);
    ASSERT_TRUE(element);
    ASSERT_EQ(element->children.size(), 1u) << "the hidden panel and the bare spacer are gone";
    const DomElement& details = element->children[0];
    EXPECT_EQ(details.tag, "details");
    EXPECT_EQ(details.attrs, (Attrs{{"data-widget-id", "w"}}));
    ASSERT_EQ(details.children.size(), 2u);
    EXPECT_EQ(details.children[0].id, "w_summary");
    EXPECT_EQ(details.children[0].tag, "summary");
    EXPECT_EQ(details.children[0].text, "More");
    EXPECT_FALSE(details.children[0].interactive);

    auto hidden_root = widget("panel", {{"visible", false}});
    auto shown = widget("panel");
    const auto document =
        build_dom_document({{"hud", &hidden_root, 1}, {"menu", &shown, 2}, {"none", nullptr, 3}});
    ASSERT_EQ(document.size(), 1u);
    EXPECT_EQ(document[0].screen, "menu");
    EXPECT_EQ(document[0].layer, 2);
}

TEST(DomElement, NumbersAsText) {
    const std::pair<float, const char*> cases[] = {
        {3, "3"},
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {1e20f, "100000000000000000000"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(f32_text(value), text) << text;
}

}  // namespace
}  // namespace vorn::dom
