// When the script UI is rebuilt and when its last output is drawn again, what a built frame
// publishes, and the logs of frames that needed several passes or lost most of their shapes.

#include "vorn_engine/ui_frame.hpp"

#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/ui_commands.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/ui/ui_bindings.hpp>
#include <vorn_ui/game_ui.hpp>

#include <gtest/gtest.h>
#include <gui/dock.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

TEST(UiFrame, RebuildsOnlyWhenSomethingChanged) {
    // An idle UI that built before, is not due and asks for no repaint.
    const UiRebuildInputs idle{
        .built_before = true, .now = 10, .next_repaint = 20, .repaint_after = 0.5};
    struct Case {
        const char* name;
        UiRebuildInputs in;
        bool rebuild;
    };
    auto with = [&](auto change) {
        UiRebuildInputs in = idle;
        change(in);
        return in;
    };
    const Case cases[] = {
        {"idle", idle, false},
        {"pointer moves alone", with([](auto& in) { in.pointer_moved = true; }), false},
        {"pointer moves while a widget is held",
         with([](auto& in) { in.pointer_moved = in.interacting = true; }), true},
        {"held without a move", with([](auto& in) { in.interacting = true; }), false},
        {"a widget is hovered", with([](auto& in) { in.hovered = true; }), true},
        {"a key or a click", with([](auto& in) { in.input_besides_pointer_moves = true; }), true},
        {"dirty", with([](auto& in) { in.dirty = true; }), true},
        {"an image arrived", with([](auto& in) { in.image_arrived = true; }), true},
        {"the cursor changed", with([](auto& in) { in.cursor_changed = true; }), true},
        {"repaint due", with([](auto& in) { in.now = 20; }), true},
        {"due but never built", with([](auto& in) { in.now = 20, in.built_before = false; }),
         false},
        {"a repaint asked at once", with([](auto& in) { in.repaint_after = 0; }), true},
        {"no repaint asked", with([](auto& in) { in.repaint_after = kNever; }), false},
        {"first frame with no request",
         with([](auto& in) { in.built_before = false, in.repaint_after = kNever; }), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui_needs_rebuild(c.in), c.rebuild) << c.name;
}

TEST(UiFrame, ManyPassesAndCollapsedShapeCountsAreLogged) {
    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) { lines.push_back(entry.message); });
    std::uint64_t previous = 45;
    log_ui_frame(1, false, 22, previous);
    EXPECT_EQ(previous, 22u);
    log_ui_frame(8, true, 3, previous);
    previous = 39;
    log_ui_frame(1, false, 0, previous);  // below 40 before: no dip
    log::set_log_listener(nullptr);
    const std::vector<std::string> expected = {
        "[ui-dip] painted shapes collapsed 45 -> 22 (passes=1) — candidate flicker frame",
        "[ui-relayout] passes=8 shapes=3 UNCONVERGED-painted-partial",  // 22 was below 40
    };
    EXPECT_EQ(lines, expected);
}

TEST(UiFrame, AnIdleFrameDrawsTheLastOutputAgain) {
    UIResource ui;
    auto tree = std::make_shared<ui_protocol::WidgetTree>();
    tree->root.widget_type = ui_protocol::WidgetKind::from_type_string("panel");
    scripting::UiCommand c;
    c.kind = scripting::UiCommandKind::RegisterScreen;
    c.target = "hud";
    c.tree = tree;
    apply_ui_commands(ui, {c});
    scripting::UiCommand show;
    show.kind = scripting::UiCommandKind::ShowScreen;
    show.target = "hud";
    apply_ui_commands(ui, {show});

    UiRenderData data;
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.0, &data);
    EXPECT_TRUE(data.ready && data.fresh);
    EXPECT_EQ(data.built, 1u);
    EXPECT_EQ(data.timing_tag, 1u);
    ASSERT_TRUE(data.output_a && data.output_b);
    EXPECT_NE(data.output_a, data.output_b) << "two copies";
    const auto first = data.output_a;

    // Nothing changed and the still panel asks for no repaint: the same output is drawn again.
    ASSERT_NE(ui.game_ui->repaint_after(), 0);
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.1, &data);
    EXPECT_TRUE(data.ready);
    EXPECT_FALSE(data.fresh);
    EXPECT_EQ(data.reused, 1u);
    EXPECT_EQ(data.output_a, first);

    // Pointer moves alone over an idle UI keep it idle; only the last move is kept.
    for (float x : {5.0f, 6.0f, 7.0f}) {
        GuiInputEvent move;
        move.kind = GuiInputEvent::Kind::PointerMoved;
        move.x = x;
        ui.input_queue.push_back(move);
    }
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.2, &data);
    EXPECT_FALSE(data.fresh);
    ASSERT_EQ(ui.input_queue.size(), 1u);
    EXPECT_EQ(ui.input_queue[0].x, 7.0f);

    // A key is input the UI must see.
    GuiInputEvent key;
    key.kind = GuiInputEvent::Kind::Key;
    key.key = "A";
    key.pressed = true;
    ui.input_queue.push_back(key);
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.3, &data);
    EXPECT_TRUE(data.fresh);
    EXPECT_EQ(data.built, 2u);
    EXPECT_TRUE(ui.input_queue.empty());

    // So is a new output size.
    ui.target_width = 640;
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.4, &data);
    EXPECT_TRUE(data.fresh);

    clear_ui_render_data(data);
    EXPECT_FALSE(data.ready || data.fresh || data.output_a || data.output_b);
    EXPECT_EQ(data.timing_tag, 0u);
}

// A built frame leaves what the script API reads: widget rectangles, the places of areas, the
// surface in points, responses (a toggle's boolean as a number) and the focused widget.
TEST(UiFrame, ABuiltFramePublishesItsLayoutAreasAndResponses) {
    UIResource ui;
    auto show = [&](const std::string& name, ui_protocol::Widget root) {
        auto tree = std::make_shared<ui_protocol::WidgetTree>();
        tree->root = std::move(root);
        scripting::UiCommand add;
        add.kind = scripting::UiCommandKind::RegisterScreen;
        add.target = name;
        add.tree = tree;
        scripting::UiCommand visible;
        visible.kind = scripting::UiCommandKind::ShowScreen;
        visible.target = name;
        apply_ui_commands(ui, {add, visible});
    };
    auto widget = [](const char* type, const char* id) {
        ui_protocol::Widget w;
        w.widget_type = ui_protocol::WidgetKind::from_type_string(type);
        w.id = id;
        return w;
    };
    ui_protocol::Widget panel = widget("panel", "hud-root");
    ui_protocol::Widget ok = widget("button", "ok");
    ok.props.set("text", std::string("OK"));
    panel.children.push_back(ok);
    show("hud", panel);
    ui_protocol::Widget area = widget("area", "palette");
    ui_protocol::Widget title = widget("label", "palette-title");
    title.props.set("text", std::string("Palette"));
    area.children.push_back(title);
    show("tools", area);
    ui_protocol::Widget dock = widget("dockArea", "D");
    dock.children.push_back(widget("dockPanel", "scene"));
    show("docks", dock);
    ui.target_width = 640;
    ui.target_height = 360;

    UiRenderData data;
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.0, &data);
    ASSERT_TRUE(data.fresh);
    const scripting::ui::UiSnapshots published = scripting::ui::ui_snapshots();
    const float ppp = ui.game_ui->pixels_per_point();
    EXPECT_FLOAT_EQ(published.surface_size[0], 640 / ppp);
    EXPECT_FLOAT_EQ(published.surface_size[1], 360 / ppp);
    ASSERT_TRUE(published.layout.contains("ok"));
    const auto& rect = published.layout.at("ok").rect;
    EXPECT_GT(rect[2], rect[0]);
    EXPECT_GT(rect[3], rect[1]);
    const gui::Rect drawn = ui.game_ui->last_frame_widgets().at("ok").rect;
    EXPECT_EQ(rect, (std::array<float, 4>{drawn.x, drawn.y, drawn.x + drawn.width,
                                          drawn.y + drawn.height}));
    ASSERT_TRUE(published.area_positions.contains("palette"));
    ASSERT_TRUE(published.area_sizes.contains("palette"));
    EXPECT_GT(published.area_sizes.at("palette")[0], 0.0f);
    EXPECT_FALSE(published.area_positions.contains("ok")) << "a button is no area";
    ASSERT_TRUE(published.responses.contains("ok"));
    EXPECT_FALSE(published.responses.at("ok").clicked);
    EXPECT_FALSE(published.focused_widget);
    // Each dock area drawn, by its id, as the document scripts hand back to restore it.
    ASSERT_EQ(published.dock_layouts.size(), 1u);
    auto docked = gui::read_dock_layout(published.dock_layouts.at("D"));
    ASSERT_TRUE(docked.ok()) << docked.error();
    EXPECT_EQ(docked->all_tabs(), (std::vector<std::string>{"scene"}));
}

TEST(UiFrame, BackdropBlursSetTheRenderersFilterAndItsRadius) {
    struct Case {
        const char* filter;
        float radius;
    };
    const Case cases[] = {{"blur(4px)", 4},
                          {"blur(2.5px)", 2.5f},
                          {" blur(12px) ", 12},
                          {"blur(0px)", 0},
                          {"blur(-3px)", 0},
                          {"blur(4)", 0},
                          {"blur(px)", 0},
                          {"sepia(4px)", 0},
                          {"blur(4px) x", 0},
                          {"blur(nanpx)", 0},
                          {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(backdrop_blur_radius(c.filter), c.radius) << c.filter;

    UIResource ui;
    auto blurred = [](const char* id, const char* filter) {
        ui_protocol::Widget w;
        w.widget_type = ui_protocol::WidgetKind::from_type_string("panel");
        w.id = id;
        w.inline_style.set("backdropFilter", std::string(filter));
        return w;
    };
    ui_protocol::Widget root = blurred("glass", "blur(4px)");
    root.children.push_back(blurred("frost", "blur(12px)"));
    root.children.push_back(blurred("clear", "blur(0px)"));
    auto tree = std::make_shared<ui_protocol::WidgetTree>();
    tree->root = root;
    scripting::UiCommand add;
    add.kind = scripting::UiCommandKind::RegisterScreen;
    add.target = "hud";
    add.tree = tree;
    apply_ui_commands(ui, {add});
    EXPECT_EQ(backdrop_blur_report(game_ui_of(ui)), 12.0f);

    RendererState state;
    apply_backdrop_filter(state, 12);
    EXPECT_TRUE(state.backdrop_filter_enabled);
    EXPECT_TRUE(post_processing_active(state.post_process)) << "the chain's targets are needed";
    PostProcessEffect* effect = find_post_process_effect(state.post_process, "backdrop_filter");
    ASSERT_NE(effect, nullptr);
    EXPECT_FALSE(effect->enabled) << "not part of the view's own chain";
    EXPECT_FALSE(effect->scene_layer);
    EXPECT_EQ(effect->priority, 100u);
    using Params = std::vector<PostProcessParam>;
    EXPECT_EQ(effect->params, (Params{{"radius", 12.0f}, {"sigma", 0.0f}}));
    apply_backdrop_filter(state, 90);  // its radius stops at 64
    EXPECT_EQ(state.post_process.effects.size(), 1u);
    EXPECT_EQ(effect->params[0].value[0], 64.0f);
    apply_backdrop_filter(state, 0);
    EXPECT_FALSE(state.backdrop_filter_enabled);
    EXPECT_FALSE(state.post_process.backdrop_active);
    EXPECT_EQ(effect->params[0].value[0], 64.0f) << "the effect stays as it was";
}

// Registers the screen "bag": a resizable 200 x 100 area root "bag" with `props`, in a
// 1280 x 720 target.
void register_bag(UIResource& ui,
                  std::vector<std::pair<std::string, ui_protocol::WidgetPropValue>> props) {
    auto tree = std::make_shared<ui_protocol::WidgetTree>();
    tree->root.widget_type = ui_protocol::WidgetKind::from_type_string("area");
    tree->root.id = "bag";
    tree->root.inline_style.set("width", 200.0f);
    tree->root.inline_style.set("height", 100.0f);
    tree->root.props.set("resizable", true);
    for (auto& [key, value] : props)
        tree->root.props.set(key, std::move(value));
    scripting::UiCommand c;
    c.kind = scripting::UiCommandKind::RegisterScreen;
    c.target = "bag";
    c.tree = tree;
    apply_ui_commands(ui, {c});
    ui.target_width = 1280;
    ui.target_height = 720;
}

// The window learns from each built frame whether the pointer is on a resize grip.
// Without a renderer a capture can never be drawn: it is dropped with its handle named, not
// kept waiting.
TEST(UiFrame, WindowCapturesWithoutARendererAreDroppedAndNamed) {
    UIResource ui;
    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == "WARN") lines.push_back(entry.message);
    });
    bool stored = false;
    capture_ui_windows(ui, nullptr, {{"hud", "win", "__capture_uiwin_7", 600, 400}},
                       [&](const std::string&, std::vector<std::uint8_t>) { stored = true; });
    log::set_log_listener(nullptr);
    EXPECT_FALSE(stored);
    EXPECT_EQ(lines, std::vector<std::string>{"[ui_window_capture] no renderer to draw "
                                              "'__capture_uiwin_7': the capture is dropped"});
}

TEST(UiFrame, AResizeGripUnderThePointerAsksForTheResizeCursor) {
    UIResource ui;
    register_bag(ui, {{"pos", std::array<float, 2>{100, 100}}});
    UiRenderData data;
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.0, &data);
    EXPECT_FALSE(ui.resize_cursor);
    ui_pointer_move(ui, 292, 192);
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.1, &data);
    EXPECT_TRUE(ui.resize_cursor);
    ui_pointer_move(ui, 600, 600);
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.2, &data);
    EXPECT_FALSE(ui.resize_cursor);
}

// Over a viewport widget the pointer is the game's; elsewhere an interactive widget under a free
// pointer keeps the input from the game, and a focused widget keeps it everywhere.
TEST(UiFrame, OverAViewportThePointerBelongsToTheGame) {
    UIResource ui;
    auto tree = std::make_shared<ui_protocol::WidgetTree>();
    tree->root.widget_type = ui_protocol::WidgetKind::from_type_string("vertical");
    tree->root.id = "root";
    ui_protocol::Widget game;
    game.widget_type = ui_protocol::WidgetKind::from_type_string("viewport");
    game.id = "game";
    game.inline_style.set("width", 200.0f);
    game.inline_style.set("height", 120.0f);
    ui_protocol::Widget ok;
    ok.widget_type = ui_protocol::WidgetKind::from_type_string("button");
    ok.id = "ok";
    ok.props.set("text", std::string("OK"));
    ok.inline_style.set("width", 100.0f);
    ok.inline_style.set("height", 40.0f);
    tree->root.children = {game, ok};
    scripting::UiCommand add;
    add.kind = scripting::UiCommandKind::RegisterScreen;
    add.target = "hud";
    add.tree = tree;
    apply_ui_commands(ui, {add});
    ui.target_width = 640;
    ui.target_height = 360;
    double now = 1.0;
    UiRenderData data;
    const auto frame = [&] { (void)prepare_ui_frame(ui, nullptr, nullptr, now += 0.1, &data); };
    frame();
    const float ppp = ui.game_ui->pixels_per_point();
    const gui::Vec2 on_game = ui.game_ui->last_frame_widgets().at("game").rect.center() * ppp;
    const gui::Vec2 on_ok = ui.game_ui->last_frame_widgets().at("ok").rect.center() * ppp;

    ui_pointer_move(ui, on_ok.x, on_ok.y);
    frame();
    EXPECT_TRUE(ui_captures_input(ui, false));
    EXPECT_FALSE(ui_captures_input(ui, true)) << "a button held from elsewhere";
    ui_pointer_move(ui, on_game.x, on_game.y);
    frame();
    EXPECT_FALSE(ui_captures_input(ui, false));

    // A click gives the button the keyboard, which keeps the input wherever the pointer goes.
    ui_pointer_move(ui, on_ok.x, on_ok.y);
    ui_pointer_button(ui, 0, true, on_ok.x, on_ok.y);
    frame();
    ui_pointer_button(ui, 0, false, on_ok.x, on_ok.y);
    frame();
    ASSERT_EQ(ui.game_ui->lua_ui().focused_widget(), std::optional<std::string>("ok"));
    ui_pointer_move(ui, on_game.x, on_game.y);
    frame();
    EXPECT_TRUE(ui_captures_input(ui, false));
}

TEST(UiFrame, ScriptRequestsForAreasAndScrollAreasReachTheRendererOnce) {
    UIResource ui;
    register_bag(ui, {{"movable", true}});
    auto command = [](scripting::UiCommandKind kind, std::string target,
                      std::optional<nlohmann::json> value = std::nullopt) {
        scripting::UiCommand c;
        c.kind = kind;
        c.target = std::move(target);
        if (value) c.value = vorn::reflect::JsonValue(*value);
        return c;
    };
    UiRenderData data;
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.0, &data);
    apply_ui_commands(
        ui, {command(scripting::UiCommandKind::SetAreaPos, "bag", nlohmann::json{300, 50}),
             command(scripting::UiCommandKind::SetScrollPosition, "log", nlohmann::json{120}),
             command(scripting::UiCommandKind::BringAreaToFront, "elsewhere"),
             command(scripting::UiCommandKind::SetAreaSize, "bag", nlohmann::json{320, 180})});
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.1, &data);
    const ui::GameUI& game = game_ui_of(ui);
    const gui::Rect placed = game.last_frame_widgets().at("bag").rect;
    EXPECT_FLOAT_EQ(placed.x, 300);
    EXPECT_FLOAT_EQ(placed.y, 50);
    EXPECT_FLOAT_EQ(placed.width, 320);
    EXPECT_FLOAT_EQ(placed.height, 180);
    EXPECT_TRUE(ui.commands.pending_area_positions.empty());
    EXPECT_TRUE(ui.commands.pending_scroll_offsets.empty());
    EXPECT_TRUE(ui.commands.areas_to_front.empty());
    // A scroll area that is not drawn keeps its request for when it is.
    EXPECT_EQ(game.lua_ui().pending_scroll_offsets.at("log"), 120.0f);
    EXPECT_TRUE(game.lua_ui().areas.raise_requests.contains("elsewhere"));

    // A reset gives the area its declared size again.
    apply_ui_commands(ui, {command(scripting::UiCommandKind::ResetAreaSize, "bag")});
    (void)prepare_ui_frame(ui, nullptr, nullptr, 1.2, &data);
    EXPECT_FLOAT_EQ(game.last_frame_widgets().at("bag").rect.width, 200);
}

}  // namespace
}  // namespace vorn::engine
