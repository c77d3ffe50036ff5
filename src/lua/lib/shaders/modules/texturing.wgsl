// @alias: vorn::texturing
// Stochastic tiling (three hashed offsets of the UV on a triangle grid, blended so no
// repetition shows) and reoriented normal blending. No bindings.

struct VTexTiling {
    uv0: vec2<f32>,
    uv1: vec2<f32>,
    uv2: vec2<f32>,
    weights: vec3<f32>,
    ddx: vec2<f32>,
    ddy: vec2<f32>,
}

fn vtex_hash2(p: vec2<f32>) -> vec2<f32> {
    let q = vec2<f32>(dot(p, vec2<f32>(127.1, 311.7)), dot(p, vec2<f32>(269.5, 183.3)));
    return fract(sin(q) * 43758.5453);
}

fn vtex_tiling(uv: vec2<f32>, ddx: vec2<f32>, ddy: vec2<f32>) -> VTexTiling {
    let skewed = vec2<f32>(uv.x - uv.y * 0.57735027, uv.y * 1.15470054) * 3.4641016;
    let cell = floor(skewed);
    let f = fract(skewed);
    var k0 = cell;
    var weights = vec3<f32>(1.0 - f.x - f.y, f.x, f.y);
    if (f.x + f.y > 1.0) {
        k0 = cell + vec2<f32>(1.0, 1.0);
        weights = vec3<f32>(f.x + f.y - 1.0, 1.0 - f.y, 1.0 - f.x);
    }
    let k1 = cell + vec2<f32>(1.0, 0.0);
    let k2 = cell + vec2<f32>(0.0, 1.0);
    return VTexTiling(uv + vtex_hash2(k0), uv + vtex_hash2(k1), uv + vtex_hash2(k2), weights, ddx,
                      ddy);
}

// Re-centred on the texture's mean so the blend keeps its contrast.
fn vtex_sample_stochastic(t: texture_2d<f32>, s: sampler, tiling: VTexTiling) -> vec4<f32> {
    let a = textureSampleGrad(t, s, tiling.uv0, tiling.ddx, tiling.ddy);
    let b = textureSampleGrad(t, s, tiling.uv1, tiling.ddx, tiling.ddy);
    let c = textureSampleGrad(t, s, tiling.uv2, tiling.ddx, tiling.ddy);
    let w = tiling.weights;
    let blend = a * w.x + b * w.y + c * w.z;
    let levels = textureNumLevels(t);
    if (levels <= 1u) {
        return blend;
    }
    let mean = textureSampleLevel(t, s, vec2<f32>(0.5, 0.5), f32(levels - 1u));
    return mean + (blend - mean) / sqrt(dot(w, w));
}

fn vtex_unpack_normal(sampled: vec3<f32>, scale: f32) -> vec3<f32> {
    let n = sampled * 2.0 - 1.0;
    return normalize(vec3<f32>(n.xy * scale, max(n.z, 1e-4)));
}

fn vtex_blend_normals(base: vec3<f32>, detail: vec3<f32>) -> vec3<f32> {
    let t = base + vec3<f32>(0.0, 0.0, 1.0);
    let u = detail * vec3<f32>(-1.0, -1.0, 1.0);
    return normalize(t * dot(t, u) - u * t.z);
}
