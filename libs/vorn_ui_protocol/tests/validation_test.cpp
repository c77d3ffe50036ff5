#include "vorn_ui_protocol/validation.hpp"

#include <gtest/gtest.h>

namespace vorn::ui_protocol {
namespace {

Widget make(std::string type, std::string id = "w") {
    Widget w;
    w.id = std::move(id);
    w.widget_type = WidgetKind::from_type_string(type);
    if (w.widget_type.is_custom()) w.raw_type_str = type;
    return w;
}

std::vector<ValidationIssue> validate(const Widget& root) {
    std::vector<ValidationIssue> issues;
    validate_widget(root, nullptr, "root", "hud", issues);
    return issues;
}

// The issues of a one-widget tree, or of the widget as the only child of `parent_type`.
std::vector<ValidationIssue> issues_of(Widget w, std::string parent_type = "") {
    if (parent_type.empty()) return validate(w);
    Widget parent = make(parent_type, "parent");
    parent.children.push_back(std::move(w));
    auto all = validate(parent);
    std::vector<ValidationIssue> out;
    for (auto& issue : all)
        if (issue.widget_id != "parent") out.push_back(std::move(issue));
    return out;
}

std::vector<std::string> codes(const std::vector<ValidationIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues)
        out.push_back(i.code);
    return out;
}

using Codes = std::vector<std::string>;

TEST(Validation, TypeNestingAndRequiredProps) {
    auto issues = issues_of(make("Label"));
    ASSERT_EQ(codes(issues), Codes{"unknown-widget-type"});
    EXPECT_EQ(issues[0].suggestion, "did you mean 'label'?");
    EXPECT_EQ(issues[0].widget_type, "Label");
    EXPECT_EQ(issues[0].severity, ValidationSeverity::Error);
    EXPECT_EQ(issues[0].screen, "hud");
    EXPECT_EQ(issues[0].message,
              "widget type 'Label' is not a built-in widget kind; the renderer paints it as "
              "`[Unrendered: Label]`");
    issues = issues_of(make("fancyGauge"));
    ASSERT_EQ(codes(issues), Codes{"unknown-widget-type"});
    EXPECT_FALSE(issues[0].suggestion);

    EXPECT_EQ(codes(issues_of(make("window"), "vertical")), Codes{"root-only-widget-nested"});
    EXPECT_TRUE(issues_of(make("window")).empty());

    issues = issues_of(make("label"), "anchor");
    ASSERT_EQ(codes(issues), Codes{"required-wrapper-violation"});
    EXPECT_NE(issues[0].message.find("'anchor' needs a layout-container child"), std::string::npos);
    EXPECT_NE(issues[0].message.find("'label' as a direct child"), std::string::npos);
    EXPECT_TRUE(issues_of(make("vertical"), "anchor").empty());

    issues = issues_of(make("image"));
    ASSERT_EQ(codes(issues), Codes{"required-prop-missing"});
    EXPECT_EQ(issues[0].message, "widget type 'image' requires prop 'src'");
    auto image = make("image");
    image.props.set("src", 3.0f);
    EXPECT_TRUE(issues_of(image).empty());
}

TEST(Validation, PropKeys) {
    struct Case {
        std::string type;
        std::string key;
        Codes expected;
        std::optional<std::string> suggestion;
    };
    for (const auto& c : std::vector<Case>{
             {"button", "tooltp", {"unknown-prop"}, "did you mean 'tooltip'?"},
             {"button", "colour", {"unknown-prop"}, std::nullopt},
             {"button", "ariaLabel", {}, std::nullopt},
             {"button", "role", {}, std::nullopt},
             {"button", "onKey", {}, std::nullopt},
             {"button",
              "padding",
              {"style-key-in-props"},
              "move 'padding' into the widget's `style` table"},
             {"label",
              "color",
              {"style-key-in-props"},
              "move 'color' into the widget's `style` table"},
             {"colorPicker", "color", {}, std::nullopt},
             // A custom kind has no schema: neither check runs for it.
             {"gauge", "padding", {"unknown-widget-type"}, std::nullopt},
         }) {
        auto w = make(c.type);
        w.props.set(c.key, std::string("x"));
        auto issues = issues_of(w);
        EXPECT_EQ(codes(issues), c.expected) << c.type << "." << c.key;
        if (!c.expected.empty() && c.expected[0] != "unknown-widget-type") {
            EXPECT_EQ(issues[0].suggestion, c.suggestion) << c.key;
        }
    }
}

TEST(Validation, AreaAnchorsAndMisplacedKeys) {
    auto area = make("area");
    area.inline_style.set("left", 1.0f);
    area.inline_style.set("top", 2.0f);
    auto issues = issues_of(area);
    ASSERT_EQ(codes(issues), Codes{"area-root-position-style-ignored"});
    EXPECT_EQ(issues[0].message,
              "position style 'left', 'top' on an area root have no effect \u2014 the screen "
              "positions an area root by its `pos` prop, not CSS insets.");
    EXPECT_EQ(codes(issues_of(area, "vertical")), Codes{"root-only-widget-nested"});

    auto window = make("window");
    window.mismatched_top_level_keys = {"pos", "movable"};
    issues = issues_of(window);
    ASSERT_EQ(codes(issues), (Codes{"prop-shape-misplaced", "prop-shape-misplaced"}));
    EXPECT_EQ(issues[1].message.substr(0, 52),
              "'movable' should sit at the top level of the 'window");

    auto anchored = make("window");
    anchored.raw_anchor_str = "topleft";
    issues = issues_of(anchored);
    ASSERT_EQ(codes(issues), Codes{"enum-string-mismatch"});
    EXPECT_EQ(issues[0].suggestion, "did you mean 'TopLeft'?");
    anchored.raw_anchor_str.reset();
    anchored.props.set("anchor", std::string("topLeft"));
    EXPECT_TRUE(issues_of(anchored).empty());
}

TEST(Validation, ColourStyles) {
    struct Case {
        std::string key;
        StyleValue value;
        std::optional<std::string> message;
    };
    for (const auto& c : std::vector<Case>{
             {"color", 12.0f,
              "style.color is the number 12 \u2014 expected a color: a hex string like "
              "'#RRGGBB', an rgb()/rgba() string, or an {r, g, b, a} array"},
             {"colorHover", 0.5f,
              "style.colorHover is the number 0.5 \u2014 expected a color: a hex string like "
              "'#RRGGBB', an rgb()/rgba() string, or an {r, g, b, a} array"},
             {"background", std::string("linear-gradient(red, blue)"), std::nullopt},
             {"color", std::string("linear-gradient(red, blue)"),
              "style.color='linear-gradient(red, blue)' is not a recognised color (expected #RGB "
              "/ #RRGGBB / #RRGGBBAA / rgb(...) / rgba(...) / named, or an {r, g, b, a} array)"},
             {"fillColor", std::string("white"), std::string()},
             {"knobColor", StyleVec2{1, 2}, std::string()},
             {"borderColor", true, std::string()},
             {"color", StyleVec4{1, 0, 0, 1}, std::nullopt},
             {"color", std::string("#fff"), std::nullopt},
             {"notAColourKey", 3.0f, std::nullopt},
         }) {
        auto w = make("label");
        w.inline_style.set(c.key, c.value);
        auto issues = issues_of(w);
        if (!c.message) {
            EXPECT_TRUE(issues.empty()) << c.key;
            continue;
        }
        ASSERT_EQ(codes(issues), Codes{"color-parse-fail"}) << c.key;
        if (!c.message->empty()) {
            EXPECT_EQ(issues[0].message, *c.message);
        }
    }
}

TEST(Validation, CanvasColours) {
    struct Case {
        std::string color;
        Codes expected;
        std::optional<std::string> suggestion;
    };
    for (const auto& c : std::vector<Case>{
             {"#80FFFFFF",
              {"canvas-color-likely-misordered-alpha"},
              "did you mean '#FFFFFF80'? (alpha moved to the end)"},
             {"#FFFFFF80", {}, std::nullopt},
             {"#ff00ffff", {}, std::nullopt},
             {"TRANSPARENT", {}, std::nullopt},
             {"", {}, std::nullopt},
             {"  ", {}, std::nullopt},
             {"nonsense", {"canvas-color-parse-fail"}, std::nullopt},
         }) {
        auto w = make("canvas");
        CanvasSpec spec;
        spec.commands.push_back(canvas::Line{{}, {}, c.color, std::nullopt});
        w.props.set("commands", Boxed<CanvasSpec>(spec));
        auto issues = issues_of(w);
        EXPECT_EQ(codes(issues), c.expected) << c.color;
        if (!issues.empty()) {
            EXPECT_EQ(issues[0].widget_path, "root.props.commands[0]");
            EXPECT_EQ(issues[0].suggestion, c.suggestion);
        }
    }

    // Every colour field of every command kind is checked, in order, under "paint" too.
    auto w = make("panel");
    CanvasSpec spec;
    spec.commands.push_back(canvas::Rect{{}, {}, "bad1", "bad2", std::nullopt, std::nullopt});
    spec.commands.push_back(canvas::GradientPolyline{{}, {"#fff", "bad3"}, std::nullopt});
    spec.commands.push_back(canvas::Circle{{}, 1, std::nullopt, "bad4", std::nullopt});
    w.props.set("paint", Boxed<CanvasSpec>(spec));
    auto issues = issues_of(w);
    ASSERT_EQ(issues.size(), 4u);
    EXPECT_EQ(issues[0].message.substr(0, 28), "canvas command fill='bad1' i");
    EXPECT_EQ(issues[1].message.substr(0, 30), "canvas command stroke='bad2' i");
    EXPECT_EQ(issues[2].message.substr(0, 35), "canvas command colors[1]='bad3' is ");
    EXPECT_EQ(issues[2].widget_path, "root.props.paint[1]");
    EXPECT_EQ(issues[3].widget_path, "root.props.paint[2]");
}

TEST(Validation, PanelHeightsAndShortcuts) {
    auto panel = make("panel");
    panel.inline_style.set("minHeight", 100.0f);
    panel.inline_style.set("maxHeight", std::string("200"));
    auto issues = issues_of(panel);
    ASSERT_EQ(codes(issues), Codes{"conflicting-style-constraints"});
    EXPECT_EQ(issues[0].message.substr(0, 41), "panel has minHeight=100 and maxHeight=200");
    panel.inline_style.set("maxHeight", 100.0f);
    EXPECT_TRUE(issues_of(panel).empty());

    auto button = make("button");
    button.props.set("shortcut", std::string("Ctrl+Sx"));
    issues = issues_of(button);
    ASSERT_EQ(codes(issues), Codes{"shortcut-parse-fail"});
    EXPECT_EQ(issues[0].suggestion, "did you mean 'Ctrl+S'?");
    EXPECT_EQ(issues[0].message,
              "shortcut 'Ctrl+Sx' is not a valid spec \u2014 shortcut 'Ctrl+Sx': unknown key name "
              "'Sx'. The renderer ignores malformed shortcuts silently.");
}

TEST(Validation, DepthFirstPreOrderPaths) {
    auto root = make("Vertical", "r");
    auto child = make("vertical", "c");
    child.children.push_back(make("vertical", "g0"));
    child.children.push_back(make("image", "g1"));
    root.children.push_back(child);
    root.children.push_back(make("slider", "c1"));
    auto issues = validate(root);
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].widget_path, "root");
    EXPECT_EQ(issues[1].widget_path, "root.children[0].children[1]");
    EXPECT_EQ(issues[1].widget_id, "g1");
    EXPECT_EQ(issues[2].widget_path, "root.children[1]");

    // A very deep chain must not exhaust the stack.
    Widget deep = make("vertical");
    for (int i = 0; i < 20000; ++i) {
        Widget parent = make("vertical");
        parent.children.push_back(std::move(deep));
        deep = std::move(parent);
    }
    EXPECT_TRUE(validate(deep).empty());
    // Tear down iteratively as well.
    while (!deep.children.empty()) {
        Widget next = std::move(deep.children.front());
        deep = std::move(next);
    }
}

TEST(Shortcut, Parse) {
    using SK = ShortcutKey;
    struct Case {
        std::string_view spec;
        std::optional<Shortcut> ok;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"Ctrl+Shift+P", Shortcut{true, false, true, static_cast<SK>('P' - 'A')}, ""},
             {"ctrl+s", Shortcut{true, false, false, static_cast<SK>('S' - 'A')}, ""},
             {"Option+Meta+F12", Shortcut{true, true, false, static_cast<SK>(36 + 11)}, ""},
             {"Shift+Shift+PgDown", Shortcut{false, false, true, SK::PageDown}, ""},
             {"Cmd+ Down ", Shortcut{true, false, false, SK::ArrowDown}, ""},
             {"7", Shortcut{false, false, false, static_cast<SK>(26 + 7)}, ""},
             {"Ctrl+", std::nullopt, "trailing '+' in shortcut 'Ctrl+'"},
             {"Ctrl + S", std::nullopt,
              "shortcut 'Ctrl + S': unknown modifier 'ctrl ' (expected Ctrl/Cmd/Alt/Shift)"},
             {"Hyper+S", std::nullopt,
              "shortcut 'Hyper+S': unknown modifier 'hyper' (expected Ctrl/Cmd/Alt/Shift)"},
             {"Ctrl+Foo", std::nullopt, "shortcut 'Ctrl+Foo': unknown key name 'Foo'"},
             {"enter", std::nullopt, "shortcut 'enter': unknown key name 'enter'"},
             {"F25", std::nullopt, "shortcut 'F25': unknown key name 'F25'"},
             {"F01", std::nullopt, "shortcut 'F01': unknown key name 'F01'"},
             {"   ", std::nullopt, "empty shortcut spec"},
             // The shortcut text is trimmed first, so a blank key is a trailing "+".
             {"Ctrl+ ", std::nullopt, "trailing '+' in shortcut 'Ctrl+ '"},
             {"Ctrl++S", std::nullopt, "empty modifier segment in shortcut 'Ctrl++S'"},
         }) {
        auto parsed = parse_shortcut(c.spec);
        if (c.ok) {
            ASSERT_TRUE(parsed) << c.spec << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.ok) << c.spec;
        } else {
            ASSERT_FALSE(parsed) << c.spec;
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(Levenshtein, Distances) {
    EXPECT_EQ(levenshtein_distance("", "abc"), 3u);
    EXPECT_EQ(levenshtein_distance("abc", ""), 3u);
    EXPECT_EQ(levenshtein_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(levenshtein_distance("Label", "label"), 1u);
    // Counted over characters, not bytes.
    EXPECT_EQ(levenshtein_distance("\xc3\xa9t\xc3\xa9", "ete"), 2u);
}

}  // namespace
}  // namespace vorn::ui_protocol
