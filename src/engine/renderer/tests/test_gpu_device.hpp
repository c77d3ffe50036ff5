#pragma once
// A GPU device on the machine's adapter (the software driver in CI) for tests that draw, with
// the validation layer loaded when it is installed.

#include "vorn_engine/renderer.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorn::engine::test_support {

// A surface shader named "flat" that paints its material's `tint`, whatever lights it: what a
// pass drew is then told by colour alone.
inline ShaderRecord flat_tint_shader(PropertyValue::Vec4 tint) {
    ShaderRecord flat;
    flat.name = "flat";
    flat.source =
        "struct M { tint: vec4<f32>, }\n"
        "@group(1) @binding(0) var<uniform> material: M;\n"
        "fn fragment(in: FragmentData) -> vec4<f32> { return material.tint; }\n";
    flat.default_values["tint"] = {tint};
    return flat;
}

// Null, with the reason in `error`, when no device can be made.
inline std::shared_ptr<GpuDevice> open_test_gpu_device(std::string* error) {
    // Unloading the software driver or the validation layer makes LeakSanitizer report their
    // own allocations; keeping them loaded avoids that.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    gpu_instance(true);
    auto adapter = request_adapter(error);
    if (!adapter) return nullptr;
    DeviceBundle bundle;
    RenderError render_error;
    if (!create_gpu_device(*adapter, "Headless Device", &bundle, &render_error)) {
        *error = render_error.text;
        return nullptr;
    }
    return bundle.device;
}

// The same, with every validation message the device reports failing the running test.
inline std::shared_ptr<GpuDevice> open_checked_test_gpu_device(std::string* error) {
    auto device = open_test_gpu_device(error);
    if (device)
        gpu::set_uncaptured_error_handler(device->device,
                                          [](gpu::ErrorKind, const std::string& message) {
                                              ADD_FAILURE() << "GPU validation: " << message;
                                          });
    return device;
}

// A suite sharing one checked device, opened before its first test and closed after its last.
class CheckedGpuDeviceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        device = open_checked_test_gpu_device(&error);
        ASSERT_TRUE(device) << error;
    }
    static void TearDownTestSuite() { device.reset(); }

    // The first row of a four-byte-texel texture, `width` texels, recorded after what
    // `encoder` holds and submitted with it; empty when the read fails.
    static std::vector<std::uint8_t> read_first_row(const gpu::CommandEncoder& encoder,
                                                    const gpu::Texture& texture,
                                                    std::uint32_t width) {
        const std::uint64_t row = (width * 4ull + 255) / 256 * 256;
        auto staging = gpu::create_buffer(
            device->device,
            {"test row read", row, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        if (!staging) return {};
        gpu::copy_texture_to_buffer(
            encoder, {texture}, {*staging, {0, static_cast<std::uint32_t>(row), 1}}, {width, 1, 1});
        auto commands = gpu::finish(encoder);
        if (!commands || !gpu::queue_submit(device->queue, *commands)) return {};
        bool mapped = false;
        gpu::map_async(*staging, gpu::MapMode::Read, 0, row,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        gpu::poll(device->device, true);
        if (!mapped) return {};
        const auto range = gpu::mapped_range(*staging, 0, row);
        std::vector<std::uint8_t> out(width * 4ull);
        std::memcpy(out.data(), range.data(), out.size());
        gpu::unmap(*staging);
        return out;
    }

    static inline std::shared_ptr<GpuDevice> device;
};

}  // namespace vorn::engine::test_support
