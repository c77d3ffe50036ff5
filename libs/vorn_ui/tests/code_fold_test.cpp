// Code editors of Luau source: the regions found for folding, the view with folded regions
// reduced to their first and last lines, edits of that view carried back, and the gutter.

#include "code_fold.hpp"

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;
using K = FoldRegion::Kind;

TEST(CodeFold, RegionsOfFunctionsAndTypes) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<FoldRegion> regions;
    };
    for (const Case& c : {
             Case{"local function", "local function f()\n  x()\n\n end\n", {{0, 3, K::Function}}},
             Case{"inner end closes it",
                  "function f()\n  if a then\n    b()\n  end\n  c()\nend\n",
                  {{0, 3, K::Function}}},
             Case{"assigned function",
                  "local t = {}\nt.f = function(a)\nend, 2\n",
                  {{1, 2, K::Function}}},
             Case{"one line", "local function f() end\n", {}},
             Case{"type", "type P = {\n  x: number,\n}\n", {{0, 2, K::Type}}},
             Case{"balanced type line", "type E = {}\nlocal a = 1\n}\n", {{0, 2, K::Type}}},
             Case{"nested sorted",
                  "function a()\nfunction b()\nend\nend\r\n",
                  {{0, 3, K::Function}, {1, 2, K::Function}}},
             Case{"unbalanced", "end\nfunction f()\n", {}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_fold_regions(c.source), c.regions);
    }
}

TEST(CodeFold, FoldedViewShowsFirstAndLastLineAndEditsFindTheirSource) {
    const std::string source = "local function f()\n  a()\n  b()\nend\nprint(1)\n";
    const auto regions = detect_fold_regions(source);
    ASSERT_EQ(regions.size(), 1u);
    const FoldedView open = build_folded_view(source, regions, {});
    EXPECT_FALSE(open.folded);
    EXPECT_EQ(open.text, source);
    EXPECT_EQ(open.rows, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

    const FoldedView view = build_folded_view(source, regions, {0});
    EXPECT_TRUE(view.folded);
    EXPECT_EQ(view.text, "local function f()\nend\nprint(1)\n");
    EXPECT_EQ(view.rows, (std::vector<std::uint32_t>{0, 3, 4}));

    // An edit of a line outside the region keeps the fold.
    FoldedEdit e =
        merge_folded_edit(source, "local function f()\nend\nprint(2)\n", view.rows, regions, {0});
    ASSERT_TRUE(e.source);
    EXPECT_EQ(*e.source, "local function f()\n  a()\n  b()\nend\nprint(2)\n");
    EXPECT_EQ(e.fold_state, (std::vector<std::uint32_t>{0}));
    // An edit of the region's last line opens it.
    e = merge_folded_edit(source, "local function f()\nend -- done\nprint(1)\n", view.rows, regions,
                          {0});
    ASSERT_TRUE(e.source);
    EXPECT_EQ(*e.source, "local function f()\n  a()\n  b()\nend -- done\nprint(1)\n");
    EXPECT_TRUE(e.fold_state.empty());
    // A new line opens every fold.
    e = merge_folded_edit(source, "local function f()\nend\nprint(1)\nx\n", view.rows, regions,
                          {0});
    EXPECT_FALSE(e.source);
    EXPECT_TRUE(e.fold_state.empty());

    EXPECT_EQ(live_fold_state({3, 0, 0, 9}, regions), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(gutter_number(0), "  1");
    EXPECT_EQ(gutter_number(999), "1000");
}

TEST(CodeFold, AFoldedEditorNumbersTheRowsItShows) {
    GameUI ui;
    up::Widget editor = widget("textInput", "code", {{"width", 400.0f}});
    editor.props.set("text", std::string("local function f()\n  a()\n  b()\nend\nprint(1)\n"));
    editor.props.set("codeEditor", true);
    editor.props.set("multiline", true);
    editor.props.set("folding", true);
    editor.props.set("foldLanguage", std::string("LUA"));
    show_tree(ui, "s", widget("vertical", "root", {}, {editor}));
    auto numbers = [&] {
        std::vector<std::string> out;
        for (const auto& clipped : ui.last_shapes())
            if (const auto* t = std::get_if<gui::shape::Text>(&clipped.shape))
                if (t->galley->text.size() == 3 && t->galley->text[0] == ' ')
                    out.push_back(t->galley->text);
        return out;
    };
    frame(ui, 1.0);
    EXPECT_EQ(numbers(), (std::vector<std::string>{"  1", "  2", "  3", "  4", "  5"}));
    // Fold all, then the view shows the first and last line of the function.
    std::optional<gui::Vec2> button;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* t = std::get_if<gui::shape::Text>(&clipped.shape);
            t && t->galley->text == "Fold all")
            button = t->pos + gui::Vec2{2, 2};
    ASSERT_TRUE(button);
    ui.pointer_move(button->x, button->y);
    frame(ui, 1.1);
    ui.pointer_button(0, true, button->x, button->y);
    ui.pointer_button(0, false, button->x, button->y);
    frame(ui, 1.2);
    frame(ui, 1.3);
    EXPECT_EQ(numbers(), (std::vector<std::string>{"  1", "  4", "  5"}));
}

}  // namespace
}  // namespace vorn::ui
