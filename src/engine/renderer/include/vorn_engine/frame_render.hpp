#pragma once
// The render stage's frame. Scripts queue GPU work for the renderer's next frame. Their compute
// queues run first: the immediate compute list, the volume-texture, storage-target, history and
// sampler commands (behind those an earlier frame left pending), then the ordered compute list,
// whose commands wait while a pending dispatch binds a buffer they touch. What the renderer
// cannot carry out yet (post-process effects, reflection-probe bakes, material data, shader
// compiles, GPU compute dispatches) is dropped and counted in one DEBUG record per frame, and a
// read-back that will therefore never arrive is failed under its key so that the script stops
// waiting. Then the world's dirty materials are prepared and the main view is drawn through the
// scene passes, into the window, the headless framebuffer or the game viewport's target.

#include "vorn_engine/compute_command.hpp"
#include "vorn_engine/gpu_textures.hpp"

#include <ecs/world.hpp>
#include <gpu/types.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vorn::scripting {
struct ComputeCommand;
struct RenderingSettings;
}  // namespace vorn::scripting

namespace vorn::engine {

// What one frame took from the scripts' queues, by queue.
struct FrameRenderTake {
    std::size_t compute = 0;
    std::size_t environment = 0;
    std::size_t postprocess = 0;
    std::size_t material = 0;
    std::size_t shader = 0;
    // Of the compute work: read-backs failed because nothing will deliver them.
    std::size_t failed_readbacks = 0;

    std::size_t total() const { return compute + environment + postprocess + material + shader; }
};

// The game viewport's two colour targets, made in the output's format and size. While
// enabled the frame draws into the one that is not current; the viewport shows the other.
struct GameViewportTarget {
    struct Color {
        gpu::Texture texture;
        gpu::TextureView view;
    };
    std::array<Color, 2> pair;
    bool enabled = false;
    std::uint32_t current = 0;  // 0 or 1
};

// Render failures at a limited rate: the first at once, then at most one line per interval
// counting the failures in between, and one warning when frames succeed again.
class RenderErrorReporter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{5};

    // The line logged for this outcome, if any.
    std::optional<std::string> failed(const std::string& error, Clock::time_point now);
    std::optional<std::string> succeeded();
    bool failing() const { return failing_; }

  private:
    bool failing_ = false;
    std::uint64_t unreported_ = 0;
    std::optional<Clock::time_point> last_report_;
};

// The sky material the world names, resolved through the renderer's materials; none when the
// sky is off or names none.
std::optional<std::string> sky_material(const ecs::World& world);

struct RendererSwitches;
// The renderer's switches from the scripts' rendering settings: GPU culling only for the "gpu"
// culling mode; a projection offset component or a minimum screen size that is not a finite
// number counts as 0, and the size is at least 0.
RendererSwitches renderer_switches(const scripting::RenderingSettings& settings);

// A script's texture command in the form the GPU texture manager runs: volume textures,
// storage targets, histories, samplers, volume shaders and their dispatches. Floats written to
// a volume are packed into its format here. None for other commands and an unknown format.
std::optional<GpuTextureCommand> convert_script_texture_command(
    const scripting::ComputeCommand& command);

// A script's raw-WGSL shader command (registerShader with a source, dispatch, destroyShader) as
// the script compute batch runs it; none for other commands.
std::optional<compute::ComputeCommand> convert_script_compute_command(
    const scripting::ComputeCommand& command);

// Runs on the thread that runs the world's scripts: the queues are that thread's.
FrameRenderTake render_frame(ecs::World& world);

}  // namespace vorn::engine
