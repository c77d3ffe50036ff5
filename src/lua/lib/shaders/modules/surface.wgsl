// The surface framework: the types an authored fragment(), surface(), vertex() and
// vertex_clip() receive and return, and the vertex plumbing the generated entry points call.
#include "vorn::engine_bindings"
#include "vorn::depth"
#include "vorn::shadows"

const VORN_CONTENT_VIEW_CHANNEL_BASE: u32 = 100u;
const VORN_NO_ENTITY_VISUALS: u32 = 0xFFFFFFFFu;

struct VertexData {
    position: vec3<f32>,
    normal: vec3<f32>,
    uv: vec2<f32>,
    color: vec4<f32>,
    time: f32,
}

struct FragmentData {
    world_position: vec3<f32>,
    world_normal: vec3<f32>,
    world_tangent: vec4<f32>,
    uv: vec2<f32>,
    affine_uv: vec2<f32>,
    lightmap_uv: vec2<f32>,
    vertex_color: vec4<f32>,
    view_position: vec3<f32>,
    view_direction: vec3<f32>,
    light_direction: vec3<f32>,
    light_color: vec3<f32>,
    light_intensity: f32,
    ambient_color: vec3<f32>,
    ambient_intensity: f32,
    frag_coord: vec4<f32>,
    receives_shadows: f32,
    shader_data: array<vec4<f32>, 4>,
    front_facing: bool,
    time: f32,
}

struct ClipVertex {
    clip_position: vec4<f32>,
    world_position: vec3<f32>,
    world_normal: vec3<f32>,
    uv: vec2<f32>,
    color: vec4<f32>,
    view_position: vec3<f32>,
    view_direction: vec3<f32>,
    light_direction: vec3<f32>,
    light_color: vec3<f32>,
    light_intensity: f32,
    ambient_color: vec3<f32>,
    ambient_intensity: f32,
    time: f32,
}

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) node_index: u32,
    @location(4) tangent: vec4<f32>,
    @location(5) color: vec4<f32>,
    @location(6) prev_position: vec3<f32>,
    @location(7) uv1: vec2<f32>,
}

struct VornInstancedVertexInput {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) node_index: u32,
    @location(4) tangent: vec4<f32>,
    @location(5) color: vec4<f32>,
    @location(6) prev_position: vec3<f32>,
    @location(7) uv1: vec2<f32>,
    @location(8) model_0: vec4<f32>,
    @location(9) model_1: vec4<f32>,
    @location(10) model_2: vec4<f32>,
    @location(11) model_3: vec4<f32>,
}

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) world_pos: vec3<f32>,
    @location(1) world_normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) shadow_pos: vec4<f32>,
    @location(4) @interpolate(flat) instance_id: u32,
    @location(5) world_tangent: vec4<f32>,
    @location(6) motion_vector: vec2<f32>,
    @location(7) vertex_color: vec4<f32>,
    @location(8) @interpolate(linear) affine_uv: vec2<f32>,
    @location(9) lightmap_uv: vec2<f32>,
}

struct FragmentInput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) world_pos: vec3<f32>,
    @location(1) world_normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) shadow_pos: vec4<f32>,
    @location(4) @interpolate(flat) instance_id: u32,
    @location(5) world_tangent: vec4<f32>,
    @location(6) motion_vector: vec2<f32>,
    @location(7) vertex_color: vec4<f32>,
    @location(8) @interpolate(linear) affine_uv: vec2<f32>,
    @location(9) lightmap_uv: vec2<f32>,
    @builtin(front_facing) front_facing: bool,
}

struct FragmentOutput {
    @location(0) color: vec4<f32>,
    @location(1) motion_vector: vec2<f32>,
}

struct GBufferOutput {
    @location(0) albedo: vec4<f32>,
    @location(1) normal: vec4<f32>,
    @location(2) metallic_roughness: vec2<f32>,
    @location(3) emissive: vec4<f32>,
    @location(4) char_depth: f32,
    // The frame's motion target: a deferred frame keeps its motion vectors.
    @location(5) motion_vector: vec2<f32>,
}

struct VornLocalVertex {
    position: vec3<f32>,
    normal: vec3<f32>,
}

fn safe_normalize(v: vec3<f32>) -> vec3<f32> {
    let length_squared = dot(v, v);
    if (length_squared < 1e-8) {
        return vec3<f32>(0.0, 1.0, 0.0);
    }
    return v * inverseSqrt(length_squared);
}

fn mat3_from_mat4(m: mat4x4<f32>) -> mat3x3<f32> {
    return mat3x3<f32>(m[0].xyz, m[1].xyz, m[2].xyz);
}

// Gram-Schmidt against the interpolated normal removes the object scale the tangent carries.
fn apply_normal_map(input: FragmentData, tangent_normal: vec3<f32>) -> vec3<f32> {
    let n = safe_normalize(input.world_normal);
    let t = safe_normalize(input.world_tangent.xyz - n * dot(input.world_tangent.xyz, n));
    let b = input.world_tangent.w * cross(n, t);
    return normalize(tangent_normal.x * t + tangent_normal.y * b + tangent_normal.z * n);
}

fn vorn_debug_channel() -> u32 {
    return u32(max(uniforms.render_flags.z, 0.0));
}

fn vorn_uses_builtin_debug() -> bool {
    let channel = vorn_debug_channel();
    return channel != 0u && channel < VORN_CONTENT_VIEW_CHANNEL_BASE;
}

fn vorn_dbg_pack_normal(n: vec3<f32>) -> vec3<f32> {
    return n * 0.5 + 0.5;
}

fn vorn_dbg_linear_depth(pos: vec3<f32>, cam: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(clamp(log(distance(pos, cam) + 1.0) / log(1001.0), 0.0, 1.0));
}

fn vorn_dbg_motion(m: vec2<f32>) -> vec3<f32> {
    return clamp(vec3<f32>(sqrt(abs(m.x) * 100.0), sqrt(abs(m.y) * 100.0),
                           sqrt(length(m) * 100.0)), vec3<f32>(0.0), vec3<f32>(1.0));
}

fn vorn_dbg_shadow_factor(pos: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
    if (uniforms.render_flags.x <= 0.5) {
        return vec3<f32>(1.0);
    }
    return vec3<f32>(compute_directional_shadow_factor(pos, n, uniforms.light_dir));
}

fn vorn_dbg_shadow_depth(shadow_pos: vec4<f32>) -> vec3<f32> {
    let m = vshadow_to_map(shadow_pos);
    let lit = textureSampleCompareLevel(shadow_map, shadow_sampler, m.xy, 0, m.z);
    return vec3<f32>(m.z, lit, 0.0);
}

fn vorn_dbg_unavailable() -> vec3<f32> {
    return vec3<f32>(1.0, 0.0, 1.0);
}

fn vorn_vs_local(input: VertexInput) -> VornLocalVertex {
    return VornLocalVertex(input.position * uniforms.model_params.x, safe_normalize(input.normal));
}

fn vorn_vs_morph(input: VertexInput, instance_id: u32, vertex_id: u32) -> VornLocalVertex {
    var local = vorn_vs_local(input);
    if ((instance_data[instance_id].flags & INST_HAS_MORPH_TARGETS) == 0u) {
        return local;
    }
    let header = morph_deltas[0];
    let target_count = min(bitcast<u32>(header.x), 8u);
    let vertex_count = bitcast<u32>(header.y);
    var normal = local.normal;
    for (var t = 0u; t < target_count; t++) {
        let w = morph_weights[instance_id * 8u + t];
        if (abs(w) < 0.0001) {
            continue;
        }
        let base = 1u + (t * vertex_count + vertex_id) * 2u;
        local.position += morph_deltas[base].xyz * w;
        normal += morph_deltas[base + 1u].xyz * w;
    }
    local.normal = safe_normalize(normal);
    return local;
}

fn vorn_make_vertex_data(input: VertexInput, local: VornLocalVertex) -> VertexData {
    return VertexData(local.position, local.normal, input.uv, input.color, uniforms.time);
}

fn vorn_vs_assemble_core(input: VertexInput, instance_id: u32, v: VertexData) -> VertexOutput {
    let node = node_transforms[instance_data[instance_id].node_offset + input.node_index];
    let object = object_transforms[instance_id];
    let world = object * (node * vec4<f32>(v.position, 1.0));
    let node3 = mat3_from_mat4(node);
    var out: VertexOutput;
    out.world_pos = world.xyz;
    out.world_normal = safe_normalize(mat3_from_mat4(normal_matrices[instance_id]) *
                                      (node3 * v.normal));
    out.world_tangent = vec4<f32>(mat3_from_mat4(object) * (node3 * input.tangent.xyz),
                                  input.tangent.w);
    out.clip_position = uniforms.view_proj * world;
    out.shadow_pos = uniforms.shadow_view_proj * world;
    out.uv = v.uv;
    out.instance_id = instance_id;
    // New instances have an all-zero previous matrix, hence a zero w: no motion.
    let prev_world = prev_object_transforms[instance_id] *
                     (node * vec4<f32>(input.prev_position * uniforms.model_params.x, 1.0));
    let prev = uniforms.prev_view_proj * prev_world;
    if (abs(prev.w) > 1e-6) {
        out.motion_vector = (out.clip_position.xy / out.clip_position.w - uniforms.taa_jitter.xy) -
                            prev.xy / prev.w;
    } else {
        out.motion_vector = vec2<f32>(0.0);
    }
    out.vertex_color = v.color;
    out.affine_uv = v.uv;
    out.lightmap_uv = input.uv1;
    return out;
}

fn vorn_vs_assemble(input: VertexInput, instance_id: u32, v: VertexData) -> VertexOutput {
    if (uniforms.render_flags.w > 0.5 && gpu_visibility[instance_id] == 0u) {
        var out: VertexOutput;
        out.clip_position = vec4<f32>(0.0, 0.0, -1.0, 1.0);
        out.world_normal = vec3<f32>(0.0, 1.0, 0.0);
        out.vertex_color = vec4<f32>(1.0);
        out.instance_id = instance_id;
        return out;
    }
    return vorn_vs_assemble_core(input, instance_id, v);
}

// Cluster geometry belongs to a hidden base mesh; the cluster cull already culled it.
fn vorn_vs_assemble_cluster(input: VertexInput, instance_id: u32, v: VertexData) -> VertexOutput {
    return vorn_vs_assemble_core(input, instance_id, v);
}

// The inverse transpose from column cross products; 0 for a singular matrix. Mirrored
// placements keep their normals outward.
fn vorn_normal_basis(m: mat3x3<f32>) -> mat3x3<f32> {
    let c0 = cross(m[1], m[2]);
    let c1 = cross(m[2], m[0]);
    let c2 = cross(m[0], m[1]);
    let det = dot(m[0], c0);
    if (abs(det) < 1e-12) {
        return mat3x3<f32>(vec3<f32>(0.0), vec3<f32>(0.0), vec3<f32>(0.0));
    }
    return mat3x3<f32>(c0 / det, c1 / det, c2 / det);
}

fn vorn_instanced_vertex_input(vorn_in: VornInstancedVertexInput) -> VertexInput {
    return VertexInput(vorn_in.position, vorn_in.normal, vorn_in.uv, vorn_in.node_index,
                       vorn_in.tangent, vorn_in.color, vorn_in.prev_position, vorn_in.uv1);
}

fn vorn_instance_matrix(vorn_in: VornInstancedVertexInput) -> mat4x4<f32> {
    return mat4x4<f32>(vorn_in.model_0, vorn_in.model_1, vorn_in.model_2, vorn_in.model_3);
}

fn vorn_vs_assemble_instanced(input: VertexInput, object_matrix: mat4x4<f32>,
                              v: VertexData) -> VertexOutput {
    let world = object_matrix * vec4<f32>(v.position, 1.0);
    let m3 = mat3_from_mat4(object_matrix);
    var out: VertexOutput;
    out.world_pos = world.xyz;
    out.world_normal = safe_normalize(vorn_normal_basis(m3) * v.normal);
    out.world_tangent = vec4<f32>(safe_normalize(m3 * input.tangent.xyz), input.tangent.w);
    out.clip_position = uniforms.view_proj * world;
    out.shadow_pos = uniforms.shadow_view_proj * world;
    out.uv = v.uv;
    out.instance_id = VORN_NO_ENTITY_VISUALS;
    out.motion_vector = vec2<f32>(0.0);
    out.vertex_color = v.color;
    out.affine_uv = v.uv;
    out.lightmap_uv = input.uv1;
    return out;
}

fn vorn_make_fragment_data(in: FragmentInput) -> FragmentData {
    var fd: FragmentData;
    fd.world_position = in.world_pos;
    fd.world_normal = safe_normalize(in.world_normal);
    fd.world_tangent = in.world_tangent;
    fd.uv = in.uv;
    fd.affine_uv = in.affine_uv;
    fd.lightmap_uv = in.lightmap_uv;
    fd.vertex_color = in.vertex_color;
    fd.view_position = uniforms.camera_pos;
    fd.view_direction = safe_normalize(uniforms.camera_pos - in.world_pos);
    fd.light_direction = uniforms.light_dir;
    fd.light_color = uniforms.dir_color;
    fd.light_intensity = uniforms.dir_intensity;
    fd.ambient_color = uniforms.ambient_color;
    fd.ambient_intensity = uniforms.ambient_intensity;
    fd.frag_coord = in.clip_position;
    fd.front_facing = in.front_facing;
    fd.time = uniforms.time;
    if (in.instance_id == VORN_NO_ENTITY_VISUALS) {
        fd.receives_shadows = 1.0;
    } else {
        let flags = instance_data[in.instance_id].flags;
        fd.receives_shadows = select(0.0, 1.0, (flags & INST_SHADOW_RECEIVER) != 0u);
        for (var i = 0u; i < OBJECT_DATA_STRIDE; i++) {
            fd.shader_data[i] = vorn_object_data(in.instance_id, i);
        }
    }
    return fd;
}

fn vorn_make_clip_vertex(out: VertexOutput) -> ClipVertex {
    var cv: ClipVertex;
    cv.clip_position = out.clip_position;
    cv.world_position = out.world_pos;
    cv.world_normal = safe_normalize(out.world_normal);
    cv.uv = out.uv;
    cv.color = out.vertex_color;
    cv.view_position = uniforms.camera_pos;
    cv.view_direction = safe_normalize(uniforms.camera_pos - out.world_pos);
    cv.light_direction = uniforms.light_dir;
    cv.light_color = uniforms.dir_color;
    cv.light_intensity = uniforms.dir_intensity;
    cv.ambient_color = uniforms.ambient_color;
    cv.ambient_intensity = uniforms.ambient_intensity;
    cv.time = uniforms.time;
    return cv;
}

fn vorn_apply_entity_tint(color: vec4<f32>, instance_id: u32) -> vec4<f32> {
    if (instance_id == VORN_NO_ENTITY_VISUALS) {
        return color;
    }
    let tint = object_visuals[instance_id].tint;
    if (tint.a == 0.0) {
        return color;
    }
    return vec4<f32>(mix(color.rgb, tint.rgb, tint.a), color.a);
}
