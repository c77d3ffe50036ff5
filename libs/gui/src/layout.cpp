/*
 * Computes rectangles for a tree of flex or fixed-column nodes kept in a vector and linked by
 * index. Nodes are added parent first, leaves may report their content size, and compute_layout
 * then works down from the root. One recursive routine serves both to measure a node and, when
 * told to commit, to write its rectangle and descend into its children. Its scratch values live in
 * the nodes and in a line stack on the tree, while resolved boxes sit in per-thread memos. An
 * unchanged tree gets its earlier results back without a new layout.
 */
#include "gui/layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace gui {
namespace {

// NaN stands for a size not settled yet. It is not equal even to itself, so test it with known()
// before using it in arithmetic, min or max.
constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
// The resolution of flexible lengths freezes at least one item per round, so it ends by itself;
// the cap only bounds the work an adversarial line of a million items could ask for.
constexpr int max_flex_rounds = 64;

bool known(float v) {
    return !std::isnan(v);
}

float clamp_signed(float v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -max_layout_extent, max_layout_extent);
}

float clamp_extent(float v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0f, max_layout_extent);
}

float clamp_factor(float v) {
    if (std::isnan(v) || v < 0) return 0;
    return std::min(v, max_flex_factor);
}

// Auto, and a fraction of an extent not known yet, give `unknown`.
float resolve(Dimension d, float reference) {
    if (std::isnan(d.value)) return unknown;
    switch (d.kind) {
        case Dimension::Kind::Pixels:
            return clamp_extent(d.value);
        case Dimension::Kind::Fraction:
            if (!known(reference)) return unknown;
            // The fraction is bounded before the multiplication and the product after it: 0.5 of
            // 300 gives 150, a negative fraction gives 0.
            return clamp_extent(std::clamp(d.value, 0.0f, 1.0e4f) * reference);
        case Dimension::Kind::Auto:
            break;
    }
    return unknown;
}

float resolve_signed(Dimension d, float reference) {
    if (std::isnan(d.value)) return unknown;
    switch (d.kind) {
        case Dimension::Kind::Pixels:
            return clamp_signed(d.value);
        case Dimension::Kind::Fraction:
            if (!known(reference)) return unknown;
            return clamp_signed(std::clamp(d.value, -1.0e4f, 1.0e4f) * reference);
        case Dimension::Kind::Auto:
            break;
    }
    return unknown;
}

// A node's style resolved against its containing block, per axis (0 horizontal, 1 vertical).
// Sizes are border boxes; `unknown` where auto.
struct Box {
    float size[2];
    float min[2];  // unknown: automatic minimum
    // Not unknown after resolve_box, which stores max_layout_extent for an auto maximum.
    float max[2];
    float pad_start[2], pad_end[2];
    float margin_start[2], margin_end[2];
    float ratio;  // 0: none

    float padding(int a) const { return pad_start[a] + pad_end[a]; }
    float margins(int a) const { return margin_start[a] + margin_end[a]; }
    // The order sets the priority: the maximum is applied first, so the minimum beats it, and the
    // padding beats both. With max 40, min 60 and padding 10, a value of 50 gives 60.
    float clamp(int a, float v) const {
        float lower = known(min[a]) ? min[a] : 0;
        return std::max(std::max(std::min(v, max[a]), lower), padding(a));
    }
};

Box resolve_box(const FlexStyle& s, float reference_width, float reference_height) {
    Box b{};
    b.pad_start[0] = clamp_extent(s.padding.left);
    b.pad_end[0] = clamp_extent(s.padding.right);
    b.pad_start[1] = clamp_extent(s.padding.top);
    b.pad_end[1] = clamp_extent(s.padding.bottom);
    b.margin_start[0] = clamp_signed(s.margin.left);
    b.margin_end[0] = clamp_signed(s.margin.right);
    b.margin_start[1] = clamp_signed(s.margin.top);
    b.margin_end[1] = clamp_signed(s.margin.bottom);
    const float reference[2] = {reference_width, reference_height};
    const Dimension size[2] = {s.size.width, s.size.height};
    const Dimension min[2] = {s.min_size.width, s.min_size.height};
    const Dimension max[2] = {s.max_size.width, s.max_size.height};
    const bool content_box = s.box_sizing == BoxSizing::ContentBox;
    for (int a = 0; a < 2; ++a) {
        // Content-box lengths grow by the padding to become border boxes: width 100 with 10 of
        // padding on both sides is stored as 120.
        const float extra = content_box ? b.padding(a) : 0;
        b.size[a] = resolve(size[a], reference[a]);
        b.min[a] = resolve(min[a], reference[a]);
        b.max[a] = resolve(max[a], reference[a]);
        if (known(b.size[a])) b.size[a] = std::min(b.size[a] + extra, max_layout_extent);
        if (known(b.min[a])) b.min[a] = std::min(b.min[a] + extra, max_layout_extent);
        b.max[a] =
            known(b.max[a]) ? std::min(b.max[a] + extra, max_layout_extent) : max_layout_extent;
    }
    b.ratio = (std::isfinite(s.aspect_ratio) && s.aspect_ratio > 0)
                  ? std::clamp(s.aspect_ratio, 1.0e-4f, 1.0e4f)
                  : 0;
    // Clamping comes before the ratio, so the other axis follows the limited size: width 200 under
    // a maximum of 100 with ratio 2 gives height 50, not 100. With both sizes set the ratio
    // changes nothing here.
    for (int a = 0; a < 2; ++a)
        if (known(b.size[a])) b.size[a] = b.clamp(a, b.size[a]);
    if (b.ratio > 0) {
        if (known(b.size[0]) && !known(b.size[1]))
            b.size[1] = b.clamp(1, b.size[0] / b.ratio);
        else if (known(b.size[1]) && !known(b.size[0]))
            b.size[0] = b.clamp(0, b.size[1] * b.ratio);
    }
    return b;
}

bool is_row(FlexDirection d) {
    return d == FlexDirection::Row || d == FlexDirection::RowReverse;
}
bool is_reversed(FlexDirection d) {
    return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse;
}

// Offset of the first item and extra space between items for a distribution of `free`.
struct Spread {
    float offset = 0;
    float between = 0;
};

enum class Distribution { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };

// For 60 free over 3 items, SpaceBetween gives 30 between them, SpaceAround 10 before the first
// and 20 between, SpaceEvenly 15 for both. free is negative when items overflow: SpaceBetween then
// packs at the start, while SpaceAround and SpaceEvenly centre with a negative offset.
Spread spread(Distribution d, float free, uint32_t count) {
    switch (d) {
        case Distribution::FlexStart:
            return {};
        case Distribution::FlexEnd:
            return {free, 0};
        case Distribution::Center:
            return {free / 2, 0};
        case Distribution::SpaceBetween:
            if (free > 0 && count > 1) return {0, free / float(count - 1)};
            return {};
        case Distribution::SpaceAround:
            if (free > 0 && count > 0) return {free / float(count) / 2, free / float(count)};
            return {free / 2, 0};
        case Distribution::SpaceEvenly:
            if (free > 0) return {free / float(count + 1), free / float(count + 1)};
            return {free / 2, 0};
    }
    return {};
}

// Start/End name physical sides; in a reversed axis they are the flex end/start.
Distribution distribution(JustifyContent j, bool reversed) {
    switch (j) {
        case JustifyContent::FlexStart:
        case JustifyContent::Stretch:
            return Distribution::FlexStart;
        case JustifyContent::FlexEnd:
            return Distribution::FlexEnd;
        case JustifyContent::Start:
            return reversed ? Distribution::FlexEnd : Distribution::FlexStart;
        case JustifyContent::End:
            return reversed ? Distribution::FlexStart : Distribution::FlexEnd;
        case JustifyContent::Center:
            return Distribution::Center;
        case JustifyContent::SpaceBetween:
            return Distribution::SpaceBetween;
        case JustifyContent::SpaceAround:
            return Distribution::SpaceAround;
        case JustifyContent::SpaceEvenly:
            return Distribution::SpaceEvenly;
    }
    return Distribution::FlexStart;
}

// Stretch maps to FlexStart because layout adds positive free space to the lines' cross sizes,
// which leaves nothing to spread.
Distribution distribution(AlignContent a, bool reversed) {
    switch (a) {
        case AlignContent::FlexStart:
        case AlignContent::Stretch:
            return Distribution::FlexStart;
        case AlignContent::FlexEnd:
            return Distribution::FlexEnd;
        case AlignContent::Start:
            return reversed ? Distribution::FlexEnd : Distribution::FlexStart;
        case AlignContent::End:
            return reversed ? Distribution::FlexStart : Distribution::FlexEnd;
        case AlignContent::Center:
            return Distribution::Center;
        case AlignContent::SpaceBetween:
            return Distribution::SpaceBetween;
        case AlignContent::SpaceAround:
            return Distribution::SpaceAround;
        case AlignContent::SpaceEvenly:
            return Distribution::SpaceEvenly;
    }
    return Distribution::FlexStart;
}

// Stretched items sit at the start of their line and layout skips the offset for them;
// place_absolute still uses this mapping.
Distribution distribution(AlignItems a, bool reversed) {
    switch (a) {
        case AlignItems::FlexStart:
        case AlignItems::Stretch:
            return Distribution::FlexStart;
        case AlignItems::FlexEnd:
            return Distribution::FlexEnd;
        case AlignItems::Start:
            return reversed ? Distribution::FlexEnd : Distribution::FlexStart;
        case AlignItems::End:
            return reversed ? Distribution::FlexStart : Distribution::FlexEnd;
        case AlignItems::Center:
            return Distribution::Center;
    }
    return Distribution::FlexStart;
}

// NaN equals NaN here because memo keys may hold unknown; with plain == a lookup with an auto size
// would miss.
bool same(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Boxes resolved during one layout, two per node: a node is resolved against its containing
// block many times over (measured, then laid out, then placed), nearly always with the same
// references. The epoch tells layouts apart, of whichever tree, so nothing is ever reset.
struct BoxMemo {
    // 0 marks a slot never filled: the first Layouter on a thread takes epoch 1.
    uint64_t epoch = 0;
    float reference_width = 0, reference_height = 0;
    Box box;
};
struct BoxMemos {
    uint64_t epoch = 0;
    std::vector<std::array<BoxMemo, 2>> nodes;
};
// Per thread: a layout pass runs on one thread, and each thread's passes reuse their own memos.
thread_local BoxMemos box_memos;
// Memos of bigger trees are let go after their layout rather than kept by the thread for good.
constexpr size_t max_kept_box_memos = 16384;

// Runs one layout pass. Building it takes a new epoch, so boxes memoised by earlier passes on this
// thread miss. The pass holds references into tree.nodes, so no node may be added while it runs.
struct Layouter {
    LayoutTree& tree;
    uint64_t epoch;

    explicit Layouter(LayoutTree& t) : tree(t), epoch(++box_memos.epoch) {
        if (box_memos.nodes.size() < t.nodes.size()) box_memos.nodes.resize(t.nodes.size());
    }

    LayoutNode& node(NodeId id) { return tree.nodes[id]; }

    // Returned by value because a later call with other references may overwrite the slot while
    // the caller still uses its box. Two slots suit the common pair: the parent's inner size while
    // partly unknown, and the same once settled.
    Box box(NodeId id, float reference_width, float reference_height) {
        auto& memos = box_memos.nodes[id];
        for (const BoxMemo& m : memos)
            if (m.epoch == epoch && same(m.reference_width, reference_width) &&
                same(m.reference_height, reference_height))
                return m.box;
        // The older slot gives way (an empty one is oldest).
        BoxMemo& slot = memos[0].epoch <= memos[1].epoch ? memos[0] : memos[1];
        slot = {epoch, reference_width, reference_height,
                resolve_box(node(id).style, reference_width, reference_height)};
        return slot.box;
    }

    // The border-box size the node takes with the given sizes imposed (unknown: its own).
    Size measure(NodeId id, float width, float height, float reference_width,
                 float reference_height) {
        // Four results are remembered per node and replaced in turn. The generation in the key
        // makes results from an earlier compute_layout miss even when the sizes match.
        for (const auto& m : node(id).item.measured)
            if (m.generation == tree.generation && same(m.width, width) && same(m.height, height) &&
                same(m.reference_width, reference_width) &&
                same(m.reference_height, reference_height))
                return m.result;
        // Not committing leaves rectangles alone, but scratch values in the items of the node's
        // children are overwritten. The node's own main and cross values, which belong to its
        // parent's layout, survive.
        const Size result =
            layout(id, width, height, reference_width, reference_height, false, 0, 0);
        auto& item = node(id).item;
        item.measured[item.next_measured] = {tree.generation,  width, height, reference_width,
                                             reference_height, result};
        item.next_measured = uint8_t((item.next_measured + 1) % 4);
        return result;
    }

    Size layout(NodeId id, float given_width, float given_height, float reference_width,
                float reference_height, bool commit, float x, float y);
    void resolve_flexible_lengths(const FlexLine& line, float line_main, float main_gap,
                                  bool flexible);
    void place_absolute(NodeId parent, NodeId child, const Box& parent_box, const float size[2],
                        float x, float y);
};

float item_flex_factor(const FlexStyle& s, bool grow) {
    return grow ? clamp_factor(s.grow) : clamp_factor(s.shrink);
}

// Sets target, the final main size, by growing or shrinking the items of one line from base to
// fill line_main. Example: 300 wide, no gap, bases 100 and 50, both grow 1, the first limited to
// 120. Round one offers 175 and 125; the first is cut to 120 and frozen. Round two offers the
// remaining 130 to the second item alone, giving 180. With flexible false, as for grids, items
// freeze at their hypothetical size at once.
void Layouter::resolve_flexible_lengths(const FlexLine& line, float line_main, float main_gap,
                                        bool flexible) {
    float outer_hypothetical = main_gap * float(line.count > 0 ? line.count - 1 : 0);
    float margins = 0;
    // A line stores its first item and a count, so walks follow the sibling links and must skip
    // absolute children without counting them; counting them would end the walk before the line's
    // last items.
    for (NodeId c = line.first, k = 0; k < line.count; c = node(c).next_sibling) {
        if (node(c).style.position == Position::Absolute) continue;
        margins += node(c).item.main_margins;
        outer_hypothetical += node(c).item.hypothetical + node(c).item.main_margins;
        ++k;
    }
    const bool grow = outer_hypothetical < line_main;
    auto for_each = [&](auto&& f) {
        for (NodeId c = line.first, k = 0; k < line.count; c = node(c).next_sibling) {
            if (node(c).style.position == Position::Absolute) continue;
            f(node(c));
            ++k;
        }
    };
    for_each([&](LayoutNode& n) {
        auto& it = n.item;
        const float factor = flexible ? item_flex_factor(n.style, grow) : 0;
        // Items that cannot flex in the chosen direction freeze first: those with factor 0, those
        // whose base the maximum already cut while growing, and those whose base the minimum
        // already raised while shrinking.
        it.frozen = factor == 0 || (grow && it.base > it.hypothetical) ||
                    (!grow && it.base < it.hypothetical);
        it.target = it.frozen ? it.hypothetical : it.base;
    });
    float fixed = main_gap * float(line.count > 0 ? line.count - 1 : 0) + margins;
    for_each([&](LayoutNode& n) { fixed += n.item.target; });
    const float initial_free = line_main - fixed;

    for (int round = 0; round < max_flex_rounds; ++round) {
        float used = main_gap * float(line.count > 0 ? line.count - 1 : 0) + margins;
        float factors = 0, scaled_shrink = 0;
        bool any_unfrozen = false;
        for_each([&](LayoutNode& n) {
            auto& it = n.item;
            used += it.frozen ? it.target : it.base;
            if (it.frozen) return;
            any_unfrozen = true;
            const float factor = item_flex_factor(n.style, grow);
            factors += factor;
            // Shrinking is weighted by the base without padding: bases 200 and 100 with no padding
            // and shrink 1, in a line of 240, lose 40 and 20.
            scaled_shrink += factor * std::max(0.0f, it.base - it.main_padding);
        });
        if (!any_unfrozen) break;
        float remaining = line_main - used;
        // Factors that sum to less than 1 take only that share: a lone item with grow 0.5 and 100
        // free gets 50, and the rest stays empty.
        if (factors < 1 && std::abs(initial_free * factors) < std::abs(remaining))
            remaining = initial_free * factors;
        float violation = 0;
        for_each([&](LayoutNode& n) {
            auto& it = n.item;
            if (it.frozen) return;
            const float factor = item_flex_factor(n.style, grow);
            // Stays at the base when the divisor of the matching branch is 0, as when no unfrozen
            // item has any size beyond its padding to give up.
            float target = it.base;
            if (grow && factors > 0) {
                target = it.base + remaining * (factor / factors);
            } else if (!grow && scaled_shrink > 0) {
                const float scaled = factor * std::max(0.0f, it.base - it.main_padding);
                target = it.base - std::abs(remaining) * (scaled / scaled_shrink);
            }
            const float clamped = std::max(std::min(target, it.max_main), it.min_main);
            violation += clamped - target;
            it.target = clamped;
            it.cross = target;  // the unclamped size, to tell min from max violations below
        });
        const bool last_round = round + 1 == max_flex_rounds;
        for_each([&](LayoutNode& n) {
            auto& it = n.item;
            if (it.frozen) return;
            // cross is only borrowed here; layout writes the real cross sizes after the main sizes
            // of its lines are settled.
            const float unclamped = it.cross;
            // A positive sum means the minimums added more than the maximums removed, so the items
            // raised by their minimum freeze; a negative sum freezes those cut by their maximum.
            // The last round freezes the rest at their clamped sizes, even if these do not fill
            // the line exactly.
            if (violation == 0 || last_round || (violation > 0 && it.target > unclamped) ||
                (violation < 0 && it.target < unclamped))
                it.frozen = true;
        });
        for_each([&](LayoutNode& n) {
            if (!n.item.frozen) n.item.target = n.item.base;
        });
        if (violation == 0) break;
    }
}

// Works in stages that build on each other: base sizes, line breaking, final main sizes, cross
// sizes, positions, then the children. Given sizes are border boxes and replace the style's size
// without another min or max clamp, as the caller has applied those; unknown lets the node size
// itself. Committing calls pass both sizes known, so a node sized by its content has been measured
// before and gets that result imposed.
Size Layouter::layout(NodeId id, float given_width, float given_height, float reference_width,
                      float reference_height, bool commit, float x, float y) {
    // Stays valid through the recursion because layout adds no nodes, unlike tree.lines, which
    // grows.
    const FlexStyle& s = node(id).style;
    const Box b = box(id, reference_width, reference_height);
    float size[2] = {known(given_width) ? clamp_extent(given_width) : b.size[0],
                     known(given_height) ? clamp_extent(given_height) : b.size[1]};
    if (b.ratio > 0) {
        if (known(size[0]) && !known(size[1]))
            size[1] = b.clamp(1, size[0] / b.ratio);
        else if (known(size[1]) && !known(size[0]))
            size[0] = b.clamp(0, size[1] * b.ratio);
    }

    // A leaf takes its reported content plus padding where its size is auto: content 80 with 10 of
    // padding on both sides gives 100. Width comes first because an auto height with a ratio is
    // derived from it.
    if (node(id).first_child == no_node) {
        const Size reported = node(id).reported;
        const float content[2] = {clamp_extent(reported.width), clamp_extent(reported.height)};
        if (!known(size[0])) size[0] = b.clamp(0, content[0] + b.padding(0));
        if (!known(size[1]))
            size[1] = b.clamp(1, b.ratio > 0 ? size[0] / b.ratio : content[1] + b.padding(1));
        if (commit) {
            node(id).rect = {x, y, size[0], size[1]};
            node(id).content_size = {content[0], content[1]};
        }
        return {size[0], size[1]};
    }

    // m indexes the main axis and c the cross axis, so rows and columns share the code below.
    const int m = is_row(s.direction) ? 0 : 1;
    const int c = 1 - m;
    const bool main_reversed = is_reversed(s.direction);
    const bool cross_reversed = s.wrap == FlexWrap::WrapReverse;
    const float gaps[2] = {clamp_extent(s.column_gap), clamp_extent(s.row_gap)};
    const float main_gap = gaps[m];
    const float cross_gap = gaps[c];
    const uint32_t columns = std::min(s.grid_columns, max_grid_columns);
    const bool grid = columns > 0;
    const bool wraps = grid || s.wrap != FlexWrap::NoWrap;
    // Content-box extents. An auto axis stays unknown for now: the main one is filled in from the
    // longest line, the cross one from the sum of the lines.
    float inner[2];
    for (int a = 0; a < 2; ++a)
        inner[a] = known(size[a]) ? std::max(0.0f, size[a] - b.padding(a)) : unknown;
    // An auto main size still has to respect a definite maximum when breaking lines.
    const float break_main =
        known(inner[m])
            ? inner[m]
            : (b.max[m] < max_layout_extent ? std::max(0.0f, b.max[m] - b.padding(m)) : unknown);

    // Flex base sizes and hypothetical main sizes.
    uint32_t in_flow = 0;
    for (NodeId k = node(id).first_child; k != no_node; k = node(k).next_sibling) {
        if (node(k).style.position == Position::Absolute) continue;
        ++in_flow;
        const FlexStyle& cs = node(k).style;
        const Box cb = box(k, inner[0], inner[1]);
        float cross_given = cb.size[c];
        // In a single line of definite cross extent the stretched size is known early; measuring
        // with it lets a nested row wrap at the width it will get.
        const bool stretched = !known(cross_given) && s.align_items == AlignItems::Stretch &&
                               !wraps && known(inner[c]) && cb.ratio == 0;
        if (stretched) cross_given = cb.clamp(c, inner[c] - cb.margins(c));
        float base = unknown;
        float measured = unknown;
        // Measuring recurses through the subtree, so it is left until no cheaper source gives a
        // base size.
        auto content_main = [&] {
            if (!known(measured)) {
                float given[2];
                given[m] = unknown;
                given[c] = cross_given;
                const Size sz = measure(k, given[0], given[1], inner[0], inner[1]);
                measured = m == 0 ? sz.width : sz.height;
            }
            return measured;
        };
        if (grid) {
            // Equal columns: an extent of 320 with 3 columns and gaps of 10 gives (320 - 20) / 3 =
            // 100 per cell, less the item's margins.
            base =
                known(break_main)
                    ? std::max(0.0f, (break_main - main_gap * float(columns - 1)) / float(columns) -
                                         cb.margins(m))
                    : content_main();
        } else {
            // Sources in order: the basis, the specified size, the ratio applied to a known cross
            // size, then the content. A fractional basis of an unknown extent resolves to unknown
            // and falls through to the next.
            base = resolve(cs.basis, inner[m]);
            if (known(base) && cs.box_sizing == BoxSizing::ContentBox) base += cb.padding(m);
            if (!known(base)) base = cb.size[m];
            if (!known(base) && cb.ratio > 0 && known(cross_given))
                base = m == 0 ? cross_given * cb.ratio : cross_given / cb.ratio;
            if (!known(base)) base = content_main();
        }
        auto& it = node(k).item;
        it.main_margins = cb.margins(m);
        it.main_padding = cb.padding(m);
        it.base = std::min(base, max_layout_extent);
        it.max_main = cb.max[m];
        const Overflow overflow = m == 0 ? cs.overflow_x : cs.overflow_y;
        if (known(cb.min[m])) {
            it.min_main = std::max(cb.min[m], cb.padding(m));
        } else if (!grid && overflow == Overflow::Visible && node(k).first_child == no_node) {
            // The automatic minimum of a leaf: its content, or its specified size when smaller.
            const Size reported = node(k).reported;
            float content = clamp_extent(m == 0 ? reported.width : reported.height) + cb.padding(m);
            // A specified size can lower the automatic minimum: content of 120 with a size of 80
            // gives 80, so the item is not forced past what its style asks for.
            if (known(cb.size[m])) content = std::min(content, cb.size[m]);
            it.min_main = std::max(std::min(content, it.max_main), cb.padding(m));
        } else {
            it.min_main = cb.padding(m);
        }
        // Raising the maximum keeps the bounds of std::clamp in order on the next line and lets
        // the minimum win a conflict.
        it.max_main = std::max(it.max_main, it.min_main);
        it.hypothetical = std::clamp(it.base, it.min_main, it.max_main);
        if (grid) it.base = it.hypothetical;
    }

    // Collect lines.
    const size_t first_line = tree.lines.size();
    {
        // tree.lines is a stack shared by nested layouts: this call owns the entries from
        // first_line on and removes them before it commits its children. Nothing is measured while
        // lines are pushed here, so they stay contiguous.
        FlexLine line;
        float used = 0;
        for (NodeId k = node(id).first_child; k != no_node; k = node(k).next_sibling) {
            if (node(k).style.position == Position::Absolute) continue;
            const float outer = node(k).item.hypothetical + node(k).item.main_margins;
            // With an extent of 100, a gap of 10 and three items of 40, the line holds 40, then
            // 90; the third would reach 140 and starts a new line.
            const bool full = grid ? line.count == columns
                                   : known(break_main) && used + main_gap + outer > break_main;
            // The count test lets an item wider than the extent stand alone on its line. Later
            // steps rely on pushed lines holding at least one item.
            if (line.count > 0 && wraps && full) {
                tree.lines.push_back(line);
                line = FlexLine{};
                used = 0;
            }
            if (line.count == 0) {
                line.first = k;
                used = outer;
            } else {
                used += main_gap + outer;
            }
            ++line.count;
        }
        if (line.count > 0) tree.lines.push_back(line);
    }
    const size_t line_end = tree.lines.size();

    // Main sizes.
    float longest_line = 0;
    for (size_t l = first_line; l < line_end; ++l) {
        const FlexLine line = tree.lines[l];
        const float line_main = known(inner[m]) ? inner[m] : unknown;
        if (known(line_main)) {
            resolve_flexible_lengths(line, line_main, main_gap, !grid);
        } else {
            // Without a main extent there is no space to share, so items keep their hypothetical
            // sizes and the longest line sets the extent.
            for (NodeId k = line.first, n = 0; n < line.count; k = node(k).next_sibling) {
                if (node(k).style.position == Position::Absolute) continue;
                node(k).item.target = node(k).item.hypothetical;
                ++n;
            }
        }
        float used = main_gap * float(line.count - 1);
        for (NodeId k = line.first, n = 0; n < line.count; k = node(k).next_sibling) {
            if (node(k).style.position == Position::Absolute) continue;
            used += node(k).item.target + node(k).item.main_margins;
            ++n;
        }
        longest_line = std::max(longest_line, used);
    }
    // The clamp may make the extent differ from the longest line. Targets are not redone in this
    // call; the committing call gets the size imposed and flexes against it.
    if (!known(size[m])) {
        size[m] = b.clamp(m, longest_line + b.padding(m));
        inner[m] = std::max(0.0f, size[m] - b.padding(m));
    }

    // Hypothetical cross sizes and line cross sizes.
    float lines_cross = 0;
    for (size_t l = first_line; l < line_end; ++l) {
        // Measuring may push lines of deeper containers: index the line, never hold it.
        const FlexLine line = tree.lines[l];
        float tallest = 0;
        for (NodeId k = line.first, n = 0; n < line.count; k = node(k).next_sibling) {
            if (node(k).style.position == Position::Absolute) continue;
            ++n;
            // Resolved again because inner[m] is known by now: a fraction of it that was unknown
            // in the first loop can yield a size here.
            const Box cb = box(k, inner[0], inner[1]);
            auto& it = node(k).item;
            float cross = cb.size[c];
            // A single line of a definite extent stretches its items without asking them.
            if (!known(cross) && cb.ratio == 0 && s.align_items == AlignItems::Stretch && !wraps &&
                known(inner[c]))
                cross = cb.clamp(c, inner[c] - cb.margins(c));
            if (!known(cross) && cb.ratio > 0)
                cross = cb.clamp(c, m == 0 ? it.target / cb.ratio : it.target * cb.ratio);
            if (!known(cross)) {
                // The settled main size is imposed so that the cross size reflects it, as when a
                // nested row wraps at its final width.
                float given[2];
                given[m] = it.target;
                given[c] = unknown;
                const Size sz = measure(k, given[0], given[1], inner[0], inner[1]);
                cross = c == 0 ? sz.width : sz.height;
            }
            node(k).item.cross = cross;
            tallest = std::max(tallest, cross + cb.margins(c));
        }
        tree.lines[l].cross_size = tallest;
        lines_cross += tallest;
    }
    const uint32_t line_count = uint32_t(line_end - first_line);
    if (line_count > 1) lines_cross += cross_gap * float(line_count - 1);
    // The only line of a non-wrapping container spans the definite cross extent, so items align
    // against the container and not against the tallest item.
    if (!wraps && line_count == 1 && known(inner[c])) {
        lines_cross = inner[c];
        tree.lines[first_line].cross_size = inner[c];
    }
    // An auto cross extent is the sum of lines and gaps plus padding. A single line takes the
    // clamped extent back, since a minimum may have made it larger than the tallest item.
    if (!known(size[c])) {
        size[c] = b.clamp(c, lines_cross + b.padding(c));
        inner[c] = std::max(0.0f, size[c] - b.padding(c));
        if (!wraps && line_count == 1) tree.lines[first_line].cross_size = inner[c];
    }

    // Lines along the cross axis.
    {
        float free = inner[c] - lines_cross;
        // Free space is shared equally, whatever the line sizes: lines of 30 and 50 in 100 without
        // a gap become 40 and 60.
        if (wraps && s.align_content == AlignContent::Stretch && free > 0 && line_count > 0) {
            for (size_t l = first_line; l < line_end; ++l)
                tree.lines[l].cross_size += free / float(line_count);
            free = 0;
        }
        const Spread sp =
            wraps ? spread(distribution(s.align_content, cross_reversed), free, line_count)
                  : Spread{};
        float pos = sp.offset;
        for (size_t l = first_line; l < line_end; ++l) {
            tree.lines[l].cross_pos = pos;
            pos += tree.lines[l].cross_size + cross_gap + sp.between;
        }
    }

    // Items within their lines.
    const Distribution item_alignment = distribution(s.align_items, cross_reversed);
    float content_extent[2] = {0, 0};
    for (size_t l = first_line; l < line_end; ++l) {
        const FlexLine line = tree.lines[l];
        float used = main_gap * float(line.count - 1);
        for (NodeId k = line.first, n = 0; n < line.count; k = node(k).next_sibling) {
            if (node(k).style.position == Position::Absolute) continue;
            used += node(k).item.target + node(k).item.main_margins;
            ++n;
        }
        const Spread sp =
            spread(distribution(s.justify_content, main_reversed), inner[m] - used, line.count);
        float pos = sp.offset;
        for (NodeId k = line.first, n = 0; n < line.count; k = node(k).next_sibling) {
            if (node(k).style.position == Position::Absolute) continue;
            ++n;
            const Box cb = box(k, inner[0], inner[1]);
            auto& it = node(k).item;
            // Uses the line's final cross size, which align_content may have enlarged after the
            // items were measured. Items with a set cross size or a ratio keep theirs.
            if (s.align_items == AlignItems::Stretch && !known(cb.size[c]) && cb.ratio == 0)
                it.cross = cb.clamp(c, line.cross_size - cb.margins(c));
            it.main_pos = pos + cb.margin_start[m];
            pos += it.target + cb.margins(m) + main_gap + sp.between;
            const float free = line.cross_size - it.cross - cb.margins(c);
            it.cross_pos = line.cross_pos + cb.margin_start[c];
            if (s.align_items != AlignItems::Stretch)
                it.cross_pos += spread(item_alignment, free, 1).offset;
            // Positions are accumulated from the flex start and mirrored for a reversed axis: in
            // an extent of 300, an item of 100 at position 0 moves to 200.
            if (main_reversed) it.main_pos = inner[m] - it.main_pos - it.target;
            if (cross_reversed) it.cross_pos = inner[c] - it.cross_pos - it.cross;
            // Measured from the corner of the content box, after mirroring. It starts at 0, so
            // items lying before that corner add nothing; absolute children and the inset shifts
            // below are not counted.
            content_extent[m] =
                std::max(content_extent[m], it.main_pos + it.target + cb.margin_end[m]);
            content_extent[c] =
                std::max(content_extent[c], it.cross_pos + it.cross + cb.margin_end[c]);
        }
    }
    // The lines can go before the children are committed because positions and sizes have been
    // copied into the items.
    tree.lines.resize(first_line);

    if (!commit) return {size[0], size[1]};
    node(id).rect = {x, y, size[0], size[1]};
    node(id).content_size = {content_extent[0], content_extent[1]};

    for (NodeId k = node(id).first_child; k != no_node; k = node(k).next_sibling) {
        if (node(k).style.position == Position::Absolute) {
            place_absolute(id, k, b, size, x, y);
            continue;
        }
        const auto it = node(k).item;
        float child_size[2], child_pos[2];
        child_size[m] = it.target;
        child_size[c] = it.cross;
        child_pos[m] = it.main_pos;
        child_pos[c] = it.cross_pos;
        const FlexStyle& cs = node(k).style;
        // Insets of an in-flow child shift it after layout without moving its siblings. left beats
        // right and top beats bottom; a lone right of 10 shifts by -10.
        const float left = resolve_signed(cs.inset.left, inner[0]);
        const float right = resolve_signed(cs.inset.right, inner[0]);
        const float top = resolve_signed(cs.inset.top, inner[1]);
        const float bottom = resolve_signed(cs.inset.bottom, inner[1]);
        const float offset_x = known(left) ? left : known(right) ? -right : 0;
        const float offset_y = known(top) ? top : known(bottom) ? -bottom : 0;
        // Item positions count from the content box, so the start padding is added. Imposing
        // target and cross keeps the child from choosing another size.
        layout(k, child_size[0], child_size[1], inner[0], inner[1], true,
               x + b.pad_start[0] + child_pos[0] + offset_x,
               y + b.pad_start[1] + child_pos[1] + offset_y);
    }
    return {size[0], size[1]};
}

// An absolute child is placed in the parent's padding box by its insets; an axis with neither
// inset keeps the static position, where the parent's alignment would put it as its only item.
void Layouter::place_absolute(NodeId parent, NodeId child, const Box& pb, const float size[2],
                              float x, float y) {
    const FlexStyle& ps = node(parent).style;
    const FlexStyle& cs = node(child).style;
    // Fractions refer to the parent's whole box, padding included, whereas in-flow children
    // resolve against the content box.
    const Box cb = box(child, size[0], size[1]);
    const float start[2] = {resolve_signed(cs.inset.left, size[0]),
                            resolve_signed(cs.inset.top, size[1])};
    const float end[2] = {resolve_signed(cs.inset.right, size[0]),
                          resolve_signed(cs.inset.bottom, size[1])};
    float want[2];
    for (int a = 0; a < 2; ++a) {
        want[a] = cb.size[a];
        // Two insets fix an auto size: an extent of 200 with insets 10 and 20 and no margins gives
        // 170. With fewer insets it stays unknown and measure finds it.
        if (!known(want[a]) && known(start[a]) && known(end[a]))
            want[a] = cb.clamp(a, size[a] - start[a] - end[a] - cb.margins(a));
    }
    const Size measured = measure(child, want[0], want[1], size[0], size[1]);
    const float got[2] = {measured.width, measured.height};
    const int m = is_row(ps.direction) ? 0 : 1;
    float pos[2];
    for (int a = 0; a < 2; ++a) {
        if (known(start[a])) {
            pos[a] = start[a] + cb.margin_start[a];
        } else if (known(end[a])) {
            // In an extent of 200, an end inset of 20 and a measured size of 50 without margin
            // give position 130. This applies only when the start inset is unset.
            pos[a] = size[a] - end[a] - cb.margin_end[a] - got[a];
        } else {
            const float inner = std::max(0.0f, size[a] - pb.padding(a));
            const float free = inner - got[a] - cb.margins(a);
            const bool reversed =
                a == m ? is_reversed(ps.direction) : ps.wrap == FlexWrap::WrapReverse;
            Distribution d = a == m ? distribution(ps.justify_content, reversed)
                                    : distribution(ps.align_items, reversed);
            if (d != Distribution::FlexEnd && d != Distribution::Center)
                d = Distribution::FlexStart;
            // distribution answers in flex terms, but pos counts from the physical start, so a
            // reversed axis swaps the ends: in RowReverse, FlexStart becomes FlexEnd and the child
            // lands on the right.
            if (reversed && d != Distribution::Center)
                d = d == Distribution::FlexEnd ? Distribution::FlexStart : Distribution::FlexEnd;
            pos[a] = pb.pad_start[a] + cb.margin_start[a] + spread(d, free, 1).offset;
        }
    }
    layout(child, got[0], got[1], size[0], size[1], true, x + pos[0], y + pos[1]);
}

}  // namespace

// The records of the last layout and the generation stay, so a tree rebuilt with the same content
// gets its results back through restore_unchanged.
void clear_layout_tree(LayoutTree& tree) {
    tree.nodes.clear();
    tree.lines.clear();
    tree.another_pass_requested = false;
}

// Ids are indices into nodes and a parent must exist first, so the root is 0 and a parent's id is
// below those of its children. The checks come before any change, so a refused node leaves the
// tree as it was. The depth limit also bounds the recursion of layout.
vorn::Result<NodeId> add_layout_node(LayoutTree& tree, NodeId parent, const FlexStyle& style) {
    if (tree.nodes.size() >= max_layout_nodes)
        return vorn::make_error("layout tree is full (" + std::to_string(max_layout_nodes) +
                                " nodes)");
    if (parent == no_node) {
        if (!tree.nodes.empty()) return vorn::make_error("layout tree already has a root");
    } else if (parent >= tree.nodes.size()) {
        return vorn::make_error("layout parent " + std::to_string(parent) + " does not exist");
    } else if (tree.nodes[parent].depth + 1 >= max_layout_depth) {
        return vorn::make_error("layout tree is nested deeper than " +
                                std::to_string(max_layout_depth) + " levels");
    }
    const NodeId id = NodeId(tree.nodes.size());
    const uint32_t depth = parent == no_node ? 0 : tree.nodes[parent].depth + 1;
    // Made where it stays: a node is a few hundred bytes, and a screen adds thousands a frame.
    LayoutNode& n = tree.nodes.emplace_back();
    n.style = style;
    n.parent = parent;
    n.depth = depth;
    if (parent != no_node) {
        // Looked up after emplace_back, which may move the nodes and would leave an earlier
        // reference dangling. last_child allows appending without a walk and keeps siblings in the
        // order they were added.
        LayoutNode& p = tree.nodes[parent];
        if (p.last_child == no_node)
            p.first_child = id;
        else
            tree.nodes[p.last_child].next_sibling = id;
        p.last_child = id;
    }
    return id;
}

bool report_leaf_size(LayoutTree& tree, NodeId node, Size used) {
    if (node >= tree.nodes.size()) return false;
    used = {clamp_extent(used.width), clamp_extent(used.height)};
    Size& reported = tree.nodes[node].reported;
    // A change below half a unit on both axes asks for no further pass: 100 to 100.4 returns
    // false, 100 to 100.6 true. The new value is stored either way, and the next compute_layout
    // compares it exactly.
    const bool changed = std::abs(reported.width - used.width) >= 0.5f ||
                         std::abs(reported.height - used.height) >= 0.5f;
    reported = used;
    if (changed) tree.another_pass_requested = true;
    return changed;
}

namespace {

// Whether the tree holds what the last layout read, in the same space; if so the results are
// put back (a rebuilt tree starts without them).
bool restore_unchanged(LayoutTree& tree, Size available) {
    if (tree.last.size() != tree.nodes.size() || !(tree.last_available == available)) return false;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const LayoutNode& n = tree.nodes[i];
        const LayoutRecord& r = tree.last[i];
        if (n.parent != r.parent || n.first_child != r.first_child ||
            n.next_sibling != r.next_sibling || !(n.reported == r.reported) ||
            !(n.style == r.style))
            return false;
    }
    // A second loop, run after the whole tree has matched, so that a mismatch halfway leaves no
    // mix of old and new results.
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        tree.nodes[i].rect = tree.last[i].rect;
        tree.nodes[i].content_size = tree.last[i].content_size;
    }
    return true;
}

// Copies the inputs that restore_unchanged compares and the results it puts back, so it must run
// after the root layout has committed.
void remember_layout(LayoutTree& tree, Size available) {
    tree.last.resize(tree.nodes.size());
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const LayoutNode& n = tree.nodes[i];
        tree.last[i] = {n.style,    n.parent, n.first_child, n.next_sibling,
                        n.reported, n.rect,   n.content_size};
    }
    tree.last_available = available;
}

}  // namespace

// The request for another pass is cleared first, even on the early returns, so afterwards it
// reflects only leaf sizes reported since this call.
void compute_layout(LayoutTree& tree, Size available) {
    tree.another_pass_requested = false;
    if (tree.nodes.empty()) return;
    const float width = clamp_extent(available.width);
    const float height = clamp_extent(available.height);
    if (restore_unchanged(tree, {width, height})) return;
    // Must precede the layout: nodes that were not rebuilt still hold measurements from the
    // previous one.
    ++tree.generation;
    tree.lines.clear();
    const Box b = resolve_box(tree.nodes[0].style, width, height);
    // An auto root fills the space less its margins: 800 with 10 on both sides gives 780, still
    // subject to its minimum and maximum.
    const float given_width =
        known(b.size[0]) ? b.size[0] : b.clamp(0, std::max(0.0f, width - b.margins(0)));
    const float given_height =
        known(b.size[1]) ? b.size[1] : b.clamp(1, std::max(0.0f, height - b.margins(1)));
    Layouter(tree).layout(0, given_width, given_height, width, height, true, b.margin_start[0],
                          b.margin_start[1]);
    // The epoch is kept, so the memos created by the next Layouter start at 0 and count as never
    // filled.
    if (box_memos.nodes.size() > max_kept_box_memos) {
        box_memos.nodes.clear();
        box_memos.nodes.shrink_to_fit();
    }
    remember_layout(tree, {width, height});
}

}  // namespace gui
