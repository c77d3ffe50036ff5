#include "vorn_ui_protocol/widget.hpp"
#include "vorn_ui_protocol/props.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace vorn::ui_protocol {
namespace {

TEST(WidgetKind, TypeStringsMapByExactWireName) {
    struct Case {
        std::string_view type;
        WidgetKindTag tag;
        std::string_view name;
        std::string_view variant;
    };
    for (const auto& c : std::vector<Case>{
             {"label", WidgetKindTag::Label, "label", "Label"},
             {"input", WidgetKindTag::TextInput, "input", "TextInput"},
             {"textInput", WidgetKindTag::TextInput, "input", "TextInput"},
             {"dockPanel", WidgetKindTag::DockPanel, "dockPanel", "DockPanel"},
             {"centralPanel", WidgetKindTag::CentralPanel, "centralPanel", "CentralPanel"},
             {"fancyGauge", WidgetKindTag::Custom, "fancyGauge", "Custom"},
             {"Label", WidgetKindTag::Custom, "Label", "Custom"},
             {"", WidgetKindTag::Custom, "", "Custom"},
         }) {
        auto kind = WidgetKind::from_type_string(c.type);
        EXPECT_EQ(kind.tag, c.tag) << c.type;
        EXPECT_EQ(kind.name(), c.name) << c.type;
        EXPECT_EQ(kind.variant_name(), c.variant) << c.type;
    }
}

TEST(WidgetKind, EveryBuiltinWireNameRoundTrips) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < builtin_widget_kind_count; ++i) {
        auto tag = static_cast<WidgetKindTag>(i);
        auto name = widget_kind_wire_name(tag);
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(WidgetKind::from_type_string(name).tag, tag) << name;
    }
    EXPECT_EQ(widget_kind_wire_name(WidgetKindTag::Custom), "");
}

// Styles nest through owned pointers; copies must be deep and independent.
TEST(WidgetModel, CopiesAreDeep) {
    Style hover;
    hover.set("opacity", 0.5f);
    Style style;
    style.set("gap", 2.0f);
    style.set("gap", 3.0f);
    style.states.emplace("hover", hover);
    AnimationSpec anim;
    anim.iterations = std::numeric_limits<float>::infinity();
    anim.keyframes.push_back({0.0f, hover});
    style.animation = anim;

    Widget w;
    w.id = "root";
    w.widget_type = WidgetKind::from_type_string("vertical");
    w.inline_style = style;
    w.children.push_back(w);
    CanvasSpec canvas;
    canvas.commands.push_back(canvas::Line{{CanvasCoord::px(1), CanvasCoord::percent(50)},
                                           {CanvasCoord::px(2), CanvasCoord::px(3)},
                                           "#fff",
                                           std::nullopt});
    w.props.set("commands", Boxed<CanvasSpec>(canvas));

    Widget copy = w;
    EXPECT_EQ(copy, w);
    std::get<float>((*copy.inline_style.states.at("hover")).properties.at("opacity")) = 1.0f;
    EXPECT_NE(copy, w);
    EXPECT_EQ(std::get<float>(w.inline_style.properties.at("gap")), 3.0f);
    EXPECT_TRUE(std::isinf(w.inline_style.animation.value()->iterations));
    const auto* spec = widget_prop_table(w.props, "commands");
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(spec->commands.size(), 1u);
    EXPECT_EQ(canvas_command_kind(spec->commands[0]), "line");
    EXPECT_EQ(std::get<canvas::Line>(spec->commands[0]).a.y.resolve(300), 150);
}

TEST(WidgetPropSchema, Lookup) {
    EXPECT_FALSE(widget_prop_schema("Label"));
    EXPECT_FALSE(widget_prop_schema("fancyGauge"));
    auto central = widget_prop_schema("centralPanel");
    ASSERT_TRUE(central);
    EXPECT_TRUE(central->empty());
    auto input = widget_prop_schema("input");
    auto text_input = widget_prop_schema("textInput");
    ASSERT_TRUE(input && text_input);
    ASSERT_EQ(input->size(), 14u);
    ASSERT_EQ(text_input->size(), 14u);
    for (std::size_t i = 0; i < input->size(); ++i)
        EXPECT_EQ((*input)[i].name, (*text_input)[i].name);
    auto button = widget_prop_schema("button");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->front().name, "text");
    EXPECT_EQ(button->front().description, "Button label");
    EXPECT_EQ(button->back().name, "onClick");
}

TEST(WidgetPropSchema, EveryBuiltinKindHasRowsOfKnownTypes) {
    const std::set<std::string_view> types{"string",    "number",    "boolean", "table",
                                           "number[2]", "number[4]", "string[]"};
    std::size_t total = 0;
    for (std::size_t i = 0; i < builtin_widget_kind_count; ++i) {
        auto name = widget_kind_wire_name(static_cast<WidgetKindTag>(i));
        auto rows = widget_prop_schema(name);
        ASSERT_TRUE(rows) << name;
        total += rows->size();
        for (const auto& row : *rows) {
            EXPECT_TRUE(types.count(row.type)) << name << "." << row.name;
            EXPECT_FALSE(row.description.empty()) << name << "." << row.name;
            if (row.name.substr(0, 2) == "on") {
                EXPECT_EQ(row.type, "string") << row.name;
            }
        }
    }
    EXPECT_EQ(total + widget_prop_schema("textInput")->size(), 134u);
}

TEST(WidgetPropReaders, KindsAreNeverConverted) {
    WidgetProps props;
    props.set("count", std::uint32_t{3});
    props.set("columns", 4.0f);
    props.set("flag", std::string("true"));
    props.set("title", std::string("Hi"));
    props.set("pos", std::array<float, 2>{1, 2});
    props.set("margin", std::array<float, 4>{1, 2, 3, 4});
    props.set("visible", false);

    EXPECT_FALSE(widget_prop_number(props, "count"));
    EXPECT_EQ(widget_prop_u32(props, "count"), 3u);
    EXPECT_EQ(grid_columns(props), 0u);
    EXPECT_TRUE(widget_prop_bool(props, "flag", true));
    EXPECT_FALSE(widget_prop_bool_opt(props, "flag"));
    EXPECT_EQ(widget_prop_str(props, "title"), "Hi");
    EXPECT_EQ(widget_prop_str_or(props, "missing", "dflt"), "dflt");
    EXPECT_EQ(widget_prop_str_or(props, "count", "dflt"), "dflt");
    EXPECT_EQ(widget_prop_vec2(props, "pos"), (std::array<float, 2>{1, 2}));
    EXPECT_FALSE(widget_prop_vec2(props, "margin"));
    EXPECT_EQ(window_margin(props), (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(widget_visible(props));
    EXPECT_TRUE(widget_visible(WidgetProps{}));
    EXPECT_EQ(rich_text_segments(props), nullptr);
    EXPECT_EQ(widget_prop_table(props, "title"), nullptr);

    props.set("columns", std::uint32_t{4});
    EXPECT_EQ(grid_columns(props), 4u);
    props.set("segments", Boxed<std::vector<RichTextSegment>>(
                              std::vector<RichTextSegment>{{"hi", "#ff0000", true, false}}));
    ASSERT_NE(rich_text_segments(props), nullptr);
    EXPECT_EQ(rich_text_segments(props)->front().color, "#ff0000");
}

TEST(WidgetPropReaders, CallbackIdsFallBackToWidgetId) {
    Widget button;
    button.id = "save";
    EXPECT_EQ(click_callback_id(button), "save");
    button.props.set("onClick", 7.0f);
    EXPECT_EQ(click_callback_id(button), "save");
    button.props.set("onClick", std::string("cb_save"));
    EXPECT_EQ(click_callback_id(button), "cb_save");
    EXPECT_EQ(change_callback_id(button), "save");
}

}  // namespace
}  // namespace vorn::ui_protocol
