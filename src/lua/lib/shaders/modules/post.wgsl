// The post-process framework: its own group(0) over the rendered frame, and one
// screen-covering triangle.
#include "vorn::depth"

struct PostEngineData {
    resolution: vec4<f32>,
    time: vec4<f32>,
    view_proj: mat4x4<f32>,
    prev_view_proj: mat4x4<f32>,
    inv_view_proj: mat4x4<f32>,
    params: vec4<f32>,
}

struct PostInput {
    @builtin(position) frag_coord: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

@group(0) @binding(0) var<uniform> engine: PostEngineData;
@group(0) @binding(1) var scene_color: texture_2d<f32>;
@group(0) @binding(2) var scene_depth: texture_2d<f32>;
@group(0) @binding(3) var scene_sampler: sampler;
@group(0) @binding(4) var scene_motion: texture_2d<f32>;

// An explicit mip, so it is valid in non-uniform control flow.
fn vorn_sample_scene(uv: vec2<f32>) -> vec4<f32> {
    return textureSampleLevel(scene_color, scene_sampler, uv, 0.0);
}

// The depth copy is not filterable: always a load.
fn vorn_scene_depth(uv: vec2<f32>) -> f32 {
    let size = vec2<i32>(textureDimensions(scene_depth));
    let p = vec2<i32>(clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)) * engine.resolution.xy);
    return textureLoad(scene_depth, clamp(p, vec2<i32>(0, 0), size - vec2<i32>(1, 1)), 0).r;
}

fn vorn_scene_motion(uv: vec2<f32>) -> vec2<f32> {
    return textureSampleLevel(scene_motion, scene_sampler, uv, 0.0).xy;
}

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> PostInput {
    let x = f32(index & 1u) * 4.0 - 1.0;
    let y = f32(index & 2u) * 2.0 - 1.0;
    var out: PostInput;
    out.frag_coord = vec4<f32>(x, y, 0.0, 1.0);
    out.uv = vec2<f32>((x + 1.0) / 2.0, (1.0 - y) / 2.0);
    return out;
}
