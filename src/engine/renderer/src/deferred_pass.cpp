#include "vorn_engine/deferred_pass.hpp"

#include "vorn_engine/render_pass_exec.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine {

namespace {

const GBuffer* gbuffer_of(const RendererState& state, const SceneFrameInput& input) {
    if (input.gbuffer != nullptr) return input.gbuffer;
    return state.gbuffer ? &*state.gbuffer : nullptr;
}

}  // namespace

bool deferred_path_ready(const RendererState& state, const SceneFrameInput& input) {
    const GBuffer* gbuffer = gbuffer_of(state, input);
    if (!input.deferred || gbuffer == nullptr || !state.deferred_pipeline) return false;
    // The resolve writes the scene's colour target, which is in the output's format.
    if (state.deferred_pipeline->color_format != state.surface_config.format) return false;
    if (input.target_depth) return true;
    return gbuffer->width == state.width && gbuffer->height == state.height;
}

bool deferred_geometry_runs(const RendererState& state, const SceneFrameInput& input) {
    return input.draw_meshes && !input.objects.empty() && deferred_path_ready(state, input);
}

void ensure_gbuffer_pipelines(RendererState& state, const ShaderRecord& shader) {
    if (shader.domain == ShaderDomain::Sky ||
        shader.source.find("fn fs_gbuffer(") == std::string::npos)
        return;
    create_gbuffer_pipelines(state.pipeline_manager, state.device, shader.name,
                             state.surface_config.format, RenderState{});
}

void record_deferred_geometry_pass(RendererState& state, ScenePasses& passes,
                                   const SceneFrameInput& input, const gpu::TextureView& depth,
                                   const gpu::TextureView& motion,
                                   const gpu::CommandEncoder& encoder, FrameStats& stats) {
    const GBuffer& g = *gbuffer_of(state, input);
    using gpu::LoadOp;
    using gpu::StoreOp;
    gpu::RenderPassDescriptor d;
    d.label = "Deferred Geometry Pass";
    // Alpha 0 in the colour marks "nothing drew here" for the resolve; the surface depth starts
    // at the far plane (0 under reversed depth).
    d.color_attachments = {
        {g.albedo.view, nullptr, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}},
        {g.normal.view, nullptr, LoadOp::Clear, StoreOp::Store, {0.5, 0.5, 1.0, 0}},
        {g.metallic_roughness.view, nullptr, LoadOp::Clear, StoreOp::Store, {0, 0.5, 0, 0}},
        {g.emissive.view, nullptr, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}},
        {g.char_depth.view, nullptr, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}},
        {motion, nullptr, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}}};
    // After the pre-pass its depth stays: the opaque draws test equal against it. Materials
    // with a vertex hook of their own stay out of the pre-pass, so every depth it laid is
    // one the G-buffer draws reproduce.
    d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
        .view = depth,
        .depth_load_op = prepass_depth_laid(state, input) ? LoadOp::Load : LoadOp::Clear,
        .depth_clear_value = 0.0f};
    if (state.gpu_timing)
        d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.gbuffer");
    auto pass = gpu::begin_render_pass(encoder, d);
    draw_renderables(passes.mesh, pass, state, input.objects, passes.materials,
                     MeshDrawMode::GBuffer, input.layer_mask, state.surface_config.format,
                     input.camera.position, stats);
    pass.end();
}

Result<void> record_deferred_resolve(const RendererState& state, const SceneFrameInput& input,
                                     const gpu::TextureView& color,
                                     const gpu::CommandEncoder& encoder) {
    const GBuffer& g = *gbuffer_of(state, input);
    const UniformsCpu& u = state.uniforms;
    DeferredUniformInputs uniforms;
    uniforms.view_proj = u.view_proj;
    uniforms.camera_position = u.camera_pos;
    uniforms.light_dir = u.light_dir;
    for (std::size_t i = 0; i < 3; ++i) {
        uniforms.light_color[i] = u.dir_color[i] * u.dir_intensity;
        uniforms.ambient_color[i] = u.ambient_color[i] * u.ambient_intensity;
    }
    uniforms.point_light_count = u.point_light_count;
    uniforms.width = g.width;
    uniforms.height = g.height;
    uniforms.shadows_enabled = input.shadows;
    if (input.shadows && input.cascades.empty()) uniforms.shadow_matrix = u.shadow_view_proj;
    const DeferredResources resources{
        .albedo = g.albedo.view,
        .normal = g.normal.view,
        .metallic_roughness = g.metallic_roughness.view,
        .emissive = g.emissive.view,
        .char_depth = g.char_depth.view,
        .scene_depth = input.target_depth.value_or(state.depth_only_view),
        .lights = state.point_lights,
        .shadow_map = state.shadow_map_inputs.array_view,
        .shadow_sampler = state.shadow_map_inputs.sampler,
        .cascades = state.shadow_cascades_buffer,
        .point_shadow_maps = state.point_shadow_array.view,
        .point_shadows = state.point_shadows};
    return resolve_deferred(state.device, encoder, *state.deferred_pipeline, resources, color,
                            uniforms);
}

FrameTargets with_gbuffer_targets(const FrameTargets& frame, const GBuffer& gbuffer) {
    using rp = render_pass::SceneTarget;
    FrameTargets out = frame;
    auto put = [&](rp target, const GBufferTarget& image, std::size_t channel) {
        out.scene[static_cast<std::size_t>(target)] =
            FrameTargets::SceneImage{image.view, kGBufferFormats[channel]};
    };
    put(rp::Albedo, gbuffer.albedo, 0);
    put(rp::Normal, gbuffer.normal, 1);
    put(rp::Mr, gbuffer.metallic_roughness, 2);
    put(rp::Emissive, gbuffer.emissive, 3);
    return out;
}

}  // namespace vorn::engine
