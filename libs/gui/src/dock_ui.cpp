/*
 * Draws a dock layout, that is splits, tab bars, tab bodies and floating windows, and applies what
 * the user does to it in the same pass. dock_area validates the layout, then has one Drawer walk
 * the main surface and each floating window from the root down to the leaves, the children of node
 * i being nodes 2i+1 and 2i+2. The walk makes small edits in place, such as a split's fraction or
 * a collapsed leaf, but records closings, a released tab and a minimize request. These are carried
 * out once all surfaces are drawn, since they could change trees still being walked. The drag and
 * the open menu live in the context's memory between passes, and the rectangles stored in the
 * leaves during drawing are what a dragged tab is tested against afterwards.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "gui/area.hpp"
#include "gui/dock.hpp"
#include "gui/ui.hpp"

namespace gui {
namespace {

// Also the height a collapsed leaf keeps and the minimum height of a floating window.
constexpr float tab_bar_height = 24;
constexpr float separator = 4;
constexpr float bar_button = 20;  // the collapse and close-all buttons at a tab bar's right end

// A tab on its way from one place to another, kept in memory while the button is held.
struct TabDrag {
    // The tab is held by its id and not by its location, which can change between passes while the
    // drag goes on.
    std::string tab;
    // A default TabDrag is inactive, so assigning {} ends the drag.
    bool active = false;
};

// The one menu a dock area may have open: a tab's, or a floating window's close-all or
// collapse button's.
struct DockMenu {
    enum class Kind : uint8_t { None, Tab, CloseWindow, MinimizeWindow } kind = Kind::None;
    std::string tab;
    // Used by the two window menus. It is an index kept across passes, so it is checked against
    // the surface count before use; the tab menu finds its tab by id instead.
    uint32_t surface = 0;
    Vec2 pos;
    // The press that opened the menu lies outside the popup, so clicks of this pass must not count
    // as a click away.
    uint64_t opened_pass = 0;
};

// Where a released tab would go. The leaf matters for Append and Split, the side for Split alone,
// and the highlight is the area painted to preview the result.
struct DropTarget {
    enum class Kind : uint8_t { None, Append, Split, NewWindow } kind = Kind::None;
    DockTabLocation leaf;  // index unused
    DockSplitSide side = DockSplitSide::Right;
    Rect highlight;
};

struct DropButton {
    Rect rect;
    DropTarget target;
};

// The force flag carries the collapsed state of the whole tree and makes each leaf and split count
// as collapsed. Empty nodes and indexes past the end are not collapsed, so they do not trigger the
// shrinking in Drawer::node.
bool fully_collapsed(const DockTree& t, uint32_t i, bool force) {
    if (i >= t.nodes.size()) return false;
    const DockNode& n = t.nodes[i];
    if (n.kind == DockNodeKind::Leaf) return force || n.leaf.collapsed;
    return n.is_split() && (force || n.split.fully_collapsed);
}

// The height a collapsed subtree keeps: its tab bars, stacked where the splits stack them.
float collapsed_height(const DockTree& t, uint32_t i, int depth) {
    // The depth limit is the one Drawer::node uses, so a node too deep to be drawn adds no height.
    if (i >= t.nodes.size() || depth > 16) return 0;
    const DockNode& n = t.nodes[i];
    if (n.kind == DockNodeKind::Leaf) return tab_bar_height;
    if (!n.is_split()) return 0;
    float a = collapsed_height(t, 2 * i + 1, depth + 1),
          b = collapsed_height(t, 2 * i + 2, depth + 1);
    // Two leaves stacked vertically keep 24 + 4 + 24 = 52, with the separator between them. Side
    // by side they keep 24, the taller of the two.
    return n.kind == DockNodeKind::Vertical ? a + separator + b : std::max(a, b);
}

// Without a closable callback all tabs count as closable, and an empty list passes as well.
bool all_closable(const DockTabViewer& viewer, const std::vector<std::string>& tabs) {
    return !viewer.closable || std::all_of(tabs.begin(), tabs.end(), [&](const std::string& t) {
        return viewer.closable(t);
    });
}

// Returns copies, so the list stays valid while the tabs it names are being removed.
std::vector<std::string> surface_tabs(const DockTree& t) {
    std::vector<std::string> out;
    for (uint32_t n : t.leaves())
        out.insert(out.end(), t.nodes[n].leaf.tabs.begin(), t.nodes[n].leaf.tabs.end());
    return out;
}

void hint(Context& ctx, Id id, const std::string& text) {
    tooltip(ctx, id, [&](Ui& ui) { ui.label(text); });
}

// The state of one pass over all surfaces of a dock area. It mostly holds references, so the
// style, output and other objects passed in must outlive it. Being an aggregate, it is filled by
// position in dock_area, so the order of the first nine members matters.
struct Drawer {
    Ui* ui;  // the region of the surface being drawn (a floating window has its own layer)
    Id id;
    DockLayout& layout;
    const DockTabViewer& viewer;
    const DockAreaOptions& options;
    const DockStyle& st;
    DockAreaOutput& out;
    DockMenu& menu;
    TabDrag& drag;
    std::vector<std::string> to_close;   // in the order they were closed
    std::optional<std::string> dropped;  // released this pass
    // A request that dock_area carries out after drawing and after the menu, both of which can set
    // it. Flipping the tree at once would draw one part of a window open and the rest collapsed.
    bool toggle_minimized = false;
    uint32_t minimize_surface = 0;

    // A tab already queued is not added again, so a tab closed by two routes in one pass is
    // handled once. Taking the list by value lets the strings be moved while the caller's leaf
    // keeps its own.
    void close(std::vector<std::string> tabs) {
        for (std::string& t : tabs)
            if (std::find(to_close.begin(), to_close.end(), t) == to_close.end())
                to_close.push_back(std::move(t));
    }

    // Divides rect between the two children of a split and recurses, or hands a leaf its
    // rectangle. Rectangles come from the top down on each pass, so the ones stored in the nodes
    // are results for others to read and not inputs here.
    void node(uint32_t surface, uint32_t index, const Rect& rect, int depth) {
        DockTree& tree = layout.surfaces[surface].tree;
        if (index >= tree.nodes.size() || depth > 16) return;
        DockNode& n = tree.nodes[index];
        // The id rests on the surface and node index, so a separator keeps its identity between
        // passes as long as the tree keeps its shape.
        Id nid = id.with(uint64_t(surface)).with(uint64_t(index));
        if (n.is_split()) {
            n.split.rect = rect;
            bool across = n.kind == DockNodeKind::Horizontal;
            float extent = across ? rect.width : rect.height;
            // The fraction applies to the space left after the separator: an extent of 404 at 0.25
            // gives the first child 100, the separator 4 and the second child 300. The lower bound
            // covers an extent smaller than the separator.
            float first = std::max(0.0f, (extent - separator) * n.split.fraction);
            // Stacked, a collapsed side keeps only its tab bars and the other side takes the rest.
            bool force = tree.collapsed;
            uint32_t ai = 2 * index + 1, bi = 2 * index + 2;
            // This applies to stacked children only; side by side, a collapsed child keeps its
            // width. If both are collapsed, the first gets just its tab bars and the second the
            // remaining space. With an extent of 300 and a collapsed second leaf, the first gets
            // 300 - 4 - 24 = 272.
            if (!across && fully_collapsed(tree, ai, force))
                first = std::min(extent, collapsed_height(tree, ai, depth + 1));
            else if (!across && fully_collapsed(tree, bi, force))
                first = std::max(0.0f, extent - separator - collapsed_height(tree, bi, depth + 1));
            Rect a = rect, b = rect, sep = rect;
            if (across) {
                a.width = first;
                sep = {rect.x + first, rect.y, separator, rect.height};
                // The second child takes what is left, bounded at zero so that a tiny area cannot
                // produce a negative size.
                b = {sep.x + separator, rect.y, std::max(0.0f, rect.width - first - separator),
                     rect.height};
            } else {
                a.height = first;
                sep = {rect.x, rect.y + first, rect.width, separator};
                b = {rect.x, sep.y + separator, rect.width,
                     std::max(0.0f, rect.height - first - separator)};
            }
            Response r = ui->interact(sep, nid.with("separator"), Sense::Drag);
            // The extent must exceed the separator, or the division below would be by zero or a
            // negative length.
            if (r.dragged && extent > separator) {
                float d = across ? r.drag_delta.x : r.drag_delta.y;
                // The movement is divided by the same length the fraction was multiplied by, so
                // the separator follows the pointer: 20 points over 400 add 0.05. The clamp leaves
                // each side at least a twentieth. The sizes of this pass are already fixed, so the
                // new fraction shows in the next one.
                n.split.fraction =
                    std::clamp(n.split.fraction + d / (extent - separator), 0.05f, 0.95f);
                out.changed = true;
            }
            ui->painter().rect_filled(sep, {},
                                      r.dragged   ? st.separator_dragged
                                      : r.hovered ? st.separator_hovered
                                                  : st.separator_idle);
            node(surface, ai, a, depth + 1);
            node(surface, bi, b, depth + 1);
            return;
        }
        // An empty node takes its share of the space but draws nothing.
        if (n.kind != DockNodeKind::Leaf) return;
        leaf(surface, index, rect);
    }

    // The collapse and close-all buttons; returns the width they take from the tab bar.
    float bar_buttons(uint32_t surface, uint32_t index, const Rect& bar) {
        DockTree& tree = layout.surfaces[surface].tree;
        DockLeaf& leaf = tree.nodes[index].leaf;
        const Style& style = ui->style();
        bool window = layout.surfaces[surface].kind == DockSurfaceKind::Window;
        const DockTranslations& tr = layout.translations;
        const Modifiers& mods = ui->ctx().input().modifiers;
        Id lid = id.with(uint64_t(surface)).with(uint64_t(index));
        // The left edge of the buttons placed so far. They are laid from the right end inwards, so
        // the collapse button moves to the end when close-all is turned off.
        float x = bar.x + bar.width;
        // A button that would reach past the left end of the bar is left out.
        if (options.leaf_close_all_buttons && x - bar_button >= bar.x) {
            x -= bar_button;
            // A 12 by 12 box in the middle of the 20 by 24 button: 4 in from the sides, 6 from the
            // top.
            Rect br{x + 4, bar.y + 6, bar_button - 8, bar_button - 8};
            Response r = ui->interact({x, bar.y, bar_button, bar.height}, lid.with("close_all"),
                                      Sense::Click);
            // Two separate permissions: a plain click closes the tabs of this leaf, a shift-click
            // in a window those of all its leaves. One tab that may not be closed blocks the whole
            // group.
            bool leaf_ok = all_closable(viewer, leaf.tabs);
            bool window_ok = window && all_closable(viewer, surface_tabs(tree));
            const WidgetVisuals& v = leaf_ok ? style.interact(r.hovered, r.pressed)
                                             : style.visuals.widgets.noninteractive;
            ui->painter().rect_stroke(br, {}, v.fg_stroke);
            ui->painter().line_segment(br.expand(-2).min(), br.expand(-2).max(), v.fg_stroke);
            ui->painter().line_segment({br.x + br.width - 2, br.y + 2},
                                       {br.x + 2, br.y + br.height - 2}, v.fg_stroke);
            // The hint gives way to an open menu. The first obstacle decides its text: a tab of
            // this leaf that cannot be closed, then one elsewhere in the window.
            if (r.hovered && menu.kind == DockMenu::Kind::None) {
                const std::string& text = !leaf_ok ? tr.close_button_disabled_tooltip
                                          : window && !window_ok
                                              ? tr.close_all_button_disabled_tooltip
                                          : window ? tr.close_all_button_modifier_menu_hint
                                                   : tr.close_all_button;
                hint(ui->ctx(), lid.with("close_all_hint"), text);
            }
            // The shift case is taken first and stays separate: when the window may not be closed
            // as a whole, a shift-click does nothing instead of falling back to closing the leaf.
            if (r.clicked && window && mods.shift) {
                if (window_ok) close(surface_tabs(tree));
            } else if (r.clicked && leaf_ok) {
                // The tabs are copied into the queue, so the leaf still has them for the rest of
                // the drawing.
                close(leaf.tabs);
            }
            // The window menu opens at the lower left corner of the button. Leaves of the main
            // surface have no such menu.
            if (r.secondary_clicked && window)
                menu = {DockMenu::Kind::CloseWindow,
                        {},
                        surface,
                        {x, bar.y + bar.height},
                        ui->ctx().cumulative_pass_nr()};
        }
        if (options.leaf_collapse_buttons && x - bar_button >= bar.x) {
            x -= bar_button;
            Response r = ui->interact({x, bar.y, bar_button, bar.height}, lid.with("collapse"),
                                      Sense::Click);
            const WidgetVisuals& v = style.interact(r.hovered, r.pressed);
            // An arrow pointing down while open, right while collapsed.
            Vec2 c{x + bar_button / 2, bar.y + bar.height / 2};
            if (leaf.collapsed || tree.collapsed) {
                ui->painter().line_segment(c + Vec2{-2, -4}, c + Vec2{2, 0}, v.fg_stroke);
                ui->painter().line_segment(c + Vec2{2, 0}, c + Vec2{-2, 4}, v.fg_stroke);
            } else {
                ui->painter().line_segment(c + Vec2{-4, -2}, c + Vec2{0, 2}, v.fg_stroke);
                ui->painter().line_segment(c + Vec2{0, 2}, c + Vec2{4, -2}, v.fg_stroke);
            }
            if (r.hovered && menu.kind == DockMenu::Kind::None)
                hint(ui->ctx(), lid.with("collapse_hint"),
                     window ? tr.minimize_button_modifier_menu_hint : tr.minimize_button);
            // Shift-click in a window minimizes or restores the whole window. A plain click does
            // the same when the tree is already collapsed, because flipping one leaf's flag would
            // show no change while the tree's flag overrides it.
            if (r.clicked && window && mods.shift) {
                toggle_minimized = true;
                minimize_surface = surface;
            } else if (r.clicked) {
                if (tree.collapsed) {
                    toggle_minimized = true;
                    minimize_surface = surface;
                } else {
                    leaf.collapsed = !leaf.collapsed;
                }
                out.changed = true;
            }
            if (r.secondary_clicked && window)
                menu = {DockMenu::Kind::MinimizeWindow,
                        {},
                        surface,
                        {x, bar.y + bar.height},
                        ui->ctx().cumulative_pass_nr()};
        }
        // After both buttons this is 40, after one 20, and 0 when none is enabled or fits.
        return bar.x + bar.width - x;
    }

    void leaf(uint32_t surface, uint32_t index, const Rect& rect) {
        DockTree& tree = layout.surfaces[surface].tree;
        DockLeaf& leaf = tree.nodes[index].leaf;
        // Stored for later in the pass: drop_target tests the pointer against it, and ejecting a
        // tab places the new window from its corner.
        leaf.rect = rect;
        const Style& style = ui->style();
        bool collapsed = leaf.collapsed || tree.collapsed;
        Rect bar{rect.x, rect.y, rect.width, std::min(tab_bar_height, rect.height)};
        ui->painter().rect_filled(bar, CornerRadius{st.corner_radius.nw, st.corner_radius.ne, 0, 0},
                                  st.tab_bar_background);
        ui->painter().line_segment({bar.x, bar.y + bar.height - 0.5f},
                                   {bar.x + bar.width, bar.y + bar.height - 0.5f},
                                   {1, st.tab_bar_hairline});
        // The buttons come first because the width they take decides how much of the bar is left
        // for the tabs.
        float buttons = bar_buttons(surface, index, bar);
        Rect tabs_rect{bar.x, bar.y, std::max(0.0f, bar.width - buttons), bar.height};
        // Scrolling moves the first tab to the left, past the edge of the bar; the clipped painter
        // and the intersected hit areas below hide what sticks out.
        float x = bar.x - leaf.scroll;
        Painter clip = ui->painter().with_clip_rect(tabs_rect);
        bool focused_leaf =
            layout.focused_surface.value_or(0) == surface && tree.focused_node == index;
        for (uint32_t t = 0; t < leaf.tabs.size(); ++t) {
            const std::string& tab = leaf.tabs[t];
            std::string title = viewer.title ? viewer.title(tab) : tab;
            bool closable = !viewer.closable || viewer.closable(tab);
            // Without fonts no text is laid out: the tab gets a width based on 40 and is drawn
            // without a title.
            const auto& fonts = ui->ctx().fonts();
            auto galley = fonts ? fonts->layout_text(title, style.text.body, INFINITY,
                                                     ui->ctx().pixels_per_point())
                                : nullptr;
            // Eight points of padding on each side, plus 16 for the close cross. A closable tab
            // with a title 50 wide takes 50 + 16 + 16 = 82: text from 8 to 58, cross from 64 to
            // 76.
            float tw = (galley ? galley->rect.width : 40) + 16 + (closable ? 16 : 0);
            Rect tr{x, bar.y, tw, bar.height};
            // The id is built from the tab's own id and not its position, so the tab stays the
            // same widget when it moves to another leaf or window.
            Id tid = Id::from("dockpanel").with(tab);
            // Cut to the tab area, so that a tab reaching under the buttons at the right does not
            // take their clicks.
            Response r = ui->interact(tr.intersect(tabs_rect), tid, Sense::Click | Sense::Drag);
            if (r.drag_started) drag = {tab, true};
            // The tab must match the one remembered at the start of the drag. The location is left
            // for dock_area to work out, because the rectangles of surfaces not yet drawn are
            // still those of the last pass.
            if (r.drag_stopped && drag.active && drag.tab == tab) dropped = tab;
            bool active = t == leaf.active;
            Color32 fill = active      ? st.tab_background_active
                           : r.hovered ? st.tab_background_hovered
                                       : st.tab_background;
            CornerRadius top{4, 4, 0, 0};
            clip.rect_filled(tr.expand(-1), top, fill);
            clip.rect_stroke(tr.expand(-1), top, {1, st.tab_outline});
            Color32 text = active || (focused_leaf && active) ? st.tab_text_active : st.tab_text;
            if (galley) {
                Vec2 at{tr.x + 8, tr.y + (tr.height - galley->rect.height) * 0.5f};
                clip.galley(at, galley, text);
                if (active && st.tab_underline)
                    clip.line_segment({at.x, at.y + galley->rect.height + 1},
                                      {at.x + galley->rect.width, at.y + galley->rect.height + 1},
                                      {1, text});
            }
            if (closable) {
                Rect xr{tr.x + tw - 18, tr.y + 6, 12, 12};
                Response xc =
                    ui->interact(xr.intersect(tabs_rect), tid.with("close"), Sense::Click);
                const WidgetVisuals& xv = style.interact(xc.hovered, xc.pressed);
                clip.line_segment(xr.min(), xr.max(), xv.fg_stroke);
                clip.line_segment({xr.x + xr.width, xr.y}, {xr.x, xr.y + xr.height}, xv.fg_stroke);
                // Queued and not removed here: the loop is still running over leaf.tabs, and tab
                // refers to one of its elements.
                if (xc.clicked) close({tab});
            }
            if (r.clicked) {
                layout.set_active({surface, index, t});
                out.changed = true;
            }
            // The menu opens at the pointer, or at the corner of the tab when there is no pointer
            // position.
            if (r.secondary_clicked)
                menu = {DockMenu::Kind::Tab, tab, surface,
                        ui->ctx().input().pointer_pos.value_or(tr.min()),
                        ui->ctx().cumulative_pass_nr()};
            x += tw;
        }
        // A collapsed leaf ends with a body of zero height. drop_target relies on that to offer
        // joining the leaf but not splitting it. The viewer's body callback is not run for it.
        if (collapsed) {
            leaf.viewport = {rect.x, bar.y + bar.height, rect.width, 0};
            return;
        }
        // When the area is no taller than the bar, the body gets height 0 and the check below
        // skips its content.
        Rect body{rect.x, bar.y + bar.height, rect.width, std::max(0.0f, rect.height - bar.height)};
        leaf.viewport = body;
        if (!st.border.is_empty())
            ui->painter().rect_stroke(body, {0, 0, st.corner_radius.sw, st.corner_radius.se},
                                      st.border);
        // The active index is checked because a leaf may have no tabs, or an index beyond its last
        // one.
        if (leaf.active < leaf.tabs.size() && viewer.body && body.is_positive()) {
            const Sides& m = st.body_margin;
            Rect inner{body.x + m.left, body.y + m.top,
                       std::max(0.0f, body.width - m.left - m.right),
                       std::max(0.0f, body.height - m.top - m.bottom)};
            Ui content = ui->child_ui(inner, UiLayout::vertical());
            // Clipped to the body and not to the inner rectangle, so content may paint into the
            // margins but not over the tab bar or a neighbouring leaf. Intersecting keeps the clip
            // of the enclosing region in force as well.
            content.set_clip_rect(ui->clip_rect().intersect(body));
            viewer.body(content, leaf.tabs[leaf.active]);
        }
    }
};

// With splits set to None, neither comparison holds and all four sides are refused.
bool split_allowed(DockAllowedSplits allowed, DockSplitSide side) {
    bool lr = side == DockSplitSide::Left || side == DockSplitSide::Right;
    return allowed == DockAllowedSplits::All ||
           (lr ? allowed == DockAllowedSplits::LeftRight : allowed == DockAllowedSplits::TopBottom);
}

// The half of b that a new leaf on the given side would get, matching the 0.5 that apply_drop
// passes to split_leaf. dock_area also uses it to draw the mark inside a button.
Rect half(const Rect& b, DockSplitSide side) {
    switch (side) {
        case DockSplitSide::Left:
            return {b.x, b.y, b.width / 2, b.height};
        case DockSplitSide::Right:
            return {b.x + b.width / 2, b.y, b.width / 2, b.height};
        case DockSplitSide::Above:
            return {b.x, b.y, b.width, b.height / 2};
        case DockSplitSide::Below:
            return {b.x, b.y + b.height / 2, b.width, b.height / 2};
    }
    return b;
}

// The icon overlay's buttons over a leaf's body: the centre joins the leaf, the four around it
// split it to their side (those the options allow). None when the body is too small for them.
std::vector<DropButton> drop_buttons(const DockTabLocation& leaf, const Rect& body,
                                     const DockAreaOptions& options) {
    std::vector<DropButton> out;
    // A quarter of the shorter side, at most 32: a body of 400 by 100 gets buttons of 25. Across
    // that side the cross needs three buttons and two gaps of 4, here 83, so it fits.
    float s = std::min(32.0f, std::min(body.width, body.height) / 4);
    // Bodies with a side shorter than 32 get no buttons. Written as a negation, the test also
    // rejects a NaN size.
    if (!(s >= 8)) return out;
    float step = s + 4;
    Vec2 c = body.center();
    auto add = [&](Vec2 at, DropTarget::Kind kind, DockSplitSide side, Rect highlight) {
        DropTarget t;
        t.kind = kind;
        t.leaf = leaf;
        t.side = side;
        t.highlight = highlight;
        out.push_back({{at.x - s / 2, at.y - s / 2, s, s}, t});
    };
    // The side is just a filler here, since Append does not use it.
    add(c, DropTarget::Kind::Append, DockSplitSide::Right, body);
    struct {
        DockSplitSide side;
        Vec2 d;
    } sides[] = {{DockSplitSide::Left, {-1, 0}},
                 {DockSplitSide::Right, {1, 0}},
                 {DockSplitSide::Above, {0, -1}},
                 {DockSplitSide::Below, {0, 1}}};
    for (const auto& sd : sides)
        if (split_allowed(options.allowed_splits, sd.side))
            add(c + sd.d * step, DropTarget::Kind::Split, sd.side, half(body, sd.side));
    return out;
}

// What lies under `p` for a dragged tab: a leaf's tab bar or body (by the overlay style), or no
// leaf. `buttons` receives the icon buttons of the leaf under the pointer.
DropTarget drop_target(const DockLayout& layout, Vec2 p, const DockAreaOptions& options,
                       const Rect& area, std::vector<DropButton>& buttons) {
    DropTarget t;
    // Turns the result into a new window with its corner at the pointer, where apply_drop will
    // also put it.
    auto float_at = [&] {
        t.kind = DropTarget::Kind::NewWindow;
        t.highlight = {p.x, p.y, options.new_window_size.width, options.new_window_size.height};
        return t;
    };
    // The test before the decrement lets the unsigned counter reach surface 0 and stop without
    // wrapping. The first leaf found under the pointer decides, so the main surface is reached
    // after all the windows.
    for (uint32_t s = layout.surfaces.size(); s-- > 0;) {  // windows lie above the main surface
        const auto& nodes = layout.surfaces[s].tree.nodes;
        for (uint32_t n = 0; n < nodes.size(); ++n) {
            if (nodes[n].kind != DockNodeKind::Leaf || !nodes[n].leaf.rect.contains(p)) continue;
            const DockLeaf& leaf = nodes[n].leaf;
            t.leaf = {s, n, 0};
            // Joining the leaf is the result unless a rule below replaces it.
            t.kind = DropTarget::Kind::Append;
            t.highlight = leaf.rect;
            const Rect& b = leaf.viewport;
            // Over the tab bar, or over a collapsed leaf whose body has no height, the tab joins
            // the leaf. Returning here also keeps the divisions below away from zero.
            if (!b.contains(p) || b.width <= 0 || b.height <= 0) return t;
            if (options.overlay == DockOverlayStyle::Icons) {
                buttons = drop_buttons(t.leaf, b, options);
                // A body too small for buttons accepts the tab as a whole; otherwise the space
                // between the buttons means a new window.
                if (buttons.empty()) return t;
                for (const DropButton& button : buttons)
                    if (button.rect.contains(p)) return button.target;
                return float_at();
            }
            // The position within the body from 0 to 1, so the zones below scale with the leaf.
            // The middle fifth in both directions means a new window.
            float fx = (p.x - b.x) / b.width, fy = (p.y - b.y) / b.height;
            if (std::fabs(fx - 0.5f) < 0.1f && std::fabs(fy - 0.5f) < 0.1f) return float_at();
            // The edge nearest the pointer, when it lies in the outer quarter of the body.
            float best = 0.25f;
            // Keeps the nearest allowed edge so far; on equal distances the earlier call wins. At
            // fx 0.1 and fy 0.2 the left edge wins with 0.1, but if just top and bottom are
            // allowed it is the upper edge with 0.2. At 0.3 from each edge nothing qualifies and
            // the tab joins the leaf.
            auto consider = [&](float d, DockSplitSide side) {
                if (split_allowed(options.allowed_splits, side) && d < best) {
                    best = d;
                    t.kind = DropTarget::Kind::Split;
                    t.side = side;
                    t.highlight = half(b, side);
                }
            };
            consider(fx, DockSplitSide::Left);
            consider(1 - fx, DockSplitSide::Right);
            consider(fy, DockSplitSide::Above);
            consider(1 - fy, DockSplitSide::Below);
            return t;
        }
    }
    // Outside every leaf: over the dock area's own space nothing, beyond it a new window.
    if (!area.contains(p) || options.allowed_splits == DockAllowedSplits::None) return float_at();
    // The kind is still None here, which apply_drop takes as nothing to do.
    return t;
}

void apply_drop(DockLayout& layout, const std::string& tab, const DropTarget& t, Vec2 p,
                const DockAreaOptions& options, DockAreaOutput& out) {
    // The tab is looked up at the moment of the drop, since it may have left the layout during the
    // drag.
    auto from = layout.find_tab(tab);
    if (!from || t.kind == DropTarget::Kind::None) return;
    if (t.kind == DropTarget::Kind::NewWindow) {
        layout.remove_tab(*from);
        layout.add_window(tab, p, options.new_window_size);
        out.changed = true;
        return;
    }
    // The target leaf is found again by one of its other tabs: removing the tab may reshape
    // the tree it came from.
    const DockLeaf& target = layout.surfaces[t.leaf.surface].tree.nodes[t.leaf.node].leaf;
    // A copy and not a reference, because remove_tab below may invalidate the target leaf and its
    // strings.
    std::optional<std::string> anchor;
    for (const std::string& other : target.tabs)
        if (other != tab) anchor = other;
    if (!anchor) return;  // onto the leaf it is alone in: nothing changes
    if (t.kind == DropTarget::Kind::Append) {
        // Dropping a tab on the leaf it is already in leaves it where it was and does not report a
        // change.
        if (from->surface == t.leaf.surface && from->node == t.leaf.node) return;
        layout.move_tab(*from, t.leaf.surface, t.leaf.node);
        out.changed = true;
        return;
    }
    // The tab is taken out before the split so that it never appears twice. Dropping it on the
    // side of its own leaf works too: the remaining tabs hold the anchor and the tab moves into
    // the new half.
    layout.remove_tab(*from);
    auto at = layout.find_tab(*anchor);
    if (!at || !layout.split_leaf(at->surface, at->node, t.side, 0.5f, tab).ok()) {
        layout.append_to_focused(tab);  // the tree is full: the tab is not lost
    }
    out.changed = true;
}

// Identifies the window as well as naming it: toggle_minimized derives the key of the stored
// window state from this same text. The dock id keeps the windows of two dock areas apart.
std::string window_title(Id id, uint32_t surface) {
    return "dock window " + std::to_string(id.value) + "/" + std::to_string(surface);
}

// A floating window shrunk to its tab bars, or back to the height it had.
void toggle_minimized(Context& ctx, Id id, DockLayout& layout, uint32_t s) {
    // Surface 0 is the main one and cannot be minimized. The index may come from a menu opened in
    // an earlier pass, so its range is checked as well.
    if (s == 0 || s >= layout.surfaces.size()) return;
    DockSurface& surface = layout.surfaces[s];
    if (surface.kind != DockSurfaceKind::Window) return;
    DockWindowState& w = surface.window;
    // This must be the key under which the window keeps its state. With another key the current
    // size would not be found and restoring would not reach the window.
    Id wid = Id::from(window_title(id, s)).with("window");
    // Null when no state is stored for the window yet; the requested size then stands in, or else
    // 480 by 360.
    WindowState* ws = ctx.memory().get_temp<WindowState>(wid);
    float width = ws ? ws->size.width : w.next_size.value_or(Size{480, 360}).width;
    if (!w.minimized) {
        // The height is saved before the window shrinks, because the stored size will follow the
        // reduced one.
        w.expanded_height = ws ? ws->size.height : w.next_size.value_or(Size{480, 360}).height;
        w.minimized = true;
        // The tree's flag is what makes Drawer treat each leaf as collapsed, so it changes
        // together with minimized in both directions.
        surface.tree.collapsed = true;
    } else {
        w.minimized = false;
        surface.tree.collapsed = false;
        // The width is the present one, so a change made while minimized is kept. The height falls
        // back to 360 when none was saved, as in a layout loaded with minimized set and
        // expanded_height null.
        Size restored{width, w.expanded_height.value_or(360)};
        w.next_size = restored;
        // next_size just supplies a default size to the window, so the stored state is replaced as
        // well for the restored height to take effect.
        ctx.memory().insert_temp(wid, WindowState{restored});
        w.expanded_height.reset();
    }
}

}  // namespace

// Derives the colours and the border from the general style. Members not assigned here, such as
// the corner radius and the body margin, keep their default values.
DockStyle DockStyle::from_style(const Style& style) {
    const Visuals& v = style.visuals;
    DockStyle s;
    s.border = v.window_stroke;
    s.tab_bar_background = v.faint_bg_color;
    s.tab_bar_hairline = v.window_stroke.color;
    s.tab_background = v.faint_bg_color;
    s.tab_background_active = v.panel_fill;
    s.tab_background_hovered = v.widgets.hovered.weak_bg_fill;
    s.tab_text = v.widgets.inactive.fg_stroke.color;
    s.tab_text_active = v.widgets.active.fg_stroke.color;
    s.tab_outline = v.window_stroke.color;
    s.separator_idle = v.extreme_bg_color;
    s.separator_hovered = v.widgets.hovered.bg_stroke.color;
    s.separator_dragged = v.widgets.active.bg_stroke.color;
    return s;
}

DockAreaOutput dock_area(Ui& ui, Id id, DockLayout& layout, const DockTabViewer& viewer,
                         const DockAreaOptions& options) {
    DockAreaOutput out;
    // Drawing follows indexes stored in the layout, which the caller may have changed or loaded
    // since the last pass, so they are validated first.
    layout.validate();
    Context& ctx = ui.ctx();
    // Both states are kept under ids derived from the dock area's id, so areas with different ids
    // have their own drag and menu.
    TabDrag& drag = ctx.memory().get_temp_or_default<TabDrag>(id.with("tab_drag"));
    DockMenu& menu = ctx.memory().get_temp_or_default<DockMenu>(id.with("menu"));
    // A local copy, because the Drawer refers to it for the whole pass.
    DockStyle style = options.style ? *options.style : DockStyle::from_style(ui.style());
    Drawer d{&ui, id, layout, viewer, options, style, out, menu, drag};
    Rect main = ui.available_rect();
    d.node(0, 0, main, 0);
    if (!style.border.is_empty() && !layout.surfaces.empty() && !layout.surfaces[0].tree.empty())
        ui.painter().rect_stroke(main, style.corner_radius, style.border);
    ui.allocate_rect(main, Sense::Hover);
    for (uint32_t s = 1; s < layout.surfaces.size(); ++s) {
        DockSurface& surface = layout.surfaces[s];
        // Empty surfaces are skipped but keep their numbers, which window titles and menus refer
        // to.
        if (surface.kind != DockSurfaceKind::Window) continue;
        WindowOptions wo;
        if (surface.window.next_position) wo.area.default_pos = *surface.window.next_position;
        if (surface.window.next_size) wo.default_size = *surface.window.next_size;
        // The height is forced to that of the tab bars plus the margins, so a minimized window
        // with a single leaf has 24 points of content.
        if (surface.window.minimized || surface.tree.collapsed)
            wo.fixed_height = collapsed_height(surface.tree, 0, 0) +
                              ui.style().spacing.window_margin.top +
                              ui.style().spacing.window_margin.bottom;
        wo.min_size = {64, tab_bar_height};
        wo.title_bar = false;
        // The drawer is pointed at the window's own region for the callback and back at the main
        // one afterwards, so that nothing later draws into a region that no longer exists.
        auto r = window(ctx, window_title(id, s), wo, [&](Ui& w) {
            d.ui = &w;
            d.node(s, 0, w.max_rect(), 0);
            d.ui = &ui;
        });
        surface.window.is_new = false;
        // Without a result the last known rectangle is kept.
        if (r) surface.window.screen_rect = r->rect;
    }

    // The open menu: a press outside it (after the pass that opened it) or Escape closes it.
    if (menu.kind != DockMenu::Kind::None) {
        bool chosen = false;
        const DockTranslations& tr = layout.translations;
        Response popup =
            popup_below(ctx, id.with("menu_popup"), {menu.pos.x, menu.pos.y, 0, 0}, [&](Ui& m) {
                if (menu.kind == DockMenu::Kind::Tab) {
                    auto at = layout.find_tab(menu.tab);
                    // The tab may have gone since the menu opened; the menu then stays empty and
                    // is closed by the test below.
                    if (!at) return;
                    bool closable = !viewer.closable || viewer.closable(menu.tab);
                    if (closable && m.button(tr.close_button).clicked) {
                        d.close({menu.tab});
                        chosen = true;
                    }
                    if (m.button(tr.eject_button).clicked) {
                        // The corner is copied before the removal, which may reshape the tree and
                        // make the found location stale. The new window appears 32 points right
                        // and down of it.
                        Vec2 p = layout.surfaces[at->surface].tree.nodes[at->node].leaf.rect.min();
                        layout.remove_tab(*at);
                        layout.add_window(menu.tab, p + Vec2{32, 32}, options.new_window_size);
                        out.changed = true;
                        chosen = true;
                    }
                } else if (menu.kind == DockMenu::Kind::CloseWindow) {
                    // The window may have disappeared since the menu opened, so the index is
                    // tested before its tabs are.
                    bool ok =
                        menu.surface < layout.surfaces.size() &&
                        all_closable(viewer, surface_tabs(layout.surfaces[menu.surface].tree));
                    // The button sits in a child region so that it can be disabled by itself. The
                    // space it used is then claimed in the popup, which would otherwise not grow
                    // around it.
                    Ui item = m.child_ui(m.available_rect(), UiLayout::vertical());
                    item.set_enabled(ok);
                    if (item.button(tr.close_all_button).clicked && ok) {
                        d.close(surface_tabs(layout.surfaces[menu.surface].tree));
                        chosen = true;
                    }
                    m.allocate_rect(item.min_rect(), Sense::Hover);
                } else {
                    if (m.button(tr.minimize_button).clicked) {
                        d.toggle_minimized = true;
                        d.minimize_surface = menu.surface;
                        chosen = true;
                    }
                }
            });
        const InputState& in = ctx.input();
        bool outside = in.pointer_pressed(PointerButton::Primary) && in.pointer_pos &&
                       !popup.rect.contains(*in.pointer_pos) &&
                       ctx.cumulative_pass_nr() != menu.opened_pass;
        // The menu also closes when its tab no longer exists, for instance after it was ejected.
        if (chosen || outside || in.key_pressed(Key::Escape) ||
            (menu.kind == DockMenu::Kind::Tab && !layout.find_tab(menu.tab)))
            menu = {};
    }
    // Handled after the menu, so a request made there takes effect in the same pass as one from a
    // button.
    if (d.toggle_minimized) {
        toggle_minimized(ctx, id, layout, d.minimize_surface);
        out.changed = true;
    }

    // A dragged tab: its target highlighted above everything; applied when let go.
    const auto& pointer = ctx.input().pointer_pos;
    // All surfaces are drawn by now, so the target is found from the rectangles of this pass.
    // Without a pointer position nothing is highlighted, and a release does not move the tab.
    if (drag.active && pointer) {
        std::vector<DropButton> buttons;
        DropTarget t = drop_target(layout, *pointer, options, main, buttons);
        // Clipped to the whole screen and not to the dock area, because the target may be a
        // floating window or a spot outside.
        Painter overlay(ctx, {Order::Foreground, id.with("drop_overlay")}, ctx.input().screen_rect);
        if (t.kind != DropTarget::Kind::None)
            overlay.rect_filled(t.highlight, CornerRadius::same(4),
                                ui.style().visuals.selection_bg.gamma_multiply(0.4f));
        for (const DropButton& b : buttons) {
            bool hot = b.rect.contains(*pointer);
            const WidgetVisuals& v = ui.style().interact(hot, false);
            overlay.rect_filled(b.rect, CornerRadius::same(4), v.weak_bg_fill);
            overlay.rect_stroke(b.rect, CornerRadius::same(4), v.bg_stroke);
            // The part of the leaf the tab would take, drawn inside the button.
            Rect mark = b.target.kind == DropTarget::Kind::Split
                            ? half(b.rect.expand(-5), b.target.side)
                            : b.rect.expand(-5);
            overlay.rect_filled(mark, CornerRadius::same(2), ui.style().visuals.selection_bg);
        }
        // Uses the target just highlighted, so the tab lands where the preview showed it.
        if (d.dropped) apply_drop(layout, *d.dropped, t, *pointer, options, out);
    }
    // Cleared after the drop has been applied. Testing the button as well ends a drag whose
    // release was not reported, for example because its tab was no longer drawn.
    if (d.dropped || !ctx.input().pointer_down(PointerButton::Primary)) drag = {};
    // Closing reshapes the trees: each tab is found again by its id when it is removed.
    for (const std::string& tab : d.to_close) {
        // A tab that cannot be found or removed is not reported, so out.closed names just the tabs
        // that really left the layout.
        if (auto at = layout.find_tab(tab); at && layout.remove_tab(*at)) {
            out.closed.push_back(tab);
            out.changed = true;
        }
    }
    // The edits of this pass may have emptied leaves or moved indexes, so the caller gets back a
    // layout that has been validated again.
    layout.validate();
    return out;
}

}  // namespace gui
