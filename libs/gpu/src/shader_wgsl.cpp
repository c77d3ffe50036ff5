// The WGSL entry point: WGSL text goes through the shader translator (libs/wgsl),
// which yields SPIR-V per entry point; the module keeps one Vulkan module for each.

#include <wgsl/wgsl.hpp>

#include "internal.hpp"

namespace gpu {

namespace {

uint32_t execution_model(wgsl::Stage stage) {
    switch (stage) {
        case wgsl::Stage::Vertex:
            return 0;
        case wgsl::Stage::Fragment:
            return 4;
        case wgsl::Stage::Compute:
            return 5;
        default:
            return UINT32_MAX;
    }
}

}  // namespace

Result<ShaderModule> create_shader_module_wgsl(const Device& device, std::string_view label,
                                               std::string_view wgsl_text) {
    if (!device) return Error{"no device"};
    std::string name(label);
    auto module = wgsl::compile_wgsl(wgsl_text);
    if (!module) return Error{"shader module '" + name + "': " + module.error().text()};
    // A driver given ray-query SPIR-V on a device made without the extension may do anything;
    // such a module is refused here, where the text still says why.
    for (const wgsl::Directive& d : module->directives) {
        for (const std::string& n : d.names) {
            if (d.kind == wgsl::DirectiveKind::Enable && n == "ray_query" &&
                !has(device->shared->features, Feature::RayQuery)) {
                return Error{"shader module '" + name +
                             "' uses ray queries, which this device was not made with"};
            }
        }
    }
    wgsl::Reflection reflection = wgsl::reflect(*module);
    auto result = std::make_shared<ShaderModuleObject>();
    result->device = device->shared;
    wgsl::SpirvTarget target{.uniform_buffer_standard_layout =
                                 device->shared->uniform_buffer_standard_layout};
    for (const wgsl::EntryPointInfo& entry : reflection.entry_points) {
        auto spirv = wgsl::generate_spirv(*module, entry.name, wgsl::SpirvRoute::Fastest, target);
        if (!spirv) {
            return Error{"shader module '" + name + "', entry point '" + entry.name +
                         "': " + spirv.error().text()};
        }
        VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        ci.codeSize = spirv->size() * sizeof(uint32_t);
        ci.pCode = spirv->data();
        ShaderModuleObject::PerEntry per_entry{entry.name, execution_model(entry.stage)};
        VkResult vk = vkCreateShaderModule(device->shared->device, &ci, nullptr, &per_entry.module);
        if (vk != VK_SUCCESS) {
            return Error{"shader module '" + name + "': " + detail::vk_result_text(vk)};
        }
        result->per_entry.push_back(std::move(per_entry));
    }
    return ShaderModule(result);
}

}  // namespace gpu
