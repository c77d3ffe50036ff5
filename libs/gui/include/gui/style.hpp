#pragma once
// Styles and themes: how widgets look in each state and how far apart they sit. A context holds
// one style by shared reference; a region may copy it and change the copy for its children.

#include "gui/geometry.hpp"
#include "gui/shape.hpp"
#include "gui/text.hpp"

namespace gui {

// How one widget looks in one state.
struct WidgetVisuals {
    Color32 bg_fill;       // the fill of a widget that is filled when active (checkbox box, handle)
    Color32 weak_bg_fill;  // the fill of buttons and frames
    Stroke bg_stroke;      // the outline of the widget's frame
    CornerRadius corner_radius;
    Stroke fg_stroke;     // text and marks
    float expansion = 0;  // the frame grows by this much (hover feedback)
    bool operator==(const WidgetVisuals&) const = default;
};

struct WidgetStates {
    WidgetVisuals noninteractive;  // labels, separators, frames
    WidgetVisuals inactive;        // interactive, but not hovered
    WidgetVisuals hovered;
    WidgetVisuals active;  // pressed or dragged
    WidgetVisuals open;    // a menu or combo that is open
};

struct Visuals {
    bool dark_mode = true;
    WidgetStates widgets;
    Color32 selection_bg;
    Stroke selection_stroke;
    Color32 window_fill, panel_fill, faint_bg_color, extreme_bg_color;
    Color32 hyperlink_color, warn_fg_color, error_fg_color;
    Stroke window_stroke;
    CornerRadius window_corner_radius;
    CornerRadius menu_corner_radius;
    Shadow window_shadow;
    Shadow popup_shadow;
    bool striped = false;  // tables alternate row backgrounds

    // Text that matters less (hints, grips): the text colour halfway to the window's fill.
    Color32 weak_text_color() const;

    static Visuals dark();
    static Visuals light();
};

struct Spacing {
    Vec2 item_spacing{8, 3};
    Vec2 button_padding{4, 1};
    float indent = 18;
    Vec2 interact_size{40, 18};  // minimum size of an interactive widget
    float slider_width = 100;
    float text_edit_width = 280;
    float icon_width = 14;
    float icon_spacing = 4;
    float scroll_bar_width = 10;
    Sides window_margin{6, 6, 6, 6};
    Sides menu_margin{6, 6, 6, 6};
};

struct TextStyles {
    TextFormat body;
    TextFormat heading;
    TextFormat monospace;
    TextFormat button;
    TextFormat small;
    TextStyles();
};

struct Style {
    Spacing spacing;
    Visuals visuals = Visuals::dark();
    TextStyles text;
    float animation_time = 1.0f / 12.0f;  // seconds, of animate_bool

    // The visuals of an interactive widget in its state this pass.
    const WidgetVisuals& interact(bool hovered, bool active, bool enabled = true) const {
        if (!enabled) return visuals.widgets.noninteractive;
        if (active) return visuals.widgets.active;
        if (hovered) return visuals.widgets.hovered;
        return visuals.widgets.inactive;
    }
};

}  // namespace gui
