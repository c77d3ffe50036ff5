// compute.compile calls made into registrations on the extended-shader path.

#include "vorn_engine/compute_compile.hpp"

#include <fmt/format.h>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/script_value_field.hpp>

#include <cstring>

namespace vorn::engine {
namespace {

namespace cmd = gpu_texture_command;

std::string compile_text(const scripting::ScriptValue& object, const char* name,
                         const char* otherwise = "") {
    const auto* value = scripting::object_field(object, name);
    const std::string* text = value != nullptr ? value->as_string() : nullptr;
    return text != nullptr ? *text : otherwise;
}

const scripting::ScriptArray* compile_list(const scripting::ScriptValue& opts, const char* name) {
    const auto* value = scripting::object_field(opts, name);
    return value != nullptr ? value->as_array() : nullptr;
}

ComputeShaderInput compile_input(const scripting::ComputeCommand& command) {
    ComputeShaderInput input{command.name, compile_text(command.opts, "source"), {}, {}};
    if (const auto* list = compile_list(command.opts, "bindings"))
        for (const scripting::ScriptValue& item : *list)
            input.bindings.push_back({compile_text(item, "name"), compile_text(item, "kind"),
                                      compile_text(item, "access"), compile_text(item, "element"),
                                      compile_text(item, "format")});
    if (const auto* list = compile_list(command.opts, "params"))
        for (const scripting::ScriptValue& item : *list) {
            const auto* value = scripting::object_field(item, "default");
            const double* number = value != nullptr ? value->as_number() : nullptr;
            std::string type = compile_text(item, "type");
            // The script API names its integer parameters by their WGSL types.
            if (type == "i32" || type == "u32") type = "int";
            input.params.push_back({compile_text(item, "name"), type,
                                    number != nullptr ? *number : 0.0});
        }
    return input;
}

// The renderer binds a compiled shader's bindings by these kinds, in the order the scaffold
// numbered them: a mesh's vertex words and then its layout, the parameter block last.
void add_declarations(const ComputeShaderInput& input, const AssembledComputeShader& shader,
                      cmd::RegisterShader& out) {
    static constexpr const char* kKinds[] = {"texture_3d", "texture_2d", "texture_depth",
                                             "storage_3d", "storage_2d", "sampler",
                                             "acceleration_structure"};
    for (std::size_t i = 0; i < shader.bindings.size(); ++i) {
        const ComputeBinding& b = shader.bindings[i];
        const std::string& name = input.bindings[i].name;
        if (b.buffer) {
            out.bindings.push_back({"storage_buffer", "", b.read_only});
        } else if (b.kind == 7) {
            out.bindings.push_back({"vertex_buffer", "", b.read_only});
            out.bindings.push_back({"vertex_layout", "", false});
            out.names.push_back(name);
            out.names.push_back("vornVertexLayout");
            continue;
        } else {
            out.bindings.push_back({kKinds[b.kind], b.format, false});
        }
        out.names.push_back(name);
    }
    if (!shader.params.empty()) {
        out.bindings.push_back({"uniform_buffer", "", false});
        out.names.push_back("params");
    }
}

cmd::InitShaderParams parameter_block(const std::string& name,
                                      const std::vector<ComputeParam>& params) {
    // The uniform holds a multiple of four fields, as the scaffold pads it.
    cmd::InitShaderParams out{name, std::vector<std::uint8_t>((params.size() + 3) / 4 * 16, 0),
                              {}};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto offset = static_cast<std::uint32_t>(i * 4);
        if (params[i].integer) {
            const auto value = static_cast<std::int32_t>(params[i].default_value);
            std::memcpy(out.defaults.data() + offset, &value, 4);
        } else {
            std::memcpy(out.defaults.data() + offset, &params[i].default_value, 4);
        }
        out.fields.push_back({params[i].name, offset, params[i].integer});
    }
    return out;
}

}  // namespace

StorageFormatAnswer renderer_storage_format(std::string_view format) {
    const auto parsed = parse_gpu_texture_format(format);
    if (!parsed) return {};
    if (!gpu_texture_format_storage_capable(*parsed)) return {true, ""};
    switch (*parsed) {
        case GpuTextureFormat::Rgba8Unorm:
            return {true, "rgba8unorm"};
        case GpuTextureFormat::R32Float:
            return {true, "r32float"};
        case GpuTextureFormat::Rgba32Float:
            return {true, "rgba32float"};
        case GpuTextureFormat::Rgba16Float:
            return {true, "rgba16float"};
        default:
            return {true, ""};
    }
}

std::vector<GpuTextureCommand> compile_script_compute_shader(
    const scripting::ComputeCommand& command, const ShaderModuleMap& includes,
    bool hardware_ray_queries) {
    const ComputeShaderInput input = compile_input(command);
    auto shader = compile_compute_shader(input, includes, renderer_storage_format,
                                         hardware_ray_queries);
    if (!shader) {
        VORN_ERROR("[compute] Compile of '{}' failed: {}", command.name, shader.error());
        return {};
    }
    cmd::RegisterShader registration{command.name, shader->source,
                                     compile_text(command.opts, "entryPoint", "main"), {}, {}};
    add_declarations(input, *shader, registration);
    for (const ComputeBinding& b : shader->bindings)
        registration.acceleration_structure_fallback |=
            !hardware_ray_queries && !b.buffer && b.kind == 6;
    std::vector<GpuTextureCommand> out;
    out.emplace_back(std::move(registration));
    if (!shader->params.empty()) out.emplace_back(parameter_block(command.name, shader->params));
    return out;
}

}  // namespace vorn::engine
