/*
 * Checks the JSON text written for widget trees, single widgets and styles. Results are compared
 * as strings, so field order, number format and the choice between null and an omitted field are
 * all fixed by these tests. The first test uses the indented tree form; the others ask for the
 * one-line form and go through tables of named cases. A property value is wrapped in an object
 * whose single key names its type, which keeps a 32-bit integer apart from a 64-bit one or a
 * float.
 */
#include "vorn_ui_protocol/tree_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorn::ui_protocol {
namespace {

// Sets only the id and the kind. The original type text is not recorded in raw_type_str, so a case
// that expects it in the output has to fill it in.
Widget widget(std::string id, std::string_view type) {
    Widget w;
    w.id = std::move(id);
    w.widget_type = WidgetKind::from_type_string(type);
    return w;
}

TEST(TreeJson, AVerticalRootWithALabelWritesEveryRecordInFieldOrder) {
    WidgetTree tree;
    tree.root = widget("main", "vertical");
    tree.root.inline_style.set("gap", 8.0f);
    Widget title = widget("title", "label");
    title.classes = {"heading"};
    title.props.set("text", std::string("Hello"));
    // The label must be complete before this line, because its content is moved into the tree.
    tree.root.children.push_back(std::move(title));
    // Empty classes, children and properties are still written, while unset transitions, states
    // and raw fields do not appear. Whole floats keep a decimal point, as in 8.0.
    EXPECT_EQ(widget_tree_to_json(tree),
              R"({
  "root": {
    "id": "main",
    "widget_type": "Vertical",
    "classes": [],
    "inline_style": {
      "properties": {
        "gap": {
          "Number": 8.0
        }
      }
    },
    "children": [
      {
        "id": "title",
        "widget_type": "Label",
        "classes": [
          "heading"
        ],
        "inline_style": {
          "properties": {}
        },
        "children": [],
        "props": {
          "values": {
            "text": {
              "String": "Hello"
            }
          }
        }
      }
    ],
    "props": {
      "values": {}
    }
  }
})");
}

TEST(TreeJson, WidgetFormsAndTheFieldsWrittenOnlyWhenPresent) {
    struct Case {
        const char* name;
        Widget widget;
        const char* json;
    };
    // An unknown type name becomes a custom kind, written as an object that carries the name
    // instead of a plain string.
    Widget custom = widget("g", "fancyGauge");
    custom.raw_type_str = "fancyGauge";
    Widget input = widget("i", "textInput");
    input.mismatched_top_level_keys = {"width"};
    input.raw_anchor_str = "middle";
    const Case cases[] = {
        {"custom kind", custom,
         R"({"id":"g","widget_type":{"Custom":"fancyGauge"},"classes":[],)"
         R"("inline_style":{"properties":{}},"children":[],"props":{"values":{}},)"
         R"("raw_type_str":"fancyGauge"})"},
        {"text input with kept keys", input,
         R"({"id":"i","widget_type":"TextInput","classes":[],"inline_style":{"properties":{}},)"
         R"("children":[],"props":{"values":{}},"mismatched_top_level_keys":["width"],)"
         R"("raw_anchor_str":"middle"})"},
    };
    // An indent of -1 asks for output on one line without blanks.
    for (const auto& c : cases)
        EXPECT_EQ(widget_to_json(c.widget, -1), c.json) << c.name;
}

TEST(TreeJson, StylesWriteTransitionsAnimationsAndStatesOnlyWhenSet) {
    struct Case {
        const char* name;
        Style style;
        const char* json;
    };
    Style colour;
    colour.set("color", StyleColor{1, 2, 3, 4});
    Style shadow;
    // The spread of 0.1f must come out as 0.1, not as the longer digits seen when the float is
    // widened to a double. Inside a shadow the colour is an array, unlike the r, g, b, a object of
    // a colour property.
    shadow.set("boxShadow", ShadowDef{{1.5f, 2}, 4, 0.1f, {0, 0, 0, 128}, true});
    Style vectors;
    vectors.set("padding", StyleVec4{1, 2, 3, 4});
    Style hovered;
    hovered.states.emplace("hover", Boxed<Style>(vectors));
    Style transition;
    transition.transition =
        TransitionSpec{{{"opacity", 0.25f, Easing::cubic_bezier(0.1f, 0, 0.2f, 1), 0}}};
    Style endless;
    AnimationSpec spin;
    spin.keyframes = {Keyframe{0.5f, Style{}}};
    spin.duration_s = 2;
    spin.easing = Easing::make_steps(1, true);
    // JSON has no number for infinity, so an endless animation is written with null iterations.
    spin.iterations = std::numeric_limits<float>::infinity();
    spin.direction = AnimationDirection::AlternateReverse;
    spin.fill = AnimationFill::Both;
    endless.animation = Boxed<AnimationSpec>(spin);
    const Case cases[] = {
        {"empty", Style{}, R"({"properties":{}})"},
        {"colour", colour, R"({"properties":{"color":{"Color":{"r":1,"g":2,"b":3,"a":4}}}})"},
        {"shadow", shadow,
         R"({"properties":{"boxShadow":{"Shadow":{"offset":[1.5,2.0],"blur":4.0,"spread":0.1,)"
         R"("color":[0,0,0,128],"inset":true}}}})"},
        {"state", hovered,
         R"({"properties":{},"states":{"hover":{"properties":{"padding":{"Vec4":[1.0,2.0,3.0,4.0]}}}}})"},
        {"transition", transition,
         R"({"properties":{},"transition":{"entries":[{"property":"opacity","duration_s":0.25,)"
         R"("easing":{"CubicBezier":[0.1,0.0,0.2,1.0]},"delay_s":0.0}]}})"},
        {"endless animation", endless,
         R"({"properties":{},"animation":{"keyframes":[{"offset":0.5,"style":{"properties":{}}}],)"
         R"("duration_s":2.0,"easing":{"Steps":[1,true]},"delay_s":0.0,"iterations":null,)"
         R"("direction":"AlternateReverse","fill":"Both","delay_stagger_s":0.0}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(style_to_json(c.style, -1), c.json) << c.name;
}

TEST(TreeJson, PropValuesCanvasCommandsAndPoints) {
    struct Case {
        const char* name;
        WidgetPropValue value;
        const char* json;
    };
    CanvasSpec canvas;
    canvas.commands.push_back(canvas::Rect{{CanvasCoord::percent(50), CanvasCoord::px(12)},
                                           {CanvasCoord::px(1), CanvasCoord::percent(12.5f)}});
    // The unset option between the font size and the alignment is left out of the command, whereas
    // the dialogue and hotbar records below write null for unset fields.
    canvas.commands.push_back(canvas::Text{
        {CanvasCoord::px(0), CanvasCoord::px(0)}, "hi", "#fff", 14.0f, std::nullopt, "center"});
    // The C++ type of the value selects the tag, so the literals are typed on purpose: 7 is built
    // as a 32-bit integer, and 1 shifted by 40 needs 64 bits. NaN becomes null inside its tag, and
    // pixel coordinates are numbers while percentages are strings.
    const Case cases[] = {
        {"f32", 0.1f, R"({"F32":0.1})"},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), R"({"F32":null})"},
        {"u32", std::uint32_t{7}, R"({"U32":7})"},
        {"usize", std::uint64_t{1} << 40, R"({"Usize":1099511627776})"},
        {"pair", std::array<float, 2>{1, 2}, R"({"F32x2":[1.0,2.0]})"},
        {"strings", std::vector<std::string>{"a", "b\"c"}, R"({"StringArray":["a","b\"c"]})"},
        {"anchor", AnchorPosition::BottomRight, R"({"Anchor":"BottomRight"})"},
        {"dialogue", std::vector<DialogueOption>{{"Go", "cb1", true, std::nullopt}},
         R"({"DialogueOptions":[{"text":"Go","on_select":"cb1","enabled":true,"callback":null}]})"},
        {"hotbar", std::vector<HotbarSlot>{{std::nullopt, 3}},
         R"({"HotbarSlots":[{"icon":null,"count":3,"tooltip":null,"on_use":null,"label":null,)"
         R"("callback":null,"cooldown":null}]})"},
        {"rich text",
         Boxed<std::vector<RichTextSegment>>(std::vector<RichTextSegment>{{"x", "#ff0000", true}}),
         R"({"RichText":[{"text":"x","color":"#ff0000","italic":true,"monospace":false}]})"},
        {"canvas", Boxed<CanvasSpec>(canvas),
         R"({"Canvas":{"commands":[{"kind":"rect","min":["50%",12.0],"max":[1.0,"12.5%"]},)"
         R"({"kind":"text","pos":[0.0,0.0],"text":"hi","color":"#fff","fontSize":14.0,)"
         R"("align":"center"}]}})"},
    };
    for (const auto& c : cases) {
        Widget w = widget("w", "label");
        w.props.set("v", c.value);
        const std::string json = widget_to_json(w, -1);
        const std::string marker = R"("props":{"values":{"v":)";
        const auto at = json.find(marker);
        // A missing marker must end the test here, since npos would wrap around in the sums below
        // and select unrelated text.
        ASSERT_NE(at, std::string::npos) << c.name << ": " << json;
        // Cuts out the value alone. The 3 stands for the braces closing "values", "props" and the
        // widget, which works only while "props" is the last field written; a widget with raw
        // fields set would break this.
        EXPECT_EQ(json.substr(at + marker.size(), json.size() - at - marker.size() - 3), c.json)
            << c.name;
    }
}

}  // namespace
}  // namespace vorn::ui_protocol
