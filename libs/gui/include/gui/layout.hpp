#pragma once
// Flexbox layout for the GUI: CSS flex layout (display flex) without baseline alignment, `order`
// and auto margins. A tree of nodes lives in GUI memory across frames; each frame the widgets
// rebuild or update the styles, leaves report the size their content used, and
// `compute_layout` turns the tree into rectangles. A leaf whose reported size changed asks for
// another pass, so content that only learns its size while drawing settles on the next pass.
//
// Every number here may come from script data. Nothing asserts: NaN, negative or huge values are
// clamped when the layout reads them (see the limits below), and tree growth beyond the limits is
// refused with an error text.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/geometry.hpp"
#include "result/result.hpp"

namespace gui {

// ---------------------------------------------------------------------------------------------
// Limits. Sizes beyond them are clamped, never trusted to drive loops or allocations.
// ---------------------------------------------------------------------------------------------
inline constexpr float max_layout_extent = 1.0e7f;      // any length, in pixels, either sign
inline constexpr float max_flex_factor = 1.0e6f;        // grow and shrink
inline constexpr uint32_t max_layout_nodes = 1u << 20;  // nodes in one tree
inline constexpr uint32_t max_layout_depth = 256;       // nesting, keeps recursion bounded
inline constexpr uint32_t max_grid_columns = 1024;

// ---------------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------------
// A length in a style: pixels, a share of the parent's content box (0.5 is half), or auto.
// A fraction against a parent whose extent is not known yet behaves as auto.
struct Dimension {
    enum class Kind : uint8_t { Auto, Pixels, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;

    static Dimension automatic() { return {}; }
    static Dimension px(float pixels) { return {Kind::Pixels, pixels}; }
    static Dimension fraction(float share) { return {Kind::Fraction, share}; }
    bool operator==(const Dimension&) const = default;
};

struct DimensionPair {
    Dimension width;
    Dimension height;
    bool operator==(const DimensionPair&) const = default;
};

struct Insets {
    Dimension top;
    Dimension right;
    Dimension bottom;
    Dimension left;
    bool operator==(const Insets&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Style of one node (CSS names in the comments where ours differ)
// ---------------------------------------------------------------------------------------------
enum class Position : uint8_t { Relative, Absolute };
enum class Overflow : uint8_t { Visible, Clip, Hidden, Scroll };
enum class FlexDirection : uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : uint8_t { NoWrap, Wrap, WrapReverse };
enum class BoxSizing : uint8_t { BorderBox, ContentBox };

// FlexStart/FlexEnd follow the flex direction and wrap (reversed with them); Start/End are the
// physical top/left and bottom/right whatever the reversal.
enum class AlignItems : uint8_t { FlexStart, FlexEnd, Start, End, Center, Stretch };
enum class AlignContent : uint8_t {
    FlexStart,
    FlexEnd,
    Start,
    End,
    Center,
    SpaceBetween,
    SpaceAround,
    SpaceEvenly,
    Stretch
};
// Stretch is accepted because scripts write it; flex items never stretch along the main axis,
// so it places them as FlexStart does.
enum class JustifyContent : uint8_t {
    FlexStart,
    FlexEnd,
    Start,
    End,
    Center,
    SpaceBetween,
    SpaceAround,
    SpaceEvenly,
    Stretch
};

struct FlexStyle {
    DimensionPair size;      // width, height
    DimensionPair min_size;  // auto: the content size on the main axis when overflow is visible
    DimensionPair max_size;  // auto: none
    Sides margin;
    Sides padding;
    Insets inset;  // left/top/right/bottom; offsets for relative, placement for absolute
    Position position = Position::Relative;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    FlexDirection direction = FlexDirection::Row;
    FlexWrap wrap = FlexWrap::NoWrap;
    float column_gap = 0;
    float row_gap = 0;
    AlignItems align_items = AlignItems::Stretch;
    AlignContent align_content = AlignContent::Stretch;
    JustifyContent justify_content = JustifyContent::FlexStart;
    float grow = 0;
    float shrink = 1;
    Dimension basis;         // auto: the main size, else the content size
    float aspect_ratio = 0;  // width / height; 0 (or anything not above 0) is none
    BoxSizing box_sizing = BoxSizing::BorderBox;
    // A grid is a wrapping row of equal columns: with a count above 0 every in-flow child gets
    // the same main size, (content width - gaps) / columns, and grow, shrink and basis are ignored.
    uint32_t grid_columns = 0;

    bool operator==(const FlexStyle&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Tree kept in GUI memory
// ---------------------------------------------------------------------------------------------
using NodeId = uint32_t;
inline constexpr NodeId no_node = UINT32_MAX;

struct LayoutNode {
    FlexStyle style;
    NodeId parent = no_node;
    NodeId first_child = no_node;
    NodeId last_child = no_node;
    NodeId next_sibling = no_node;
    uint32_t depth = 0;
    Size reported;  // a leaf's content size, as the leaf reported it
    // Output of compute_layout: the border box in the tree's coordinates (the root's margin box
    // at the origin)
    // and, for scrolling, the extent of the children's margin boxes from the content box's origin.
    Rect rect;
    Size content_size;
    // Working state of the node as a flex item of its parent, rewritten by every layout.
    struct ItemState {
        float base = 0, hypothetical = 0, min_main = 0, max_main = 0, target = 0, cross = 0;
        float main_pos = 0, cross_pos = 0;
        float main_margins = 0, main_padding = 0;
        uint32_t line = 0;
        bool frozen = false;
        // The last few measurements of this node in this layout: without them every level of
        // a deep tree would measure its subtree several times over, exponentially in depth.
        struct Measured {
            uint32_t generation = 0;
            float width = 0, height = 0;  // sizes imposed (NaN: not known)
            float reference_width = 0, reference_height = 0;
            Size result;
        } measured[4];
        uint8_t next_measured = 0;
    } item;
};

// One line of a flex container, the working state of the line breaking.
struct FlexLine {
    NodeId first = no_node;
    uint32_t count = 0;
    float cross_size = 0;
    float cross_pos = 0;
};

// What a layout read of one node, and what it gave it.
struct LayoutRecord {
    FlexStyle style;
    NodeId parent = no_node, first_child = no_node, next_sibling = no_node;
    Size reported;
    Rect rect;
    Size content_size;
};

struct LayoutTree {
    std::vector<LayoutNode> nodes;  // nodes[0] is the root once added
    bool another_pass_requested = false;
    // Line storage reused across frames, so a warm frame allocates nothing.
    std::vector<FlexLine> lines;
    uint32_t generation = 0;
    // The last layout's inputs and results, node by node: a tree that is laid out again in the
    // same space with the same styles, shape and reported sizes (rebuilt or not) gets them back
    // without being laid out.
    std::vector<LayoutRecord> last;
    Size last_available{-1, -1};
};

// Empties the tree but keeps its storage for the next frame.
void clear_layout_tree(LayoutTree& tree);

// Adds a node as the last child of `parent` (no_node for the root, only allowed while the tree
// is empty). Refused when the tree is full, too deep or the parent does not exist.
vorn::Result<NodeId> add_layout_node(LayoutTree& tree, NodeId parent, const FlexStyle& style);

// A leaf tells the size its content used. A size different from the last one (by half a pixel
// or more) sets `another_pass_requested`. Returns whether it changed.
bool report_leaf_size(LayoutTree& tree, NodeId node, Size used);

// Lays the whole tree out in `available` (the root's auto sizes fill it). Clears
// `another_pass_requested`. An empty tree is a no-op; an unchanged one takes the last results.
void compute_layout(LayoutTree& tree, Size available);

}  // namespace gui
