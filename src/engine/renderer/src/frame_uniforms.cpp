// The frame uniforms of one view and the frame camera block beside them.

#include "renderer_internal.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn::engine::detail {

namespace {

std::array<float, 16> from_glm(const glm::mat4& m) {
    std::array<float, 16> out{};
    std::memcpy(out.data(), glm::value_ptr(m), sizeof(out));
    return out;
}

}  // namespace

Result<void> update_uniforms(RendererState& state, const ViewUniformsInput& view) {
    // Only the main view is jittered: the cursor's small scene keeps its image still.
    const auto [jx, jy] = state.switches.projection_offset;
    const bool jittered = view.view_name == "__main__" && (jx != 0.0f || jy != 0.0f);
    glm::mat4 v = glm::make_mat4(view.view_proj.data());
    if (jittered) {
        glm::mat4 t(1.0f);
        t[3] = glm::vec4(jx, jy, 0.0f, 1.0f);
        v = t * v;
    }
    const std::array<float, 16> jittered_view_proj = from_glm(v);

    UniformsCpu& u = state.uniforms;
    u.view_proj = jittered_view_proj;
    u.model_params = {std::max(view.model_scale, 0.0001f),
                      static_cast<float>(state.shadow_resolution), 0.0f};
    u.light_dir = state.light_dir;
    u.shadow_view_proj = view.shadow_view_proj;
    state.last_uniforms.shadow_view_proj = view.shadow_view_proj;
    u.render_flags = {view.shadows_enabled ? 1.0f : 0.0f, view.second_view_flag ? 1.0f : 0.0f,
                      static_cast<float>(view.debug_channel),
                      state.switches.gpu_culling && state.frustum_cull ? 1.0f : 0.0f};
    u.dir_color = state.dir_color;
    u.dir_intensity = state.dir_intensity;
    u.ambient_color = state.ambient_color;
    u.ambient_intensity = state.ambient_intensity;
    u.point_light_count = state.point_light_count;
    u.sky_enabled = state.sky_enabled != 0 ? 1u : 0u;
    u.sky_turbidity = state.sky_turbidity;
    copy_sky_colours(state, u);
    u.camera_pos = view.camera_pos;
    if (view.debug_channel != 0)
        VORN_LOG_TYPED(::vorn::log::RecordLevel::Info, "RENDERER",
                       "[update_uniforms] debug_channel={} → render_flags[2]={}",
                       view.debug_channel, u.render_flags[2]);
    // A fixed step, so that shader animation is the same at any frame rate.
    state.shader_time += 1.0f / 60.0f;
    u.time = state.shader_time;
    // The wind is set into the block itself by the frame's settings.
    u.taa_jitter = jittered ? std::array<float, 4>{jx, jy, 0.0f, 0.0f} : std::array<float, 4>{};
    // A view's first frame has no motion.
    auto previous = state.prev_view_proj_by_view.find(view.view_name);
    u.prev_view_proj =
        previous == state.prev_view_proj_by_view.end() ? view.view_proj : previous->second;
    const glm::mat4 inverse = glm::inverse(v);
    u.inv_view_proj = from_glm(inverse);
    if (auto w = gpu::queue_write_buffer(state.queue, state.uniform_buffer, 0,
                                         std::as_bytes(std::span(&u, 1)));
        !w)
        return make_error(w.error());
    // Passes reconstruct world positions from this block; a singular camera would hand them
    // NaN or infinity, so the block keeps the last usable camera instead.
    const float det = glm::determinant(v);
    if (std::isfinite(det) && std::fabs(det) >= 1e-12f) {
        if (auto w = write_camera_block(state, u.inv_view_proj, view.camera_pos); !w) return w;
    }
    auto& record = state.last_uniforms;
    if (view.view_name == "__main__") {
        record.main_prev_view_proj = u.prev_view_proj;
        record.main_view_proj = view.view_proj;
        record.main_camera_pos = view.camera_pos;
    }
    state.prev_view_proj_by_view[view.view_name] = view.view_proj;
    // The chain's effects look through the main camera; the cursor's small scene, drawn before
    // the chain runs, must not leave its camera there.
    if (view.view_name == "__main__")
        set_camera_matrices(state.post_process, jittered_view_proj, u.prev_view_proj);
    record.view_proj = jittered_view_proj;
    record.model_scale = view.model_scale;
    record.shadow_resolution = state.shadow_resolution;
    record.camera_pos = view.camera_pos;
    record.extra_vector = view.extra_vector;
    record.shadows_enabled = view.shadows_enabled;
    record.second_view_flag = view.second_view_flag;
    return {};
}

}  // namespace vorn::engine::detail
