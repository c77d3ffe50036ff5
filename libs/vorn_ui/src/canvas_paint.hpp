#pragma once
// Script drawing lists painted into a widget's rect: points in pixels or percent of the rect,
// colours as CSS text (anything unparsable paints nothing).

#include <gui/painter.hpp>
#include <vorn_ui_protocol/widget.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace vorn::ui {

// Paints the commands in order into `rect` with `painter` (its layer, clip and opacity).
void paint_canvas_commands(gui::Painter& painter, const gui::Rect& rect,
                           const std::vector<ui_protocol::CanvasCommand>& commands);

// Where the anchor named by a text command's align lies in a box of `size`, from its top-left
// corner; unknown names (and none) give the top-left corner.
gui::Vec2 canvas_text_anchor(std::optional<std::string_view> align, gui::Size size);

}  // namespace vorn::ui
