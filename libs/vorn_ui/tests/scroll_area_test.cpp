// Scroll areas: a height limit makes a fixed region over taller content, the wheel and the
// script move it within the content, stickToBottom follows growing content, and a virtual list
// builds only the rows in view.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

up::Widget block(std::string id, float height) {
    return widget("panel", std::move(id), {{"height", height}});
}

up::Widget scroll(std::vector<std::pair<std::string, up::WidgetPropValue>> props,
                  std::vector<up::Widget> children, up::StyleProps style = {}) {
    up::Widget w = widget("scrollArea", "list", std::move(style), std::move(children));
    for (auto& [key, value] : props)
        w.props.set(key, std::move(value));
    return w;
}

std::vector<up::Widget> blocks(int count, float height) {
    std::vector<up::Widget> out;
    for (int i = 0; i < count; ++i)
        out.push_back(block("row" + std::to_string(i), height));
    return out;
}

struct ScrollScreen {
    GameUI ui;
    double now = 1.0;

    void show(up::Widget area) {
        show_tree(ui, "s", widget("vertical", "root", {}, {std::move(area)}));
    }
    void run() { frame(ui, now += 0.1); }
    gui::Rect rect(const std::string& id) const { return ui.last_frame_widgets().at(id).rect; }
    bool drawn(const std::string& id) const { return ui.last_frame_widgets().contains(id); }
};

TEST(ScrollArea, AHeightLimitGivesAFixedRegion) {
    for (const char* key : {"maxHeight", "height"}) {
        SCOPED_TRACE(key);
        ScrollScreen m;
        m.show(scroll({}, {block("short", 30)}, {{key, 200.0f}}));
        m.run();
        EXPECT_FLOAT_EQ(m.rect("list").height, 200);
    }
    ScrollScreen m;  // minHeight lets it shrink to its content down to that
    m.show(scroll({{"maxHeight", 200.0f}, {"minHeight", 50.0f}}, {block("short", 30)}));
    m.run();
    EXPECT_FLOAT_EQ(m.rect("list").height, 50);
    m.show(scroll({{"maxHeight", 200.0f}, {"minHeight", 50.0f}}, blocks(10, 50)));
    m.run();
    EXPECT_FLOAT_EQ(m.rect("list").height, 200);
}

TEST(ScrollArea, TheWheelAndTheScriptMoveTheContentWithinItsEnds) {
    ScrollScreen m;
    m.show(scroll({{"maxHeight", 200.0f}}, blocks(10, 50)));  // 500 tall: 300 to scroll
    m.run();
    const gui::Rect area = m.rect("list");
    const float top = m.rect("row0").y;
    EXPECT_FLOAT_EQ(top, area.y);
    EXPECT_FALSE(m.drawn("row9"));  // out of view

    m.ui.pointer_move(area.x + 10, area.y + 10);
    m.ui.wheel(0, -40);
    m.run();
    EXPECT_FLOAT_EQ(m.rect("row0").y, top - 40);
    m.ui.wheel(0, -10000);
    m.run();
    EXPECT_FLOAT_EQ(m.rect("row9").y + 50, area.y + 200);  // the end, not past it
    m.ui.wheel(0, 10000);
    m.run();
    EXPECT_FLOAT_EQ(m.rect("row0").y, top);

    // The script's offset is applied once; the wheel moves on from it.
    m.ui.lua_ui().pending_scroll_offsets["list"] = 100;
    m.run();
    EXPECT_FLOAT_EQ(m.rect("row2").y, area.y);
    EXPECT_TRUE(m.ui.lua_ui().pending_scroll_offsets.empty());
    m.ui.wheel(0, -50);
    m.run();
    EXPECT_FLOAT_EQ(m.rect("row3").y, area.y);
    m.run();
    EXPECT_FLOAT_EQ(m.rect("row3").y, area.y);
}

TEST(ScrollArea, StickToBottomFollowsGrowingContent) {
    ScrollScreen m;
    for (int count : {2, 6, 12}) {
        SCOPED_TRACE(count);
        m.show(scroll({{"maxHeight", 200.0f}, {"stickToBottom", true}}, blocks(count, 50)));
        m.run();
        const std::string last = "row" + std::to_string(count - 1);
        const gui::Rect area = m.rect("list");
        EXPECT_FLOAT_EQ(m.rect(last).y + 50, area.y + std::min(count * 50.0f, 200.0f));
    }
}

TEST(ScrollArea, AVirtualListBuildsOnlyTheRowsInView) {
    ScrollScreen m;
    const float spacing = m.ui.context().style().spacing.item_spacing.y;
    const float stride = 20 + spacing;
    m.show(scroll({{"maxHeight", 200.0f}, {"virtual", true}}, blocks(1000, 20)));
    m.run();
    m.run();  // the first frame knows no visible height yet
    auto rows_drawn = [&] {
        int count = 0;
        for (const auto& [id, record] : m.ui.last_frame_widgets())
            count += id.rfind("row", 0) == 0;
        return count;
    };
    const int full = rows_drawn();
    // The rows in view (the one built past it is clipped away), not the thousand.
    EXPECT_GE(full, int(200 / stride));
    EXPECT_LE(full, int(std::ceil(200 / stride)) + 1);
    EXPECT_TRUE(m.drawn("row0"));

    // At the very end the window still holds a full view and ends at the last row, which sits
    // at the content's full height.
    m.ui.lua_ui().pending_scroll_offsets["list"] = 1e9f;
    m.run();
    m.run();
    EXPECT_TRUE(m.drawn("row999"));
    EXPECT_FALSE(m.drawn("row900"));
    const gui::Rect area = m.rect("list");
    EXPECT_NEAR(m.rect("row999").y + 20, area.y + 200, 0.01);
    EXPECT_GE(rows_drawn(), full - 1);
}

TEST(ScrollArea, AnEmptyVirtualListIsAnEmptyRegion) {
    ScrollScreen m;
    m.show(scroll({{"virtual", true}}, {}));
    m.run();
    m.run();
    EXPECT_FLOAT_EQ(m.rect("list").height, 0);
}

}  // namespace
}  // namespace vorn::ui
