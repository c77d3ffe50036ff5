// @alias: vorn::engine_bindings
// The renderer's per-frame group(0) bindings, declared once for every engine and user
// shader. The records match the CPU-side blocks byte for byte; records avoid vec3 members
// wherever one would change a stride the CPU writes.

struct Uniforms {
    view_proj: mat4x4<f32>,
    sky_zenith: vec4<f32>,
    sky_horizon: vec4<f32>,
    sky_ground: vec3<f32>,
    sky_exposure: f32,
    model_params: vec3<f32>,
    _pad1: f32,
    // w is 1 when the sky is this one colour.
    sky_solid: vec4<f32>,
    light_dir: vec3<f32>,
    _pad2: f32,
    shadow_view_proj: mat4x4<f32>,
    render_flags: vec4<f32>,
    dir_color: vec3<f32>,
    dir_intensity: f32,
    ambient_color: vec3<f32>,
    ambient_intensity: f32,
    point_light_count: u32,
    sky_enabled: u32,
    sky_turbidity: f32,
    _pad_lighting: f32,
    camera_pos: vec3<f32>,
    time: f32,
    prev_view_proj: mat4x4<f32>,
    wind_direction: vec3<f32>,
    wind_strength: f32,
    wind_gustiness: f32,
    _pad_wind0: f32,
    _pad_wind1: f32,
    _pad_wind2: f32,
    taa_jitter: vec4<f32>,
    inv_view_proj: mat4x4<f32>,
}

struct ShadowCascades {
    view_proj: array<mat4x4<f32>, 4>,
    splits: vec4<f32>,
    count: u32,
    transmittance: u32,
    fade_fraction: f32,
    softness: f32,
}

const INST_SHADOW_RECEIVER: u32 = 1u;
const INST_SIGN_DETERMINANT: u32 = 2u;
const INST_HAS_PREVIOUS_SKIN: u32 = 4u;
const INST_HAS_MORPH_TARGETS: u32 = 8u;
const INST_LOD_INDEX_SHIFT: u32 = 4u;
const INST_LOD_INDEX_MASK: u32 = 0x0000FFFFu;
const INST_TAG_SHIFT: u32 = 20u;

struct InstanceData {
    node_offset: u32,
    joint_offset: u32,
    material_index: u32,
    flags: u32,
}

const LIGHT_KIND_POINT: u32 = 0u;
const LIGHT_KIND_SPOT: u32 = 1u;
const LIGHT_KIND_AREA: u32 = 2u;

struct PointLightData {
    position: vec3<f32>,
    radius: f32,
    color: vec3<f32>,
    intensity: f32,
    direction: vec3<f32>,
    cone_outer_cos: f32,
    cone_inner_cos: f32,
    kind: u32,
    two_sided: u32,
    _pad0: u32,
    tangent_u: vec3<f32>,
    half_width: f32,
    tangent_v: vec3<f32>,
    half_height: f32,
}

struct ObjectVisuals {
    tint: vec4<f32>,
    outline: vec4<f32>,
}

struct SpotShadowEntry {
    view_proj: mat4x4<f32>,
    layer: i32,
    cookie_layer: i32,
    _pad0: u32,
    _pad1: u32,
}

struct PointShadowEntry {
    position: vec3<f32>,
    radius: f32,
    slot: i32,
    _pad0: u32,
    _pad1: u32,
    _pad2: u32,
}

const MAX_REFLECTION_PROBES: u32 = 8u;

struct ReflectionProbe {
    position: vec3<f32>,
    radius: f32,
    half_extents: vec3<f32>,
    proxy: f32,
}

struct ReflectionProbes {
    count: u32,
    _pad0: u32,
    _pad1: u32,
    _pad2: u32,
    probes: array<ReflectionProbe, 8>,
}

const MAX_PROBE_VOLUMES: u32 = 8u;

struct ProbeVolumeRecord {
    bounds_min: vec3<f32>,
    sh_offset: f32,
    bounds_max: vec3<f32>,
    _pad0: f32,
    res: vec3<f32>,
    _pad1: f32,
}

struct ProbeVolumes {
    count: u32,
    _pad0: u32,
    _pad1: u32,
    _pad2: u32,
    records: array<ProbeVolumeRecord, 8>,
    sh: array<vec4<f32>>,
}

const OBJECT_DATA_STRIDE: u32 = 4u;

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var<uniform> shadow_cascades: ShadowCascades;
@group(0) @binding(2) var<storage, read> node_transforms: array<mat4x4<f32>>;
@group(0) @binding(3) var<storage, read> object_transforms: array<mat4x4<f32>>;
@group(0) @binding(4) var<storage, read> instance_data: array<InstanceData>;
@group(0) @binding(5) var shadow_map: texture_depth_2d_array;
@group(0) @binding(6) var shadow_sampler: sampler_comparison;
@group(0) @binding(7) var<storage, read> normal_matrices: array<mat4x4<f32>>;
@group(0) @binding(8) var<storage, read> point_lights: array<PointLightData>;
@group(0) @binding(9) var<storage, read> object_visuals: array<ObjectVisuals>;
@group(0) @binding(10) var<storage, read> prev_object_transforms: array<mat4x4<f32>>;
@group(0) @binding(11) var<storage, read> gpu_visibility: array<u32>;
@group(0) @binding(12) var<storage, read> morph_weights: array<f32>;
@group(0) @binding(13) var<storage, read> morph_deltas: array<vec4<f32>>;
@group(0) @binding(14) var environment_map: texture_cube_array<f32>;
@group(0) @binding(15) var scene_ao: texture_2d<f32>;
@group(0) @binding(17) var spot_shadow_maps: texture_depth_2d_array;
@group(0) @binding(18) var<storage, read> spot_shadows: array<SpotShadowEntry>;
@group(0) @binding(19) var point_shadow_maps: texture_depth_2d_array;
@group(0) @binding(20) var<storage, read> point_shadows: array<PointShadowEntry>;
@group(0) @binding(21) var environment_sampler: sampler;
@group(0) @binding(22) var<storage, read> reflection_probes: ReflectionProbes;
@group(0) @binding(23) var<storage, read> probe_volumes: ProbeVolumes;
@group(0) @binding(24) var<storage, read> object_data: array<vec4<f32>>;
@group(0) @binding(25) var feature_textures: texture_2d_array<f32>;
@group(0) @binding(26) var feature_texture_sampler: sampler;
@group(0) @binding(27) var shadow_transmittance_map: texture_2d_array<f32>;
@group(0) @binding(28) var shadow_transmittance_sampler: sampler;
@group(0) @binding(29) var scene_depth_tex: texture_2d<f32>;

fn vorn_wind_direction() -> vec3<f32> {
    return normalize(uniforms.wind_direction + vec3<f32>(1e-6, 0.0, 0.0));
}

fn vorn_wind_strength() -> f32 {
    return uniforms.wind_strength;
}

fn vorn_wind_gustiness() -> f32 {
    return uniforms.wind_gustiness;
}

// Gusts travel along the wind, so neighbouring points sway a little apart in time.
fn vorn_wind_speed_at(world_pos: vec3<f32>) -> f32 {
    let travel = dot(world_pos, vorn_wind_direction());
    let t = uniforms.time;
    let gust = sin(t * 1.7 - travel * 0.15) * sin(t * 0.63 - travel * 0.05 + 1.3);
    return uniforms.wind_strength * (1.0 + uniforms.wind_gustiness * gust);
}

fn vorn_wind_sway(world_pos: vec3<f32>, stiffness: f32) -> vec3<f32> {
    let direction = vorn_wind_direction();
    let speed = vorn_wind_speed_at(world_pos);
    let flex = 1.0 - clamp(stiffness, 0.0, 1.0);
    let side = normalize(cross(direction, vec3<f32>(0.0, 1.0, 0.0)) + vec3<f32>(0.0, 1e-6, 0.0));
    let wobble = sin(uniforms.time * 2.9 + dot(world_pos, side) * 0.8) * 0.25;
    return (direction + side * wobble) * speed * flex * 0.05;
}

fn vorn_scene_occlusion(px: vec2<i32>) -> f32 {
    let size = vec2<i32>(textureDimensions(scene_ao));
    let p = clamp(px, vec2<i32>(0, 0), size - vec2<i32>(1, 1));
    return clamp(textureLoad(scene_ao, p, 0).r, 0.0, 1.0);
}

fn vorn_object_data(slot: u32, index: u32) -> vec4<f32> {
    return object_data[slot * OBJECT_DATA_STRIDE + index];
}

fn vorn_feature_texture(uv: vec2<f32>, layer: i32) -> vec4<f32> {
    return textureSampleLevel(feature_textures, feature_texture_sampler, uv, layer, 0.0);
}
