// The windowed mode's event handling and tick, on SDL's dummy video driver (no display).

#include "windowed.hpp"

#include <vorn_log/crash.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>

#include <SDL.h>

#include <tuple>

#include <gtest/gtest.h>

// The windowed runs of this executable load the software Vulkan driver in-process, as the
// engine's child processes do: its leaks at exit are suppressed as for those (lsan.supp).
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its plain C name and reads one suppression per line; a
    // leak is dropped when its allocation stack matches one of the patterns.
    return "leak:libvulkan_lvp.so\nleak:libLLVM\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace vorn::native {
namespace {

using Frame = input::InputEvent;

// Brings up a real windowed app for each test and builds SDL events by hand. Most tests hand these
// to dispatch_event directly, so their outcome does not depend on SDL's queue; the accessibility
// and stop tests go through pump instead.
class WindowedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // SDL picks its video driver during SDL_Init, so the hint has to be set before it.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        auto runtime = engine::AsyncRuntime::build();
        ASSERT_TRUE(runtime.ok());
        runtime_ = std::move(runtime.value());
        app_.args.mcp_port = 0;
        // Deliberately below the smallest window size: bring-up raises 100x100 to 320x240, the
        // size the other tests reckon with.
        app_.args.window_width = 100;
        app_.args.window_height = 100;
        app_.runtime = runtime_->handle();
        // Cleared just before bring-up, so that the ring holds the records whose order the first
        // test checks.
        log::log_ring_clear();
        bring_up_window(app_);
        ASSERT_TRUE(app_.world);
        id_ = SDL_GetWindowID(app_.window);
    }
    // GoogleTest also runs this after a failed assertion in SetUp, so the window may still be
    // null. Members are destroyed only after TearDown, so the world is reset by hand to go before
    // the window and SDL.
    void TearDown() override {
        app_.world.reset();
        if (app_.window != nullptr) SDL_DestroyWindow(app_.window);
        SDL_Quit();
    }
    engine::InputResource& input() { return *engine::get_input_resource_mut(*app_.world); }
    void send(SDL_Event event) { dispatch_event(app_, event); }
    SDL_Event window_event(SDL_WindowEventID what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id_;
        e.window.event = what;
        return e;
    }
    SDL_Event button(std::uint32_t type, std::uint8_t which, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = id_;
        e.button.button = which;
        e.button.x = x;
        e.button.y = y;
        return e;
    }
    // Finger positions are fractions of the window, from 0 to 1, unlike the pixel positions of the
    // mouse events.
    SDL_Event finger(std::uint32_t type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        return e;
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& e : input().frame_events)
            out.push_back(input::kind_name(e));
        return out;
    }

    // Declared before app_ and so destroyed after it, because app_ holds a handle taken from this
    // runtime.
    std::unique_ptr<engine::AsyncRuntime> runtime_;
    WindowedApp app_;
    std::uint32_t id_ = 0;
};

TEST_F(WindowedTest, BringUpClampsTheSizeAndOrdersItsRecords) {
    EXPECT_EQ(app_.width, 320u);
    EXPECT_EQ(app_.height, 240u);
    std::vector<std::string> messages;
    for (const auto& e : log::log_ring_snapshot())
        messages.push_back(e.message);
    // A missing text gives messages.size(), which is larger than the index of any record. A
    // comparison therefore fails when its left side is missing, and the last record is compared
    // with the size itself.
    auto at = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) - messages.begin();
    };
    EXPECT_LT(at("Window size: 320x240"), at("Creating renderer..."));
    EXPECT_LT(at("Renderer created successfully"), at("Creating app..."));
    EXPECT_LT(at("Creating app..."), at("UI added to ECS world"));
    EXPECT_LT(at("UI added to ECS world"), static_cast<long>(messages.size()));
    // No camera, select, session or offline: the world keeps the default configuration it
    // was built with, and the live-session client gets no runtime.
    auto* init = app_.world->resource<engine::WorldInitConfigResource>();
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->config.bootstrap_phase, engine::BootstrapPhase::Idle);
    auto* client = app_.world->resource<engine::SpacetimeClientResource>();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->runtime, nullptr);
    // A second resume changes nothing.
    SDL_Window* window = app_.window;
    bring_up_window(app_);
    EXPECT_EQ(app_.window, window);
}

TEST_F(WindowedTest, MinimiseAndFocus) {
    send(window_event(SDL_WINDOWEVENT_MINIMIZED));
    EXPECT_TRUE(app_.minimized);
    // Minimising sets the flag only; the last size is kept for the restored window.
    EXPECT_EQ(app_.width, 320u);
    send(window_event(SDL_WINDOWEVENT_RESTORED));
    EXPECT_FALSE(app_.minimized);

    // No focus event is sent first, so the window has to count as focused from bring-up.
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1));
    EXPECT_TRUE(app_.pressed_while_focused);
    send(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    EXPECT_FALSE(app_.focused);
    // Losing focus forgets the press, so pointer lock needs a new press after the focus returns.
    EXPECT_FALSE(app_.pressed_while_focused);
}

TEST_F(WindowedTest, ButtonsWheelAndKeys) {
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 20));
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 10, 20));
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 10, 20));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = id_;
    // Only the precise field is set and the integer y stays 0, so the 24 expected below comes from
    // this one step.
    wheel.wheel.preciseY = 1.0f;
    send(wheel);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = id_;
    key.key.keysym.scancode = SDL_SCANCODE_A;
    send(key);
    key.key.keysym.scancode = static_cast<SDL_Scancode>(300);  // no physical code
    send(key);

    // The world numbers buttons 0 left, 1 right, 2 middle; the side button moves the cursor only.
    std::vector<input::MouseButton> buttons;
    for (const auto& e : input().frame_events)
        if (auto* down = std::get_if<Frame::MouseDown>(&e.event)) buttons.push_back(down->button);
    EXPECT_EQ(buttons, (std::vector<input::MouseButton>{input::MouseButton::Right,
                                                        input::MouseButton::Middle}));
    EXPECT_TRUE(input().mouse_buttons[1] && input().mouse_buttons[2]);
    EXPECT_FLOAT_EQ(input().scroll_delta, 24.0f);
    // The key with scancode 300 was sent last, so finding KeyA at the end shows that it left no
    // event behind.
    auto* last = std::get_if<Frame::KeyDown>(&input().frame_events.back().event);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->code, "KeyA");
}

TEST_F(WindowedTest, TouchMovesCoalesceUntilTheTouchEnds) {
    send(finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f));
    send(finger(SDL_FINGERMOTION, 5, 0.1f, 0.1f));
    send(finger(SDL_FINGERMOTION, 5, 0.25f, 0.5f));
    // Both motions belong to finger 5, so the second replaces the first instead of adding an
    // entry.
    EXPECT_EQ(app_.pending_touches.size(), 1u);
    // Removes what the touch has recorded so far, so the front event below is the one released by
    // the finger going up.
    input().frame_events.clear();
    // The waiting move has to be delivered before the up, or the touch would end at an outdated
    // position.
    send(finger(SDL_FINGERUP, 5, 0.25f, 0.5f));
    std::vector<std::string> touch_kinds;
    for (const std::string& k : kinds())
        if (k == "touch.move" || k == "touch.up") touch_kinds.push_back(k);
    EXPECT_EQ(touch_kinds, (std::vector<std::string>{"touch.move", "touch.up"}));
    auto* moved = std::get_if<Frame::TouchMove>(&input().frame_events.front().event);
    ASSERT_NE(moved, nullptr);
    // The first motion would have given 0.1 of 320, which is 32, so 80 shows that the latest
    // position won.
    EXPECT_FLOAT_EQ(moved->x, 80.0f);  // 0.25 of 320
}

TEST_F(WindowedTest, PointerLockNeedsAPressWhileFocused) {
    // Set once for both ticks: the refused request has to stay pending so that the tick after the
    // press can grant it.
    input().pointer_lock_requested = true;
    tick(app_);
    EXPECT_FALSE(engine::pointer_lock_active(*app_.world));
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1));
    tick(app_);
    EXPECT_TRUE(engine::pointer_lock_active(*app_.world));
    EXPECT_EQ(app_.cursor_lock_state, LockState::Locked);
    EXPECT_EQ(app_.cursor_hidden, true);
}

TEST_F(WindowedTest, AccessibilityRequestsTravelThroughTheEventLoop) {
    *dom::a11y_active() = false;
    // The element tree, the active flag and the pending actions live outside the fixture, so what
    // other tests left there is reset first.
    dom::dom_thread_local()->clear();
    dom::pending_a11y_actions()->clear();
    post_accessibility_event(
        {AccessibilityEvent::Kind::InitialTreeRequested, ClientAction::Other, 0, {}});
    EXPECT_EQ(app_.accessibility_adapter->updates_sent(), 0u);  // nothing until the pump
    // False means that the loop goes on; the stop test below gets true.
    EXPECT_FALSE(pump(app_));
    EXPECT_TRUE(*dom::a11y_active());
    EXPECT_EQ(app_.accessibility_adapter->updates_sent(), 1u);

    dom::DomElement ok;
    ok.id = "ok";
    ok.tag = "button";
    ok.text = "OK";
    ok.interactive = true;
    *dom::dom_thread_local() = {{"menu", ok, 0}};
    app_.accessibility_adapter->update_if_active();
    // The request names its target by number, and the pump turns this 1 into the id of the only
    // element placed in the tree above.
    post_accessibility_event(
        {AccessibilityEvent::Kind::ActionRequested, ClientAction::Click, 1, {}});
    // Posted in the same batch as the click: events are handled in order, so the click is still
    // recorded before accessibility is switched off.
    post_accessibility_event({AccessibilityEvent::Kind::Deactivated, ClientAction::Other, 0, {}});
    EXPECT_FALSE(pump(app_));
    ASSERT_EQ(dom::pending_a11y_actions()->size(), 1u);
    EXPECT_EQ((*dom::pending_a11y_actions())[0].element_id, "ok");
    EXPECT_FALSE(*dom::a11y_active());
    post_accessibility_event(
        {AccessibilityEvent::Kind::InitialTreeRequested, ClientAction::Other, 0, {}});
    drop_pending_accessibility_events();  // never dispatched, and must not leak
    // Dispatching the dropped request would have set this flag, as the first pump did.
    EXPECT_FALSE(*dom::a11y_active());
    // The list outlives this test, so the recorded click must not reach the next one.
    dom::pending_a11y_actions()->clear();
}

TEST_F(WindowedTest, CloseRequestEndsTheLoopWithItsReason) {
    send(window_event(SDL_WINDOWEVENT_CLOSE));
    EXPECT_TRUE(app_.exit_requested);
    EXPECT_EQ(log::shutdown_reason(), "window close requested");
}

TEST_F(WindowedTest, StopRequestEndsTheLoopAtTheNextPump) {
    // Without a request the pump lets the loop continue, so the true below is due to the posted
    // stop alone.
    EXPECT_FALSE(pump(app_));
    engine::post_stop_request("trusted request");
    EXPECT_TRUE(pump(app_));
    EXPECT_EQ(log::log_ring_snapshot().back().message, "Stopping: trusted request");
}

TEST(WindowPlacementAndPacing, WindowFitsTheUsableAreaAndTheLoopWaitsOutTheFrame) {
    // The window shrinks by the smaller of the two ratios, never grows, and is centred in the
    // area. In the fourth case 690/1440 is less than 1280/2560, so the width is 2560 * 690 / 1440
    // = 1226 after truncation, and x is 100 + (1280 - 1226) / 2 = 127.
    struct Case {
        int width, height, area_x, area_y, area_width, area_height;
        WindowPlacement expected;
    } cases[] = {
        {2560, 1440, 0, 0, 1280, 720, {0, 0, 1280, 720}},     // halved, aspect kept
        {2560, 1440, 0, 0, 1280, 1024, {0, 152, 1280, 720}},  // width decides, centred vertically
        {800, 600, 0, 0, 1920, 1080, {560, 240, 800, 600}},   // fits: centred as asked
        {2560, 1440, 100, 30, 1280, 690, {127, 30, 1226, 690}},  // a panel takes the top 30 rows
        {800, 600, 0, 0, 0, 0, {0, 0, 800, 600}},                // no usable area known
    };
    for (const Case& c : cases) {
        WindowPlacement got =
            fit_window(c.width, c.height, c.area_x, c.area_y, c.area_width, c.area_height);
        EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height),
                  std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
            << c.width << "x" << c.height << " in " << c.area_width << "x" << c.area_height;
    }

    using std::chrono::milliseconds;
    // A display that reports a rate of 0 is paced as 60 Hz, which also avoids a division by zero.
    EXPECT_EQ(frame_interval(0), frame_interval(60));
    EXPECT_LT(frame_interval(144), frame_interval(60));
    const auto interval = frame_interval(60);
    const double interval_ms = std::chrono::duration<double, std::milli>(interval).count();
    EXPECT_NEAR(interval_ms, 16.667, 0.01);
    EXPECT_EQ(frame_wait(interval, Clock::duration::zero()),
              interval);  // presentation did not wait
    // Time already spent counts towards the frame: 16.667 ms less 10 ms leaves about 6.667 ms to
    // wait.
    EXPECT_EQ(frame_wait(interval, milliseconds(10)), interval - milliseconds(10));
    // 17 ms is longer than the interval, so the wait stops at zero instead of becoming negative.
    EXPECT_EQ(frame_wait(interval, milliseconds(17)),
              Clock::duration::zero());  // a blocking present
}

}  // namespace
}  // namespace vorn::native
