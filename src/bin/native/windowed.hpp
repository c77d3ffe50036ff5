#pragma once
// The windowed mode's state and steps, shared by the loop and its tests.

#include "accessibility.hpp"
#include "args.hpp"
#include "modes.hpp"

#include <vorn_engine/async_runtime.hpp>
#include <vorn_engine/av_pump.hpp>
#include <vorn_engine/ecs_world.hpp>
#include <vorn_engine/input.hpp>
#include <vorn_engine/mcp_http.hpp>
#include <vorn_engine/renderer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace vorn::native {

using Clock = std::chrono::steady_clock;

enum class LockState : std::uint8_t { Unlocked = 0, Locked = 1, Unknown = 2 };

struct PendingTouch {
    std::uint64_t id;
    float x, y, pressure;
};

struct WindowedApp {
    Args args;
    CaptureStep capture;
    std::shared_ptr<engine::AsyncRuntimeHandle> runtime;
    std::vector<PendingTouch> pending_touches;
    std::unique_ptr<engine::EcsWorld> world;
    Clock::time_point last_tick = Clock::now();
    engine::LiveStreamSlot live_stream = engine::new_live_stream_slot();
    SDL_Window* window = nullptr;
    float cursor_x = 0, cursor_y = 0;
    std::uint32_t width = 2560, height = 1440;
    float raw_motion_x = 0, raw_motion_y = 0;
    std::shared_ptr<engine::InjectedInputQueue> injected_input;
    std::shared_ptr<engine::Renderer> renderer;
    std::optional<AccessibilityAdapter> accessibility_adapter;
    bool cursor_pending = false;
    float pending_cursor[2] = {0, 0};
    bool minimized = false;
    bool pressed_while_focused = false;
    bool focused = true;
    std::optional<bool> cursor_hidden;  // unknown until bring-up
    bool resize_cursor = false;         // the diagonal resize cursor is shown
    LockState cursor_lock_state = LockState::Unknown;

    Clock::duration frame_interval = std::chrono::microseconds(16'667);
    std::uint32_t tick_count = 0;
    bool camera_applied = false;
    bool max_ticks_reported = false;
    engine::AvState av_state;
    bool brought_up = false;
    bool exit_requested = false;
    std::optional<std::string> fatal_error;  // the bring-up failed; the loop ends with it
    std::uint16_t modifiers = 0;             // the window library's modifier bits
};

// What the accessibility adapter asks of the application. Requests may come from the
// accessibility client's own threads, so they travel as events through the event loop.
struct AccessibilityEvent {
    enum class Kind { InitialTreeRequested, ActionRequested, Deactivated };
    Kind kind = Kind::InitialTreeRequested;
    ClientAction action = ClientAction::Other;
    std::uint64_t target = 0;
    ActionData data;
};
// The event-loop proxy: queues the request for dispatch_event on the main thread.
void post_accessibility_event(AccessibilityEvent event);
// Frees requests that were queued but never dispatched (the loop ended first).
void drop_pending_accessibility_events();

// ---- Placement and pacing ------------------------------------------------------------------

struct WindowPlacement {
    int x = 0, y = 0, width = 0, height = 0;
};
// The asked size scaled down (aspect kept) to fit the display's usable area, centred in it;
// the size as asked, centred, when it fits. An empty area leaves the size as asked at 0,0.
WindowPlacement fit_window(int width, int height, int area_x, int area_y, int area_width,
                           int area_height);

// The frame interval the loop holds: one refresh of the display, or 60 Hz when the display
// reports no rate. A presentation that waits for the display already takes that long, and
// the loop then adds no wait of its own.
Clock::duration frame_interval(int refresh_hz);
// How long to wait after a frame that took `spent`.
Clock::duration frame_wait(Clock::duration interval, Clock::duration spent);

// The first resume: window, accessibility adapter, renderer and the engine bring-up.
void bring_up_window(WindowedApp& app);
void dispatch_event(WindowedApp& app, const SDL_Event& event);
// One engine tick (needs the world).
void tick(WindowedApp& app);
// Pumps the waiting events; true when the loop is to end.
bool pump(WindowedApp& app);
void shut_down_for(WindowedApp& app, const std::string& reason, bool log_stopping);
// The message hook that coalesces mouse motion.
void install_coalescing_filter();

}  // namespace vorn::native
