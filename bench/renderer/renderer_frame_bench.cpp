// CPU time of renderer_frame: an empty world and 10,000 cubes with the error shader, drawn
// into a 256 x 256 headless framebuffer; and 1,000 lit cubes under the sun with its cascaded
// shadows and the procedural sky, into 320 x 240, as they are, with one post-process effect
// and with the compute ray-tracing scene built each frame. Between iterations the benchmark
// waits, untimed, for the GPU to go idle, so the time is the frame's own recording, uploads
// and submission, not the (software) GPU's rasterisation; the wall time of a frame with that
// wait is reported separately.
//
// The CPU time is that of the thread calling renderer_frame; the software GPU's threads are
// not in it. Of that time, `driver_ms` per frame is what the Vulkan loader and driver spend
// in the calling thread (recording, submission, pool resets, their allocations and page
// faults) and `ours_ms` the rest: the thread's CPU time inside renderer_frame is measured per
// frame, and split by sampling its call stack on a timer of 250 us of its CPU time (see
// driver_share.hpp; the kernel fires such timers at its clock tick, so a sample comes every
// few milliseconds of CPU time: `samples` says how many the split rests on; the sampling
// adds well under 1% to the CPU time).

#include <benchmark/benchmark.h>

#include "driver_share.hpp"
#include "headless_renderer.hpp"

#include <vorn_engine/post_process.hpp>
#include <vorn_engine/scene_passes.hpp>
#include <vorn_engine/shader_registry.hpp>

#include <algorithm>
#include <chrono>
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

// One sampler for the process, started once the first fixture has loaded the driver.
bench::DriverShare* driver_share(benchmark::State& state) {
    static std::string error;
    static std::unique_ptr<bench::DriverShare> instance = [] {
        auto made = std::make_unique<bench::DriverShare>();
        if (!made->start(std::chrono::microseconds(250), &error)) made.reset();
        return made;
    }();
    if (!instance) state.SkipWithError(error.c_str());
    if (instance) instance->reset();
    return instance.get();
}

void report_driver_share(benchmark::State& state, const bench::DriverShare& share) {
    const double frames = std::max<double>(static_cast<double>(state.iterations()), 1.0);
    state.counters["ours_ms"] = share.ours_seconds() * 1e3 / frames;
    state.counters["driver_ms"] = share.driver_seconds() * 1e3 / frames;
    state.counters["samples"] = static_cast<double>(share.samples());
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
    bench::DriverShare* share = driver_share(state);
    if (!share) return;
    const gpu::Device device = f->renderer->state->device;
    FrameStats stats;
    for (auto _ : state) {
        if (!wait_timed) {
            state.PauseTiming();
            gpu::poll(device, true);
            state.ResumeTiming();
        }
        share->begin();
        auto drawn = renderer_frame(*f->renderer, scene, f->params, nullptr);
        share->end();
        if (!drawn) {
            state.SkipWithError(drawn.error().c_str());
            break;
        }
        stats = *drawn;
        if (wait_timed) gpu::poll(device, true);
    }
    gpu::poll(device, true);
    // The draws the driver recorded: the cubes are one instanced draw, so the driver's
    // recording cost is that of a few draws, not of BM_Record10kDraws' 10,000.
    state.counters["draws"] = stats.draw_calls;
    report_driver_share(state, *share);
}

// 1,000 standard-material cubes on a 40 x 25 grid in four materials of 250 each (long runs, as
// in a real scene), seen from above and aside, lit by the sun with all four cascades.
struct LitFixture {
    std::shared_ptr<Renderer> renderer;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    RenderScene scene;
    FrameRenderParams params;
    FrameSources sources;

    static std::unique_ptr<LitFixture> make(std::string* error) {
        auto f = std::make_unique<LitFixture>();
        f->renderer = bench::make_headless_renderer(320, 240, error);
        if (!f->renderer) return nullptr;
        bench::register_lit_materials(f->shaders, f->materials);
        for (std::uint32_t i = 0; i < 1000; ++i) {
            RenderObject object{.instance_name = "cube" + std::to_string(i),
                                .mesh = "cube",
                                .shader = "standard",
                                .material = "m" + std::to_string(i / 250)};
            object.world[12] = static_cast<float>(i % 40) - 20.0f;
            object.world[13] = 0.5f;
            object.world[14] = static_cast<float>(i / 40) - 12.0f;
            object.local_bounds = {{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}};
            f->scene.renderables.push_back(object);
        }
        f->params.camera = bench::lit_scene_camera();
        f->params.shadows_enabled = true;
        f->sources.shaders = &f->shaders;
        f->sources.materials = &f->materials;
        f->sources.sky_material = "sky";
        RendererState& state = *f->renderer->state;
        state.sky_enabled = 1;
        state.dir_intensity = 3.0f;
        state.light_dir = {1.0f, -1.5f, 0.5f};
        if (auto prepared = f->prepare(); !prepared.empty()) {
            *error = prepared;
            return nullptr;
        }
        return f;
    }

    // Materials prepare on a time budget over frames; the frames timed find them ready and
    // their pipelines built.
    std::string prepare() {
        RendererState& state = *renderer->state;
        auto dirty = [&] {
            const auto& all = materials.materials();
            return std::any_of(all.begin(), all.end(),
                               [](const auto& entry) { return entry.second.structure_dirty; });
        };
        for (int frame = 0; frame < 16; ++frame) {
            if (dirty())
                prepare_dirty_materials(state, renderer_scene_passes(state), shaders, materials);
            auto drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
            if (!drawn) return drawn.error();
            gpu::poll(state.device, true);
        }
        return dirty() ? "the materials were not prepared" : "";
    }
};

LitFixture* lit_fixture(benchmark::State& state) {
    static std::string error;
    static std::unique_ptr<LitFixture> instance = LitFixture::make(&error);
    if (!instance) state.SkipWithError(error.c_str());
    return instance.get();
}

enum class LitRoad : std::uint8_t { Plain, PostProcess, ComputeRaytrace };

void run_lit_frames(benchmark::State& state, LitRoad road, bool wait_timed) {
    LitFixture* f = lit_fixture(state);
    if (!f) return;
    RendererState& rs = *f->renderer->state;
    PostProcessRenderer& post = rs.post_process;
    if (road == LitRoad::PostProcess) {
        PostProcessEffect tint;
        tint.name = "tint";
        tint.params = {{"strength", 0.5f}};
        tint.source = R"wgsl(
fn fragment(in: PostInput) -> vec4<f32> {
    let c = vorn_sample_scene(in.uv);
    return vec4<f32>(mix(c.rgb, c.bgr, material.strength), 1.0);
}
)wgsl";
        add_post_process_effect(post, tint);
    }
    rs.switches.raytrace = road == LitRoad::ComputeRaytrace;
    rs.ray_tracing = RaytraceBackend::Compute;
    // The first frames of a road build what it adds (the effect's pipeline, the triangles).
    for (int warm = 0; warm < 4; ++warm) {
        auto drawn = renderer_frame(*f->renderer, f->scene, f->params, nullptr, f->sources);
        if (!drawn) state.SkipWithError(drawn.error().c_str());
        gpu::poll(rs.device, true);
    }
    bench::DriverShare* share = driver_share(state);
    if (!share) return;
    FrameStats stats;
    for (auto _ : state) {
        if (!wait_timed) {
            state.PauseTiming();
            gpu::poll(rs.device, true);
            state.ResumeTiming();
        }
        share->begin();
        auto drawn = renderer_frame(*f->renderer, f->scene, f->params, nullptr, f->sources);
        share->end();
        if (!drawn) {
            state.SkipWithError(drawn.error().c_str());
            break;
        }
        stats = *drawn;
        if (wait_timed) gpu::poll(rs.device, true);
    }
    // What the frame drew, to tell a scene that fell back to fewer passes from a slow one.
    state.counters["draws"] = stats.draw_calls;
    state.counters["cascades"] = rs.active_cascades;
    report_driver_share(state, *share);
    gpu::poll(rs.device, true);
    rs.switches.raytrace = false;
    if (PostProcessEffect* tint = find_post_process_effect(post, "tint")) tint->enabled = false;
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

void BM_Frame1000LitShadowedCubes(benchmark::State& state) {
    run_lit_frames(state, LitRoad::Plain, false);
}
BENCHMARK(BM_Frame1000LitShadowedCubes)->Unit(benchmark::kMicrosecond);

void BM_Frame1000LitShadowedCubesPostProcess(benchmark::State& state) {
    run_lit_frames(state, LitRoad::PostProcess, false);
}
BENCHMARK(BM_Frame1000LitShadowedCubesPostProcess)->Unit(benchmark::kMicrosecond);

void BM_Frame1000LitShadowedCubesComputeRaytrace(benchmark::State& state) {
    run_lit_frames(state, LitRoad::ComputeRaytrace, false);
}
BENCHMARK(BM_Frame1000LitShadowedCubesComputeRaytrace)->Unit(benchmark::kMicrosecond);

void BM_Frame1000LitShadowedCubesWithGpuWait(benchmark::State& state) {
    run_lit_frames(state, LitRoad::Plain, true);
}
BENCHMARK(BM_Frame1000LitShadowedCubesWithGpuWait)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
