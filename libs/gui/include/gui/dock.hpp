#pragma once
// The docking layout's state: per dock area a main surface and floating dock windows, each
// surface a binary split tree stored heap-style (node 0 is the root, the children of node i are
// 2i + 1 and 2i + 2). Leaves hold tabs by panel id. Pure data and operations; the drawing lives
// with the widgets. Layouts read from a document are validated and mended before use.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/geometry.hpp"
#include "gui/id.hpp"
#include "gui/shape.hpp"
#include "result/result.hpp"

namespace gui {

inline constexpr uint32_t max_dock_nodes = 1023;  // ten levels of splits
inline constexpr uint32_t max_dock_surfaces = 256;
inline constexpr uint32_t max_dock_tabs = 4096;  // over a whole layout
inline constexpr size_t max_dock_tab_id_bytes = 4096;

struct DockLeaf {
    Rect rect;
    Rect viewport;
    std::vector<std::string> tabs;
    uint32_t active = 0;
    float scroll = 0;
    bool collapsed = false;
    bool operator==(const DockLeaf&) const = default;
};

struct DockSplit {
    Rect rect;
    float fraction = 0.5f;  // share of the first child
    bool fully_collapsed = false;
    uint32_t collapsed_leaf_count = 0;
    bool operator==(const DockSplit&) const = default;
};

// Horizontal: the children side by side (first on the left); Vertical: stacked (first on top).
enum class DockNodeKind : uint8_t { Empty, Leaf, Vertical, Horizontal };

struct DockNode {
    DockNodeKind kind = DockNodeKind::Empty;
    DockLeaf leaf;    // Leaf only
    DockSplit split;  // Vertical and Horizontal only
    bool operator==(const DockNode&) const = default;
    bool is_split() const {
        return kind == DockNodeKind::Vertical || kind == DockNodeKind::Horizontal;
    }
};

struct DockTree {
    std::vector<DockNode> nodes;
    std::optional<uint32_t> focused_node;
    bool collapsed = false;
    uint32_t collapsed_leaf_count = 0;
    bool operator==(const DockTree&) const = default;

    bool empty() const { return nodes.empty() || nodes[0].kind == DockNodeKind::Empty; }
    std::vector<uint32_t> leaves() const;  // in index order
};

struct DockWindowState {
    std::optional<Rect> screen_rect;
    bool dragged = false;
    std::optional<Vec2> next_position;
    std::optional<Size> next_size;
    std::optional<float> expanded_height;
    bool is_new = true;
    bool minimized = false;
    bool operator==(const DockWindowState&) const = default;
};

enum class DockSurfaceKind : uint8_t { Empty, Main, Window };

struct DockSurface {
    DockSurfaceKind kind = DockSurfaceKind::Empty;
    DockTree tree;
    DockWindowState window;  // Window only
    bool operator==(const DockSurface&) const = default;
};

// Texts of the layout's buttons and tooltips.
struct DockTranslations {
    std::string close_button = "Close";
    std::string eject_button = "Eject";
    std::string close_button_disabled_tooltip = "This leaf contains non-closable tabs.";
    std::string close_all_button = "Close window";
    std::string close_all_button_menu_hint = "Right click to close this window.";
    std::string close_all_button_modifier_hint =
        "Press modifier keys (Shift by default) to close this window.";
    std::string close_all_button_modifier_menu_hint =
        "Press modifier keys (Shift by default) or right click to close this window.";
    std::string close_all_button_disabled_tooltip = "This window contains non-closable tabs.";
    std::string minimize_button = "Minimize window";
    std::string minimize_button_menu_hint = "Right click to minimize this window.";
    std::string minimize_button_modifier_hint =
        "Press modifier keys (Shift by default) to minimize this window.";
    std::string minimize_button_modifier_menu_hint =
        "Press modifier keys (Shift by default) or right click to minimize this window.";
    bool operator==(const DockTranslations&) const = default;
};

struct DockTabLocation {
    uint32_t surface = 0;
    uint32_t node = 0;
    uint32_t index = 0;
    bool operator==(const DockTabLocation&) const = default;
};

enum class DockSplitSide : uint8_t { Left, Right, Above, Below };

struct DockLayout {
    std::vector<DockSurface> surfaces;  // [0] is the main surface
    std::optional<uint32_t> focused_surface;
    DockTranslations translations;
    bool operator==(const DockLayout&) const = default;

    // A main surface with one leaf holding `tabs` (an empty leaf when there are none).
    static DockLayout with_tabs(std::vector<std::string> tabs);

    std::vector<std::string> all_tabs() const;
    std::optional<DockTabLocation> find_tab(std::string_view tab) const;
    uint32_t window_count() const;
    // Removes a tab; an emptied leaf goes and its sibling takes the parent's place; an emptied
    // window surface becomes a free slot. False when the location holds no tab.
    bool remove_tab(const DockTabLocation& at);
    // Appends to the focused leaf of the focused surface (the main one when none), else its first
    // leaf, else a new single leaf; the tab becomes active and its leaf focused.
    void append_to_focused(std::string tab);
    // A floating window holding only `tab`, placed and sized on its first draw.
    uint32_t add_window(std::string tab, Vec2 position, Size size);
    // Splits a leaf: the new leaf holding `tab` goes on `side`, taking `fraction` of the space.
    // Refused when the tree would grow past its node limit.
    vorn::Result<uint32_t> split_leaf(uint32_t surface, uint32_t node, DockSplitSide side,
                                      float fraction, std::string tab);
    // Moves a tab into another leaf (appended there) or to a new window.
    bool move_tab(const DockTabLocation& from, uint32_t surface, uint32_t node);
    void set_active(const DockTabLocation& at);

    // Mends what a document or a script may have broken: indices out of range, fractions and
    // rectangles that are not numbers, split nodes without two children, stray nodes below leaves,
    // duplicate tabs, a missing main surface, a focus on something that is not a leaf. Counts of
    // collapsed leaves are recomputed.
    void validate();
};

// The layout document: compact JSON, keys in a fixed order.
vorn::Result<std::string> write_dock_layout(const DockLayout& layout);
// Object form or array form ([surfaces, focused_surface, translations], records likewise).
// Text that is not JSON, lacks a required member or has a member of the wrong type is refused;
// what parses is validated before it is returned.
vorn::Result<DockLayout> read_dock_layout(std::string_view text);

}  // namespace gui

// --- drawing (gui/dock_ui.cpp) ---------------------------------------------------------------
namespace gui {

class Ui;
struct Style;

struct DockTabViewer {
    std::function<std::string(const std::string& tab)> title;  // none: the tab id
    std::function<bool(const std::string& tab)> closable;      // none: every tab
    std::function<void(Ui& ui, const std::string& tab)> body;
};

// Where a dragged tab may split a leaf; with None a tab dropped outside every leaf becomes a
// floating window.
enum class DockAllowedSplits : uint8_t { All, LeftRight, TopBottom, None };

// How a dragged tab shows where it would go. Icons: drop buttons over the leaf under the
// pointer (centre joins the leaf, the others split it); let go elsewhere on a body, the tab
// floats into a window. HighlightedAreas: a leaf's edges split it, the middle ring joins it, the
// dead centre floats the tab into its own window.
enum class DockOverlayStyle : uint8_t { Icons, HighlightedAreas };

struct DockStyle {
    Stroke border;               // around every tab body and the main surface; none when empty
    CornerRadius corner_radius;  // of the tab bodies, the tab bar and the main surface border
    Sides body_margin{4, 4, 4, 4};
    Color32 tab_bar_background;
    Color32 tab_bar_hairline;
    Color32 tab_background;
    Color32 tab_background_active;  // the active tab (also in the focused leaf)
    Color32 tab_background_hovered;
    Color32 tab_text;
    Color32 tab_text_active;
    Color32 tab_outline;
    bool tab_underline = false;  // a line under the active tab's name
    Color32 separator_idle;
    Color32 separator_hovered;
    Color32 separator_dragged;
    bool operator==(const DockStyle&) const = default;

    // The defaults for a theme.
    static DockStyle from_style(const Style& style);
};

struct DockAreaOptions {
    DockAllowedSplits allowed_splits = DockAllowedSplits::All;
    Size new_window_size{480, 360};
    DockOverlayStyle overlay = DockOverlayStyle::Icons;
    // On each leaf's tab bar: an arrow that collapses the leaf to its tab bar, and a button that
    // closes every tab of the leaf (refused when one of them may not be closed). On a floating
    // window, Shift or the button's right-click menu applies them to the whole window.
    bool leaf_collapse_buttons = true;
    bool leaf_close_all_buttons = true;
    std::optional<DockStyle> style;  // DockStyle::from_style of the region's style when none
};

struct DockAreaOutput {
    std::vector<std::string> closed;  // tabs closed in this pass, in order
    bool changed = false;             // the layout changed (tab picked, split moved, tab closed)
};

// Draws a layout into the region's available rectangle: splits with draggable separators,
// leaves with a tab bar (click to pick, x to close, right click for a menu that closes or ejects
// the tab into a floating window) and the active tab's body, floating dock windows as windows
// placed by their next position and size. Rectangles are written back. A tab dragged out of its
// bar can be dropped on a leaf's tab bar (appended there), into a leaf or split off one of its
// sides (as the overlay style and the allowed splits say), or outside every leaf (torn out into
// a floating window); the target is highlighted while the tab is dragged. A discarded pass still
// acts on the frame's input, so a caller that discards passes gathers `closed` from each of them.
DockAreaOutput dock_area(Ui& ui, Id id, DockLayout& layout, const DockTabViewer& viewer,
                         const DockAreaOptions& options = {});

}  // namespace gui
