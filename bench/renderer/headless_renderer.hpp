#pragma once
// A renderer on the machine's adapter drawing into a headless framebuffer, with the built-in
// cube uploaded as "cube": what the renderer benchmarks draw with; and the lit scenes' four
// standard materials, their sky and their camera.

#include <dlfcn.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gpu/gpu.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_engine/material_registry.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/shader_registry.hpp>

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

// The built-in shaders; "m0" to "m3", standard materials of four colours that cull back
// faces; "sky", the procedural sky.
inline void register_lit_materials(ShaderRegistry& shaders, MaterialRegistry& materials) {
    register_builtin_shaders(shaders);
    for (int m = 0; m < 4; ++m) {
        MaterialDefinition material;
        material.name = "m" + std::to_string(m);
        material.shader = "standard";
        material.cull = 1;
        material.properties["base_color"] = {
            PropertyValue::Vec4{0.2f * m + 0.2f, 0.5f, 0.8f - 0.2f * m, 1.0f}};
        (void)materials.register_material(material);
    }
    MaterialDefinition sky;
    sky.name = "sky";
    sky.shader = "procedural_sky";
    (void)materials.register_material(sky);
}

// At (0, 25, 30), looking at the origin.
inline FrameCamera lit_scene_camera() {
    FrameCamera camera;
    camera.position = {0.0f, 25.0f, 30.0f};
    const glm::quat q = glm::quat_cast(glm::inverse(
        glm::lookAtRH(glm::vec3(0.0f, 25.0f, 30.0f), glm::vec3(0.0f), glm::vec3(0, 1, 0))));
    camera.orientation = {q.x, q.y, q.z, q.w};
    return camera;
}

}  // namespace vorn::engine::bench
