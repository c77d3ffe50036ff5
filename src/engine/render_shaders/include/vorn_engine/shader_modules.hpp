#pragma once
// The WGSL modules compiled into the engine, the aliases they declare, the maps includes
// resolve against, and `#include` expansion. Modules are never compiled on their own: every
// shader text reaches them through include lines.

#include <result/result.hpp>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::engine {

struct BuiltinShaderModule {
    std::string_view name;
    std::string_view source;
};

inline constexpr std::size_t kBuiltinShaderModuleCount = 11;

// The fixed table, in its order; the sources come from the built-in library.
const std::array<BuiltinShaderModule, kBuiltinShaderModuleCount>& builtin_shader_modules();

// Alias text -> module name, from each module's header comments; built once.
const std::map<std::string_view, std::string_view>& build_shader_module_aliases();

// Name -> (name, source): the map include expansion resolves against.
using ShaderModuleMap = std::map<std::string, std::pair<std::string, std::string>>;
ShaderModuleMap builtin_shader_module_map();

// "systems/trails.package/trail.shader" -> "trail"; "@builtin::shaders.post.bloom" -> "bloom".
std::string_view shader_base_name(std::string_view name);

// Replaces every include line by the expanded module it names, each module at most once.
Result<std::string> expand_shader_includes(std::string_view source, const ShaderModuleMap& modules);

}  // namespace vorn::engine
