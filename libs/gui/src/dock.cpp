/*
 * Edits and repairs a docking layout: a list of surfaces, each holding a binary tree of splits and
 * tabbed leaves. Every tree is a flat array in which the children of node i sit at 2i+1 and 2i+2,
 * so a node's index is its position and restructuring means moving nodes between slots. Tab
 * locations and focus are plain indexes into these arrays, so an edit that reshapes a tree can
 * make earlier ones stale. The editing methods keep the tree well formed step by step and refresh
 * the collapsed counts on its splits, while validate() brings an arbitrary layout back to the same
 * rules in one pass.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "gui/dock.hpp"

namespace gui {
namespace {

// Child slots always have a higher index than their parent, which lets validate() work top-down by
// counting up and bottom-up by counting down.
uint32_t left_of(uint32_t i) {
    return 2 * i + 1;
}
uint32_t right_of(uint32_t i) {
    return 2 * i + 2;
}

bool exists(const DockTree& t, uint32_t i) {
    return i < t.nodes.size() && t.nodes[i].kind != DockNodeKind::Empty;
}

// Grows the array with default nodes, which count as Empty. Growth can reallocate, so references
// to nodes taken earlier must not be used afterwards.
void ensure(DockTree& t, uint32_t i) {
    if (t.nodes.size() <= i) t.nodes.resize(i + 1);
}

// Does not stop at Empty nodes, only at the end of the array, so stray nodes below a gap are wiped
// too.
void clear_subtree(DockTree& t, uint32_t i) {
    if (i >= t.nodes.size()) return;
    t.nodes[i] = DockNode{};
    clear_subtree(t, left_of(i));
    clear_subtree(t, right_of(i));
}

// Copies the subtree at `from` to `to` (`to` an ancestor position, so the copy never overlaps
// what it still has to read: children of `from` lie deeper than children of `to`).
void move_subtree(DockTree& t, uint32_t from, uint32_t to) {
    std::vector<std::pair<uint32_t, uint32_t>> work{{from, to}};
    std::vector<std::pair<uint32_t, DockNode>> moved;
    // Lifts the whole source out before anything is written, because the source lies inside the
    // target's subtree and the clear below would destroy it. Both indexes descend in step: moving
    // 2 to 0 sends 5 to 1, 6 to 2, 11 to 3 and 12 to 4.
    while (!work.empty()) {
        auto [f, d] = work.back();
        work.pop_back();
        if (f >= t.nodes.size() || t.nodes[f].kind == DockNodeKind::Empty) continue;
        moved.emplace_back(d, std::move(t.nodes[f]));
        t.nodes[f] = DockNode{};
        work.push_back({left_of(f), left_of(d)});
        work.push_back({right_of(f), right_of(d)});
    }
    clear_subtree(t, to);
    for (auto& [d, node] : moved) {
        if (d >= max_dock_nodes) continue;  // cannot happen when moving up; kept bounded anyway
        ensure(t, d);
        t.nodes[d] = std::move(node);
    }
}

// Only trailing Empty nodes can go. Gaps in the middle must stay, since removing one would shift
// every later node to a different place in the tree.
void trim(DockTree& t) {
    while (!t.nodes.empty() && t.nodes.back().kind == DockNodeKind::Empty)
        t.nodes.pop_back();
}

// Bounds coordinates to ±1.0e7 and raises negative sizes to zero, so a width of -5 becomes 0.
Rect sane(Rect r) {
    auto c = [](float v) { return clamp_finite(v, -1.0e7f, 1.0e7f, 0); };
    return {c(r.x), c(r.y), std::max(0.0f, c(r.width)), std::max(0.0f, c(r.height))};
}

// Counts collapsed leaves below i and fixes the splits' records; returns (leaves, collapsed).
std::pair<uint32_t, uint32_t> recount(DockTree& t, uint32_t i) {
    if (!exists(t, i)) return {0, 0};
    DockNode& n = t.nodes[i];
    if (n.kind == DockNodeKind::Leaf) return {1, n.leaf.collapsed ? 1u : 0u};
    // Children are counted first, so a split's record is built from finished totals. With three
    // leaves below and two of them collapsed, it stores 2 and is not fully collapsed; a split with
    // no leaves below is never fully collapsed.
    auto a = recount(t, left_of(i)), b = recount(t, right_of(i));
    DockNode& m = t.nodes[i];
    m.split.collapsed_leaf_count = a.second + b.second;
    m.split.fully_collapsed = a.first + b.first > 0 && a.second + b.second == a.first + b.first;
    return {a.first + b.first, a.second + b.second};
}

}  // namespace

// Returns node indexes in array order, which is level by level from the root, not left to right on
// screen.
std::vector<uint32_t> DockTree::leaves() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].kind == DockNodeKind::Leaf) out.push_back(i);
    return out;
}

// Builds the smallest usable layout: one main surface whose root is a single focused leaf holding
// the given tabs.
DockLayout DockLayout::with_tabs(std::vector<std::string> tabs) {
    DockLayout l;
    DockSurface main;
    main.kind = DockSurfaceKind::Main;
    DockNode leaf;
    leaf.kind = DockNodeKind::Leaf;
    leaf.leaf.tabs = std::move(tabs);
    main.tree.nodes.push_back(std::move(leaf));
    main.tree.focused_node = 0;
    l.surfaces.push_back(std::move(main));
    return l;
}

std::vector<std::string> DockLayout::all_tabs() const {
    std::vector<std::string> out;
    for (const DockSurface& s : surfaces)
        for (const DockNode& n : s.tree.nodes)
            if (n.kind == DockNodeKind::Leaf)
                out.insert(out.end(), n.leaf.tabs.begin(), n.leaf.tabs.end());
    return out;
}

// Linear search that returns the first match by surface, then node, then tab position. The
// location is only good until the layout is next changed.
std::optional<DockTabLocation> DockLayout::find_tab(std::string_view tab) const {
    for (uint32_t s = 0; s < surfaces.size(); ++s) {
        const auto& nodes = surfaces[s].tree.nodes;
        for (uint32_t n = 0; n < nodes.size(); ++n) {
            if (nodes[n].kind != DockNodeKind::Leaf) continue;
            const auto& tabs = nodes[n].leaf.tabs;
            for (uint32_t i = 0; i < tabs.size(); ++i)
                if (tabs[i] == tab) return DockTabLocation{s, n, i};
        }
    }
    return std::nullopt;
}

uint32_t DockLayout::window_count() const {
    return uint32_t(std::count_if(surfaces.begin(), surfaces.end(), [](const DockSurface& s) {
        return s.kind == DockSurfaceKind::Window;
    }));
}

// Returns false and changes nothing if the location does not name an existing tab. Otherwise the
// tab goes, and a leaf left empty is taken out of the tree, unless it is the root.
bool DockLayout::remove_tab(const DockTabLocation& at) {
    if (at.surface >= surfaces.size()) return false;
    DockSurface& s = surfaces[at.surface];
    DockTree& t = s.tree;
    if (at.node >= t.nodes.size() || t.nodes[at.node].kind != DockNodeKind::Leaf) return false;
    DockLeaf& leaf = t.nodes[at.node].leaf;
    if (at.index >= leaf.tabs.size()) return false;
    leaf.tabs.erase(leaf.tabs.begin() + at.index);
    // Keeps the same tab active when one before it goes: with a, b, c and index 2 active, removing
    // a gives index 1, still c. Removing the active tab itself selects the one that slides into
    // its place, or the new last tab if there is none.
    if (at.index < leaf.active) {
        --leaf.active;
    } else if (leaf.active >= leaf.tabs.size()) {
        leaf.active = leaf.tabs.empty() ? 0 : uint32_t(leaf.tabs.size()) - 1;
    }
    if (!leaf.tabs.empty()) return true;
    if (at.node == 0) {
        // The last leaf of a tree: a window closes, the main surface keeps an empty leaf.
        if (s.kind == DockSurfaceKind::Window) {
            // The slot is reset in place, not erased, so the indexes of the other surfaces stay
            // valid and add_window() can reuse it.
            s = DockSurface{};
            if (focused_surface == at.surface) focused_surface.reset();
        }
        return true;
    }
    // Left children have odd indexes and right children even ones. For node 5 the parent is 2 and
    // the sibling 6; for node 6 the sibling is 5.
    uint32_t parent = (at.node - 1) / 2;
    uint32_t sibling = at.node % 2 == 1 ? at.node + 1 : at.node - 1;
    t.nodes[at.node] = DockNode{};
    // The parent split has only one child left, so the sibling's whole subtree takes the parent's
    // place.
    move_subtree(t, sibling, parent);
    trim(t);
    // The move may have emptied the focused slot or put a split there, and focus may only name a
    // leaf.
    if (t.focused_node && !exists(t, *t.focused_node)) t.focused_node.reset();
    if (t.focused_node && t.nodes[*t.focused_node].kind != DockNodeKind::Leaf)
        t.focused_node.reset();
    recount(t, 0);
    return true;
}

// Adds the tab to the focused leaf of the focused surface and makes it active. Without a usable
// surface focus it falls back to surface 0, and without a focused leaf to the first leaf of the
// tree.
void DockLayout::append_to_focused(std::string tab) {
    // Guarantees that surface 0 exists and is the main one, which the fallback below relies on.
    if (surfaces.empty() || surfaces[0].kind != DockSurfaceKind::Main) validate();
    uint32_t si = focused_surface && *focused_surface < surfaces.size() &&
                          surfaces[*focused_surface].kind != DockSurfaceKind::Empty
                      ? *focused_surface
                      : 0;
    DockTree& t = surfaces[si].tree;
    std::optional<uint32_t> target;
    if (t.focused_node && exists(t, *t.focused_node) &&
        t.nodes[*t.focused_node].kind == DockNodeKind::Leaf)
        target = t.focused_node;
    if (!target) {
        auto leaves = t.leaves();
        if (!leaves.empty()) target = leaves[0];
    }
    // A tree without a single leaf has no tabs to lose, so it is replaced by one root leaf.
    if (!target) {
        t.nodes.assign(1, DockNode{});
        t.nodes[0].kind = DockNodeKind::Leaf;
        target = 0;
    }
    DockLeaf& leaf = t.nodes[*target].leaf;
    leaf.tabs.push_back(std::move(tab));
    leaf.active = uint32_t(leaf.tabs.size()) - 1;
    t.focused_node = *target;
}

// Returns the index of the new window's surface. The position and size are stored as the window's
// next ones.
uint32_t DockLayout::add_window(std::string tab, Vec2 position, Size size) {
    DockSurface w;
    w.kind = DockSurfaceKind::Window;
    DockNode leaf;
    leaf.kind = DockNodeKind::Leaf;
    leaf.leaf.tabs.push_back(std::move(tab));
    w.tree.nodes.push_back(std::move(leaf));
    w.tree.focused_node = 0;
    w.window.next_position = position;
    w.window.next_size = size;
    // Creates the main surface first, since slot 0 is reserved for it; the search for a free slot
    // starts at 1 for the same reason.
    if (surfaces.empty()) validate();
    // Free slots are reused before the list grows.
    for (uint32_t i = 1; i < surfaces.size(); ++i) {
        if (surfaces[i].kind == DockSurfaceKind::Empty) {
            surfaces[i] = std::move(w);
            return i;
        }
    }
    surfaces.push_back(std::move(w));
    return uint32_t(surfaces.size() - 1);
}

// Turns the leaf into a split holding the old leaf and a new one with the given tab, and returns
// the new leaf's index. All checks come before the first change, so an error leaves the layout as
// it was.
vorn::Result<uint32_t> DockLayout::split_leaf(uint32_t surface, uint32_t node, DockSplitSide side,
                                              float fraction, std::string tab) {
    if (surface >= surfaces.size() || surfaces[surface].kind == DockSurfaceKind::Empty)
        return vorn::make_error("no such dock surface");
    DockTree& t = surfaces[surface].tree;
    if (!exists(t, node) || t.nodes[node].kind != DockNodeKind::Leaf)
        return vorn::make_error("not a leaf");
    // The right child has the higher index of the two, so testing it covers both. The limit is on
    // index, so a deep, lopsided tree can reach it with few nodes in use.
    if (right_of(node) >= max_dock_nodes) return vorn::make_error("the dock tree is full");
    // The old leaf moves one level down (with nothing below it, a leaf moves alone).
    DockNode old = std::move(t.nodes[node]);
    bool new_first = side == DockSplitSide::Left || side == DockSplitSide::Above;
    float f = clamp_finite(fraction, 0.0f, 1.0f, 0.5f);
    DockNode split;
    split.kind = side == DockSplitSide::Left || side == DockSplitSide::Right
                     ? DockNodeKind::Horizontal
                     : DockNodeKind::Vertical;
    split.split.rect = old.leaf.rect;
    // The argument is the new leaf's share, but the split stores the first child's. A new leaf on
    // the right with 0.25 is stored as 0.75; on the left it stays 0.25.
    split.split.fraction = new_first ? f : 1 - f;
    DockNode fresh;
    fresh.kind = DockNodeKind::Leaf;
    fresh.leaf.tabs.push_back(std::move(tab));
    ensure(t, right_of(node));
    t.nodes[node] = std::move(split);
    uint32_t fresh_at = new_first ? left_of(node) : right_of(node);
    t.nodes[new_first ? right_of(node) : left_of(node)] = std::move(old);
    t.nodes[fresh_at] = std::move(fresh);
    t.focused_node = fresh_at;
    recount(t, 0);
    return fresh_at;
}

// Moves a tab to the end of another leaf, then makes it active and focuses it. Moving it to the
// leaf it is already in succeeds without changing order or focus.
bool DockLayout::move_tab(const DockTabLocation& from, uint32_t surface, uint32_t node) {
    if (from.surface >= surfaces.size() || surface >= surfaces.size()) return false;
    const DockTree& src = surfaces[from.surface].tree;
    if (!exists(src, from.node) || src.nodes[from.node].kind != DockNodeKind::Leaf ||
        from.index >= src.nodes[from.node].leaf.tabs.size())
        return false;
    const DockTree& dst = surfaces[surface].tree;
    if (!exists(dst, node) || dst.nodes[node].kind != DockNodeKind::Leaf) return false;
    if (from.surface == surface && from.node == node) return true;
    // Copied because the original string is destroyed by the removal, while the name is still
    // needed for the search afterwards.
    std::string tab = src.nodes[from.node].leaf.tabs[from.index];
    // Appending first keeps the target's index valid; removing may then reshape the source tree,
    // which moves the target only when both are in one tree.
    DockLeaf& target = surfaces[surface].tree.nodes[node].leaf;
    target.tabs.push_back(tab);
    target.active = uint32_t(target.tabs.size()) - 1;
    remove_tab(from);
    // Looks the tab up again instead of trusting the node argument. If a root split has leaves 1
    // and 2 and the only tab of leaf 1 moves to leaf 2, leaf 1 disappears and leaf 2 becomes node
    // 0.
    if (auto at = find_tab(tab)) {
        surfaces[at->surface].tree.focused_node = at->node;
        focused_surface = at->surface;
    }
    return true;
}

void DockLayout::set_active(const DockTabLocation& at) {
    if (at.surface >= surfaces.size()) return;
    DockTree& t = surfaces[at.surface].tree;
    if (!exists(t, at.node) || t.nodes[at.node].kind != DockNodeKind::Leaf) return;
    DockLeaf& leaf = t.nodes[at.node].leaf;
    // An index past the end leaves the active tab alone, but the leaf and its surface still take
    // the focus.
    if (at.index < leaf.tabs.size()) leaf.active = at.index;
    t.focused_node = at.node;
    focused_surface = at.surface;
}

void DockLayout::validate() {
    if (surfaces.size() > max_dock_surfaces) surfaces.resize(max_dock_surfaces);
    if (surfaces.empty()) surfaces.emplace_back();
    if (surfaces[0].kind != DockSurfaceKind::Main) {
        // Surface 0 is always the main one; a window found there keeps its tree.
        surfaces[0].kind = DockSurfaceKind::Main;
        surfaces[0].window = {};
    }
    // Shared by all surfaces, so a tab id is kept only once in the whole layout, where it first
    // occurs in surface and node order. The total below is layout-wide as well.
    std::unordered_set<std::string> seen;
    size_t total_tabs = 0;
    for (uint32_t si = 0; si < surfaces.size(); ++si) {
        DockSurface& s = surfaces[si];
        // Only surface 0 may be main. Any other one becomes a window, and so also passes the
        // window checks further down.
        if (si > 0 && s.kind == DockSurfaceKind::Main) s.kind = DockSurfaceKind::Window;
        if (s.kind == DockSurfaceKind::Empty) {
            s = DockSurface{};
            continue;
        }
        DockTree& t = s.tree;
        if (t.nodes.size() > max_dock_nodes) t.nodes.resize(max_dock_nodes);
        // Top-down: a node counts only when its parent is a split; splits need both children.
        std::vector<bool> reachable(t.nodes.size(), false);
        if (!t.nodes.empty()) reachable[0] = true;
        // One ascending pass is enough because a parent is visited, and marks its children, before
        // they are reached. Unmarked nodes are wiped, including anything below a leaf or an Empty
        // node.
        for (uint32_t i = 0; i < t.nodes.size(); ++i) {
            if (!reachable[i]) {
                t.nodes[i] = DockNode{};
                continue;
            }
            DockNode& n = t.nodes[i];
            if (n.is_split()) {
                n.split.rect = sane(n.split.rect);
                n.split.fraction = clamp_finite(n.split.fraction, 0, 1, 0.5f);
                for (uint32_t c : {left_of(i), right_of(i)})
                    if (c < reachable.size()) reachable[c] = true;
            } else if (n.kind == DockNodeKind::Leaf) {
                n.leaf.rect = sane(n.leaf.rect);
                n.leaf.viewport = sane(n.leaf.viewport);
                n.leaf.scroll = clamp_finite(n.leaf.scroll, 0, 1.0e7f, 0);
                auto& tabs = n.leaf.tabs;
                std::erase_if(tabs, [&](const std::string& tab) {
                    if (tab.empty() || tab.size() > max_dock_tab_id_bytes ||
                        total_tabs >= max_dock_tabs)
                        return true;
                    if (!seen.insert(tab).second) return true;
                    ++total_tabs;
                    return false;
                });
                if (n.leaf.active >= tabs.size())
                    n.leaf.active = tabs.empty() ? 0 : uint32_t(tabs.size() - 1);
            }
        }
        // Splits missing a child give their place to the child they have (deepest first, so a
        // promoted subtree is already whole).
        for (uint32_t i = uint32_t(t.nodes.size()); i-- > 0;) {
            if (!t.nodes[i].is_split()) continue;
            bool l = exists(t, left_of(i)), r = exists(t, right_of(i));
            if (l && r) continue;
            if (!l && !r) {
                t.nodes[i] = DockNode{};
                // A split with no children becomes an empty leaf rather than an Empty node, so
                // that its own parent still finds a child there.
                t.nodes[i].kind = DockNodeKind::Leaf;
            } else {
                t.nodes[i] = DockNode{};
                // For example, a split at 2 whose only child is the leaf at 5 is replaced by that
                // leaf, which then sits at 2.
                move_subtree(t, l ? left_of(i) : right_of(i), i);
            }
        }
        trim(t);
        if (t.focused_node &&
            (!exists(t, *t.focused_node) || t.nodes[*t.focused_node].kind != DockNodeKind::Leaf))
            t.focused_node.reset();
        // Runs after the repairs, since promoting subtrees changes which leaves lie below which
        // split.
        auto counts = recount(t, 0);
        t.collapsed_leaf_count = counts.second;
        if (si > 0) {
            DockWindowState& w = s.window;
            if (w.screen_rect) w.screen_rect = sane(*w.screen_rect);
            if (w.next_position)
                w.next_position = Vec2{clamp_finite(w.next_position->x, -1.0e7f, 1.0e7f, 0),
                                       clamp_finite(w.next_position->y, -1.0e7f, 1.0e7f, 0)};
            if (w.next_size)
                w.next_size = Size{clamp_finite(w.next_size->width, 0, 1.0e7f, 480),
                                   clamp_finite(w.next_size->height, 0, 1.0e7f, 360)};
            if (w.expanded_height)
                w.expanded_height = clamp_finite(*w.expanded_height, 0, 1.0e7f, 0);
            // A window whose tree lost every tab has nothing to show.
            if (t.empty()) s = DockSurface{};
        }
    }
    // Checked last, because the loop above may have emptied the focused window.
    if (focused_surface && (*focused_surface >= surfaces.size() ||
                            surfaces[*focused_surface].kind == DockSurfaceKind::Empty))
        focused_surface.reset();
}

}  // namespace gui
