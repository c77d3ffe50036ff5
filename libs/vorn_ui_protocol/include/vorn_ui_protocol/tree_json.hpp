#pragma once
// The JSON form of a widget tree, as tools and agents read what a screen shows ("tree.json").
// Write-only: nothing reads it back. Records are objects keyed by field name in field order;
// enumerations are their variant names; maps keep their own (unspecified) order; f32 values are
// written in their shortest round-trip form, NaN and the infinities as null.

#include "vorn_ui_protocol/widget.hpp"

#include <string>

namespace vorn::ui_protocol {

// `indent` spaces per level (the runtime view asks for 2); a negative indent writes one line.
std::string widget_tree_to_json(const WidgetTree& tree, int indent = 2);
std::string widget_to_json(const Widget& widget, int indent = 2);
std::string style_to_json(const Style& style, int indent = 2);

}  // namespace vorn::ui_protocol
