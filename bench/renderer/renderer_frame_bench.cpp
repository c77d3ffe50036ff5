// CPU time of renderer_frame: an empty world and 10,000 cubes with the error shader, drawn
// into a 256 x 256 headless framebuffer. Between iterations the benchmark waits, untimed, for
// the GPU to go idle, so the time is the frame's own recording, uploads and submission, not
// the (software) GPU's rasterisation; the wall time of a frame with that wait is reported
// separately.

#include <benchmark/benchmark.h>

#include "headless_renderer.hpp"

#include <memory>
#include <string>

namespace {

using namespace vorn::engine;

struct Fixture {
    std::shared_ptr<Renderer> renderer;
    FrameRenderParams params;

    static std::unique_ptr<Fixture> make(std::string* error) {
        auto fixture = std::make_unique<Fixture>();
        fixture->renderer = bench::make_headless_renderer(256, 256, error);
        if (!fixture->renderer) return nullptr;
        fixture->params.camera.position = {0, 0, 120};
        return fixture;
    }
};

Fixture* fixture(benchmark::State& state) {
    static std::string error;
    static std::unique_ptr<Fixture> instance = Fixture::make(&error);
    if (!instance) state.SkipWithError(error.c_str());
    return instance.get();
}

RenderScene grid_of_cubes(int count) {
    RenderScene scene;
    for (int i = 0; i < count; ++i) {
        RenderObject object{.mesh = "cube", .shader = kErrorShader};
        object.world[0] = object.world[5] = object.world[10] = 0.5f;
        object.world[12] = static_cast<float>(i % 100) - 50.0f;
        object.world[13] = static_cast<float>(i / 100) - 50.0f;
        scene.renderables.push_back(object);
    }
    return scene;
}

void run_frames(benchmark::State& state, const RenderScene& scene, bool wait_timed) {
    Fixture* f = fixture(state);
    if (!f) return;
    const gpu::Device device = f->renderer->state->device;
    for (auto _ : state) {
        if (!wait_timed) {
            state.PauseTiming();
            gpu::poll(device, true);
            state.ResumeTiming();
        }
        auto drawn = renderer_frame(*f->renderer, scene, f->params, nullptr);
        if (!drawn) state.SkipWithError(drawn.error().c_str());
        if (wait_timed) gpu::poll(device, true);
    }
    gpu::poll(device, true);
}

void BM_FrameEmptyWorld(benchmark::State& state) {
    run_frames(state, {}, false);
}
BENCHMARK(BM_FrameEmptyWorld)->Unit(benchmark::kMicrosecond);

void BM_Frame10kCubes(benchmark::State& state) {
    static const RenderScene scene = grid_of_cubes(10'000);
    run_frames(state, scene, false);
}
BENCHMARK(BM_Frame10kCubes)->Unit(benchmark::kMicrosecond);

// With the wait for the software GPU inside the timing: the driver's share is the difference.
void BM_Frame10kCubesWithGpuWait(benchmark::State& state) {
    static const RenderScene scene = grid_of_cubes(10'000);
    run_frames(state, scene, true);
}
BENCHMARK(BM_Frame10kCubesWithGpuWait)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
