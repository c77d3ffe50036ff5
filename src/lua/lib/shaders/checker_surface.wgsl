// @domain: surface
// A two-colour checkerboard over the engine's PBR lighting: squares laid by the mesh's UVs,
// or in world space (one square per 1 / checker_scale metres on every face) when world_space
// is set, so the pattern needs no texture. unlit shows the colours as they are.
#include "vorn::pbr"

struct CheckerMaterial {
    color_a: vec4<f32>,
    color_b: vec4<f32>,
    checker_scale: f32,
    roughness: f32,
    metallic: f32,
    unlit: f32,
    world_space: f32,
}

@group(1) @binding(0) var<uniform> material: CheckerMaterial;

// 0 or 1 for the square a point falls in.
fn checker_parity(p: vec3<f32>) -> f32 {
    let cell = floor(p);
    return abs(cell.x + cell.y + cell.z) % 2.0;
}

fn fragment(input: FragmentData) -> vec4<f32> {
    let scale = max(material.checker_scale, 0.0001);
    var parity = checker_parity(vec3<f32>(input.uv * scale, 0.0));
    if (material.world_space > 0.5) {
        // Nudged off the face along its normal so a flat face is not split at a cell boundary.
        let p = input.world_position * scale - input.world_normal * 0.001;
        parity = checker_parity(p);
    }
    let base = mix(material.color_a, material.color_b, parity) * input.vertex_color;
    if (material.unlit > 0.5) {
        return vec4<f32>(vorn_pbr_tonemap(base.rgb), base.a);
    }
    var surface = vorn_pbr_default_surface(input);
    surface.albedo = base.rgb;
    surface.alpha = base.a;
    surface.perceptual_roughness = material.roughness;
    surface.metallic = material.metallic;
    return vec4<f32>(vorn_pbr_shade(input, surface), base.a);
}
