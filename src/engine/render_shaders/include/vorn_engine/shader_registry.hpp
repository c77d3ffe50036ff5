#pragma once
// Every shader the renderer can draw with, by name: its authored text turned into the
// engine WGSL pipelines are built from (GLSL translated, surface shaders wrapped in the
// generated entry points, includes expanded) and the material fields it declares.
// Registration never fails on a compile error; the error is kept on the record.

#include "vorn_engine/material_values.hpp"
#include "vorn_engine/shader_modules.hpp"
#include "vorn_engine/shader_scaffold.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

struct ShaderRecord {
    std::string name;
    std::string source;
    std::string vertex_entry = "vs_main";
    std::string fragment_entry = "fs_main";
    std::vector<std::string> material_fields;
    std::optional<std::string> authored_source;
    std::optional<std::string> error;
    bool is_glsl = false;
    bool is_builtin = false;
    ShaderDomain domain = ShaderDomain::Surface;
    // From the shader's property schema: what a material that leaves a property unset gets,
    // and each texture slot's fallback when the material binds nothing there.
    std::map<std::string, PropertyValue> default_values;
    std::vector<ShaderPropertySchema::Texture> texture_slots;
};

struct ShaderRegistry {
    ShaderRegistry();  // seeded with the built-in modules
    // Worlds hold the registry by value; the requested names move with it.
    ShaderRegistry(ShaderRegistry&& other) noexcept;
    ShaderRegistry& operator=(ShaderRegistry&& other) noexcept;

    std::map<std::string, ShaderRecord> shaders;
    ShaderModuleMap modules;
    std::uint64_t generation = 0;

    // Names waiting for a compile; guarded by its own mutex.
    std::set<std::string> take_requested_names();
    bool is_requested(const std::string& name) const;

  private:
    friend void mark_shader_dirty(ShaderRegistry&, const std::string&);
    friend Result<void> compile_shader_source(ShaderRegistry&, ShaderRecord);
    mutable std::mutex requested_mutex_;
    std::set<std::string> requested_names_;
};

Result<void> compile_shader_source(ShaderRegistry& registry, ShaderRecord record);
void mark_shader_dirty(ShaderRegistry& registry, const std::string& name);
inline void request_shader(ShaderRegistry& registry, const std::string& name) {
    mark_shader_dirty(registry, name);
}
void register_shader_module(ShaderRegistry& registry, const std::string& name,
                            const std::string& source);
// Exact name, else the first record whose name has the same base name.
const ShaderRecord* shader_map_get_by_name(const ShaderRegistry& registry, const std::string& name);
Result<std::string> expand_with_registered_modules(const ShaderRegistry& registry,
                                                   const std::string& source);

// The names the built-in standard material is registered under: its own, and "pbr", the
// engine's default surface shader.
inline constexpr std::array<const char*, 2> kStandardShaderNames{"standard", "pbr"};
inline bool is_standard_shader(std::string_view name) {
    return std::find(kStandardShaderNames.begin(), kStandardShaderNames.end(), name) !=
           kStandardShaderNames.end();
}

// The two-colour checkerboard surface of the library's checker materials.
inline constexpr const char* kCheckerShaderName = "checker_surface";

// The engine's own shaders from the built-in library: the standard material (under
// kStandardShaderNames), the checkerboard (kCheckerShaderName) and "procedural_sky". They are
// built in: nothing may replace them.
void register_builtin_shaders(ShaderRegistry& registry);
// The same, unless the registry holds them already: before a world's materials are first
// prepared, so that none waits for a shader the engine carries.
void ensure_builtin_shaders(ShaderRegistry& registry);

struct GlslTranslation {
    std::string wgsl;
    std::vector<std::string> material_fields;
};
Result<GlslTranslation> glsl_fragment_to_wgsl(const std::string& name, const std::string& glsl);

}  // namespace vorn::engine
