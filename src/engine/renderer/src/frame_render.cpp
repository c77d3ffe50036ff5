#include "vorn_engine/frame_render.hpp"

#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"

#include <vorn_log/log.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/gpu_material_tables.hpp>
#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>

#include <string>

namespace vorn::engine {
namespace {

constexpr const char* kNoVolumeReadback =
    "the renderer cannot read volume textures back on this device";

// The read-back key a compute command carries, when it carries one.
const std::string* readback_key(const scripting::ComputeCommand& command) {
    if (command.op != "readTexture3D") return nullptr;
    const auto* opts = command.opts.as_object();
    if (opts == nullptr) return nullptr;
    auto key = opts->find("key");
    return key == opts->end() ? nullptr : key->second.as_string();
}

// The frame's main view through the renderer, with the scene and parameters the extraction
// left in the world (an empty scene and the default view when it left none).
void draw_main_view(ecs::World& world) {
    const auto* resource = world.resource<RendererResource>();
    if (resource == nullptr || !resource->renderer || !resource->renderer->state) return;
    static const RenderScene kEmptyScene;
    const auto* scene = world.resource<RenderScene>();
    FrameRenderParams params;
    if (const auto* given = world.resource<FrameRenderParams>()) params = *given;
    auto drawn = renderer_frame(*resource->renderer, scene ? *scene : kEmptyScene, params,
                                world.resource<SystemProfiler>());
    if (!drawn && !device_error_latched()) VORN_ERROR("Render error: {}", drawn.error());
}

}  // namespace

FrameRenderTake render_frame(ecs::World& world) {
    FrameRenderTake took;
    extract_render_scene(world);
    draw_main_view(world);

    const auto compute = scripting::take_compute_commands();
    took.compute = compute.size();
    for (const auto& command : compute) {
        if (const std::string* key = readback_key(command)) {
            scripting::fail_readback(*key, kNoVolumeReadback);
            ++took.failed_readbacks;
        }
    }
    took.environment = scripting::take_environment_commands().size();
    took.postprocess = scripting::take_postprocess_commands().size();
    took.material = scripting::take_material_gpu_commands().size();
    took.shader = scripting::take_shader_commands().size();

    if (took.total() > 0)
        VORN_DEBUG(
            "[render] dropped {} script render commands the device cannot carry out (compute {}, "
            "environment {}, "
            "postprocess {}, material {}, shader {})",
            took.total(), took.compute, took.environment, took.postprocess, took.material,
            took.shader);
    return took;
}

}  // namespace vorn::engine
