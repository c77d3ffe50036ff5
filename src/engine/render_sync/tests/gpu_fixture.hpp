#pragma once
// One headless renderer on the software driver for every GPU test of this executable: making
// one per test would translate the error pipelines again each time.

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <gpu/gpu.hpp>
#include <vorn_engine/renderer_state.hpp>

#include <memory>
#include <string>

namespace vorn::engine::testing {

inline std::shared_ptr<Renderer> shared_renderer() {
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

}  // namespace vorn::engine::testing
