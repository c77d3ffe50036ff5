#pragma once
// `__materialgpu` (filing a material's GPU data and pushing live changes into it) and
// `__shader` (surface shader compiles, shader modules and compile status). The functions queue
// their work for the renderer, which drains it on its next frame and reports compile outcomes.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> materialgpu_functions();
std::vector<ApiFunctionBuilder> shader_functions();

struct MaterialGpuCommand {
    enum class Kind { Register, SetProperty, SetTexture } kind = Kind::Register;
    std::string material;        // the registration key
    ScriptValue data;            // Register: { shader, properties, textures, aliases? }
    std::string name;            // SetProperty: property; SetTexture: slot
    std::vector<double> values;  // SetProperty: one number or up to a vector's worth
    std::string texture_ref;     // SetTexture
};
std::vector<MaterialGpuCommand> take_material_gpu_commands();

struct ShaderCommand {
    enum class Kind { Compile, RegisterModule } kind = Kind::Compile;
    std::vector<std::string> keys;
    std::string source;
    std::string domain;      // Compile, empty when not given
    ScriptValue properties;  // Compile: the declared material properties
};
std::vector<ShaderCommand> take_shader_commands();

// The renderer's report of a compile: "compiled", or "failed" with the compiler's message.
void set_shader_status(const std::string& key, std::string status, std::string error = {});
// (status, error); "pending" for a key without a report.
std::pair<std::string, std::optional<std::string>> shader_status(const std::string& key);
void clear_gpu_material_state();

}  // namespace vorn::scripting
