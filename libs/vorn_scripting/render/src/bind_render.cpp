#include "vorn_scripting/render/bind_render.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/compute_table.hpp"
#include "vorn_scripting/ffi_callbacks/gpu_material_tables.hpp"
#include "vorn_scripting/ffi_callbacks/render_effect_tables.hpp"
#include "vorn_scripting/ffi_callbacks/rendering_table.hpp"
#include "vorn_scripting/render_feature.hpp"

namespace vorn::scripting {

void bind_render(BindingRegistry& registry) {
    registry.add_table("featuretexture", true, featuretexture_functions);
    registry.add_table("materialgpu", true, materialgpu_functions);
    registry.add_table("shader", true, shader_functions);
    registry.add_table("rendering", true, rendering_functions);
    registry.add_table("compute", true, compute_functions);
    registry.add_table("postprocess", true, postprocess_functions);
    registry.add_table("runtimeRes", true, runtime_res_functions);
    registry.add_table("environment", true, environment_functions);
    registry.add_table("probeVolume", true, probe_volume_functions);
    registry.add_extension("__compute", compute_texture_functions);
    registry.add_module("renderpass", install_render_feature_module);
    registry.add_module("__renderpass", install_render_feature_module);
    registry.add_module("renderfeature", install_render_feature_module);
    registry.add_module("__renderfeature", install_render_feature_module);
}

}  // namespace vorn::scripting
