#pragma once
// The documented properties of each widget kind, and the typed readers through which everything
// reads a widget's props. A value stored under another kind counts as absent: no reader
// converts between kinds.

#include "vorn_ui_protocol/widget.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::ui_protocol {

struct WidgetPropDoc {
    std::string_view name;
    // "string", "number", "boolean", "table", "number[2]", "number[4]" or "string[]".
    std::string_view type;
    std::string_view description;
};

// The rows of a kind given by its wire name (exact case); "textInput" gives the rows of "input".
// None for a name that is no built-in kind.
std::optional<std::vector<WidgetPropDoc>> widget_prop_schema(std::string_view kind_name);

std::optional<std::string_view> widget_prop_str(const WidgetProps& props, std::string_view key);
std::string widget_prop_str_or(const WidgetProps& props, std::string_view key,
                               std::string_view fallback);
std::optional<float> widget_prop_number(const WidgetProps& props, std::string_view key);
std::optional<std::uint32_t> widget_prop_u32(const WidgetProps& props, std::string_view key);
std::uint32_t grid_columns(const WidgetProps& props);
std::optional<bool> widget_prop_bool_opt(const WidgetProps& props, std::string_view key);
bool widget_prop_bool(const WidgetProps& props, std::string_view key, bool fallback);
bool widget_visible(const WidgetProps& props);
std::optional<std::array<float, 2>> widget_prop_vec2(const WidgetProps& props,
                                                     std::string_view key);
// Top, right, bottom, left.
std::optional<std::array<float, 4>> window_margin(const WidgetProps& props);
const std::vector<RichTextSegment>* rich_text_segments(const WidgetProps& props);
const CanvasSpec* widget_prop_table(const WidgetProps& props, std::string_view key);

// The "onClick" (or "onChange") callback id, falling back to the widget's own id.
std::string click_callback_id(const Widget& widget);
std::string change_callback_id(const Widget& widget);

}  // namespace vorn::ui_protocol
