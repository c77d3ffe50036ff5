// @alias: vorn::shadows
// Directional (cascaded), spot, area and point shadow factors and the directional
// transmittance of translucent casters. A factor is 1 fully lit and 0 fully shadowed.
// Validity is folded in as a 0/1 factor instead of an early return, so the filters always
// run in uniform control flow.
#include "@builtin::shaderModules.engine_bindings"
#include "@builtin::shaderModules.shadow_bias"

struct VShadowCascadeChoice {
    layer: i32,
    view_proj: mat4x4<f32>,
}

// Light NDC to (u, v, depth).
fn vshadow_to_map(clip: vec4<f32>) -> vec3<f32> {
    let ndc = clip.xyz / max(clip.w, 1e-5);
    return vec3<f32>(ndc.x * 0.5 + 0.5, -ndc.y * 0.5 + 0.5, ndc.z);
}

fn vshadow_valid(clip_w: f32, m: vec3<f32>) -> f32 {
    let inside = clip_w >= 0.0 && m.x >= 0.0 && m.x <= 1.0 && m.y >= 0.0 && m.y <= 1.0 &&
                 m.z >= 0.0 && m.z <= 1.0;
    return select(0.0, 1.0, inside);
}

// One comparison gather weighted by the position inside the texel: one bilinear comparison.
fn vshadow_gather_bilinear(maps: texture_depth_2d_array, cmp: sampler_comparison, uv: vec2<f32>,
                           layer: i32, depth: f32, map_size: f32) -> f32 {
    let g = textureGatherCompare(maps, cmp, uv, layer, depth);
    let f = fract(uv * map_size - 0.5);
    return g.x * (1.0 - f.x) * f.y + g.y * f.x * f.y + g.z * f.x * (1.0 - f.y) +
           g.w * (1.0 - f.x) * (1.0 - f.y);
}

// A 4x4 footprint in four gathers, rotated per surface point.
fn vshadow_pcf_layer(maps: texture_depth_2d_array, cmp: sampler_comparison, uv: vec2<f32>,
                     layer: i32, depth: f32, map_size: f32, rot: vec2<f32>, spread: f32) -> f32 {
    let texel = spread / max(map_size, 1.0);
    var sum = 0.0;
    sum += vshadow_gather_bilinear(maps, cmp, uv + vshadow_rotate(vec2<f32>(-1.0, -1.0), rot) * texel,
                                   layer, depth, map_size);
    sum += vshadow_gather_bilinear(maps, cmp, uv + vshadow_rotate(vec2<f32>(1.0, -1.0), rot) * texel,
                                   layer, depth, map_size);
    sum += vshadow_gather_bilinear(maps, cmp, uv + vshadow_rotate(vec2<f32>(-1.0, 1.0), rot) * texel,
                                   layer, depth, map_size);
    sum += vshadow_gather_bilinear(maps, cmp, uv + vshadow_rotate(vec2<f32>(1.0, 1.0), rot) * texel,
                                   layer, depth, map_size);
    return sum * 0.25;
}

// Average depth of the occluders around the receiver's texel, -1 when there are none.
fn vshadow_blocker_depth(maps: texture_depth_2d_array, uv: vec2<f32>, layer: i32, depth: f32,
                         map_size: f32, radius_texels: f32) -> f32 {
    let r = i32(clamp(radius_texels, 1.0, 8.0));
    let size = vec2<i32>(textureDimensions(maps));
    let centre = vec2<i32>(uv * map_size);
    var total = 0.0;
    var found = 0.0;
    for (var y = -r; y <= r; y += 2) {
        for (var x = -r; x <= r; x += 2) {
            let p = clamp(centre + vec2<i32>(x, y), vec2<i32>(0, 0), size - vec2<i32>(1, 1));
            let d = textureLoad(maps, p, layer, 0);
            if (d < depth) {
                total += d;
                found += 1.0;
            }
        }
    }
    if (found == 0.0) {
        return -1.0;
    }
    return total / found;
}

fn vshadow_select_cascade(world_pos: vec3<f32>) -> VShadowCascadeChoice {
    let count = min(shadow_cascades.count, 4u);
    if (count == 0u) {
        return VShadowCascadeChoice(0, uniforms.shadow_view_proj);
    }
    let distance = length(world_pos - uniforms.camera_pos);
    var chosen = count - 1u;
    for (var i = 0u; i < count; i++) {
        if (shadow_cascades.splits[i] > distance) {
            chosen = i;
            break;
        }
    }
    return VShadowCascadeChoice(i32(chosen), shadow_cascades.view_proj[chosen]);
}

fn compute_directional_shadow_factor(world_pos: vec3<f32>, normal: vec3<f32>,
                                     light_dir: vec3<f32>) -> f32 {
    let choice = vshadow_select_cascade(world_pos);
    let map_size = max(uniforms.model_params.y, 1.0);
    let texel = vshadow_ortho_texel_world(choice.view_proj, map_size);
    let pushed = vshadow_offset_receiver(world_pos, normal, texel);
    let clip = choice.view_proj * vec4<f32>(pushed, 1.0);
    let m = vshadow_to_map(clip);
    let valid = vshadow_valid(clip.w, m);
    let bias = vshadow_directional_depth_bias(max(dot(normal, -light_dir), 0.0),
                                              choice.view_proj[2].z);
    var spread = 1.0;
    let softness = shadow_cascades.softness;
    if (softness > 0.0) {
        let blocker = vshadow_blocker_depth(shadow_map, m.xy, choice.layer, m.z - bias, map_size,
                                            1.0 + softness * 7.0);
        if (blocker >= 0.0) {
            let ratio = clamp(max(m.z - bias - blocker, 0.0) / max(blocker, 1e-4), 0.0, 1.0);
            spread = 1.0 + ratio * softness * 24.0;
        }
    }
    let pcf = vshadow_pcf_layer(shadow_map, shadow_sampler, m.xy, choice.layer, m.z - bias,
                                map_size, vshadow_kernel_rotation(world_pos), spread);
    let lit = mix(1.0, pcf, valid);
    if (shadow_cascades.fade_fraction > 0.0 && shadow_cascades.count > 0u) {
        let far = shadow_cascades.splits[min(shadow_cascades.count, 4u) - 1u];
        let start = far * (1.0 - clamp(shadow_cascades.fade_fraction, 0.0, 1.0));
        let distance = length(world_pos - uniforms.camera_pos);
        let t = clamp((distance - start) / max(far - start, 1e-4), 0.0, 1.0);
        return mix(lit, 1.0, t);
    }
    return lit;
}

fn compute_directional_transmittance(world_pos: vec3<f32>) -> vec3<f32> {
    if (shadow_cascades.transmittance == 0u) {
        return vec3<f32>(1.0);
    }
    let choice = vshadow_select_cascade(world_pos);
    let clip = choice.view_proj * vec4<f32>(world_pos, 1.0);
    let m = vshadow_to_map(clip);
    let valid = vshadow_valid(clip.w, m);
    let sample = textureSampleLevel(shadow_transmittance_map, shadow_transmittance_sampler, m.xy,
                                    choice.layer, 0.0);
    let behind = select(0.0, 1.0, m.z >= sample.a + VSHADOW_TRANSMITTANCE_EPSILON);
    return mix(vec3<f32>(1.0), mix(vec3<f32>(1.0), sample.rgb, behind), valid);
}

fn compute_spot_shadow_factor(light_index: u32, world_pos: vec3<f32>, normal: vec3<f32>,
                              to_light: vec3<f32>) -> f32 {
    let entry = spot_shadows[light_index];
    if (entry.layer < 0) {
        return 1.0;
    }
    let map_size = f32(textureDimensions(spot_shadow_maps).x);
    let w = (entry.view_proj * vec4<f32>(world_pos, 1.0)).w;
    let texel = vshadow_persp_texel_world(entry.view_proj, map_size, w);
    let n_dot_l = max(dot(normalize(normal), normalize(to_light)), 0.0);
    let pushed = vshadow_offset_receiver_punctual(world_pos, normal, to_light, texel, n_dot_l);
    let clip = entry.view_proj * vec4<f32>(pushed, 1.0);
    let m = vshadow_to_map(clip);
    let valid = vshadow_valid(clip.w, m);
    let pcf = vshadow_pcf_layer(spot_shadow_maps, shadow_sampler, m.xy, entry.layer, m.z, map_size,
                                vshadow_kernel_rotation(world_pos), 1.0);
    return mix(1.0, pcf, valid);
}

fn compute_area_shadow_factor(light_index: u32, world_pos: vec3<f32>, normal: vec3<f32>,
                              to_light: vec3<f32>, half_w: f32, half_h: f32,
                              light_dist: f32) -> f32 {
    let entry = spot_shadows[light_index];
    if (entry.layer < 0) {
        return 1.0;
    }
    let map_size = f32(textureDimensions(spot_shadow_maps).x);
    let w = (entry.view_proj * vec4<f32>(world_pos, 1.0)).w;
    let texel_world = vshadow_persp_texel_world(entry.view_proj, map_size, w);
    let n_dot_l = max(dot(normalize(normal), normalize(to_light)), 0.0);
    let pushed =
        vshadow_offset_receiver_punctual(world_pos, normal, to_light, texel_world, n_dot_l);
    let clip = entry.view_proj * vec4<f32>(pushed, 1.0);
    let m = vshadow_to_map(clip);
    let valid = vshadow_valid(clip.w, m);
    let edge = max(abs(m.x - 0.5), abs(m.y - 0.5)) * 2.0;
    let cone_fade = valid * (1.0 - smoothstep(0.82, 1.0, edge));
    let texel = 1.0 / max(map_size, 1.0);
    let src_angle = clamp(max(half_w, half_h) / max(light_dist, 1e-4), 0.0, 1.0);
    let search = max(1.0, src_angle * map_size * 0.25);
    let size = vec2<i32>(textureDimensions(spot_shadow_maps));
    var blocker_sum = 0.0;
    var blockers = 0.0;
    for (var y = -2; y <= 2; y++) {
        for (var x = -2; x <= 2; x++) {
            let uv = m.xy + vec2<f32>(f32(x), f32(y)) * search * texel * 0.5;
            let p = clamp(vec2<i32>(uv * map_size), vec2<i32>(0, 0), size - vec2<i32>(1, 1));
            let d = textureLoad(spot_shadow_maps, p, entry.layer, 0);
            if (d < m.z) {
                blocker_sum += d;
                blockers += 1.0;
            }
        }
    }
    if (blockers == 0.0) {
        return cone_fade;
    }
    let blocker = blocker_sum / blockers;
    let ratio = clamp((m.z - blocker) / max(m.z, 1e-5), 0.0, 1.0);
    let radius = max(texel, src_angle * ratio * map_size * texel * 0.5);
    var lit = 0.0;
    for (var y = -2; y <= 2; y++) {
        for (var x = -2; x <= 2; x++) {
            let uv = m.xy + vec2<f32>(f32(x), f32(y)) * radius * 0.5;
            lit += textureSampleCompareLevel(spot_shadow_maps, shadow_sampler, uv, entry.layer,
                                             m.z);
        }
    }
    return lit / 25.0 * cone_fade;
}

fn compute_point_shadow_factor(light_index: u32, world_pos: vec3<f32>, n_dot_l: f32) -> f32 {
    let entry = point_shadows[light_index];
    if (entry.slot < 0) {
        return 1.0;
    }
    let to_frag = world_pos - entry.position;
    let a = abs(to_frag);
    var face = 0;
    var forward = vec3<f32>(1.0, 0.0, 0.0);
    var up = vec3<f32>(0.0, -1.0, 0.0);
    if (a.x >= a.y && a.x >= a.z) {
        face = select(1, 0, to_frag.x >= 0.0);
        forward = vec3<f32>(select(-1.0, 1.0, to_frag.x >= 0.0), 0.0, 0.0);
    } else if (a.y >= a.z) {
        face = select(3, 2, to_frag.y >= 0.0);
        forward = vec3<f32>(0.0, select(-1.0, 1.0, to_frag.y >= 0.0), 0.0);
        up = vec3<f32>(0.0, 0.0, select(-1.0, 1.0, to_frag.y >= 0.0));
    } else {
        face = select(5, 4, to_frag.z >= 0.0);
        forward = vec3<f32>(0.0, 0.0, select(-1.0, 1.0, to_frag.z >= 0.0));
    }
    let right = normalize(cross(forward, up));
    let z = max(dot(to_frag, forward), 1e-4);
    let uv = vec2<f32>(dot(to_frag, right) / z * 0.5 + 0.5, -dot(to_frag, up) / z * 0.5 + 0.5);
    let layer = entry.slot * 6 + face;
    let map_size = f32(textureDimensions(point_shadow_maps).x);
    let normalized = length(to_frag) / max(entry.radius, 1e-4);
    let depth = normalized - vshadow_cube_depth_bias(n_dot_l, normalized, map_size);
    return vshadow_pcf_layer(point_shadow_maps, shadow_sampler, uv, layer, depth, map_size,
                             vshadow_kernel_rotation(world_pos), 1.0);
}
