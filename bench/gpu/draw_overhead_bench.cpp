// CPU cost of recording draws: 10,000 draws of one small indexed mesh, each with
// its own dynamic offset into a shared uniform buffer, as a renderer's per-object
// loop does. Runs on whatever adapter the machine has (the software driver in CI).

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "gpu/gpu.hpp"

namespace {

constexpr uint32_t kDraws = 10'000;
constexpr uint32_t kObjectStride = 256;  // the dynamic offset alignment

std::vector<uint32_t> load_spirv(const char* name) {
    std::ifstream file(std::string(GPU_BENCH_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

struct Scene {
    gpu::Instance instance;
    gpu::Device device;
    gpu::Queue queue;
    gpu::TextureView target;
    gpu::RenderPipeline pipeline;
    gpu::BindGroup objects;
    gpu::Buffer vertices, indices;

    static std::unique_ptr<Scene> make(std::string* error) {
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        auto scene = std::make_unique<Scene>();
        auto instance = gpu::create_instance({.application_name = "gpu_bench", .surfaces = false});
        if (!instance) return *error = instance.error(), nullptr;
        scene->instance = *instance;
        auto adapter = gpu::request_adapter(scene->instance);
        if (!adapter) return *error = adapter.error(), nullptr;
        auto device = gpu::request_device(*adapter, {"bench"});
        if (!device) return *error = device.error(), nullptr;
        scene->device = *device;
        scene->queue = gpu::device_queue(scene->device);
        auto& d = scene->device;

        auto texture = *gpu::create_texture(d, {.label = "target",
                                                .size = {256, 256, 1},
                                                .usage = gpu::TextureUsage::RenderAttachment});
        scene->target = *gpu::create_texture_view(texture);
        gpu::BindGroupLayoutEntry entry{0, gpu::ShaderStage::Vertex,
                                        gpu::BindingType::UniformBuffer};
        entry.has_dynamic_offset = true;
        auto group_layout = *gpu::create_bind_group_layout(d, {"objects", {entry}});
        auto layout = *gpu::create_pipeline_layout(d, {"objects", {group_layout}});
        auto vert_words = load_spirv("offset_quad.vert");
        auto frag_words = load_spirv("triangle.frag");
        auto vert = gpu::create_shader_module_spirv(d, {"vert", vert_words});
        auto frag = gpu::create_shader_module_spirv(d, {"frag", frag_words});
        if (!vert || !frag) return *error = !vert ? vert.error() : frag.error(), nullptr;
        gpu::RenderPipelineDescriptor pd{.label = "quads", .layout = layout};
        pd.vertex = {*vert,
                     "main",
                     {{8, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 0}}}}};
        pd.fragment = gpu::FragmentState{*frag, "main", {{gpu::TextureFormat::RGBA8Unorm}}};
        auto pipeline = gpu::create_render_pipeline(d, pd);
        if (!pipeline) return *error = pipeline.error(), nullptr;
        scene->pipeline = *pipeline;

        const float quad[] = {0, 0, 1, 0, 1, 1, 0, 1};
        const uint16_t quad_indices[] = {0, 1, 2, 0, 2, 3, 0, 0};
        scene->vertices = *gpu::create_buffer(
            d, {"quad", sizeof quad, gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
        scene->indices =
            *gpu::create_buffer(d, {"quad indices", sizeof quad_indices,
                                    gpu::BufferUsage::Index | gpu::BufferUsage::CopyDst});
        (void)gpu::queue_write_buffer(scene->queue, scene->vertices, 0,
                                      std::as_bytes(std::span(quad)));
        (void)gpu::queue_write_buffer(scene->queue, scene->indices, 0,
                                      std::as_bytes(std::span(quad_indices)));
        std::vector<float> objects(kDraws * kObjectStride / 4);
        for (uint32_t i = 0; i < kDraws; ++i) {
            float* o = &objects[i * kObjectStride / 4];
            o[0] = -1.0f + 0.02f * (i % 100);
            o[1] = -1.0f + 0.02f * (i / 100);
            o[2] = o[3] = 0.015f;
            o[4] = 1.0f, o[7] = 1.0f;
        }
        auto object_buffer = *gpu::create_buffer(
            d,
            {"objects", objects.size() * 4, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        (void)gpu::queue_write_buffer(scene->queue, object_buffer, 0,
                                      std::as_bytes(std::span(objects)));
        auto group = gpu::create_bind_group(
            d, {"objects", group_layout, {{.binding = 0, .buffer = object_buffer, .size = 32}}});
        if (!group) return *error = group.error(), nullptr;
        scene->objects = *group;
        return scene;
    }

    gpu::Result<gpu::CommandBuffer> record() const {
        auto encoder = gpu::create_command_encoder(device, {"draws"});
        gpu::RenderPassDescriptor pass_descriptor;
        pass_descriptor.color_attachments = {{target}};
        auto pass = gpu::begin_render_pass(encoder, pass_descriptor);
        pass.set_pipeline(pipeline);
        pass.set_vertex_buffer(0, vertices);
        pass.set_index_buffer(indices, gpu::IndexFormat::Uint16);
        for (uint32_t i = 0; i < kDraws; ++i) {
            const uint32_t offset = i * kObjectStride;
            pass.set_bind_group(0, objects, {&offset, 1});
            pass.draw_indexed(6);
        }
        pass.end();
        return gpu::finish(encoder);
    }
};

Scene* scene(benchmark::State& state) {
    static std::string error;
    static std::unique_ptr<Scene> instance = Scene::make(&error);
    if (!instance) state.SkipWithError(error.c_str());
    return instance.get();
}

// Recording only: the encoder, the pass and 10,000 bind-and-draw pairs.
void BM_Record10kDraws(benchmark::State& state) {
    Scene* s = scene(state);
    if (!s) return;
    for (auto _ : state) {
        auto commands = s->record();
        if (!commands) state.SkipWithError(commands.error().c_str());
        benchmark::DoNotOptimize(commands);
    }
    // draws per second; nanoseconds per draw = 1e9 / items_per_second
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
}
BENCHMARK(BM_Record10kDraws)->Unit(benchmark::kMicrosecond);

// Recording, submission and waiting for the (software) GPU to finish.
void BM_RecordSubmitWait10kDraws(benchmark::State& state) {
    Scene* s = scene(state);
    if (!s) return;
    for (auto _ : state) {
        auto commands = s->record();
        if (!commands || !gpu::queue_submit(s->queue, *commands)) {
            state.SkipWithError("recording or submission failed");
            break;
        }
        gpu::poll(s->device, true);
    }
}
BENCHMARK(BM_RecordSubmitWait10kDraws)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
