#pragma once
// Scaffolding around an authored compute shader: a `.computeShader` holds only `@compute fn
// main` and declares its resources and parameters in bindings.yaml. From those declarations
// this generates the group(0) bindings, the parameter uniform, the mesh vertex accessors and
// the ray-trace functions, either on the device's ray queries or on a loop over the scene's
// triangle buffer, and validates the whole text before the renderer ever sees it.

#include "vorn_engine/shader_modules.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// One resource of bindings.yaml.
struct ComputeBindingDeclaration {
    std::string name;
    std::string kind;     // "buffer" (or empty), "vertices", "texture2d", ... (see below)
    std::string access;   // "read", anything else is read-write
    std::string element;  // buffers: the element type, "f32" when empty
    std::string format;   // storage textures
    std::uint8_t flag = 0;
};

struct ComputeParamDeclaration {
    std::string name;
    std::string type;  // "int" is an integer, anything else a float
    double default_value = 0;
};

// A declaration as the renderer binds it. Buffers keep their element type, access and flag;
// every other kind is coded: 0 texture3d, 1 texture2d, 2 texture_depth, 3 storage3d, 4
// storage2d, 5 sampler, 6 acceleration_structure, 7 vertices.
struct ComputeBinding {
    bool buffer = false;
    std::uint8_t kind = 0;
    std::string element;     // buffer
    std::string format;      // kinds 3 and 4, as declared
    bool read_only = false;  // buffer and kind 7
    std::uint8_t flag = 0;   // buffer
};

struct ComputeParam {
    std::string name;
    float default_value = 0;
    bool integer = false;
};

struct AssembledComputeShader {
    std::string source;
    std::vector<ComputeBinding> bindings;
    std::vector<ComputeParam> params;
};

// What the renderer's texture-format parser says of a storage format: unknown, known but not
// usable as a storage texture (empty `texel_format`), or usable under that WGSL texel format.
struct StorageFormatAnswer {
    bool known = false;
    std::string texel_format;
};
using StorageFormatLookup = std::function<StorageFormatAnswer(std::string_view format)>;

struct ComputeShaderInput {
    std::string name;
    std::string source;  // the author's WGSL
    std::vector<ComputeBindingDeclaration> bindings;
    std::vector<ComputeParamDeclaration> params;
};

// Maps the declarations, expands the author's includes and assembles the text in its fixed
// order. With `hardware_ray_queries` the ray-trace functions use the device's ray queries over
// a bound acceleration structure; without, a loop over the triangle buffer bound in its place.
// Fails with the reason (a binding, a format, an include), never with a partial text.
Result<AssembledComputeShader> assemble_compute_shader(const ComputeShaderInput& input,
                                                       const ShaderModuleMap& includes,
                                                       const StorageFormatLookup& formats,
                                                       bool hardware_ray_queries);

// assemble_compute_shader, then the WGSL validator over the result; a validator error is the
// reason, with a hint for atomics used on a buffer not declared atomic.
Result<AssembledComputeShader> compile_compute_shader(const ComputeShaderInput& input,
                                                      const ShaderModuleMap& includes,
                                                      const StorageFormatLookup& formats,
                                                      bool hardware_ray_queries);

}  // namespace vorn::engine
