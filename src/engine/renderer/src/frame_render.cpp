#include "vorn_engine/frame_render.hpp"

#include <vorn_log/log.hpp>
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

}  // namespace

FrameRenderTake render_frame(ecs::World&) {
    FrameRenderTake took;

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
