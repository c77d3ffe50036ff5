// A histogram in workgroup memory, merged into storage with atomics.
struct Params {
  count: u32,
  scale: f32,
}

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> values: array<f32>;
@group(0) @binding(2) var<storage, read_write> bins: array<atomic<u32>, 64>;
@group(0) @binding(3) var output_image: texture_storage_2d<rgba8unorm, write>;

var<workgroup> local_bins: array<atomic<u32>, 64>;
var<private> seed: u32 = 17u;

fn bin_of(v: f32) -> u32 {
  return min(u32(clamp(v * params.scale, 0.0, 63.0)), 63u);
}

fn bump(counter: ptr<function, u32>) {
  *counter = *counter + 1u;
}

@compute @workgroup_size(64)
fn cs_main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_index) lid: u32) {
  atomicStore(&local_bins[lid], 0u);
  workgroupBarrier();
  var processed = 0u;
  if (gid.x < params.count && gid.x < arrayLength(&values)) {
    atomicAdd(&local_bins[bin_of(values[gid.x])], 1u);
    bump(&processed);
  }
  workgroupBarrier();
  let total = atomicLoad(&local_bins[lid]);
  if (total > 0u) {
    atomicAdd(&bins[lid], total);
  }
  seed = seed * 1664525u + 1013904223u + processed;
  let brightness = f32(total) / 64.0;
  textureStore(output_image, vec2<i32>(i32(lid), 0), vec4(brightness, brightness, brightness, 1.0));
}
