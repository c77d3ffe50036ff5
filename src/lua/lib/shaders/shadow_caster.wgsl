// Depth-only casters for the directional cascades and spot layers, and the depth prepass:
// no fragment stage. A caster that the view's culling rejected collapses outside the clip
// volume instead of being re-sorted on the CPU.

struct DepthUniform {
    view_proj: mat4x4<f32>,
    model_params: vec3<f32>,
    _pad0: f32,
}

// All four words, so the stride matches the renderer's 16-byte instance records.
struct CasterInstance {
    node_offset: u32,
    joint_offset: u32,
    material_index: u32,
    flags: u32,
}

@group(0) @binding(0) var<uniform> shadow: DepthUniform;
@group(0) @binding(2) var<storage, read> node_transforms: array<mat4x4<f32>>;
@group(0) @binding(3) var<storage, read> object_transforms: array<mat4x4<f32>>;
@group(0) @binding(4) var<storage, read> instance_offsets: array<CasterInstance>;
@group(0) @binding(11) var<storage, read> gpu_visibility: array<u32>;

struct CasterInput {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) node_index: u32,
}

@vertex
fn vs_main(input: CasterInput, @builtin(instance_index) instance: u32) -> @builtin(position) vec4<f32> {
    if (shadow.model_params.z > 0.5 &&
        gpu_visibility[u32(shadow.model_params.y) + instance] == 0u) {
        return vec4<f32>(0.0, 0.0, -1.0, 1.0);
    }
    let local = vec4<f32>(input.position * shadow.model_params.x, 1.0);
    let model = node_transforms[instance_offsets[instance].node_offset + input.node_index] * local;
    let world = object_transforms[instance] * model;
    return shadow.view_proj * world;
}
