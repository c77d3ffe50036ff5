/*
 * Supplies WGSL that draws particles and Gaussians as instanced quads, with vertex stages pulling
 * float records from a storage buffer instead of vertex attributes. `vs_splat` builds a
 * camera-facing quad, optionally stretched along a record vector, and feeds the depth, thickness
 * and sprite fragment stages, which cut it to an ellipse. `vs_gaussian` projects a 3D covariance
 * to a screen ellipse, and `fs_gaussian` evaluates its falloff and view-dependent colour. Both
 * paths share one uniform block but read `depth_map.w` differently: a size cap per unit of depth
 * for splats, a maximum pixel radius for Gaussians. Rejected instances get clip z 2 with w 1, so
 * they draw nothing.
 */
#include "vorn_engine/splat_shaders.hpp"

namespace vorn::engine {

// The view points at a string literal, so it stays valid for the whole run. Code filling
// `SplatUniforms` must match its member order: under WGSL layout the block takes 320 bytes, with
// `packing` at 112, `gs_view` at 160 and `gs_params` at 304. `packing.x` is the record stride in
// floats and `packing.y` a plain position offset. The optional fields in `packing.z`, `packing.w`
// and `packing2.x` are stored plus one so that zero can mean absent: `packing.w` = 4 reads colour
// from float 3 of the record, while 0 leaves it white.
std::string_view splat_shader_source() {
    // Gaussian records have fixed words after `base`: 3 holds log scales, 4 the quaternion, 5
    // colour and alpha. A scale byte of 160 decodes to exp(0) = 1. The quad radius is three
    // deviations along the longer axis: a projected variance of 0.7 on both axes, uncorrelated,
    // becomes 1 after dilation, giving 3 pixels. `conic` is the inverse covariance, hence the
    // earlier rejection of a determinant at or below zero. Degree 3 reads 45 coefficient bytes, so
    // a record's SH block then needs at least 12 words. Colour leaves `fs_gaussian` and
    // `fs_sprite` multiplied by alpha, so blending must not multiply it again.
    return R"(struct SplatUniforms {
    view_proj: mat4x4<f32>,
    cam_right: vec4<f32>,
    cam_up: vec4<f32>,
    cam_pos: vec4<f32>,
    packing: vec4<u32>,
    packing2: vec4<u32>,
    depth_map: vec4<f32>,
    gs_view: mat4x4<f32>,
    gs_model: mat4x4<f32>,
    gs_focal: vec4<f32>,
    gs_params: vec4<f32>,
}

@group(0) @binding(0) var<uniform> splat: SplatUniforms;
@group(0) @binding(1) var<storage, read> particles: array<f32>;
@group(0) @binding(2) var scene_depth: texture_depth_2d;
@group(0) @binding(3) var<storage, read> order: array<u32>;
@group(0) @binding(4) var<storage, read> splat_sh: array<u32>;

struct SplatVarying {
    @builtin(position) clip: vec4<f32>,
    @location(0) corner: vec2<f32>,
    @location(1) view_depth: f32,
    @location(2) color: vec3<f32>,
    @location(3) weight: f32,
    @location(4) ndc: vec3<f32>,
}

// The first four vertices of an instance span its quad.
fn quad_corner(vertex: u32) -> vec2<f32> {
    return vec2<f32>(select(-1.0, 1.0, (vertex & 1u) != 0u), select(-1.0, 1.0, (vertex & 2u) != 0u));
}

fn record_vec3(at: u32) -> vec3<f32> {
    return vec3<f32>(particles[at], particles[at + 1u], particles[at + 2u]);
}

// Reversed depth: nearer is greater, so a fragment is hidden when it lies below the scene.
fn occluded(ndc: vec3<f32>, depth: f32) -> bool {
    if ((splat.packing2.y & 1u) == 0u) {
        return false;
    }
    let size = vec2<i32>(textureDimensions(scene_depth));
    let uv = vec2<f32>(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
    let pixel = clamp(vec2<i32>(uv * vec2<f32>(size)), vec2<i32>(0, 0), size - vec2<i32>(1, 1));
    return depth < textureLoad(scene_depth, pixel, 0) - splat.depth_map.z;
}

@vertex
fn vs_splat(@builtin(vertex_index) vertex: u32,
            @builtin(instance_index) instance: u32) -> SplatVarying {
    var out: SplatVarying;
    let corner = quad_corner(vertex);
    let base = instance * splat.packing.x;
    let pos = record_vec3(base + splat.packing.y);
    out.corner = corner;
    out.view_depth = 0.0;
    out.color = vec3<f32>(0.0, 0.0, 0.0);
    out.weight = 0.0;
    out.ndc = vec3<f32>(0.0, 0.0, 0.0);
    if (pos.y < splat.cam_pos.w) {
        // Parked: outside the clip volume, so no fragment.
        out.clip = vec4<f32>(0.0, 0.0, 2.0, 1.0);
        return out;
    }
    let right = splat.cam_right.xyz;
    let up = splat.cam_up.xyz;
    let r = splat.cam_right.w;
    var axis_a = right * r;
    var axis_b = up * r;
    if (splat.packing.z != 0u && splat.cam_up.w > 0.0) {
        let v = record_vec3(base + splat.packing.z - 1u);
        let s = vec2<f32>(dot(v, right), dot(v, up));
        let l = length(s);
        if (l > 0.001) {
            let d = s / l;
            let major = r + 0.5 * l * splat.cam_up.w;
            axis_a = (right * d.x + up * d.y) * major;
            axis_b = (up * d.x - right * d.y) * r;
        }
    }
    let z = (splat.view_proj * vec4<f32>(pos, 1.0)).w;
    if (splat.depth_map.w > 0.0) {
        let cap = splat.depth_map.w * max(z, 0.05);
        let major_length = length(axis_a);
        if (major_length > cap) {
            let k = cap / major_length;
            axis_a = axis_a * k;
            axis_b = axis_b * k;
        }
    }
    let world = pos + axis_a * corner.x + axis_b * corner.y;
    let clip = splat.view_proj * vec4<f32>(world, 1.0);
    var color = vec3<f32>(1.0, 1.0, 1.0);
    if (splat.packing.w != 0u) {
        color = record_vec3(base + splat.packing.w - 1u);
    }
    var weight = 1.0;
    if (splat.packing2.x != 0u) {
        weight = particles[base + splat.packing2.x - 1u];
    }
    out.clip = clip;
    out.view_depth = z;
    out.color = color;
    out.weight = weight;
    out.ndc = clip.xyz / max(clip.w, 0.0001);
    return out;
}

struct SplatDepthOutput {
    @builtin(frag_depth) depth: f32,
    @location(0) linear_depth: f32,
}

@fragment
fn fs_depth(in: SplatVarying) -> SplatDepthOutput {
    let d2 = dot(in.corner, in.corner);
    if (d2 > 1.0) {
        discard;
    }
    let lens = sqrt(1.0 - d2);
    let surface = max(in.view_depth - splat.cam_right.w * lens, 0.01);
    let ndc = splat.depth_map.x + splat.depth_map.y / surface;
    if (occluded(in.ndc, ndc)) {
        discard;
    }
    var out: SplatDepthOutput;
    out.depth = clamp(ndc, 0.0, 1.0);
    out.linear_depth = surface;
    return out;
}

@fragment
fn fs_thickness(in: SplatVarying) -> @location(0) vec4<f32> {
    let d2 = dot(in.corner, in.corner);
    if (d2 > 1.0 || occluded(in.ndc, in.ndc.z)) {
        discard;
    }
    return vec4<f32>(sqrt(1.0 - d2) * splat.cam_right.w * in.weight, 0.0, 0.0, 0.0);
}

struct SplatThicknessColor {
    @location(0) thickness: vec4<f32>,
    @location(1) color: vec4<f32>,
}

@fragment
fn fs_thickness_color(in: SplatVarying) -> SplatThicknessColor {
    let d2 = dot(in.corner, in.corner);
    if (d2 > 1.0 || occluded(in.ndc, in.ndc.z)) {
        discard;
    }
    let thickness = sqrt(1.0 - d2) * splat.cam_right.w * in.weight;
    var out: SplatThicknessColor;
    out.thickness = vec4<f32>(thickness, 0.0, 0.0, 0.0);
    out.color = vec4<f32>(in.color * thickness, thickness);
    return out;
}

@fragment
fn fs_sprite(in: SplatVarying) -> @location(0) vec4<f32> {
    let d2 = dot(in.corner, in.corner);
    if (d2 > 1.0 || occluded(in.ndc, in.ndc.z)) {
        discard;
    }
    let fade = 1.0 - d2;
    let a = fade * fade * in.weight;
    return vec4<f32>(in.color * a, a);
}

struct GaussianVarying {
    @builtin(position) clip: vec4<f32>,
    @location(0) conic: vec3<f32>,
    @location(1) offset: vec2<f32>,
    @location(2) color: vec3<f32>,
    @location(3) alpha: f32,
    @location(4) ndc: vec3<f32>,
    @location(5) view_dir: vec3<f32>,
    @location(6) @interpolate(flat) sh_base: u32,
}

fn gaussian_rejected() -> GaussianVarying {
    var out: GaussianVarying;
    out.clip = vec4<f32>(0.0, 0.0, 2.0, 1.0);
    out.conic = vec3<f32>(0.0, 0.0, 0.0);
    out.offset = vec2<f32>(0.0, 0.0);
    out.color = vec3<f32>(0.0, 0.0, 0.0);
    out.alpha = 0.0;
    out.ndc = vec3<f32>(0.0, 0.0, 0.0);
    out.view_dir = vec3<f32>(0.0, 0.0, 1.0);
    out.sh_base = 0u;
    return out;
}

fn record_word(at: u32) -> u32 {
    return bitcast<u32>(particles[at]);
}

fn signed_byte(word: u32, shift: u32) -> f32 {
    let b = (word >> shift) & 0xFFu;
    return clamp(select(f32(b), f32(b) - 256.0, b >= 128u) / 127.0, -1.0, 1.0);
}

fn log_scale(word: u32, shift: u32) -> f32 {
    return exp(f32((word >> shift) & 0xFFu) / 16.0 - 10.0);
}

fn base_color(byte: u32) -> f32 {
    return 0.5 + 0.28209479 * (f32(byte & 0xFFu) / 255.0 - 0.5) / 0.15;
}

// Quaternion (x, y, z, w) to rotation, columns first; a zero quaternion is no rotation.
fn rotation(q_in: vec4<f32>) -> mat3x3<f32> {
    let n = length(q_in);
    var q = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    if (n > 0.000001) {
        q = q_in / n;
    }
    let x = q.x;
    let y = q.y;
    let z = q.z;
    let w = q.w;
    return mat3x3<f32>(
        vec3<f32>(1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + w * z), 2.0 * (x * z - w * y)),
        vec3<f32>(2.0 * (x * y - w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z + w * x)),
        vec3<f32>(2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y)));
}

@vertex
fn vs_gaussian(@builtin(vertex_index) vertex: u32,
               @builtin(instance_index) instance: u32) -> GaussianVarying {
    var record = instance;
    if (splat.packing2.z != 0u) {
        record = order[instance];
        if (record == 0xFFFFFFFFu) {
            return gaussian_rejected();  // a culled slot of a compacted order
        }
    }
    let base = record * splat.packing.x;
    let world = (splat.gs_model * vec4<f32>(record_vec3(base + splat.packing.y), 1.0)).xyz;
    let color_word = record_word(base + 5u);
    let alpha = f32(color_word >> 24u) / 255.0 * splat.gs_params.x;
    if (alpha < splat.gs_params.z) {
        return gaussian_rejected();
    }
    let v = (splat.gs_view * vec4<f32>(world, 1.0)).xyz;
    let depth = -v.z;
    if (depth < 0.05) {
        return gaussian_rejected();
    }
    let scale_word = record_word(base + 3u);
    let size = max(splat.gs_params.y, 0.000001);
    let s = vec3<f32>(log_scale(scale_word, 0u), log_scale(scale_word, 8u),
                      log_scale(scale_word, 16u)) * size;
    let rot_word = record_word(base + 4u);
    let r = rotation(vec4<f32>(signed_byte(rot_word, 0u), signed_byte(rot_word, 8u),
                               signed_byte(rot_word, 16u), signed_byte(rot_word, 24u)));
    let model = mat3x3<f32>(splat.gs_model[0].xyz, splat.gs_model[1].xyz, splat.gs_model[2].xyz);
    let a_m = model * r * mat3x3<f32>(vec3<f32>(s.x, 0.0, 0.0), vec3<f32>(0.0, s.y, 0.0),
                                      vec3<f32>(0.0, 0.0, s.z));
    let world_cov = a_m * transpose(a_m);
    let view_rot = mat3x3<f32>(splat.gs_view[0].xyz, splat.gs_view[1].xyz, splat.gs_view[2].xyz);
    let view_cov = view_rot * world_cov * transpose(view_rot);
    let fx = splat.gs_focal.x;
    let fy = splat.gs_focal.y;
    // The Jacobian of px = fx vx / d, py = fy vy / d, its third row zero.
    let j = mat3x3<f32>(vec3<f32>(fx / depth, 0.0, 0.0), vec3<f32>(0.0, fy / depth, 0.0),
                        vec3<f32>(fx * v.x / (depth * depth), fy * v.y / (depth * depth), 0.0));
    let cov = j * view_cov * transpose(j);
    // The dilation keeps sub-pixel Gaussians from flickering.
    let a = cov[0][0] + 0.3;
    let b = cov[0][1];
    let c = cov[1][1] + 0.3;
    let det = a * c - b * b;
    if (det <= 0.0) {
        return gaussian_rejected();
    }
    let mid = (a + c) * 0.5;
    var radius = ceil(3.0 * sqrt(max(mid + sqrt(max(mid * mid - det, 0.0)), 0.000001)));
    if (splat.depth_map.w > 0.0) {
        radius = min(radius, splat.depth_map.w);
    }
    if (radius < 0.5) {
        return gaussian_rejected();
    }
    let clip = splat.view_proj * vec4<f32>(world, 1.0);
    if (clip.w <= 0.0) {
        return gaussian_rejected();
    }
    let ndc = clip.xyz / clip.w;
    let viewport = vec2<f32>(max(splat.gs_focal.z, 1.0), max(splat.gs_focal.w, 1.0));
    let offset = quad_corner(vertex) * radius;
    var out: GaussianVarying;
    // Screen y grows down, NDC y up.
    out.clip = vec4<f32>(ndc.x + offset.x * 2.0 / viewport.x, ndc.y - offset.y * 2.0 / viewport.y,
                         ndc.z, 1.0);
    out.conic = vec3<f32>(c, -b, a) / det;
    out.offset = offset;
    out.color = vec3<f32>(base_color(color_word), base_color(color_word >> 8u),
                          base_color(color_word >> 16u));
    out.alpha = alpha;
    out.ndc = ndc;
    out.view_dir = normalize(world - splat.cam_pos.xyz);
    out.sh_base = record * splat.packing2.w;
    return out;
}

// Coefficient `j` past the base colour, channel `ch`: one byte of the record's SH block.
fn sh_value(base: u32, j: u32, ch: u32) -> f32 {
    let index = j * 3u + ch;
    let word = splat_sh[base + (index >> 2u)];
    return (f32((word >> ((index & 3u) * 8u)) & 0xFFu) - 128.0) / 128.0;
}

fn sh_coefficient(base: u32, j: u32) -> vec3<f32> {
    return vec3<f32>(sh_value(base, j, 0u), sh_value(base, j, 1u), sh_value(base, j, 2u));
}

// The real spherical-harmonics terms past degree 0; the coefficients are already in the
// engine's axes, so the basis is not rotated.
fn view_dependent(base: u32, degree: u32, d: vec3<f32>) -> vec3<f32> {
    let x = d.x;
    let y = d.y;
    let z = d.z;
    var sum = 0.4886025 * (-y * sh_coefficient(base, 0u) + z * sh_coefficient(base, 1u) -
                           x * sh_coefficient(base, 2u));
    if (degree >= 2u) {
        let xx = x * x;
        let yy = y * y;
        let zz = z * z;
        sum = sum + 1.0925484 * x * y * sh_coefficient(base, 3u) -
              1.0925484 * y * z * sh_coefficient(base, 4u) +
              0.3153916 * (2.0 * zz - xx - yy) * sh_coefficient(base, 5u) -
              1.0925484 * x * z * sh_coefficient(base, 6u) +
              0.5462742 * (xx - yy) * sh_coefficient(base, 7u);
        if (degree >= 3u) {
            sum = sum - 0.5900436 * y * (3.0 * xx - yy) * sh_coefficient(base, 8u) +
                  2.8906114 * x * y * z * sh_coefficient(base, 9u) -
                  0.4570458 * y * (4.0 * zz - xx - yy) * sh_coefficient(base, 10u) +
                  0.3731763 * z * (2.0 * zz - 3.0 * xx - 3.0 * yy) * sh_coefficient(base, 11u) -
                  0.4570458 * x * (4.0 * zz - xx - yy) * sh_coefficient(base, 12u) +
                  1.4453057 * (xx - yy) * z * sh_coefficient(base, 13u) -
                  0.5900436 * x * (xx - 3.0 * yy) * sh_coefficient(base, 14u);
        }
    }
    return sum;
}

@fragment
fn fs_gaussian(in: GaussianVarying) -> @location(0) vec4<f32> {
    let o = in.offset;
    let power = -0.5 * (in.conic.x * o.x * o.x + 2.0 * in.conic.y * o.x * o.y +
                        in.conic.z * o.y * o.y);
    if (power > 0.0) {
        discard;
    }
    let alpha = exp(power) * in.alpha;
    if (alpha < max(splat.gs_params.z, 1.0 / 255.0) || occluded(in.ndc, in.ndc.z)) {
        discard;
    }
    var color = in.color;
    let degree = u32(splat.gs_params.w);
    if (degree > 0u) {
        color = color + view_dependent(in.sh_base, degree, normalize(in.view_dir));
    }
    // Only the low end is clamped: colours above 1 reach the tone mapper.
    return vec4<f32>(max(color, vec3<f32>(0.0, 0.0, 0.0)) * alpha, alpha);
}
)";
}

}  // namespace vorn::engine
