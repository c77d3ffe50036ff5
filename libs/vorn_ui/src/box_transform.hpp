#pragma once
// Transforms and clip polygons of a widget's box, applied after the widget and its subtree have
// painted: their shapes are turned into meshes, cut to the polygon and moved through the
// transform. The GUI itself only draws axis-aligned.

#include <gui/context.hpp>
#include <vorn_ui_protocol/style.hpp>
#include <vorn_ui_protocol/transform.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace vorn::ui {

// What moves a box about its centre: "translate", "rotate", "scale" and the "transform" list,
// in that order (the list's last operation acting first); with `transform_only` just the list.
// A slant (degrees, leaning the top to the right) acts before everything. None when the result
// is the identity or not finite.
std::optional<ui_protocol::Affine2> box_local_transform(const ui_protocol::StyleProps& s,
                                                        const gui::Rect& box, bool transform_only,
                                                        std::optional<float> slant_degrees);

// Whether the style names any of the keys `box_local_transform` reads.
bool style_has_transform(const ui_protocol::StyleProps& s, bool transform_only);

// The "clipPath" polygon placed in the box (percentages of its size, or points from its corner).
std::optional<std::vector<gui::Vec2>> box_clip_path(const ui_protocol::StyleProps& s,
                                                    const gui::Rect& box);
// With "overflow" hidden or clip and a rounded corner: the rounded box as four six-segment arcs.
std::optional<std::vector<gui::Vec2>> box_rounded_clip(const ui_protocol::StyleProps& s,
                                                       const gui::Rect& box);

// Cuts the layer's shapes from `clip_first` on to `polygon`, then moves those from `first` on
// through `transform` (each optional). Shapes become meshes under their old clip rect; callbacks
// are left as they are.
void reshape_layer_shapes(gui::Context& ctx, gui::LayerId layer, std::size_t first,
                          const std::optional<ui_protocol::Affine2>& transform,
                          std::size_t clip_first,
                          const std::optional<std::vector<gui::Vec2>>& polygon);

}  // namespace vorn::ui
