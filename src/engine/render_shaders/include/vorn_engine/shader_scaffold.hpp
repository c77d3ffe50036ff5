#pragma once
// Scaffolding around authored material logic: the group(1) material interface generated
// from a shader's property schema, the domain framework include, and the entry points of
// every render mode. The result is include-expanded and validated, so an author sees a
// compile error when the shader registers rather than a pipeline failure later.

#include "vorn_engine/shader_modules.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

enum class ShaderDomain : std::uint8_t {
    Surface = 0,
    PostProcess = 1,
    Particle = 2,
    Screen = 3,
    Sky = 4,
    Compute = 5
};

// The domain a "// @domain: <name>" header line names; surface without one.
ShaderDomain shader_domain_from_header(std::string_view source);

struct ShaderPropertySchema {
    struct Uniform {
        std::string name;
        std::uint8_t kind = 0;  // 0 float .. 7 range
    };
    struct Texture {
        std::string name;
        std::uint8_t kind = 0;      // 0, 1 2D; 2 depth; 3 cube
        std::uint8_t fallback = 0;  // 0 white, 1 black, 2 flat normal, 3 transparent
    };
    std::vector<Uniform> uniforms;
    std::vector<Texture> textures;
    std::vector<std::string> storage_buffers;
};

bool is_scaffolded_surface(ShaderDomain domain, std::string_view source);
bool is_scaffolded_sky(ShaderDomain domain, std::string_view source);
bool is_scaffolded_post(ShaderDomain domain, std::string_view source);
bool is_scaffolded_screen(ShaderDomain domain, std::string_view source);

std::string generate_material_interface(const ShaderPropertySchema& schema);
std::string surface_include_lines(std::string_view source);
std::string generate_surface_entry_points(std::string_view source);
std::string surface_fragment_entries(std::string_view source);

Result<std::string> finalize_scaffolded_source(const std::string& text,
                                               const ShaderPropertySchema& schema,
                                               const ShaderModuleMap& extra_modules);
Result<std::string> wrap_surface_source(std::string_view source, const ShaderPropertySchema& schema,
                                        ShaderDomain domain, const ShaderModuleMap& extra_modules);
Result<std::string> wrap_post_process_source(std::string_view source,
                                             const ShaderPropertySchema& schema);

}  // namespace vorn::engine
