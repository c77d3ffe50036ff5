#include "vorn_engine/ui_textures.hpp"

#include <wgsl/wgsl.hpp>

namespace vorn::engine {

// The background's group 1 is laid out by slot, not by what the shader declares: the block at
// binding 0, then a texture and sampler pair per slot. A block sized below the shader's struct
// or a slot count that differs from its textures fails the pipeline, so both come from it.
BackgroundMaterial background_material(std::string_view wgsl_source) {
    BackgroundMaterial material;
    auto module = wgsl::compile_wgsl(wgsl_source);
    if (!module) return material;  // the GPU layer reports the broken shader itself
    for (const wgsl::BindingInfo& binding : wgsl::reflect(*module).bindings) {
        if (binding.group != 1) continue;
        if (binding.binding == 0 && binding.kind == wgsl::BindingKind::UniformBuffer)
            material.uniforms.assign(binding.size, std::byte{0});
        else if (binding.kind == wgsl::BindingKind::SampledTexture && binding.binding % 2 == 1)
            material.texture_slots.push_back(binding.name);
    }
    return material;
}

}  // namespace vorn::engine
