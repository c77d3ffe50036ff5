// The layout of a screen pass: the widget tree built into the layout tree, grids given their
// column widths, wrapped labels their heights, leaves the sizes their content measures.

#include "screen_pass.hpp"

#include "terminal/terminal_widget.hpp"
#include "vorn_ui/grid_tracks.hpp"

#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/props.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::ui {

namespace {

// Widgets nested deeper than this are dropped with their subtrees, which bounds the recursion of
// build.
constexpr std::uint32_t kMaxRenderDepth = 200;

// The width left after padding and gaps, shared equally: 340 wide with padding 20, gap 10 and 3
// columns gives (320 - 20) / 3 = 100. The count must not be zero; grid_plan turns such grids away
// first.
float column_width(float width, float padding, float gap, std::uint32_t columns) {
    return std::max((std::max(width - padding, 1.0f) - gap * float(columns - 1)) / columns, 1.0f);
}

// The box the text takes: a rotated text takes the bounding box of its turned rect.
gui::Size text_box(const Built& b) {
    // The widget must have a galley; build checks for one before it calls this.
    const gui::Size size = b.galley->size();
    if (b.rotation == 0) return size;
    // The absolute values keep the box positive whichever way the text turns: 100 by 20 turned a
    // quarter takes 20 by 100.
    const float c = std::fabs(std::cos(b.rotation)), s = std::fabs(std::sin(b.rotation));
    return {c * size.width + s * size.height, s * size.width + c * size.height};
}

}  // namespace

// A grid is a wrapping row whose children all get the column width. Without a usable
// column count nothing of it is drawn. Gives the column width (none while the layout has
// still to give the grid its width).
std::optional<std::optional<float>> ScreenPass::grid_plan(const up::Widget& w,
                                                          const up::StyleProps& s,
                                                          gui::FlexStyle& flex, GridFill& fill) {
    std::uint32_t columns = 0;
    // The style wins over the prop even when its track list can't be read: the count then stays 0
    // and the grid is refused, without trying the columns prop.
    if (const auto* value = up::style_value(s, "gridTemplateColumns")) {
        if (auto text = up::style_value_as_str(value))
            if (auto tracks = parse_grid_track_list(*text))
                columns = static_cast<std::uint32_t>(tracks->size());
    } else {
        columns = up::grid_columns(w.props);
    }
    if (columns == 0) {
        VORN_ERROR(
            "[LuaUI] grid (id {}): set gridTemplateColumns (e.g. \"1fr 1fr 1fr\") or a "
            "columns prop — nothing rendered.",
            w.id);
        // The outer optional is empty, so build returns before adding a node and the children are
        // skipped too.
        return std::nullopt;
    }
    const float gap = std::max(finite_or(up::style_gap(s), 8.0f), 0.0f);
    flex.direction = gui::FlexDirection::Row;
    flex.wrap = gui::FlexWrap::Wrap;
    flex.row_gap = flex.column_gap = gap;
    flex.align_content = gui::AlignContent::FlexStart;
    const float padding = flex.padding.left + flex.padding.right;
    const auto width = up::style_length(s, "width");
    // A width that is not a fraction is known before the layout runs, so the children can get
    // their final column width while they are built.
    if (width && width->kind != up::StyleLength::Kind::Fraction) {
        flex.size.width = gui::Dimension::px(std::max(width->value, 1.0f));
        return column_width(width->value, padding, gap, columns);
    }
    // A fraction, or a width given as a prop, makes the grid fill its parent; the prop's number is
    // not used. The grid has no node yet, so build adds it when it queues the fill.
    if (width || up::widget_prop_number(w.props, "width")) {
        flex.size.width = gui::Dimension::fraction(1);
        fill = {gui::no_node, padding, gap, columns};
        // The outer optional is set and the inner one empty: the grid is drawn, but its column
        // width is still to come.
        return std::optional<float>{};
    }
    // With no width of its own the grid is sized from its children: the widest declared width
    // becomes the column. Widths 80 and 120 in 3 columns with gap 8 and no padding give 120 * 3 +
    // 16 = 376.
    float column = 0;
    for (const up::Widget& child : w.children) {
        const up::StyleProps& cs = cascade(child)->properties;
        auto own = up::style_length(cs, "width");
        float declared = own && own->kind != up::StyleLength::Kind::Fraction
                             ? own->value
                             : finite_or(up::widget_prop_number(child.props, "width"), 0);
        if (std::isfinite(declared)) column = std::max(column, declared);
    }
    if (!(column > 0)) column = ctx.style().spacing.interact_size.y;
    flex.size.width =
        gui::Dimension::px(std::max(padding + column * columns + gap * float(columns - 1), 1.0f));
    return column;
}

// Columns of the grids sized by the layout, then the layout again.
void ScreenPass::size_grid_columns() {
    if (grid_fills.empty()) return;
    for (const GridFill& g : grid_fills) {
        // This reads the rect from the layout just computed, so compute_layout must have run
        // before.
        const float column =
            column_width(state.layout.nodes[g.node].rect.width, g.padding, g.gap, g.columns);
        for (gui::NodeId c = state.layout.nodes[g.node].first_child; c != gui::no_node;
             c = state.layout.nodes[c].next_sibling) {
            gui::FlexStyle& child = state.layout.nodes[c].style;
            // Both are replaced because build set both to the 1 px placeholder; a basis left
            // behind would still decide the size along the row.
            child.size.width = child.basis = gui::Dimension::px(column);
        }
    }
    // The new widths change where rows wrap and how tall they are, so the earlier rects no longer
    // hold.
    gui::compute_layout(state.layout, layout_size);
}

// Adds the widget and then its subtree, parents first, to the layout tree and to `built`;
// paint_all relies on that order and on the depths to know when a subtree ends. A widget that
// returns early takes its subtree with it. `grid_column` is set for the children of a grid.
void ScreenPass::build(const up::Widget& w, gui::NodeId parent, std::uint32_t depth, float opacity,
                       bool parent_is_row, bool parent_stretches,
                       std::optional<float> grid_column) {
    // The tree is immutable: what its props and the cascade give a widget is looked up once.
    const std::size_t step_index = build_step++;
    // Steps are matched by position in the walk, and hidden widgets take one too. Children may
    // resize the list, so the step is not used after the recursion; Built keeps its index instead.
    if (step_index >= state.build_steps.size()) state.build_steps.resize(step_index + 1);
    ScreenRenderState::BuildStep& step = state.build_steps[step_index];
    // Another widget at this position must not inherit pointers to the former one's style,
    // response or records.
    if (step.widget != &w) {
        step.widget = &w;
        step.visible = up::widget_visible(w.props);
        step.enabled = up::widget_prop_bool(w.props, "enabled", true);
        step.cascaded = nullptr;
        step.prepared = nullptr;
        step.response = nullptr;
        step.records[0] = step.records[1] = nullptr;
    }
    if (!step.visible) return;
    if (depth > kMaxRenderDepth) return;
    const bool enabled = step.enabled;
    // These pointers into the maps last until the maps are cleared; run and nested_pass clear the
    // build steps along with them.
    if (!step.cascaded) step.cascaded = cascade(w);
    if (!step.prepared) step.prepared = &state.prepared[&w];
    Built b;
    b.widget = &w;
    b.step = std::uint32_t(step_index);
    b.depth = depth;
    b.enabled = enabled;
    b.body = body_of(w, depth == 0);
    b.cascaded = step.cascaded;
    // This has to come before the check below, which depends on the `uses_own` and `own` it sets.
    effective_style(w, enabled, b);
    // What the style and props make of the widget stays while its properties do: the
    // cascaded ones, or those its state styles and transitions gave it this frame.
    auto& slot = *step.prepared;
    // With its own properties, a widget is prepared again when they differ from those recorded.
    // Without them, a slot that has no record came from the cascade and still holds.
    const bool fresh =
        slot == nullptr || (b.uses_own ? slot->made_from != b.own : slot->made_from.has_value());
    if (fresh) {
        slot = std::make_shared<PreparedWidget>();
        if (b.uses_own) slot->made_from = b.own;
    }
    PreparedWidget* prep = slot.get();
    if (fresh) prepare(w, props_of(b), b.body, parent_is_row, *prep);
    if (prep->hidden) return;
    // Opacity multiplies down the tree: 0.5 inside 0.5 paints at 0.25.
    b.opacity = opacity * prep->opacity;
    // A copy, since the changes below belong to this pass and must not reach the prepared style
    // that later passes reuse.
    gui::FlexStyle flex = prep->flex;
    // Sessions come and go between frames; without one the terminal takes no room.
    if (b.body == Body::Terminal &&
        !terminal_session_exists(up::widget_prop_str_or(w.props, "terminalId", "")))
        flex.size = {gui::Dimension::px(0), gui::Dimension::px(0)};
    if (depth == 0 && root_size)
        flex.size = {gui::Dimension::px(root_size->width), gui::Dimension::px(root_size->height)};
    // An anchored child's own position placed its box already.
    if (depth == 0 && root_placed) {
        flex.position = gui::Position::Relative;
        flex.inset = {};
    }
    if (grid_column) {
        // The column replaces the child's own width, and the zero minimum keeps a larger min width
        // in its style from overriding it.
        flex.size.width = flex.basis = gui::Dimension::px(*grid_column);
        flex.min_size.width = gui::Dimension::px(0);
    }
    std::optional<float> child_column;
    GridFill fill{gui::no_node, 0, 0, 0};
    if (w.widget_type.tag == WidgetKindTag::Grid) {
        auto plan = grid_plan(w, props_of(b), flex, fill);
        if (!plan) return;
        // A grid still waiting for its width gives its children 1 px for now; size_grid_columns
        // sets the real width after the first layout.
        child_column = plan->value_or(1.0f);
    }
    b.padding = flex.padding;
    b.text = prep->text;
    b.format = &prep->format;
    b.wrap = prep->wrap;
    b.clickable = prep->clickable;
    b.stretched = parent_stretches && !parent_is_row;
    b.shadows = prep->shadows.empty() ? nullptr : &prep->shadows;
    b.overlay = up::widget_prop_table(w.props, "paint");
    // State styles, transitions, terminals and tables can change the layout while the tree stays
    // the same, so lay_out does not keep a layout that holds one.
    if (b.uses_own || b.body == Body::Terminal || b.body == Body::Table) layout_varies = true;
    b.stroke = prep->stroke;
    b.rotation = prep->rotation;
    b.transformed = prep->transformed;
    b.clipped = prep->clipped;
    if (prep->has_text) {
        const float ppp = ctx.pixels_per_point();
        const std::uint64_t generation = ctx.fonts()->atlas_generation();
        // Laid-out text is reused until the pixel scale or the font atlas changes.
        if (!prep->galley || prep->galley_ppp != ppp || prep->galley_generation != generation) {
            // The infinite width leaves the text unwrapped; settle_wrapped_text breaks it once the
            // box has a width.
            prep->galley =
                prep->job ? ctx.fonts()->layout(*prep->job, ppp)
                          : ctx.fonts()->layout_text(prep->text, prep->format,
                                                     std::numeric_limits<float>::infinity(), ppp);
            prep->galley_ppp = ppp;
            prep->galley_generation = generation;
        }
        // Wrapping later replaces this pointer in Built, so the prepared galley stays unwrapped
        // for the next pass.
        b.galley = prep->galley;
        if (b.body == Body::Label) {
            b.bold = synthetic_bold(props_of(b), prep->format, *b.galley);
            b.slant = synthetic_slant(prep->slant, *b.galley);
        }
    }
    auto node = gui::add_layout_node(state.layout, parent, flex);
    if (!node) return;  // the tree is full: the rest of the screen is not drawn
    b.node = *node;
    b.scroller = building_scroller;
    // The column count is above zero here only for a grid whose width the layout decides.
    if (fill.columns > 0) grid_fills.push_back({*node, fill.padding, fill.gap, fill.columns});
    if (b.body == Body::Slider || b.body == Body::Checkbox || b.body == Body::ColorPicker ||
        b.body == Body::DatePicker)
        gui::report_leaf_size(state.layout, b.node, control_size(b));
    else if (b.body == Body::Input)
        gui::report_leaf_size(state.layout, b.node, input_size(w, props_of(b)));
    else if (b.body == Body::Collapsible)
        state.layout.nodes[b.node].style.min_size.width =
            gui::Dimension::px(b.galley->size().width + 16);
    else if (b.galley)
        gui::report_leaf_size(state.layout, b.node, text_box(b));
    // A closed collapsible is just its header: its children get no nodes and are not painted.
    const bool container =
        b.body == Body::Container || b.body == Body::Scroll || b.body == Body::Table ||
        (b.body == Body::Collapsible && up::widget_prop_bool(w.props, "open", false));
    const bool row = flex.direction == gui::FlexDirection::Row ||
                     flex.direction == gui::FlexDirection::RowReverse;
    // What the children need from `b` is copied out before it is moved into `built`.
    const float child_opacity = b.opacity;
    const bool stretches = flex.align_items == gui::AlignItems::Stretch;
    built.push_back(std::move(b));
    if (!container || (depth == 0 && root_childless)) return;
    if (built.back().body == Body::Scroll)
        return build_scroll_content(w, *node, depth, child_opacity);
    if (built.back().body == Body::Table) {
        // The index must be set while the table is still the last entry, before its content is
        // added; paint uses it to find the table.
        built.back().table = std::int32_t(tables.size());
        return build_table(w, *node, depth, child_opacity);
    }
    for (const up::Widget& child : w.children)
        build(child, *node, depth + 1, child_opacity, row, stretches, child_column);
}

// Wrapped labels learn their height from the width the layout gave them.
void ScreenPass::settle_wrapped_text() {
    // New heights can shift widths elsewhere, so the text may need wrapping once more. The second
    // round is the last, even if sizes still change.
    for (int round = 0; round < 2; ++round) {
        bool changed = false;
        for (Built& b : built) {
            if (!b.wrap || !b.galley) continue;
            const gui::Rect r = state.layout.nodes[b.node].rect;
            const float inner = std::max(1.0f, r.width - b.padding.left - b.padding.right);
            b.galley = ctx.fonts()->layout_text(b.text, *b.format, inner, ctx.pixels_per_point());
            gui::Size used = b.galley->size();
            // A line that can't be broken may come out wider than the box; the cap keeps it from
            // asking for more width.
            used.width = std::min(used.width, inner);
            changed |= gui::report_leaf_size(state.layout, b.node, used);
        }
        if (!changed) return;
        gui::compute_layout(state.layout, layout_size);
    }
}

// A heavier weight than the chosen face has thickens the text, for the UI's own families
// (a named family is drawn as its faces are).
float ScreenPass::synthetic_bold(const up::StyleProps& s, const gui::TextFormat& format,
                                 const gui::Galley& galley) const {
    const auto weight = up::style_font_weight(s);
    // Written as a negation so that a NaN weight also gives no thickening.
    if (!weight || !(*weight > 400)) return 0;
    if (format.family != "default" && format.family != "sans-serif" && format.family != "monospace")
        return 0;
    // The first glyph's face stands for the whole text; one that is already heavy, 600 or more, is
    // not thickened again.
    if (!galley.glyphs.empty())
        if (auto face = ctx.fonts()->face_info(galley.glyphs.front().face);
            face && face->weight >= 600)
            return 0;
    // The extra grows from 400 up to 900, then stays: weight 700 at size 20 gives 20 * 0.6 * 0.06
    // = 0.72.
    return format.size * std::clamp((*weight - 400) / 500, 0.0f, 1.0f) * 0.06f;
}

// An upright face drawn for italic text is leaned instead.
std::optional<float> ScreenPass::synthetic_slant(std::optional<float> slant,
                                                 const gui::Galley& galley) const {
    if (!slant) return std::nullopt;
    // With no glyphs there is no face to check, and the slant is kept.
    if (!galley.glyphs.empty())
        if (auto face = ctx.fonts()->face_info(galley.glyphs.front().face); face && face->italic)
            return std::nullopt;
    return slant;
}

// What the slider's rail and the checkbox's box with its label measure.
gui::Size ScreenPass::control_size(const Built& b) const {
    const gui::Spacing& sp = ctx.style().spacing;
    if (b.body == Body::Slider) return {sp.slider_width, sp.interact_size.y};
    if (b.body == Body::ColorPicker) return {sp.interact_size.x, sp.interact_size.y};
    if (b.body == Body::DatePicker) {
        // The button's label and calendar icon within its padding.
        const gui::Size text = b.galley ? b.galley->size() : gui::Size{};
        return {text.width + 2 * sp.button_padding.x + sp.icon_spacing + sp.icon_width,
                std::max(text.height + 2 * sp.button_padding.y, sp.interact_size.y)};
    }
    // Only checkboxes get this far, as build calls this for four kinds and the other three have
    // returned. Without a label the icon spacing is left out too.
    const gui::Size text = b.galley ? b.galley->size() : gui::Size{};
    return {sp.icon_width + (b.galley ? sp.icon_spacing + text.width : 0),
            std::max({sp.icon_width, text.height, sp.interact_size.y})};
}

// Each input that can alter the layout must be filled in layout_inputs and compared here, or an
// outdated layout is reused. The style is compared by address, so its spacing and text sizes are
// compared by value to notice edits in place.
bool LayoutInputs::operator==(const LayoutInputs& o) const {
    return root == o.root && content_sized == o.content_sized && max_width == o.max_width &&
           screen == o.screen && root_size == o.root_size && root_placed == o.root_placed &&
           root_childless == o.root_childless && pixels_per_point == o.pixels_per_point &&
           fonts == o.fonts && atlas_generation == o.atlas_generation && style == o.style &&
           std::memcmp(&spacing, &o.spacing, sizeof spacing) == 0 && body == o.body &&
           button == o.button;
}

LayoutInputs ScreenPass::layout_inputs(const up::Widget& root_widget, bool content_sized,
                                       std::optional<float> max_width) const {
    LayoutInputs in;
    in.root = &root_widget;
    in.content_sized = content_sized;
    in.max_width = max_width;
    in.screen = screen_rect.size();
    in.root_size = root_size;
    in.root_placed = root_placed;
    in.root_childless = root_childless;
    in.pixels_per_point = ctx.pixels_per_point();
    in.fonts = ctx.fonts().get();
    in.atlas_generation = ctx.fonts()->atlas_generation();
    in.style = &ctx.style();
    in.spacing = ctx.style().spacing;
    in.body = ctx.style().text.body;
    in.button = ctx.style().text.button;
    return in;
}

// Lays the tree out: stretched over the screen, or at its content's size in an area. The last
// pass's layout is taken again when nothing it was made from changed.
void ScreenPass::lay_out(const up::Widget& root_widget, bool content_sized,
                         std::optional<float> max_width) {
    LayoutInputs inputs = layout_inputs(root_widget, content_sized, max_width);
    grid_fills.clear();
    tables.clear();
    building_scroller = -1;
    // A kept layout is moved out, so it serves one pass and is invalid until
    // keep_layout_for_next_pass returns it. The layout tree is left uncleared here because the
    // built widgets still refer to its nodes.
    if (KeptLayout* kept = state.kept_layout.get(); kept && kept->valid && kept->inputs == inputs) {
        built = std::move(kept->built);
        scrollers = std::move(kept->scrollers);
        layout_size = kept->layout_size;
        kept->valid = false;
        keep_layout = true;
        return;
    }
    // The tree is about to be cleared, so a layout that refers to its old nodes must not be taken
    // again.
    if (state.kept_layout) state.kept_layout->valid = false;
    keep_layout = false;
    layout_varies = false;
    gui::clear_layout_tree(state.layout);
    built.clear();
    built.reserve(state.built_last);
    scrollers.clear();
    gui::FlexStyle root;
    root.direction = gui::FlexDirection::Column;
    root.align_items = content_sized ? gui::AlignItems::FlexStart : gui::AlignItems::Stretch;
    layout_size = screen_rect.size();
    if (max_width) layout_size.width = std::min(layout_size.width, *max_width);
    auto node = gui::add_layout_node(state.layout, gui::no_node, root);
    // Here `built` stays empty, which callers must check before they use its first entry.
    if (!node) return;
    build(root_widget, *node, 0, 1.0f, false);
    state.built_last = built.size();
    // The order matters: grid columns need the grid's width from this layout, and wrapped labels
    // need the final column widths.
    gui::compute_layout(state.layout, layout_size);
    size_grid_columns();
    settle_wrapped_text();
    if (layout_varies) return;
    if (!state.kept_layout) state.kept_layout = std::make_shared<KeptLayout>();
    // Just the inputs are stored for now, because painting still needs the built widgets and
    // scrollers.
    state.kept_layout->inputs = std::move(inputs);
    keep_layout = true;
}

// Hands the pass's layout to the next pass over the same tree, once this one is painted.
void ScreenPass::keep_layout_for_next_pass() {
    if (!keep_layout || !state.kept_layout) return;
    KeptLayout& kept = *state.kept_layout;
    // Moving empties this pass's lists, so nothing may be painted from them afterwards. Clearing
    // `keep_layout` below stops a second call from handing over the emptied lists.
    kept.built = std::move(built);
    kept.scrollers = std::move(scrollers);
    kept.layout_size = layout_size;
    kept.valid = true;
    keep_layout = false;
}

}  // namespace vorn::ui
