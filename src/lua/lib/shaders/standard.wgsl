// Vorn Engine PBR Standard Shader — vorn-scaffolding surface shader.
// @domain: surface
// The standard material: base colour, emissive, roughness-metallic, occlusion and normal
// maps over the engine's PBR lighting. It declares its own 192-byte material block.
#include "vorn::pbr"

struct StandardMaterial {
    base_color: vec4<f32>,
    emissive: vec4<f32>,
    attenuation_color: vec4<f32>,
    uv_transform: mat3x3<f32>,
    reflectance: vec3<f32>,
    roughness: f32,
    metallic: f32,
    diffuse_transmission: f32,
    specular_transmission: f32,
    thickness: f32,
    ior: f32,
    attenuation_distance: f32,
    clearcoat: f32,
    clearcoat_roughness: f32,
    anisotropy_strength: f32,
    anisotropy_rotation: vec2<f32>,
    flags: u32,
    alpha_cutoff: f32,
    parallax_depth_scale: f32,
    max_parallax_layer_count: f32,
    lightmap_exposure: f32,
    normal_scale: f32,
    occlusion_strength: f32,
}

const MAT_BASE_COLOR_TEXTURE: u32 = 1u;
const MAT_EMISSIVE_TEXTURE: u32 = 2u;
const MAT_ROUGHNESS_METALLIC_TEX: u32 = 4u;
const MAT_OCCLUSION_TEXTURE: u32 = 8u;
const MAT_DOUBLE_SIDED: u32 = 16u;
const MAT_UNLIT: u32 = 32u;
const MAT_TWO_COMPONENT_NORMAL_MAP: u32 = 64u;
const MAT_FLIP_NORMAL_MAP_Y: u32 = 128u;
const MAT_FOG_ENABLED: u32 = 256u;
const MAT_DEPTH_MAP: u32 = 512u;
const MAT_NORMAL_MAP: u32 = 1048576u;
const MAT_ALPHA_MODE_MASK: u32 = 536870912u;
const MAT_ALPHA_MODE_BLEND: u32 = 1073741824u;

@group(1) @binding(0) var<uniform> material: StandardMaterial;
@group(1) @binding(1) var base_color_texture: texture_2d<f32>;
@group(1) @binding(2) var base_color_sampler: sampler;
@group(1) @binding(3) var normal_texture: texture_2d<f32>;
@group(1) @binding(4) var normal_sampler: sampler;
@group(1) @binding(5) var roughness_metallic_texture: texture_2d<f32>;
@group(1) @binding(6) var roughness_metallic_sampler: sampler;
@group(1) @binding(7) var emissive_texture: texture_2d<f32>;
@group(1) @binding(8) var emissive_sampler: sampler;
@group(1) @binding(9) var occlusion_texture: texture_2d<f32>;
@group(1) @binding(10) var occlusion_sampler: sampler;

fn fragment(input: FragmentData) -> vec4<f32> {
    let flags = material.flags;
    let uv = (material.uv_transform * vec3<f32>(input.uv, 1.0)).xy;
    // Every texture is sampled in uniform control flow; the flags only pick the results.
    let base_sample = textureSample(base_color_texture, base_color_sampler, uv);
    let rm_sample = textureSample(roughness_metallic_texture, roughness_metallic_sampler, uv);
    let emissive_sample = textureSample(emissive_texture, emissive_sampler, uv);
    let occlusion_sample = textureSample(occlusion_texture, occlusion_sampler, input.uv);
    let normal_sample = textureSample(normal_texture, normal_sampler, uv);

    let base = material.base_color * base_sample * input.vertex_color;
    let alpha = base.a;
    if ((flags & MAT_ALPHA_MODE_MASK) != 0u && alpha < material.alpha_cutoff) {
        discard;
    }
    if (alpha < 0.01) {
        discard;
    }
    var surface = vorn_pbr_default_surface(input);
    surface.albedo = base.rgb;
    surface.alpha = alpha;
    surface.perceptual_roughness = material.roughness;
    surface.metallic = material.metallic;
    if ((flags & MAT_ROUGHNESS_METALLIC_TEX) != 0u) {
        surface.perceptual_roughness *= rm_sample.g;
        surface.metallic *= rm_sample.b;
    }
    surface.emissive = material.emissive.rgb;
    if ((flags & MAT_EMISSIVE_TEXTURE) != 0u) {
        surface.emissive *= emissive_sample.rgb;
    }
    if ((flags & MAT_OCCLUSION_TEXTURE) != 0u) {
        surface.occlusion = mix(1.0, occlusion_sample.r, material.occlusion_strength);
    }
    if ((flags & MAT_NORMAL_MAP) != 0u) {
        var tangent_normal = normal_sample.xyz * 2.0 - 1.0;
        if ((flags & MAT_TWO_COMPONENT_NORMAL_MAP) != 0u) {
            let xy = normal_sample.xy * 2.0 - 1.0;
            tangent_normal = vec3<f32>(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
        }
        if ((flags & MAT_FLIP_NORMAL_MAP_Y) != 0u) {
            tangent_normal.y = -tangent_normal.y;
        }
        tangent_normal = vec3<f32>(tangent_normal.xy * material.normal_scale, tangent_normal.z);
        surface.normal = apply_normal_map(input, tangent_normal);
    }
    if ((flags & MAT_DOUBLE_SIDED) != 0u && !input.front_facing) {
        surface.normal = -surface.normal;
    }
    if ((flags & MAT_UNLIT) != 0u) {
        return vec4<f32>(vorn_pbr_tonemap(surface.albedo + surface.emissive), alpha);
    }
    return vec4<f32>(vorn_pbr_shade(input, surface), alpha);
}
