#pragma once
// What the renderer's own caster programs share past their group-0 uniform: the instance
// records, the node and object transforms, the visibility words and the vertex input, laid out
// as the depth casters' group 0 so one bind group serves them all.

#include <string>
#include <string_view>

namespace vorn::engine {

inline constexpr std::string_view kCasterGroupWgsl = R"wgsl(
// All four words, so the stride matches the renderer's 16-byte instance records.
struct CasterInstance {
    node_offset: u32,
    joint_offset: u32,
    material_index: u32,
    flags: u32,
}

@group(0) @binding(2) var<storage, read> node_transforms: array<mat4x4<f32>>;
@group(0) @binding(3) var<storage, read> object_transforms: array<mat4x4<f32>>;
@group(0) @binding(4) var<storage, read> instance_offsets: array<CasterInstance>;
@group(0) @binding(11) var<storage, read> gpu_visibility: array<u32>;

struct CasterInput {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) node_index: u32,
}
)wgsl";

// A caster program: `uniform` (its group-0 uniform at binding 0), the shared declarations,
// then `rest`.
inline std::string caster_shader(std::string_view uniform, std::string_view rest) {
    std::string source(uniform);
    source += kCasterGroupWgsl;
    source += rest;
    return source;
}

}  // namespace vorn::engine
