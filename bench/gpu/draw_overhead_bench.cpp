// CPU cost of recording draws: 10,000 draws of one small indexed mesh, each with
// its own dynamic offset into a shared uniform buffer, as a renderer's per-object
// loop does. Runs on whatever adapter the machine has (the software driver in CI).
//
// Most of a recorded draw is the driver's own recording, so BM_Record10kDraws splits its time:
// every iteration also records the same commands (the pass's state, then 10,000 bind-and-draw
// pairs with the same offsets) straight into a Vulkan secondary command buffer on the same
// device, as the layer does inside a render pass. That recording is the driver's part of a
// draw (`driver_ns`); the layer's time less it is ours (`ours_ns`): the checks, the
// bookkeeping and the calls. Both are the calling thread's CPU time, taken in turns within
// each iteration so that a busy machine weighs on both alike; `least_driver_ns` and
// `least_ours_ns` split the same way the quickest iteration of each, which a busy machine
// can only lengthen, so they are the steadier figures there. `sampled_ours_ns` is the same
// split found the way the renderer benchmark finds it, by sampling call stacks (see
// bench/renderer/driver_share.hpp): a cross-check, coarser because the samples are few.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "driver_share.hpp"
#include "gpu/gpu.hpp"
#include "internal.hpp"  // the Vulkan handles behind the layer's objects, for the driver's part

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

// The layer's draws recorded with Vulkan alone: what the driver spends on them.
class DriverOnly {
  public:
    bool make(const Scene& scene, std::string* error) {
        scene_ = &scene;
        device_ = scene.device->shared->device;
        VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;  // as the layer's pools
        pool_info.queueFamilyIndex = scene.device->shared->queue_family;
        if (vkCreateCommandPool(device_, &pool_info, nullptr, &pool_) != VK_SUCCESS)
            return *error = "vkCreateCommandPool failed", false;
        VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocate.commandPool = pool_;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
        allocate.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(device_, &allocate, &commands_) != VK_SUCCESS)
            return *error = "vkAllocateCommandBuffers failed", false;
        format_ = scene.target->texture->format;
        return true;
    }
    ~DriverOnly() {
        if (pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(device_, pool_, nullptr);
    }

    bool record() {
        const Scene& s = *scene_;
        VkCommandBufferInheritanceRenderingInfoKHR rendering{
            VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO_KHR};
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &format_;
        rendering.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkCommandBufferInheritanceInfo inheritance{
            VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
        inheritance.pNext = &rendering;
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT |
                      VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
        begin.pInheritanceInfo = &inheritance;
        if (vkBeginCommandBuffer(commands_, &begin) != VK_SUCCESS) return false;
        const VkViewport viewport{0, 256, 256, -256, 0, 1};
        vkCmdSetViewport(commands_, 0, 1, &viewport);
        const VkRect2D scissor{{0, 0}, {256, 256}};
        vkCmdSetScissor(commands_, 0, 1, &scissor);
        vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline->pipeline);
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(commands_, 0, 1, &s.vertices->buffer, &zero);
        vkCmdBindIndexBuffer(commands_, s.indices->buffer, 0, VK_INDEX_TYPE_UINT16);
        const VkPipelineLayout layout = s.pipeline->layout->layout;
        // Through the device's own entry points, as the layer records draws.
        const auto bind = s.device->shared->cmd_bind_descriptor_sets;
        const auto draw_indexed = s.device->shared->cmd_draw_indexed;
        for (uint32_t i = 0; i < kDraws; ++i) {
            const uint32_t offset = i * kObjectStride;
            bind(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &s.objects->set, 1,
                 &offset);
            draw_indexed(commands_, 6, 1, 0, 0, 0);
        }
        const bool ended = vkEndCommandBuffer(commands_) == VK_SUCCESS;
        // Released at once, as the layer's commands are when their buffer is dropped: the
        // driver frees what it allocated while recording, and either recording starts from
        // the allocator's state the other left.
        vkResetCommandPool(device_, pool_, 0);
        return ended;
    }

  private:
    const Scene* scene_ = nullptr;
    VkDevice device_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer commands_ = VK_NULL_HANDLE;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
};

int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

Scene* scene(benchmark::State& state) {
    static std::string error;
    static std::unique_ptr<Scene> instance = Scene::make(&error);
    if (!instance) state.SkipWithError(error.c_str());
    return instance.get();
}

// Recording only: the encoder, the pass and 10,000 bind-and-draw pairs; with the split of a
// draw's CPU time between the driver and us.
void BM_Record10kDraws(benchmark::State& state) {
    Scene* s = scene(state);
    if (!s) return;
    static std::string error;
    static std::unique_ptr<DriverOnly> driver_only = [&] {
        auto made = std::make_unique<DriverOnly>();
        if (!made->make(*s, &error)) made.reset();
        return made;
    }();
    static std::unique_ptr<vorn::engine::bench::DriverShare> sampler = [&] {
        auto made = std::make_unique<vorn::engine::bench::DriverShare>();
        if (!made->start(std::chrono::microseconds(250), &error)) made.reset();
        return made;
    }();
    if (!driver_only || !sampler) return state.SkipWithError(error.c_str());
    sampler->reset();
    int64_t layer_ns = 0, driver_ns = 0;
    int64_t least_layer_ns = INT64_MAX, least_driver_ns = INT64_MAX;
    for (auto _ : state) {
        sampler->begin();
        const int64_t begun = thread_cpu_ns();
        {
            auto commands = s->record();
            if (!commands) state.SkipWithError(commands.error().c_str());
            benchmark::DoNotOptimize(commands);
        }
        const int64_t layer_took = thread_cpu_ns() - begun;
        sampler->end();
        layer_ns += layer_took;
        least_layer_ns = std::min(least_layer_ns, layer_took);
        state.PauseTiming();
        const int64_t driver_begun = thread_cpu_ns();
        if (!driver_only->record()) state.SkipWithError("recording with Vulkan alone failed");
        const int64_t driver_took = thread_cpu_ns() - driver_begun;
        driver_ns += driver_took;
        least_driver_ns = std::min(least_driver_ns, driver_took);
        state.ResumeTiming();
    }
    // draws per second; nanoseconds per draw = 1e9 / items_per_second
    const double draws = static_cast<double>(std::max<int64_t>(state.iterations(), 1)) * kDraws;
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
    state.counters["driver_ns"] = static_cast<double>(driver_ns) / draws;
    state.counters["ours_ns"] = static_cast<double>(layer_ns - driver_ns) / draws;
    state.counters["least_driver_ns"] = static_cast<double>(least_driver_ns) / kDraws;
    state.counters["least_ours_ns"] = static_cast<double>(least_layer_ns - least_driver_ns) / kDraws;
    state.counters["sampled_ours_ns"] = sampler->ours_seconds() * 1e9 / draws;
    state.counters["samples"] = static_cast<double>(sampler->samples());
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
