#pragma once
// The deferred path of a frame's scene: opaque objects drawn once into the G-buffer by their
// own shaders' G-buffer stage (each surface already lit there), then copied onto the scene
// colour by the resolve before the transparent objects blend over it.

#include "vorn_engine/scene_passes.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>

namespace vorn::engine {

struct FrameTargets;

// The recording asked for the deferred path and the renderer has the G-buffer and the resolve
// for it. A view that shares the output's depth needs the G-buffer at the output's size; a
// view with a depth of its own is sized by its caller.
bool deferred_path_ready(const RendererState& state, const SceneFrameInput& input);
// The G-buffer is drawn this recording: the path is ready, meshes are drawn and there is some
// render object. Only then does the resolve run, so a frame never copies an older frame's
// surfaces.
bool deferred_geometry_runs(const RendererState& state, const SceneFrameInput& input);

// The G-buffer pipelines of a shader that declares a G-buffer output, for the default state.
void ensure_gbuffer_pipelines(RendererState& state, const ShaderRecord& shader);

// "Deferred Geometry Pass": the opaque objects into the five G-buffer targets, the frame's
// `motion` target and `depth`.
void record_deferred_geometry_pass(RendererState& state, ScenePasses& passes,
                                   const SceneFrameInput& input, const gpu::TextureView& depth,
                                   const gpu::TextureView& motion,
                                   const gpu::CommandEncoder& encoder, FrameStats& stats);

// "Deferred Lighting Pass" over `color`, reading the G-buffer and the scene depth.
Result<void> record_deferred_resolve(const RendererState& state, const SceneFrameInput& input,
                                     const gpu::TextureView& color,
                                     const gpu::CommandEncoder& encoder);

// The frame's images with the G-buffer's channels added (albedo, normal, metallic-roughness,
// emissive), which script passes see from the opaque phase on when the G-buffer was drawn.
FrameTargets with_gbuffer_targets(const FrameTargets& frame, const GBuffer& gbuffer);

}  // namespace vorn::engine
