// Scroll areas (plain and virtual, with rows built only while in view) and the tables built on
// them: their layout, the offsets kept between frames, the wheel, the bars and the column
// borders the user drags.

#include "screen_pass.hpp"

#include <vorn_ui_protocol/props.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::ui {

namespace {

// What a scroll area keeps between frames, under its GUI id.
struct ScrollMemory {
    float offset = 0;
    float visible = 0;  // the height of the region shown last frame
    bool at_end = true;
};

// A height of a scroll area: the style's, else the prop's, 0 to 1 a share of the height there
// is.
std::optional<gui::Dimension> scroll_height(const up::StyleProps& s, const up::WidgetProps& props,
                                            std::string_view key) {
    if (auto length = up::style_length(s, key)) return dimension_of(length);
    if (auto number = up::widget_prop_number(props, key); number && std::isfinite(*number)) {
        if (*number >= 0 && *number <= 1) return gui::Dimension::fraction(*number);
        return gui::Dimension::px(std::max(*number, 0.0f));
    }
    return std::nullopt;
}

// The column count: `columns`, else one per header, else the first row's cells.
std::size_t table_columns(const up::Widget& w, const std::vector<std::string>& headers) {
    if (auto n = up::widget_prop_u32(w.props, "columns"); n && *n > 0)
        return std::min<std::size_t>(*n, 1024);
    if (auto n = up::widget_prop_number(w.props, "columns"); n && *n >= 1 && *n == std::floor(*n))
        return std::size_t(std::min(*n, 1024.0f));
    if (!headers.empty()) return std::min<std::size_t>(headers.size(), 1024);
    if (w.children.empty()) return 1;
    return std::clamp<std::size_t>(w.children.front().children.size(), 1, 1024);
}

}  // namespace

// A column that scrolls vertically: with a height limit a region of that height (or between
// minHeight and it), else as tall as its content lets it be.
void ScreenPass::scroll_area_style(const up::Widget& w, const up::StyleProps& s,
                                   gui::FlexStyle& f) {
    f.direction = gui::FlexDirection::Column;
    f.overflow_y = gui::Overflow::Scroll;
    auto limit = scroll_height(s, w.props, "maxHeight");
    if (!limit) limit = scroll_height(s, w.props, "height");
    const auto smallest = scroll_height(s, w.props, "minHeight");
    f.size.height = gui::Dimension::automatic();
    if (limit) {
        f.max_size.height = *limit;
        f.min_size.height = smallest.value_or(*limit);
    } else {
        f.max_size.height = gui::Dimension::automatic();
        if (smallest) f.min_size.height = *smallest;
    }
}

// The children of a scroll area; a virtual one builds only the rows in view (and one more),
// with spacers standing for the rows above and below so the content keeps its height.
void ScreenPass::build_scroll_content(const up::Widget& w, gui::NodeId node, std::uint32_t depth,
                                      float opacity) {
    build_scrolled(w, node, w.children.size(), [&](std::size_t i) {
        build(w.children[i], node, depth + 1, opacity, false, true);
    });
}

// Registers `node` as the scroll area of widget `w` and builds its `count` rows through
// `build_row`: all of them, or with `virtual` only those in view.
void ScreenPass::build_scrolled(const up::Widget& w, gui::NodeId node, std::size_t count,
                                const std::function<void(std::size_t)>& build_row) {
    Scroller sc;
    sc.node = node;
    sc.parent = building_scroller;
    sc.id = gui::Id::from(screen).with(w.id).with("scroll");
    sc.widget_id = w.id;
    sc.stick = up::widget_prop_bool(w.props, "stickToBottom", false);
    scrollers.push_back(sc);
    const std::int32_t saved = building_scroller;
    building_scroller = std::int32_t(scrollers.size() - 1);
    std::size_t first = 0, end = count;
    if (up::widget_prop_bool(w.props, "virtual", false)) {
        layout_varies = true;  // the rows in view move with the offset
        const float spacing = ctx.style().spacing.item_spacing.y;
        float row = finite_or(up::widget_prop_number(w.props, "rowHeight"), 20);
        const float stride = std::max(row + spacing, 1.0f);
        state.layout.nodes[node].style.row_gap = spacing;
        const ScrollMemory* kept = ctx.memory().get_temp<ScrollMemory>(sc.id);
        float top = kept ? kept->offset : 0;
        if (pending_scrolls)
            if (auto it = pending_scrolls->find(w.id); it != pending_scrolls->end())
                top = it->second;
        if (!std::isfinite(top)) top = 0;
        const float bottom = top + (kept ? kept->visible : 0);
        const std::size_t n = count;
        first = std::size_t(std::clamp(std::floor(top / stride), 0.0f, float(n)));
        end = std::size_t(std::clamp(std::ceil(bottom / stride) + 1, 0.0f, float(n) + 1));
        if (end > n) {
            const std::size_t count = end - std::min(first, end);
            end = n;
            first = n > count ? n - count : 0;
        }
        first = std::min(first, end);
        auto spacer = [&](std::size_t rows) {
            if (rows == 0) return;
            gui::FlexStyle f;
            f.size.height = gui::Dimension::px(std::max(float(rows) * stride - spacing, 0.0f));
            f.shrink = 0;
            (void)gui::add_layout_node(state.layout, node, f);
        };
        spacer(first);
        for (std::size_t i = first; i < end; ++i)
            build_row(i);
        spacer(n - end);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            build_row(i);
    }
    building_scroller = saved;
    // A scroll area stacks its children at their own heights: none shrinks to fit.
    for (gui::NodeId c = state.layout.nodes[node].first_child; c != gui::no_node;
         c = state.layout.nodes[c].next_sibling)
        state.layout.nodes[c].style.shrink = 0;
}

// A header row of 22 points, then a body that scrolls: each row a line of cells in columns
// 100 points wide to start (the user drags their borders), a row without children being
// its own first cell.
void ScreenPass::build_table(const up::Widget& w, gui::NodeId node, std::uint32_t depth,
                             float opacity) {
    TableParts t;
    t.id = gui::Id::from(screen).with(w.id).with("table");
    if (auto it = w.props.values.find("headers"); it != w.props.values.end())
        if (const auto* list = std::get_if<std::vector<std::string>>(&it->second))
            t.headers = *list;
    const std::size_t columns = table_columns(w, t.headers);
    t.widths.assign(columns, 100.0f);
    if (const auto* kept = ctx.memory().get_temp<std::vector<float>>(t.id.with("widths"));
        kept && kept->size() == columns)
        t.widths = *kept;
    state.layout.nodes[node].style.row_gap = state.layout.nodes[node].style.column_gap = 0;
    const std::vector<float> widths = t.widths;
    auto cell_style = [&](std::size_t column) {
        gui::FlexStyle f;
        f.direction = gui::FlexDirection::Column;
        f.size.width = f.basis = gui::Dimension::px(widths[column]);
        f.min_size.width = gui::Dimension::px(0);
        f.shrink = 0;
        f.padding = {2, 4, 2, 4};
        return f;
    };
    gui::FlexStyle line;
    line.direction = gui::FlexDirection::Row;
    line.shrink = 0;
    if (!t.headers.empty()) {
        gui::FlexStyle header = line;
        header.size.height = gui::Dimension::px(22);
        if (auto h = gui::add_layout_node(state.layout, node, header)) {
            t.header = *h;
            for (std::size_t c = 0; c < columns; ++c)
                if (auto cell = gui::add_layout_node(state.layout, *h, cell_style(c)))
                    t.header_cells.push_back(*cell);
        }
    }
    gui::FlexStyle body;
    scroll_area_style(w, cascade(w)->properties, body);
    auto body_node = gui::add_layout_node(state.layout, node, body);
    if (!body_node) return;
    const std::size_t index = tables.size();
    tables.push_back(std::move(t));
    tables[index].body_scroller = std::int32_t(scrollers.size());
    build_scrolled(w, *body_node, w.children.size(), [&](std::size_t i) {
        const up::Widget& row = w.children[i];
        auto row_node = gui::add_layout_node(state.layout, *body_node, line);
        if (!row_node) return;
        tables[index].rows.push_back({*row_node, i});
        for (std::size_t c = 0; c < columns; ++c) {
            auto cell = gui::add_layout_node(state.layout, *row_node, cell_style(c));
            if (!cell) return;
            const up::Widget* content =
                row.children.empty() ? (c == 0 ? &row : nullptr)
                                     : (c < row.children.size() ? &row.children[c] : nullptr);
            if (content) build(*content, *cell, depth + 1, opacity, false, true);
        }
    });
}

// The table's stripes under its rows, its header labels, and the borders the user drags to
// size the columns.
void ScreenPass::paint_table(gui::Painter& painter, const TableParts& t) {
    const gui::Visuals& visuals = ctx.style().visuals;
    const float dy = t.body_scroller >= 0 ? scrollers[t.body_scroller].dy : 0;
    {
        gui::Painter body(ctx, layer,
                          t.body_scroller >= 0 ? scrollers[t.body_scroller].clip : clip);
        for (const auto& [node, index] : t.rows)
            if (index % 2 == 0)
                body.rect_filled(
                    state.layout.nodes[node].rect.translate(origin).translate({0, -dy}),
                    gui::CornerRadius{}, visuals.faint_bg_color);
    }
    if (t.header == gui::no_node) return;
    const gui::Rect header = state.layout.nodes[t.header].rect.translate(origin);
    painter.rect_filled(header, gui::CornerRadius{}, visuals.extreme_bg_color);
    std::vector<float> widths = t.widths;
    bool resized = false;
    for (std::size_t c = 0; c < t.header_cells.size(); ++c) {
        const gui::Rect cell = state.layout.nodes[t.header_cells[c]].rect.translate(origin);
        if (c < t.headers.size()) {
            gui::TextFormat format = ctx.style().text.body;
            format.color = visuals.widgets.active.fg_stroke.color;
            auto galley = ctx.fonts()->layout_text(t.headers[c], format,
                                                   std::numeric_limits<float>::infinity(),
                                                   ctx.pixels_per_point());
            const float y = cell.y + (cell.height - galley->size().height) / 2;
            painter.with_clip_rect(cell.intersect(clip)).galley({cell.x + 4, y}, galley);
        }
        const gui::Rect border{cell.x + cell.width - 3, cell.y, 6, cell.height};
        const gui::Response r = ctx.interact(
            layer, clip, border, t.id.with(std::uint64_t(c)).with("border"), gui::Sense::Drag);
        if (r.dragged && r.drag_delta.x != 0) {
            widths[c] = std::max(widths[c] + r.drag_delta.x, 0.0f);
            resized = true;
        }
        painter.line_segment({cell.x + cell.width, cell.y},
                             {cell.x + cell.width, cell.y + cell.height},
                             r.hovered || r.dragged ? visuals.widgets.hovered.bg_stroke
                                                    : visuals.widgets.noninteractive.bg_stroke);
    }
    if (resized) ctx.memory().insert_temp<std::vector<float>>(t.id.with("widths"), widths);
}

// After layout: each scroll area's offset from the script's request, the wheel over it, or
// the end it sticks to, kept within its content; and what it shows.
void ScreenPass::settle_scrollers() {
    const gui::Vec2 wheel = ctx.input().scroll_delta;
    const auto pointer = ctx.input().pointer_pos;
    // The wheel moves the innermost area under the pointer that can still move that way.
    std::int32_t wheeled = -1;
    for (std::size_t i = 0; i < scrollers.size(); ++i) {
        Scroller& sc = scrollers[i];
        const gui::LayoutNode& n = state.layout.nodes[sc.node];
        const Scroller* parent = sc.parent >= 0 ? &scrollers[sc.parent] : nullptr;
        sc.rect = n.rect.translate(origin).translate({0, parent ? -parent->dy : 0});
        sc.clip = sc.rect.intersect(parent ? parent->clip : screen_rect);
        const float inner = sc.rect.height - n.style.padding.top - n.style.padding.bottom;
        sc.max_offset = std::max(0.0f, n.content_size.height - inner);
        ScrollMemory kept;
        if (auto* m = ctx.memory().get_temp<ScrollMemory>(sc.id)) kept = *m;
        float offset = kept.offset;
        if (pending_scrolls)
            if (auto it = pending_scrolls->find(sc.widget_id); it != pending_scrolls->end()) {
                offset = it->second;
                pending_scrolls->erase(it);
            }
        if (sc.stick && kept.at_end) offset = sc.max_offset;
        sc.offset = std::isfinite(offset) ? std::clamp(offset, 0.0f, sc.max_offset) : 0;
        if (pointer && sc.clip.contains(*pointer) && wheel.y != 0) wheeled = std::int32_t(i);
        sc.dy = (parent ? parent->dy : 0) + sc.offset;
    }
    if (wheeled >= 0) {
        // Inner areas first moved with the old offset; move them with the new one too.
        Scroller& sc = scrollers[wheeled];
        const float moved = std::clamp(sc.offset - wheel.y, 0.0f, sc.max_offset) - sc.offset;
        sc.offset += moved;
        for (std::size_t i = std::size_t(wheeled); i < scrollers.size(); ++i) {
            Scroller& inner = scrollers[i];
            std::int32_t up = std::int32_t(i);
            while (up >= 0 && up != wheeled)
                up = scrollers[up].parent;
            if (up != wheeled) continue;
            if (std::int32_t(i) != wheeled) {
                inner.rect = inner.rect.translate({0, -moved});
                inner.clip = inner.rect.intersect(scrollers[inner.parent].clip);
            }
            inner.dy += moved;
        }
    }
    for (const Scroller& sc : scrollers)
        ctx.memory().insert_temp<ScrollMemory>(
            sc.id, {sc.offset, sc.rect.height, sc.offset >= sc.max_offset - 0.5f});
}

// The bars of the scroll areas whose content is taller than they are.
void ScreenPass::paint_scroll_bars() {
    for (const Scroller& sc : scrollers) {
        if (sc.max_offset <= 0 || sc.rect.height <= 0) continue;
        gui::Painter painter(ctx, layer, sc.clip);
        const float width = 6;
        const gui::Rect track{sc.rect.x + sc.rect.width - width - 1, sc.rect.y, width,
                              sc.rect.height};
        const float shown = sc.rect.height / (sc.rect.height + sc.max_offset);
        const float thumb = std::max(track.height * shown, 12.0f);
        const float y = track.y + (track.height - thumb) * (sc.offset / sc.max_offset);
        painter.rect_filled(track, gui::CornerRadius::same(3),
                            gui::Color32::from_unmultiplied(255, 255, 255, 16));
        painter.rect_filled({track.x, y, width, thumb}, gui::CornerRadius::same(3),
                            gui::Color32::from_unmultiplied(255, 255, 255, 80));
    }
}

}  // namespace vorn::ui
