#pragma once
// The render stage's frame. Scripts queue GPU work for the renderer's next frame: compute
// dispatches and volume textures, post-process effects, reflection-probe bakes, material data
// and shader compiles. The frame takes all of it every time it runs, so a script that queues
// something every frame never piles work up. The renderer cannot carry out any of it yet:
// the work is dropped and counted in one DEBUG record per frame, and a read-back that will
// therefore never arrive is failed under its key so that the script stops waiting. Then the
// world's dirty materials are prepared and the main view is drawn through the scene passes,
// into the window, the headless framebuffer or the game viewport's target.

#include <ecs/world.hpp>
#include <gpu/types.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// Runs on the thread that runs the world's scripts: the queues are that thread's.
FrameRenderTake render_frame(ecs::World& world);

}  // namespace vorn::engine
