#pragma once
// The two modes of running and the steps they share.

#include "args.hpp"

#include <vorn_engine/agent_tools.hpp>
#include <vorn_engine/async_runtime.hpp>
#include <vorn_engine/av_pump.hpp>
#include <vorn_engine/ecs_world.hpp>
#include <vorn_engine/input.hpp>
#include <vorn_engine/mcp_http.hpp>
#include <vorn_engine/plugin_host.hpp>
#include <vorn_engine/renderer.hpp>
#include "result/result.hpp"

#include <memory>
#include <string>

namespace vorn::native {

// Headless: offscreen target, tick loop paced to 16 ms, ends on a stop request or
// --max-ticks.
Result<void> run_headless(std::unique_ptr<engine::AsyncRuntime> runtime, Args args);
// Windowed: the window's event loop pumped without blocking, one tick per pass.
Result<void> run_windowed(std::unique_ptr<engine::AsyncRuntime> runtime, Args args);

// The agent capture tool's frames: a request is handed to the renderer's screenshot before a
// frame and finished once a drawn frame has written it (or the renderer gave up on it).
class CaptureStep {
  public:
    void before_frame(engine::Renderer* renderer);
    void after_frame(engine::Renderer* renderer);

  private:
    std::optional<engine::CaptureRequest> active_;
    int frames_waited_ = 0;
};

// ---- Shared bring-up -----------------------------------------------------------------------

struct BringUp {
    std::unique_ptr<engine::EcsWorld> world;
    std::shared_ptr<engine::Renderer> renderer;
    std::shared_ptr<engine::InjectedInputQueue> injected_input;
    engine::LiveStreamSlot live_stream;
};

void mount_library(const Args& args);
// Everything after the renderer exists, in the headless order.
BringUp bring_up_headless_engine(const std::shared_ptr<engine::AsyncRuntimeHandle>& runtime,
                                 const Args& args, std::shared_ptr<engine::Renderer> renderer);
// The world-init query from --camera, --select, --session and --offline.
std::string world_init_query(const Args& args);
void append_query_param(std::string& query, const std::string& key, const std::string& value);
void record_video_encode_capability(const engine::Renderer& renderer);
// The audio/video pump with this world's VFS and audio engine.
void pump_av(engine::EcsWorld& world, engine::AvState& state,
             const std::optional<engine::ViewportFrame>& frame);
// The frame the renderer drew this tick, and the device a recording converts it on.
std::optional<engine::ViewportFrame> drawn_viewport_frame(engine::Renderer* renderer);
std::optional<engine::EncodeContext> encode_context_of(const engine::Renderer* renderer);
// The asset cache, reading files through the world's VFS.
engine::AssetCache world_asset_cache(const std::shared_ptr<engine::AsyncRuntimeHandle>& runtime,
                                     engine::EcsWorld& world);
void init_ui_resource(engine::EcsWorld& world);
void apply_startup_scene(engine::EcsWorld& world, const Args& args);

// ---- Per-tick steps ------------------------------------------------------------------------

void apply_injected_input(engine::InjectedInputQueue& queue, engine::EcsWorld& world,
                          std::uint32_t width, std::uint32_t height);
bool apply_camera_override(engine::EcsWorld& world, const std::string& camera);
// A stop a trusted script asked for joins the process's stop requests, so the loop ends the
// way a window close or a signal ends it.
void forward_script_stop_request();
void apply_select_override(engine::EcsWorld& world, const std::string& select);

// Headless GPU device, offscreen target and renderer.
Result<std::shared_ptr<engine::Renderer>> create_headless_renderer(const Args& args);
// Device and renderer for the window's surface of the given size in pixels.
Result<std::shared_ptr<engine::Renderer>> create_window_renderer(void* sdl_window,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height);
void prepare_agent_workspace(const Args& args);
engine::PluginHostOptions plugin_options(const Args& args);

}  // namespace vorn::native
