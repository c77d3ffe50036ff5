// The mouse cursor's 3D model, drawn into the cursor target with a small scene of its own:
// one renderable at slot 0, a fixed camera looking at the origin and the frame's sun. The
// main scene is submitted by then, so slot 0 and the frame uniforms are free to borrow; both
// are handed back before anything later in the frame (script passes, post-processing, the
// next frame of a slot table that never rewrites slot 0) reads them.

#include "renderer_internal.hpp"
#include "vorn_engine/render_object_order.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <gpu/gpu.hpp>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace vorn::engine {

std::array<float, 16> cursor_normal_matrix(const std::array<float, 16>& transform) {
    const glm::mat4 m = glm::make_mat4(transform.data());
    const float det = glm::determinant(m);
    glm::mat4 normal(1.0f);
    if (std::isfinite(det) && std::fabs(det) >= 1e-8f) {
        normal = glm::transpose(glm::inverse(m));
        // Three columns of the 3 x 3 part; nothing of the translation.
        for (int c = 0; c < 3; ++c)
            normal[c][3] = 0.0f;
        normal[3] = glm::vec4(0, 0, 0, 1);
    }
    std::array<float, 16> out{};
    std::memcpy(out.data(), glm::value_ptr(normal), sizeof(out));
    return out;
}

std::array<std::uint32_t, 2> cursor_target_size(const std::array<float, 2>& size) {
    auto side = [](float v) -> std::uint32_t {
        const float rounded = std::round(v);
        if (!(rounded >= 1.0f)) return 1;
        if (rounded >= float(std::numeric_limits<std::uint32_t>::max()))
            return std::numeric_limits<std::uint32_t>::max();
        return std::uint32_t(rounded);
    };
    return {side(size[0]), side(size[1])};
}

FrameCamera cursor_camera() {
    FrameCamera camera;
    // At (0, 0, 3) looking at the origin: down -z, which is the identity orientation.
    camera.position = {0, 0, 3};
    camera.orientation = {0, 0, 0, 1};
    camera.fov_y_degrees = 30.0f;
    camera.near = 0.01f;
    camera.far = 100.0f;
    camera.layer_mask = 0xFFFFFFFFu;
    return camera;
}

namespace {

constexpr const char* kCursorInstance = "__cursor_model__";
constexpr const char* kCursorView = "__offscreen__";

// Slot 0's record in each per-slot buffer the cursor's draw reads.
struct SlotRecord {
    const gpu::Buffer* buffer;
    std::uint64_t bytes;
};
std::array<SlotRecord, 6> slot_zero_records(const RendererState& state) {
    const auto& o = state.objects;
    return {{{&o.object_transforms, 64},
             {&o.prev_object_transforms, 64},
             {&o.normal_matrices, 64},
             {&o.instance_offsets, 16},
             {&o.object_visuals, 32},
             {&o.object_data, 64}}};
}

constexpr std::uint64_t kSavedBytes = 64 + 64 + 64 + 16 + 32 + 64;

// Copies slot 0's records into the save buffer (`save`) or back out of it.
void copy_slot_zero(const RendererState& state, const gpu::CommandEncoder& encoder, bool save) {
    std::uint64_t at = 0;
    for (const SlotRecord& record : slot_zero_records(state)) {
        if (save)
            gpu::copy_buffer_to_buffer(encoder, *record.buffer, 0, state.cursor_slot_save, at,
                                       record.bytes);
        else
            gpu::copy_buffer_to_buffer(encoder, state.cursor_slot_save, at, *record.buffer, 0,
                                       record.bytes);
        at += record.bytes;
    }
}

void release_cursor_instance(RendererState& state) {
    if (!state.cursor_instance) return;
    // Clearing the instances freed it already; its handle may be someone else's by now.
    if (state.cursor_instance->generation == state.instance_generation)
        remove_instance(state, state.cursor_instance->handle);
    state.cursor_instance.reset();
}

Result<void> ensure_cursor_instance(RendererState& state, const std::string& model) {
    if (state.cursor_instance && state.cursor_instance->generation != state.instance_generation)
        state.cursor_instance.reset();
    if (state.cursor_instance && state.cursor_instance->model == model) return {};
    release_cursor_instance(state);
    RenderObjectRecord object;
    object.entity_id = kCursorInstance;
    object.mesh_guid = model;
    object.receives_shadows = false;
    auto made = add_instance(state, object);
    if (!made) return make_error(made.error());
    state.cursor_instance = RendererState::CursorInstance{model, *made, state.instance_generation};
    return {};
}

Result<void> clear_cursor_target(const RendererState& state) {
    auto encoder = gpu::create_command_encoder(state.device, {"Render Target Clear Encoder"});
    gpu::RenderPassDescriptor clear;
    clear.label = "Render Target Clear";
    clear.color_attachments = {{state.cursor_targets.color.view,
                                nullptr,
                                gpu::LoadOp::Clear,
                                gpu::StoreOp::Store,
                                {0, 0, 0, 0}}};
    clear.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
        .view = state.cursor_targets.depth.view, .depth_clear_value = 0.0f};
    gpu::begin_render_pass(encoder, clear).end();
    return detail::submit_encoder(state, encoder);
}

// Slot 0 as the cursor draws it: its placement, the neutral visuals and shader data, the
// identity node, and visible to any cull.
Result<void> write_cursor_slot(RendererState& state, const std::array<float, 16>& transform) {
    const auto& o = state.objects;
    const std::array<float, 16> normal = cursor_normal_matrix(transform);
    const std::array<std::uint32_t, 4> instance{0, 0, 0, 0};
    const std::array<float, 8> visuals{1, 1, 1, 0, 0, 0, 0, 0};
    const std::array<float, 16> data{};
    const std::uint32_t visible = 1;
    using Write = std::pair<const gpu::Buffer*, std::span<const std::byte>>;
    for (auto [buffer, bytes] :
         {Write{&o.object_transforms, std::as_bytes(std::span(transform))},
          Write{&o.prev_object_transforms, std::as_bytes(std::span(transform))},
          Write{&o.normal_matrices, std::as_bytes(std::span(normal))},
          Write{&o.instance_offsets, std::as_bytes(std::span(instance))},
          Write{&o.object_visuals, std::as_bytes(std::span(visuals))},
          Write{&o.object_data, std::as_bytes(std::span(data))},
          Write{&o.visibility, std::as_bytes(std::span(&visible, 1))}})
        if (auto w = gpu::queue_write_buffer(state.queue, *buffer, 0, bytes); !w)
            return make_error(w.error());
    return {};
}

Result<void> write_view_uniforms(const RendererState& state, const UniformsCpu& u) {
    if (auto w = gpu::queue_write_buffer(state.queue, state.uniform_buffer, 0,
                                         std::as_bytes(std::span(&u, 1)));
        !w)
        return make_error(w.error());
    return detail::write_camera_block(state, u.inv_view_proj, u.camera_pos);
}

Result<void> draw_cursor_scene(Renderer& renderer, const FrameRenderParams& params,
                               const FrameSources& sources) {
    RendererState& state = *renderer.state;
    const TargetSet& target = state.cursor_targets;
    const std::string& model = params.cursor_model->model;
    if (auto made = ensure_cursor_instance(state, model); !made) return made;

    // Every per-slot buffer holds at least one slot; the cursor never resizes them.
    if (!state.cursor_slot_save) {
        auto made = gpu::create_buffer(state.device,
                                       {"Cursor Slot Save Buffer", kSavedBytes,
                                        gpu::BufferUsage::CopySrc | gpu::BufferUsage::CopyDst});
        if (!made) return make_error(made.error());
        state.cursor_slot_save = *made;
    }
    auto save = gpu::create_command_encoder(state.device, {"Cursor Slot Save Encoder"});
    copy_slot_zero(state, save, true);
    if (auto submitted = detail::submit_encoder(state, save); !submitted) return submitted;
    // From here on every way out hands slot 0 and the frame uniforms back.
    const UniformsCpu frame_uniforms = state.uniforms;
    auto hand_back = [&state, &frame_uniforms](Result<void> outcome) -> Result<void> {
        auto restore = gpu::create_command_encoder(state.device, {"Cursor Slot Restore Encoder"});
        copy_slot_zero(state, restore, false);
        auto restored = detail::submit_encoder(state, restore);
        state.uniforms = frame_uniforms;
        auto uniforms = write_view_uniforms(state, state.uniforms);
        if (!outcome) return outcome;
        if (!restored) return restored;
        return uniforms;
    };
    if (auto written = write_cursor_slot(state, params.cursor_transform); !written)
        return hand_back(written);
    if (state.uniform_bind_group_generation != state.resource_generation) {
        if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt)
            return hand_back(rebuilt);
    }

    const FrameCamera camera = cursor_camera();
    const auto view_proj = camera_view_projection(camera, target.width, target.height);
    // No shadows, the second view flag, no debug channel; a culling shader finds slot 0
    // visible, as `write_cursor_slot` marked it.
    if (auto written = detail::update_uniforms(
            state, {view_proj,
                    1.0f,
                    camera.position,
                    {},
                    directional_light_matrix(camera.position, state.light_dir),
                    false,
                    true,
                    0,
                    kCursorView});
        !written)
        return hand_back(written);

    RenderObjectInfo object;
    object.name = kCursorInstance;
    object.mesh_guid = model;
    object.shader = kStandardShaderNames[1];
    object.layer_mask = 0xFFFFFFFFu;
    object.slot = 0;
    object.casts_shadows = false;
    object.receives_shadows = false;
    SceneFrameInput input;
    input.objects = std::span(&object, 1);
    input.camera = camera;
    input.shadows = false;
    input.clear_color = std::array<double, 4>{0, 0, 0, 0};
    input.clear_main = true;
    input.target = target.color.view;
    input.target_depth = target.depth.view;
    input.target_motion = target.motion.view;

    auto encoder = gpu::create_command_encoder(state.device, {"Offscreen Scene Encoder"});
    FrameStats stats;
    if (auto recorded = record_scene_graph(state, renderer_scene_passes(state), sources.shaders,
                                           input, view_proj, target.color.view, encoder, stats);
        !recorded)
        return hand_back(recorded);  // the graph's commands are dropped
    return hand_back(detail::submit_encoder(state, encoder));
}

}  // namespace

namespace detail {

Result<void> render_cursor_model(Renderer& renderer, const FrameRenderParams& params,
                                 const FrameSources& sources) {
    if (!renderer.state) return {};
    RendererState& state = *renderer.state;
    if (!params.cursor_model) {
        release_cursor_instance(state);
        return {};
    }
    auto target = ensure_cursor_render_target(renderer, std::max(params.cursor_target_size[0], 1u),
                                              std::max(params.cursor_target_size[1], 1u));
    if (!target) return make_error(target.error());
    // A model still loading shows an empty cursor, never the last model's picture.
    if (!state.gpu_meshes.contains(params.cursor_model->model)) return clear_cursor_target(state);
    return draw_cursor_scene(renderer, params, sources);
}

}  // namespace detail
}  // namespace vorn::engine
