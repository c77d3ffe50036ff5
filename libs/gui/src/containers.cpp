/*
 * Lays out framed boxes, scrolling views and tables by giving a child Ui to a callback and
 * measuring what it used. A frame reserves its paint slots first and fills them once the size is
 * known. The scroll view keeps its offset and the content size of the last pass in temporary
 * memory, and the bar and limits come from that size. The row list and the table run on top of it
 * and build just the rows near the visible part, while claiming the height of all rows.
 */
#include "gui/containers.hpp"

#include <algorithm>
#include <cmath>

namespace gui {
namespace {

constexpr float bar_min_handle = 12;

// Content of 500 in a viewport of 200 allows offsets from 0 to 300. Content shorter than the
// viewport allows only 0.
float clamp_offset(float offset, float content, float viewport) {
    return std::clamp(clamp_finite(offset, 0, 1.0e9f, 0), 0.0f, std::max(0.0f, content - viewport));
}

// Kept per table id between passes, with one entry per column in both lists.
struct TableMemory {
    std::vector<float> widths;
    std::vector<float> measured;  // widest cell per column, last pass
};

}  // namespace

// The values follow the order of the fields in Frame; the empty one is the outer margin.
Frame Frame::window(const Style& style) {
    const Visuals& v = style.visuals;
    return {style.spacing.window_margin,
            {},
            v.window_corner_radius,
            v.window_shadow,
            v.window_fill,
            v.window_stroke};
}

// Starts from the window frame, so fill and stroke are shared and just the margin, corners and
// shadow differ.
Frame Frame::popup(const Style& style) {
    Frame f = window(style);
    f.inner_margin = style.spacing.menu_margin;
    f.corner_radius = style.visuals.menu_corner_radius;
    f.shadow = style.visuals.popup_shadow;
    return f;
}

// Negative margins down to -1.0e4 are allowed, which is why code that adds or subtracts margins
// has to guard its sizes against going below zero.
Sides Frame::clamp_margin(const Sides& s) {
    auto f = [](float v) { return clamp_finite(v, -1.0e4f, 1.0e4f, 0); };
    return {f(s.top), f(s.right), f(s.bottom), f(s.left)};
}

// Call this before painting content. The slots fix the paint order, shadow lowest, then fill, then
// what is painted afterwards, even though their shapes arrive last.
FrameShapes FrameShapes::reserve(Painter& painter) {
    FrameShapes f;
    f.shadow = painter.add_placeholder();
    f.fill = painter.add_placeholder();
    return f;
}

// Needs the painter that reserve() was given, because the slots belong to its list. With a fully
// transparent shadow that slot is left as it was reserved.
void FrameShapes::fill_in(Painter& painter, const Frame& frame, const Rect& outer) const {
    if (frame.shadow.color.a > 0)
        painter.set(shadow, shadow_shape(outer, frame.corner_radius, frame.shadow));
    shape::Rect r;
    r.rect = outer;
    r.corner_radius = frame.corner_radius;
    r.fill = frame.fill;
    r.stroke = frame.stroke;
    painter.set(fill, r);
}

Frame Frame::group(const Style& style) {
    Frame f;
    f.inner_margin = style.spacing.window_margin;
    f.corner_radius = style.visuals.menu_corner_radius;
    f.stroke = style.visuals.window_stroke;
    return f;
}

// Runs the body inside both margins, then sizes the box around what it used. Content of 100 by 20
// with inner margins of 8 gives a box of 116 by 36. min_inner sets the least inner size, before
// margins.
Response frame(Ui& ui, const Frame& frame, const std::function<void(Ui&)>& body, Size min_inner) {
    Sides in = Frame::clamp_margin(frame.inner_margin),
          out = Frame::clamp_margin(frame.outer_margin);
    FrameShapes shapes = FrameShapes::reserve(ui.painter());
    Rect avail = ui.available_rect();
    Vec2 outer_min{avail.x + out.left, avail.y + out.top};
    Vec2 inner_min{outer_min.x + in.left, outer_min.y + in.top};
    Rect inner_max{inner_min.x, inner_min.y,
                   std::max(0.0f, avail.width - out.left - out.right - in.left - in.right),
                   std::max(0.0f, avail.height - out.top - out.bottom - in.top - in.bottom)};
    Ui inner = ui.child_ui(inner_max, UiLayout::vertical());
    body(inner);
    Rect used = inner.min_rect();
    // Measured from inner_min, so space skipped before the first widget counts. The trailing 0
    // covers content that ends before its own start.
    float w = std::max(
        {used.x + used.width - inner_min.x, clamp_finite(min_inner.width, 0, 1.0e6f, 0), 0.0f});
    float h = std::max(
        {used.y + used.height - inner_min.y, clamp_finite(min_inner.height, 0, 1.0e6f, 0), 0.0f});
    Rect outer{outer_min.x, outer_min.y, std::max(0.0f, w + in.left + in.right),
               std::max(0.0f, h + in.top + in.bottom)};
    shapes.fill_in(ui.painter(), frame, outer);
    Rect with_margin{outer.x - out.left, outer.y - out.top,
                     std::max(0.0f, outer.width + out.left + out.right),
                     std::max(0.0f, outer.height + out.top + out.bottom)};
    // The parent must advance past the outer margin as well, but callers want the visible box, so
    // the response's rectangle is replaced.
    Response resp = ui.allocate_rect(with_margin, Sense::Hover);
    resp.rect = outer;
    return resp;
}

// Shows content through a viewport and shifts it by a stored offset. The body receives the visible
// part in content coordinates, where 0 is the top of the content. Its size is known only after it
// runs, so the viewport and the bar work with the previous pass.
ScrollOutput scroll_area(Ui& ui, Id id, const ScrollOptions& opt,
                         const std::function<void(Ui&, const gui::Rect&)>& body) {
    Context& ctx = ui.ctx();
    ScrollState& st = ctx.memory().get_temp_or_default<ScrollState>(id);
    const float bar = ui.style().spacing.scroll_bar_width;
    gui::Rect avail = ui.available_rect();
    float max_h = clamp_finite(opt.max_height, 0, 1.0e7f, 1.0e7f);
    // The viewport: all the width available, as tall as the content up to the limit.
    float want_h =
        std::min({avail.height, max_h, st.content.height > 0 ? st.content.height : avail.height});
    // Before the first measurement the content height is 0 and all the available height is taken.
    // Later, with 400 available and a limit of 300, content of 120 gives a view of 120 and content
    // of 900 gives 300.
    gui::Rect view{avail.x, avail.y, avail.width, std::max(0.0f, want_h)};
    // The half point of slack keeps rounding from switching the bar on for content that fits.
    bool vbar = opt.vertical && st.content.height > view.height + 0.5f;
    gui::Rect inner = view;
    if (vbar) inner.width = std::max(0.0f, inner.width - bar);

    Response vr = ui.interact(view, id, Sense::Hover);
    bool moved_by_hand = false;
    const auto& pointer = ctx.input().pointer_pos;
    Vec2 wheel = ctx.input().scroll_delta;
    // The wheel counts only where the view is visible and its layer is the topmost under the
    // pointer. Otherwise a view would scroll beneath a window lying over it.
    if (pointer && view.intersect(ui.clip_rect()).contains(*pointer) &&
        ctx.layer_at(*pointer) == ui.layer() && (wheel.x != 0 || wheel.y != 0)) {
        if (opt.vertical) st.offset.y -= wheel.y;
        if (opt.horizontal) st.offset.x -= wheel.x;
        moved_by_hand = true;
    }
    // Applied after the wheel and so replaces it. The limit set by the content follows further
    // down.
    if (opt.set_offset) {
        st.offset = {clamp_finite(opt.set_offset->x, 0, 1.0e9f, 0),
                     clamp_finite(opt.set_offset->y, 0, 1.0e9f, 0)};
        moved_by_hand = true;
    }

    // The bar's handle can be dragged.
    if (vbar) {
        gui::Rect track{view.x + view.width - bar, view.y, bar, view.height};
        // A view of 200 on content of 800 in a track of 200 gives a handle of 50, a travel of 150
        // and a range of 600. Dragging the handle by 15 therefore scrolls by 15 * 600 / 150 = 60.
        float frac = std::clamp(inner.height / std::max(st.content.height, 1.0f), 0.0f, 1.0f);
        float handle_h = std::max(bar_min_handle, track.height * frac);
        // Both minimums of 1 keep the divisions below from dividing by zero when the handle fills
        // the track or the content barely overflows.
        float travel = std::max(1.0f, track.height - handle_h);
        float range = std::max(1.0f, st.content.height - inner.height);
        Response br = ui.interact(track, id.with("vbar"), Sense::Drag | Sense::Click);
        if (br.dragged) {
            st.offset.y += br.drag_delta.y * range / travel;
            moved_by_hand = true;
        }
        // Limited before the handle is placed, so the handle cannot leave the track.
        st.offset.y = clamp_offset(st.offset.y, st.content.height, inner.height);
        float hy = track.y + travel * (st.offset.y / range);
        const WidgetVisuals& v = ui.style().interact(br.hovered, br.dragged);
        ui.painter().rect_filled(track, CornerRadius::same(uint8_t(bar / 2)),
                                 ui.style().visuals.extreme_bg_color);
        ui.painter().rect_filled({track.x + 2, hy, bar - 4, handle_h},
                                 CornerRadius::same(uint8_t(bar / 2 - 2)), v.bg_fill);
    }
    const float end = std::max(0.0f, st.content.height - inner.height);
    // Movement by the user or the caller decides whether the view sticks: within 1 point of the
    // end it does. With no such movement, a stuck view follows the end, so content growing from
    // 800 to 850 in a view of 200 moves the offset from 600 to 650.
    if (moved_by_hand) {
        st.stuck = st.offset.y >= end - 1;
    } else if (opt.stick_to_end && st.stuck) {
        st.offset.y = end;
    }
    // Needed without a bar as well: after the content shrinks, an old offset could lie past its
    // end.
    st.offset.y = clamp_offset(st.offset.y, st.content.height, inner.height);
    st.offset.x = opt.horizontal ? clamp_offset(st.offset.x, st.content.width, inner.width) : 0;

    // Scrolling is done by moving the content's origin up and left. The height is left open when
    // vertical scrolling is on, so the content can grow past the view and be measured.
    gui::Rect content_max{inner.x - st.offset.x, inner.y - st.offset.y, inner.width,
                          opt.vertical ? 1.0e7f : inner.height};
    Ui content = ui.child_ui(content_max, UiLayout::vertical());
    content.set_clip_rect(ui.clip_rect().intersect(inner));
    gui::Rect visible{st.offset.x, st.offset.y, inner.width, inner.height};
    body(content, visible);
    gui::Rect used = content.min_rect();
    // Measured from the shifted origin, so the result does not depend on the offset.
    Size content_size{used.x + used.width - content_max.x, used.y + used.height - content_max.y};
    if (std::fabs(content_size.height - st.content.height) > 0.5f ||
        std::fabs(content_size.width - st.content.width) > 0.5f)
        ctx.request_repaint();  // the viewport and bar follow the new size next pass
    st.content = content_size;
    st.viewport = inner.size();
    ui.allocate_rect(view, Sense::Hover);
    return {vr, st};
}

// Scrolls over a list of equally high rows and calls back just for those near the view. With a
// height of 20 and a gap of 4, a view from 100 to 300 runs rows 4 to 13.
ScrollOutput scroll_area_rows(Ui& ui, Id id, const ScrollOptions& options, float row_height,
                              uint64_t rows, const std::function<void(Ui&, uint64_t)>& row) {
    float h = clamp_finite(row_height, min_row_height, max_row_height, min_row_height);
    rows = std::min(rows, max_virtual_rows);
    return scroll_area(ui, id, options, [&](Ui& content, const gui::Rect& visible) {
        float gap = content.style().spacing.item_spacing.y;
        // Kept in double because a row index times the pitch soon exceeds what a float holds
        // exactly.
        double pitch = double(h) + gap;
        uint64_t first = uint64_t(std::max(0.0, std::floor(visible.y / pitch)));
        // One extra row covers a partly visible one. If the list has shrunk below the offset, end
        // is less than first and the loop does nothing.
        uint64_t end =
            std::min<uint64_t>(rows, uint64_t(std::ceil((visible.y + visible.height) / pitch)) + 1);
        float x = content.max_rect().x, y0 = content.max_rect().y;
        for (uint64_t i = first; i < end; ++i) {
            Ui r = content.child_ui({x, float(y0 + i * pitch), content.max_rect().width, h},
                                    UiLayout::horizontal());
            row(r, i);
        }
        // The rows not built still take their space, so the bar and the offset stay true.
        double total = rows == 0 ? 0.0 : rows * pitch - gap;
        // The last row has no gap after it, so 10 rows at a pitch of 24 take 236; an empty list is
        // handled apart so it does not come out negative. The cap matches the open height
        // scroll_area gives its content.
        content.allocate_rect({x, y0, 0, float(std::min(total, 1.0e7))}, Sense::Hover);
    });
}

// Lays out a header and scrolling rows with shared column positions. Widths persist per id and
// change through the grips or by fitting to measured cells.
TableOutput table(Ui& ui, Id id, std::vector<TableColumn> columns, const TableOptions& opt,
                  const std::function<void(Ui&, uint32_t)>& header,
                  const std::function<void(Ui&, uint64_t, uint32_t)>& cell) {
    TableOutput out;
    if (columns.size() > max_table_columns) columns.resize(max_table_columns);
    const uint32_t n = uint32_t(columns.size());
    TableMemory& mem = ui.ctx().memory().get_temp_or_default<TableMemory>(id);
    // A different number of columns makes the stored widths meaningless, so all go back to their
    // initial values, including ones the user had dragged.
    if (mem.widths.size() != n) {
        mem.widths.resize(n);
        for (uint32_t c = 0; c < n; ++c)
            mem.widths[c] = columns[c].initial_width;
        mem.measured.assign(n, 0);
    }
    for (uint32_t c = 0; c < n; ++c) {
        TableColumn& col = columns[c];
        col.min_width = clamp_finite(col.min_width, 0, 1.0e6f, 16);
        // The maximum is never below the minimum, as the clamps here and at the grip require.
        col.max_width = std::max(col.min_width, clamp_finite(col.max_width, 0, 1.0e6f, 1.0e6f));
        // Uses the widest cell of the previous pass, so a fitted column follows its content one
        // pass late. A measurement of 0 means there is none yet.
        if (col.auto_fit && mem.measured[c] > 0) mem.widths[c] = mem.measured[c];
        mem.widths[c] = std::clamp(clamp_finite(mem.widths[c], 0, 1.0e6f, col.min_width),
                                   col.min_width, col.max_width);
    }
    const float row_h =
        clamp_finite(opt.row_height, min_row_height, max_row_height, min_row_height);
    const float header_h = clamp_finite(opt.header_height, 0, max_row_height, 22);
    const float gap = ui.style().spacing.item_spacing.x;
    gui::Rect avail = ui.available_rect();
    float x0 = avail.x, y0 = avail.y;
    // One entry more than there are columns: the last marks where another column would start.
    // Widths 100 and 50 with a gap of 8 from x = 0 give 0, 108, 166, and dropping the trailing gap
    // gives a total of 158.
    std::vector<float> xs(n + 1, x0);
    for (uint32_t c = 0; c < n; ++c)
        xs[c + 1] = xs[c] + mem.widths[c] + gap;
    float total_w = n ? xs[n] - gap - x0 : 0;
    std::vector<float> measured(n, 0);

    // Header, with a grip at each column's right edge.
    if (header_h > 0) {
        ui.painter().rect_filled({x0, y0, total_w, header_h}, {},
                                 ui.style().visuals.faint_bg_color);
        for (uint32_t c = 0; c < n; ++c) {
            Ui h = ui.child_ui({xs[c], y0, mem.widths[c], header_h}, UiLayout::horizontal());
            h.set_clip_rect(ui.clip_rect().intersect({xs[c], y0, mem.widths[c], header_h}));
            // The callback may be left empty, and calling an empty std::function throws.
            if (header) header(h, c);
            measured[c] = std::max(measured[c], h.min_rect().width);
            if (opt.resizable && columns[c].resizable) {
                // The line runs through the middle of the gap: width 100 and gap 8 put it at 104,
                // with a grab zone from 101 to 107.
                float edge = xs[c] + mem.widths[c] + gap * 0.5f;
                Response grip = ui.interact({edge - 3, y0, 6, header_h},
                                            id.with("grip").with(uint64_t(c)), Sense::Drag);
                // xs was computed before this, so the columns to the right move in the next pass,
                // while this column's body cells already use the new width.
                if (grip.dragged)
                    mem.widths[c] = std::clamp(mem.widths[c] + grip.drag_delta.x,
                                               columns[c].min_width, columns[c].max_width);
                const WidgetVisuals& v = ui.style().interact(grip.hovered, grip.dragged);
                // Where the current state has no stroke, the plain one is used so the divider
                // stays visible.
                ui.painter().line_segment({edge, y0 + 2}, {edge, y0 + header_h - 2},
                                          v.bg_stroke.is_empty()
                                              ? ui.style().visuals.widgets.noninteractive.bg_stroke
                                              : v.bg_stroke);
            }
        }
        // Claims the header's space so that the scrolling body starts below it.
        ui.allocate_rect({x0, y0, total_w, header_h}, Sense::Hover);
    }

    // Body rows: only those in view are built.
    ScrollOptions so;
    so.max_height = opt.max_height;
    uint64_t rows = std::min(opt.rows, max_virtual_rows);
    // The scroll state needs its own id, separate from the one that holds TableMemory.
    ScrollOutput s =
        scroll_area(ui, id.with("body"), so, [&](Ui& content, const gui::Rect& visible) {
            // Rows touch each other, unlike in scroll_area_rows, so the pitch is the bare row
            // height.
            double pitch = row_h;
            uint64_t first = uint64_t(std::max(0.0, std::floor(visible.y / pitch)));
            uint64_t end = std::min<uint64_t>(
                rows, uint64_t(std::ceil((visible.y + visible.height) / pitch)) + 1);
            float cy = content.max_rect().y;
            for (uint64_t r = first; r < end; ++r) {
                float y = float(cy + r * pitch);
                // Parity comes from the row's index in the whole table, so the stripes travel with
                // the rows while scrolling.
                if (opt.striped && r % 2 == 1)
                    content.painter().rect_filled({x0, y, total_w, row_h}, {},
                                                  content.style().visuals.faint_bg_color);
                for (uint32_t c = 0; c < n; ++c) {
                    gui::Rect rc{xs[c], y, mem.widths[c], row_h};
                    Ui cu = content.child_ui(rc, UiLayout::horizontal());
                    cu.set_clip_rect(content.clip_rect().intersect(rc));
                    if (cell) cell(cu, r, c);
                    // Just the rows that were built are measured, so a fitted column may change as
                    // other rows scroll in.
                    measured[c] = std::max(measured[c], cu.min_rect().width);
                }
            }
            out.first_row = first;
            // Turns a range that ends before it starts, possible after the table shrinks, into an
            // empty one.
            out.end_row = std::max(first, end);
            double total = rows * pitch;
            content.allocate_rect({x0, cy, total_w, float(std::min(total, 1.0e7))}, Sense::Hover);
        });
    // Has to come after scroll_area, which runs the cells that fill measured. The column minimum
    // stands in for narrower cells.
    for (uint32_t c = 0; c < n; ++c)
        mem.measured[c] = std::max(measured[c], columns[c].min_width);
    // Interaction covers the scrolling body and not the header; the widths include drags made in
    // this pass.
    out.response = s.response;
    out.widths = mem.widths;
    return out;
}

}  // namespace gui
