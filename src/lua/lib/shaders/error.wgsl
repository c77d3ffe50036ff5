// The fallback surface: any mesh whose own shader has no pipeline is drawn as a magenta
// checker, forward (fs_main) and into the G-buffer (fs_gbuffer). Deferred drawing has no
// forward fallback, so the G-buffer variant also writes the checker as emissive colour and
// a broken material keeps glowing whatever the lighting.

#include "vorn::engine_bindings"

struct VertexInput {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) node_index: u32,
  @location(4) tangent: vec4<f32>,
}

struct VertexOutput {
  @builtin(position) clip: vec4<f32>,
  @location(0) world_position: vec3<f32>,
  @location(1) world_normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) @interpolate(flat) instance: u32,
}

fn safe_normalize(v: vec3<f32>) -> vec3<f32> {
  let length_squared = dot(v, v);
  if (length_squared < 1e-8) {
    return vec3<f32>(0.0, 1.0, 0.0);
  }
  return v * inverseSqrt(length_squared);
}

fn upper3(m: mat4x4<f32>) -> mat3x3<f32> {
  return mat3x3<f32>(m[0].xyz, m[1].xyz, m[2].xyz);
}

@vertex
fn vs_main(input: VertexInput, @builtin(instance_index) instance: u32) -> VertexOutput {
  let node = node_transforms[instance_data[instance].node_offset + input.node_index];
  let object = object_transforms[instance];
  let normal_matrix = normal_matrices[instance];
  let world = object * node * vec4<f32>(input.position * uniforms.model_params.x, 1.0);
  var out: VertexOutput;
  out.clip = uniforms.view_proj * world;
  out.world_position = world.xyz;
  out.world_normal =
      safe_normalize(upper3(normal_matrix) * (upper3(node) * safe_normalize(input.normal)));
  out.uv = input.uv;
  out.instance = instance;
  return out;
}

// Half-unit cells; the remainder keeps the sign of the sum, so negative cells are dark.
fn checker(w: vec3<f32>) -> vec3<f32> {
  let s = floor(2.0 * w.x) + floor(2.0 * w.y) + floor(2.0 * w.z);
  let r = s - 2.0 * trunc(s / 2.0);
  if (r < 1.0) {
    return vec3<f32>(0.2, 0.0, 0.2);
  }
  return vec3<f32>(1.0, 0.0, 1.0);
}

@fragment
fn fs_main(input: VertexOutput) -> @location(0) vec4<f32> {
  return vec4<f32>(checker(input.world_position), 1.0);
}

struct GBufferOutput {
  @location(0) color: vec4<f32>,
  @location(1) normal: vec4<f32>,
  @location(2) metallic_roughness: vec2<f32>,
  @location(3) emissive: vec4<f32>,
  @location(4) depth: f32,
}

@fragment
fn fs_gbuffer(input: VertexOutput) -> GBufferOutput {
  let colour = checker(input.world_position);
  var out: GBufferOutput;
  out.color = vec4<f32>(colour, 1.0);
  out.normal = vec4<f32>(safe_normalize(input.world_normal) * 0.5 + 0.5, 1.0);
  out.metallic_roughness = vec2<f32>(0.0, 1.0);
  out.emissive = vec4<f32>(colour, 1.0);
  out.depth = input.clip.z;
  return out;
}
