// A fullscreen triangle with a post-process fragment stage.
struct PostInput {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
}

struct PostUniforms {
  exposure: f32,
  gamma: f32,
  resolution: vec2<f32>,
  curve: array<vec4<f32>, 4>,
}

@group(0) @binding(0) var<uniform> post: PostUniforms;
@group(0) @binding(1) var scene: texture_2d<f32>;
@group(0) @binding(2) var scene_sampler: sampler;
@group(0) @binding(3) var depth: texture_depth_2d;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> PostInput {
  let x = f32(index & 1u) * 4.0 - 1.0;
  let y = f32(index >> 1u) * 4.0 - 1.0;
  var out: PostInput;
  out.position = vec4(x, y, 0.0, 1.0);
  out.uv = vec2(x, y) * 0.5 + 0.5;
  return out;
}

@fragment
fn fs_main(in: PostInput) -> @location(0) vec4<f32> {
  let hdr = textureSample(scene, scene_sampler, in.uv).rgb * post.exposure;
  let d = textureLoad(depth, vec2<i32>(in.position.xy), 0);
  let mapped = pow(hdr / (hdr + 1.0), vec3(1.0 / post.gamma));
  let fog = mix(mapped, post.curve[1].rgb, saturate(d));
  return vec4(fog, 1.0);
}
