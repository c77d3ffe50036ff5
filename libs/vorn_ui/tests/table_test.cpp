// Tables: the column count from `columns`, the headers or the first row; rows of cells in
// columns the user can widen; a virtual body that builds only the rows in view.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

up::Widget text(std::string id) {
    up::Widget w = widget("label", id);
    w.props.set("text", id);
    return w;
}

up::Widget row(std::string id, int cells) {
    std::vector<up::Widget> children;
    for (int c = 0; c < cells; ++c)
        children.push_back(text(id + "c" + std::to_string(c)));
    return widget("horizontal", std::move(id), {}, std::move(children));
}

struct TableScreen {
    GameUI ui;
    double now = 1.0;

    void show(std::vector<up::Widget> rows,
              std::vector<std::pair<std::string, up::WidgetPropValue>> props = {},
              up::StyleProps style = {}) {
        up::Widget table = widget("table", "t", std::move(style), std::move(rows));
        for (auto& [key, value] : props)
            table.props.set(key, std::move(value));
        show_tree(ui, "s", widget("vertical", "root", {}, {std::move(table)}));
    }
    void run() { frame(ui, now += 0.1); }
    bool drawn(const std::string& id) const { return ui.last_frame_widgets().contains(id); }
    float x(const std::string& id) const { return ui.last_frame_widgets().at(id).rect.x; }
};

TEST(Table, TheColumnCountComesFromColumnsThenHeadersThenTheFirstRow) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, up::WidgetPropValue>> props;
        int first_row, shown;
    };
    for (const Case& c : {
             Case{"headers", {{"headers", std::vector<std::string>{"A", "B", "C"}}}, 5, 3},
             Case{"columns",
                  {{"columns", std::uint32_t{2}}, {"headers", std::vector<std::string>{"A"}}},
                  5,
                  2},
             Case{"first row", {}, 4, 4},
             Case{"columns 0", {{"columns", std::uint32_t{0}}}, 4, 4},
         }) {
        SCOPED_TRACE(c.name);
        TableScreen m;
        m.show({row("r0", c.first_row), row("r1", 5)}, c.props);
        m.run();
        const float left = m.x("r1c0");
        for (int col = 0; col < 5; ++col) {
            const std::string cell = "r1c" + std::to_string(col);
            ASSERT_EQ(m.drawn(cell), col < c.shown) << cell;
            if (col < c.shown) {
                EXPECT_FLOAT_EQ(m.x(cell), left + 100.0f * col);
            }
        }
    }
}

TEST(Table, ARowWithoutChildrenIsItsOwnFirstCell) {
    TableScreen m;
    m.show({row("r0", 3), text("lonely")});
    m.run();
    EXPECT_FLOAT_EQ(m.x("lonely"), m.x("r0c0"));
    EXPECT_LT(m.ui.last_frame_widgets().at("lonely").rect.width, 100.0f);
}

TEST(Table, DraggingAColumnBorderWidensTheColumn) {
    TableScreen m;
    m.show({row("r0", 2)}, {{"headers", std::vector<std::string>{"A", "B"}}});
    m.run();
    const float second = m.x("r0c1");
    const gui::Rect header_cell{m.x("r0c0") - 4, m.ui.last_frame_widgets().at("r0c0").rect.y - 24,
                                100, 22};
    const float bx = header_cell.x + 100, by = header_cell.y + 11;
    m.ui.pointer_move(bx, by);
    m.run();
    m.ui.pointer_button(0, true, bx, by);
    m.run();
    m.ui.pointer_move(bx + 30, by);
    m.run();
    m.ui.pointer_move(bx + 50, by);
    m.run();
    m.ui.pointer_button(0, false, bx + 50, by);
    m.run();
    m.run();
    EXPECT_NEAR(m.x("r0c1"), second + 50, 1.0f);
}

TEST(Table, AVirtualBodyBuildsOnlyTheRowsInView) {
    TableScreen m;
    std::vector<up::Widget> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back(row("r" + std::to_string(i), 1));
    m.show(std::move(rows), {{"virtual", true}}, {{"maxHeight", 200.0f}});
    m.run();
    m.run();
    int shown = 0;
    for (const auto& [id, record] : m.ui.last_frame_widgets())
        shown += id.front() == 'r';
    EXPECT_GT(shown, 2);
    EXPECT_LT(shown, 40);
    EXPECT_TRUE(m.drawn("r0c0"));
}

}  // namespace
}  // namespace vorn::ui
