// An outside program on the library: only <gpu/...> (and the shared result header), libgpu.a,
// the shader translator's libwgsl.a, Vulkan and SDL. A WGSL compute kernel squares a buffer on
// whatever adapter the machine has (the software driver without a GPU) and reads it back.
#include <gpu/gpu.hpp>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prints the reason to stderr and returns 1, so that main can report and leave with a failing exit
// code in one statement.
int fail(const std::string& what) {
    std::fprintf(stderr, "gpu consumer: %s\n", what.c_str());
    return 1;
}

// The buffer is a runtime-sized array, so the kernel takes the length from the binding itself and
// skips invocations beyond it.
constexpr const char* kSquare = R"(
@group(0) @binding(0) var<storage, read_write> values: array<u32>;

@compute @workgroup_size(64)
fn square(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < arrayLength(&values)) {
    values[id.x] = values[id.x] * values[id.x];
  }
}
)";

// A multiple of the workgroup size of 64, so kCount / 64 = 4 groups cover the buffer with no
// remainder. A count that is not a multiple would need the division rounded up.
constexpr uint32_t kCount = 256;

}  // namespace

int main() {
    // The software driver's allocations outlive an unloaded driver, which LeakSanitizer would
    // report as this program's; keeping it loaded avoids that.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    // Surfaces are turned off because the program opens no window and presents nothing.
    auto instance = gpu::create_instance({.application_name = "gpu consumer", .surfaces = false});
    if (!instance) return fail("instance: " + instance.error());
    auto adapter = gpu::request_adapter(*instance);
    if (!adapter) return fail("adapter: " + adapter.error());
    auto device = gpu::request_device(*adapter);
    if (!device) return fail("device: " + device.error());
    gpu::Queue queue = gpu::device_queue(*device);

    auto module = gpu::create_shader_module_wgsl(*device, "square", kSquare);
    if (!module) return fail("shader: " + module.error());
    auto group_layout = gpu::create_bind_group_layout(
        *device, {"square", {{0, gpu::ShaderStage::Compute, gpu::BindingType::StorageBuffer}}});
    if (!group_layout) return fail("bind group layout: " + group_layout.error());
    auto layout = gpu::create_pipeline_layout(*device, {"square", {*group_layout}});
    if (!layout) return fail("pipeline layout: " + layout.error());
    // The last field names the entry point and must match the WGSL function.
    auto pipeline = gpu::create_compute_pipeline(*device, {"square", *layout, *module, "square"});
    if (!pipeline) return fail("pipeline: " + pipeline.error());

    auto values = gpu::create_buffer(
        *device, {"values", kCount * 4,
                  gpu::BufferUsage::Storage | gpu::BufferUsage::CopySrc | gpu::BufferUsage::CopyDst});
    // Results go through a second buffer: the storage buffer has no map usage, so the CPU cannot
    // read it directly.
    auto readback = gpu::create_buffer(
        *device, {"readback", kCount * 4, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    if (!values || !readback) return fail("buffers");
    std::vector<uint32_t> input(kCount);
    // Input i becomes i * i; the largest, 255 * 255 = 65025, fits easily in 32 bits.
    for (uint32_t i = 0; i < kCount; ++i) input[i] = i;
    if (!gpu::queue_write_buffer(queue, *values, 0, std::as_bytes(std::span(input)))) {
        return fail("write");
    }
    auto group = gpu::create_bind_group(*device, {"square", *group_layout, {{.binding = 0, .buffer = *values}}});
    if (!group) return fail("bind group: " + group.error());

    gpu::CommandEncoder encoder = gpu::create_command_encoder(*device);
    gpu::ComputePassEncoder pass = gpu::begin_compute_pass(encoder);
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    pass.dispatch_workgroups(kCount / 64);
    pass.end();
    // Recorded after the pass has ended and in the same command buffer, so the copy sees the
    // squared values.
    gpu::copy_buffer_to_buffer(encoder, *values, 0, *readback, 0, kCount * 4);
    auto commands = gpu::finish(encoder);
    if (!commands) return fail("record: " + commands.error());
    if (!gpu::queue_submit(queue, *commands)) return fail("submit");

    // Starts as a failure value, so a callback that never runs is reported as a failed map.
    gpu::MapStatus status = gpu::MapStatus::Aborted;
    // Offset 0 and size 0 map the whole buffer; the size check below expects the full 1024 bytes.
    gpu::map_async(*readback, gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { status = s; });
    gpu::poll(*device, true);
    if (status != gpu::MapStatus::Success) return fail("map");
    std::vector<uint32_t> output(kCount);
    std::span<std::byte> mapped = gpu::mapped_range(*readback, 0, 0);
    if (mapped.size() != kCount * 4) return fail("mapped range");
    // The values are copied out before unmapping, because the mapped span may not be used
    // afterwards.
    std::memcpy(output.data(), mapped.data(), mapped.size());
    gpu::unmap(*readback);
    for (uint32_t i = 0; i < kCount; ++i) {
        if (output[i] != i * i) return fail("value " + std::to_string(i) + " is " + std::to_string(output[i]));
    }
    std::printf("gpu consumer: ok on %s\n", gpu::adapter_info(*adapter).name.c_str());
    return 0;
}
