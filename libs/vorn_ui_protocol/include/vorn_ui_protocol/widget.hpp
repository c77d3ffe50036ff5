#pragma once
// The widget tree of one UI screen: plain owned values without parent links. A node's place in
// the tree is its path of child indices from the root.

#include "vorn_ui_protocol/boxed.hpp"
#include "vorn_ui_protocol/flat_string_map.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vorn::ui_protocol {

enum class WidgetKindTag : std::uint8_t {
    Label,
    Button,
    Image,
    Svg,
    Viewport,
    Terminal,
    Slider,
    Checkbox,
    TextInput,
    Horizontal,
    Vertical,
    Grid,
    Spacer,
    Split,
    DatePicker,
    Modal,
    Popup,
    Scene,
    Panel,
    Window,
    ScrollArea,
    Collapsible,
    Table,
    TopPanel,
    BottomPanel,
    LeftPanel,
    RightPanel,
    CentralPanel,
    Anchor,
    Area,
    ColorPicker,
    Canvas,
    RichText,
    DockArea,
    DockPanel,
    Custom,
};

inline constexpr std::size_t builtin_widget_kind_count = 35;

struct WidgetKind {
    WidgetKindTag tag = WidgetKindTag::Label;
    // The type string of a Custom kind; empty for the built-in kinds.
    std::string custom;

    // Exact, case-sensitive match against the wire names; "textInput" also names TextInput.
    // Any other text becomes Custom carrying it.
    static WidgetKind from_type_string(std::string_view type);
    static WidgetKind builtin(WidgetKindTag tag) { return WidgetKind{tag, {}}; }

    // What scripts write ("label", "input", ...); a Custom kind's own string.
    std::string_view name() const;
    // The JSON tag and log name ("Label", "TextInput", ..., "Custom").
    std::string_view variant_name() const;
    bool is_custom() const { return tag == WidgetKindTag::Custom; }

    friend bool operator==(const WidgetKind&, const WidgetKind&) = default;
};

// Wire name of a built-in kind; empty for Custom.
std::string_view widget_kind_wire_name(WidgetKindTag tag);

struct StyleColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const StyleColor&, const StyleColor&) = default;
};

struct ShadowDef {
    std::array<float, 2> offset{0, 0};
    float blur = 0;
    float spread = 0;
    StyleColor color{0, 0, 0, 255};
    bool inset = false;
    friend bool operator==(const ShadowDef&, const ShadowDef&) = default;
};

using StyleVec2 = std::array<float, 2>;
using StyleVec4 = std::array<float, 4>;

// Alternatives in the order Color, Number, String, Vec2, Vec4, Bool, Shadow.
using StyleValue =
    std::variant<StyleColor, float, std::string, StyleVec2, StyleVec4, bool, ShadowDef>;

using StyleProps = FlatStringMap<StyleValue>;

struct Easing {
    enum class Kind : std::uint8_t { Linear, Ease, EaseIn, EaseOut, EaseInOut, CubicBezier, Steps };
    Kind kind = Kind::Linear;
    // x1, y1, x2, y2 of a CubicBezier.
    std::array<float, 4> bezier{0, 0, 1, 1};
    // Step count of Steps, and whether each step holds until its end (true) or jumps at its start.
    std::uint32_t steps = 1;
    bool jump_at_end = true;

    static Easing cubic_bezier(float x1, float y1, float x2, float y2) {
        return Easing{Kind::CubicBezier, {x1, y1, x2, y2}, 1, true};
    }
    static Easing make_steps(std::uint32_t count, bool at_end) {
        return Easing{Kind::Steps, {0, 0, 1, 1}, count, at_end};
    }
    // Eased progress; t is clamped to [0, 1] first.
    float evaluate(float t) const;
    friend bool operator==(const Easing&, const Easing&) = default;
};

struct TransitionEntry {
    std::string property;
    float duration_s = 0;
    Easing easing;
    float delay_s = 0;
    friend bool operator==(const TransitionEntry&, const TransitionEntry&) = default;
};

struct TransitionSpec {
    std::vector<TransitionEntry> entries;
    friend bool operator==(const TransitionSpec&, const TransitionSpec&) = default;
};

enum class AnimationDirection : std::uint8_t { Normal, Reverse, Alternate, AlternateReverse };
enum class AnimationFill : std::uint8_t { None, Forwards, Backwards, Both };

struct AnimationSpec;

struct Style {
    StyleProps properties;
    FlatStringMap<Boxed<Style>> states;
    std::optional<TransitionSpec> transition;
    std::optional<Boxed<AnimationSpec>> animation;

    // Stores a property, replacing any value under the same name.
    void set(std::string key, StyleValue value) {
        properties.insert_or_assign(std::move(key), std::move(value));
    }
    friend bool operator==(const Style&, const Style&);
};

struct Keyframe {
    float offset = 0;
    Style style;
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct AnimationSpec {
    std::vector<Keyframe> keyframes;
    float duration_s = 0;
    Easing easing;
    float delay_s = 0;
    // Positive infinity runs without end.
    float iterations = 1;
    AnimationDirection direction = AnimationDirection::Normal;
    AnimationFill fill = AnimationFill::None;
    float delay_stagger_s = 0;
    friend bool operator==(const AnimationSpec&, const AnimationSpec&) = default;
};

enum class AnchorPosition : std::uint8_t {
    TopLeft,
    TopCenter,
    TopRight,
    LeftCenter,
    Center,
    RightCenter,
    BottomLeft,
    BottomCenter,
    BottomRight,
};

struct CanvasCoord {
    enum class Kind : std::uint8_t { Px, Percent };
    Kind kind = Kind::Px;
    float value = 0;
    static CanvasCoord px(float v) { return {Kind::Px, v}; }
    static CanvasCoord percent(float v) { return {Kind::Percent, v}; }
    // Pixels along an axis whose resolved extent is `extent`.
    float resolve(float extent) const { return kind == Kind::Px ? value : value * extent / 100; }
    friend bool operator==(const CanvasCoord&, const CanvasCoord&) = default;
};

struct CanvasPoint {
    CanvasCoord x, y;
    friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

namespace canvas {

struct Line {
    CanvasPoint a, b;
    std::string color;
    std::optional<float> width;
    friend bool operator==(const Line&, const Line&) = default;
};
struct Bezier {
    CanvasPoint p0, p1, p2, p3;
    std::string color;
    std::optional<float> width;
    friend bool operator==(const Bezier&, const Bezier&) = default;
};
struct Polyline {
    std::vector<CanvasPoint> points;
    std::string color;
    std::optional<float> width;
    friend bool operator==(const Polyline&, const Polyline&) = default;
};
struct Rect {
    CanvasPoint min, max;
    std::optional<std::string> fill, stroke;
    std::optional<float> width, rounding;
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct Circle {
    CanvasPoint center;
    float radius = 0;
    std::optional<std::string> fill, stroke;
    std::optional<float> width;
    friend bool operator==(const Circle&, const Circle&) = default;
};
struct Text {
    CanvasPoint pos;
    std::string text;
    std::string color;
    std::optional<float> font_size;
    std::optional<std::string> font, align;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Polygon {
    std::vector<CanvasPoint> points;
    std::optional<std::string> fill, stroke;
    std::optional<float> width;
    friend bool operator==(const Polygon&, const Polygon&) = default;
};
struct GradientPolyline {
    std::vector<CanvasPoint> points;
    // One colour per point.
    std::vector<std::string> colors;
    std::optional<float> width;
    friend bool operator==(const GradientPolyline&, const GradientPolyline&) = default;
};

}  // namespace canvas

using CanvasCommand =
    std::variant<canvas::Line, canvas::Bezier, canvas::Polyline, canvas::Rect, canvas::Circle,
                 canvas::Text, canvas::Polygon, canvas::GradientPolyline>;

// "line", "bezier", "polyline", "rect", "circle", "text", "polygon", "gradientPolyline".
std::string_view canvas_command_kind(const CanvasCommand& command);

struct CanvasSpec {
    // Painted in list order.
    std::vector<CanvasCommand> commands;
    friend bool operator==(const CanvasSpec&, const CanvasSpec&) = default;
};

struct DialogueOption {
    std::string text;
    std::optional<std::string> on_select;
    bool enabled = true;
    std::optional<std::string> callback;
    friend bool operator==(const DialogueOption&, const DialogueOption&) = default;
};

struct HotbarSlot {
    std::optional<std::string> icon;
    std::uint32_t count = 0;
    std::optional<std::string> tooltip;
    std::optional<std::string> on_use;
    std::optional<std::string> label;
    std::optional<std::string> callback;
    std::optional<float> cooldown;
    friend bool operator==(const HotbarSlot&, const HotbarSlot&) = default;
};

struct RichTextSegment {
    std::string text;
    // "#rrggbb" or "#rrggbbaa"; empty means the renderer's default colour.
    std::string color;
    bool italic = false;
    bool monospace = false;
    friend bool operator==(const RichTextSegment&, const RichTextSegment&) = default;
};

// Alternatives in the order String, F32, Bool, U32, F32Array, F32x2, F32x4, StringArray, Usize,
// DialogueOptions, HotbarSlots, Canvas, RichText, Anchor.
using WidgetPropValue =
    std::variant<std::string, float, bool, std::uint32_t, std::vector<float>, std::array<float, 2>,
                 std::array<float, 4>, std::vector<std::string>, std::uint64_t,
                 std::vector<DialogueOption>, std::vector<HotbarSlot>, Boxed<CanvasSpec>,
                 Boxed<std::vector<RichTextSegment>>, AnchorPosition>;

struct WidgetProps {
    FlatStringMap<WidgetPropValue> values;

    void set(std::string key, WidgetPropValue value) {
        values.insert_or_assign(std::move(key), std::move(value));
    }
    friend bool operator==(const WidgetProps&, const WidgetProps&) = default;
};

struct Widget {
    std::string id;
    WidgetKind widget_type;
    std::vector<std::string> classes;
    Style inline_style;
    std::vector<Widget> children;
    WidgetProps props;
    // The type string as written, only when it named no built-in kind.
    std::optional<std::string> raw_type_str;
    // Top-level placement keys that the script put inside props, in the order found.
    std::vector<std::string> mismatched_top_level_keys;
    // The anchor string as written, only when it names no known anchor position.
    std::optional<std::string> raw_anchor_str;

    friend bool operator==(const Widget&, const Widget&);
};

// What a decoder kept of the source it wrote a tree from, so that decoding into the same tree
// again rewrites only the widgets whose source changed. Opaque here, and no part of the tree's
// value: it describes the one tree it was written with, so a copy starts without one.
class DecoderMemo {
  public:
    DecoderMemo() = default;
    DecoderMemo(const DecoderMemo&) noexcept {}
    DecoderMemo(DecoderMemo&&) noexcept = default;
    DecoderMemo& operator=(const DecoderMemo&) noexcept {
        data.reset();
        return *this;
    }
    DecoderMemo& operator=(DecoderMemo&&) noexcept = default;

    std::shared_ptr<void> data;
};

struct WidgetTree {
    Widget root;
    // A tree changed after its decode must not be decoded into again with its memo.
    DecoderMemo decoder_memo;
    friend bool operator==(const WidgetTree& a, const WidgetTree& b) { return a.root == b.root; }
};

}  // namespace vorn::ui_protocol
