// Built-ins whose results are predeclared structs, in workgroup and storage memory.
@group(0) @binding(0) var<storage, read_write> counters: array<atomic<i32>, 4>;
@group(0) @binding(1) var<storage, read_write> parts: array<vec4<f32>>;

var<workgroup> claimed: atomic<u32>;

@compute @workgroup_size(8)
fn main(@builtin(local_invocation_index) lid: u32) {
  let value = f32(lid) * 1.75 - 3.0;
  let split = modf(value);
  let scaled = frexp(vec3<f32>(value, 2.0 * value, 8.0));
  parts[lid] = vec4(split.fract, split.whole, scaled.fract.x, f32(scaled.exp.z));
  let claim = atomicCompareExchangeWeak(&claimed, 0u, lid + 1u);
  if (claim.exchanged) {
    let previous = atomicCompareExchangeWeak(&counters[0], 0, i32(lid));
    atomicAdd(&counters[1], previous.old_value);
  }
}
