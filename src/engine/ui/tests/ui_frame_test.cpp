// When the script UI is rebuilt and when its last output is drawn again, what a built frame
// publishes, and the logs of frames that needed several passes or lost most of their shapes.

#include "vorn_engine/ui_frame.hpp"

#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/ui_commands.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_ui/game_ui.hpp>

#include <gtest/gtest.h>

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

// The window learns from each built frame whether the pointer is on a resize grip.
TEST(UiFrame, AResizeGripUnderThePointerAsksForTheResizeCursor) {
    UIResource ui;
    auto tree = std::make_shared<ui_protocol::WidgetTree>();
    tree->root.widget_type = ui_protocol::WidgetKind::from_type_string("area");
    tree->root.id = "bag";
    tree->root.inline_style.set("width", 200.0f);
    tree->root.inline_style.set("height", 100.0f);
    tree->root.props.set("pos", std::array<float, 2>{100, 100});
    tree->root.props.set("resizable", true);
    scripting::UiCommand c;
    c.kind = scripting::UiCommandKind::RegisterScreen;
    c.target = "bag";
    c.tree = tree;
    apply_ui_commands(ui, {c});
    ui.target_width = 1280;
    ui.target_height = 720;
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

}  // namespace
}  // namespace vorn::engine
