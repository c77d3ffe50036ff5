// The windowed mode: SDL's event queue pumped without blocking, one engine tick per pass.

#include "windowed.hpp"
#include "accessibility.hpp"
#include "key_codes.hpp"
#include "modes.hpp"
#include "run.hpp"

#include <vorn_engine/agent_workspace.hpp>
#include <vorn_engine/av_pump.hpp>
#include <vorn_engine/live_session.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/script_ui.hpp>
#include <vorn_log/crash.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_log/log.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>

#include <SDL.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace vorn::native {
namespace {

// Written by the event filter, read and cleared by the tick.
struct PendingCursorCell {
    std::atomic<std::int64_t> position{0};  // x in the high, y in the low 32 bits
    // Set after position is stored, so a tick that finds it set reads that position or a newer
    // one.
    std::atomic<bool> pending{false};
    // Relative motion summed since the last tick, which takes the sum by swapping in zero.
    std::atomic<float> raw_x{0}, raw_y{0};
};
// Shared by the event filter, which SDL may run on another thread, and the tick; hence the
// atomics.
PendingCursorCell g_cursor_cell;

void add_atomic(std::atomic<float>& target, float delta) {
    // A failed exchange reloads current, so the retry adds the delta to the fresh value. Motion
    // isn't lost when the tick swaps in zero between the load and the exchange.
    float current = target.load();
    while (!target.compare_exchange_weak(current, current + delta)) {
    }
}

// The message hook: the loop never sees mouse motion; a burst collapses into the newest
// position (or, under pointer lock, into accumulated raw motion).
int coalesce_mouse_moves(void*, SDL_Event* event) {
    if (event->type != SDL_MOUSEMOTION) return 1;
    if (SDL_GetRelativeMouseMode()) {
        add_atomic(g_cursor_cell.raw_x, static_cast<float>(event->motion.xrel));
        add_atomic(g_cursor_cell.raw_y, static_cast<float>(event->motion.yrel));
        return 0;
    }
    // y passes through an unsigned 32-bit type so that a negative y doesn't spread its sign bits
    // over x: x 3 and y -1 give 3 in the high half and 0xFFFFFFFF in the low one. Packing both in
    // one value keeps the tick from pairing an old x with a new y.
    auto packed = (static_cast<std::int64_t>(event->motion.x) << 32) |
                  static_cast<std::uint32_t>(event->motion.y);
    g_cursor_cell.position.store(packed);
    g_cursor_cell.pending.store(true);
    return 0;
}

// Registered once, on first use. SDL returns the all-ones value when no event numbers are left,
// and post_accessibility_event then drops its event.
std::uint32_t accessibility_event_type() {
    static const std::uint32_t type = SDL_RegisterEvents(1);
    return type;
}

}  // namespace

// Moves the event to the heap and hands the pointer to SDL's queue. Whoever takes it out owns it:
// dispatch_event during the run, drop_pending_accessibility_events at the end.
void post_accessibility_event(AccessibilityEvent event) {
    std::uint32_t type = accessibility_event_type();
    if (type == static_cast<std::uint32_t>(-1)) return;
    SDL_Event wrapped{};
    wrapped.type = type;
    wrapped.user.data1 = new AccessibilityEvent(std::move(event));
    // A result other than 1 means the event was not queued, so nobody else will free it.
    if (SDL_PushEvent(&wrapped) != 1) delete static_cast<AccessibilityEvent*>(wrapped.user.data1);
}

// Has to run before SDL_Quit, which clears the queue without knowing about the payloads.
void drop_pending_accessibility_events() {
    std::uint32_t type = accessibility_event_type();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, type, type) == 1)
        delete static_cast<AccessibilityEvent*>(event.user.data1);
}

// Marks the loop for ending without tearing down the window or the world: pump returns true on its
// next check and run_windowed does the cleaning up. The reason is recorded in either case;
// log_stopping decides whether it's also printed.
void shut_down_for(WindowedApp& app, const std::string& reason, bool log_stopping) {
    log::record_shutdown_reason(reason);
    if (log_stopping) VORN_INFO("Stopping: {}", reason);
    engine::remove_ide_lockfile();
    engine::remove_agent_workspace();
    app.exit_requested = true;
}

// ---- Bring-up --------------------------------------------------------------------------------

// The window icon: 256 x 256, drawn here rather than decoded so that no image ships with the
// executable. A failure leaves the window without an icon.
static void set_window_icon(SDL_Window* window) {
    constexpr int kSize = 256;
    std::vector<std::uint8_t> pixels(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            std::uint8_t* p = &pixels[(y * kSize + x) * 4];
            int dx = x - kSize / 2, dy = y - kSize / 2;
            // Compares squared distances from the centre, which needs no root: at x 218, y 128 the
            // square is 90 * 90 = 8100, between 4900 and 12100, so the pixel is part of the ring.
            bool ring = dx * dx + dy * dy < 110 * 110 && dx * dx + dy * dy > 70 * 70;
            p[0] = ring ? 240 : 24;
            p[1] = ring ? 160 : 28;
            p[2] = ring ? 40 : 36;
            p[3] = 255;
        }
    // The surface borrows the vector's memory, so it has to be freed before pixels goes out of
    // scope.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), kSize, kSize, 32,
                                                              kSize * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
        VORN_WARN("Failed to build window icon: {}", SDL_GetError());
        return;
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// Gives drawable pixels, which can exceed the window's size in screen units on a high-density
// display. Zero in either value means there's nothing to draw on, and the callers test for it.
static void pixel_size(SDL_Window* window, std::uint32_t& width, std::uint32_t& height) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    width = static_cast<std::uint32_t>(std::max(w, 0));
    height = static_cast<std::uint32_t>(std::max(h, 0));
}

WindowPlacement fit_window(int width, int height, int area_x, int area_y, int area_width,
                           int area_height) {
    // Without a usable area or size there's nothing to fit, and the divisions below could divide
    // by zero; the size comes back as given.
    if (area_width <= 0 || area_height <= 0 || width <= 0 || height <= 0)
        return {0, 0, width, height};
    WindowPlacement placement{0, 0, width, height};
    // Integer arithmetic: the side that limits gets the area's exact size.
    const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
    if (w > area_width || h > area_height) {
        // Cross-multiplied comparison of the two aspect ratios. 1600x1200 in 1920x1040 gives
        // 1664000 against 2304000, so the height limits: it becomes 1040 and the width 1600 * 1040
        // / 1200 = 1386. The lower bound of 1 keeps a very thin window from rounding to nothing.
        if (w * area_height > h * area_width) {
            placement.width = area_width;
            placement.height = static_cast<int>(std::max<std::int64_t>(1, h * area_width / w));
        } else {
            placement.height = area_height;
            placement.width = static_cast<int>(std::max<std::int64_t>(1, w * area_height / h));
        }
    }
    placement.x = area_x + (area_width - placement.width) / 2;
    placement.y = area_y + (area_height - placement.height) / 2;
    return placement;
}

Clock::duration frame_interval(int refresh_hz) {
    // Zero stands for an unknown refresh rate, as bring_up_window passes it when the display mode
    // can't be read. 60 Hz gives about 16.7 ms.
    if (refresh_hz <= 0) refresh_hz = 60;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / refresh_hz));
}

Clock::duration frame_wait(Clock::duration interval, Clock::duration spent) {
    // A frame that overran gets no wait and its excess isn't carried over: of 16 ms, 5 spent
    // leaves 11, and 20 spent leaves 0.
    return spent < interval ? interval - spent : Clock::duration::zero();
}

// Builds window, renderer and world in that order on the first pump. app.window and app.world are
// filled in at the end, so until then, and after a failure, dispatch_event drops window input and
// run_windowed skips the tick.
void bring_up_window(WindowedApp& app) {
    if (app.brought_up) return;
    // Set before the work, so a failed attempt isn't repeated.
    app.brought_up = true;
    const Args& args = app.args;
    std::string title = args.window_title.value_or("vorn Native");
    int width = static_cast<int>(
        std::min<std::uint32_t>(std::max<std::uint32_t>(args.window_width, 320), 16384));
    int height = static_cast<int>(
        std::min<std::uint32_t>(std::max<std::uint32_t>(args.window_height, 240), 16384));
    // A window larger than the screen would open partly off it, title bar and all.
    SDL_Rect usable{};
    WindowPlacement placement{static_cast<int>(SDL_WINDOWPOS_CENTERED),
                              static_cast<int>(SDL_WINDOWPOS_CENTERED), width, height};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        placement = fit_window(width, height, usable.x, usable.y, usable.w, usable.h);
        if (placement.width != width || placement.height != height)
            VORN_INFO("Window {}x{} does not fit the display's usable area {}x{}; opening at {}x{}",
                      width, height, usable.w, usable.h, placement.width, placement.height);
    }
    SDL_DisplayMode mode{};
    app.frame_interval =
        frame_interval(SDL_GetDesktopDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0);
    const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), placement.x, placement.y, placement.width,
                                          placement.height, flags | SDL_WINDOW_VULKAN);
    // A video driver without Vulkan (SDL's dummy and offscreen drivers) still gets a window;
    // the frames are then drawn offscreen at the window's size.
    const bool vulkan_window = window != nullptr;
    if (window == nullptr)
        window = SDL_CreateWindow(title.c_str(), placement.x, placement.y, placement.width,
                                  placement.height, flags);
    if (window == nullptr) log::panic("Failed to create window");
    SDL_SetWindowMinimumSize(window, 320, 240);
    set_window_icon(window);
    std::uint32_t inner_w = 0, inner_h = 0;
    pixel_size(window, inner_w, inner_h);
    VORN_INFO("Window created: {}", SDL_GetWindowID(window));
    VORN_INFO("Window size: {}x{}", inner_w, inner_h);
    if (inner_w != 0 && inner_h != 0) {
        app.width = std::max<std::uint32_t>(inner_w, 320);
        app.height = std::max<std::uint32_t>(inner_h, 240);
    }
    // The adapter must exist before the window is first shown.
    app.accessibility_adapter.emplace();
    SDL_ShowWindow(window);
    mount_library(args);
    VORN_INFO("Creating renderer...");

    Result<std::shared_ptr<engine::Renderer>> renderer = Error{"no renderer"};
    if (vulkan_window) {
        renderer = create_window_renderer(window, std::max<std::uint32_t>(inner_w, 1),
                                          std::max<std::uint32_t>(inner_h, 1));
    } else {
        const char* driver = SDL_GetCurrentVideoDriver();
        VORN_WARN("The video driver '{}' offers no Vulkan surface; frames are drawn offscreen",
                  driver != nullptr ? driver : "none");
        // A copy, so that the window's size replaces the headless size without changing app.args.
        Args offscreen = args;
        offscreen.headless_width = std::max<std::uint32_t>(inner_w, 1);
        offscreen.headless_height = std::max<std::uint32_t>(inner_h, 1);
        renderer = create_headless_renderer(offscreen);
    }
    if (!renderer) {
        // app.window isn't set yet, so the clean-up in run_windowed wouldn't reach this window.
        // pump sees the fatal error and ends the loop.
        SDL_DestroyWindow(window);
        // Without a renderer nothing can end the loop any more; end the process with the error.
        app.fatal_error = renderer.error();
        return;
    }
    VORN_INFO("Renderer created successfully");
    engine::set_engine_flag("gpuCompute");
    engine::set_engine_setting("vertexStride", "92");
    prepare_agent_workspace(args);
    record_video_encode_capability(*renderer.value());

    VORN_INFO("Creating app...");
    auto world = engine::EcsWorld::create();
    std::string query = world_init_query(args);
    if (!query.empty())
        world->insert_resource(
            engine::WorldInitConfigResource{engine::WorldInitConfig::from_query(query)});
    app.renderer = renderer.value();
    world->insert_resource(engine::RendererResource{app.renderer});
    world->insert_resource(world_asset_cache(app.runtime, *world));
    // The world carries a default configuration from its construction on; only one built
    // from the command line makes the client live.
    world->insert_resource(engine::make_spacetime_client_resource(
        query.empty() ? nullptr : app.runtime, engine::engine_data_dir()));
    init_ui_resource(*world);
    VORN_INFO("UI added to ECS world");

    // Shared with the HTTP server started below: it's given the queue here, and the tick drains
    // it.
    app.injected_input = engine::new_injected_input_queue();
    bool ide_wanted = args.ide_server || agent_launch_requested(args) || args.profile == "editor";
    engine::start_mcp_http(app.runtime, *world, args.mcp_port, ide_wanted, app.live_stream,
                           app.injected_input);
    engine::start_plugin_host(app.runtime, *world, plugin_options(args));
    apply_startup_scene(*world, args);

    bool hidden = engine::cursor_hidden(*world);
    SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
    app.cursor_hidden = hidden;
    app.cursor_lock_state = LockState::Unlocked;
    app.pressed_while_focused = false;
    app.world = std::move(world);
    app.window = window;
    // Taken last so that the time spent on bring-up doesn't count towards the first tick's dt.
    app.last_tick = Clock::now();
}

// ---- Events ----------------------------------------------------------------------------------

static void take_pending_touch(WindowedApp& app, std::uint64_t id) {
    // Delivers the finger's held-back move ahead of its down or up; otherwise the up would reach
    // the world first and the move would follow for a finger already lifted. The entry leaves the
    // list even when there's no world.
    auto it = std::find_if(app.pending_touches.begin(), app.pending_touches.end(),
                           [id](const PendingTouch& t) { return t.id == id; });
    if (it == app.pending_touches.end()) return;
    PendingTouch touch = *it;
    app.pending_touches.erase(it);
    if (app.world)
        engine::inject_touch_move(*app.world, touch.id, touch.x, touch.y, touch.pressure);
}

// Measures the window afresh instead of reading the event, so several event kinds can share it. A
// minimised or empty window keeps the last width and height and leaves the framebuffer alone; a
// later event with a real size clears minimized.
static void resized(WindowedApp& app) {
    std::uint32_t w = 0, h = 0;
    pixel_size(app.window, w, h);
    if (w == 0 || h == 0 || (SDL_GetWindowFlags(app.window) & SDL_WINDOW_MINIMIZED) != 0) {
        app.minimized = true;
        return;
    }
    app.minimized = false;
    app.width = std::max<std::uint32_t>(w, 320);
    app.height = std::max<std::uint32_t>(h, 240);
    if (app.world) engine::create_headless_framebuffer(app.world->ecs(), app.width, app.height);
}

// SDL numbers left, middle and right 1, 2, 3 and the engine is given 0, 1, 2. Further buttons give
// nullopt and aren't delivered.
static std::optional<std::uint32_t> pointer_button(std::uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_MIDDLE:
            return 1;
        case SDL_BUTTON_RIGHT:
            return 2;
    }
    return std::nullopt;
}

// Owns the request, so it's freed on each path, also when it's dropped because no adapter exists
// yet.
static void dispatch_accessibility(WindowedApp& app, std::unique_ptr<AccessibilityEvent> request) {
    if (!request || !app.accessibility_adapter) return;
    switch (request->kind) {
        case AccessibilityEvent::Kind::InitialTreeRequested:
            app.accessibility_adapter->initial_tree_requested();
            break;
        case AccessibilityEvent::Kind::ActionRequested:
            app.accessibility_adapter->action_requested(request->action, request->target,
                                                        request->data);
            break;
        case AccessibilityEvent::Kind::Deactivated:
            app.accessibility_adapter->deactivated();
            break;
    }
}

void dispatch_event(WindowedApp& app, const SDL_Event& event) {
    // Checked ahead of the window test below because the payload has to be freed even when there's
    // no window.
    if (event.type == accessibility_event_type()) {
        dispatch_accessibility(app, std::unique_ptr<AccessibilityEvent>(
                                        static_cast<AccessibilityEvent*>(event.user.data1)));
        return;
    }
    // Also works before a window exists, so a quit during start-up ends the loop.
    if (event.type == SDL_QUIT) {
        shut_down_for(app, "window close requested (quit)", false);
        return;
    }
    if (app.window == nullptr) return;
    const std::uint32_t window_id = SDL_GetWindowID(app.window);
    engine::EcsWorld* world = app.world.get();
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.windowID != window_id) return;
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    resized(app);
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    app.minimized = true;
                    break;
                case SDL_WINDOWEVENT_CLOSE:
                    shut_down_for(app, "window close requested", false);
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    app.focused = true;
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    app.focused = false;
                    // Once focus is regained, a new press is needed before the tick locks the
                    // pointer again.
                    app.pressed_while_focused = false;
                    break;
            }
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            app.modifiers = event.key.keysym.mod;
            if (world == nullptr || event.key.windowID != window_id) return;
            auto name = physical_key_name(event.key.keysym.scancode);
            if (!name) return;
            bool shift = (app.modifiers & KMOD_SHIFT) != 0, ctrl = (app.modifiers & KMOD_CTRL) != 0,
                 alt = (app.modifiers & KMOD_ALT) != 0;
            if (event.type == SDL_KEYDOWN)
                engine::inject_key_event(*world, *name, shift, ctrl, alt, event.key.repeat != 0);
            else
                engine::inject_key_up(*world, *name, shift, ctrl, alt);
            return;
        }
        case SDL_TEXTINPUT:
            if (world != nullptr && event.text.windowID == window_id)
                engine::inject_text(*world, event.text.text);
            return;
        case SDL_MOUSEWHEEL: {
            if (world == nullptr || event.wheel.windowID != window_id) return;
            // SDL reports a flipped device with its signs reversed; this turns them back. One step
            // up gives 24, and fractional steps scale with it: 0.5 gives 12.
            float sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            engine::inject_mouse_wheel(*world, sign * 24.0f * event.wheel.preciseX,
                                       sign * 24.0f * event.wheel.preciseY);
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (event.button.windowID != window_id) return;
            bool down = event.type == SDL_MOUSEBUTTONDOWN;
            // Stands before the touch test, so a finger's tap also counts as the press that
            // pointer lock needs.
            if (down && app.focused) app.pressed_while_focused = true;
            if (event.button.which == SDL_TOUCH_MOUSEID) return;  // touches arrive as finger events
            // The press happens where the pointer is now, even if the tick has not delivered it.
            if (!SDL_GetRelativeMouseMode()) {
                // In relative mode the last free position stays, and presses are delivered there.
                app.cursor_x = static_cast<float>(event.button.x);
                app.cursor_y = static_cast<float>(event.button.y);
            }
            auto button = pointer_button(event.button.button);
            if (world == nullptr || !button) return;
            if (down)
                engine::inject_mouse_button_down(*world, *button, app.cursor_x, app.cursor_y);
            else
                engine::inject_mouse_button_up(*world, *button, app.cursor_x, app.cursor_y);
            return;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            auto id = static_cast<std::uint64_t>(event.tfinger.fingerId);
            // SDL gives finger positions as fractions of the window: 0.25 at a width of 1280 is
            // 320.
            float x = event.tfinger.x * static_cast<float>(app.width);
            float y = event.tfinger.y * static_cast<float>(app.height);
            float pressure = event.tfinger.pressure > 0 ? event.tfinger.pressure : 1.0f;
            if (event.type == SDL_FINGERMOTION) {
                // One entry per finger: a newer motion overwrites the older one, and the tick
                // delivers what's left.
                auto it = std::find_if(app.pending_touches.begin(), app.pending_touches.end(),
                                       [id](const PendingTouch& t) { return t.id == id; });
                if (it != app.pending_touches.end())
                    *it = {id, x, y, pressure};
                else
                    app.pending_touches.push_back({id, x, y, pressure});
                return;
            }
            take_pending_touch(app, id);
            if (world == nullptr) return;
            if (event.type == SDL_FINGERDOWN)
                engine::inject_touch_start(*world, id, x, y, pressure);
            else
                engine::inject_touch_end(*world, id);
            return;
        }
    }
}

// ---- Tick -----------------------------------------------------------------------------------

static void apply_pointer_lock(WindowedApp& app, bool lock) {
    if (app.window != nullptr) {
        if (lock) {
            // A nonzero result means relative mode isn't supported; confining the pointer to the
            // window is the fallback.
            if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0)
                SDL_SetWindowMouseGrab(app.window, SDL_TRUE);
        } else {
            // Undoes both, since which of the two took effect isn't recorded.
            SDL_SetRelativeMouseMode(SDL_FALSE);
            SDL_SetWindowMouseGrab(app.window, SDL_FALSE);
        }
    }
}

// Needs app.world. Input is gathered and delivered first, then the frame is updated, and pointer
// lock and cursor follow from what the world asks for after it. A lock decided here takes effect
// for the motion of later passes.
void tick(WindowedApp& app) {
    engine::EcsWorld& world = *app.world;
    if (app.cursor_lock_state != LockState::Locked) {
        // The flag is cleared before the position is read. A motion arriving in between is read
        // now and its flag brings the same position once more on the next tick, while the other
        // order could lose it.
        if (g_cursor_cell.pending.exchange(false)) {
            std::int64_t packed = g_cursor_cell.position.load();
            app.cursor_x = app.pending_cursor[0] =
                static_cast<float>(static_cast<std::int32_t>(packed >> 32));
            app.cursor_y = app.pending_cursor[1] =
                static_cast<float>(static_cast<std::int32_t>(packed & 0xFFFFFFFF));
            app.cursor_pending = true;
        }
        // The poll catches positions no motion event reported (over child surfaces, say).
        if (app.window != nullptr && SDL_GetMouseFocus() == app.window) {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            float fx = static_cast<float>(x), fy = static_cast<float>(y);
            bool moved = std::memcmp(&fx, &app.cursor_x, sizeof(float)) != 0 ||
                         std::memcmp(&fy, &app.cursor_y, sizeof(float)) != 0;
            // Positions outside the engine's area are skipped, and so is a poll that repeats the
            // known position, which would otherwise queue a move on each tick.
            if (moved && x >= 0 && y >= 0 && static_cast<std::uint32_t>(x) < app.width &&
                static_cast<std::uint32_t>(y) < app.height) {
                app.cursor_x = app.pending_cursor[0] = fx;
                app.cursor_y = app.pending_cursor[1] = fy;
                app.cursor_pending = true;
            }
        }
    }
    // Tried on each tick until it succeeds, as the camera state may not exist on the first ones.
    if (!app.camera_applied && app.args.camera)
        app.camera_applied = apply_camera_override(world, *app.args.camera);
    if (app.args.select) apply_select_override(world, *app.args.select);

    auto now = Clock::now();
    auto elapsed = now > app.last_tick ? now - app.last_tick : Clock::duration::zero();
    // Capped so that a pause, such as a minimised window, isn't simulated in one leap: 3 seconds
    // give 0.1.
    float dt = std::min(std::chrono::duration<float>(elapsed).count(), 0.1f);
    app.last_tick = now;

    if (app.cursor_lock_state == LockState::Locked) {
        // Dropped, not kept, so that unlocking doesn't deliver a position from before the lock.
        app.cursor_pending = false;
    } else if (app.cursor_pending) {
        app.cursor_pending = false;
        engine::inject_mouse_move(world, app.pending_cursor[0], app.pending_cursor[1]);
    }
    for (const PendingTouch& touch : app.pending_touches)
        engine::inject_touch_move(world, touch.id, touch.x, touch.y, touch.pressure);
    app.pending_touches.clear();

    app.raw_motion_x += g_cursor_cell.raw_x.exchange(0);
    app.raw_motion_y += g_cursor_cell.raw_y.exchange(0);
    if (app.raw_motion_x != 0 || app.raw_motion_y != 0) {
        float dx = app.raw_motion_x, dy = app.raw_motion_y;
        // Cleared even when the lock isn't active; leftover motion would otherwise be added at the
        // next lock.
        app.raw_motion_x = app.raw_motion_y = 0;
        if (engine::pointer_lock_active(world)) {
            if (auto* input = engine::get_input_resource_mut(world)) {
                // The position stays put under lock; the motion goes into the deltas, and the
                // event carries the unchanged position beside them.
                input->mouse_delta[0] += dx;
                input->mouse_delta[1] += dy;
                input->frame_events.push_back({input::InputEvent::MouseMove{
                    input->mouse_position[0], input->mouse_position[1], dx, dy}});
                world.mark_changed<engine::InputResource>();
            }
        }
    }
    if (app.injected_input) apply_injected_input(*app.injected_input, world, app.width, app.height);

    // Sampled once before the frame: the renderer has to know beforehand to keep a copy of what it
    // presents, and pump_av runs on the same answer. A command queued during update_frame waits
    // for the next tick.
    bool av_pending = app.av_state.active() || engine::av_commands_pending();
    if (app.renderer) app.renderer->keep_presented_frames = av_pending;
    // The request has to reach the renderer before the frame that is to fulfil it; after_frame
    // then looks at the result.
    app.capture.before_frame(app.renderer.get());
    engine::update_frame(world, dt);
    app.capture.after_frame(app.renderer.get());
    if (av_pending && app.renderer)
        pump_av(world, app.av_state, drawn_viewport_frame(app.renderer.get()));

    // Asking isn't enough: the window needs focus and a press made while it had it. Losing focus
    // clears both and so releases the lock here.
    bool lock = engine::pointer_lock_requested(world) && app.focused && app.pressed_while_focused;
    LockState wanted = lock ? LockState::Locked : LockState::Unlocked;
    if (wanted != app.cursor_lock_state) {
        apply_pointer_lock(app, lock);
        app.cursor_lock_state = wanted;
        engine::set_pointer_lock_active(world, lock);
    }
    bool hidden = lock || engine::cursor_hidden(world);
    if (!app.cursor_hidden || *app.cursor_hidden != hidden) {
        SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
        app.cursor_hidden = hidden;
    }
    // The UI's resize grips ask for the diagonal cursor while the pointer is on them.
    const auto* ui = world.resource<engine::UIResource>();
    const bool resize = ui != nullptr && ui->resize_cursor;
    if (resize != app.resize_cursor) {
        // Created at the first change and kept for later ones. If SDL has no such cursor, the
        // default is used.
        static SDL_Cursor* const diagonal = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
        SDL_SetCursor(resize && diagonal != nullptr ? diagonal : SDL_GetDefaultCursor());
        app.resize_cursor = resize;
    }
}

// ---- Loop -----------------------------------------------------------------------------------

// Pumps waiting events; while minimised it waits a little for one so that the loop does not
// spin. Returns true when the loop is to end.
bool pump(WindowedApp& app) {
    SDL_Event event;
    // Waits at most 50 ms, so a stop request is still noticed while minimised.
    if (app.minimized && SDL_WaitEventTimeout(&event, 50) != 0) dispatch_event(app, event);
    while (!app.exit_requested && SDL_PollEvent(&event) != 0)
        dispatch_event(app, event);
    if (!app.brought_up) bring_up_window(app);  // the first resume
    if (!app.exit_requested && !app.fatal_error) {
        // Comes first so that a script's stop request can be seen by the check on the next line,
        // in the same pass.
        forward_script_stop_request();
        if (auto reason = engine::pending_stop_request()) shut_down_for(app, *reason, true);
    }
    return app.exit_requested || app.fatal_error.has_value();
}

namespace {

// With no session bus (a test's private X server, a container) the video start-up has the
// desktop-bus library try to launch one through the X display; that fails, and the library
// drops the block it read the failure into. The leak checker would then symbolize that block's
// stack at every exit to match it against the system libraries' suppressions. The check skips
// only what is allocated inside the window system's start-up, none of which is ours.
class WindowSystemStartAllocations {
  public:
    WindowSystemStartAllocations() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~WindowSystemStartAllocations() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    // A copy would enable the leak check once more than it was disabled.
    WindowSystemStartAllocations(const WindowSystemStartAllocations&) = delete;
    WindowSystemStartAllocations& operator=(const WindowSystemStartAllocations&) = delete;
};

int start_window_system() {
    // Lives until the return, so the whole of SDL_Init runs with the check off.
    WindowSystemStartAllocations unchecked;
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

}  // namespace

void install_coalescing_filter() {
    SDL_SetEventFilter(coalesce_mouse_moves, nullptr);
}

Result<void> run_windowed(std::unique_ptr<engine::AsyncRuntime> runtime, Args args) {
    // The stop-signal handlers stay ours: a signal becomes a stop request, not a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (start_window_system() != 0) return text_error(SDL_GetError());
    const char* driver = SDL_GetCurrentVideoDriver();
    // Copied, since the name is still used after SDL_Quit.
    std::string driver_name = driver != nullptr ? driver : "";
    if (driver_name == "offscreen" || driver_name == "dummy") {
        SDL_Quit();
        return text_error("no display available for a window (video driver '" + driver_name + "')");
    }
    install_coalescing_filter();

    auto app = std::make_unique<WindowedApp>();
    app->args = std::move(args);
    // The runtime itself stays with this function and outlives app, which gets a handle.
    app->runtime = runtime->handle();
    Result<void> outcome;
    while (true) {
        if (pump(*app)) break;
        // Minimised passes draw nothing and don't count as ticks; the wait in pump sets their
        // pace.
        if (app->minimized) continue;
        app->tick_count += 1;
        // Reaching the limit doesn't end the run: it raises the console level once, and the flag
        // keeps the message from repeating.
        if (app->args.max_ticks && app->tick_count >= *app->args.max_ticks &&
            !app->max_ticks_reported) {
            app->max_ticks_reported = true;
            log::set_console_level_floor("WARN");
            VORN_WARN("Reached maxTicks ({}), changing log level to WARN and continuing...",
                      *app->args.max_ticks);
        }
        const auto frame_start = Clock::now();
        if (app->world) tick(*app);
        if (app->accessibility_adapter) app->accessibility_adapter->update_if_active();
        // A presentation that does not wait for the display would let the loop spin a core.
        const auto wait = frame_wait(app->frame_interval, Clock::now() - frame_start);
        if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
    }
    if (app->fatal_error) outcome = Error{*app->fatal_error};
    drop_pending_accessibility_events();
    app->world.reset();
    if (app->window != nullptr) SDL_DestroyWindow(app->window);
    app.reset();
    SDL_Quit();
    return outcome;
}

}  // namespace vorn::native
