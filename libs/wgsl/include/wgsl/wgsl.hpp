// The shader translator: WGSL or GLSL text in, a validated module out, and from a
// module WGSL text, SPIR-V per entry point and the reflection a renderer needs.
//
//   auto module = wgsl::parse_wgsl(text);            // syntax only
//   auto valid  = wgsl::validate(*module);           // resolves types, layouts, bindings
//   auto spirv  = wgsl::generate_spirv(*module, "fs_main");
//   auto info   = wgsl::reflect(*module);
//
// Every failure is a value: an Error with a message, a position when the source has one,
// and the chain of causes that led to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result/result.hpp"
#include "wgsl/module.hpp"

namespace wgsl {

struct Error {
    std::string message;
    SourceSpan span;                  // line 0 when the error has no source position
    std::vector<std::string> causes;  // outermost first: "in function 'f'", ...

    // "3:14: error: message" followed by one indented line per cause.
    std::string text() const;
};

template <class T>
using Result = vorn::Result<T, Error>;

// ---------------------------------------------------------------------------------------
// Front ends

// Parses WGSL text. The first syntax error stops parsing and is returned with its position.
Result<Module> parse_wgsl(std::string_view source);

// Checks a parsed module with every rule of the language this translator knows and fills
// its resolved fields. Fails with the first error found.
Result<void> validate(Module& module);

// parse_wgsl followed by validate.
Result<Module> compile_wgsl(std::string_view source);

struct GlslDefine {
    std::string name;
    std::string value;
};

// Parses GLSL 450 for one stage (Stage::Vertex or Stage::Fragment) with preprocessor
// defines, and builds a module whose entry point is named "main"; the GLSL `main` becomes
// "glsl_main". Inputs, outputs and globals become private variables that the entry point
// fills and reads; a combined sampler becomes a texture at its binding plus a sampler at
// the binding + 100 (samplers without a binding take 64, 65, ... in order); uniforms
// outside any block gather in a block "Globals" at group 0, binding 99. The module still
// has to be validated. On failure the message lists
// every GLSL error, one per line.
Result<Module> parse_glsl(std::string_view source, Stage stage,
                          const std::vector<GlslDefine>& defines = {});

// ---------------------------------------------------------------------------------------
// Back ends

// Writes a module as WGSL text that parses again to the same module.
std::string write_wgsl(const Module& module);

// How SPIR-V is produced: written directly (fast, covers the common shapes of shader), or
// through GLSL 450 compiled by glslang (covers everything the translator accepts).
// Fastest tries the direct route and falls back to the GLSL one.
enum class SpirvRoute : uint8_t { Fastest, Direct, ThroughGlsl };

// What the device that runs the SPIR-V offers beyond Vulkan 1.1.
struct SpirvTarget {
    // uniformBufferStandardLayout: uniform buffers may follow the storage-buffer layout, as
    // a matrix whose columns are less than 16 bytes apart (mat3x2<f32>) needs there.
    // Without it such a uniform is refused.
    bool uniform_buffer_standard_layout = false;
};

// SPIR-V words for one entry point of a validated module, for Vulkan 1.1 or later. The
// SPIR-V entry point is named "main".
Result<std::vector<uint32_t>> generate_spirv(const Module& module, std::string_view entry_point,
                                             SpirvRoute route = SpirvRoute::Fastest,
                                             SpirvTarget target = {});

// The GLSL 450 text from which generate_spirv builds SPIR-V (for diagnostics).
Result<std::string> generate_glsl(const Module& module, std::string_view entry_point,
                                  SpirvTarget target = {});

// ---------------------------------------------------------------------------------------
// Reflection (of a validated module)

enum class BindingKind : uint8_t {
    UniformBuffer,
    StorageBuffer,
    ReadOnlyStorageBuffer,
    SampledTexture,
    MultisampledTexture,
    DepthTexture,
    StorageTexture,
    Sampler,
    ComparisonSampler,
    AccelerationStructure
};

struct MemberLayout {
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t align = 0;
    std::string type;  // WGSL spelling, "vec3<f32>"
};

struct StructLayout {
    std::string name;
    uint32_t size = 0;
    uint32_t align = 0;
    std::vector<MemberLayout> members;
};

struct BindingInfo {
    uint32_t group = 0;
    uint32_t binding = 0;
    std::string name;
    BindingKind kind = BindingKind::UniformBuffer;
    std::string type;                    // WGSL spelling of the variable's type
    uint32_t size = 0;                   // buffers: the minimum binding size in bytes
    std::optional<StructLayout> layout;  // buffers whose store type is a struct
    TextureDim dim = TextureDim::D2;     // textures
    TexelFormat format = TexelFormat::None;
    Access access = Access::None;  // storage buffers and textures
};

struct InterfaceVariable {
    std::string name;  // the parameter, or "param.member" for struct members
    std::string type;
    InterfaceAttributes io;
};

struct EntryPointInfo {
    std::string name;
    Stage stage = Stage::None;
    std::vector<InterfaceVariable> inputs;
    std::vector<InterfaceVariable> outputs;
    std::optional<std::array<uint32_t, 3>> workgroup_size;
    std::vector<uint32_t> bindings;  // indices into Reflection::bindings the entry point uses
};

struct Reflection {
    std::vector<BindingInfo> bindings;  // sorted by group, then binding
    std::vector<EntryPointInfo> entry_points;
};

Reflection reflect(const Module& module);

// The WGSL spelling of a resolved type ("array<vec4<f32>, 4>").
std::string type_name(const Module& module, TypeId type);

}  // namespace wgsl
