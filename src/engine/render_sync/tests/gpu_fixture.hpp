/*
 * Makes a 64 by 64 headless renderer on first use and hands the same shared pointer to each caller
 * after that. Its setup runs in order: load the driver and the validation layer, start the GPU
 * instance, pick an adapter, create the device, hook up error reporting, then build the renderer.
 * If a step fails the caller gets a null pointer, which tests take as the sign to skip. The
 * read-back helper copies a buffer into a staging buffer and maps that to get its bytes to the
 * host.
 */
#pragma once
// One headless renderer on the software driver for every GPU test of this executable: making
// one per test would translate the error pipelines again each time.

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <gpu/gpu.hpp>
#include <vorn_engine/renderer_state.hpp>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorn::engine::testing {

inline std::shared_ptr<Renderer> shared_renderer() {
    // The initialiser runs once for the process, so a null result is kept too: without an adapter,
    // later calls return null at once and do not try again.
    static std::shared_ptr<Renderer> renderer = [] {
        // Unloading the driver would make LeakSanitizer report its own allocations.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
        gpu_instance(true);
        std::string error;
        auto adapter = request_adapter(&error);
        if (!adapter) return std::shared_ptr<Renderer>();
        DeviceBundle bundle;
        RenderError render_error;
        if (!create_gpu_device(*adapter, "Render Sync Tests", &bundle, &render_error))
            return std::shared_ptr<Renderer>();
        // Hooked up before the renderer is built, so errors raised during its construction count
        // as well. ADD_FAILURE is not fatal: the running test is marked failed and carries on.
        gpu::set_uncaptured_error_handler(bundle.device->device,
                                          [](gpu::ErrorKind, const std::string& message) {
                                              ADD_FAILURE() << "GPU validation: " << message;
                                          });
        RendererSetup setup;
        setup.device = bundle.device;
        setup.target.width = setup.target.height = 64;
        setup.headless_texture =
            create_headless_target(*bundle.device, 64, 64, &setup.headless_view);
        std::shared_ptr<Renderer> made;
        if (!renderer_new(setup, &made, &render_error)) return std::shared_ptr<Renderer>();
        return made;
    }();
    return renderer;
}

// The first `bytes` of a GPU buffer, read back (empty when the copy or the map failed).
inline std::vector<std::byte> read_buffer(const RendererState& state, const gpu::Buffer& buffer,
                                          std::uint64_t bytes) {
    // The copy goes through a second buffer because the one under test need not be mappable; it
    // does have to allow being a copy source.
    auto staging = gpu::create_buffer(
        state.device, {.label = "test readback",
                       .size = bytes,
                       .usage = gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    EXPECT_TRUE(staging);
    if (!staging) return {};
    gpu::CommandEncoder encoder = gpu::create_command_encoder(state.device, {"test readback"});
    gpu::copy_buffer_to_buffer(encoder, buffer, 0, *staging, 0, bytes);
    auto commands = gpu::finish(encoder);
    EXPECT_TRUE(commands);
    EXPECT_TRUE(gpu::queue_submit(state.queue, std::span(&*commands, 1)));
    bool mapped = false;
    gpu::map_async(*staging, gpu::MapMode::Read, 0, bytes,
                   [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
    // The callback writes to a local by reference, so it has to run here, before the flag is read
    // and the function returns.
    gpu::poll(state.device, true);
    EXPECT_TRUE(mapped);
    std::vector<std::byte> out;
    // The bytes are copied out before the unmap, which ends the life of the mapped range.
    if (mapped) {
        out.resize(bytes);
        std::memcpy(out.data(), gpu::mapped_range(*staging, 0, bytes).data(), bytes);
    }
    gpu::unmap(*staging);
    return out;
}

}  // namespace vorn::engine::testing
