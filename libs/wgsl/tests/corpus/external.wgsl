// A video frame drawn through an external texture.
struct VsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
}

@group(0) @binding(0) var frame: texture_external;
@group(0) @binding(1) var frame_sampler: sampler;

@fragment
fn fs_main(in: VsOut) -> @location(0) vec4<f32> {
  let size = textureDimensions(frame);
  let corner = textureLoad(frame, vec2<i32>(i32(size.x) - 1, 0));
  return mix(textureSampleBaseClampToEdge(frame, frame_sampler, in.uv), corner, 0.25);
}
