// Screens drawn through the GUI with injected input and a fixed clock: where widgets land, the
// colours they paint in each state, and the callbacks their clicks become.

#include "vorn_ui/game_ui.hpp"
#include "ui_test_support.hpp"
#include "widget_support.hpp"

#include <gui/shape.hpp>
#include <vorn_dom/access.hpp>
#include <vorn_ui_protocol/colors.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace vorn::ui {
namespace {

namespace up = ui_protocol;
using namespace vorn::ui::test_support;

// The panel of the example: a heading, a styled button, a flex row of three boxes
// growing 1, 2, 1 and a wrapped paragraph.
std::shared_ptr<up::WidgetTree> example_screen() {
    auto tree = std::make_shared<up::WidgetTree>();
    up::Widget heading = widget("label", "title", {{"fontSize", 24.0f}});
    heading.props.set("text", std::string("Inventory"));
    up::Widget button = widget("button", "buy",
                               {{"background", colour("#2060c0")},
                                {"borderRadius", 8.0f},
                                {"borderWidth", 2.0f},
                                {"borderColor", colour("#ffffff")}});
    up::Style hover;
    hover.set("background", colour("#40a040"));
    button.inline_style.states.emplace("hover", up::Boxed<up::Style>(hover));
    button.props.set("text", std::string("Buy"));
    button.props.set("onClick", std::string("buy_clicked"));
    auto box = [](const char* id, float grow, const char* fill) {
        return widget("panel", id,
                      {{"flexGrow", grow}, {"height", 40.0f}, {"background", colour(fill)}});
    };
    up::Widget row =
        widget("horizontal", "row", {{"gap", 0.0f}},
               {box("a", 1, "#ff0000"), box("b", 2, "#00ff00"), box("c", 1, "#0000ff")});
    up::Widget paragraph = widget("label", "para");
    std::string words;
    for (int i = 0; i < 80; ++i)
        words += "word ";
    paragraph.props.set("text", words);
    paragraph.props.set("wrap", true);
    tree->root = widget("panel", "main",
                        {{"width", 600.0f}, {"padding", 10.0f}, {"background", colour("#202020")}},
                        {heading, button, row, paragraph});
    return tree;
}

class GameUiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui.set_window_size(1280, 720);
        ui.register_screen("shop", example_screen(), std::nullopt);
    }
    GameUI ui;
};

TEST_F(GameUiTest, FlexRowSharesItsWidthByGrowFactors) {
    frame(ui, 1.0);
    const auto& w = ui.last_frame_widgets();
    ASSERT_TRUE(w.count("a") && w.count("b") && w.count("c"));
    const float a = w.at("a").rect.width, b = w.at("b").rect.width, c = w.at("c").rect.width;
    EXPECT_NEAR(a + b + c, 580.0f, 0.5f);  // the panel's 600 less its padding
    EXPECT_NEAR(b, 2 * a, 1.0f);
    EXPECT_NEAR(c, a, 1.0f);
    EXPECT_FLOAT_EQ(w.at("a").rect.height, 40.0f);
    // The paragraph wraps inside the panel, to several rows.
    EXPECT_LE(w.at("para").rect.width, 580.5f);
    EXPECT_GT(w.at("para").rect.height, 3 * 13.0f);
    EXPECT_GT(w.at("title").rect.height, 24.0f);
}

// A pass that measured instead of drawing is run again within the frame, so the frame still
// paints the whole screen; what the passes asked for is reported.
TEST_F(GameUiTest, ADiscardedPassIsRunAgainInTheSameFrame) {
    Frame plain = frame(ui, 1.0);
    const std::size_t shapes = ui.last_shapes().size();
    ASSERT_GT(shapes, 0u);

    (void)ui.run_ui_frame(1.1);
    ui.context().request_discard("measured");
    std::vector<gui::ClippedPrimitive> primitives;
    const UiPassReport report = ui.end_frame(primitives);
    EXPECT_EQ(report.passes, 2);
    EXPECT_FALSE(report.unconverged);
    EXPECT_EQ(report.shapes, shapes);
    EXPECT_EQ(ui.last_shapes().size(), shapes);
    EXPECT_EQ(primitives.size(), plain.primitives.size());
    EXPECT_EQ(ui.repaint_after(), report.repaint_after);
}

TEST_F(GameUiTest, HoverChangesTheButtonsFillAndAClickBecomesOneCallback) {
    frame(ui, 1.0);
    const gui::Rect button = ui.last_frame_widgets().at("buy").rect;
    EXPECT_EQ(fill_at(ui, button), gui::Color32::from_unmultiplied(0x20, 0x60, 0xc0, 255));

    const float ppp = ui.pixels_per_point();
    ui.pointer_move(button.center().x * ppp, button.center().y * ppp);
    frame(ui, 1.1);  // the pointer is seen over the button
    frame(ui, 1.2);  // its hover style applies
    EXPECT_EQ(fill_at(ui, button), gui::Color32::from_unmultiplied(0x40, 0xa0, 0x40, 255));

    ui.pointer_button(0, true, button.center().x * ppp, button.center().y * ppp);
    ui.pointer_button(0, false, button.center().x * ppp, button.center().y * ppp);
    Frame clicked = frame(ui, 1.3);
    ASSERT_EQ(clicked.output.callbacks.size(), 1u);
    EXPECT_EQ(clicked.output.callbacks[0].callback_id, "buy_clicked");
    EXPECT_EQ(clicked.output.callbacks[0].screen, "shop");
    EXPECT_EQ(clicked.output.callbacks[0].kind, 0);
    ASSERT_TRUE(clicked.output.callbacks[0].pointer_x);
    EXPECT_NEAR(*clicked.output.callbacks[0].pointer_x, button.center().x, 0.01f);
    EXPECT_TRUE(frame(ui, 1.4).output.callbacks.empty());
}

// A state style follows the widget's response in the frame just before: a widget left out of
// that frame comes back in its plain style, however it was when it was drawn before.
TEST_F(GameUiTest, AWidgetMissingFromTheLastFrameComesBackWithoutItsOldHover) {
    frame(ui, 1.0);
    const gui::Rect button = ui.last_frame_widgets().at("buy").rect;
    const gui::Color32 plain = gui::Color32::from_unmultiplied(0x20, 0x60, 0xc0, 255);
    const gui::Color32 hovered = gui::Color32::from_unmultiplied(0x40, 0xa0, 0x40, 255);
    const float ppp = ui.pixels_per_point();
    ui.pointer_move(button.center().x * ppp, button.center().y * ppp);
    frame(ui, 1.1);
    frame(ui, 1.2);
    ASSERT_EQ(fill_at(ui, button), hovered);

    show_tree(ui, "shop", widget("panel", "empty"));
    frame(ui, 1.3);
    EXPECT_FALSE(ui.last_frame_widgets().count("buy"));
    ui.pointer_move(1200 * ppp, 700 * ppp);
    ui.update_screen("shop", example_screen());
    frame(ui, 1.4);
    EXPECT_EQ(fill_at(ui, button), plain);
}

// What a widget's state style makes of its box follows the state in and out again, frame after
// frame; a screen drawn smaller afterwards leaves no record of the widgets it dropped.
TEST(GameUiFrames, AStateStyleResizesItsWidgetBothWaysAndDroppedWidgetsLeaveNoRecord) {
    GameUI ui;
    ui.set_window_size(1280, 720);
    auto screen = std::make_shared<up::WidgetTree>();
    up::Widget button = widget("button", "grow", {{"padding", 4.0f}});
    up::Style hover;
    hover.set("padding", 20.0f);
    hover.set("fontSize", 30.0f);
    button.inline_style.states.emplace("hover", up::Boxed<up::Style>(hover));
    button.props.set("text", std::string("Grow"));
    up::Widget note = widget("label", "note");
    note.props.set("text", std::string("first"));
    screen->root = widget("vertical", "root", {{"alignItems", std::string("flex-start")}},
                          {button, note});
    ui.register_screen("s", screen, std::nullopt);

    frame(ui, 1.0);
    const gui::Rect plain = ui.last_frame_widgets().at("grow").rect;
    const float ppp = ui.pixels_per_point();
    auto height_after = [&](float x, float y, double at) {
        ui.pointer_move(x * ppp, y * ppp);
        frame(ui, at);
        frame(ui, at + 0.05);
        frame(ui, at + 0.1);  // the state seen, then applied, then settled
        return ui.last_frame_widgets().at("grow").rect.height;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const double at = 2.0 + round;
        EXPECT_GT(height_after(plain.center().x, plain.center().y, at), plain.height + 30)
            << "hovered";
        EXPECT_FLOAT_EQ(height_after(1000, 700, at + 0.5), plain.height) << "left again";
    }
    EXPECT_EQ(ui.last_frame_widgets().at("note").text, "first");

    auto smaller = std::make_shared<up::WidgetTree>();
    up::Widget other = widget("label", "other");
    other.props.set("text", std::string("second"));
    smaller->root = widget("vertical", "root2", {}, {other});
    ui.update_screen("s", smaller);
    for (double at : {5.0, 5.1, 5.2}) {
        frame(ui, at);
        const auto& records = ui.last_frame_widgets();
        EXPECT_EQ(records.size(), 2u) << at;  // the root and its label
        EXPECT_FALSE(records.count("grow") || records.count("note")) << at;
        ASSERT_TRUE(records.count("other")) << at;
        EXPECT_EQ(records.at("other").text, "second") << at;
    }
}

// Rows scrolled out of view lose their responses while the tree stays; scrolled back, they are
// drawn and answer again (with entries of their own, not the dropped ones).
TEST(GameUiFrames, RowsScrolledBackAfterTheirResponsesWereDroppedAreDrawnAgain) {
    GameUI ui;
    ui.set_window_size(1280, 720);
    std::vector<up::Widget> rows;
    for (int i = 0; i < 120; ++i) {
        up::Widget row = widget("label", "row" + std::to_string(i));
        row.props.set("text", "row " + std::to_string(i));
        rows.push_back(std::move(row));
    }
    show_tree(ui, "s",
              widget("vertical", "root", {},
                     {widget("scrollArea", "list", {{"height", 100.0f}}, std::move(rows))}));
    frame(ui, 1.0);
    ASSERT_TRUE(ui.last_frame_widgets().count("row0"));
    const WidgetRecord first = ui.last_frame_widgets().at("row0");
    // Down the list a few rows a frame: each shown row has an entry, until those of the rows
    // left behind are most of them.
    for (int i = 1; i <= 30; ++i) {
        ui.lua_ui().pending_scroll_offsets["list"] = 100.0f * float(i);
        frame(ui, 1.0 + 0.1 * i);
    }
    ASSERT_FALSE(ui.last_frame_widgets().count("row0"));
    ASSERT_TRUE(ui.last_frame_widgets().count("row119"));
    ui.lua_ui().pending_scroll_offsets["list"] = 0;
    frame(ui, 2.0);
    frame(ui, 2.1);
    ASSERT_TRUE(ui.last_frame_widgets().count("row0"));
    EXPECT_FALSE(ui.last_frame_widgets().count("row119"));
    // Its record is written afresh, where and as it was first drawn.
    EXPECT_EQ(ui.last_frame_widgets().at("row0").rect, first.rect);
    EXPECT_EQ(ui.last_frame_widgets().at("row0").text, "row 0");
}

TEST_F(GameUiTest, TheUiScalesWithTheWindowWidth) {
    frame(ui, 1.0);
    const float at_1280 = ui.last_frame_widgets().at("b").rect.width;
    ui.set_window_size(2560, 1440);
    frame(ui, 1.1);
    EXPECT_FLOAT_EQ(ui.pixels_per_point(), 2.0f);
    // The same points, twice the pixels.
    EXPECT_NEAR(ui.last_frame_widgets().at("b").rect.width, at_1280, 0.01f);
    ui.set_window_size(20000, 1000);
    frame(ui, 1.2);
    EXPECT_FLOAT_EQ(ui.pixels_per_point(), 8.0f);
}

TEST(LuaUiScreens, DrawOrderPutsCentralPanelsLastThenLayerThenName) {
    GameUI ui;
    auto tree = [](const char* type) {
        auto t = std::make_shared<up::WidgetTree>();
        t->root = widget(type, "r");
        return t;
    };
    ui.register_screen("b", tree("vertical"), 0);
    ui.register_screen("a", tree("vertical"), 0);
    ui.register_screen("under", tree("vertical"), -1);
    ui.register_screen("central", tree("centralPanel"), -5);
    std::vector<std::string> names;
    for (const ScreenRecord* r : ui.lua_ui().screens_in_draw_order())
        names.push_back(r->name);
    EXPECT_EQ(names, (std::vector<std::string>{"under", "a", "b", "central"}));
}

TEST(LuaUiScreens, RegisterKeepsShownAtOfAVisibleScreenAndUpdateOfAnUnknownOneRegistersIt) {
    GameUI ui;
    auto t = std::make_shared<up::WidgetTree>();
    t->root = widget("vertical", "r");
    ui.register_screen("hud", t, 3);
    const auto first = ui.lua_ui().screens().at("hud").shown_at;
    ui.register_screen("hud", t, std::nullopt);
    EXPECT_EQ(ui.lua_ui().screens().at("hud").shown_at, first);
    EXPECT_EQ(ui.lua_ui().screens().at("hud").layer, 0);  // no layer given: back to 0

    ui.ui_dirty = false;
    ui.update_screen("hud", std::make_shared<up::WidgetTree>(*t));  // equal tree
    EXPECT_FALSE(ui.ui_dirty);

    ui.update_screen("new", t);
    const ScreenRecord& created = ui.lua_ui().screens().at("new");
    EXPECT_TRUE(created.visible);
    EXPECT_EQ(created.layer, 0);
    EXPECT_EQ(created.render_layers, 2u);

    ui.unregister_screen("new");
    EXPECT_TRUE(ui.screens_removed);
    ui.show_screen("new");  // warns, changes nothing
    EXPECT_FALSE(ui.lua_ui().screens().count("new"));
}

TEST(LuaUiScreens, UnrenderedKindsDrawThePlaceholderEveryFrame) {
    GameUI ui;
    auto t = std::make_shared<up::WidgetTree>();
    t->root = widget("vertical", "r", {}, {widget("window", "w"), widget("myThing", "x")});
    ui.register_screen("s", t, std::nullopt);
    for (double now : {1.0, 1.1}) {
        frame(ui, now);
        EXPECT_EQ(ui.last_frame_widgets().at("w").text,
                  "[window 'w' must be screen root, not nested]");
        EXPECT_EQ(ui.last_frame_widgets().at("x").text, "[Unrendered: myThing 'x']");
    }
}

TEST(LuaUiFrame, OversizedCallbackIdsAreDroppedAndLegacyIdsHandledHere) {
    GameUI ui;
    ui.queue_click(std::string(8192, 'a'), std::nullopt);
    ui.queue_click(std::string(8193, 'a'), std::nullopt);
    ui.queue_click("btn_play", std::nullopt);
    ui.queue_click("pick", PayloadValue(PayloadValue::Table{{"slot", PayloadValue(3.0)}}));
    Frame f = frame(ui, 1.0);
    ASSERT_EQ(f.output.callbacks.size(), 2u);
    EXPECT_EQ(f.output.callbacks[0].callback_id.size(), 8192u);
    EXPECT_EQ(f.output.callbacks[1].callback_id, "pick");
    EXPECT_FALSE(f.output.callbacks[1].pointer_x);
    EXPECT_EQ(payload_debug(f.output.callbacks[1].value), "Some(Table(1))");
}

TEST(StyleTransitions, ColoursMoveToTheirNewValueOverTheTransition) {
    const up::StyleValue from = up::StyleColor{0, 0, 0, 255},
                         to = up::StyleColor{200, 100, 50, 255};
    EXPECT_EQ(std::get<up::StyleColor>(interpolate_style_value(from, to, 0.5f)),
              (up::StyleColor{100, 50, 25, 255}));
    EXPECT_EQ(std::get<float>(interpolate_style_value(2.0f, 4.0f, 0.25f)), 2.5f);
    EXPECT_EQ(
        std::get<std::string>(interpolate_style_value(std::string("a"), std::string("b"), 0.4f)),
        "a");
}

// A screen drawn again unchanged is not built and laid out again, yet its layout still follows
// what it was made from besides the tree: the window's size and the GUI's style.
TEST(GameUiScreenCaches, AnUnchangedScreenKeepsItsLayoutUntilTheWindowOrTheStyleChanges) {
    GameUI ui;
    ui.set_window_size(1280, 720);
    ui.register_screen("s",
                       [] {
                           auto tree = std::make_shared<up::WidgetTree>();
                           tree->root =
                               widget("panel", "half", {{"height", 0.5f}},
                                      {widget("horizontal", "row", {}, {widget("slider", "rail")})});
                           return tree;
                       }(),
                       std::nullopt);
    auto rects = [&] {
        frame(ui, 1.0);
        const auto& w = ui.last_frame_widgets();
        return std::pair{w.at("half").rect, w.at("rail").rect};
    };
    const auto first = rects();
    EXPECT_FLOAT_EQ(first.first.height, 360.0f);
    const std::size_t shapes = ui.last_shapes().size();
    EXPECT_EQ(rects(), first);
    EXPECT_EQ(ui.last_shapes().size(), shapes);

    ui.set_window_size(1280, 500);  // the same scale, a lower screen
    EXPECT_FLOAT_EQ(rects().first.height, 250.0f);

    auto style = std::make_shared<gui::Style>(ui.context().style());
    style->spacing.slider_width = 180;
    ui.context().set_style(style);
    EXPECT_FLOAT_EQ(rects().second.width, 180.0f);
}

}  // namespace
}  // namespace vorn::ui

namespace vorn::ui {
namespace {

TEST(FontFamilies, GenericInstalledAndUnknownNames) {
    auto fonts = default_ui_fonts();
    EXPECT_EQ(resolve_font_family(*fonts, "", 400, false), "default");
    EXPECT_EQ(resolve_font_family(*fonts, "'Nowhere Sans', monospace", 400, false), "monospace");
    EXPECT_EQ(resolve_font_family(*fonts, "proportional, monospace", 400, false), "default");
    EXPECT_EQ(resolve_font_family(*fonts, "\"DejaVu Sans\"", 700, false), "os::dejavu sans");
    EXPECT_EQ(fonts->family("os::dejavu sans"), std::vector<std::string>{"os::dejavu sans::bu"});
    // fontconfig substitutes any name; a face of another family is not taken.
    EXPECT_EQ(resolve_font_family(*fonts, "Nowhere Sans", 400, false), "default");
}

// Assistive tools: the document of the screens on show while they listen, and their requests
// back as the widgets' own callbacks.
TEST(GameUiAccessibility, TheDocumentIsPublishedWhileActiveAndRequestsBecomeCallbacks) {
    *dom::a11y_active() = false;
    *dom::dom_thread_local() = {{"stale", {}, 0}};
    dom::pending_a11y_actions()->clear();
    GameUI ui;
    up::Widget ok = widget("button", "ok");
    ok.props.set("text", std::string("OK"));
    up::Widget name = widget("textInput", "name");
    show_tree(ui, "menu", widget("vertical", "root", {}, {ok, name}));
    ui.show_screen("menu");
    frame(ui, 1.0);
    ASSERT_EQ(dom::dom_thread_local()->size(), 1u);
    EXPECT_EQ(dom::dom_thread_local()->front().screen, "stale");  // inactive: left as it was

    *dom::a11y_active() = true;
    dom::pending_a11y_actions()->push_back({"ok", "menu", dom::A11yActionRequest::Kind::Click, {}});
    dom::pending_a11y_actions()->push_back(
        {"name", "menu", dom::A11yActionRequest::Kind::SetValue, std::string("Ada")});
    dom::pending_a11y_actions()->push_back({"ok", "menu", dom::A11yActionRequest::Kind::Focus, {}});
    const Frame f = frame(ui, 1.1);
    ASSERT_EQ(dom::dom_thread_local()->size(), 1u);
    EXPECT_EQ(dom::dom_thread_local()->front().screen, "menu");
    EXPECT_TRUE(dom::pending_a11y_actions()->empty());
    ASSERT_EQ(f.output.callbacks.size(), 2u);  // a focus request reaches no script
    EXPECT_EQ(f.output.callbacks[0].callback_id, "ok");
    EXPECT_EQ(f.output.callbacks[0].kind, 0);
    EXPECT_EQ(f.output.callbacks[1].callback_id, "name");
    EXPECT_EQ(f.output.callbacks[1].kind, 2);
    EXPECT_EQ(payload_debug(f.output.callbacks[1].value), "Some(String(Ada))");
    *dom::a11y_active() = false;
    dom::dom_thread_local()->clear();
}

// A panel's box is painted from any one of the keys a box is made of, and from no other key.
TEST(GameUiBoxPaint, APanelPaintsItsBoxFromAnyOneOfItsKeysAndFromNoOther) {
    up::ShadowDef shadow;
    shadow.offset = {2, 2};
    shadow.blur = 4;
    struct Case {
        const char* key;
        up::StyleValue value;
        bool paints;
    };
    const Case cases[] = {
        {"background", colour("#ff0000"), true},
        {"backgroundColor", colour("#ff0000"), true},
        {"borderWidth", 2.0f, true},
        {"border", std::string("2px solid #ffffff"), true},
        {"boxShadow", std::string("2px 2px 4px #000000"), true},
        {"shadow", shadow, true},
        {"color", colour("#ff0000"), false},
        {"flexGrow", 1.0f, false},
    };
    auto shapes_of = [](const up::StyleProps& style) {
        GameUI ui;
        ui.set_window_size(640, 480);
        up::StyleProps sized = style;
        sized.emplace("width", 100.0f);
        sized.emplace("height", 50.0f);
        show_tree(ui, "s", widget("panel", "p", sized));
        frame(ui, 1.0);
        return ui.last_shapes().size();
    };
    const std::size_t bare = shapes_of({});
    for (const Case& c : cases)
        EXPECT_EQ(shapes_of({{c.key, c.value}}) > bare, c.paints) << c.key;
}

// Hands out the slot freed last, as a heap's free list does, so a tree made after another was
// freed lands where that one lay.
struct SlotPool {
    static constexpr std::size_t slot_size = 16384;
    alignas(std::max_align_t) std::byte slots[4][slot_size];
    std::vector<std::size_t> free{3, 2, 1, 0};
};

template <class T>
struct SlotAllocator {
    using value_type = T;
    SlotPool* pool;
    explicit SlotAllocator(SlotPool* p) : pool(p) {}
    template <class U>
    SlotAllocator(const SlotAllocator<U>& other) : pool(other.pool) {}
    T* allocate(std::size_t n) {
        if (n * sizeof(T) > SlotPool::slot_size || pool->free.empty()) throw std::bad_alloc();
        const std::size_t slot = pool->free.back();
        pool->free.pop_back();
        return reinterpret_cast<T*>(pool->slots[slot]);
    }
    void deallocate(T* p, std::size_t) {
        const auto offset = reinterpret_cast<std::byte*>(p) - &pool->slots[0][0];
        pool->free.push_back(std::size_t(offset) / SlotPool::slot_size);
    }
    template <class U>
    bool operator==(const SlotAllocator<U>& other) const {
        return pool == other.pool;
    }
};

// The renderer keeps a tree's cascaded styles by the addresses of its widgets: a tree replaced
// before it was drawn again, and a newer one made where it lay, must still be styled afresh.
TEST(GameUiScreenCaches, ANewTreeMadeWhereADrawnOneWasFreedIsStyledAfresh) {
    auto pool = std::make_unique<SlotPool>();  // outlives the UI, which may hold its trees
    GameUI ui;
    ui.set_window_size(1280, 720);
    auto tree_of = [&](const char* fill) {
        auto tree =
            std::allocate_shared<up::WidgetTree>(SlotAllocator<up::WidgetTree>(pool.get()));
        tree->root = widget("panel", "box",
                            {{"width", 100.0f}, {"height", 50.0f}, {"background", colour(fill)}});
        return tree;
    };
    ui.register_screen("s", tree_of("#ff0000"), std::nullopt);
    frame(ui, 1.0);
    const gui::Rect box = ui.last_frame_widgets().at("box").rect;
    EXPECT_EQ(fill_at(ui, box), gui::Color32::from_unmultiplied(255, 0, 0, 255));

    ui.update_screen("s", tree_of("#00ff00"));  // the red tree is let go, never drawn over
    ui.update_screen("s", tree_of("#0000ff"));
    frame(ui, 1.1);
    EXPECT_EQ(fill_at(ui, box), gui::Color32::from_unmultiplied(0, 0, 255, 255));
}

}  // namespace
}  // namespace vorn::ui
