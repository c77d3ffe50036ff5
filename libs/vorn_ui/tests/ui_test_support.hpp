#pragma once
// Widget trees built in place and frames run with a fixed clock, for the UI's tests.

#include "vorn_ui/game_ui.hpp"

#include <gui/shape.hpp>
#include <vorn_ui_protocol/colors.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorn::ui::test_support {

namespace up = ui_protocol;

inline up::Widget widget(std::string type, std::string id, up::StyleProps style = {},
                         std::vector<up::Widget> children = {}) {
    up::Widget w;
    w.widget_type = up::WidgetKind::from_type_string(type);
    w.id = std::move(id);
    w.inline_style.properties = std::move(style);
    w.children = std::move(children);
    return w;
}

inline up::StyleValue colour(const char* text) {
    return *up::parse_css_color(text);
}

struct Frame {
    UiFrameOutput output;
    std::vector<gui::ClippedPrimitive> primitives;
};

inline Frame frame(GameUI& ui, double now) {
    Frame f;
    f.output = ui.run_ui_frame(now);
    ui.end_frame(f.primitives);
    return f;
}

// Registers the screen `name` with `root`, or replaces its tree when it is registered.
inline void show_tree(GameUI& ui, const std::string& name, up::Widget root) {
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = std::move(root);
    if (ui.lua_ui().screens().contains(name))
        ui.update_screen(name, tree);
    else
        ui.register_screen(name, tree, std::nullopt);
}

// The fill of the rect shape painted exactly over `rect`.
inline std::optional<gui::Color32> fill_at(const GameUI& ui, const gui::Rect& rect) {
    std::optional<gui::Color32> found;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
            if (r->rect == rect && r->blur_width == 0 && !r->fill.is_transparent()) found = r->fill;
    return found;
}

}  // namespace vorn::ui::test_support
