/*
 * Runs tables and scroll areas through whole passes and checks the columns, row ranges and offsets
 * they report. The bodies capture their options and outputs by reference, so a test can change an
 * option between passes and read the result of the latest one. Scroll offsets and column widths
 * live on in the context under the container's id, which is why the order of the frames matters
 * and why one test clears the memory between its cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gui/containers.hpp"
#include "gui_test_support.hpp"

namespace gui {
namespace {

using namespace event;

class GuiContainers : public testing::PassTest {
  protected:
    PassOutput frame(const std::function<void(Ui&)>& body, std::vector<Event> events = {}) {
        return frame_ui(body, std::move(events));
    }
};

TEST_F(GuiContainers, TablesTakeAnyColumnCountAndHostileRowHeights) {
    struct Case {
        size_t columns;
        float row_height;
        uint64_t rows;
        size_t expected_columns;
    };
    const float nan = std::nanf("");
    const Case cases[] = {{65, 18, 10, 65},  {5000, 18, 10, max_table_columns},
                          {0, 18, 10, 0},    {3, 0, 10, 3},
                          {3, -4, 10, 3},    {3, nan, 10, 3},
                          {3, 1e30f, 10, 3}, {2, 18, uint64_t(1) << 50, 2}};
    for (const Case& c : cases) {
        TableOutput out;
        size_t cells = 0;
        TableOptions opt;
        opt.row_height = c.row_height;
        opt.rows = c.rows;
        opt.max_height = 200;
        frame([&](Ui& ui) {
            out = table(
                ui, Id::from("t"), std::vector<TableColumn>(c.columns), opt,
                [](Ui& h, uint32_t col) { h.label(std::to_string(col)); },
                [&](Ui& cell, uint64_t, uint32_t) {
                    ++cells;
                    cell.label("x");
                });
        });
        EXPECT_EQ(out.widths.size(), c.expected_columns) << c.columns;
        // 200 points of height at one point a row, plus one row cut by the edge, make 201 at most,
        // even for 2^50 rows.
        EXPECT_LE(out.end_row - out.first_row, 201u) << "only rows in view are built";
        EXPECT_LE(cells, 201 * c.expected_columns);
        // Each case reuses the id "t" with its own column count, so stored state must go.
        ctx.memory().clear();
    }
}

TEST_F(GuiContainers, VirtualRowsFollowTheScrollOffset) {
    TableOutput out;
    TableOptions opt;
    opt.row_height = 20;
    opt.rows = 1000;
    opt.max_height = 100;
    opt.header_height = 22;
    opt.striped = true;
    auto body = [&](Ui& ui) {
        out = table(ui, Id::from("t"), {TableColumn{}, TableColumn{}}, opt, nullptr,
                    [](Ui& cell, uint64_t r, uint32_t) { cell.label(std::to_string(r)); });
    };
    frame(body);
    frame(body);
    EXPECT_EQ(out.first_row, 0u);
    EXPECT_LE(out.end_row, 7u);
    frame(body, {PointerMoved{{50, 60}}, MouseWheel{WheelUnit::Point, {0, -200}, {}}});
    // 200 points at 20 a row put row 10 first. The wheel event is sent with a pointer move so that
    // it lands on the table.
    frame(body);
    EXPECT_EQ(out.first_row, 10u);
    // Scrolled past the end: clamped to the last page.
    frame(body, {MouseWheel{WheelUnit::Page, {0, -1e9f}, {}}});
    frame(body);
    EXPECT_EQ(out.end_row, 1000u);
}

TEST_F(GuiContainers, ColumnsResizeByTheirGripAndAutoFit) {
    TableOutput out;
    TableColumn fixed;
    fixed.initial_width = 100;
    fixed.min_width = 40;
    TableColumn fit;
    fit.auto_fit = true;
    fit.min_width = 5;
    TableOptions opt;
    opt.rows = 3;
    auto body = [&](Ui& ui) {
        out = table(
            ui, Id::from("t"), {fixed, fit}, opt, [](Ui& h, uint32_t) { h.label("h"); },
            [](Ui& cell, uint64_t r, uint32_t c) {
                // Only the last row of the second column is wide, so a fitted width must take in
                // each row, not just the first.
                cell.label(c == 1 && r == 2 ? "a much wider cell" : "x");
            });
    };
    frame(body);
    frame(body);
    EXPECT_EQ(out.widths[0], 100);
    EXPECT_GT(out.widths[1], 60);  // as wide as its widest cell
    // The grip sits in the middle of the gap after the 100-point first column.
    float grip_x = 100 + ctx.style().spacing.item_spacing.x * 0.5f;
    frame(body, {PointerMoved{{grip_x, 10}},
                 PointerButtonEvent{{grip_x, 10}, PointerButton::Primary, true, {}}});
    frame(body, {PointerMoved{{grip_x + 30, 10}}});
    EXPECT_NEAR(out.widths[0], 130, 0.01);
    // Still the same press, with no release between: 100 - 500 is below the minimum, so 40 holds.
    frame(body, {PointerMoved{{grip_x - 500, 10}}});
    EXPECT_EQ(out.widths[0], 40);  // not below its minimum
}

TEST_F(GuiContainers, ScrollAreasStickToTheEndAndTakeASetOffset) {
    int lines = 10;
    ScrollOutput out;
    ScrollOptions opt;
    opt.stick_to_end = true;
    opt.max_height = 100;
    auto body = [&](Ui& ui) {
        out = scroll_area(ui, Id::from("log"), opt, [&](Ui& c, const Rect&) {
            for (int i = 0; i < lines; ++i)
                c.label("line " + std::to_string(i));
        });
    };
    frame(body);
    frame(body);
    float end = out.state.content.height - out.state.viewport.height;
    EXPECT_GT(end, 0);
    frame(body);
    EXPECT_NEAR(out.state.offset.y, end, 0.5);
    lines = 20;  // more content: the view follows the end
    frame(body);
    frame(body);
    EXPECT_NEAR(out.state.offset.y, out.state.content.height - out.state.viewport.height, 0.5);
    // stick_to_end is still on, so this also shows that a set offset wins over it.
    opt.set_offset = Vec2{0, 5};
    frame(body);
    EXPECT_EQ(out.state.offset.y, 5);
    opt.set_offset = Vec2{std::nanf(""), -50};
    frame(body);
    EXPECT_EQ(out.state.offset.y, 0);

    size_t built = 0;
    // The row height is NaN and the count is the largest uint64_t, so building each row would take
    // practically forever; the built rows must stay few.
    frame([&](Ui& ui) {
        scroll_area_rows(ui, Id::from("rows"), opt, std::nanf(""), ~uint64_t(0),
                         [&](Ui&, uint64_t) { ++built; });
    });
    EXPECT_LT(built, 200u);
}

}  // namespace
}  // namespace gui
