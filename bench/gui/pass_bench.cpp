// A whole pass on one core: 10,000 labels in wrapping rows plus a 1,000-node flex layout,
// tessellated; and shaping a 10,000-character paragraph without the galley cache.
#include <benchmark/benchmark.h>

#include <string>

#include "gui/layout.hpp"
#include "gui/tessellate.hpp"
#include "gui/text.hpp"
#include "gui/ui.hpp"

namespace {

// Times two loads of the gui library on text from one font face. The first benchmark runs a full
// pass, with labels and a flex layout computed in the same callback, then turns the pass's shapes
// into meshes. The second calls the font layout directly, with no context or tessellation. Both
// get their own Fonts from bench_fonts, so neither starts with galleys the other shaped.
std::shared_ptr<gui::Fonts> bench_fonts() {
    auto fonts = std::make_shared<gui::Fonts>();
    (void)fonts->add_face_file("dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    fonts->set_family("default", {"dejavu"});
    return fonts;
}

// One root, 111 rows and 111 * 8 = 888 leaves make exactly 1,000 nodes.
void build_tree(gui::LayoutTree& tree) {
    gui::clear_layout_tree(tree);
    gui::FlexStyle column;
    column.direction = gui::FlexDirection::Column;
    const gui::NodeId root = *gui::add_layout_node(tree, gui::no_node, column);
    for (int r = 0; r < 111; ++r) {
        gui::FlexStyle row;
        row.wrap = gui::FlexWrap::Wrap;
        row.column_gap = 6;
        const gui::NodeId row_id = *gui::add_layout_node(tree, root, row);
        for (int i = 0; i < 8; ++i) {
            gui::FlexStyle leaf;
            // Growth cycles through 0, 1 and 2, so leaves 0, 3 and 6 of a row take no spare width
            // while the others share it unevenly.
            leaf.grow = float(i % 3);
            const gui::NodeId id = *gui::add_layout_node(tree, row_id, leaf);
            (void)gui::report_leaf_size(tree, id, {float(30 + (r * 7 + i * 13) % 90), 18});
        }
    }
}

void BM_Pass10000Labels1000FlexNodes(benchmark::State& state) {
    gui::Context ctx;
    ctx.set_fonts(bench_fonts());
    gui::LayoutTree tree;
    build_tree(tree);
    std::vector<std::string> texts;
    // The strings are made up front so that formatting them stays out of the measured pass.
    for (int i = 0; i < 10000; ++i)
        texts.push_back("Item " + std::to_string(i));
    gui::RawInput input;
    input.screen_rect = gui::Rect{0, 0, 6000, 4000};
    size_t vertices = 0;
    // One output kept across passes, as a renderer would: its buffers are reused.
    std::vector<gui::ClippedPrimitive> prims;
    for (auto _ : state) {
        gui::PassOutput out = ctx.run(input, [&](gui::Context& c) {
            gui::Ui ui(c, gui::LayerId::background(), gui::Id::from("bench"), c.input().screen_rect,
                       gui::UiLayout::horizontal_wrapped());
            for (const std::string& t : texts)
                ui.label(t);
            // The tree and the space are the same in every pass, so after the first one this call
            // has no changed input to lay out.
            gui::compute_layout(tree, {900, 700});
        });
        gui::tessellate_shapes(out.shapes, ctx.tessellation_options(), prims);
        // Reset each pass, so the counter reports the vertices of the last pass and not a sum over
        // the iterations.
        vertices = 0;
        for (const auto& p : prims)
            if (auto* m = std::get_if<gui::Mesh>(&p.primitive)) vertices += m->vertices.size();
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_Pass10000Labels1000FlexNodes)->Unit(benchmark::kMillisecond);

void BM_Shape10000CharacterParagraph(benchmark::State& state) {
    auto fonts = bench_fonts();
    std::string text;
    const char* words[] = {"shaping ",    "text ",   "through ", "faces ", "with ",
                           "fallbacks, ", "breaks ", "and ",     "bidi. "};
    for (int i = 0; text.size() < 10000; ++i)
        text += words[i % 9];
    // The loop stops at the first length of 10,000 or more, so this trims the overshoot. The words
    // are plain ASCII, so the cut cannot split a character.
    text.resize(10000);
    float wrap = 600;
    // Near 600 neighbouring floats are about 0.00006 apart, so a step of 0.001 does change the
    // value, while the line breaks stay nearly the same.
    for (auto _ : state) {
        // A new wrap width each time: the galley cache never answers.
        wrap += 0.001f;
        auto galley = fonts->layout(gui::LayoutJob::simple(text, {}, wrap), 1);
        benchmark::DoNotOptimize(galley->rows.size());
        fonts->end_pass();
        fonts->end_pass();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Shape10000CharacterParagraph)->Unit(benchmark::kMillisecond);

}  // namespace
