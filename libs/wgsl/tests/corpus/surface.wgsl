// A lit surface: camera uniforms, per-instance storage, a texture with its sampler and a
// shadow map sampled with comparison.
struct Uniforms {
  view_proj: mat4x4<f32>,
  camera_pos: vec3<f32>,
  time: f32,
  light_dir: vec3<f32>,
  light_intensity: f32,
  render_flags: vec4<u32>,
}

struct InstanceData {
  model: mat4x4<f32>,
  tint: vec4<f32>,
}

struct VertexInput {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
}

struct VertexOutput {
  @builtin(position) clip_position: vec4<f32>,
  @location(0) world_pos: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) @interpolate(flat) instance_id: u32,
}

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(4) var<storage, read> instances: array<InstanceData>;
@group(0) @binding(5) var shadow_map: texture_depth_2d_array;
@group(0) @binding(6) var shadow_sampler: sampler_comparison;
@group(1) @binding(1) var albedo_texture: texture_2d<f32>;
@group(1) @binding(2) var albedo_sampler: sampler;

const PI: f32 = 3.14159265;
const AMBIENT = vec3(0.03, 0.03, 0.04);

fn shadow_factor(world_pos: vec3<f32>, cascade: i32) -> f32 {
  let uv = world_pos.xy * 0.5 + vec2(0.5);
  return textureSampleCompareLevel(shadow_map, shadow_sampler, uv, cascade, world_pos.z);
}

@vertex
fn vs_main(input: VertexInput, @builtin(instance_index) iid: u32) -> VertexOutput {
  let instance = instances[iid];
  let world = instance.model * vec4<f32>(input.position, 1.0);
  var out: VertexOutput;
  out.clip_position = uniforms.view_proj * world;
  out.world_pos = world.xyz;
  out.normal = normalize((instance.model * vec4(input.normal, 0.0)).xyz);
  out.uv = input.uv;
  out.instance_id = iid;
  return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
  let albedo = textureSample(albedo_texture, albedo_sampler, in.uv);
  let n = normalize(in.normal);
  let diffuse = max(dot(n, -uniforms.light_dir), 0.0) * uniforms.light_intensity / PI;
  let shadow = shadow_factor(in.world_pos, 0);
  var color = albedo.rgb * (diffuse * shadow) + AMBIENT;
  if (uniforms.render_flags.z == 1u) {
    color = vec3(1.0, 0.0, 1.0);
  }
  let tint = instances[in.instance_id].tint;
  return vec4<f32>(color * tint.rgb, albedo.a);
}
