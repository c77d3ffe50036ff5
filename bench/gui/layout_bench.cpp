// One core lays out 1,000 flex nodes: 100 wrapping rows of 9 growing leaves under a scrolling
// column, the shape of an editor panel full of property rows.
#include <benchmark/benchmark.h>

#include "gui/layout.hpp"

namespace {

void build(gui::LayoutTree& tree) {
    gui::clear_layout_tree(tree);
    gui::FlexStyle column;
    column.direction = gui::FlexDirection::Column;
    column.row_gap = 4;
    column.padding = {8, 8, 8, 8};
    column.overflow_y = gui::Overflow::Scroll;
    const gui::NodeId root = *gui::add_layout_node(tree, gui::no_node, column);
    for (int r = 0; r < 100; ++r) {
        gui::FlexStyle row;
        row.wrap = gui::FlexWrap::Wrap;
        row.column_gap = 6;
        row.row_gap = 2;
        row.align_items = gui::AlignItems::Center;
        row.justify_content = gui::JustifyContent::SpaceBetween;
        const gui::NodeId row_id = *gui::add_layout_node(tree, root, row);
        for (int i = 0; i < 9; ++i) {
            gui::FlexStyle leaf;
            leaf.grow = float(i % 3);
            leaf.min_size.width = gui::Dimension::px(20);
            leaf.max_size.width = gui::Dimension::px(240);
            const gui::NodeId id = *gui::add_layout_node(tree, row_id, leaf);
            (void)gui::report_leaf_size(tree, id, {float(30 + (r * 7 + i * 13) % 90), 18});
        }
    }
}

void BM_FlexLayout1000Nodes(benchmark::State& state) {
    gui::LayoutTree tree;
    build(tree);
    benchmark::DoNotOptimize(tree.nodes.size());
    float width = 900;
    for (auto _ : state) {
        // A new width each time: an unchanged tree would take its last results.
        width = width == 900 ? 901 : 900;
        gui::compute_layout(tree, {width, 700});
        benchmark::DoNotOptimize(tree.nodes.back().rect);
    }
    state.counters["nodes"] = double(tree.nodes.size());
}
BENCHMARK(BM_FlexLayout1000Nodes)->Unit(benchmark::kMicrosecond);

// The frames in between: the same tree rebuilt in the same space.
void BM_FlexLayout1000NodesRebuiltUnchanged(benchmark::State& state) {
    gui::LayoutTree tree;
    build(tree);
    gui::compute_layout(tree, {900, 700});
    for (auto _ : state) {
        build(tree);
        gui::compute_layout(tree, {900, 700});
        benchmark::DoNotOptimize(tree.nodes.back().rect);
    }
    state.counters["nodes"] = double(tree.nodes.size());
}
BENCHMARK(BM_FlexLayout1000NodesRebuiltUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
