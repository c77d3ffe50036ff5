#include <algorithm>
#include <cmath>
#include <tuple>

#include "gui/area.hpp"
#include "gui/dock.hpp"
#include "gui/ui.hpp"

namespace gui {
namespace {

constexpr float tab_bar_height = 24;
constexpr float separator = 4;

struct Drawer {
    Ui& ui;
    Id id;
    DockLayout& layout;
    const DockTabViewer& viewer;
    DockAreaOutput& out;
    std::vector<DockTabLocation> to_close;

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
            Response r = ui.interact(tr.intersect(bar), tid, Sense::Click);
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

}  // namespace

DockAreaOutput dock_area(Ui& ui, Id id, DockLayout& layout, const DockTabViewer& viewer) {
    DockAreaOutput out;
    layout.validate();
    Drawer d{ui, id, layout, viewer, out, {}};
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
