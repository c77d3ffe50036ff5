#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "gui/area.hpp"
#include "gui/dock.hpp"
#include "gui/ui.hpp"

namespace gui {
namespace {

constexpr float tab_bar_height = 24;
constexpr float separator = 4;

// A tab on its way from one place to another, kept in memory while the button is held.
struct TabDrag {
    std::string tab;
    bool active = false;
};

struct DropTarget {
    enum class Kind : uint8_t { None, Append, Split, NewWindow } kind = Kind::None;
    DockTabLocation leaf;  // index unused
    DockSplitSide side = DockSplitSide::Right;
    Rect highlight;
};

struct Drawer {
    Ui& ui;
    Id id;
    DockLayout& layout;
    const DockTabViewer& viewer;
    const DockAreaOptions& options;
    DockAreaOutput& out;
    std::vector<DockTabLocation> to_close;
    TabDrag& drag;
    std::optional<std::string> dropped;  // released this pass

    void node(uint32_t surface, uint32_t index, const Rect& rect, int depth) {
        DockTree& tree = layout.surfaces[surface].tree;
        if (index >= tree.nodes.size() || depth > 16) return;
        DockNode& n = tree.nodes[index];
        Id nid = id.with(uint64_t(surface)).with(uint64_t(index));
        if (n.is_split()) {
            n.split.rect = rect;
            bool across = n.kind == DockNodeKind::Horizontal;
            float extent = across ? rect.width : rect.height;
            float first = std::max(0.0f, (extent - separator) * n.split.fraction);
            Rect a = rect, b = rect, sep = rect;
            if (across) {
                a.width = first;
                sep = {rect.x + first, rect.y, separator, rect.height};
                b = {sep.x + separator, rect.y, std::max(0.0f, rect.width - first - separator),
                     rect.height};
            } else {
                a.height = first;
                sep = {rect.x, rect.y + first, rect.width, separator};
                b = {rect.x, sep.y + separator, rect.width,
                     std::max(0.0f, rect.height - first - separator)};
            }
            Response r = ui.interact(sep, nid.with("separator"), Sense::Drag);
            if (r.dragged && extent > separator) {
                float d = across ? r.drag_delta.x : r.drag_delta.y;
                n.split.fraction =
                    std::clamp(n.split.fraction + d / (extent - separator), 0.05f, 0.95f);
                out.changed = true;
            }
            const WidgetVisuals& v = ui.style().interact(r.hovered, r.dragged);
            ui.painter().rect_filled(
                sep, {},
                r.hovered || r.dragged ? v.bg_stroke.color : ui.style().visuals.extreme_bg_color);
            node(surface, 2 * index + 1, a, depth + 1);
            node(surface, 2 * index + 2, b, depth + 1);
            return;
        }
        if (n.kind != DockNodeKind::Leaf) return;
        leaf(surface, index, rect);
    }

    void leaf(uint32_t surface, uint32_t index, const Rect& rect) {
        DockLeaf& leaf = layout.surfaces[surface].tree.nodes[index].leaf;
        leaf.rect = rect;
        const Style& style = ui.style();
        Rect bar{rect.x, rect.y, rect.width, std::min(tab_bar_height, rect.height)};
        ui.painter().rect_filled(bar, {}, style.visuals.faint_bg_color);
        float x = bar.x - leaf.scroll;
        Painter clip = ui.painter().with_clip_rect(bar);
        for (uint32_t t = 0; t < leaf.tabs.size(); ++t) {
            const std::string& tab = leaf.tabs[t];
            std::string title = viewer.title ? viewer.title(tab) : tab;
            bool closable = !viewer.closable || viewer.closable(tab);
            const auto& fonts = ui.ctx().fonts();
            auto galley = fonts ? fonts->layout_text(title, style.text.body, INFINITY,
                                                     ui.ctx().pixels_per_point())
                                : nullptr;
            float tw = (galley ? galley->rect.width : 40) + 16 + (closable ? 16 : 0);
            Rect tr{x, bar.y, tw, bar.height};
            Id tid = Id::from("dockpanel").with(tab);
            Response r = ui.interact(tr.intersect(bar), tid, Sense::Click | Sense::Drag);
            if (r.drag_started) drag = {tab, true};
            if (r.drag_stopped && drag.active && drag.tab == tab) dropped = tab;
            bool active = t == leaf.active;
            const WidgetVisuals& v = style.interact(r.hovered, r.pressed);
            clip.rect_filled(tr.expand(-1), CornerRadius{4, 4, 0, 0},
                             active      ? style.visuals.panel_fill
                             : r.hovered ? v.weak_bg_fill
                                         : style.visuals.faint_bg_color);
            if (galley)
                clip.galley({tr.x + 8, tr.y + (tr.height - galley->rect.height) * 0.5f}, galley,
                            v.fg_stroke.color);
            if (closable) {
                Rect xr{tr.x + tw - 18, tr.y + 6, 12, 12};
                Response xc = ui.interact(xr, tid.with("close"), Sense::Click);
                const WidgetVisuals& xv = style.interact(xc.hovered, xc.pressed);
                clip.line_segment(xr.min(), xr.max(), xv.fg_stroke);
                clip.line_segment({xr.x + xr.width, xr.y}, {xr.x, xr.y + xr.height}, xv.fg_stroke);
                if (xc.clicked) to_close.push_back({surface, index, t});
            }
            if (r.clicked) {
                layout.set_active({surface, index, t});
                out.changed = true;
            }
            x += tw;
        }
        Rect body{rect.x, bar.y + bar.height, rect.width, std::max(0.0f, rect.height - bar.height)};
        leaf.viewport = body;
        if (leaf.active < leaf.tabs.size() && viewer.body && body.is_positive()) {
            Ui content = ui.child_ui(body.expand(-4), UiLayout::vertical());
            content.set_clip_rect(ui.clip_rect().intersect(body));
            viewer.body(content, leaf.tabs[leaf.active]);
        }
    }
};

// What lies under `p` for a dragged tab: a leaf's tab bar or centre, one of its edges, or no leaf.
DropTarget drop_target(const DockLayout& layout, Vec2 p, const DockAreaOptions& options,
                       const Rect& area) {
    DropTarget t;
    for (uint32_t s = layout.surfaces.size(); s-- > 0;) {  // windows lie above the main surface
        const auto& nodes = layout.surfaces[s].tree.nodes;
        for (uint32_t n = 0; n < nodes.size(); ++n) {
            if (nodes[n].kind != DockNodeKind::Leaf || !nodes[n].leaf.rect.contains(p)) continue;
            const DockLeaf& leaf = nodes[n].leaf;
            t.leaf = {s, n, 0};
            t.kind = DropTarget::Kind::Append;
            t.highlight = leaf.rect;
            const Rect& b = leaf.viewport;
            if (!b.contains(p) || b.width <= 0 || b.height <= 0) return t;
            float fx = (p.x - b.x) / b.width, fy = (p.y - b.y) / b.height;
            bool lr = options.allowed_splits == DockAllowedSplits::All ||
                      options.allowed_splits == DockAllowedSplits::LeftRight;
            bool tb = options.allowed_splits == DockAllowedSplits::All ||
                      options.allowed_splits == DockAllowedSplits::TopBottom;
            // The edge nearest the pointer, when it lies in the outer quarter of the body.
            float dl = fx, dr = 1 - fx, dt = fy, db = 1 - fy;
            float best = 0.25f;
            auto consider = [&](bool allowed, float d, DockSplitSide side, Rect half) {
                if (allowed && d < best) {
                    best = d;
                    t.kind = DropTarget::Kind::Split;
                    t.side = side;
                    t.highlight = half;
                }
            };
            consider(lr, dl, DockSplitSide::Left, {b.x, b.y, b.width / 2, b.height});
            consider(lr, dr, DockSplitSide::Right, {b.x + b.width / 2, b.y, b.width / 2, b.height});
            consider(tb, dt, DockSplitSide::Above, {b.x, b.y, b.width, b.height / 2});
            consider(tb, db, DockSplitSide::Below,
                     {b.x, b.y + b.height / 2, b.width, b.height / 2});
            return t;
        }
    }
    // Outside every leaf: over the dock area's own space nothing, beyond it a new window.
    if (!area.contains(p) || options.allowed_splits == DockAllowedSplits::None) {
        t.kind = DropTarget::Kind::NewWindow;
        t.highlight = {p.x, p.y, options.new_window_size.width, options.new_window_size.height};
    }
    return t;
}

void apply_drop(DockLayout& layout, const std::string& tab, const DropTarget& t, Vec2 p,
                const DockAreaOptions& options, DockAreaOutput& out) {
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
    std::optional<std::string> anchor;
    for (const std::string& other : target.tabs)
        if (other != tab) anchor = other;
    if (!anchor) return;  // onto the leaf it is alone in: nothing changes
    if (t.kind == DropTarget::Kind::Append) {
        if (from->surface == t.leaf.surface && from->node == t.leaf.node) return;
        layout.move_tab(*from, t.leaf.surface, t.leaf.node);
        out.changed = true;
        return;
    }
    layout.remove_tab(*from);
    auto at = layout.find_tab(*anchor);
    if (!at || !layout.split_leaf(at->surface, at->node, t.side, 0.5f, tab).ok()) {
        layout.append_to_focused(tab);  // the tree is full: the tab is not lost
    }
    out.changed = true;
}

}  // namespace

DockAreaOutput dock_area(Ui& ui, Id id, DockLayout& layout, const DockTabViewer& viewer,
                         const DockAreaOptions& options) {
    DockAreaOutput out;
    layout.validate();
    TabDrag& drag = ui.ctx().memory().get_temp_or_default<TabDrag>(id.with("tab_drag"));
    Drawer d{ui, id, layout, viewer, options, out, {}, drag, std::nullopt};
    Rect main = ui.available_rect();
    d.node(0, 0, main, 0);
    ui.allocate_rect(main, Sense::Hover);
    for (uint32_t s = 1; s < layout.surfaces.size(); ++s) {
        DockSurface& surface = layout.surfaces[s];
        if (surface.kind != DockSurfaceKind::Window) continue;
        WindowOptions wo;
        if (surface.window.next_position) wo.area.default_pos = *surface.window.next_position;
        if (surface.window.next_size) wo.default_size = *surface.window.next_size;
        wo.title_bar = false;
        std::string title = "dock window " + std::to_string(id.value) + "/" + std::to_string(s);
        auto r = window(ui.ctx(), title, wo, [&](Ui& w) {
            Rect inner = w.max_rect();
            d.node(s, 0, inner, 0);
        });
        surface.window.is_new = false;
        if (r) surface.window.screen_rect = r->rect;
    }
    // A dragged tab: its target highlighted above everything; applied when let go.
    const auto& pointer = ui.ctx().input().pointer_pos;
    if (drag.active && pointer) {
        DropTarget t = drop_target(layout, *pointer, options, main);
        if (t.kind != DropTarget::Kind::None) {
            Painter overlay(ui.ctx(), {Order::Foreground, id.with("drop_overlay")},
                            ui.ctx().input().screen_rect);
            overlay.rect_filled(t.highlight, CornerRadius::same(4),
                                ui.style().visuals.selection_bg.gamma_multiply(0.4f));
        }
        if (d.dropped) apply_drop(layout, *d.dropped, t, *pointer, options, out);
    }
    if (d.dropped || !ui.ctx().input().pointer_down(PointerButton::Primary)) drag = {};
    // Closing changes the trees: done after drawing, last location first so earlier ones hold.
    std::sort(d.to_close.begin(), d.to_close.end(),
              [](const DockTabLocation& a, const DockTabLocation& b) {
                  return std::tie(a.surface, a.node, a.index) >
                         std::tie(b.surface, b.node, b.index);
              });
    for (const DockTabLocation& at : d.to_close) {
        const DockTree& t = layout.surfaces[at.surface].tree;
        if (at.node < t.nodes.size() && at.index < t.nodes[at.node].leaf.tabs.size()) {
            out.closed.push_back(t.nodes[at.node].leaf.tabs[at.index]);
            layout.remove_tab(at);
            out.changed = true;
        }
    }
    std::reverse(out.closed.begin(), out.closed.end());
    return out;
}

}  // namespace gui
