/*
 * Places the top-level pieces of a pass on screen. Panels cut strips from a rectangle of remaining
 * space that restarts with each pass, and the central panel takes what is left, so call order
 * decides the layout. Windows, modals, tooltips and popups all run their body through area(),
 * which keeps a position and the last measured size in the context's temporary memory. Placement,
 * pivots and hit rectangles rely on that earlier size, so a change in size asks for another
 * repaint.
 */
#include "gui/area.hpp"

#include <algorithm>
#include <cmath>

namespace gui {
namespace {

// Screen space that panels have not yet taken, stamped with the pass it was computed for.
struct Remaining {
    uint64_t pass = 0;
    Rect rect;
};

// Hands out a reference into temporary memory, so a panel that shrinks the rectangle changes what
// the next panel sees.
Rect& remaining(Context& ctx) {
    Remaining& r = ctx.memory().get_temp_or_default<Remaining>(Id::from("__gui_remaining_screen"));
    // A stamp from another pass means the rectangle is stale. Without this reset the panels would
    // go on shrinking the same rectangle from pass to pass.
    if (r.pass != ctx.cumulative_pass_nr()) {
        r.pass = ctx.cumulative_pass_nr();
        r.rect = ctx.input().screen_rect;
    }
    return r.rect;
}

// Bounds each axis separately, so one unusable coordinate falls back without discarding the other.
Vec2 sane(Vec2 p, Vec2 fallback) {
    return {clamp_finite(p.x, -1.0e7f, 1.0e7f, fallback.x),
            clamp_finite(p.y, -1.0e7f, 1.0e7f, fallback.y)};
}

Frame tooltip_frame(const Style& style) {
    Frame f = Frame::popup(style);
    // Sides lists top, right, bottom, left, so this is 4 above and below and 6 at the sides.
    f.inner_margin = {4, 6, 4, 6};
    f.shadow = {};
    return f;
}

}  // namespace

// Turns margins into an anchor offset that points inwards from the edge each axis is aligned to.
// Align {1, 0.5} with a right margin of 10 gives {-10, 0}: the right edge is pulled in and the
// centred axis is left alone.
Anchor Anchor::with_margins(Vec2 align, const Sides& m) {
    auto axis = [](float a, float near, float far) {
        // Written as a negated test so that NaN also counts as the near edge.
        if (!(a > 0.25f)) return near;
        return a >= 0.75f ? -far : 0.0f;
    };
    return {align, {axis(align.x, m.left, m.right), axis(align.y, m.top, m.bottom)}};
}

// Reads the remaining space without creating or resetting the entry. If no panel has run in this
// pass, the answer is the whole screen.
Rect remaining_screen(const Context& ctx) {
    auto* r = ctx.memory().get_temp<Remaining>(Id::from("__gui_remaining_screen"));
    return r && r->pass == ctx.cumulative_pass_nr() ? r->rect : ctx.input().screen_rect;
}

// Cuts a strip of the given size from one side of the remaining space and runs the body in it.
// With 1000 points of width left, a left panel of 200 leaves x = 200 and width 800, and a top
// panel called next spans only those 800.
Response side_panel(Context& ctx, Id id, PanelSide side, float size,
                    const std::function<void(Ui&)>& body) {
    Rect& rest = remaining(ctx);
    bool horizontal = side == PanelSide::Left || side == PanelSide::Right;
    float extent = horizontal ? rest.width : rest.height;
    // Limited to what is left, so asking for 300 when 120 remain gives 120 and the remainder stops
    // at zero.
    float s = std::min(clamp_finite(size, 0, 1.0e7f, 0), extent);
    Rect r = rest;
    switch (side) {
        case PanelSide::Left:
            r.width = s;
            rest.x += s;
            rest.width -= s;
            break;
        case PanelSide::Right:
            // The strip's position must be taken before rest.width shrinks, or it would land s
            // points too far left. The origin of the rest stays put for right and bottom panels.
            r.x = rest.x + rest.width - s;
            r.width = s;
            rest.width -= s;
            break;
        case PanelSide::Top:
            r.height = s;
            rest.y += s;
            rest.height -= s;
            break;
        case PanelSide::Bottom:
            r.y = rest.y + rest.height - s;
            r.height = s;
            rest.height -= s;
            break;
    }
    LayerId layer{Order::Background, id};
    Ui ui(ctx, layer, id, r);
    ui.painter().rect_filled(r, {}, ctx.style().visuals.panel_fill);
    Response resp = ui.interact(r, id, Sense::Hover);
    // The left window margin alone is used as the inset. The clip stays at the full panel, so
    // content may still draw into that inset.
    Ui inner = ui.child_ui(r.expand(-ctx.style().spacing.window_margin.left), UiLayout::vertical());
    inner.set_clip_rect(r);
    body(inner);
    return resp;
}

// Fills whatever the side panels left, so panels meant to surround it have to be called first.
Response central_panel(Context& ctx, const std::function<void(Ui&)>& body) {
    Rect r = remaining(ctx);
    Id id = Id::from("__gui_central_panel");
    Ui ui(ctx, {Order::Background, id}, id, r);
    ui.painter().rect_filled(r, {}, ctx.style().visuals.panel_fill);
    Response resp = ui.interact(r, id, Sense::Hover);
    Ui inner = ui.child_ui(r.expand(-ctx.style().spacing.window_margin.left), UiLayout::vertical());
    inner.set_clip_rect(r);
    body(inner);
    // Marks the space as used up after the body, so the body can still query it. A side panel
    // called later in the pass finds an extent of zero.
    remaining(ctx) = {r.x, r.y, 0, 0};
    return resp;
}

// Shared base of all floating content. The stored position is where the pivot sits, not the
// top-left corner. The steps depend on their order: settle the position, register the background
// with the last known size, apply drag and bounds, run the body, then measure it for the next
// pass.
Response area(Context& ctx, Id id, const AreaOptions& opt, const std::function<void(Ui&)>& body) {
    AreaState& st = ctx.memory().get_temp_or_default<AreaState>(id.with("area"));
    // The default position counts just the first time; later changes to it have no effect on an
    // area that has been placed.
    if (!st.positioned) {
        st.pos = sane(opt.default_pos, {32, 32});
        st.positioned = true;
    }
    std::optional<Vec2> fixed_pos = opt.fixed_pos;
    Vec2 pivot{clamp_finite(opt.pivot.x, 0, 1, 0), clamp_finite(opt.pivot.y, 0, 1, 0)};
    // An anchor overrides both fixed_pos and pivot. Its align serves as the fraction of the screen
    // and as the pivot: on a 1000 wide screen, align.x 1 with offset -10 puts the pivot at 990, so
    // an area 200 wide starts at 790.
    if (opt.anchor) {
        const Rect& screen = ctx.input().screen_rect;
        pivot = {clamp_finite(opt.anchor->align.x, 0, 1, 0),
                 clamp_finite(opt.anchor->align.y, 0, 1, 0)};
        Vec2 off = sane(opt.anchor->offset, {});
        fixed_pos = Vec2{screen.x + screen.width * pivot.x + off.x,
                         screen.y + screen.height * pivot.y + off.y};
    }
    // Rewrites the stored position, so an area that later loses its fixed position stays where it
    // last was.
    if (fixed_pos) st.pos = sane(*fixed_pos, st.pos);
    std::optional<Size> given;
    if (opt.size)
        given = Size{clamp_finite(opt.size->width, 0, 1.0e6f, 0),
                     clamp_finite(opt.size->height, 0, 1.0e6f, 0)};
    // Stored before top_left is computed, so the pivot is right even in the first pass.
    if (given) st.size = *given;
    // An area of unknown size cannot be placed by its pivot yet, so its first pass is measured and
    // discarded. The short circuit matters: needs_sizing_pass requests the discard itself, and a
    // given size needs none.
    bool sizing = !given && ctx.needs_sizing_pass(id.with("area"));
    LayerId layer{opt.order, id};
    // Steps back from the pivot to the corner: a 200 by 100 area with pivot {0.5, 0.5} at {500,
    // 300} starts at {400, 250}.
    Vec2 top_left = st.pos - Vec2{st.size.width * pivot.x, st.size.height * pivot.y};
    Rect rect{top_left.x, top_left.y, st.size.width, st.size.height};

    // The area's background: moving it drags the area; any press on it raises it.
    Sense sense = !opt.interactable
                      ? Sense::Hover
                      : (opt.movable && !fixed_pos ? Sense::Drag | Sense::Click : Sense::Click);
    // Registered before the body runs, because hit testing prefers the last interactive widget in
    // a layer. Registered later, the background would take the clicks meant for its content. A
    // fixed area does not sense drags, as its position is set anew each pass.
    Response bg = ctx.interact(layer, ctx.input().screen_rect, rect, id, sense);
    // Both values move, so the body is already drawn at the new place in this pass.
    if (bg.dragged) {
        st.pos += bg.drag_delta;
        top_left += bg.drag_delta;
    }
    // A press and release that arrive in one pass leave pressed false, so clicked is tested as
    // well.
    if (bg.pressed || bg.clicked) ctx.move_to_top(layer);

    Rect bound = opt.constrain ? *opt.constrain : ctx.input().screen_rect;
    if (opt.constrain_to_screen || opt.constrain) {
        // The inner max keeps the upper limit from dropping below the lower one, which std::clamp
        // requires. An area 1000 wide in a bound of 0 to 800 gets the range 0 to 0 and is pinned
        // to the left edge.
        float x = std::clamp(top_left.x, bound.x,
                             std::max(bound.x, bound.x + bound.width - st.size.width));
        float y = std::clamp(top_left.y, bound.y,
                             std::max(bound.y, bound.y + bound.height - st.size.height));
        // The correction goes into the stored position too. Otherwise a drag past the edge would
        // build up hidden distance that has to be dragged back first.
        st.pos += Vec2{x - top_left.x, y - top_left.y};
        top_left = {x, y};
    }
    // Zero, negative, NaN and huge values all mean no limit in practice.
    float max_width = opt.max_width > 0 && opt.max_width < 1.0e6f ? opt.max_width : 1.0e6f;
    Ui ui(ctx, layer, id,
          given ? Rect{top_left.x, top_left.y, given->width, given->height}
                : Rect{top_left.x, top_left.y, max_width, 1.0e6f});
    ui.set_clip_rect(given ? ctx.input().screen_rect.intersect(ui.max_rect())
                           : ctx.input().screen_rect);
    if (sizing) ui.set_sizing_pass(true);
    body(ui);
    // Measured from top_left to the far edge of the content, so a gap before the content counts:
    // start 100, content at 108 and 50 wide gives 58.
    Size used = given ? *given
                      : Size{ui.min_rect().x + ui.min_rect().width - top_left.x,
                             ui.min_rect().y + ui.min_rect().height - top_left.y};
    // The area does not resize itself here. It writes the wanted size to resized_to, and the
    // caller brings it into effect through opt.size. The grip is registered after the body so it
    // wins over content beneath it.
    if (opt.resizable && opt.interactable) {
        const Vec2 corner = top_left + Vec2{used.width, used.height};
        Response grip = ui.interact({corner.x - 16, corner.y - 16, 16, 16}, id.with("__resize"),
                                    Sense::Click | Sense::Drag);
        if (grip.hovered || grip.dragged) ctx.set_cursor_icon(CursorIcon::ResizeNwSe);
        const Color32 weak = ctx.style().visuals.weak_text_color();
        for (float i = 1; i <= 3; ++i)
            ui.painter().line_segment({corner.x - 4 * i, corner.y - 2},
                                      {corner.x - 2, corner.y - 4 * i}, {1, weak});
        if (grip.dragged && opt.resized_to)
            *opt.resized_to =
                Size{std::max(used.width + grip.drag_delta.x, min_user_area_size.width),
                     std::max(used.height + grip.drag_delta.y, min_user_area_size.height)};
    }
    // Pivot, bounds and hit rectangle were computed from the old size, so another pass is needed.
    // The half point of tolerance keeps rounding noise from requesting repaints forever.
    if (std::fabs(used.width - st.size.width) > 0.5f ||
        std::fabs(used.height - st.size.height) > 0.5f)
        ctx.request_repaint();
    st.size = used;
    // The response was made with the earlier size; callers get the rectangle really used.
    bg.rect = {top_left.x, top_left.y, used.width, used.height};
    return bg;
}

// Draws a frame, an optional title bar and the body inside area(). The window's own size lives in
// WindowState, while its position stays in the AreaState of the area it runs in. A closed window
// returns nullopt.
std::optional<Response> window(Context& ctx, std::string_view title, const WindowOptions& opt,
                               const std::function<void(Ui&)>& body) {
    if (opt.open && !*opt.open) return std::nullopt;
    // State follows the title: windows with equal titles share it, and a changed title starts
    // afresh.
    Id id = Id::from(title).with("window");
    const Style& style = ctx.style();
    Frame fr = opt.frame ? *opt.frame : Frame::window(style);
    WindowState& st = ctx.memory().get_temp_or_insert_with<WindowState>(id, [&] {
        return WindowState{opt.default_size ? *opt.default_size : Size{320, 200}};
    });
    // A reference into memory, so what the body lambda below writes to size lasts into the next
    // pass.
    Size& size = st.size;
    if (opt.fixed_size) size = *opt.fixed_size;
    if (opt.fixed_width) size.width = *opt.fixed_width;
    if (opt.fixed_height) size.height = *opt.fixed_height;
    Size min{clamp_finite(opt.min_size.width, 0, 1.0e6f, 0),
             clamp_finite(opt.min_size.height, 0, 1.0e6f, 0)};
    // The maximum is raised to the minimum where they conflict (min 300, max 200 gives 300), so
    // the clamps below have a valid range. They also bind fixed sizes.
    Size max{std::max(min.width, clamp_finite(opt.max_size.width, 0, 1.0e6f, 1.0e6f)),
             std::max(min.height, clamp_finite(opt.max_size.height, 0, 1.0e6f, 1.0e6f))};
    size.width = std::clamp(clamp_finite(size.width, 0, 1.0e6f, 320), min.width, max.width);
    size.height = std::clamp(clamp_finite(size.height, 0, 1.0e6f, 200), min.height, max.height);
    // A fixed axis wins over automatic sizing.
    bool auto_w = opt.auto_sized && !opt.fixed_size && !opt.fixed_width;
    bool auto_h = opt.auto_sized && !opt.fixed_size && !opt.fixed_height;
    const Sides m = Frame::clamp_margin(fr.inner_margin);
    bool close = false;
    Response r = area(ctx, id, opt.area, [&](Ui& ui) {
        Vec2 o = ui.max_rect().min();
        // The frame's size is known only after the content when it is sized to it.
        FrameShapes shapes = FrameShapes::reserve(ui.painter());
        // A heading size of 20 gives a bar 32 high and a button of 22. Without a title bar the
        // height is 0 and the negative button size goes unused.
        float bar_h = opt.title_bar ? style.text.heading.size * 1.2f + 8 : 0;
        float button = bar_h - 10;
        float title_w = 0;
        std::optional<Ui> bar;
        if (opt.title_bar) {
            bar.emplace(ui.child_ui({o.x + 6, o.y + 4, 1.0e6f, bar_h - 8}, UiLayout::horizontal()));
            // With automatic width, size.width is still the old value here and could cut a title
            // the window is about to grow for.
            if (!auto_w)
                bar->set_clip_rect(ui.clip_rect().intersect({o.x, o.y, size.width, bar_h}));
            bar->label(title);
            // The least width that shows the title: 6 before it, then either the close button with
            // its gaps or 6 after it. A label of 100 with a button of 22 needs 142.
            title_w = bar->min_rect().width + 6 + (opt.open ? button + 14 : 6);
        }
        float avail_w = (auto_w ? max.width : size.width) - m.left - m.right;
        float avail_h = (auto_h ? max.height : size.height) - bar_h - m.top - m.bottom;
        Rect content{o.x + m.left, o.y + bar_h + m.top, std::max(0.0f, avail_w),
                     std::max(0.0f, avail_h)};
        Ui inner = ui.child_ui(content, UiLayout::vertical());
        inner.set_clip_rect(ui.clip_rect().intersect(content));
        body(inner);
        // Distances are taken from the window's origin, so the left margin and the title bar are
        // already included and just the right and bottom margins are added.
        Vec2 used = inner.min_rect().max();
        if (auto_w)
            size.width =
                std::clamp(std::max(used.x - o.x + m.right, title_w), min.width, max.width);
        if (auto_h) size.height = std::clamp(used.y - o.y + m.bottom, min.height, max.height);
        // The grip at the bottom-right corner resizes the axes that are not fixed or automatic.
        bool grow_w = !auto_w && !opt.fixed_size && !opt.fixed_width;
        bool grow_h = !auto_h && !opt.fixed_size && !opt.fixed_height;
        std::optional<Response> grip;
        if (opt.resizable && (grow_w || grow_h)) {
            Rect g{o.x + size.width - 16, o.y + size.height - 16, 16, 16};
            grip = ui.interact(g, id.with("resize"), Sense::Drag);
            // The body has already been laid out, so a drag changes the frame now and the content
            // in the next pass.
            if (grip->dragged) {
                if (grow_w)
                    size.width = std::clamp(size.width + grip->drag_delta.x, min.width, max.width);
                if (grow_h)
                    size.height =
                        std::clamp(size.height + grip->drag_delta.y, min.height, max.height);
            }
        }
        Rect outer{o.x, o.y, size.width, size.height};
        shapes.fill_in(ui.painter(), fr, outer);
        if (grip) {
            const Stroke& stroke = style.interact(grip->hovered, grip->dragged).fg_stroke;
            // Taken from outer rather than from g, since a drag has just moved the corner.
            Vec2 c = outer.max();
            for (float i = 1; i <= 3; ++i)
                ui.painter().line_segment({c.x - 4 * i, c.y - 2}, {c.x - 2, c.y - 4 * i},
                                          {1, stroke.color});
        }
        if (bar) {
            // The final width is known now, so the bar is clipped to it and the close button is
            // placed from the right edge: width 320 and button 22 put it at 292.
            bar->set_clip_rect(ui.clip_rect().intersect(outer));
            if (opt.open) {
                Rect cb{outer.x + outer.width - button - 6, outer.y + 5, button, button};
                Response cr = bar->interact(cb, id.with("close"), Sense::Click);
                const WidgetVisuals& v = style.interact(cr.hovered, cr.pressed);
                bar->painter().line_segment(cb.min(), cb.max(), v.fg_stroke);
                bar->painter().line_segment({cb.x + cb.width, cb.y}, {cb.x, cb.y + cb.height},
                                            v.fg_stroke);
                close = cr.clicked;
            }
            ui.painter().line_segment({outer.x, outer.y + bar_h},
                                      {outer.x + outer.width, outer.y + bar_h}, fr.stroke);
        }
        // Claims the whole frame, so that area() measures the window and not just its content.
        ui.allocate_rect(outer, Sense::Hover);
    });
    // Applied after area() returns: the window is drawn completely once more, and the next call
    // returns nullopt.
    if (close && opt.open) *opt.open = false;
    return r;
}

// Returns the size the user chose, until the declared size changes. With 300x200 declared and
// 400x250 set by the user, the answer is 400x250; declaring 350x200 then drops the user's size and
// gives nullopt. The declared size itself is not returned.
std::optional<Size> AreaSizes::size_for(std::string_view name, std::optional<Size> declared_size) {
    if (name.empty()) return std::nullopt;
    if (declared_size) {
        auto it = declared.find(name);
        if (it == declared.end() || !(it->second == *declared_size)) {
            declared.insert_or_assign(std::string(name), *declared_size);
            if (auto u = user.find(name); u != user.end()) user.erase(u);
        }
    }
    auto it = user.find(name);
    if (it == user.end()) return std::nullopt;
    return it->second;
}

// Ignores an empty name, in line with size_for, which has no entry for one.
void AreaSizes::set_user(std::string_view name, Size size) {
    if (!name.empty()) user.insert_or_assign(std::string(name), size);
}

void AreaSizes::reset_user(std::string_view name) {
    if (auto it = user.find(name); it != user.end()) user.erase(it);
}

// Carries positions, sizes and raise order into another context, so its areas open where they
// were.
void copy_areas(Context& to, const Context& from) {
    to.memory().copy_type_from<AreaState>(from.memory());
    to.memory().copy_type_from<WindowState>(from.memory());
    // AreaState is stored under the same id that area() passes to needs_sizing_pass. Copying those
    // marks spares the target a discarded pass for each known area.
    from.memory().for_each<AreaState>(
        [&](Id id, const AreaState&) { to.copy_sizing_from(from, id); });
    to.copy_layer_order_from(from);
}

// Shows a centred box above a dimmed backdrop that takes clicks outside it.
ModalResponse modal(Context& ctx, Id id, const std::function<void(Ui&)>& body) {
    ModalResponse out;
    LayerId backdrop{Order::Foreground, id.with("backdrop")};
    // The backdrop is raised first and the box after it, in every pass. The reverse order would
    // put the backdrop over the box.
    ctx.move_to_top(backdrop);
    Rect screen = ctx.input().screen_rect;
    Painter(ctx, backdrop, screen)
        .rect_filled(screen, {}, Color32::from_unmultiplied(0, 0, 0, 100));
    Response back = ctx.interact(backdrop, screen, screen, id.with("backdrop"), Sense::Click);
    AreaOptions opt;
    opt.order = Order::Foreground;
    opt.pivot = {0.5f, 0.5f};
    opt.fixed_pos = screen.center();
    ctx.move_to_top({Order::Foreground, id});
    const Style& style = ctx.style();
    out.response = area(ctx, id, opt, [&](Ui& ui) {
        Frame f = Frame::window(style);
        f.shadow = style.visuals.popup_shadow;
        frame(ui, f, body);
    });
    // Reports the wish to close and nothing more; the modal stays until the caller stops calling
    // this.
    out.dismissed = back.clicked || ctx.input().key_pressed(Key::Escape);
    return out;
}

// Follows the pointer at a distance of 16 points on both axes and senses hover alone, so it cannot
// be dragged, clicked or resized. Without a pointer position nothing is drawn.
void tooltip(Context& ctx, Id id, const std::function<void(Ui&)>& body) {
    if (!ctx.input().pointer_pos) return;
    AreaOptions opt;
    opt.order = Order::Tooltip;
    opt.fixed_pos = *ctx.input().pointer_pos + Vec2{16, 16};
    opt.interactable = false;
    const Style& style = ctx.style();
    area(ctx, id.with("tooltip"), opt, [&](Ui& ui) { frame(ui, tooltip_frame(style), body); });
}

// Opens under the anchor, or over it when the space below is too short and the space above is
// enough. On a 600 high screen, an anchor at 500 with height 20 and a popup of 150 would end at
// 670, so it goes to 350. If neither side fits, it stays below.
Response popup_below(Context& ctx, Id id, const Rect& anchor,
                     const std::function<void(Ui&)>& body) {
    // Must be the key area() uses. There is no height before the first pass, but area() discards
    // that pass to measure, so the next one can choose the side.
    AreaState* st = ctx.memory().get_temp<AreaState>(id.with("area"));
    float h = st ? st->size.height : 0;
    Rect screen = ctx.input().screen_rect;
    AreaOptions opt;
    opt.order = Order::Foreground;
    bool above =
        anchor.y + anchor.height + h > screen.y + screen.height && anchor.y - h >= screen.y;
    opt.fixed_pos = above ? Vec2{anchor.x, anchor.y - h} : Vec2{anchor.x, anchor.y + anchor.height};
    ctx.move_to_top({Order::Foreground, id});
    const Style& style = ctx.style();
    return area(ctx, id, opt, [&](Ui& ui) { frame(ui, Frame::popup(style), body); });
}

}  // namespace gui
