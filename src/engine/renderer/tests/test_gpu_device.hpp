#pragma once
// A GPU device on the machine's adapter (the software driver in CI) for tests that draw, with
// the validation layer loaded when it is installed.

#include "vorn_engine/renderer.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <memory>
#include <string>

namespace vorn::engine::test_support {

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

    static inline std::shared_ptr<GpuDevice> device;
};

}  // namespace vorn::engine::test_support
