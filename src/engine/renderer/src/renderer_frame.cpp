// One frame of the main view, stage by stage, each stage timed into the profiler.

#include "renderer_internal.hpp"
#include "vorn_engine/accel_structures.hpp"
#include "vorn_engine/deferred_pass.hpp"
#include "vorn_engine/oit.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/render_pass_exec.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/script_geometry_passes.hpp"
#include "vorn_engine/script_draw_passes.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/splat_pass.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gpu/gpu.hpp>
#include <gpu/staged_write.hpp>
#include <vorn_log/log.hpp>
#include <vorn_profiling/profiling.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace vorn::engine {
namespace {

constexpr const char* kStagePrefix = "system.schedule.render.render_frame.";

// Times one stage from its construction to `end`, recording under the stage's full label.
class StageTimer {
  public:
    StageTimer(const SystemProfiler* profiler, const char* suffix)
        : profiler_(profiler), suffix_(suffix), start_(std::chrono::steady_clock::now()) {}
    ~StageTimer() { end(); }
    void end() {
        if (suffix_ == nullptr) return;
        if (profiler_ != nullptr)
            profiler_->record_duration(std::string(kStagePrefix) + suffix_,
                                       std::chrono::steady_clock::now() - start_);
        suffix_ = nullptr;
    }

  private:
    const SystemProfiler* profiler_;
    const char* suffix_;
    std::chrono::steady_clock::time_point start_;
};

glm::mat4 to_glm(const std::array<float, 16>& m) {
    return glm::make_mat4(m.data());
}

std::array<float, 16> from_glm(const glm::mat4& m) {
    std::array<float, 16> out{};
    std::memcpy(out.data(), glm::value_ptr(m), sizeof(out));
    return out;
}

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values, std::size_t count) {
    return std::as_bytes(std::span<const T>(values.data(), count));
}

}  // namespace

namespace {
std::atomic<bool> g_device_error_latched{false};
}

bool device_error_latched() {
    return g_device_error_latched.load();
}

Result<SurfaceAcquisition> acquire_with_recovery(const std::function<gpu::SurfaceStatus()>& acquire,
                                                 const std::function<void()>& reconfigure) {
    std::uint8_t attempt = 0;
    while (true) {
        switch (acquire()) {
            case gpu::SurfaceStatus::Success:
            case gpu::SurfaceStatus::Suboptimal:
                if (g_device_error_latched.exchange(false))
                    VORN_INFO("Surface recovered — device error state cleared");
                return SurfaceAcquisition::Acquired;
            case gpu::SurfaceStatus::Timeout:
                if (attempt == 0) {
                    attempt = 1;
                    continue;
                }
                return make_error("Surface acquisition timed out");
            case gpu::SurfaceStatus::Occluded:
                return SurfaceAcquisition::Occluded;
            case gpu::SurfaceStatus::Outdated:
            case gpu::SurfaceStatus::Lost:
                VORN_WARN("Surface lost/outdated, reconfiguring swapchain");
                reconfigure();
                if (attempt == 0) {
                    attempt = 1;
                    continue;
                }
                return make_error("Surface lost and reconfigure failed");
            case gpu::SurfaceStatus::Validation:
                if (g_device_error_latched.load()) {
                    reconfigure();
                    return make_error("Surface acquisition validation error");
                }
                if (attempt < 3) {
                    if (attempt == 0)
                        VORN_WARN(
                            "Surface validation error — reconfiguring swapchain (retrying up to "
                            "3×)");
                    reconfigure();
                    ++attempt;
                    continue;
                }
                VORN_ERROR(
                    "Surface acquisition validation error — latching device error state; "
                    "per-frame surface errors are suppressed until a presentable frame "
                    "recovers");
                g_device_error_latched.store(true);
                return make_error("Surface acquisition validation error");
        }
    }
}

std::array<float, 16> camera_view_projection(const FrameCamera& camera, std::uint32_t width,
                                             std::uint32_t height) {
    const float aspect =
        static_cast<float>(std::max<std::uint32_t>(width, 1)) / std::max<std::uint32_t>(height, 1);
    glm::quat orientation(camera.orientation[3], camera.orientation[0], camera.orientation[1],
                          camera.orientation[2]);
    glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::make_vec3(camera.position.data())) *
                      glm::mat4_cast(glm::normalize(orientation));
    glm::mat4 view = glm::inverse(world);
    const float near = std::max(camera.near, 1e-4f);
    const float far = std::max(camera.far, near * 2.0f);
    // Reversed depth: near maps to 1 and far to 0, so far and near swap places.
    glm::mat4 projection;
    if (camera.orthographic) {
        float half_height = camera.ortho_height * 0.5f;
        float half_width = half_height * aspect;
        projection = glm::orthoRH_ZO(-half_width, half_width, -half_height, half_height, far, near);
    } else {
        projection = glm::perspectiveRH_ZO(glm::radians(camera.fov_y_degrees), aspect, far, near);
    }
    return from_glm(projection * view);
}

namespace detail {

bool ensure_buffer_size(RendererState& state, gpu::Buffer& buffer, std::uint64_t bytes) {
    const std::uint64_t current = gpu::buffer_size(buffer);
    if (current >= bytes) return false;
    std::uint64_t size = std::max<std::uint64_t>(current, 64);
    while (size < bytes)
        size *= 2;
    auto grown = gpu::create_buffer(state.device, {"", size, gpu::buffer_usage(buffer)});
    if (!grown) {
        VORN_ERROR("Failed to grow a per-object buffer to {} bytes: {}", size, grown.error());
        return false;
    }
    buffer = *grown;
    ++state.resource_generation;
    return true;
}

Result<std::optional<std::uint32_t>> cull_shadow_view(RendererState& state,
                                                      const gpu::CommandEncoder& encoder,
                                                      const std::array<float, 16>& view_proj,
                                                      std::uint32_t view) {
    const std::uint32_t n = state.shadow_cull_slots;
    if (n == 0 || !state.frustum_cull || view == 0 || view > kMaxCullView)
        return std::optional<std::uint32_t>{};
    auto& o = state.objects;
    const std::uint64_t entries = gpu::buffer_size(o.visibility) / 4;
    // A slice the buffer does not hold would make the cull replace the buffer under the
    // bind groups already recorded; such a view draws unculled.
    if (std::uint64_t{n} * (view + 1) > entries) return std::optional<std::uint32_t>{};
    FrustumCull& cull = *state.frustum_cull;
    cull.visibility = o.visibility;
    cull.capacity = static_cast<std::uint32_t>(entries);
    CullView v;
    v.planes = frustum_planes(view_proj);
    v.camera_position = state.shadow_cull_position;  // bands measure from the camera
    v.view = view;                                   // every layer, no screen-size cutoff
    const CullInstanceBuffers instances{o.object_transforms, o.mesh_local_bounds,
                                        o.render_layer_mask, o.skinned_reduced_bounds,
                                        o.bounds_source};
    if (auto culled = dispatch_frustum_cull(cull, encoder, state.queue, state.device, instances, n,
                                            v, gpu_timing_timestamp_writes("culling"));
        !culled)
        return make_error(culled.error());
    return std::optional(n * view);
}

Result<void> write_neutral_object_records(RendererState& state, std::uint64_t slots) {
    auto& o = state.objects;
    const std::uint64_t n = std::max<std::uint64_t>(slots, 1);
    ensure_buffer_size(state, o.object_visuals, n * 32);
    ensure_buffer_size(state, o.object_data, n * 64);
    ensure_buffer_size(state, o.morph_weights, n * 32);
    // A new buffer holds whatever its memory held before, a stale tint among it.
    if (state.neutral_visuals_in != o.object_visuals || state.neutral_data_in != o.object_data)
        state.neutral_slots_written = 0;
    if (n <= state.neutral_slots_written) return {};
    const std::uint64_t from = state.neutral_slots_written;
    std::vector<float> visuals((n - from) * 8, 0.0f);
    for (std::uint64_t i = 0; i < n - from; ++i)
        std::fill_n(visuals.begin() + static_cast<std::ptrdiff_t>(i * 8), 3, 1.0f);
    const std::vector<float> data((n - from) * 16, 0.0f);
    if (auto w = gpu::queue_write_buffer(state.queue, o.object_visuals, from * 32,
                                         std::as_bytes(std::span(visuals)));
        !w)
        return make_error(w.error());
    if (auto w = gpu::queue_write_buffer(state.queue, o.object_data, from * 64,
                                         std::as_bytes(std::span(data)));
        !w)
        return make_error(w.error());
    state.neutral_slots_written = n;
    state.neutral_visuals_in = o.object_visuals;
    state.neutral_data_in = o.object_data;
    return {};
}

Result<void> submit_encoder(const RendererState& state, const gpu::CommandEncoder& encoder) {
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted)
        return make_error(submitted.error());
    return {};
}

}  // namespace detail

namespace {

// The skinning pre-pass on `encoder` when jobs wait for it (it takes them), then the bounds of
// every skinned slot drawn this frame from its post-skinned vertices.
Result<void> run_pending_skinning(RendererState& state, const gpu::CommandEncoder& encoder) {
    if (state.skinning && !state.skinning->jobs.empty()) {
        const gpu::Buffer& joints = state.objects.joint_matrices;
        if (auto ran = run_skinning_prepass(*state.skinning, state.device, state.queue, encoder,
                                            joints, gpu::buffer_size(joints),
                                            state.objects.node_transforms, state.gpu_timing.get());
            !ran)
            return ran;
    }
    if (state.skinned_reduce_jobs.empty() || !state.skinning) return {};
    if (!state.bounds_reduce) {
        auto made = create_vertex_bounds_reduce(state.device);
        if (!made) return make_error(made.error());
        state.bounds_reduce = std::make_shared<VertexBoundsReduce>(std::move(*made));
    }
    return dispatch_vertex_bounds_reduce(
        *state.bounds_reduce, state.device, state.queue, encoder,
        state.skinning->post_skinned_vertices, state.objects.skinned_reduced_bounds,
        state.skinned_reduce_jobs, "vertex_bounds_reduce.skinned", state.gpu_timing.get());
}

// The bounds of the meshes a compute shader wrote, each from its own vertices, before the
// culling reads them.
Result<void> reduce_compute_written_bounds(RendererState& state,
                                           const gpu::CommandEncoder& encoder) {
    if (state.compute_written_reduce_jobs.empty()) return {};
    if (!state.bounds_reduce) {
        auto made = create_vertex_bounds_reduce(state.device);
        if (!made) return make_error(made.error());
        state.bounds_reduce = std::make_shared<VertexBoundsReduce>(std::move(*made));
    }
    for (const auto& [vertices, job] : state.compute_written_reduce_jobs)
        if (auto reduced = dispatch_vertex_bounds_reduce(
                *state.bounds_reduce, state.device, state.queue, encoder, vertices,
                state.objects.skinned_reduced_bounds, std::span(&job, 1),
                "vertex_bounds_reduce.compute_written", state.gpu_timing.get());
            !reduced)
            return reduced;
    return {};
}

}  // namespace

void adopt_slot_arrays(RendererState& state, const SlotArrayBuffers& buffers) {
    state.adopted_slot_capacity = buffers.capacity;
    // Tables of two worlds may share a version number, never a buffer.
    if (buffers.capacity == 0 || (state.adopted_slot_version == buffers.version &&
                                  state.objects.object_transforms == buffers.object_transforms))
        return;
    auto& o = state.objects;
    o.object_transforms = buffers.object_transforms;
    o.prev_object_transforms = buffers.prev_object_transforms;
    o.normal_matrices = buffers.normal_matrices;
    o.object_visuals = buffers.object_visuals;
    o.object_data = buffers.object_data;
    o.instance_offsets = buffers.instance_data;
    o.vertex_pull_data = buffers.vertex_pull_data;
    state.adopted_slot_version = buffers.version == 0 ? 1 : buffers.version;
    ++state.resource_generation;
}

Result<void> release_slot_arrays(RendererState& state) {
    if (state.adopted_slot_version == 0) return {};
    auto& o = state.objects;
    for (auto [buffer, label] : {std::pair{&o.object_transforms, "Object Transforms Buffer"},
                                 {&o.prev_object_transforms, "Previous Object Transforms Buffer"},
                                 {&o.normal_matrices, "Normal Matrices Buffer"},
                                 {&o.object_visuals, "Object Visuals Buffer"},
                                 {&o.object_data, "Object Data Buffer"},
                                 {&o.instance_offsets, "Instance Offsets Buffer"},
                                 {&o.vertex_pull_data, "Vertex Pull Data Buffer"}}) {
        using gpu::BufferUsage;
        auto made = gpu::create_buffer(
            state.device,
            {label, 64, BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc});
        if (!made) return make_error(made.error());
        *buffer = *made;
    }
    state.adopted_slot_capacity = 0;
    state.adopted_slot_version = 0;
    ++state.resource_generation;
    return {};
}

namespace {

// The frame walks every renderable and writes every drawn object's record, each a few cache
// lines long, in order; a walk that waits for each record's lines in turn spends most of its
// time waiting. Asking for the lines of the record a few places ahead overlaps those waits.
constexpr std::uint32_t kPrefetchAhead = 4;

template <class T>
void prefetch_object_lines(const T* record, bool for_writing) {
    const char* bytes = reinterpret_cast<const char*>(record);
    for (std::size_t line = 0; line < sizeof(T); line += 64) {
        if (for_writing)
            __builtin_prefetch(bytes + line, 1);
        else
            __builtin_prefetch(bytes + line, 0);
    }
}

// The matrices go to upload memory the frame never reads back. Written past the caches (the
// upload aligned for it), each of their lines is not first fetched only to be overwritten:
// at 10,000 objects that fetch is most of the walk's wait for memory.
bool renderer_frame_streams_to(const float* to) {
#if defined(__SSE__)
    return reinterpret_cast<std::uintptr_t>(to) % 16 == 0;
#else
    (void)to;
    return false;
#endif
}

void renderer_frame_put_matrix(float* to, const float* from, bool stream) {
#if defined(__SSE__)
    if (stream) {
        for (int i = 0; i < 16; i += 4)
            _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
        return;
    }
#endif
    (void)stream;
    std::memcpy(to, from, 64);
}

// Streamed stores are ordered before what the frame writes after them (the submission).
void renderer_frame_end_streaming(bool streamed) {
#if defined(__SSE__)
    if (streamed) _mm_sfence();
#endif
    (void)streamed;
}

// A name of the kept list is written only where it changed: a scene mostly keeps its names
// from frame to frame, and the lines of a record left as they were need not be written back.
void renderer_frame_keep_name(std::string& to, const std::string& from) {
    if (!detail::same_name(to, from)) to = from;
}

void renderer_frame_keep_name(std::optional<std::string>& to,
                              const std::optional<std::string>& from) {
    if (!detail::same_name(to, from)) to = from;
}

// A drawn object as the scene passes read it, written over `to`: a list kept from frame to
// frame reuses its storage and its strings' buffers.
void write_object_info(const RenderObject& from, std::uint32_t slot, RenderObjectInfo& to) {
    to.entity_id = 0;
    renderer_frame_keep_name(to.owner_entity_id, from.owner);
    renderer_frame_keep_name(to.name, from.instance_name);
    if (!to.mesh_guid)
        to.mesh_guid = from.mesh;
    else
        renderer_frame_keep_name(*to.mesh_guid, from.mesh);
    if (from.shader.empty())
        to.shader.reset();
    else if (!to.shader)
        to.shader = from.shader;
    else
        renderer_frame_keep_name(*to.shader, from.shader);
    renderer_frame_keep_name(to.material, from.material);
    // Compared as bytes: a zero that changed its sign is a change too.
    if (std::memcmp(to.world.data(), from.world.data(), sizeof(to.world)) != 0)
        to.world = from.world;
    to.world_position = {from.world[12], from.world[13], from.world[14]};
    to.layer_mask = from.render_layer_mask;
    to.slot = slot;
    to.hidden = from.flags.hidden;
    to.visible = true;
    to.casts_shadows = from.flags.casts_shadows;
    to.receives_shadows = from.flags.receives_shadows;
    to.alpha_mode = from.blend_mode == 2 ? AlphaMode::Blend : AlphaMode::Opaque;
}

// Whether `b`, listed right after `a`, is drawn in the same instanced draw as `a` by every
// pass that draws `a`: the next slot, the same names and layer mask, both opaque and shown.
// `same_mesh`: both are drawn from one resident mesh, which has one name.
bool frame_objects_join_run(const RenderObjectInfo& a, const RenderObjectInfo& b,
                            bool same_mesh) {
    return same_mesh && a.slot != kInvalidSlot && b.slot != kInvalidSlot &&
           b.slot == a.slot + 1 && a.alpha_mode != AlphaMode::Blend &&
           b.alpha_mode != AlphaMode::Blend && !a.hidden && !b.hidden && a.mesh_guid &&
           a.layer_mask == b.layer_mask && detail::same_name(a.shader, b.shader) &&
           detail::same_name(a.material, b.material);
}

// The per-object data of every slot, grown and written in the ranges this frame fills. Slots
// go to the drawn objects ordered by pipeline, then mesh, so that each run of equal pairs
// is one instanced draw. With a slot table's arrays adopted, each object keeps its own slot
// (ordered by it within a pair) and only the culling's records are written here. `objects`
// becomes the drawn objects as the scene passes read them, in draw order: filled in the same
// walk, each renderable is read from memory once.
Result<void> write_objects(RendererState& state, const RenderScene& scene,
                           const std::unordered_set<std::string>& compute_written,
                           std::vector<RenderObjectInfo>& objects,
                           std::vector<std::uint32_t>& run_ends) {
    // Until the list is written whole, no pass steps by runs of an older list.
    run_ends.clear();
    const bool adopted = state.adopted_slot_capacity > 0;
    auto& order = state.order_scratch;
    order.clear();
    // Each renderable's pipeline and mesh, in lists kept from frame to frame.
    ScenePasses& passes = renderer_scene_passes(state);
    std::vector<const gpu::RenderPipeline*>& pipelines = passes.frame_pipelines;
    std::vector<const GpuMesh*>& meshes = passes.frame_meshes;
    pipelines.resize(scene.renderables.size());
    meshes.resize(scene.renderables.size());
    auto draw_order = [&](std::uint32_t a, std::uint32_t b) {
        if (pipelines[a] != pipelines[b]) return pipelines[a] < pipelines[b];
        if (meshes[a] != meshes[b]) return meshes[a] < meshes[b];
        return adopted && scene.renderables[a].render_slot < scene.renderables[b].render_slot;
    };
    // Scenes mostly arrive in draw order already: the walk checks, where the sort would merge.
    bool in_order = true;
    // Scenes list many instances of one mesh and shader in a row: the lookups of the object
    // before are reused while the names repeat.
    const RenderObject* previous = nullptr;
    const std::uint32_t renderable_count = static_cast<std::uint32_t>(scene.renderables.size());
    for (std::uint32_t i = 0; i < renderable_count; ++i) {
        const RenderObject& object = scene.renderables[i];
        if (i + kPrefetchAhead < renderable_count)
            prefetch_object_lines(&scene.renderables[i + kPrefetchAhead], false);
        if (previous != nullptr && detail::same_name(previous->mesh, object.mesh) &&
            detail::same_name(previous->shader, object.shader)) {
            meshes[i] = meshes[i - 1];
            pipelines[i] = pipelines[i - 1];
        } else {
            auto mesh = state.gpu_meshes.find(object.mesh);
            meshes[i] = mesh == state.gpu_meshes.end() ? nullptr : &mesh->second;
            pipelines[i] = meshes[i] == nullptr
                               ? nullptr
                               : detail::forward_pipeline(state, object.shader, meshes[i]->pool);
        }
        previous = &object;
        if (pipelines[i] == nullptr || object.flags.hidden) continue;
        // A renderable waiting for its slot is drawn from the frame it has one.
        if (adopted && object.render_slot >= state.adopted_slot_capacity) continue;
        if (in_order && !order.empty() && draw_order(i, order.back())) in_order = false;
        order.push_back(i);
    }
    if (!in_order) std::stable_sort(order.begin(), order.end(), draw_order);

    const std::size_t count = order.size();
    objects.resize(count);
    auto& slots = state.slot_scratch;
    slots.resize(count);
    for (std::uint32_t k = 0; k < count; ++k)
        slots[k] = adopted ? scene.renderables[order[k]].render_slot : k;
    // Per-slot arrays span every slot that may be drawn.
    const std::size_t span = adopted ? state.adopted_slot_capacity : count;
    auto& o = state.objects;
    if (!adopted) {
        const std::uint64_t matrix_bytes = std::max<std::uint64_t>(count, 1) * 64;
        // To the next power of two, so that a growing scene resizes seldom.
        if (gpu::buffer_size(o.object_transforms) < matrix_bytes) {
            if (auto resized = resize_object_buffers(state, std::bit_ceil(matrix_bytes / 64));
                !resized)
                return resized;
        }
        detail::ensure_buffer_size(state, o.instance_offsets,
                                   std::max<std::uint64_t>(count, 1) * 16);
        state.instance_scratch.assign(count * 4, 0);  // node offset 0: each mesh's own node
        if (auto written = detail::write_neutral_object_records(state, count); !written)
            return written;
    }
    // The matrices go straight into the upload, the world matrices once for both this frame's
    // and the previous frame's arrays (the same here: these objects carry no motion of their
    // own).
    float* world_out = nullptr;
    float* normal_out = nullptr;
    if (count > 0 && !adopted) {
        const gpu::Buffer both[] = {o.object_transforms, o.prev_object_transforms};
        auto worlds = gpu::queue_write_buffers_in_place(state.queue, both, 0, count * 64);
        if (!worlds) return make_error(worlds.error());
        auto normals =
            gpu::queue_write_buffers_in_place(state.queue, {&o.normal_matrices, 1}, 0, count * 64);
        if (!normals) return make_error(normals.error());
        world_out = reinterpret_cast<float*>(worlds->data());
        normal_out = reinterpret_cast<float*>(normals->data());
    }
    detail::ensure_buffer_size(state, o.visibility, std::max<std::uint64_t>(span, 1) * 4);
    state.visibility_scratch.assign(span, 1);
    // The culling's per-slot records are gathered here, while each object is at hand, and
    // uploaded by the bounds stage. Skinned slots take their bounds from the GPU reduction of
    // their post-skinned vertices; every other slot uses its mesh's.
    state.local_bounds_scratch.assign(span * 8, 0.0f);
    state.layer_mask_scratch.assign(span, 0);
    state.bounds_source_scratch.assign(span, 0);
    state.skinned_reduce_jobs.clear();
    state.compute_written_reduce_jobs.clear();
    if (state.bounds_reduce) state.bounds_reduce->used = 0;
    run_ends.resize(count);
    // Most frames skin nothing: then no object asks for its skinned slice.
    const bool any_skinned = state.skinning && !state.skinning->drawn.empty();
    const bool stream = world_out != nullptr && renderer_frame_streams_to(world_out) &&
                        renderer_frame_streams_to(normal_out);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t slot = slots[k];
        const RenderObject& object = scene.renderables[order[k]];
        if (k + kPrefetchAhead < count) {
            prefetch_object_lines(&scene.renderables[order[k + kPrefetchAhead]], false);
            prefetch_object_lines(&objects[k + kPrefetchAhead], true);
            if (world_out != nullptr && !stream) {
                // The matrices' upload lines too, which need not start on a line's boundary.
                const std::uint32_t ahead = slots[k + kPrefetchAhead] * 16;
                for (const float* matrix : {world_out + ahead, normal_out + ahead}) {
                    __builtin_prefetch(matrix, 1);
                    __builtin_prefetch(matrix + 15, 1);
                }
            }
        }
        write_object_info(object, slot, objects[k]);
        // For now whether the object joins the run before it; made into run ends below.
        run_ends[k] = k > 0 && frame_objects_join_run(objects[k - 1], objects[k],
                                                      meshes[order[k]] == meshes[order[k - 1]])
                          ? 1
                          : 0;
        state.layer_mask_scratch[slot] = object.render_layer_mask;
        // A skinned slot's pose, like vertices a compute shader moved, can leave its bind-pose
        // box: its bounds are reduced from the vertices it is drawn with.
        // Mostly no compute shader wrote vertices: then no name is hashed per object.
        if (const GpuMesh* mesh = meshes[order[k]]; mesh != nullptr && !compute_written.empty() &&
                                                    compute_written.contains(object.mesh)) {
            state.bounds_source_scratch[slot] = 1;
            const bool own = mesh->own_vertices != nullptr;
            state.compute_written_reduce_jobs.push_back(
                {own ? mesh->own_vertices : state.mesh_slabs.vertex_buffer,
                 {static_cast<std::uint32_t>(mesh->vertex_offset / 4), mesh->vertex_count, slot,
                  mesh->pool == VertexPool::PackedStatic ? 8u : 23u, 0}});
        } else if (mesh != nullptr && any_skinned) {
            if (const SkinSlice* skinned =
                    drawn_skin_slice(state, object.instance_name, mesh->vertex_count)) {
                state.bounds_source_scratch[slot] = 1;
                state.skinned_reduce_jobs.push_back(
                    {static_cast<std::uint32_t>(skinned->offset / 4), skinned->vertex_count, slot,
                     static_cast<std::uint32_t>(kSkinnedVertexStride / 4), 0});
            }
        }
        if (object.local_bounds) {
            float* record = &state.local_bounds_scratch[slot * 8];
            const auto& [lo, hi] = *object.local_bounds;
            std::copy(lo.begin(), lo.end(), record);
            std::copy(hi.begin(), hi.end(), record + 4);
            if (object.visibility_band) {
                record[3] = (*object.visibility_band)[0];
                record[7] = (*object.visibility_band)[1];
            }
        }
        if (adopted) continue;
        const auto& world = object.world;
        renderer_frame_put_matrix(world_out + slot * 16, world.data(), stream);
        // The normal matrix needs only the upper 3 x 3; its inverse is a third of the cost.
        const glm::mat3 linear(to_glm(world));
        glm::mat4 normal(glm::transpose(glm::inverse(linear)));
        renderer_frame_put_matrix(normal_out + slot * 16, glm::value_ptr(normal), stream);
        // Instance flags: bit 0 shadow receiver, bit 1 a mirroring world matrix (the winding
        // of its triangles flips).
        state.instance_scratch[slot * 4 + 3] =
            (object.flags.receives_shadows ? 1u : 0u) | (glm::determinant(linear) < 0.0f ? 2u : 0u);
    }
    renderer_frame_end_streaming(stream);
    // From the back, each object takes the end of its run in place of its joining flag.
    for (std::uint32_t k = count, end = count; k-- > 0;) {
        const bool joins_before = run_ends[k] != 0;
        run_ends[k] = end;
        if (!joins_before) end = k;
    }
    const auto& queue = state.queue;
    if (count > 0 && !adopted) {
        if (auto w = gpu::queue_write_buffer(queue, o.instance_offsets, 0,
                                             bytes_of(state.instance_scratch, count * 4));
            !w)
            return make_error(w.error());
    }
    if (span > 0) {
        if (auto w = gpu::queue_write_buffer(queue, o.visibility, 0,
                                             bytes_of(state.visibility_scratch, span));
            !w)
            return make_error(w.error());
    }
    return {};
}

}  // namespace

const std::uint32_t* detail::frame_run_ends(const RendererState& state,
                                            std::span<const RenderObjectInfo> objects) {
    if (!state.scene_passes || (state.skinning && !state.skinning->drawn.empty())) return nullptr;
    const ScenePasses& passes = *state.scene_passes;
    if (objects.empty() || objects.data() != passes.frame_objects.data() ||
        objects.size() != passes.frame_objects.size() ||
        passes.frame_run_ends.size() != objects.size())
        return nullptr;
    return passes.frame_run_ends.data();
}

namespace {

// True the first time it is called for `flag` in this process.
bool first_time(std::atomic<bool>& flag) {
    bool expected = false;
    return flag.compare_exchange_strong(expected, true, std::memory_order_relaxed);
}

// The usual causes of a black screen, each named once per process.
void warn_of_black_screen_causes(const RendererState& state, const RenderScene& scene) {
    static std::atomic<bool> small_transforms{false}, no_instances{false}, mismatch{false};
    const std::uint64_t objects = scene.renderables.size();
    const std::uint64_t bytes = gpu::buffer_size(state.objects.object_transforms);
    if (bytes < std::max<std::uint64_t>(objects, 1) * 64 && first_time(small_transforms)) {
        VORN_WARN(
            "⚠️ Object transforms buffer too small: {} bytes (expected: {} bytes for {} "
            "objects) "
            "- this may cause rendering issues",
            bytes, objects * 64, objects);
    }
    const std::uint64_t instances = state.order_scratch.size();
    if (instances == 0 && objects != 0 && first_time(no_instances)) {
        VORN_WARN(
            "⚠️ No instances set up for {} render objects - this will cause a black screen",
            objects);
    } else if (instances != 0 && objects != 0 && instances != objects && first_time(mismatch)) {
        VORN_WARN(
            "⚠️ Instance count mismatch: {} instances for {} render objects - this may cause "
            "rendering issues",
            instances, objects);
    }
}

// Replaces a buffer holding fewer than `needed` bytes by one of `size` bytes, with its label
// and usage; the old contents are not kept (every use rewrites them).
Result<void> replace_when_short(RendererState& state, gpu::Buffer& buffer, std::uint64_t needed,
                                std::uint64_t size, const char* label) {
    if (gpu::buffer_size(buffer) >= needed) return {};
    auto replaced = gpu::create_buffer(state.device, {label, size, gpu::buffer_usage(buffer)});
    if (!replaced) return make_error(replaced.error());
    buffer = *replaced;
    ++state.resource_generation;
    return {};
}

// What the GPU culling and the bounds reductions read per slot: the local bounds with the
// visibility band, the render-layer mask and where each slot's bounds come from. The slots
// are the ones the object pass gave out this frame.
Result<void> upload_bounds(RendererState& state) {
    const std::uint64_t n = state.layer_mask_scratch.size();
    const auto& bounds = state.local_bounds_scratch;
    const auto& masks = state.layer_mask_scratch;
    const auto& sources = state.bounds_source_scratch;
    if (n == 0) return {};
    auto& o = state.objects;
    const auto& queue = state.queue;
    auto grown =
        replace_when_short(state, o.mesh_local_bounds, n * 32, std::max<std::uint64_t>(256, n * 64),
                           "Mesh Local Bounds Buffer");
    if (!grown) return grown;
    if (auto w = gpu::queue_write_buffer(queue, o.mesh_local_bounds, 0, bytes_of(bounds, n * 8));
        !w)
        return make_error(w.error());
    for (auto [buffer, values, label] :
         {std::tuple{&o.render_layer_mask, &masks, "Render Layer Mask Buffer"},
          std::tuple{&o.bounds_source, &sources, "Bounds Source Buffer"}}) {
        grown =
            replace_when_short(state, *buffer, n * 4, std::max<std::uint64_t>(64, n * 8), label);
        if (!grown) return grown;
        if (auto w = gpu::queue_write_buffer(queue, *buffer, 0, bytes_of(*values, n)); !w)
            return make_error(w.error());
    }
    // Written by the reductions only.
    return replace_when_short(state, o.skinned_reduced_bounds, n * 32,
                              std::max<std::uint64_t>(64, n * 64), "Skinned Reduced Bounds Buffer");
}

// The cull is made by the first frame that asks for it; when it cannot be made every slot
// stays visible (the object pass writes 1 for each).
bool ensure_frustum_cull(RendererState& state) {
    if (!state.switches.gpu_culling) return false;
    if (!state.frustum_cull && !state.frustum_cull_failed) {
        auto made = create_frustum_cull(state.device);
        if (!made) {
            VORN_ERROR("Failed to create the frustum cull: {}", made.error());
            state.frustum_cull_failed = true;
            return false;
        }
        state.frustum_cull = std::move(*made);
    }
    return state.frustum_cull.has_value();
}

// The depth pyramid follows the renderer's size; a failed creation is logged and retried
// next frame, and the culling then runs without it.
void ensure_hi_z_pyramid(RendererState& state) {
    if (auto made = resize_hiz_pyramid(state.hi_z, state.device, state.width, state.height); !made)
        VORN_ERROR("Failed to create the Hi-Z pyramid: {}", made.error());
}

// The occlusion passes are made by the first frame that culls by occlusion; when they cannot
// be made the camera keeps what the frustum left.
bool ensure_hi_z_passes(RendererState& state) {
    if (!state.hi_z.has_passes() && !state.hi_z_failed) {
        if (auto made = create_hiz_passes(state.hi_z, state.device); !made) {
            VORN_ERROR("Failed to create the Hi-Z occlusion passes: {}", made.error());
            state.hi_z_failed = true;
        }
    }
    return state.hi_z.has_passes();
}

// Pixels a world unit covers at unit distance, for the screen-size cutoff.
float pixels_per_unit(const FrameCamera& camera, std::uint32_t height) {
    const float pixels = static_cast<float>(std::max(height, 1u));
    if (camera.orthographic) return pixels / std::max(camera.ortho_height, 0.0001f);
    const float half = glm::radians(std::clamp(camera.fov_y_degrees, 0.01f, 179.0f)) * 0.5f;
    return pixels / (2.0f * std::tan(half));
}

// The camera's slice (view 0) of the visibility buffer, over the slots the object pass gave
// out this frame. The buffer is the one group 0 names, so it is lent to the cull, never grown.
Result<void> cull_camera_view(RendererState& state, const gpu::CommandEncoder& encoder,
                              const FrameCamera& camera, const std::array<float, 16>& view_proj) {
    state.occlusion_cull_slots = 0;
    if (!state.switches.gpu_culling || !state.frustum_cull) return {};
    auto& o = state.objects;
    const std::uint64_t entries = gpu::buffer_size(o.visibility) / 4;
    const auto n = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(state.layer_mask_scratch.size(), entries));
    if (n == 0) return {};
    FrustumCull& cull = *state.frustum_cull;
    cull.visibility = o.visibility;
    cull.capacity = static_cast<std::uint32_t>(entries);
    CullView view;
    view.planes = frustum_planes(view_proj);
    view.layer_mask = camera.layer_mask;
    view.camera_position = camera.position;
    view.pixels_per_unit = pixels_per_unit(camera, state.height);
    view.min_screen_radius = state.switches.min_screen_size;
    view.view = 0;
    const CullInstanceBuffers instances{o.object_transforms, o.mesh_local_bounds,
                                        o.render_layer_mask, o.skinned_reduced_bounds,
                                        o.bounds_source};
    if (auto culled = dispatch_frustum_cull(cull, encoder, state.queue, state.device, instances, n,
                                            view, gpu_timing_timestamp_writes("culling"));
        !culled)
        return culled;
    // The pre-pass's depth refines this slice when the occlusion test is on.
    if (state.switches.occlusion_culling && ensure_hi_z_passes(state)) {
        if (auto reset = reset_hiz_stats(state.hi_z, state.queue); !reset) return reset;
        state.occlusion_cull_slots = n;
    }
    return {};
}

// Every view the frame culls has its slice in the one visibility buffer, so it is grown for the
// last of them before any bind group of the frame is made. The camera's slice is rewritten by
// its cull, so nothing is lost with the old buffer.
Result<void> reserve_shadow_slices(RendererState& state, const SceneFrameInput& input) {
    state.shadow_cull_slots = 0;
    if (!state.switches.gpu_culling || !state.frustum_cull || !input.shadows) return {};
    const auto n = static_cast<std::uint64_t>(state.layer_mask_scratch.size());
    if (n == 0) return {};
    std::uint64_t views = 1 + std::min<std::size_t>(input.cascades.size(), 4);
    for (const SceneFrameInput::SpotShadow& spot : input.spot_shadows)
        views = std::max<std::uint64_t>(views, 5 + std::uint64_t{spot.layer} + 1);
    for (const PointShadowFace& face : input.point_faces)
        views = std::max<std::uint64_t>(
            views, kFirstPointShadowView + std::uint64_t{face.slot} * kPointShadowFaceCount +
                       face.face + 1);
    views = std::min<std::uint64_t>(views, kMaxCullView + 1);
    detail::ensure_buffer_size(state, state.objects.visibility, n * views * 4);
    if (state.uniform_bind_group_generation != state.resource_generation) {
        if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt) return rebuilt;
    }
    state.shadow_cull_slots = static_cast<std::uint32_t>(n);
    state.shadow_cull_position = input.camera.position;
    return {};
}

// The renderer's current lights, sky and clock into a view's uniform block.
void fill_scene_uniforms(const RendererState& state, UniformsCpu& u) {
    u.light_dir = state.light_dir;
    u.dir_color = state.dir_color;
    u.dir_intensity = state.dir_intensity;
    u.ambient_color = state.ambient_color;
    u.ambient_intensity = state.ambient_intensity;
    u.point_light_count = state.point_light_count;
    u.sky_enabled = state.sky_enabled;
    u.sky_turbidity = state.sky_turbidity;
    detail::copy_sky_colours(state, u);
    u.time = state.shader_time;
}

}  // namespace

namespace detail {

Result<void> write_camera_block(const RendererState& state, const std::array<float, 16>& inverse,
                                const std::array<float, 3>& position) {
    std::array<float, 20> camera{};
    std::copy(inverse.begin(), inverse.end(), camera.begin());
    std::copy(position.begin(), position.end(), camera.begin() + 16);
    camera[19] = static_cast<float>(state.point_light_count);
    if (auto w = gpu::queue_write_buffer(state.queue, state.frame_camera_buffer, 0,
                                         std::as_bytes(std::span(camera)));
        !w)
        return make_error(w.error());
    return {};
}

}  // namespace detail

namespace {

struct OutputImage {
    gpu::Texture texture;
    gpu::TextureView view;
    bool from_surface = false;
};

// What a view offers the scripts' passes: its colour, depth and motion images, the published
// scene depth, and the camera and light buffers.
struct PassView {
    gpu::TextureView color, depth, motion;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    std::uint32_t width = 1, height = 1, debug_channel = 0;
    bool camera_usable = false;
};
FrameTargets view_frame_targets(const RendererState& state, const PassView& view) {
    using rp = render_pass::SceneTarget;
    FrameTargets frame;
    frame.color_format = view.format;
    frame.scene[std::size_t(rp::Color)] = FrameTargets::SceneImage{view.color, view.format};
    if (view.depth)
        frame.scene[std::size_t(rp::Depth)] =
            FrameTargets::SceneImage{view.depth, gpu::TextureFormat::Depth32Float};
    if (view.motion)
        frame.scene[std::size_t(rp::Motion)] =
            FrameTargets::SceneImage{view.motion, gpu::TextureFormat::RG16Float};
    frame.scene_depth = state.gpu_textures.scene_depth_view();
    if (view.camera_usable && state.frame_camera_buffer) frame.camera = state.frame_camera_buffer;
    if (state.point_lights) frame.lights = state.point_lights;
    frame.width = view.width;
    frame.height = view.height;
    frame.debug_channel = view.debug_channel;
    return frame;
}

// The texture assets the passes sample, resolved by the first view that runs passes after the
// main frame's counter advanced, and shared by every other view until it advances again.
const PassTextureInputs* frame_pass_texture_inputs(RendererState& state,
                                                   const FrameSources& sources) {
    if (sources.passes == nullptr || sources.targets == nullptr) return nullptr;
    if (state.pass_texture_inputs_frame != state.frame_index) {
        state.pass_texture_inputs =
            collect_pass_texture_inputs(sources.targets->cache, *sources.passes);
        state.pass_texture_inputs_frame = state.frame_index;
    }
    return &state.pass_texture_inputs;
}

ScriptPassContext script_pass_context(Renderer& renderer, const FrameSources& sources,
                                      const gpu::TextureView& default_target) {
    RendererState& state = *renderer.state;
    ScriptPassContext context{state.device,           state.queue,
                              &state.gpu_textures,    &renderer.compute_buffers,
                              sources.targets,        &state.post_process,
                              state.gpu_timing.get(), default_target,
                              std::nullopt,           frame_pass_texture_inputs(state, sources)};
    if (const gpu::Buffer* scene =
            compute_accel_scene_buffer(state.compute_accel, &context.scene_buffer_bytes))
        context.scene_buffer = *scene;
    context.scene_tlas = built_scene_tlas(state.accel.get());
    return context;
}

// The scripts' draw passes of a view, into the images its lighting stage left.
void draw_view_script_passes(Renderer& renderer, const FrameSources& sources,
                             std::span<const RenderObjectInfo> objects, ScriptDrawView view,
                             const gpu::CommandEncoder& encoder, FrameStats& stats) {
    RendererState& state = *renderer.state;
    view.frame_group = state.uniform_bind_group;
    run_script_draw_passes(*sources.passes, state.gpu_timing.get(), state.device,
                           state.pipeline_manager, renderer_scene_passes(state).materials,
                           renderer.compute_buffers, objects, sources.targets, view, encoder,
                           stats);
}

// The scripts' passes of one of the phases after the scene, in an encoder of their own.
void run_late_script_phase(Renderer& renderer, const FrameSources& sources,
                           render_pass::RenderPassPhase phase, const FrameTargets& frame,
                           const ScriptPassContext& context) {
    if (sources.passes == nullptr || passes_for_phase(sources.passes->passes, phase).empty())
        return;
    RendererState& state = *renderer.state;
    const char* label =
        phase == render_pass::RenderPassPhase::AfterScenePost ? "RenderPass AfterScenePost Encoder"
        : phase == render_pass::RenderPassPhase::AfterUi      ? "RenderPass AfterUI Encoder"
                                                              : "RenderPass AfterPost Encoder";
    auto encoder = gpu::create_command_encoder(state.device, {label});
    run_phase(*sources.passes, phase, frame, context, encoder);
    if (auto submitted = detail::submit_encoder(state, encoder); !submitted)
        VORN_ERROR("[renderpass] passes at phase {} not submitted: {}",
                   render_pass::render_pass_phase_name(phase), submitted.error());
}

// The image this frame draws into: the next surface image, or the headless framebuffer.
// None (without error) when the surface has no image to give this frame.
Result<std::optional<OutputImage>> acquire_output(Renderer& renderer) {
    RendererState& state = *renderer.state;
    if (!state.surface) {
        if (!state.headless_color_target)
            return make_error("headless_color_texture must be set in headless mode");
        return std::optional<OutputImage>{
            OutputImage{state.headless_color_target->texture, state.headless_color_target->view}};
    }
    gpu::SurfaceTexture acquired;
    auto outcome = acquire_with_recovery(
        [&] {
            acquired = gpu::surface_current_texture(state.surface);
            return acquired.status;
        },
        [&] {
            std::string error;
            if (!configure_window_surface(state.surface, *state.device_record, renderer.target,
                                          &error))
                VORN_WARN("[renderer] surface reconfiguration failed: {}", error);
        });
    if (!outcome) return make_error(outcome.error());
    // A minimised window has nothing to draw into: the frame is skipped, not failed, so that
    // it does not report an error every frame.
    if (*outcome == SurfaceAcquisition::Occluded) return std::optional<OutputImage>{};
    auto view = gpu::create_texture_view(acquired.texture);
    if (!view) return make_error("Failed to create surface view: " + view.error());
    return std::optional<OutputImage>{OutputImage{acquired.texture, *view, true}};
}

Result<void> clear_output(const RendererState& state, const gpu::TextureView& view) {
    auto encoder = gpu::create_command_encoder(state.device, {"Viewport Output Clear"});
    gpu::RenderPassDescriptor clear;
    clear.label = "Viewport Output Clear";
    clear.color_attachments = {
        {view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}};
    gpu::begin_render_pass(encoder, clear).end();
    return detail::submit_encoder(state, encoder);
}

}  // namespace

void choose_target_mode(FrameRenderParams& params, const RendererState& state, bool viewport_shown,
                        double render_scale) {
    if (viewport_shown && !state.game_targets.empty()) {
        params.target_mode = RenderTargetMode::Viewport;
        params.target_width = state.game_targets.width;
        params.target_height = state.game_targets.height;
        return;
    }
    const RenderSize size = render_size(std::nullopt, state.width, state.height, render_scale);
    params.target_mode = size.kind == 2 ? RenderTargetMode::Direct : RenderTargetMode::Scaled;
    params.target_width = size.width;
    params.target_height = size.height;
}

// Hands a surface image to the display and keeps at most two frames of GPU work in flight:
// the CPU waits only when a third starts.
void present_and_pace(RendererState& state, const OutputImage& output) {
    if (output.from_surface) {
        gpu::SurfaceStatus presented = gpu::surface_present(state.surface);
        if (presented != gpu::SurfaceStatus::Success && presented != gpu::SurfaceStatus::Suboptimal)
            VORN_WARN("Surface::present failed");
    }
    state.in_flight.push_back(gpu::queue_submission_index(state.device));
    while (state.in_flight.size() > 2) {
        gpu::wait_for_submission(state.device, state.in_flight.front());
        state.in_flight.pop_front();
    }
    gpu::poll(state.device, false);
}

// In Scaled mode the scene was drawn small into the game target; it is stretched over the whole
// output before anything is drawn over it.
static Result<void> upscale_game_target(RendererState& state, const TargetSet& game,
                                        const gpu::TextureView& output) {
    // The copy's pipeline is made with the post-processing framework, on first use.
    compile_post_process_effects(state.post_process, state.device, state.surface_config.format);
    auto encoder = gpu::create_command_encoder(state.device, {"Render Scale Upscale Encoder"});
    if (auto blitted = blit_view_to(state.post_process, "__blit__", state.device, state.queue,
                                    encoder, game.color.view, output, state.width, state.height, {},
                                    state.surface_config.format, false);
        !blitted)
        return blitted;
    return detail::submit_encoder(state, encoder);
}

static void draw_cursor_stage(Renderer& renderer, const FrameRenderParams& params,
                              const FrameSources& sources, const SystemProfiler* profiler) {
    StageTimer stage(profiler, "cursor_model");
    if (auto drawn = detail::render_cursor_model(renderer, params, sources); !drawn)
        VORN_WARN("[Cursor] Failed to render model cursor: {}", drawn.error());
}

// The end of a frame the loading screen replaced: a Direct frame is presented at once; a frame
// into the game target leaves its composition to the target's owner.
FrameStats finish_loading_frame(RendererState& state, const OutputImage& output, bool into_target) {
    FrameStats stats;
    if (state.gpu_timing) state.gpu_timing->resolve(state.device, state.queue);
    if (!into_target) state.current_output = output.texture;
    present_and_pace(state, output);
    stats.presented = !into_target;
    return stats;
}

namespace {

// The hardware backend's structures for this frame's render instances; a failed build leaves
// the frame without a scene to trace, reported once per run of failures.
void build_hardware_accel(RendererState& state, const RenderScene& scene) {
    static std::optional<std::array<std::uint64_t, 2>> last_logged;
    static bool failing = false;
    auto stats =
        build_scene_acceleration(*state.accel, state.device, state.queue, scene.raytrace_instances,
                                 state.gpu_meshes, state.skinning.get());
    if (!stats) {
        if (!failing) VORN_ERROR("[raytrace] acceleration structures not built: {}", stats.error());
        failing = true;
        return;
    }
    failing = false;
    if (accel_stats_log_due(*stats, last_logged)) VORN_INFO("{}", accel_stats_log_line(*stats));
}

// Headless, the image is drawn for what takes it; a window shows every frame.
bool frame_taken(const Renderer& renderer, const FrameSources& sources) {
    const RendererState& state = *renderer.state;
    if (renderer.draw_untaken_frames || state.surface) return true;
    if (renderer.frame_wanted_now != nullptr && renderer.frame_wanted_now()) return true;
    return renderer.frame_wanted || state.pending_screenshot.has_value() ||
           sources.script_gpu_work || (sources.passes != nullptr && !sources.passes->passes.empty());
}

void record_main_camera(Renderer& renderer, const FrameRenderParams& params,
                        std::uint32_t view_width, std::uint32_t view_height,
                        const std::array<float, 16>& view_proj) {
    renderer.main_viewport_size = std::array<std::uint32_t, 2>{view_width, view_height};
    renderer.main_view_projection = view_proj;
    renderer.main_camera_position = params.camera.position;
    renderer.main_camera_projection = Renderer::MainCameraProjection{
        params.camera.orthographic,
        params.camera.orthographic ? std::nullopt : std::optional(params.camera.fov_y_degrees),
        params.camera.ortho_height};
}

}  // namespace

Result<FrameStats> renderer_frame(Renderer& renderer, const RenderScene& scene,
                                  const FrameRenderParams& given, const SystemProfiler* profiler,
                                  const FrameSources& sources) {
    FrameRenderParams params = given;
    params.shadows_enabled = params.shadows_enabled && sources.shadows;
    FrameStats stats;
    if (!renderer.state) return stats;
    RendererState& state = *renderer.state;
    if (state.width == 0 || state.height == 0) return stats;
    if (!frame_taken(renderer, sources)) {
        // What the scripts read of the view follows the camera all the same, and read-backs
        // asked for earlier still land.
        const bool game = sources.target_view == nullptr &&
                          params.target_mode != RenderTargetMode::Direct;
        const std::uint32_t width = game ? params.target_width : state.width;
        const std::uint32_t height = game ? params.target_height : state.height;
        record_main_camera(renderer, params, width, height,
                           camera_view_projection(params.camera, width, height));
        gpu::poll(state.device, false);
        stats.skipped = true;
        return stats;
    }
    state.last_draw_calls = 0;
    state.last_instances = 0;
    // The main view's objects are kept in the renderer from frame to frame.
    std::vector<RenderObjectInfo>& objects = renderer_scene_passes(state).frame_objects;
    if (state.gpu_timing) state.gpu_timing->read_back();
    // The occlusion counters an earlier frame copied out are mapped now, read when they land.
    if (state.hi_z.stats_readback) state.hi_z.stats_readback->start();

    {
        StageTimer stage(profiler, "recreate_bind_group");
        if (auto written = write_objects(state, scene, renderer.compute_written_meshes, objects,
                                         renderer_scene_passes(state).frame_run_ends);
            !written)
            return make_error(written.error());
        if (state.uniform_bind_group_generation != state.resource_generation) {
            if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt)
                return make_error(rebuilt.error());
        }
    }
    ensure_hi_z_pyramid(state);
    if (state.switches.raytrace) {
        StageTimer stage(profiler, "raytrace_build");
        // Without ray queries the scene's drawn triangles are what rays hit; a failed build
        // leaves passes without a scene this frame, the frame itself goes on.
        if (state.accel)
            build_hardware_accel(state, scene);
        else if (state.ray_tracing == RaytraceBackend::Compute)
            if (auto built = build_compute_accel(state, scene); !built)
                VORN_ERROR("[raytrace] compute backend scene not built: {}", built.error());
    } else {
        // The bottom-level structures stay for when tracing comes back on.
        if (state.accel) drop_scene_tlas(*state.accel);
        state.compute_accel.triangle_count = 0;
    }

    // The game viewport's target replaces the output: nothing is acquired or presented.
    const bool into_target = sources.target_view != nullptr;
    std::optional<OutputImage> output;
    if (into_target) {
        output = OutputImage{sources.target, sources.target_view};
    } else {
        StageTimer stage(profiler, "present_wait");
        auto acquired = acquire_output(renderer);
        if (!acquired) return make_error(acquired.error());
        output = std::move(*acquired);
    }
    if (!output) return stats;  // nothing to draw into this frame (minimised or occluded)
    // The game shown in a viewport widget: the scene is drawn into the game target at the
    // widget's size, and the output holds the UI, which shows that target.
    const TargetSet* game = nullptr;
    if (!into_target && params.target_mode != RenderTargetMode::Direct) {
        auto ensured =
            ensure_game_render_target(renderer, params.target_width, params.target_height);
        if (!ensured) return make_error(ensured.error());
        game = &state.game_targets;
    }
    const std::uint32_t view_width = game ? game->width : state.width;
    const std::uint32_t view_height = game ? game->height : state.height;
    if (sources.targets != nullptr)
        resize_screen_sized_targets(*sources.targets, state.device, state.surface_config.format,
                                    sources.retargeted, view_width, view_height);
    if (sources.targets != nullptr) {
        // The UI's motion buffer is drawn for the script passes that read it, and given back
        // once none does.
        if (sources.passes != nullptr &&
            script_passes_name_target(*sources.passes, "__ui_motion_current"))
            detail::draw_ui_motion(renderer, *sources.targets, state.width, state.height);
        else
            detail::release_ui_motion(*sources.targets);
    }
    // While the loading screen is due it replaces the scene. Only a Direct frame ends with it:
    // in the other modes it stands where the scene would, and the cursor is still drawn.
    const bool direct = !into_target && game == nullptr;
    auto loading = draw_loading_screen(state, game ? game->color.view : output->view, direct,
                                       static_cast<bool>(renderer.frame_overlay));
    if (!loading) return make_error(loading.error());
    if (*loading) {
        if (!direct) {
            draw_cursor_stage(renderer, params, sources, profiler);
            if (game != nullptr && params.target_mode == RenderTargetMode::Scaled) {
                if (auto upscaled = upscale_game_target(state, *game, output->view); !upscaled)
                    return make_error(upscaled.error());
            } else if (game != nullptr) {
                if (auto cleared = clear_output(state, output->view); !cleared)
                    return make_error(cleared.error());
            }
        }
        return finish_loading_frame(state, *output, into_target);
    }
    if (!state.gpu_meshes.empty()) {
        if (state.mesh_slabs.vertex_buffer == nullptr) {
            static std::atomic<bool> no_vertex_buffer{false};
            if (first_time(no_vertex_buffer))
                VORN_WARN(
                    "⚠️ No vertex buffer available for rendering - this will cause a black "
                    "screen");
            return stats;
        }
        warn_of_black_screen_causes(state, scene);
    }

    StageTimer pre_graph(profiler, "pre_graph");
    CascadeFit fit;
    {
        StageTimer stage(profiler, "bounds_upload");
        // Vertices are drawn at the model scale, so the boxes the culling tests are too.
        if (const float scale = std::max(params.model_scale, 0.0001f); scale != 1.0f) {
            for (std::size_t i = 0; i < state.local_bounds_scratch.size(); ++i)
                if (i % 4 != 3) state.local_bounds_scratch[i] *= scale;
        }
        if (auto uploaded = upload_bounds(state); !uploaded) return make_error(uploaded.error());
        // A buffer replaced here is one group 0 names.
        if (state.uniform_bind_group_generation != state.resource_generation) {
            if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt)
                return make_error(rebuilt.error());
        }
    }
    {
        StageTimer stage(profiler, "shadow_cascade_fit");
        if (params.shadows_enabled && state.dir_intensity > 0.0f)
            fit = fit_shadow_cascades(
                {params.camera,
                 static_cast<float>(view_width) /
                     static_cast<float>(std::max<std::uint32_t>(view_height, 1)),
                 state.shadow_resolution, state.shadow_cascade_count, state.shadow_distance,
                 state.shadow_split_lambda, state.light_dir});
        if (auto uploaded = upload_shadow_cascades(state, fit); !uploaded)
            return make_error(uploaded.error());
        // The scene supplies no light matrix of its own yet.
        state.uniforms.shadow_view_proj =
            directional_light_matrix(params.camera.position, state.light_dir);
    }
    const auto view_proj = camera_view_projection(params.camera, view_width, view_height);
    // A broken camera draws nothing at all; this names the cause of the black screen. Every
    // frame, so that it stops exactly when the camera is mended.
    if (!std::all_of(view_proj.begin(), view_proj.end(), [](float v) { return std::isfinite(v); }))
        VORN_ERROR("❌ [Camera] View-projection matrix contains NaN or Infinity!");
    ensure_frustum_cull(state);
    if (auto updated = detail::update_uniforms(
            state, {view_proj, params.model_scale, params.camera.position, params.extra_vector,
                    state.uniforms.shadow_view_proj, params.shadows_enabled,
                    params.second_view_flag, params.debug_channel, "__main__"});
        !updated)
        return make_error(updated.error());
    ++state.frame_index;
    record_main_camera(renderer, params, view_width, view_height, view_proj);

    // Post-processing: with an effect enabled or script passes queued, the scene is drawn into
    // the chain's first colour target at the view's size and reaches the image the view ends
    // in (the game target while a viewport widget shows the game, else the output) through
    // the chain. Under a render scale the view is the small game target: the chain runs at its
    // size and ends in it, and the stretch over the output follows.
    PostProcessRenderer& post = state.post_process;
    advance_post_process_clock(post, state.uniforms.time);
    // A UI backdrop filter keeps the scene from the chain's first target, so it runs the chain.
    const bool chain_active = post_processing_active(post);
    const bool has_passes = sources.passes != nullptr && !sources.passes->passes.empty();
    const bool post_active = (chain_active || has_passes) &&
                             detail::prepare_view_post_process(state, view_width, view_height,
                                                               state.surface_config.format);
    const gpu::TextureView view_color = game ? game->color.view : output->view;
    const gpu::TextureView scene_color = post_active ? post.color_a.view : view_color;
    PostProcessView post_view;
    post_view.depth = game ? game->depth.view : state.depth_only_view;
    post_view.motion = game ? game->motion.view : state.motion_vectors.view;
    post_view.view_proj = view_proj;
    post_view.prev_view_proj = state.uniforms.prev_view_proj;
    post_view.inv_view_proj = state.uniforms.inv_view_proj;

    SceneFrameInput input;
    input.objects = objects;
    input.camera = params.camera;
    // Spot and point lights cast shadows with or without a sun.
    input.point_faces = scene.point_shadow_faces;
    for (const SpotShadowCaster& spot : scene.spot_shadow_casters)
        input.spot_shadows.push_back({spot.view_proj, spot.layer});
    input.shadows = params.shadows_enabled &&
                    (fit.count > 0 || !input.point_faces.empty() || !input.spot_shadows.empty());
    input.cascades = fit.matrices;
    for (std::size_t i = 0; i < std::min<std::size_t>(fit.splits.size(), 4); ++i)
        input.cascade_splits[i] = fit.splits[i];
    if (state.sky_enabled != 0) input.sky_material = sources.sky_material;
    const auto& c = params.clear_color;
    input.clear_color = std::array<double, 4>{c[0], c[1], c[2], c[3]};
    // The pre-pass lays the output's depth, not the game target's.
    input.depth_prepass = sources.depth_prepass && game == nullptr;
    if (game != nullptr) {
        input.target = game->color.view;
        input.target_depth = game->depth.view;
        input.target_motion = game->motion.view;
    }
    input.transmission_shadows = state.switches.transmission_shadows;
    // The G-buffer follows the view drawn: the output, or the game viewport's target.
    if (state.switches.deferred && state.gbuffer) {
        if (auto resized = resize_gbuffer(*state.gbuffer, state.device, view_width, view_height);
            resized)
            input.deferred = true;
        else
            VORN_ERROR("[deferred] G-buffer not resized to {}x{}: {}", view_width, view_height,
                       resized.error());
    }
    const bool gbuffer_drawn = deferred_geometry_runs(state, input);

    auto encoder = gpu::create_command_encoder(state.device);
    // Nothing transparent is in the weighted sums until this frame's surfaces add to them. The
    // sums follow the view drawn, as the G-buffer does.
    if (state.switches.oit && state.oit) {
        if (auto sized = resize_oit_targets(state.device, *state.oit, view_width, view_height);
            sized)
            input.oit_composited = true;
        else
            VORN_ERROR("[oit] sums not resized to {}x{}: {}", view_width, view_height,
                       sized.error());
        clear_oit_targets(*state.oit, encoder);
    }
    const bool camera_usable =
        std::all_of(view_proj.begin(), view_proj.end(), [](float v) { return std::isfinite(v); });
    const PassView output_view{
        output->view, state.depth_only_view, state.motion_vectors.view, state.surface_config.format,
        state.width,  state.height,          params.debug_channel,      camera_usable};
    // Drawn into the chain, the scene is the chain's image of the view, at the view's size.
    PassView scene_view = output_view;
    if (post_active) {
        scene_view.color = scene_color;
        if (game != nullptr) {
            scene_view.depth = game->depth.view;
            scene_view.motion = game->motion.view;
            scene_view.width = game->width;
            scene_view.height = game->height;
        }
    }
    const FrameTargets scene_targets = view_frame_targets(state, scene_view);
    // From the opaque phase on the passes also see the G-buffer the frame drew.
    const FrameTargets frame_targets =
        gbuffer_drawn ? with_gbuffer_targets(scene_targets, *state.gbuffer) : scene_targets;
    const ScriptPassContext pass_context =
        script_pass_context(renderer, sources, post_active ? scene_color : output->view);
    const GeometryPassView geometry_view{objects,
                                         sources.targets,
                                         state.surface_config.format,
                                         scene_color,
                                         input.target_depth.value_or(state.depth.view),
                                         input.target_motion.value_or(state.motion_vectors.view),
                                         input.layer_mask,
                                         params.debug_channel};
    const ScriptDrawView draw_view{{},
                                   scene_view.format,
                                   scene_color,
                                   input.target_depth.value_or(state.depth.view),
                                   input.target_motion.value_or(state.motion_vectors.view),
                                   input.layer_mask,
                                   params.debug_channel};
    if (sources.passes != nullptr && !sources.passes->passes.empty())
        input.phase_hook = [&](render_pass::RenderPassPhase phase) {
            const bool before_opaque = phase < render_pass::RenderPassPhase::AfterOpaque;
            const bool after_lighting = phase == render_pass::RenderPassPhase::AfterLighting;
            if (after_lighting) {
                run_script_geometry_passes(state, renderer_scene_passes(state).materials,
                                           *sources.passes, geometry_view, encoder, stats);
                draw_view_script_passes(renderer, sources, objects, draw_view, encoder, stats);
                record_view_splat_passes(state, pass_context, *sources.passes, params.camera,
                                         view_proj, scene_view.depth, encoder);
            }
            run_phase(*sources.passes, phase, before_opaque ? scene_targets : frame_targets,
                      pass_context, encoder);
        };
    if (auto reduced = reduce_compute_written_bounds(state, encoder); !reduced)
        return make_error(reduced.error());
    // Skinned slots are culled by the box of the vertices this frame draws: a box reduced a
    // frame late is not there yet on an instance's first skinned frame (its slot holds whatever
    // was written before, another instance's box among it), and lags a pose that moves into view.
    {
        StageTimer stage(profiler, "skinning_prepass");
        if (auto skinned = run_pending_skinning(state, encoder); !skinned)
            return make_error(skinned.error());
    }
    {
        StageTimer stage(profiler, "culling");
        if (auto reserved = reserve_shadow_slices(state, input); !reserved)
            return make_error(reserved.error());
        if (auto culled = cull_camera_view(state, encoder, params.camera, view_proj); !culled)
            return make_error(culled.error());
        if (game != nullptr) state.occlusion_cull_slots = 0;  // no pre-pass depth to test
    }
    pre_graph.end();
    {
        StageTimer graph(profiler, "graph_execute");
        ScenePasses& passes = renderer_scene_passes(state);
        auto timing = [profiler](const std::string& pass, std::chrono::nanoseconds took) {
            if (profiler != nullptr)
                profiler->record_duration(std::string(kStagePrefix) + "graph." + pass, took);
        };
        auto recorded = record_scene_graph(state, passes, sources.shaders, input, view_proj,
                                           scene_color, encoder, stats, timing);
        state.shadow_cull_slots = 0;  // other views' shadow passes draw unculled
        // A frame that wanted the occlusion test but had no pre-pass depth to run it on
        // tested nothing: its zeroed counters go out, not an earlier frame's.
        if (recorded && state.occlusion_cull_slots > 0)
            state.hi_z.stats_readback->record_copy(encoder, state.hi_z.stats);
        state.occlusion_cull_slots = 0;
        if (!recorded) return make_error(recorded.error());
    }
    {
        StageTimer stage(profiler, "deferred_oit");
        if (state.switches.oit && state.oit)
            composite_oit(*state.oit, encoder, scene_color,
                          state.gpu_timing ? state.gpu_timing->span_timestamp_writes("scene.oit")
                                           : std::nullopt);
    }
    {
        StageTimer stage(profiler, "scene_submit");
        auto commands = gpu::finish(encoder);
        if (!commands) return make_error(commands.error());
        if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted)
            return make_error(submitted.error());
    }
    draw_cursor_stage(renderer, params, sources, profiler);
    if (post_active && any_post_process_enabled(post)) {
        if (auto ran =
                detail::run_view_scene_layer(state, post_view, "PostProcess Scene-Layer Encoder");
            !ran)
            return make_error(ran.error());
    }
    // While the chain runs, the scene-layer phases (and the UI, when it is drawn over the
    // scene) draw into its latest result, and see the depth copy it published.
    std::optional<PostProcessTarget> composed;
    if (post_active) composed = detail::post_process_result(state);
    auto retargeted = [&](const FrameTargets& from, const gpu::TextureView& color) {
        FrameTargets to = from;
        to.scene[std::size_t(render_pass::SceneTarget::Color)]->view = color;
        to.scene_depth = state.gpu_textures.scene_depth_view();
        return to;
    };
    const FrameTargets composed_targets =
        composed ? retargeted(frame_targets, composed->view) : frame_targets;
    const ScriptPassContext composed_context =
        composed ? script_pass_context(renderer, sources, composed->view) : pass_context;
    // Once the chain has run, the passes draw over the output with the output's own images.
    auto output_targets = [&] {
        const FrameTargets own = view_frame_targets(state, output_view);
        return retargeted(gbuffer_drawn ? with_gbuffer_targets(own, *state.gbuffer) : own,
                          output->view);
    };
    const FrameTargets finished_targets = composed ? output_targets() : frame_targets;
    const ScriptPassContext finished_context =
        composed ? script_pass_context(renderer, sources, output->view) : pass_context;
    // The all-layer effects, or the plain copy, carry the chain's result into the view's image.
    auto run_all_layer = [&]() -> Result<void> {
        StageTimer stage(profiler, "post_process");
        if (!post_active) return {};
        return detail::run_view_all_layer(state, post_view, view_color,
                                          "PostProcess All-Layer Encoder");
    };
    using Phase = render_pass::RenderPassPhase;
    run_late_script_phase(renderer, sources, Phase::AfterScenePost, composed_targets,
                          composed_context);
    // The game target is finished before the UI that shows it is drawn. A frame drawn small
    // under a render scale is stretched over the output only then, so the scene-post passes and
    // the chain's effects are in what is shown.
    if (game != nullptr) {
        if (auto ran = run_all_layer(); !ran) return make_error(ran.error());
        if (params.target_mode == RenderTargetMode::Scaled) {
            if (auto upscaled = upscale_game_target(state, *game, output->view); !upscaled)
                return make_error(upscaled.error());
        }
    }
    {
        StageTimer stage(profiler, "ui_render");
        if (game != nullptr && params.target_mode == RenderTargetMode::Viewport) {
            // Around the viewport widget the output shows nothing of an earlier frame.
            if (auto cleared = clear_output(state, output->view); !cleared)
                return make_error(cleared.error());
        }
        if (!into_target) {
            const bool over_scene = composed.has_value() && game == nullptr;
            const gpu::Texture& ui_texture = over_scene ? composed->texture : output->texture;
            const gpu::TextureView& ui_view = over_scene ? composed->view : output->view;
            // What lies behind the panels is the scene after its effects and scene-post passes,
            // before any UI; without the chain's targets there is nothing of it to keep.
            if (composed) capture_ui_backdrop(state, composed->texture);
            detail::draw_frame_overlay(renderer, ui_texture, ui_view);
            filter_ui_backdrop(state);
        }
    }
    if (game == nullptr) {
        run_late_script_phase(renderer, sources, Phase::AfterUi, composed_targets,
                              composed_context);
        if (auto ran = run_all_layer(); !ran) return make_error(ran.error());
    } else {
        run_late_script_phase(renderer, sources, Phase::AfterUi, finished_targets,
                              finished_context);
    }
    run_late_script_phase(renderer, sources, Phase::AfterPost, finished_targets, finished_context);
    if (state.gpu_timing) state.gpu_timing->resolve(state.device, state.queue);
    {
        StageTimer stage(profiler, "present");
        if (!into_target) state.current_output = output->texture;
        if (state.pending_screenshot && !into_target) {
            std::string path = std::move(*state.pending_screenshot);
            state.pending_screenshot.reset();
            state.presenting = true;
            auto captured = capture_screenshot(renderer, path);
            state.presenting = false;
            if (captured)
                VORN_INFO("Screenshot captured: {}", path);
            else
                VORN_WARN("Failed to capture screenshot: {}", captured.error());
        }
        if (renderer.keep_presented_frames && output->from_surface) {
            if (auto kept = keep_presented_copy(state); !kept)
                VORN_WARN("Failed to keep the presented frame: {}", kept.error());
        } else if (!renderer.keep_presented_frames) {
            state.presented_copy.reset();
        }
        present_and_pace(state, *output);
        stats.presented = !into_target;
    }
    state.last_draw_calls = stats.draw_calls;
    state.last_instances = stats.instances;
    return stats;
}

Result<FrameStats> render_offscreen_view(Renderer& renderer, const std::string& name,
                                         const OffscreenTarget* target, const OffscreenView& view,
                                         const RenderScene& scene, const FrameSources& sources) {
    FrameStats stats;
    if (!renderer.state) return stats;
    RendererState& state = *renderer.state;
    if (device_error_latched())
        return make_error(
            "device in error state (surface validation error) — offscreen render "
            "skipped");
    if (target == nullptr) return make_error("Offscreen target '" + name + "' not found");
    // The scene passes' pipelines are made for the output's format.
    if (target->format != state.surface_config.format)
        return make_error("Offscreen target '" + name +
                          "' is not in the output's colour format; it cannot be drawn into");
    if (sources.targets != nullptr && !sources.targets->screen_sized.empty()) {
        TextureCacheResource& targets = *sources.targets;
        resize_screen_sized_targets(targets, state.device, state.surface_config.format,
                                    sources.retargeted, target->width, target->height, name);
        auto clears =
            gpu::create_command_encoder(state.device, {"Clear screen-sized targets (offscreen)"});
        for (const auto& [scaled, entry] : targets.screen_sized) {
            const TextureCacheEntry* held = targets.cache.get(scaled);
            if (held == nullptr || scaled == name) continue;
            gpu::RenderPassDescriptor clear;
            clear.label = "Clear screen-sized target [" + scaled + "] (offscreen)";
            clear.color_attachments = {
                {held->view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 0}}};
            gpu::begin_render_pass(clears, clear).end();
        }
        if (auto submitted = detail::submit_encoder(state, clears); !submitted)
            return make_error(submitted.error());
    }
    if (state.gpu_meshes.empty()) return stats;

    const auto view_proj = view.view_projection.value_or(
        camera_view_projection(view.camera, target->width, target->height));
    if (!std::all_of(view_proj.begin(), view_proj.end(), [](float v) { return std::isfinite(v); }))
        VORN_ERROR("❌ [Camera] View-projection matrix contains NaN or Infinity!");

    // The view's own list is walked object by object: its runs are not kept.
    std::vector<RenderObjectInfo> objects;
    std::vector<std::uint32_t> run_ends;
    if (auto written =
            write_objects(state, scene, renderer.compute_written_meshes, objects, run_ends);
        !written)
        return make_error(written.error());
    if (auto bounds = upload_bounds(state); !bounds) return make_error(bounds.error());
    if (state.uniform_bind_group_generation != state.resource_generation) {
        if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt)
            return make_error(rebuilt.error());
    }

    // The view's own uniform block: an offscreen view has no motion history.
    UniformsCpu u = state.uniforms;
    u.view_proj = view_proj;
    u.prev_view_proj = view_proj;
    u.model_params = {std::max(view.view_scalar, 0.0001f), state.uniforms.model_params[1], 0.0f};
    u.shadow_view_proj = directional_light_matrix(view.camera.position, state.light_dir);
    u.render_flags = {0.0f, 0.0f, static_cast<float>(view.debug_channel), 0.0f};
    fill_scene_uniforms(state, u);
    u.camera_pos = view.camera.position;
    const glm::mat4 vp = to_glm(view_proj);
    u.inv_view_proj = from_glm(glm::inverse(vp));
    set_camera_matrices(state.post_process, view_proj, view_proj);
    const auto bytes = std::as_bytes(std::span(&u, 1));
    for (const gpu::Buffer* buffer :
         {&target->uniforms, static_cast<const gpu::Buffer*>(&state.uniform_buffer)})
        if (auto w = gpu::queue_write_buffer(state.queue, *buffer, 0, bytes); !w)
            return make_error(w.error());
    const float det = glm::determinant(vp);
    const bool camera_usable = std::isfinite(det) && std::fabs(det) >= 1e-12f;
    if (camera_usable) {
        if (auto w = detail::write_camera_block(state, u.inv_view_proj, view.camera.position); !w)
            return make_error(w.error());
    }

    // Post-processing: the scene is drawn into the first post-process colour target and the
    // effects carry it into the view's own colour.
    PostProcessRenderer& post = state.post_process;
    advance_post_process_clock(post, state.uniforms.time);
    const bool post_applies =
        view.post_process && any_post_process_enabled(post) &&
        detail::prepare_view_post_process(state, target->width, target->height, target->format);
    const gpu::TextureView& scene_color = post_applies ? post.color_a.view : target->color_view;

    if (!view.transparent)
        for (RenderObjectInfo& object : objects)
            if (object.alpha_mode == AlphaMode::Blend) object.hidden = true;
    SceneFrameInput input;
    input.objects = objects;
    input.camera = view.camera;
    input.shadows = false;  // the cascades are fitted to the main view
    if (view.draw_sky && state.sky_enabled != 0) input.sky_material = sources.sky_material;
    if (view.clear)
        input.clear_color = view.clear_color;
    else if (view.debug_channel != 0)
        input.clear_color = std::array<double, 4>{0, 0, 0, 1};
    input.draw_meshes = view.draw_scene;
    input.layer_mask = view.camera.layer_mask;
    input.target = scene_color;
    input.target_depth = target->depth_view;
    input.target_motion = target->motion_view;
    // The views share one G-buffer of their own, made at the size of the view drawn.
    if (state.switches.deferred && view.draw_scene) {
        Result<void> made;
        if (state.offscreen_gbuffer) {
            made = resize_gbuffer(*state.offscreen_gbuffer, state.device, target->width,
                                  target->height);
        } else if (auto created =
                       create_gbuffer(state.device, target->width, target->height, false)) {
            state.offscreen_gbuffer = std::move(*created);
        } else {
            made = make_error(created.error());
        }
        if (made) {
            input.deferred = true;
            input.gbuffer = &*state.offscreen_gbuffer;
        } else {
            VORN_ERROR("[deferred] offscreen G-buffer not made at {}x{}: {}", target->width,
                       target->height, made.error());
        }
    }
    const bool gbuffer_drawn = deferred_geometry_runs(state, input);

    auto encoder = gpu::create_command_encoder(state.device);
    // The scripts' passes see this view's own images and debug channel, and from the opaque
    // phase on the G-buffer it drew.
    const FrameTargets scene_targets = view_frame_targets(
        state, {scene_color, target->depth_only_view, target->motion_view, target->format,
                target->width, target->height, view.debug_channel, camera_usable});
    const FrameTargets frame_targets =
        gbuffer_drawn ? with_gbuffer_targets(scene_targets, *input.gbuffer) : scene_targets;
    const ScriptPassContext pass_context = script_pass_context(renderer, sources, scene_color);
    const GeometryPassView geometry_view{objects,          sources.targets,    target->format,
                                         scene_color,      target->depth_view, target->motion_view,
                                         input.layer_mask, view.debug_channel};
    const ScriptDrawView draw_view{{},
                                   target->format,
                                   scene_color,
                                   target->depth_view,
                                   target->motion_view,
                                   input.layer_mask,
                                   view.debug_channel};
    if (sources.passes != nullptr && !sources.passes->passes.empty())
        input.phase_hook = [&](render_pass::RenderPassPhase phase) {
            const bool before_opaque = phase < render_pass::RenderPassPhase::AfterOpaque;
            const bool after_lighting = phase == render_pass::RenderPassPhase::AfterLighting;
            if (after_lighting) {
                run_script_geometry_passes(state, renderer_scene_passes(state).materials,
                                           *sources.passes, geometry_view, encoder, stats);
                draw_view_script_passes(renderer, sources, objects, draw_view, encoder, stats);
                record_view_splat_passes(state, pass_context, *sources.passes, view.camera,
                                         view_proj, target->depth_only_view, encoder);
            }
            run_phase(*sources.passes, phase, before_opaque ? scene_targets : frame_targets,
                      pass_context, encoder);
        };
    if (auto reduced = reduce_compute_written_bounds(state, encoder); !reduced)
        return make_error(reduced.error());
    // A view drawn before the main frame skins this frame's jobs; the main frame then draws
    // the same post-skinned vertices.
    if (auto skinned = run_pending_skinning(state, encoder); !skinned)
        return make_error(skinned.error());
    ScenePasses& passes = renderer_scene_passes(state);
    if (auto recorded = record_scene_graph(state, passes, sources.shaders, input, view_proj,
                                           scene_color, encoder, stats);
        !recorded)
        return make_error(recorded.error());
    if (auto submitted = detail::submit_encoder(state, encoder); !submitted)
        return make_error(submitted.error());
    using Phase = render_pass::RenderPassPhase;
    if (!post_applies) {
        run_late_script_phase(renderer, sources, Phase::AfterScenePost, frame_targets,
                              pass_context);
        if (view.ui_overlay)
            detail::draw_layer_overlay(renderer, target->color_view, target->format, target->width,
                                       target->height, view.camera.layer_mask);
        run_late_script_phase(renderer, sources, Phase::AfterUi, frame_targets, pass_context);
        run_late_script_phase(renderer, sources, Phase::AfterPost, frame_targets, pass_context);
        return stats;
    }

    PostProcessView inputs;
    inputs.depth = target->depth_only_view;
    inputs.motion = target->motion_view;
    inputs.view_proj = view_proj;
    inputs.prev_view_proj = view_proj;
    inputs.inv_view_proj = u.inv_view_proj;
    if (auto ran = detail::run_view_scene_layer(state, inputs, "Offscreen PostProcess Scene-Layer");
        !ran)
        return make_error(ran.error());
    // The overlay joins the scene layer's result, so the all-layer effects reach it too.
    if (view.ui_overlay)
        detail::draw_layer_overlay(renderer, detail::post_process_result(state).view,
                                   target->format, target->width, target->height,
                                   view.camera.layer_mask);
    if (auto ran = detail::run_view_all_layer(state, inputs, target->color_view,
                                              "Offscreen PostProcess All-Layer");
        !ran)
        return make_error(ran.error());
    // After the chain the view's own colour holds the image; the scene-layer and UI phases
    // are steps of the chain, which a view's passes do not split.
    FrameTargets finished = frame_targets;
    finished.scene[std::size_t(render_pass::SceneTarget::Color)]->view = target->color_view;
    const ScriptPassContext finished_context =
        script_pass_context(renderer, sources, target->color_view);
    for (Phase phase : {Phase::AfterScenePost, Phase::AfterUi, Phase::AfterPost})
        run_late_script_phase(renderer, sources, phase, finished, finished_context);
    return stats;
}

void request_screenshot(Renderer& renderer, std::string path) {
    if (renderer.state) renderer.state->pending_screenshot = std::move(path);
}

void resize_renderer(Renderer& renderer, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return;  // minimised: keep everything as it is
    renderer.target.width = width;
    renderer.target.height = height;
    if (!renderer.state) return;
    RendererState& state = *renderer.state;
    if (state.width == width && state.height == height) return;
    gpu::poll(state.device, true);
    if (state.surface) {
        std::string error;
        if (!configure_window_surface(state.surface, *state.device_record, renderer.target,
                                      &error)) {
            VORN_ERROR("Failed to reconfigure surface: {}", error);
            return;
        }
    } else {
        gpu::TextureView view;
        gpu::Texture texture = create_headless_target(*state.device_record, width, height, &view);
        if (!texture || !view) return;
        state.headless_color_target = TextureWithView{texture, view};
    }
    state.surface_config.width = width;
    state.surface_config.height = height;
    try {
        detail::create_size_targets(state, width, height);
    } catch (...) {
        VORN_ERROR("Failed to recreate the render targets at {}x{}", width, height);
    }
}

}  // namespace vorn::engine
