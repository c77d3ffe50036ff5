// Loops with continuing, switch, pointers, overrides and constant folding.
override quality: i32 = 2;
override strength: f32;
const KERNEL = array<f32, 5>(0.06, 0.24, 0.4, 0.24, 0.06);
const HALF = 5 / 2;
const_assert HALF == 2;

alias Color = vec4<f32>;

struct Accum {
  sum: vec3<f32>,
  weight: f32,
}

@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var source_sampler: sampler;

fn add_sample(acc: ptr<function, Accum>, c: vec3<f32>, w: f32) {
  (*acc).sum += c * w;
  (*acc).weight = (*acc).weight + w;
}

fn tone(c: vec3<f32>, mode: u32) -> vec3<f32> {
  switch mode {
    case 0u: { return c; }
    case 1u, 2u: { return c / (c + vec3(1.0)); }
    default: {
      return clamp(c, vec3(0.0), vec3(1.0));
    }
  }
}

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>, @location(0) uv: vec2<f32>) -> @location(0) Color {
  var acc = Accum();
  let texel = 1.0 / vec2<f32>(textureDimensions(source, 0));
  for (var i = -HALF; i <= HALF; i++) {
    let offset = vec2(f32(i), 0.0) * texel;
    add_sample(&acc, textureSampleLevel(source, source_sampler, uv + offset, 0.0).rgb, KERNEL[i + HALF]);
  }
  var steps = 0;
  loop {
    if (steps >= quality) { break; }
    steps += 1;
    continuing {
      break if steps > 8;
    }
  }
  var k = 0u;
  while (k < 3u) {
    k = k + 1u;
    if (k == 2u) { continue; }
  }
  let p = &acc;
  let weight = max((*p).weight, 0.0001);
  var color = tone(acc.sum / weight, k % 3u);
  color = select(color, vec3(0.0), any(color < vec3(0.0)));
  let bits = bitcast<u32>(color.r) >> 16u;
  if (frag.x < 0.0 && bits == 7u) {
    discard;
  }
  return Color(color * (1.0 + strength * 0.0), f32(steps) / 8.0);
}
