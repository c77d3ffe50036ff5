#pragma once
// The render stage's frame. Scripts queue GPU work for the renderer's next frame: compute
// dispatches and volume textures, post-process effects, reflection-probe bakes, material data
// and shader compiles. The frame takes all of it every time it runs, so a script that queues
// something every frame never piles work up. The renderer cannot carry out any of it yet:
// the work is dropped and counted in one DEBUG record per frame, and a read-back that will
// therefore never arrive is failed under its key so that the script stops waiting. Then the
// main view is drawn and presented through the renderer, when the world has one.

#include <ecs/world.hpp>

#include <cstddef>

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

// Runs on the thread that runs the world's scripts: the queues are that thread's.
FrameRenderTake render_frame(ecs::World& world);

}  // namespace vorn::engine
