// The widgets that show pictures: images, svgs, viewports of render targets, screen shader and
// backdrop fills, and the canvas a script paints and hears the pointer on.

#include "screen_pass.hpp"

#include "canvas_paint.hpp"

#include <vorn_ui_protocol/props.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::ui {

// The image's texture by the fit of its style; while the source loads, or after it failed,
// a placeholder naming it.
void ScreenPass::paint_image(gui::Painter& painter, const up::Widget& w, const up::StyleProps& s,
                             const gui::Rect& rect) {
    const auto src = up::widget_prop_str(w.props, "src");
    const auto grey = [](int v) { return gui::Color32::from_unmultiplied(v, v, v, 255); };
    // Without a source there is no name to show, so the box stays without text.
    if (!src) {
        painter.rect_filled(rect, gui::CornerRadius::same(4), grey(60));
        return;
    }
    // A texture that is found is drawn even if its source is also listed as failed.
    if (const UiTexture* found = media ? media->find(*src) : nullptr) {
        paint_texture_fit(painter, found->id, rect, found->size,
                          up::style_background_fit(s).value_or("stretch"),
                          up::style_background_slice(s));
        return;
    }
    // With no media at all, a source counts as loading and not as failed.
    const bool failed = media && media->failed_sources.contains(std::string(*src));
    painter.rect_filled(rect, gui::CornerRadius::same(4),
                        failed ? gui::Color32::from_unmultiplied(70, 40, 40, 255) : grey(60));
    centred_text(painter, rect,
                 failed ? fmt::format("[failed {}]", *src) : fmt::format("[loading {}]", *src),
                 failed ? gui::Color32::from_unmultiplied(230, 150, 150, 255) : grey(160));
}

// A screen shader's live target as the fill, once the engine handed it over as "bg:" and
// the shader's name.
void ScreenPass::paint_background_shader(gui::Painter& painter, const up::StyleProps& s,
                                         const gui::Rect& rect) {
    const auto shader = up::style_background_shader(s);
    if (!shader || shader->empty() || !media) return;
    // Looks in `named` directly rather than through find(), so only the exact key counts: shader
    // "glow" needs "bg:glow" and cannot pick up an asset or image by accident. Until that entry
    // exists nothing is painted.
    auto found = media->named.find("bg:" + std::string(*shader));
    if (found == media->named.end()) return;
    painter.image(found->second.id, rect, {0, 0, 1, 1},
                  gui::Color32::from_unmultiplied(255, 255, 255, 255));
}

// The render target registered under `renderTarget`, or a box saying it is missing; where it
// was drawn is kept for the frame's readers.
void ScreenPass::paint_viewport(gui::Painter& painter, const up::Widget& w, const gui::Rect& rect,
                                bool hovered) {
    // A viewport without the prop shows the target called "main".
    const std::string target(up::widget_prop_str_or(w.props, "renderTarget", "main"));
    const UiTexture* found = nullptr;
    if (media)
        if (auto it = media->named.find(target); it != media->named.end()) found = &it->second;
    if (found) {
        painter.image(found->id, rect, {0, 0, 1, 1},
                      gui::Color32::from_unmultiplied(255, 255, 255, 255));
    } else {
        painter.rect_filled(rect, gui::CornerRadius::same(4),
                            gui::Color32::from_unmultiplied(20, 20, 20, 255));
        centred_text(painter, rect, "render target missing",
                     gui::Color32::from_unmultiplied(160, 160, 160, 255));
    }
    // Recorded even when the target is missing and only the box was painted. Entries are keyed by
    // widget id, so a second viewport with the same id replaces the first.
    if (media) media->viewports[w.id] = {w.id, target, rect, hovered};
}

// Text at size 14 in the middle of `rect`.
void ScreenPass::centred_text(gui::Painter& painter, const gui::Rect& rect, std::string text,
                              gui::Color32 colour) {
    gui::TextFormat format;
    format.size = 14;
    format.color = colour;
    // The infinite width turns wrapping off, so the text stays one line whose measured size can be
    // centred.
    auto galley = ctx.fonts()->layout_text(
        std::move(text), format, std::numeric_limits<float>::infinity(), ctx.pixels_per_point());
    // The size is taken before the galley is moved into the painter call below.
    const gui::Size size = galley->size();
    painter.galley(
        {rect.x + (rect.width - size.width) / 2, rect.y + (rect.height - size.height) / 2},
        std::move(galley));
}

// Inline markup rasterised at the widget's size in pixels with `currentColor` bound to the
// style colour; a texture asset named by `src` drawn like an image, or nothing.
void ScreenPass::paint_svg(gui::Painter& painter, const up::Widget& w, const up::StyleProps& s,
                           const gui::Rect& rect) {
    if (!media) return;
    const auto markup = up::widget_prop_str(w.props, "svg");
    // Inline markup wins over `src`, which is looked at only when there is no `svg` prop. A `src`
    // that finds no texture paints nothing, unlike an image's placeholder.
    if (!markup) {
        if (auto src = up::widget_prop_str(w.props, "src"))
            if (const UiTexture* found = media->find(*src))
                paint_texture_fit(painter, found->id, rect, found->size,
                                  up::style_background_fit(s).value_or("contain"), std::nullopt);
        return;
    }
    const up::StyleColor c = style_color(s, "color").value_or(up::StyleColor{20, 20, 20, 255});
    // Alpha is left out of the text that replaces `currentColor`: red 255, green 128, blue 0
    // becomes "#ff8000" whatever the opacity. The default of 20 for each channel gives "#141414".
    const std::string colour = fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
    // The first one present decides: the `fit` prop, then `preserveAspectRatio`, then the style's
    // objectFit, and "meet" when all three are missing.
    auto fit = up::widget_prop_str(w.props, "fit");
    if (!fit) fit = up::widget_prop_str(w.props, "preserveAspectRatio");
    if (!fit) fit = style_string(s, "objectFit");
    const float ppp = std::max(ctx.pixels_per_point(), 0.1f);
    const auto side = [&](float points) {
        // Converts points to whole pixels, so 24 points at 1.5 pixels per point gives 36. A value
        // that is not finite becomes 1, because clamp would let NaN through and converting NaN to
        // an integer is undefined.
        const float px = std::round(ppp * points);
        return std::uint32_t(std::isfinite(px) ? std::clamp(px, 1.0f, 4096.0f) : 1.0f);
    };
    // The size in pixels is part of the cache key, so a resized widget gets a fresh raster instead
    // of a scaled one. The pointer is used at once, before another svg can trigger a clearing of
    // the cache.
    const SvgRaster* raster = svg_raster(*media, *markup, side(rect.width), side(rect.height),
                                         colour, svg_fit_of(fit.value_or("meet")));
    if (raster)
        painter.image(raster->id, rect, {0, 0, 1, 1},
                      gui::Color32::from_unmultiplied(255, 255, 255, 255));
}

// A script-painted rect: its background and drawing list, then what the pointer, the wheel
// and the buttons did on it, each under its own callback prop.
gui::Response ScreenPass::paint_canvas(const Built& b, const up::StyleProps& s,
                                       const gui::Rect& rect, const gui::Id& id,
                                       gui::Painter& painter) {
    const up::Widget& w = *b.widget;
    const gui::Sense sense = gui::Sense::Click | gui::Sense::Drag | gui::Sense::Focus;
    // Interaction is registered before the visibility test below, so a canvas that is clipped away
    // skips its painting but still reports events, such as the end of a drag.
    const gui::Response r = ctx.interact(layer, clip, rect, id, sense);
    const gui::Rect shown = rect.intersect(clip);
    if (shown.width > 0 && shown.height > 0) {
        // `background` is preferred to `backgroundColor`. A colour with all four channels at zero
        // counts as no fill.
        if (auto c = style_color(s, "background") ? style_color(s, "background")
                                                  : style_color(s, "backgroundColor");
            c && (c->r | c->g | c->b | c->a) != 0)
            painter.rect_filled(rect, style_corner_radius(s, 0), to_color32(*c));
        if (const up::CanvasSpec* spec = up::widget_prop_table(w.props, "commands")) {
            // Drawing is cut to the visible part, yet the commands receive the full rect, so their
            // origin does not shift when the canvas is partly scrolled out of view.
            gui::Painter inside = painter.with_clip_rect(shown);
            paint_canvas_commands(inside, rect, spec->commands);
        }
    }
    const gui::InputState& input = ctx.input();
    std::optional<gui::Vec2> local;
    // The position is relative to the canvas's top left corner: a pointer at (130, 70) over a rect
    // at (100, 50) is sent as "30,20". During a drag it may lie outside the rect and even be
    // negative. When the pointer is elsewhere and nothing is in progress, there is no position.
    if (input.pointer_pos &&
        (r.hovered || r.pressed || r.dragged || r.drag_stopped || r.buttons_held != 0))
        local = *input.pointer_pos - rect.min();
    std::optional<PayloadValue> text;
    if (local) text = PayloadValue(fmt::format("{},{}", local->x, local->y));
    const std::string screen_name(screen);
    auto queue = [&](std::string callback, std::optional<PayloadValue> value,
                     std::optional<std::uint8_t> button, InteractionKind kind) {
        out.push_back({std::move(callback), screen_name, std::move(value), button, kind});
    };
    // An empty callback name counts as missing, so the handlers below need only one test.
    auto prop = [&](const char* key) -> std::optional<std::string> {
        auto v = up::widget_prop_str(w.props, key);
        if (!v || v->empty()) return std::nullopt;
        return std::string(*v);
    };
    const gui::Modifiers& mods = input.modifiers;
    // Takes the table by value, so each caller passes its own fields and gets the three modifier
    // flags added as they stand in this input state.
    auto with_modifiers = [&](PayloadValue::Table t) {
        t["shift"] = PayloadValue(mods.shift);
        t["ctrl"] = PayloadValue(mods.command);
        t["alt"] = PayloadValue(mods.alt);
        return PayloadValue(std::move(t));
    };
    // Zero stands in when there is no local position, so the drag and double-click payloads always
    // hold numbers.
    const double x = local ? local->x : 0, y = local ? local->y : 0;
    WidgetResponse& resp = response(w.id);
    if (r.clicked) {
        auto callback = up::widget_prop_str(w.props, "onClick");
        // With no `onClick` prop the widget's id serves as the callback name. An `onClick` that is
        // present but empty queues nothing, though the response below still counts as clicked.
        const std::string name = callback ? std::string(*callback) : w.id;
        // One entry is queued per click, so a click count of 2 gives two calls; a count of 0 still
        // gives one.
        for (int i = 0; i < std::max(1, r.click_count) && !name.empty(); ++i)
            queue(name, text, std::uint8_t(0), InteractionKind::Clicked);
        resp.clicked = true;
        resp.value = text;
    }
    // The button a press or release reports: secondary before middle before primary.
    auto button_of = [](std::uint8_t bits) -> std::optional<std::uint8_t> {
        // Bit 1 is primary, 2 secondary and 4 middle, reported as 0, 1 and 2. Only one button is
        // named per call: with primary and secondary together the bits are 3 and the result is 1.
        if (bits & 2) return std::uint8_t(1);
        if (bits & 4) return std::uint8_t(2);
        if (bits & 1) return std::uint8_t(0);
        return std::nullopt;
    };
    if (auto cb = prop("onPointerDown"); cb && r.buttons_held != 0)
        queue(*cb, text, button_of(r.buttons_held), InteractionKind::Clicked);
    if (auto cb = prop("onPointerUp"); cb && r.buttons_released != 0)
        queue(*cb, text, button_of(r.buttons_released), InteractionKind::Clicked);
    if (auto cb = prop("onPointerMove"); cb && r.hovered)
        queue(*cb, text, std::nullopt, InteractionKind::Hovered);
    // The pass in which the drag stops is included, so the script gets a last call with
    // dragStopped set and can finish its work.
    if (auto cb = prop("onDrag"); cb && (r.dragged || r.drag_stopped))
        queue(*cb,
              with_modifiers({{"x", PayloadValue(x)},
                              {"y", PayloadValue(y)},
                              {"dx", PayloadValue(double(r.drag_delta.x))},
                              {"dy", PayloadValue(double(r.drag_delta.y))},
                              {"dragStarted", PayloadValue(r.drag_started)},
                              {"dragStopped", PayloadValue(r.drag_stopped)}}),
              std::nullopt, InteractionKind::ValueChanged);
    if (auto cb = prop("onDoubleClick"); cb && r.double_clicked)
        queue(*cb, with_modifiers({{"x", PayloadValue(x)}, {"y", PayloadValue(y)}}), std::nullopt,
              InteractionKind::Clicked);
    // Scrolling is reported only while the canvas is hovered. The payload holds the deltas and
    // modifiers but no position.
    if (auto cb = prop("onScroll");
        cb && r.hovered && (input.scroll_delta.x != 0 || input.scroll_delta.y != 0))
        queue(*cb,
              with_modifiers({{"dx", PayloadValue(double(input.scroll_delta.x))},
                              {"dy", PayloadValue(double(input.scroll_delta.y))}}),
              std::nullopt, InteractionKind::ValueChanged);
    // A hover already noted in this response is kept, whereas the value is replaced whenever a
    // position is known. Without one the earlier value stays.
    resp.hovered = resp.hovered || r.hovered;
    if (text) resp.value = text;
    return r;
}

// Frosted glass under the box: the frame's blurred copy for a "blur(" filter, else the texture
// the filter names, showing the part of the screen the box covers.
void ScreenPass::paint_backdrop(gui::Painter& painter, const up::StyleProps& s,
                                const gui::Rect& rect) {
    if (!media) return;
    const auto filter = style_string(s, "backdropFilter");
    if (!filter) return;
    // "blur(" anywhere in the filter selects the shared blurred copy, and the amount inside the
    // brackets is not read here. Any other filter text is used whole as a texture name.
    const std::string name = filter->find("blur(") != std::string_view::npos
                                 ? std::string("backdrop_filtered")
                                 : std::string(*filter);
    const auto found = media->named.find(name);
    if (found == media->named.end()) return;
    const gui::Rect& sr = screen_rect;
    // Sides below 1 are raised to 1, so an empty screen rect cannot cause a division by zero.
    const float w = std::max(sr.width, 1.0f), h = std::max(sr.height, 1.0f);
    // The box's place on the screen becomes its place in the texture, so the picture lines up with
    // what lies behind. On an 800 by 600 screen at the origin, a box at (200, 150) of 400 by 300
    // samples from 0.25, 0.25 with a size of 0.5 by 0.5.
    const gui::Rect uv{(rect.x - sr.x) / w, (rect.y - sr.y) / h, rect.width / w, rect.height / h};
    // A full shape is built instead of calling painter.image as elsewhere, so that the texture can
    // carry the style's corner radius.
    gui::shape::Rect shape;
    shape.rect = rect;
    shape.corner_radius = style_corner_radius(s, 0);
    shape.fill = gui::Color32::white();
    shape.texture = found->second.id;
    shape.uv = uv;
    painter.add(std::move(shape));
}

}  // namespace vorn::ui
