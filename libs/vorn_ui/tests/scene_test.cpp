// Scenes: children on a plane the user pans and zooms. The first frame fits the view to the
// children or takes the script's seed within the zoom range; a pan is reported as "x,y,zoom".

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

struct SceneScreen {
    GameUI ui;
    double now = 1.0;

    void show(std::vector<std::pair<std::string, up::WidgetPropValue>> props) {
        up::Widget scene =
            widget("scene", "world", {{"height", 300.0f}},
                   {widget("panel", "node", {{"width", 100.0f}, {"height", 50.0f}})});
        for (auto& [key, value] : props)
            scene.props.set(key, std::move(value));
        show_tree(ui, "s", widget("vertical", "root", {{"width", 600.0f}}, {scene}));
    }
    Frame run() { return frame(ui, now += 0.1); }
    gui::Rect view() {
        const auto* r = ui.context().memory().get_temp<gui::Rect>(
            gui::Id::from("s").with("world").with("scene_rect"));
        return r ? *r : gui::Rect{};
    }
    std::vector<std::string> reported(const Frame& f) {
        std::vector<std::string> out;
        for (const UiCallback& c : f.output.callbacks) {
            EXPECT_EQ(c.callback_id, "world-transform");
            out.push_back(payload_debug(c.value));
        }
        return out;
    }
};

TEST(Scene, TheFirstFrameFitsTheChildrenOrTakesTheSeedWithinRange) {
    SceneScreen fit;
    fit.show({});
    fit.run();
    const gui::Rect fitted = fit.view();
    EXPECT_FLOAT_EQ(fitted.x, 0);
    EXPECT_FLOAT_EQ(fitted.y, 0);
    EXPECT_GT(fitted.width, 0);
    EXPECT_TRUE(fit.ui.last_frame_widgets().contains("node"));

    SceneScreen seeded;
    seeded.show({{"initialZoom", 10.0f}, {"initialPan", std::array<float, 2>{20, 30}}});
    seeded.run();
    const gui::Rect v = seeded.view();
    EXPECT_FLOAT_EQ(v.x, 20);
    EXPECT_FLOAT_EQ(v.y, 30);
    EXPECT_FLOAT_EQ(v.width, 600.0f / 4);  // the default range ends at 4
}

TEST(Scene, APanIsReportedAsTheNewCornerAndZoom) {
    SceneScreen m;
    m.show({{"initialZoom", 2.0f}});
    m.run();
    EXPECT_TRUE(m.reported(m.run()).empty());  // no input, nothing to say
    const gui::Rect area = m.ui.last_frame_widgets().at("world").rect;
    const float x = area.x + 300, y = area.y + 250;  // clear of the node
    m.ui.pointer_move(x, y);
    m.ui.pointer_button(0, true, x, y);
    m.run();
    m.ui.pointer_move(x + 10, y);
    std::vector<std::string> texts = m.reported(m.run());
    m.ui.pointer_move(x + 20, y);
    for (const std::string& t : m.reported(m.run()))
        texts.push_back(t);
    m.ui.pointer_button(0, false, x + 20, y);
    m.run();
    ASSERT_FALSE(texts.empty());
    EXPECT_FLOAT_EQ(m.view().x, -10);  // 20 pixels at zoom 2
    EXPECT_EQ(texts.back(), "Some(String(-10,0,2))");
}

}  // namespace
}  // namespace vorn::ui
