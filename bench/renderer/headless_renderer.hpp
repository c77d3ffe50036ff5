#pragma once
// A renderer on the machine's adapter drawing into a headless framebuffer, with the built-in
// cube uploaded as "cube": what the renderer benchmarks draw with.

#include <dlfcn.h>

#include <gpu/gpu.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_engine/renderer_state.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vorn::engine::bench {

inline std::shared_ptr<Renderer> make_headless_renderer(std::uint32_t width, std::uint32_t height,
                                                        std::string* error) {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    auto adapter = request_adapter(error);
    if (!adapter) return nullptr;
    DeviceBundle bundle;
    RenderError render_error;
    if (!create_gpu_device(*adapter, "Bench Device", &bundle, &render_error)) {
        *error = render_error.text;
        return nullptr;
    }
    RendererSetup setup;
    setup.device = bundle.device;
    setup.target.width = width;
    setup.target.height = height;
    setup.headless_texture =
        create_headless_target(*bundle.device, width, height, &setup.headless_view);
    std::shared_ptr<Renderer> renderer;
    if (!renderer_new(setup, &renderer, &render_error)) {
        *error = render_error.text;
        return nullptr;
    }
    mesh::MeshModel model = builtin_primitives()[0].generate();
    StandardMeshData cube;
    for (const auto& v : model.meshes.at(0).vertices) {
        StandardMeshData::Vertex vertex;
        vertex.position = {v.position.x, v.position.y, v.position.z};
        vertex.normal = {v.normal.x, v.normal.y, v.normal.z};
        cube.vertices.push_back(vertex);
    }
    cube.indices = model.meshes.at(0).indices;
    if (auto uploaded = upload_mesh(*renderer, "cube", cube); !uploaded) {
        *error = uploaded.error();
        return nullptr;
    }
    return renderer;
}

}  // namespace vorn::engine::bench
