#include "modes.hpp"

#include <vorn_engine/agent_workspace.hpp>
#include <vorn_engine/av_pump.hpp>
#include <vorn_engine/code_exec.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_log/crash.hpp>
#include <vorn_log/log.hpp>
#include <vorn_startup/startup_resources.hpp>

#include <chrono>
#include <thread>

namespace vorn::native {
namespace {

using Clock = std::chrono::steady_clock;

float seconds_capped(Clock::duration elapsed) {
    if (elapsed < Clock::duration::zero()) elapsed = Clock::duration::zero();
    float dt = std::chrono::duration<float>(elapsed).count();
    return std::min(dt, 0.1f);
}

void stop_with(const std::string& reason) {
    log::record_shutdown_reason(reason);
}

}  // namespace

Result<void> run_headless(std::unique_ptr<engine::AsyncRuntime> runtime, Args args) {
    VORN_INFO("Starting headless engine...");
    mount_library(args);
    auto renderer = create_headless_renderer(args);
    if (!renderer) return Error{renderer.error()};
    VORN_INFO("Headless renderer created successfully");

    BringUp up = bring_up_headless_engine(runtime->handle(), args, std::move(renderer.value()));
    engine::EcsWorld& world = *up.world;
    const std::uint32_t width = args.headless_width, height = args.headless_height;
    const bool uncapped = args.headless_uncapped;
    engine::AvState av_state;
    std::uint32_t tick_count = 0;
    bool camera_applied = false;
    CaptureStep capture;
    // The offscreen image is drawn for whoever takes it: a capture, a recording, a stream.
    if (up.renderer) {
        up.renderer->draw_untaken_frames = false;
        up.renderer->frame_wanted_now = [] { return engine::av_commands_pending(); };
    }

    auto previous_tick_start = Clock::now();
    VORN_INFO("Headless engine running ({}x{}, ~60fps tick loop)", width, height);
    while (true) {
        auto now = Clock::now();
        apply_injected_input(*up.injected_input, world, width, height);
        float dt = seconds_capped(now - previous_tick_start);
        if (up.renderer)
            up.renderer->frame_wanted = av_state.active();
        capture.before_frame(up.renderer.get());
        engine::update_frame(world, dt);
        capture.after_frame(up.renderer.get());
        tick_count += 1;

        if (engine::pointer_lock_requested(world) != engine::pointer_lock_active(world))
            engine::set_pointer_lock_active(world, engine::pointer_lock_requested(world));
        if (!camera_applied && args.camera)
            camera_applied = apply_camera_override(world, *args.camera);
        if (args.select) apply_select_override(world, *args.select);

        pump_av(world, av_state, drawn_viewport_frame(up.renderer.get()));

        forward_script_stop_request();
        if (auto reason = engine::pending_stop_request()) {
            stop_with(*reason);
            VORN_INFO("Stopping: {}", *reason);
            engine::remove_ide_lockfile();
            engine::remove_agent_workspace();
            break;
        }
        if (args.max_ticks && tick_count >= *args.max_ticks) {
            stop_with(fmt::format("headless --max-ticks reached ({} ticks)", *args.max_ticks));
            VORN_INFO("Reached max_ticks ({}), exiting headless loop", *args.max_ticks);
            engine::remove_ide_lockfile();
            engine::remove_agent_workspace();
            break;
        }
        // An agent's finished run waits out its result's frames; those come at once rather
        // than a pause apart, and code queued meanwhile ends the pause.
        if (!uncapped && !engine::code_exec_results_waiting(world.ecs())) {
            auto spent = Clock::now() - now;
            if (spent < std::chrono::nanoseconds(16'000'000))
                engine::sleep_unless_woken(std::chrono::nanoseconds(16'000'000) - spent);
        }
        previous_tick_start = now;
    }
    VORN_INFO("Headless engine stopped after {} ticks", tick_count);
    return {};
}

}  // namespace vorn::native
