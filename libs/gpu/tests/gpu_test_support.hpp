#pragma once
// Shared fixture: one instance and device per test process on whatever adapter the
// machine has (the software driver in CI), with validation messages turned into
// test failures.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"

namespace gpu::testing {

inline std::vector<uint32_t> load_spirv(const std::string& name) {
    std::ifstream file(std::string(GPU_TEST_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

template <class T>
std::span<const std::byte> as_bytes_of(const std::vector<T>& values) {
    return std::as_bytes(std::span<const T>(values));
}

class GpuTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Unloading the software driver at instance destruction makes LeakSanitizer
        // report the driver's own allocations; keeping it loaded avoids that.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        // The same holds for the validation layer once its synchronization checks ran.
        dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    }

    void SetUp() override {
        auto created = create_instance({.application_name = "gpu_tests",
                                        .validation = true,
                                        .synchronization_validation = synchronization_validation});
        ASSERT_TRUE(created) << created.error();
        instance = *created;
        auto found = request_adapter(instance);
        ASSERT_TRUE(found) << found.error();
        adapter = *found;
        DeviceDescriptor descriptor{.label = "Test Device"};
        descriptor.required_features = adapter_features(adapter) & Feature::AnisotropicFiltering;
        auto made = request_device(adapter, descriptor);
        ASSERT_TRUE(made) << made.error();
        device = *made;
        queue = device_queue(device);
        set_uncaptured_error_handler(device, [this](ErrorKind, const std::string& message) {
            std::lock_guard lock(errors_mutex);
            errors.push_back(message);
        });
    }

    void TearDown() override {
        if (device) poll(device, true);
        {
            std::lock_guard lock(errors_mutex);
            for (const std::string& error : errors)
                ADD_FAILURE() << "uncaptured GPU error: " << error;
        }
        // Messages about objects left behind arrive while the device is destroyed, when
        // no handler is reachable any more; the layer then writes them to stderr.
        ::testing::internal::CaptureStderr();
        queue = nullptr;
        device = nullptr;
        adapter = nullptr;
        instance = nullptr;
        std::string output = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(output.find("[gpu] validation"), std::string::npos) << output;
    }

    ShaderModule shader(const std::string& name) {
        auto words = load_spirv(name);
        auto module = create_shader_module_spirv(device, {name, words});
        EXPECT_TRUE(module) << module.error();
        return module ? *module : nullptr;
    }

    Buffer buffer(uint64_t size, BufferUsage usage, const std::string& label = "test buffer") {
        auto made = create_buffer(device, {label, size, usage});
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    }

    // Maps a MapRead buffer, waiting for the GPU, and returns its bytes.
    std::vector<std::byte> read_mapped(const Buffer& readback) {
        MapStatus status = MapStatus::Aborted;
        bool called = false;
        map_async(readback, MapMode::Read, 0, 0, [&](MapStatus s) {
            status = s;
            called = true;
        });
        poll(device, true);
        EXPECT_TRUE(called);
        EXPECT_EQ(status, MapStatus::Success);
        auto range = mapped_range(readback, 0, 0);
        std::vector<std::byte> bytes(range.begin(), range.end());
        unmap(readback);
        return bytes;
    }

    // Copies a GPU buffer into a fresh MapRead buffer and returns its contents.
    std::vector<std::byte> read_buffer(const Buffer& source, uint64_t size) {
        Buffer readback = buffer(size, BufferUsage::MapRead | BufferUsage::CopyDst, "readback");
        auto encoder = create_command_encoder(device);
        copy_buffer_to_buffer(encoder, source, 0, readback, 0, size);
        auto commands = finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        EXPECT_TRUE(queue_submit(queue, *commands));
        return read_mapped(readback);
    }

    // The bindings every "fill" kernel of these tests declares: the values it writes
    // (storage, 0) and their count and multiplier (uniform, 1).
    BindGroupLayout fill_group_layout() {
        auto made = create_bind_group_layout(
            device, {"fill",
                     {{0, ShaderStage::Compute, BindingType::StorageBuffer},
                      {1, ShaderStage::Compute, BindingType::UniformBuffer}}});
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    }

    // Runs a "fill" kernel once over `count` values with `multiplier` in `groups` workgroups
    // and returns what it wrote.
    std::vector<uint32_t> run_fill(const ComputePipeline& pipeline,
                                   const BindGroupLayout& group_layout, uint32_t count,
                                   uint32_t multiplier, uint32_t groups) {
        Buffer values = buffer(count * 4, BufferUsage::Storage | BufferUsage::CopySrc);
        Buffer params = buffer(16, BufferUsage::Uniform | BufferUsage::CopyDst);
        EXPECT_TRUE(queue_write_buffer(
            queue, params, 0, as_bytes_of(std::vector<uint32_t>{count, multiplier, 0, 0})));
        auto group = create_bind_group(
            device, {"fill",
                     group_layout,
                     {{.binding = 0, .buffer = values}, {.binding = 1, .buffer = params}}});
        EXPECT_TRUE(group) << group.error();
        if (!group) return {};
        auto encoder = create_command_encoder(device);
        auto pass = begin_compute_pass(encoder);
        pass.set_pipeline(pipeline);
        pass.set_bind_group(0, *group);
        pass.dispatch_workgroups(groups);
        pass.end();
        EXPECT_TRUE(queue_submit(queue, *finish(encoder)));
        auto bytes = read_buffer(values, count * 4);
        EXPECT_EQ(bytes.size(), count * 4u);
        std::vector<uint32_t> result(bytes.size() / 4);
        std::memcpy(result.data(), bytes.data(), result.size() * 4);
        return result;
    }

    // Set by a fixture before SetUp to have the layer check the ordering of every access.
    bool synchronization_validation = false;
    Instance instance;
    Adapter adapter;
    Device device;
    Queue queue;
    std::mutex errors_mutex;
    std::vector<std::string> errors;
};

}  // namespace gpu::testing
