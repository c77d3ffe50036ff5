// @alias: vorn::shadow_bias
// Shadow bias and filter-kernel math shared by every shadow reader, so forward shading and
// the deferred resolve bias and filter identically. No bindings.

const VSHADOW_NORMAL_OFFSET_TEXELS: f32 = 2.5;
const VSHADOW_DIR_FLAT_WORLD: f32 = 0.1;
const VSHADOW_DIR_GRAZING_WORLD: f32 = 0.5;
const VSHADOW_PUNCTUAL_FLAT_TEXELS: f32 = 1.0;
const VSHADOW_PUNCTUAL_GRAZING_TEXELS: f32 = 2.0;
const VSHADOW_TRANSMITTANCE_EPSILON: f32 = 0.0008;

fn vshadow_slope(n_dot_l: f32, flat_bias: f32, grazing: f32) -> f32 {
    return max(flat_bias, grazing * (1.0 - clamp(n_dot_l, 0.0, 1.0)));
}

// The projection's x scale, whatever the light's orientation.
fn vshadow_proj_x_scale(view_proj: mat4x4<f32>) -> f32 {
    return length(vec3<f32>(view_proj[0].x, view_proj[1].x, view_proj[2].x));
}

fn vshadow_ortho_texel_world(view_proj: mat4x4<f32>, map_size: f32) -> f32 {
    return 2.0 / (max(vshadow_proj_x_scale(view_proj), 1e-6) * max(map_size, 1.0));
}

// A perspective texel widens with light-space depth.
fn vshadow_persp_texel_world(view_proj: mat4x4<f32>, map_size: f32, w: f32) -> f32 {
    return 2.0 * max(w, 0.0) / (max(vshadow_proj_x_scale(view_proj), 1e-6) * max(map_size, 1.0));
}

fn vshadow_offset_receiver(pos: vec3<f32>, normal: vec3<f32>, texel_world: f32) -> vec3<f32> {
    return pos + normalize(normal) * texel_world * VSHADOW_NORMAL_OFFSET_TEXELS;
}

// Moving along the ray to the light changes depth, not the map position.
fn vshadow_offset_receiver_punctual(pos: vec3<f32>, normal: vec3<f32>, toward_light: vec3<f32>,
                                    texel_world: f32, n_dot_l: f32) -> vec3<f32> {
    let slope = vshadow_slope(n_dot_l, VSHADOW_PUNCTUAL_FLAT_TEXELS,
                              VSHADOW_PUNCTUAL_GRAZING_TEXELS);
    return pos + normalize(normal) * texel_world * VSHADOW_NORMAL_OFFSET_TEXELS +
           normalize(toward_light) * slope * texel_world;
}

// Scaled by the cascade's z scale, so the bias stays constant in world units.
fn vshadow_directional_depth_bias(n_dot_l: f32, m22: f32) -> f32 {
    return vshadow_slope(n_dot_l, VSHADOW_DIR_FLAT_WORLD, VSHADOW_DIR_GRAZING_WORLD) * abs(m22);
}

fn vshadow_cube_depth_bias(n_dot_l: f32, normalized_depth: f32, map_size: f32) -> f32 {
    let slope = vshadow_slope(n_dot_l, VSHADOW_PUNCTUAL_FLAT_TEXELS,
                              VSHADOW_PUNCTUAL_GRAZING_TEXELS);
    return slope * 2.0 * max(normalized_depth, 0.0) / max(map_size, 1.0);
}

// Hashed in world space so the kernel stays put on the surface while the camera moves.
fn vshadow_kernel_rotation(world_pos: vec3<f32>) -> vec2<f32> {
    let h = fract(sin(dot(world_pos, vec3<f32>(12.9898, 78.233, 37.719))) * 43758.5453);
    let angle = h * 6.2831853;
    return vec2<f32>(cos(angle), sin(angle));
}

fn vshadow_rotate(v: vec2<f32>, rot: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(v.x * rot.x - v.y * rot.y, v.x * rot.y + v.y * rot.x);
}
