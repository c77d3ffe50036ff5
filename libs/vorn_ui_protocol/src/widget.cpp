#include "vorn_ui_protocol/widget.hpp"

#include <array>

namespace vorn::ui_protocol {

namespace {

struct KindNames {
    std::string_view variant;
    std::string_view wire;
};

constexpr std::array<KindNames, builtin_widget_kind_count> kind_names{{
    {"Label", "label"},
    {"Button", "button"},
    {"Image", "image"},
    {"Svg", "svg"},
    {"Viewport", "viewport"},
    {"Terminal", "terminal"},
    {"Slider", "slider"},
    {"Checkbox", "checkbox"},
    {"TextInput", "input"},
    {"Horizontal", "horizontal"},
    {"Vertical", "vertical"},
    {"Grid", "grid"},
    {"Spacer", "spacer"},
    {"Split", "split"},
    {"DatePicker", "datePicker"},
    {"Modal", "modal"},
    {"Popup", "popup"},
    {"Scene", "scene"},
    {"Panel", "panel"},
    {"Window", "window"},
    {"ScrollArea", "scrollArea"},
    {"Collapsible", "collapsible"},
    {"Table", "table"},
    {"TopPanel", "topPanel"},
    {"BottomPanel", "bottomPanel"},
    {"LeftPanel", "leftPanel"},
    {"RightPanel", "rightPanel"},
    {"CentralPanel", "centralPanel"},
    {"Anchor", "anchor"},
    {"Area", "area"},
    {"ColorPicker", "colorPicker"},
    {"Canvas", "canvas"},
    {"RichText", "richText"},
    {"DockArea", "dockArea"},
    {"DockPanel", "dockPanel"},
}};

}  // namespace

std::string_view widget_kind_wire_name(WidgetKindTag tag) {
    auto index = static_cast<std::size_t>(tag);
    return index < kind_names.size() ? kind_names[index].wire : std::string_view{};
}

WidgetKind WidgetKind::from_type_string(std::string_view type) {
    if (type == "textInput") return builtin(WidgetKindTag::TextInput);
    for (std::size_t i = 0; i < kind_names.size(); ++i)
        if (kind_names[i].wire == type) return builtin(static_cast<WidgetKindTag>(i));
    return WidgetKind{WidgetKindTag::Custom, std::string(type)};
}

std::string_view WidgetKind::name() const {
    return is_custom() ? std::string_view(custom) : widget_kind_wire_name(tag);
}

std::string_view WidgetKind::variant_name() const {
    auto index = static_cast<std::size_t>(tag);
    return index < kind_names.size() ? kind_names[index].variant : std::string_view("Custom");
}

std::string_view canvas_command_kind(const CanvasCommand& command) {
    static constexpr std::array<std::string_view, 8> names{
        "line", "bezier", "polyline", "rect", "circle", "text", "polygon", "gradientPolyline"};
    return names[command.index()];
}

bool operator==(const Style& a, const Style& b) {
    return a.properties == b.properties && a.states == b.states && a.transition == b.transition &&
           a.animation == b.animation;
}

bool operator==(const Widget& a, const Widget& b) {
    return a.id == b.id && a.widget_type == b.widget_type && a.classes == b.classes &&
           a.inline_style == b.inline_style && a.children == b.children && a.props == b.props &&
           a.raw_type_str == b.raw_type_str &&
           a.mismatched_top_level_keys == b.mismatched_top_level_keys &&
           a.raw_anchor_str == b.raw_anchor_str;
}

}  // namespace vorn::ui_protocol
