// Grid containers: the column count from a track list or the columns prop, equal columns of
// the width the grid gets, rows filled left to right, and nothing drawn without a count.

#include "vorn_ui/grid_tracks.hpp"

#include "ui_test_support.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;
using Kind = GridTrackSize::Kind;

// Checks both parsers on good and bad text. A track is a pair of sizes, and a failed parse carries
// the exact message a user would see, so a change of wording there must be made here too.
TEST(GridTracks, TracksAndListsParseOrSayWhatIsWrong) {
    struct Case {
        const char* text;
        std::optional<GridTrack> track;
        const char* error;
    };
    const GridTrackSize automatic{};
    // A fraction sets just the second size and leaves the first automatic, while pixels and
    // percents set both. A bare 120 means pixels, 25% is stored as 0.25, and outer spaces are
    // dropped. Words are matched with their case, so Auto and 1FR are refused.
    for (const Case& c : {
             Case{"auto", GridTrack{automatic, automatic}, ""},
             Case{"1fr", GridTrack{automatic, {Kind::Fraction, 1}}, ""},
             Case{" 2.5fr ", GridTrack{automatic, {Kind::Fraction, 2.5f}}, ""},
             Case{"120px", GridTrack{{Kind::Pixels, 120}, {Kind::Pixels, 120}}, ""},
             Case{"120", GridTrack{{Kind::Pixels, 120}, {Kind::Pixels, 120}}, ""},
             Case{"25%", GridTrack{{Kind::Percent, 0.25f}, {Kind::Percent, 0.25f}}, ""},
             Case{"xfr", std::nullopt, "bad grid track xfr"},
             Case{"wide", std::nullopt, "unsupported grid track wide"},
             Case{"Auto", std::nullopt, "unsupported grid track Auto"},
             Case{"1FR", std::nullopt, "unsupported grid track 1FR"},
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_grid_track(c.text);
        // A row without a track is one that must fail with its message.
        if (c.track) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.track);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    struct List {
        const char* text;
        std::size_t count;
        const char* error;
    };
    // The count is taken after repeats are expanded: repeat(+2,120) auto gives 2 + 1 = 3 tracks.
    // The no-break and ideographic spaces separate tracks as plain ones do. A repeat of 0 leaves
    // the list empty and gets the same message as a blank one, and 4096 repeats plus one more
    // track are refused.
    for (const List& c : {
             List{"1fr 2fr 100px", 3, ""},
             List{"repeat(4, 1fr)", 4, ""},
             List{"repeat(+2,120) auto", 3, ""},
             List{"1fr\u00a02fr\u3000auto", 3, ""},
             List{"repeat(4 1fr)", 0, "repeat needs `count, track` \"repeat(4 1fr)\""},
             List{"repeat(4, 1fr", 0, "malformed repeat \"repeat(4, 1fr\""},
             List{"repeat(x, 1fr)", 0, "bad repeat count \"repeat(x, 1fr)\""},
             List{"repeat(-1, 1fr)", 0, "bad repeat count \"repeat(-1, 1fr)\""},
             List{"repeat(2, wide)", 0, "unsupported grid track wide"},
             List{"  ", 0, "empty grid track list"},
             List{"repeat(0, 1fr)", 0, "empty grid track list"},
             // A count cannot make the list any size.
             List{"repeat(99999999999, 1fr)", 0, "too many grid tracks"},
             List{"repeat(4096, 1fr) 1fr", 0, "too many grid tracks"},
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_grid_track_list(c.text);
        // A count of 0 marks a row that must fail.
        if (c.count > 0) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->size(), c.count);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

// The ids run cell0, cell1 and so on without a gap, which lay_out_grid relies on to find the
// children again.
std::vector<up::Widget> cells(int count, up::StyleProps style = {}) {
    std::vector<up::Widget> out;
    for (int i = 0; i < count; ++i)
        out.push_back(widget("panel", "cell" + std::to_string(i), style));
    return out;
}

struct Laid {
    std::vector<gui::Rect> cells;
    bool grid_drawn = false;
};

// Runs one frame with the grid in a column 600 wide and reads the result back by widget id, so the
// grid passed in must have the id "grid" and its children the ids given by cells.
Laid lay_out_grid(up::Widget grid) {
    GameUI ui;
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = widget("vertical", "root", {{"width", 600.0f}}, {std::move(grid)});
    ui.register_screen("s", tree, std::nullopt);
    frame(ui, 1.0);
    Laid laid;
    laid.grid_drawn = ui.last_frame_widgets().count("grid") > 0;
    // Stops at the first id that was not drawn, so the list is empty when the grid drew nothing,
    // and its size is the number of children drawn in an unbroken run.
    for (int i = 0;; ++i) {
        auto it = ui.last_frame_widgets().find("cell" + std::to_string(i));
        if (it == ui.last_frame_widgets().end()) break;
        laid.cells.push_back(it->second.rect);
    }
    return laid;
}

TEST(Grids, SevenChildrenInThreeColumnsFillRowsOfThreeThreeAndOne) {
    up::Widget grid =
        widget("grid", "grid", {{"width", 300.0f}, {"gap", 10.0f}}, cells(7, {{"height", 20.0f}}));
    grid.props.set("columns", std::uint32_t{3});
    const Laid laid = lay_out_grid(grid);
    ASSERT_EQ(laid.cells.size(), 7u);
    // Three columns have two gaps of 10 between them, so each gets (300 - 20) / 3 = 93.33.
    for (const gui::Rect& r : laid.cells)
        EXPECT_NEAR(r.width, (300.0f - 20.0f) / 3, 0.01f);
    // Measured from the first cell, so the grid's own position does not matter. A row is 20 high
    // plus the gap of 10, hence steps of 30.
    const float top = laid.cells[0].y;
    const std::vector<float> rows = {0, 0, 0, 30, 30, 30, 60};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(laid.cells[i].y - top, rows[i], 0.01f) << i;
    EXPECT_NEAR(laid.cells[1].x - laid.cells[0].x, (300.0f - 20.0f) / 3 + 10, 0.01f);
}

TEST(Grids, TheTrackListGivesTheCountAndTheWidthRuleTheColumns) {
    struct Case {
        const char* name;
        up::StyleProps grid_style;
        std::optional<float> prop_width;
        up::StyleProps cell_style;
        std::size_t per_row;
        float column;
    };
    const float control = gui::Style{}.spacing.interact_size.y;
    // The column widths follow from the width left after padding and gaps: (400 - 2 * 10) / 4 = 95
    // for "repeat", and (600 - 20) / 2 = 290 for "fill", where the prop's 100 plays no part.
    for (const Case& c : {
             // Track sizes only count: three equal columns.
             Case{"tracks",
                  {{"gridTemplateColumns", std::string("1fr 2fr 100px")},
                   {"width", 300.0f},
                   {"gap", 0.0f}},
                  std::nullopt,
                  {},
                  3,
                  100},
             Case{"repeat",
                  {{"gridTemplateColumns", std::string("repeat(4, 1fr)")},
                   {"width", 400.0f},
                   {"gap", 0.0f},
                   {"padding", 10.0f}},
                  std::nullopt,
                  {},
                  4,
                  95},
             // The prop width fills what the grid is given (the 600 of its column).
             Case{"fill",
                  {{"gridTemplateColumns", std::string("1fr 1fr")}, {"gap", 20.0f}},
                  100.0f,
                  {},
                  2,
                  290},
             // No width anywhere: the widest child, else the height of a control.
             Case{"children",
                  {{"gridTemplateColumns", std::string("1fr 1fr")}, {"gap", 0.0f}},
                  std::nullopt,
                  {{"width", 70.0f}},
                  2,
                  70},
             Case{"control",
                  {{"gridTemplateColumns", std::string("1fr 1fr")}, {"gap", 0.0f}},
                  std::nullopt,
                  {},
                  2,
                  control},
         }) {
        SCOPED_TRACE(c.name);
        up::StyleProps cell = c.cell_style;
        // A fixed height makes the second row start 20 below the first even where the gap is 0.
        cell.insert_or_assign("height", 20.0f);
        up::Widget grid = widget("grid", "grid", c.grid_style, cells(5, cell));
        if (c.prop_width) grid.props.set("width", *c.prop_width);
        const Laid laid = lay_out_grid(grid);
        ASSERT_EQ(laid.cells.size(), 5u);
        EXPECT_NEAR(laid.cells[0].width, c.column, 0.01f);
        // The last cell of the first row shares the first one's y and the next cell lies lower,
        // which pins the column count. Five children are enough, as no case has more than four
        // columns.
        EXPECT_NEAR(laid.cells[c.per_row - 1].y, laid.cells[0].y, 0.01f);
        EXPECT_GT(laid.cells[c.per_row].y, laid.cells[0].y);
    }
}

TEST(Grids, WithoutAColumnCountNothingOfTheGridIsDrawnAndAnErrorIsLogged) {
    // One list that does not parse, and one case where the style is left unset; both must end in
    // the same message.
    for (const char* tracks : {"repeat(4 1fr)", ""}) {
        SCOPED_TRACE(tracks);
        std::vector<std::string> errors;
        log::set_log_listener([&](const log::LogEntry& e) {
            if (e.level == "ERROR") errors.push_back(e.message);
        });
        up::Widget grid = widget("grid", "grid", {}, cells(2));
        if (*tracks) grid.inline_style.set("gridTemplateColumns", std::string(tracks));
        const Laid laid = lay_out_grid(grid);
        // The listener holds a reference to the local errors, so it is taken off before that
        // vector goes away and before an assertion can leave the test.
        log::set_log_listener(nullptr);
        EXPECT_FALSE(laid.grid_drawn);
        EXPECT_TRUE(laid.cells.empty());
        ASSERT_FALSE(errors.empty());
        // Just the first error is compared; more may follow it.
        EXPECT_EQ(errors[0],
                  "[LuaUI] grid (id grid): set gridTemplateColumns (e.g. \"1fr 1fr 1fr\") or a "
                  "columns prop — nothing rendered.");
    }
}

}  // namespace
}  // namespace vorn::ui
