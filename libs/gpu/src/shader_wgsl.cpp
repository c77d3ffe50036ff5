// The WGSL entry point: WGSL text goes through the shader translator (libs/wgsl),
// which yields SPIR-V per entry point; the module keeps one Vulkan module for each.

#include <wgsl/shared_module.hpp>
#include <wgsl/wgsl.hpp>

#include "internal.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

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

// A renderer compiles the same pass shaders each time one is made, and a material's pipelines
// compile the same text again after a resize or an eviction: under the sanitizers translating
// the standard surface shader takes a tenth of a second. Each text's SPIR-V is kept, per
// uniform layout (the one device setting the translation reads), for the next module made
// from it; failures are translated anew, so that each names its own module.
struct WgslCompiled {
    std::string text;
    bool uniform_buffer_standard_layout = false;
    bool uses_ray_query = false;
    struct Entry {
        std::string name;
        uint32_t model = 0;
        std::vector<uint32_t> spirv;
    };
    std::vector<Entry> entries;
};

constexpr std::size_t kWgslCompiledKept = 64;

std::mutex& wgsl_compiled_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::deque<std::shared_ptr<const WgslCompiled>>& wgsl_compiled() {
    static std::deque<std::shared_ptr<const WgslCompiled>> kept;
    return kept;
}

std::shared_ptr<const WgslCompiled> wgsl_compiled_before(std::string_view text, bool layout) {
    std::lock_guard lock(wgsl_compiled_mutex());
    for (const auto& compiled : wgsl_compiled())
        if (compiled->uniform_buffer_standard_layout == layout && compiled->text == text)
            return compiled;
    return nullptr;
}

void wgsl_keep_compiled(std::shared_ptr<const WgslCompiled> compiled) {
    std::lock_guard lock(wgsl_compiled_mutex());
    auto& kept = wgsl_compiled();
    if (kept.size() >= kWgslCompiledKept) kept.pop_front();
    kept.push_back(std::move(compiled));
}

std::string wgsl_ray_query_refusal(const std::string& name) {
    return "shader module '" + name + "' uses ray queries, which this device was not made with";
}

}  // namespace

Result<ShaderModule> create_shader_module_wgsl(const Device& device, std::string_view label,
                                               std::string_view wgsl_text) {
    if (!device) return Error{"no device"};
    std::string name(label);
    const bool layout = device->shared->uniform_buffer_standard_layout;
    const bool ray_queries = has(device->shared->features, Feature::RayQuery);
    std::shared_ptr<const WgslCompiled> compiled = wgsl_compiled_before(wgsl_text, layout);
    if (compiled && compiled->uses_ray_query && !ray_queries)
        return Error{wgsl_ray_query_refusal(name)};
    if (!compiled) {
        auto shared = wgsl::compile_wgsl_shared(wgsl_text);
        if (!shared) return Error{"shader module '" + name + "': " + shared.error().text()};
        const wgsl::Module* module = shared->get();
        auto made = std::make_shared<WgslCompiled>();
        made->text = std::string(wgsl_text);
        made->uniform_buffer_standard_layout = layout;
        // A driver given ray-query SPIR-V on a device made without the extension may do
        // anything; such a module is refused here, where the text still says why.
        for (const wgsl::Directive& d : module->directives)
            for (const std::string& n : d.names)
                if (d.kind == wgsl::DirectiveKind::Enable && n == "ray_query")
                    made->uses_ray_query = true;
        if (made->uses_ray_query && !ray_queries) return Error{wgsl_ray_query_refusal(name)};
        wgsl::Reflection reflection = wgsl::reflect(*module);
        wgsl::SpirvTarget target{.uniform_buffer_standard_layout = layout};
        for (const wgsl::EntryPointInfo& entry : reflection.entry_points) {
            auto spirv =
                wgsl::generate_spirv(*module, entry.name, wgsl::SpirvRoute::Fastest, target);
            if (!spirv) {
                return Error{"shader module '" + name + "', entry point '" + entry.name +
                             "': " + spirv.error().text()};
            }
            made->entries.push_back({entry.name, execution_model(entry.stage), std::move(*spirv)});
        }
        compiled = made;
        wgsl_keep_compiled(std::move(made));
    }
    auto result = std::make_shared<ShaderModuleObject>();
    result->device = device->shared;
    for (const WgslCompiled::Entry& entry : compiled->entries) {
        VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        ci.codeSize = entry.spirv.size() * sizeof(uint32_t);
        ci.pCode = entry.spirv.data();
        ShaderModuleObject::PerEntry per_entry{entry.name, entry.model};
        VkResult vk = vkCreateShaderModule(device->shared->device, &ci, nullptr, &per_entry.module);
        if (vk != VK_SUCCESS) {
            return Error{"shader module '" + name + "': " + detail::vk_result_text(vk)};
        }
        result->per_entry.push_back(std::move(per_entry));
    }
    return ShaderModule(result);
}

}  // namespace gpu
