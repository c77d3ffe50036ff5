#pragma once
// Styles and themes: how widgets look and how far apart they sit. A context holds one style by
// shared reference; a region may copy and change it for its children.

#include "gui/geometry.hpp"

namespace gui {

struct Spacing {
    Vec2 item_spacing{8, 3};
    Vec2 button_padding{4, 1};
    float indent = 18;
    Vec2 interact_size{40, 18};
    float slider_width = 100;
    float text_edit_width = 280;
    float icon_width = 14;
    float scroll_bar_width = 10;
};

struct Style {
    Spacing spacing;
    float animation_time = 1.0f / 12.0f;  // seconds, of animate_bool
};

}  // namespace gui
