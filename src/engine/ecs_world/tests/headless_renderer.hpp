#pragma once
// A headless renderer on the software driver for the engine-world tests that draw frames.

#include "vorn_engine/renderer.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vorn::engine {

// A `size` x `size` headless renderer; null without a Vulkan adapter (the caller skips), and
// null with a test failure when the adapter cannot give one.
inline std::shared_ptr<Renderer> headless_renderer(const char* label, std::uint32_t size) {
    // Unloading the driver would make LeakSanitizer report its own allocations.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    gpu_instance(false);
    std::string error;
    auto adapter = request_adapter(&error);
    if (!adapter) return nullptr;
    DeviceBundle bundle;
    RenderError render_error;
    if (!create_gpu_device(*adapter, label, &bundle, &render_error)) {
        ADD_FAILURE() << "no device: " << render_error.text;
        return nullptr;
    }
    RendererSetup setup;
    setup.device = bundle.device;
    setup.target.width = setup.target.height = size;
    setup.headless_texture =
        create_headless_target(*bundle.device, size, size, &setup.headless_view);
    std::shared_ptr<Renderer> made;
    if (!renderer_new(setup, &made, &render_error)) {
        ADD_FAILURE() << "no renderer: " << render_error.text;
        return nullptr;
    }
    return made;
}

}  // namespace vorn::engine
