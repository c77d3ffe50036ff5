// Numeric, bit, packing and matrix built-ins, conversions and operators.
struct Result {
  floats: vec4<f32>,
  ints: vec4<i32>,
  uints: vec4<u32>,
  m: mat3x3<f32>,
  m2: mat2x4<f32>,
  flags: u32,
}

@group(0) @binding(0) var<storage, read_write> result: Result;
@group(0) @binding(1) var<storage, read> inputs: array<vec4<f32>>;

fn float_math(v: vec4<f32>) -> vec4<f32> {
  var r = abs(v) + acos(saturate(v)) + asin(v * 0.1) + atan(v) + atan2(v, vec4(1.0));
  r += ceil(v) + floor(v) + fract(v) + round(v) + trunc(v) + sign(v);
  r += cos(v) + sin(v) + tan(v) + cosh(v * 0.1) + sinh(v * 0.1) + tanh(v);
  r += exp(v) + exp2(v) + log(abs(v) + 1.0) + log2(abs(v) + 1.0) + sqrt(abs(v)) + inverseSqrt(abs(v) + 1.0);
  r += pow(abs(v), vec4(2.0)) + clamp(v, vec4(0.0), vec4(1.0)) + min(v, vec4(0.5)) + max(v, vec4(0.5));
  r += mix(v, vec4(1.0), 0.25) + mix(v, vec4(2.0), vec4(0.5)) + step(vec4(0.5), v) + smoothstep(vec4(0.0), vec4(1.0), v);
  r += fma(v, v, v) + degrees(v) + radians(v) + ldexp(v, vec4<i32>(2));
  r += vec4(length(v), distance(v, r), dot(v, r), determinant(mat2x2<f32>(v.xy, v.zw)));
  r += vec4(normalize(v.xyz) + cross(v.xyz, r.xyz) + reflect(v.xyz, vec3(0.0, 1.0, 0.0)), 0.0);
  r += vec4(refract(normalize(v.xyz), vec3(0.0, 1.0, 0.0), 0.9) + faceForward(v.xyz, r.xyz, v.xyz), quantizeToF16(v.x));
  r = select(r, -r, r < vec4(0.0));
  r += vec4(f32(5.5 % 2.0), v.x % 2.0, v.y / 3.0, -v.z);
  return r;
}

fn int_math(i: vec4<i32>, u: vec4<u32>) -> vec4<i32> {
  var r = abs(i) + clamp(i, vec4(-5), vec4(5)) + min(i, vec4(2)) + max(i, vec4(-2)) + sign(i);
  r += i / vec4(3) + i % vec4(3) + (i << vec4<u32>(1u)) + (i >> vec4<u32>(2u));
  r += vec4<i32>(countOneBits(u)) + countLeadingZeros(i) + countTrailingZeros(i) + reverseBits(i);
  r += firstLeadingBit(i) + vec4<i32>(firstTrailingBit(u)) + extractBits(i, 2u, 3u) + insertBits(i, i, 1u, 4u);
  r += (i & vec4(7)) | (i ^ vec4(3)) | ~i;
  r += vec4(dot(i, i), i32(all(u > vec4(1u))), i32(any(i == vec4(0))), bitcast<i32>(u.x));
  return r;
}

@compute @workgroup_size(1)
fn cs_main() {
  let v = inputs[0];
  result.floats = float_math(v);
  let i = vec4<i32>(v);
  let u = vec4<u32>(abs(v));
  result.ints = int_math(i, u);
  result.uints = vec4(pack4x8unorm(v), pack2x16float(v.xy), pack4x8snorm(v), pack2x16unorm(v.zw)) + u;
  let unpacked = unpack4x8unorm(result.uints.x) + unpack4x8snorm(3u) + vec4(unpack2x16float(1u), unpack2x16snorm(2u));
  result.floats += unpacked + vec4(unpack2x16unorm(5u), bitcast<f32>(u.y), bitcast<vec2<f32>>(u.zw).x);
  let m = mat3x3<f32>(v.xyz, v.yzx, v.zxy);
  result.m = transpose(m) * m + m * 2.0 - mat3x3<f32>();
  let column = m * v.xyz + v.xyz * m;
  result.m2 = mat2x4<f32>(v, v * 2.0);
  result.flags = u32(column.x > 0.0) | (u32(v.w != 0.0) << 1u) | select(0u, 4u, (v.x > v.y && v.y > v.z) || v.w < 0.0);
  let bools = vec3<bool>(true, v.x > 0.0, false);
  if (!all(bools & vec3(true)) && any(bools | !bools)) {
    result.flags += 8u;
  }
}
