// @alias: vorn::pbr
// The engine's physically based lighting: the forward light loop over the group(0) lights
// and shadow maps, the indirect terms (reflection probes, irradiance volumes, supplied baked
// light) and a Reinhard tonemap. Every extended lobe is neutral at its default, so a
// surface that sets only albedo, roughness and metallic shades with plain Cook-Torrance.
// Needs the surface framework's FragmentData in the same program.
#include "@builtin::shaderModules.shadows"

const VPBR_PI: f32 = 3.14159265;
const ENV_MIP_COUNT: u32 = 9u;
const VPBR_SH_C0: f32 = 0.282095;
const VPBR_SH_C1: f32 = 0.488603;
const VPBR_SH_C2A: f32 = 1.092548;
const VPBR_SH_C2B: f32 = 0.315392;
const VPBR_SH_C2C: f32 = 0.546274;
const VORN_INDIRECT_RECT_LANE: u32 = 0u;
const VORN_INDIRECT_PARAMS_LANE: u32 = 1u;

struct PbrSurface {
    albedo: vec3<f32>,
    normal: vec3<f32>,
    metallic: f32,
    perceptual_roughness: f32,
    emissive: vec3<f32>,
    occlusion: f32,
    alpha: f32,
    ior: f32,
    reflectance: f32,
    clearcoat: f32,
    clearcoat_roughness: f32,
    anisotropy: f32,
    transmission: f32,
    thickness: f32,
    attenuation_color: vec3<f32>,
    attenuation_distance: f32,
    alpha_cutoff: f32,
    sheen_color: vec3<f32>,
    sheen_roughness: f32,
    iridescence: f32,
    iridescence_thickness: f32,
    iridescence_ior: f32,
    subsurface_color: vec3<f32>,
    subsurface_radius: f32,
    fibre_color: vec3<f32>,
    fibre_specular: f32,
    fibre_shift: f32,
    fibre_roughness: f32,
}

struct VpbrLobes {
    anisotropy: f32,
    clearcoat: f32,
    clearcoat_alpha: f32,
    sheen_color: vec3<f32>,
    sheen_alpha: f32,
    iridescence: f32,
    iridescence_thickness: f32,
    iridescence_ior: f32,
    subsurface_color: vec3<f32>,
    subsurface_wrap: vec3<f32>,
    subsurface_thickness: f32,
    fibre_color: vec3<f32>,
    fibre_specular: f32,
    fibre_shift: f32,
    fibre_exponent: f32,
}

fn vorn_pbr_default_surface(in: FragmentData) -> PbrSurface {
    var s: PbrSurface;
    s.albedo = vec3<f32>(1.0);
    s.normal = in.world_normal;
    s.metallic = 0.0;
    s.perceptual_roughness = 1.0;
    s.emissive = vec3<f32>(0.0);
    s.occlusion = 1.0;
    s.alpha = 1.0;
    s.ior = 1.5;
    s.reflectance = 0.5;
    s.clearcoat = 0.0;
    s.clearcoat_roughness = 0.0;
    s.anisotropy = 0.0;
    s.transmission = 0.0;
    s.thickness = 0.0;
    s.attenuation_color = vec3<f32>(1.0);
    s.attenuation_distance = 1e30;
    s.alpha_cutoff = 0.0;
    s.sheen_color = vec3<f32>(0.0);
    s.sheen_roughness = 0.3;
    s.iridescence = 0.0;
    s.iridescence_thickness = 400.0;
    s.iridescence_ior = 1.3;
    s.subsurface_color = vec3<f32>(0.0);
    s.subsurface_radius = 0.0;
    s.fibre_color = vec3<f32>(0.0);
    s.fibre_specular = 0.35;
    s.fibre_shift = 0.06;
    s.fibre_roughness = 0.1;
    return s;
}

fn vpbr_lobes(s: PbrSurface) -> VpbrLobes {
    var l: VpbrLobes;
    l.anisotropy = s.anisotropy;
    l.clearcoat = s.clearcoat;
    l.clearcoat_alpha = clamp(s.clearcoat_roughness * s.clearcoat_roughness, 0.04, 1.0);
    l.sheen_color = s.sheen_color;
    l.sheen_alpha = clamp(s.sheen_roughness * s.sheen_roughness, 0.007, 1.0);
    l.iridescence = s.iridescence;
    l.iridescence_thickness = s.iridescence_thickness;
    l.iridescence_ior = s.iridescence_ior;
    l.subsurface_color = s.subsurface_color;
    l.subsurface_wrap = clamp(s.subsurface_color * max(s.subsurface_radius, 0.0), vec3<f32>(0.0),
                              vec3<f32>(1.0));
    l.subsurface_thickness = max(s.thickness, 0.0);
    l.fibre_color = s.fibre_color;
    l.fibre_specular = max(s.fibre_specular, 0.0);
    l.fibre_shift = s.fibre_shift;
    let fr = max(s.fibre_roughness, 0.02);
    l.fibre_exponent = 2.0 / (fr * fr);
    return l;
}

fn vpbr_d_ggx(n_dot_h: f32, alpha: f32) -> f32 {
    let a2 = alpha * alpha;
    let d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
    return a2 / (VPBR_PI * d * d + 1e-7);
}

fn vpbr_d_ggx_aniso(n_dot_h: f32, h_dot_t: f32, h_dot_b: f32, ax: f32, ay: f32) -> f32 {
    let d = h_dot_t * h_dot_t / (ax * ax) + h_dot_b * h_dot_b / (ay * ay) + n_dot_h * n_dot_h;
    return 1.0 / (VPBR_PI * ax * ay * d * d + 1e-7);
}

fn vpbr_g1(n_dot_x: f32, k: f32) -> f32 {
    return n_dot_x / (n_dot_x * (1.0 - k) + k + 1e-7);
}

// Schlick-GGX on perceptual roughness.
fn vpbr_g_smith(n_dot_v: f32, n_dot_l: f32, roughness: f32) -> f32 {
    let k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    return vpbr_g1(n_dot_v, k) * vpbr_g1(n_dot_l, k);
}

fn vpbr_fresnel(cos_theta: f32, f0: vec3<f32>) -> vec3<f32> {
    return f0 + (vec3<f32>(1.0) - f0) * pow(1.0 - clamp(cos_theta, 0.0, 1.0), 5.0);
}

fn vpbr_fresnel_roughness(cos_theta: f32, f0: vec3<f32>, roughness: f32) -> vec3<f32> {
    return f0 + (max(vec3<f32>(1.0 - roughness), f0) - f0) *
                    pow(1.0 - clamp(cos_theta, 0.0, 1.0), 5.0);
}

fn vpbr_f0(albedo: vec3<f32>, metallic: f32, ior: f32, reflectance: f32) -> vec3<f32> {
    let r = (ior - 1.0) / (ior + 1.0);
    let dielectric = clamp(r * r * reflectance / 0.5, 0.0, 1.0);
    return mix(vec3<f32>(dielectric), albedo, metallic);
}

fn vpbr_attenuation(dist: f32, radius: f32) -> f32 {
    let r = dist / max(radius, 0.001);
    let window = max(1.0 - r * r * r * r, 0.0);
    return window * window / (dist * dist + 1.0);
}

fn vpbr_thin_film(v_dot_h: f32, base: vec3<f32>, lobes: VpbrLobes) -> vec3<f32> {
    let cos_i = clamp(v_dot_h, 1e-3, 1.0);
    let ior = lobes.iridescence_ior;
    let sin2_t = (1.0 - cos_i * cos_i) / max(ior * ior, 1e-3);
    if (sin2_t >= 1.0) {
        return base;
    }
    let cos_t = sqrt(1.0 - sin2_t);
    let path = 2.0 * ior * max(lobes.iridescence_thickness, 0.0) * cos_t;
    let phase = 2.0 * VPBR_PI * path / vec3<f32>(650.0, 550.0, 450.0);
    let interference = 0.5 + 0.5 * cos(phase);
    return base + (vec3<f32>(1.0) - base) * interference;
}

fn vpbr_direct_full(n: vec3<f32>, t: vec3<f32>, b: vec3<f32>, v: vec3<f32>, l: vec3<f32>,
                    n_dot_l: f32, albedo: vec3<f32>, metallic: f32, alpha: f32, f0: vec3<f32>,
                    lobes: VpbrLobes, radiance: vec3<f32>) -> vec3<f32> {
    let h = normalize(v + l);
    let n_dot_v = max(dot(n, v), 1e-4);
    let n_dot_h = max(dot(n, h), 0.0);
    let v_dot_h = max(dot(v, h), 0.0);
    var f = vpbr_fresnel(v_dot_h, f0);
    if (lobes.iridescence > 0.0) {
        f = mix(f, vpbr_thin_film(v_dot_h, f, lobes), clamp(lobes.iridescence, 0.0, 1.0));
    }
    var d = 0.0;
    if (abs(lobes.anisotropy) > 1e-3) {
        let ax = max(alpha * (1.0 + lobes.anisotropy), 1e-4);
        let ay = max(alpha * (1.0 - lobes.anisotropy), 1e-4);
        d = vpbr_d_ggx_aniso(n_dot_h, dot(h, t), dot(h, b), ax, ay);
    } else {
        d = vpbr_d_ggx(n_dot_h, alpha);
    }
    let g = vpbr_g_smith(n_dot_v, n_dot_l, sqrt(alpha));
    let spec = d * g * f / (4.0 * n_dot_v * n_dot_l + 1e-4);
    let diffuse = (vec3<f32>(1.0) - f) * albedo * (1.0 - metallic) / VPBR_PI;
    var color = (diffuse + spec) * radiance * n_dot_l;
    if (lobes.clearcoat > 0.0) {
        let fc = vpbr_fresnel(v_dot_h, vec3<f32>(0.04)).x * lobes.clearcoat;
        let dc = vpbr_d_ggx(n_dot_h, lobes.clearcoat_alpha);
        let gc = vpbr_g_smith(n_dot_v, n_dot_l, sqrt(lobes.clearcoat_alpha));
        let coat = dc * gc * fc / (4.0 * n_dot_v * n_dot_l + 1e-4);
        color = color * (1.0 - fc) + vec3<f32>(coat) * radiance * n_dot_l;
    }
    if (dot(lobes.sheen_color, vec3<f32>(1.0)) > 0.0) {
        let a = max(lobes.sheen_alpha, 1e-3);
        let sin2 = max(1.0 - n_dot_h * n_dot_h, 1e-6);
        let ds = (2.0 + 1.0 / a) * pow(sin2, 1.0 / (2.0 * a)) / (2.0 * VPBR_PI);
        let vs = 1.0 / (4.0 * (n_dot_l + n_dot_v - n_dot_l * n_dot_v) + 1e-4);
        color += lobes.sheen_color * ds * vs * radiance * n_dot_l;
    }
    if (dot(lobes.fibre_color, vec3<f32>(1.0)) > 0.0) {
        let t1 = normalize(t + n * -lobes.fibre_shift);
        let t2 = normalize(t + n * lobes.fibre_shift);
        let s1 = sqrt(max(1.0 - pow(dot(t1, h), 2.0), 0.0));
        let s2 = sqrt(max(1.0 - pow(dot(t2, h), 2.0), 0.0));
        let primary = pow(s1, lobes.fibre_exponent);
        let secondary = pow(s2, lobes.fibre_exponent * 0.25);
        color += (vec3<f32>(lobes.fibre_specular * primary) + lobes.fibre_color * secondary) *
                 radiance * n_dot_l;
    }
    if (dot(lobes.subsurface_color, vec3<f32>(1.0)) > 0.0) {
        let raw = dot(n, l);
        let wrap = lobes.subsurface_wrap;
        let wrapped = clamp((vec3<f32>(raw) + wrap) / (vec3<f32>(1.0) + wrap), vec3<f32>(0.0),
                            vec3<f32>(1.0));
        color += albedo * lobes.subsurface_color * max(wrapped - vec3<f32>(n_dot_l), vec3<f32>(0.0)) *
                 radiance * (1.0 - metallic) / VPBR_PI;
        let back = pow(clamp(dot(v, -l), 0.0, 1.0), 4.0) / (1.0 + lobes.subsurface_thickness);
        color += albedo * lobes.subsurface_color * back * radiance;
    }
    return color;
}

// The light's cookie through its shadow frustum; white without one, black outside it.
fn vpbr_spot_cookie(light_index: u32, world_pos: vec3<f32>) -> vec3<f32> {
    let entry = spot_shadows[light_index];
    if (entry.cookie_layer < 0) {
        return vec3<f32>(1.0);
    }
    let clip = entry.view_proj * vec4<f32>(world_pos, 1.0);
    if (clip.w <= 0.0) {
        return vec3<f32>(0.0);
    }
    let m = vshadow_to_map(clip);
    if (m.z < 0.0 || m.z > 1.0 || m.x < 0.0 || m.x > 1.0 || m.y < 0.0 || m.y > 1.0) {
        return vec3<f32>(0.0);
    }
    return vorn_feature_texture(m.xy, entry.cookie_layer).rgb;
}

fn vpbr_area_light(index: u32, light: PointLightData, in: FragmentData, n: vec3<f32>,
                   t: vec3<f32>, b: vec3<f32>, v: vec3<f32>, albedo: vec3<f32>, metallic: f32,
                   alpha: f32, f0: vec3<f32>, lobes: VpbrLobes, shadows_on: bool) -> vec3<f32> {
    let p = in.world_position;
    var emitter_n = normalize(cross(light.tangent_u, light.tangent_v));
    let to_surface = p - light.position;
    if (dot(emitter_n, to_surface) < 0.0) {
        if (light.two_sided == 0u) {
            return vec3<f32>(0.0);
        }
        emitter_n = -emitter_n;
    }
    let c = light.position - p;
    let eu = light.tangent_u * light.half_width;
    let ev = light.tangent_v * light.half_height;
    var corners = array<vec3<f32>, 4>(normalize(c - eu - ev), normalize(c - eu + ev),
                                      normalize(c + eu + ev), normalize(c + eu - ev));
    var sum = 0.0;
    for (var i = 0u; i < 4u; i++) {
        let vi = corners[i];
        let vj = corners[(i + 1u) % 4u];
        let cr = cross(vi, vj);
        if (dot(cr, cr) > 1e-12) {
            sum += acos(clamp(dot(vi, vj), -1.0, 1.0)) * dot(normalize(cr), n);
        }
    }
    let form = max(sum, 0.0) / (2.0 * VPBR_PI);
    if (form <= 0.0) {
        return vec3<f32>(0.0);
    }
    let dist = length(c);
    let rr = dist / max(light.radius, 0.001);
    let reach_w = max(1.0 - rr * rr * rr * rr, 0.0);
    let reach = reach_w * reach_w;
    var shadow = 1.0;
    if (shadows_on) {
        shadow = compute_area_shadow_factor(index, p, in.world_normal, c, light.half_width,
                                            light.half_height, dist);
    }
    let radiance = light.color * light.intensity * reach * shadow;
    let diffuse = albedo * (1.0 - metallic) * form * radiance;
    // The specular lobe against the representative point: the reflection ray's hit on the
    // emitter's plane, clamped into the rectangle.
    let r = reflect(-v, n);
    var point = light.position;
    let denom = dot(r, emitter_n);
    if (abs(denom) > 1e-6) {
        let hit_t = dot(light.position - p, emitter_n) / denom;
        if (hit_t > 0.0) {
            point = p + r * hit_t;
        }
    }
    let local = point - light.position;
    let du = clamp(dot(local, normalize(light.tangent_u)), -light.half_width, light.half_width);
    let dv = clamp(dot(local, normalize(light.tangent_v)), -light.half_height, light.half_height);
    point = light.position + normalize(light.tangent_u) * du + normalize(light.tangent_v) * dv;
    let to_point = point - p;
    let point_dist = max(length(to_point), 1e-4);
    let l = to_point / point_dist;
    let n_dot_l = max(dot(n, l), 0.0);
    let widened = clamp(alpha + clamp(max(light.half_width, light.half_height) / point_dist, 0.0,
                                      1.0), 0.0, 1.0);
    let energy = alpha / max(widened, 1e-4);
    let spec = vpbr_direct_full(n, t, b, v, l, n_dot_l, vec3<f32>(0.0), 1.0, widened, f0, lobes,
                                radiance * energy * form);
    return diffuse + spec;
}

// A probe's parallax-corrected lookup direction.
fn vpbr_probe_direction(probe: ReflectionProbe, pos: vec3<f32>, dir: vec3<f32>) -> vec3<f32> {
    if (probe.proxy > 0.5 && probe.proxy < 1.5) {
        let half_extents = max(probe.half_extents, vec3<f32>(1e-4));
        let lo = probe.position - half_extents;
        let hi = probe.position + half_extents;
        let safe_dir = select(dir, vec3<f32>(1e-6), abs(dir) < vec3<f32>(1e-6));
        let t1 = (lo - pos) / safe_dir;
        let t2 = (hi - pos) / safe_dir;
        let t_far = max(t1, t2);
        let exit = min(min(t_far.x, t_far.y), t_far.z);
        if (exit > 0.0) {
            return normalize(pos + dir * exit - probe.position);
        }
        return dir;
    }
    if (probe.proxy > 1.5) {
        let radius = max(probe.half_extents.x, 1e-4);
        let o = pos - probe.position;
        let bq = dot(o, dir);
        let cq = dot(o, o) - radius * radius;
        let disc = bq * bq - cq;
        if (disc >= 0.0) {
            let far_root = -bq + sqrt(disc);
            if (far_root > 0.0) {
                return normalize(pos + dir * far_root - probe.position);
            }
        }
    }
    return dir;
}

fn vpbr_environment(pos: vec3<f32>, dir: vec3<f32>, mip: f32) -> vec3<f32> {
    let count = min(reflection_probes.count, MAX_REFLECTION_PROBES);
    if (count == 0u) {
        return vec3<f32>(0.0);
    }
    var total = vec3<f32>(0.0);
    var weight_sum = 0.0;
    var nearest = 0u;
    var nearest_distance = 1e30;
    for (var i = 0u; i < count; i++) {
        let probe = reflection_probes.probes[i];
        let distance = length(pos - probe.position);
        if (distance < nearest_distance) {
            nearest_distance = distance;
            nearest = i;
        }
        let w = clamp(1.0 - distance / max(probe.radius, 1e-3), 0.0, 1.0);
        if (w > 0.0) {
            let d = vpbr_probe_direction(probe, pos, dir);
            total += textureSampleLevel(environment_map, environment_sampler, d, i32(i), mip).rgb *
                     w;
            weight_sum += w;
        }
    }
    if (weight_sum <= 1e-4) {
        let probe = reflection_probes.probes[nearest];
        let d = vpbr_probe_direction(probe, pos, dir);
        return textureSampleLevel(environment_map, environment_sampler, d, i32(nearest), mip).rgb;
    }
    return total / weight_sum;
}

fn vpbr_sh_irradiance(base: u32, n: vec3<f32>) -> vec3<f32> {
    let sh = &probe_volumes.sh;
    let b1 = 2.0 / 3.0;
    let b2 = 0.25;
    var c = (*sh)[base].xyz * VPBR_SH_C0;
    c += (*sh)[base + 1u].xyz * VPBR_SH_C1 * n.y * b1;
    c += (*sh)[base + 2u].xyz * VPBR_SH_C1 * n.z * b1;
    c += (*sh)[base + 3u].xyz * VPBR_SH_C1 * n.x * b1;
    c += (*sh)[base + 4u].xyz * VPBR_SH_C2A * n.x * n.y * b2;
    c += (*sh)[base + 5u].xyz * VPBR_SH_C2A * n.y * n.z * b2;
    c += (*sh)[base + 6u].xyz * VPBR_SH_C2B * (3.0 * n.z * n.z - 1.0) * b2;
    c += (*sh)[base + 7u].xyz * VPBR_SH_C2A * n.x * n.z * b2;
    c += (*sh)[base + 8u].xyz * VPBR_SH_C2C * (n.x * n.x - n.y * n.y) * b2;
    return max(c, vec3<f32>(0.0));
}

fn vpbr_probe_visibility(base: u32, delta: vec3<f32>, cell: vec3<f32>) -> f32 {
    let sh = &probe_volumes.sh;
    if ((*sh)[base + 8u].w < 0.5) {
        return 1.0;
    }
    var factor = 1.0;
    for (var axis = 0u; axis < 3u; axis++) {
        let d = delta[axis];
        // Lanes 1..6 hold the free reach along -x, +x, -y, +y, -z, +z.
        let lane = base + 1u + axis * 2u + select(0u, 1u, d >= 0.0);
        let reach = (*sh)[lane].w;
        let v = clamp((reach - abs(d)) / max(cell[axis] * 0.25, 1e-4) + 1.0, 0.0, 1.0);
        factor = min(factor, v);
    }
    return factor;
}

// Blended irradiance of the volumes around a point; w is the total weight.
fn vpbr_volume_irradiance(pos: vec3<f32>, n: vec3<f32>) -> vec4<f32> {
    let count = min(probe_volumes.count, MAX_PROBE_VOLUMES);
    var total = vec3<f32>(0.0);
    var weight_sum = 0.0;
    for (var i = 0u; i < count; i++) {
        let volume = probe_volumes.records[i];
        let extent = volume.bounds_max - volume.bounds_min;
        let res = max(volume.res, vec3<f32>(1.0));
        let cell = extent / max(res - vec3<f32>(1.0), vec3<f32>(1.0));
        if (any(pos < volume.bounds_min) || any(pos > volume.bounds_max)) {
            continue;
        }
        let face = min(pos - volume.bounds_min, volume.bounds_max - pos);
        let wv = clamp(face / max(cell, vec3<f32>(1e-4)), vec3<f32>(0.0), vec3<f32>(1.0));
        let w = wv.x * wv.y * wv.z;
        if (w <= 0.0) {
            continue;
        }
        let g = clamp((pos - volume.bounds_min) / max(extent, vec3<f32>(1e-4)), vec3<f32>(0.0),
                      vec3<f32>(0.999999)) * (res - vec3<f32>(1.0));
        let g0 = floor(g);
        let f = g - g0;
        var colour = vec3<f32>(0.0);
        var corner_weight = 0.0;
        for (var k = 0u; k < 8u; k++) {
            let o = vec3<f32>(f32(k & 1u), f32((k >> 1u) & 1u), f32((k >> 2u) & 1u));
            let idx = min(g0 + o, res - vec3<f32>(1.0));
            let tw = mix(1.0 - f.x, f.x, o.x) * mix(1.0 - f.y, f.y, o.y) * mix(1.0 - f.z, f.z, o.z);
            let probe = u32(idx.x + idx.y * res.x + idx.z * res.x * res.y);
            let base = u32(volume.sh_offset) + probe * 9u;
            let probe_pos = volume.bounds_min + idx * cell;
            let vis = vpbr_probe_visibility(base, pos - probe_pos, cell);
            let cw = tw * vis;
            colour += vpbr_sh_irradiance(base, n) * cw;
            corner_weight += cw;
        }
        if (corner_weight > 0.0) {
            total += colour / corner_weight * w;
        }
        weight_sum += w;
    }
    if (weight_sum <= 0.0) {
        return vec4<f32>(0.0);
    }
    return vec4<f32>(total / weight_sum, weight_sum);
}

fn vorn_pbr_supplied_indirect(in: FragmentData, shading_normal: vec3<f32>) -> vec4<f32> {
    let params = in.shader_data[VORN_INDIRECT_PARAMS_LANE];
    if (params.y <= 0.5) {
        return vec4<f32>(0.0);
    }
    let rect = in.shader_data[VORN_INDIRECT_RECT_LANE];
    let uv = in.lightmap_uv * rect.xy + rect.zw;
    let irradiance = vorn_feature_texture(uv, i32(params.x)).rgb;
    let texel = vorn_feature_texture(uv, i32(params.z));
    let cluster = clamp(texel.w, 0.0, 1.0);
    let dir = texel.xyz * 2.0 - 1.0;
    if (cluster <= 0.0 || length(dir) < 1e-4) {
        return vec4<f32>(irradiance, 1.0);
    }
    let d = normalize(dir);
    let shading = max(dot(shading_normal, d) * 0.5 + 0.5, 0.0);
    let geometric = max(dot(in.world_normal, d) * 0.5 + 0.5, 0.0);
    return vec4<f32>(irradiance * mix(1.0, shading / max(geometric, 1e-3), cluster), 1.0);
}

fn vpbr_indirect_f0_supplied(in: FragmentData, n: vec3<f32>, v: vec3<f32>, albedo: vec3<f32>,
                             metallic: f32, roughness: f32, f0: vec3<f32>,
                             supplied: vec4<f32>) -> vec3<f32> {
    var ambient = uniforms.ambient_color * uniforms.ambient_intensity;
    if (supplied.w > 0.5) {
        ambient = supplied.rgb;
    } else if (probe_volumes.count > 0u) {
        let volume = vpbr_volume_irradiance(in.world_position, n);
        ambient = mix(ambient, volume.rgb, clamp(volume.w, 0.0, 1.0));
    }
    let n_dot_v = max(dot(n, v), 1e-4);
    let f_env = vpbr_fresnel_roughness(n_dot_v, f0, roughness);
    let diffuse = (vec3<f32>(1.0) - f_env) * (1.0 - metallic) * albedo * (1.0 - metallic) * ambient;
    let specular = f_env * vpbr_environment(in.world_position, reflect(-v, n),
                                            clamp(roughness, 0.0, 1.0) * 8.0);
    return diffuse + specular;
}

fn vorn_pbr_tonemap(color: vec3<f32>) -> vec3<f32> {
    return color / (color + vec3<f32>(1.0));
}

fn vorn_pbr_direct(in: FragmentData, s: PbrSurface) -> vec3<f32> {
    let n = safe_normalize(s.normal);
    let v = in.view_direction;
    let alpha = clamp(s.perceptual_roughness * s.perceptual_roughness, 0.04, 1.0);
    let lobes = vpbr_lobes(s);
    let f0 = vpbr_f0(s.albedo, s.metallic, s.ior, s.reflectance);
    let t = safe_normalize(in.world_tangent.xyz - n * dot(n, in.world_tangent.xyz));
    let b = select(1.0, -1.0, in.world_tangent.w < 0.0) * cross(n, t);
    let shadows_on = uniforms.render_flags.x > 0.5 && in.receives_shadows > 0.5;

    let sun_l = -normalize(uniforms.light_dir);
    let sun_radiance = uniforms.dir_color * uniforms.dir_intensity;
    var sun_shadow = 1.0;
    var sun_transmittance = vec3<f32>(1.0);
    if (shadows_on) {
        sun_shadow = compute_directional_shadow_factor(in.world_position, in.world_normal,
                                                       uniforms.light_dir);
        sun_transmittance = compute_directional_transmittance(in.world_position);
    }
    let sun = vpbr_direct_full(n, t, b, v, sun_l, max(dot(n, sun_l), 0.0), s.albedo, s.metallic,
                               alpha, f0, lobes, sun_radiance);
    var lights = vec3<f32>(0.0);
    for (var i = 0u; i < uniforms.point_light_count; i++) {
        let light = point_lights[i];
        if (light.kind == LIGHT_KIND_AREA) {
            lights += vpbr_area_light(i, light, in, n, t, b, v, s.albedo, s.metallic, alpha, f0,
                                      lobes, shadows_on);
            continue;
        }
        let to_light = light.position - in.world_position;
        let dist = length(to_light);
        let l = to_light / max(dist, 1e-4);
        let n_dot_l = max(dot(n, l), 0.0);
        var cone = 1.0;
        var cookie = vec3<f32>(1.0);
        var shadow = 1.0;
        if (light.kind == LIGHT_KIND_SPOT) {
            cone = smoothstep(light.cone_outer_cos, light.cone_inner_cos,
                              dot(-l, normalize(light.direction)));
            cookie = vpbr_spot_cookie(i, in.world_position);
            if (shadows_on) {
                shadow = compute_spot_shadow_factor(i, in.world_position, in.world_normal,
                                                    to_light);
            }
        } else if (shadows_on) {
            shadow = compute_point_shadow_factor(i, in.world_position, n_dot_l);
        }
        let radiance = light.color * light.intensity * vpbr_attenuation(dist, light.radius) *
                       cone * shadow * cookie;
        lights += vpbr_direct_full(n, t, b, v, l, n_dot_l, s.albedo, s.metallic, alpha, f0, lobes,
                                   radiance);
    }
    return sun * sun_shadow * sun_transmittance + lights;
}

fn vorn_pbr_shade(in: FragmentData, s: PbrSurface) -> vec3<f32> {
    let n = safe_normalize(s.normal);
    let v = in.view_direction;
    let alpha = clamp(s.perceptual_roughness * s.perceptual_roughness, 0.04, 1.0);
    let f0 = vpbr_f0(s.albedo, s.metallic, s.ior, s.reflectance);
    let ao = s.occlusion * (1.0 - vorn_scene_occlusion(vec2<i32>(in.frag_coord.xy)));
    let direct = vorn_pbr_direct(in, s);
    let supplied = vorn_pbr_supplied_indirect(in, n);
    let indirect = vpbr_indirect_f0_supplied(in, n, v, s.albedo, s.metallic, alpha, f0, supplied) *
                   ao;
    var color = direct + indirect;
    if (s.transmission > 0.0) {
        let eta = 1.0 / max(s.ior, 1.0001);
        var refracted = refract(-v, n, eta);
        if (dot(refracted, refracted) < 1e-8) {
            refracted = reflect(-v, n);
        }
        let a = -log(clamp(s.attenuation_color, vec3<f32>(1e-4), vec3<f32>(1.0)));
        let absorption = exp(-a * s.thickness / max(s.attenuation_distance, 1e-4));
        let transmitted = vpbr_environment(in.world_position, refracted,
                                           clamp(s.perceptual_roughness, 0.0, 1.0) * 8.0) *
                          s.albedo * absorption;
        let ambient = uniforms.ambient_color * uniforms.ambient_intensity;
        let weight = s.transmission * (1.0 - s.metallic);
        color += (transmitted - s.albedo * (1.0 - s.metallic) * ambient * ao) * weight;
    }
    color += s.emissive;
    return vorn_pbr_tonemap(color);
}
