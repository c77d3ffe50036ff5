// One screen's widget tree drawn into a GUI pass. The tree is laid out as a whole first (every
// container is a flex container, leaves report what their content measures), then painted in
// tree order, parents under their children, each widget hit-tested over the rect it got.
// This file holds the pass itself: the responses and records it keeps, the state styles, and
// the painting of each widget by its kind; the kinds' own painters live in the files beside it.

#include "screen_pass.hpp"

#include "box_transform.hpp"
#include "canvas_paint.hpp"
#include "terminal/terminal_widget.hpp"

#include <gui/ui.hpp>
#include <vorn_ui_protocol/props.hpp>
#include <vorn_ui_protocol/transform.hpp>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

// The drawing list any widget may carry, over what the widget painted.
void paint_overlay(const Built& b, const gui::Rect& rect, gui::Painter& painter) {
    if (b.overlay) paint_canvas_commands(painter, rect, b.overlay->commands);
}

}  // namespace

// Where the widget was drawn this pass: the entry an older pass left under the id, written
// over the first time this pass claims it.
WidgetRecord& ScreenPass::record_of(const std::string& id) {
    if (!records) return widgets[id];
    return claim_record(widgets.try_emplace(id).first->second);
}

// The same for a built widget, whose entry a pass over the same map finds again without
// looking the id up.
WidgetRecord& ScreenPass::record_of(const Built& b) {
    if (!records) return widgets[b.widget->id];
    ScreenRenderState::BuildStep& step = state.build_steps[b.step];
    WidgetRecord*& found = step.records[records->side];
    std::uint64_t& epoch = step.record_epochs[records->side];
    if (!found || epoch != records->epoch) {
        found = &widgets.try_emplace(b.widget->id).first->second;
        epoch = records->epoch;
    }
    return claim_record(*found);
}

WidgetRecord& ScreenPass::claim_record(WidgetRecord& record) {
    if (record.pass != records->pass) {
        record = WidgetRecord{};
        record.pass = records->pass;
        ++records->claimed;
    }
    return record;
}

// The record of a widget drawn so far this pass, if there is one.
WidgetRecord* ScreenPass::drawn_record(const std::string& id) {
    auto it = widgets.find(id);
    if (it == widgets.end() || (records && it->second.pass != records->pass)) return nullptr;
    return &it->second;
}

// The widget's response in the last pass, if it was drawn there.
const WidgetResponse* ScreenPass::previous(const std::string& id) const {
    auto it = state.responses.find(id);
    return it == state.responses.end() ? nullptr : previous_of(it->second);
}

// The same for a built widget, through the entry its build step found when it was painted.
const WidgetResponse* ScreenPass::previous(const Built& b) const {
    const ScreenRenderState::ResponseEntry* e = state.build_steps[b.step].response;
    return e ? previous_of(*e) : previous(b.widget->id);
}

const WidgetResponse* ScreenPass::previous_of(const ScreenRenderState::ResponseEntry& e) const {
    const std::uint64_t pass = state.response_pass;
    auto drawn_last_pass = [&](std::uint64_t p) { return p != 0 && p + 1 == pass; };
    if (e.current_pass == pass) return drawn_last_pass(e.last_pass) ? &e.last : nullptr;
    return drawn_last_pass(e.current_pass) ? &e.current : nullptr;
}

// The cascade, then the state styles this widget was in last frame, then transitions.
// Map nodes keep their addresses while the map grows, so the pointer stays valid.
const up::Style* ScreenPass::cascade(const up::Widget& w) {
    auto [it, inserted] = state.cascaded.try_emplace(&w);
    if (inserted)
        it->second =
            up::resolve_widget_style(sheet, w.widget_type.name(), w.classes, w.inline_style);
    return &it->second;
}

void ScreenPass::effective_style(const up::Widget& w, bool enabled, Built& b) {
    if (!b.cascaded) b.cascaded = cascade(w);
    const up::Style& base = *b.cascaded;
    if (base.states.empty() && !base.transition) return;
    // Only the properties change; the state styles and transitions are read from the base.
    b.own = base.properties;
    b.uses_own = true;
    const up::Style& style = base;
    if (!style.states.empty()) {
        const WidgetResponse* was = previous(w.id);
        auto apply = [&](const char* name, bool on) {
            if (!on) return;
            auto it = style.states.find(name);
            if (it == style.states.end()) return;
            up::Style state_style = *it->second;
            // A button paints its hovered and pressed fills from their own keys; a state
            // style that names a plain background means that fill.
            if (w.widget_type.tag == WidgetKindTag::Button) {
                const char* own = std::string_view(name) == "hover"    ? "backgroundHover"
                                  : std::string_view(name) == "active" ? "backgroundActive"
                                                                       : nullptr;
                const up::StyleValue* fill = up::style_value(state_style.properties, "background");
                if (!fill) fill = up::style_value(state_style.properties, "backgroundColor");
                if (own && fill && !up::style_value(state_style.properties, own))
                    state_style.set(own, *fill);
            }
            for (auto& [key, value] : state_style.properties)
                b.own.insert_or_assign(key, value);
        };
        apply("hover", was && was->hovered);
        apply("focus", was && was->focused);
        apply("active", was && was->pressed);
        apply("disabled", !enabled);
    }
    if (style.transition) apply_transitions(ctx, w.id, *style.transition, b.own, now);
}

WidgetResponse& ScreenPass::response(const std::string& id) {
    return claim(state.responses.try_emplace(id).first->second);
}

// The same for a built widget, whose entry a pass over the same tree finds without hashing
// the id again.
WidgetResponse& ScreenPass::response(const Built& b) {
    ScreenRenderState::ResponseEntry*& entry = state.build_steps[b.step].response;
    if (!entry) entry = &state.responses.try_emplace(b.widget->id).first->second;
    return claim(*entry);
}

// The entry's response for this pass, the last one's kept as the previous.
WidgetResponse& ScreenPass::claim(ScreenRenderState::ResponseEntry& e) {
    if (e.current_pass != state.response_pass) {
        e.last = std::move(e.current);
        e.last_pass = e.current_pass;
        e.current = {};
        e.current_pass = state.response_pass;
        ++state.responses_this_pass;
    }
    return e.current;
}

// A region for a GUI control over the widget's rect, clipped, faded and enabled like it.
gui::Ui ScreenPass::control_ui(const Built& b, const gui::Id& id, const gui::Rect& rect) {
    gui::Ui ui(ctx, layer, id, rect);
    ui.set_clip_rect(clip);
    ui.multiply_opacity(b.opacity);
    ui.set_enabled(b.enabled);
    return ui;
}

// `background`, else `backgroundColor`, else `fallback`.
gui::Color32 ScreenPass::background_of(const up::StyleProps& s, up::StyleColor fallback) {
    return to_color32(style_color(s, "background")
                          .value_or(style_color(s, "backgroundColor").value_or(fallback)));
}

void ScreenPass::report_change(const up::Widget& w, PayloadValue value) {
    WidgetResponse& resp = response(w.id);
    resp.changed = true;
    resp.value = value;
    out.push_back({up::change_callback_id(w), std::string(screen), std::move(value), std::nullopt,
                   InteractionKind::ValueChanged});
}

void ScreenPass::paint(const Built& b) {
    const up::Widget& w = *b.widget;
    const up::StyleProps& s = props_of(b);
    if (b.body == Body::Popup) return paint_popup(b);
    const gui::Rect rect = rect_of(b);
    clip = clip_of(b);
    // Scrolled out of view (above or below what its scroll area shows).
    if (b.scroller >= 0 && (rect.y >= clip.y + clip.height || rect.y + rect.height <= clip.y))
        return;
    gui::Painter painter(ctx, layer, clip);
    painter.set_opacity(b.opacity);

    gui::Response r;
    bool hovered = false, pressed = false;
    const bool control = b.body == Body::Slider || b.body == Body::Checkbox ||
                         b.body == Body::Collapsible || b.body == Body::Input ||
                         b.body == Body::ColorPicker || b.body == Body::DatePicker ||
                         b.body == Body::Scene || b.body == Body::Canvas;
    if (b.body == Body::Collapsible) {
        const gui::Id id = gui::Id::from(screen).with(w.id);
        gui_ids[id.value] = w.id;
        r = paint_collapsible_header(b, rect, id, painter);
        hovered = r.hovered;
        pressed = r.pressed;
    } else if (control) {
        const gui::Id id = gui::Id::from(screen).with(w.id);
        gui_ids[id.value] = w.id;
        r = b.body == Body::Slider        ? paint_slider(b, s, rect, id)
            : b.body == Body::Input       ? paint_input(b, s, rect, id)
            : b.body == Body::ColorPicker ? paint_color_picker(b, rect, id)
            : b.body == Body::DatePicker  ? paint_date_picker(b, rect, id)
            : b.body == Body::Scene       ? paint_scene(b, rect, id)
            : b.body == Body::Canvas      ? paint_canvas(b, s, rect, id, painter)
                                          : paint_checkbox(b, s, rect, id, painter);
        hovered = r.hovered;
        pressed = r.pressed || r.dragged;
    } else if (b.body == Body::Terminal) {
        const gui::Id id = gui::Id::from(screen).with(w.id);
        gui_ids[id.value] = w.id;
        const auto grid = paint_terminal(ctx, layer, clip, rect, id,
                                         up::widget_prop_str_or(w.props, "terminalId", ""));
        WidgetRecord& record = record_of(w.id);
        record.rect = grid.value_or(gui::Rect{rect.x, rect.y, 0, 0});
        record.interactive = grid.has_value();
        return;
    } else if (b.clickable) {
        const gui::Id id = gui::Id::from(screen).with(w.id);
        gui_ids[id.value] = w.id;
        for (auto it = pending_focus.begin(); it != pending_focus.end(); ++it) {
            if (*it != w.id) continue;
            ctx.request_focus(id);
            pending_focus.erase(it);
            break;
        }
        const gui::Sense sense =
            b.enabled ? (gui::Sense::Click | gui::Sense::Focus) : gui::Sense::Hover;
        r = ctx.interact(layer, clip, rect, id, sense);
        hovered = r.hovered;
        pressed = r.pressed;
    } else if (auto pointer = ctx.input().pointer_pos) {
        hovered = rect.contains(*pointer) && rect.intersect(clip).contains(*pointer);
    }
    WidgetResponse& resp = response(b);
    resp.hovered = resp.hovered || hovered;
    resp.pressed = resp.pressed || pressed;
    resp.focused = resp.focused || r.has_focus;
    if (control || b.clickable) {
        track_hover_and_focus(b, s, r, painter);
        if (r.has_focus) forward_key_events(w);
    }

    WidgetRecord& record = record_of(b);
    record.rect = rect;
    record.text = b.text;
    record.interactive = b.clickable || control;
    if (control) return paint_overlay(b, rect, painter);

    if (b.body != Body::Placeholder) paint_backdrop(painter, s, rect);
    if (b.body == Body::Button)
        paint_button(painter, s, rect, hovered, pressed);
    else if (b.body != Body::Placeholder)
        paint_box(painter, s, rect, background_for_state(b, s));
    if (b.body != Body::Placeholder) paint_background_shader(painter, s, rect);
    if (b.body == Body::Image)
        paint_image(painter, w, s, rect);
    else if (b.body == Body::Svg)
        paint_svg(painter, w, s, rect);
    else if (b.body == Body::Viewport)
        paint_viewport(painter, w, rect, hovered);
    else if (b.body == Body::Table && b.table >= 0)
        paint_table(painter, tables[b.table]);

    if (b.galley && b.body != Body::Placeholder) {
        gui::Vec2 pos = {rect.x + b.padding.left, rect.y + b.padding.top};
        const float inner_w = rect.width - b.padding.left - b.padding.right;
        const float inner_h = rect.height - b.padding.top - b.padding.bottom;
        const gui::Size text = b.galley->size();
        if (b.body == Body::Button) {
            auto align = up::style_align_items(s);
            if (!align || (*align != "left" && *align != "right"))
                pos.x = rect.x + (rect.width - text.width) * 0.5f;
            else if (*align == "right")
                pos.x = rect.x + rect.width - b.padding.right - text.width;
            else
                pos.x = paint_button_extras(painter, b, s, rect);
            pos.y = rect.y + (rect.height - text.height) * 0.5f;
        } else {
            auto align = up::style_text_align(s);
            if (align && *align == "center") pos.x += (inner_w - text.width) * 0.5f;
            if (align && *align == "right") pos.x += inner_w - text.width;
            (void)inner_h;
        }
        std::optional<gui::Color32> colour;
        if (b.body == Body::Label)
            if (const auto* hover = up::style_value(s, "colorHover"))
                if (auto c = up::style_value_to_color(*hover)) {
                    // Fades between the two over the GUI's animation time, from the
                    // hover the widget had last frame.
                    const WidgetResponse* was = previous(b);
                    const float t =
                        ctx.animate_bool(gui::Id::from(w.id).with("hover"), was && was->hovered);
                    const up::StyleColor base =
                        style_color(s, "color").value_or(up::StyleColor{204, 204, 204, 255});
                    colour =
                        to_color32(std::get<up::StyleColor>(interpolate_style_value(base, *c, t)));
                }
        if (b.body == Body::Label)
            paint_label_text(painter, b, pos, colour, rect);
        else
            painter.galley(pos, b.galley, colour);
    } else if (b.galley) {
        painter.galley(rect.min(), b.galley);
    }

    if (b.body == Body::Button) {
        if (auto tip = up::widget_prop_str(w.props, "tooltip"); tip && hovered) {
            const std::string text(*tip);
            gui::tooltip(ctx, gui::Id::from(screen).with(w.id),
                         [&](gui::Ui& ui) { ui.label(text); });
        }
        if (shortcut_pressed(w)) {
            out.push_back({up::click_callback_id(w), std::string(screen), std::nullopt,
                           std::nullopt, InteractionKind::Clicked});
            resp.clicked = true;
        }
    }

    if (b.clickable && r.clicked) {
        const std::string callback = up::click_callback_id(w);
        for (int i = 0; i < std::max(1, r.click_count); ++i)
            out.push_back({callback, std::string(screen), std::nullopt, std::nullopt,
                           InteractionKind::Clicked});
        resp.clicked = true;
    }
    paint_overlay(b, rect, painter);
}

// A box's fill for the state it was in last frame: the pressed colour at once, else the
// hover colour faded in and out over the GUI's animation time; none keeps the style's.
std::optional<gui::Color32> ScreenPass::background_for_state(const Built& b,
                                                             const up::StyleProps& s) {
    const up::Widget& w = *b.widget;
    const auto active = style_color(s, "backgroundActive");
    const auto hover = style_color(s, "backgroundHover");
    if (!active && !hover) return std::nullopt;  // most boxes: no state to look up
    const WidgetResponse* was = previous(b);
    if (active && was && was->pressed) return to_color32(*active);
    if (!hover) return std::nullopt;
    const float t = std::clamp(
        ctx.animate_bool(gui::Id::from(w.id).with("hover"), was && was->hovered), 0.0f, 1.0f);
    const gui::Color32 from = background_of(s, {0, 0, 0, 0}), to = to_color32(*hover);
    auto mix = [t](std::uint8_t a, std::uint8_t b) {
        return std::uint8_t(std::clamp(std::lround(a + (float(b) - float(a)) * t), 0L, 255L));
    };
    return gui::Color32{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.a, to.a)};
}

// Hover and focus changes of an interactive widget as interactions (once, in the frame they
// happen), the outline of a focused one, and where it was drawn for anchoring.
void ScreenPass::track_hover_and_focus(const Built& b, const up::StyleProps& s,
                                       const gui::Response& r, gui::Painter& painter) {
    const up::Widget& w = *b.widget;
    const gui::Id id = gui::Id::from(screen).with(w.id);
    auto changed = [&](const char* salt, bool now) {
        bool* was = ctx.memory().get_temp<bool>(id.with(salt));
        const bool before = was && *was;
        if (before != now) ctx.memory().insert_temp<bool>(id.with(salt), now);
        return before != now;
    };
    if (changed("hovered_state", r.hovered))
        out.push_back({w.id, std::string(screen), PayloadValue(r.hovered), std::nullopt,
                       InteractionKind::Hovered});
    if (changed("focus_state", r.has_focus))
        out.push_back({w.id, std::string(screen), std::nullopt, std::nullopt,
                       r.has_focus ? InteractionKind::FocusGained : InteractionKind::FocusLost});
    ctx.memory().insert_temp<gui::Rect>(id.with("anchor_rect"), r.rect);
    if (!r.has_focus) return;
    std::optional<up::StyleColor> colour = style_color(s, "focusOutlineColor");
    if (!colour) colour = style_color(s, "focus_outline_color");
    const gui::Color32 ink =
        colour ? to_color32(*colour) : ctx.style().visuals.selection_stroke.color;
    float width =
        finite_or(up::style_value_as_number_opt(up::style_value(s, "focusOutlineWidth")), 2);
    width = std::clamp(width, 0.0f, max_border_width);
    auto radius = up::style_value_as_number_opt(up::style_value(s, "focusOutlineCornerRadius"));
    if (!radius || !std::isfinite(*radius)) radius = up::style_border_radius(s);
    const std::uint8_t corner = radius && std::isfinite(*radius)
                                    ? std::uint8_t(std::clamp(std::round(*radius), 0.0f, 255.0f))
                                    : std::uint8_t(2);
    if (width <= 0 || ink.a == 0) return;
    painter.rect_stroke(r.rect.expand(width / 2), gui::CornerRadius::same(corner), {width, ink},
                        gui::StrokeKind::Outside);
}

// Paints the built widgets in order; a widget whose style moves or clips its box has what
// it and its subtree painted moved or clipped once the subtree is done (inner ones first).
void ScreenPass::paint_all(bool skip_root) {
    struct Open {
        std::uint32_t depth;
        std::size_t first, clip_first;
        std::optional<up::Affine2> transform;
        std::optional<std::vector<gui::Vec2>> polygon, rounded;
    };
    std::vector<Open> open;
    auto close = [&](const Open& o) {
        if (o.transform) ctx.pop_hit_transform();
        if (o.polygon)
            reshape_layer_shapes(ctx, layer, o.first, o.transform, o.first, o.polygon);
        else
            reshape_layer_shapes(ctx, layer, o.first, o.transform, o.clip_first, o.rounded);
    };
    for (const Built& b : built) {
        if (skip_root && b.depth == 0) continue;
        while (!open.empty() && open.back().depth >= b.depth) {
            close(open.back());
            open.pop_back();
        }
        if (!b.transformed && !b.clipped && !b.slant) {
            paint(b);
            continue;
        }
        const up::StyleProps& s = props_of(b);
        const gui::Rect box = rect_of(b);
        Open o{b.depth, ctx.layer_shape_count(layer), 0, std::nullopt, std::nullopt, std::nullopt};
        if (b.transformed || b.slant)
            o.transform = box_local_transform(s, box, b.body == Body::Label, b.slant);
        if (b.clipped) {
            o.polygon = box_clip_path(s, box);
            if (!o.polygon) o.rounded = box_rounded_clip(s, box);
        }
        // What the widget senses while it paints must be hit where it will be drawn.
        if (o.transform)
            ctx.push_hit_transform(layer, {o.transform->m00, o.transform->m10, o.transform->m01,
                                           o.transform->m11, o.transform->tx, o.transform->ty});
        paint(b);
        o.clip_first = ctx.layer_shape_count(layer);  // a rounded clip spares the box
        if (o.transform || o.polygon || o.rounded) open.push_back(std::move(o));
    }
    while (!open.empty()) {
        close(open.back());
        open.pop_back();
    }
}

void ScreenPass::run(const std::shared_ptr<const up::WidgetTree>& held) {
    const up::WidgetTree& tree = *held;
    if (state.styled_tree != held || state.styled_sheet_generation != sheet_generation) {
        state.cascaded.clear();
        state.prepared.clear();
        state.build_steps.clear();
        state.kept_layout.reset();  // its widgets point into the maps
        state.styled_tree = held;
    }
    state.styled_sheet_generation = sheet_generation;
    if (tree.root.widget_type.tag == WidgetKindTag::Area) return run_area(tree.root);
    if (tree.root.widget_type.tag == WidgetKindTag::Anchor) return run_anchor(tree.root);
    if (tree.root.widget_type.tag == WidgetKindTag::DockArea) return run_dock_area(tree.root);
    lay_out(tree.root, false);
    settle_scrollers();
    paint_all();
    paint_scroll_bars();
    keep_layout_for_next_pass();
}

void begin_responses(ScreenRenderState& state) {
    const std::uint64_t pass = ++state.response_pass;
    if (state.responses.size() > 2 * state.responses_this_pass + 64) {
        std::erase_if(state.responses,
                      [&](const auto& entry) { return entry.second.current_pass + 1 < pass; });
        for (ScreenRenderState::BuildStep& step : state.build_steps)
            step.response = nullptr;
    }
    state.responses_this_pass = 0;
}

gui::Color32 to_color32(const up::StyleColor& c) {
    return gui::Color32::from_unmultiplied(c.r, c.g, c.b, c.a);
}

void render_screen(gui::Context& ctx, std::string_view screen,
                   const std::shared_ptr<const up::WidgetTree>& tree, const up::ThemeStyles& sheet,
                   std::uint64_t sheet_generation, std::int32_t layer,
                   std::optional<float> shown_at, gui::Rect screen_rect, ScreenRenderState& state,
                   std::vector<UiInteraction>& out,
                   std::unordered_map<std::string, WidgetRecord>& widgets,
                   std::unordered_map<std::uint64_t, std::string>& gui_ids,
                   std::vector<std::string>& pending_focus, AreaMaps& areas, UiMedia* media,
                   std::unordered_map<std::string, float>* pending_scrolls, RecordPass* records) {
    (void)shown_at;
    if (!tree) return;
    begin_responses(state);
    gui::LayerId layer_id{
        gui::Order::Middle,
        gui::Id::from("__vui_screen").with(std::uint64_t(std::int64_t(layer))).with(screen)};
    ScreenPass pass{ctx,     screen,        sheet, state,    out,         widgets,
                    gui_ids, pending_focus, areas, layer_id, screen_rect, ui_clock_seconds()};
    pass.band = layer < 0      ? gui::Order::Background
                : layer < 100  ? gui::Order::Middle
                : layer < 1000 ? gui::Order::Foreground
                               : gui::Order::Tooltip;
    pass.sheet_generation = sheet_generation;
    pass.media = media;
    pass.pending_scrolls = pending_scrolls;
    pass.records = records;
    pass.run(tree);
}

}  // namespace vorn::ui
