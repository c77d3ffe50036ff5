// Pipeline creation per shader (module compile, reflection, layouts and the pipelines of
// both vertex layouts), and the CPU time of one scene frame of 1,000 lit, shadowed cubes with
// one shadow cascade and the sky into a 320 x 240 headless framebuffer. Between frames the
// benchmark waits, untimed, for the software GPU, so the frame time is our recording,
// uploads and submission; the wall time with that wait is reported apart.

#include <benchmark/benchmark.h>

#include "headless_renderer.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gpu/gpu.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_engine/scene_passes.hpp>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace vorn::engine;

std::array<float, 16> to_array(const glm::mat4& m) {
    std::array<float, 16> out{};
    std::memcpy(out.data(), glm::value_ptr(m), 64);
    return out;
}

struct Fixture {
    std::shared_ptr<Renderer> renderer;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    ScenePasses passes;
    std::vector<RenderObjectInfo> objects;
    SceneFrameInput input;

    static std::unique_ptr<Fixture> make(std::string* error) {
        auto f = std::make_unique<Fixture>();
        f->renderer = bench::make_headless_renderer(320, 240, error);
        if (!f->renderer) return nullptr;
        bench::register_lit_materials(f->shaders, f->materials);
        // A 40 x 25 grid; materials in blocks of 250, so runs stay long as in a real scene.
        for (std::uint32_t i = 0; i < 1000; ++i) {
            RenderObjectInfo o;
            o.name = "cube" + std::to_string(i);
            o.mesh_guid = "cube";
            o.shader = "standard";
            o.material = "m" + std::to_string(i / 250);
            const glm::vec3 at(static_cast<float>(i % 40) - 20.0f, 0.5f,
                               static_cast<float>(i / 40) - 12.0f);
            o.world = to_array(glm::translate(glm::mat4(1.0f), at));
            o.world_position = {at.x, at.y, at.z};
            o.slot = i;
            f->objects.push_back(o);
        }
        f->input.objects = f->objects;
        f->input.camera = bench::lit_scene_camera();
        const glm::vec3 d = glm::normalize(glm::vec3(1.0f, -1.5f, 0.5f));
        f->input.light.direction = {d.x, d.y, d.z};
        f->input.cascades = {
            to_array(glm::orthoRH_ZO(-30.0f, 30.0f, -30.0f, 30.0f, 1.0f, 80.0f) *
                     glm::lookAtRH(-d * 40.0f, glm::vec3(0.0f), glm::vec3(0, 1, 0)))};
        f->input.cascade_splits = {1000.0f, 0, 0, 0};
        f->input.sky_material = "sky";
        // The first frame prepares the materials and builds the pipelines; frames time what
        // follows.
        auto first =
            render_scene_frame(*f->renderer, f->passes, f->shaders, f->materials, f->input);
        if (!first) {
            *error = first.error();
            return nullptr;
        }
        return f;
    }
};

Fixture* fixture(benchmark::State& state) {
    static std::string error;
    static std::unique_ptr<Fixture> instance = Fixture::make(&error);
    if (!instance) state.SkipWithError(error.c_str());
    return instance.get();
}

void run_frames(benchmark::State& state, bool wait_timed) {
    Fixture* f = fixture(state);
    if (!f) return;
    const gpu::Device device = f->renderer->state->device;
    for (auto _ : state) {
        if (!wait_timed) {
            state.PauseTiming();
            gpu::poll(device, true);
            state.ResumeTiming();
        }
        auto drawn =
            render_scene_frame(*f->renderer, f->passes, f->shaders, f->materials, f->input);
        if (!drawn) state.SkipWithError(drawn.error().c_str());
        if (wait_timed) gpu::poll(device, true);
    }
    gpu::poll(device, true);
}

void BM_Frame1000LitShadowedCubes(benchmark::State& state) {
    run_frames(state, false);
}
BENCHMARK(BM_Frame1000LitShadowedCubes)->Unit(benchmark::kMicrosecond);

void BM_Frame1000LitShadowedCubesWithGpuWait(benchmark::State& state) {
    run_frames(state, true);
}
BENCHMARK(BM_Frame1000LitShadowedCubesWithGpuWait)->Unit(benchmark::kMillisecond);

// Each iteration evicts the shader and builds it again from its source.
void BM_PipelineCreation(benchmark::State& state, const char* shader) {
    Fixture* f = fixture(state);
    if (!f) return;
    RendererState& rs = *f->renderer->state;
    const ShaderRecord& record = f->shaders.shaders.at(shader);
    const bool sky = record.domain == ShaderDomain::Sky;
    for (auto _ : state) {
        invalidate_shader(rs.pipeline_manager, record.name);
        auto made = sky ? create_sky_pipeline(rs.pipeline_manager, rs.device, record.name,
                                              record.source, rs.surface_config.format)
                        : create_material_pipeline(rs.pipeline_manager, rs.device, record.name,
                                                   record.source, record.vertex_entry,
                                                   record.fragment_entry, rs.surface_config.format);
        if (!made) state.SkipWithError(made.error().c_str());
    }
}
BENCHMARK_CAPTURE(BM_PipelineCreation, standard, "standard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipelineCreation, procedural_sky, "procedural_sky")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
