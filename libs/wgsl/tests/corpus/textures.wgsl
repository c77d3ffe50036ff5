// Every texture kind and texture function the translator supports.
@group(0) @binding(0) var t1d: texture_1d<f32>;
@group(0) @binding(1) var t2d: texture_2d<f32>;
@group(0) @binding(2) var t2d_array: texture_2d_array<f32>;
@group(0) @binding(3) var t3d: texture_3d<f32>;
@group(0) @binding(4) var tcube: texture_cube<f32>;
@group(0) @binding(5) var tcube_array: texture_cube_array<f32>;
@group(0) @binding(6) var tms: texture_multisampled_2d<f32>;
@group(0) @binding(7) var tdepth: texture_depth_2d;
@group(0) @binding(8) var tdepth_array: texture_depth_2d_array;
@group(0) @binding(9) var tdepth_cube: texture_depth_cube;
@group(0) @binding(10) var tuint: texture_2d<u32>;
@group(0) @binding(11) var tstorage_read: texture_storage_2d<r32float, read>;
@group(0) @binding(12) var tstorage_write: texture_storage_2d_array<rgba16float, write>;
@group(0) @binding(13) var s: sampler;
@group(0) @binding(14) var sc: sampler_comparison;
@group(0) @binding(15) var tdepth_cube_array: texture_depth_cube_array;

@fragment
fn fs_main(@location(0) uv: vec2<f32>, @location(1) dir: vec3<f32>) -> @location(0) vec4<f32> {
  var c = textureSample(t1d, s, uv.x);
  c += textureSample(t2d, s, uv, vec2<i32>(1, -1));
  c += textureSampleBias(t2d, s, uv, 0.5);
  c += textureSampleLevel(t2d_array, s, uv, 2, 1.0);
  c += textureSampleGrad(t3d, s, dir, dir * 0.1, dir * 0.2);
  c += textureSample(tcube, s, dir);
  c += textureSample(tcube_array, s, dir, 1u);
  c += textureLoad(tms, vec2<i32>(1, 2), 0);
  c.x += textureSample(tdepth, s, uv);
  c.x += textureLoad(tdepth, vec2<u32>(3u, 4u), 0);
  c.y += textureSampleCompare(tdepth, sc, uv, 0.5);
  c.y += textureSampleCompareLevel(tdepth_array, sc, uv, 1, 0.5);
  c.y += textureSampleCompare(tdepth_cube, sc, dir, 0.5);
  c.y += textureSampleCompare(tdepth_cube_array, sc, dir, 2, 0.5);
  c.z += textureSampleCompareLevel(tdepth_cube, sc, dir, 0.25);
  c += textureGather(1, t2d, s, uv);
  c += textureGather(tdepth, s, uv);
  c += textureGatherCompare(tdepth_array, sc, uv, 0, 0.5);
  c += vec4<f32>(textureLoad(tuint, vec2<i32>(0, 0), 0));
  c += textureLoad(tstorage_read, vec2<i32>(1, 1));
  c.w += f32(textureDimensions(t2d).x + textureDimensions(t3d, 1).z + textureDimensions(t1d));
  c.w += f32(textureNumLayers(t2d_array) + textureNumLevels(tcube) + textureNumSamples(tms));
  c.w += f32(textureDimensions(tstorage_read).y);
  c += textureSampleBaseClampToEdge(t2d, s, uv);
  return c;
}

@compute @workgroup_size(8, 8)
fn cs_main(@builtin(global_invocation_id) id: vec3<u32>) {
  textureStore(tstorage_write, id.xy, 3, vec4(f32(id.x), 0.0, 0.0, 1.0));
}
