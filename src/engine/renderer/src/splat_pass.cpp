/*
 * Draws particles and gaussians as instanced four-vertex quads into offscreen targets owned by
 * features, in the phase after lighting. record_view_splat_passes is the entry for one view: it
 * builds the shared GPU state on first need, derives the camera values and hands the queue to
 * run_splat_passes, which picks the passes that apply. draw_splat_pass then checks one pass, fills
 * its uniforms and records it; a problem there skips that pass and leaves the others running.
 * Pipelines are cached in SplatPassState, while each drawn pass gets a new uniform buffer and bind
 * group.
 */
#include "vorn_engine/splat_pass.hpp"

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/render_pass_exec.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <string>

namespace vorn::engine {

namespace {

namespace rp = render_pass;
using Vec3 = std::array<float, 3>;
using Mat4 = std::array<float, 16>;

// Used as the model matrix when a pass gives no transform.
constexpr Mat4 kSplatIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Row `r`'s x, y and z of a column-major matrix.
Vec3 row_xyz(const Mat4& m, int r) {
    return {m[r], m[4 + r], m[8 + r]};
}

float length(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The negated test also catches NaN, and the finite check catches infinity, so a degenerate matrix
// row becomes a zero vector instead of spreading NaN into the uniforms. A row of 3, 0, 4 has
// length 5 and gives 0.6, 0, 0.8.
Vec3 normalized_or_zero(const Vec3& v) {
    const float l = length(v);
    if (!(l > 0.0f) || !std::isfinite(l)) return {0, 0, 0};
    return {v[0] / l, v[1] / l, v[2] / l};
}

// Multiplies the point by the third and fourth rows of a column-major matrix to get clip z and w,
// then divides. A w near zero has no usable quotient and gives 0, the far plane under reversed
// depth.
float ndc_depth_at(const Mat4& m, const Vec3& p) {
    const float z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
    const float w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    return std::abs(w) <= 0.000001f ? 0.0f : z / w;
}

// Builds the camera's world transform from position and rotation, then inverts it to get the view
// matrix. The copy works because glm stores its matrices column by column, as Mat4 does here.
Mat4 camera_view_matrix(const FrameCamera& camera) {
    // The camera stores the quaternion as x, y, z, w, but this glm constructor takes w first.
    // Passing the array in order would give a different rotation.
    glm::quat orientation(camera.orientation[3], camera.orientation[0], camera.orientation[1],
                          camera.orientation[2]);
    const glm::mat4 world =
        glm::translate(glm::mat4(1.0f), glm::make_vec3(camera.position.data())) *
        glm::mat4_cast(glm::normalize(orientation));
    const glm::mat4 view = glm::inverse(world);
    Mat4 out;
    std::memcpy(out.data(), glm::value_ptr(view), sizeof(out));
    return out;
}

// Warnings that a re-enqueued pass would repeat every frame are given once per key.
bool splat_pass_warn_once(std::string key) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard lock(mutex);
    // The insert both tests and marks the key under one lock, so two threads with the same key
    // cannot both get true.
    return warned.insert(std::move(key)).second;
}

// A splat pass's draw target: a feature-owned render target with its depth.
struct SplatTarget {
    const std::string* name = nullptr;
    const OffscreenTarget* target = nullptr;
};

// Returns null alike for a missing target table, an unknown name and a target without a colour
// view, so callers have a single case to handle.
const OffscreenTarget* find_render_target(const SplatPassSources& sources,
                                          const std::string& name) {
    if (sources.targets == nullptr) return nullptr;
    auto found = sources.targets->offscreen_targets.find(name);
    if (found == sources.targets->offscreen_targets.end() || !found->second.color_view)
        return nullptr;
    return &found->second;
}

// Names the shader entry for a channel. The thickness variant with colour writes two outputs, so
// it needs both a colour offset in the records and at least two targets; with either missing,
// plain thickness is drawn.
const char* fragment_entry(const rp::SplatSpec& spec, std::size_t resolved_targets) {
    switch (spec.channel) {
        case rp::SplatChannel::Depth:
            return "fs_depth";
        case rp::SplatChannel::Sprite:
            return "fs_sprite";
        case rp::SplatChannel::Gaussian:
            return "fs_gaussian";
        case rp::SplatChannel::Thickness:
            break;
    }
    return spec.color_offset && resolved_targets >= 2 ? "fs_thickness_color" : "fs_thickness";
}

// Looks the pipeline up by key and builds it on a miss. Everything that varies in the descriptor
// comes from the key, so a new varying setting has to join the key too, or passes would share a
// wrong pipeline. Failures are not cached, so a later draw tries again.
Result<gpu::RenderPipeline> splat_pipeline(SplatPassState& state, const gpu::Device& device,
                                           const SplatPipelineKey& key) {
    if (auto found = state.pipelines.find(key); found != state.pipelines.end())
        return found->second;
    using gpu::BlendFactor;
    // Additive blending sums the splats, so their order does not matter. The other mode expects
    // colour already multiplied by alpha: a source of 0.3 with alpha 0.5 over 0.8 gives 0.3 + 0.4
    // = 0.7, and there the drawing order does matter.
    gpu::BlendComponent additive{gpu::BlendOperation::Add, BlendFactor::One, BlendFactor::One};
    gpu::BlendComponent over{gpu::BlendOperation::Add, BlendFactor::One,
                             BlendFactor::OneMinusSrcAlpha};
    // Stays empty for the depth channel, where the depth test picks the nearest surface and
    // blending would mix distances.
    std::optional<gpu::BlendState> blend;
    if (key.gaussian)
        blend = gpu::BlendState{over, over};
    else if (!key.depth)
        blend = gpu::BlendState{additive, additive};
    gpu::FragmentState fragment{state.module, key.fragment, {}};
    // One colour target per format, in the order the render pass attaches them; the two lists have
    // to match.
    for (gpu::TextureFormat format : key.formats)
        fragment.targets.push_back({format, blend, gpu::ColorWrite::All});
    gpu::RenderPipelineDescriptor d;
    d.label = "splat_pass[" + key.fragment + "]";
    d.layout = state.pipeline_layout;
    // No vertex buffers are declared: the vertex shader reads the particle records from storage
    // instead.
    d.vertex = {state.module, key.vertex, {}};
    d.primitive.topology = gpu::PrimitiveTopology::TriangleStrip;
    d.primitive.front_face = gpu::FrontFace::Ccw;
    d.primitive.cull_mode = gpu::CullMode::None;
    // Depth is reversed, so nearer surfaces have larger values and pass the test. This goes with
    // the depth clear to 0 in draw_splat_pass.
    if (key.depth)
        d.depth_stencil =
            gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                   .depth_write_enabled = true,
                                   .depth_compare = gpu::CompareFunction::GreaterEqual};
    d.fragment = std::move(fragment);
    auto made = gpu::create_render_pipeline(device, d);
    if (!made) return make_error(made.error());
    state.pipelines.emplace(key, *made);
    return *made;
}

// Packs the pass settings and camera into the uniform layout the shader expects. Pixel-based
// values use the size of the first target.
SplatUniforms fill_uniforms(const rp::SplatSpec& spec, const SplatCameraParams& camera,
                            const OffscreenTarget& first, bool order_bound,
                            std::uint32_t sh_degree) {
    const bool gaussian = spec.channel == rp::SplatChannel::Gaussian;
    const float width = static_cast<float>(first.width);
    const float height = static_cast<float>(first.height);
    const float cap_px = spec.max_radius_px && *spec.max_radius_px > 0 ? *spec.max_radius_px : 0;
    // Zero when no positive limit is given. Gaussians take the limit in pixels. For the rest, a
    // radius r at view depth w covers r * sy / w * height / 2 pixels, so the limit becomes a
    // radius per unit of depth: 54 pixels at height 1080 and sy 2 gives 108 / 2160 = 0.05.
    float cap = 0;
    if (gaussian)
        cap = cap_px;
    else if (cap_px > 0 && camera.sy > 0.000001f)
        cap = cap_px * 2.0f / (height * camera.sy);
    // Shifts optional offsets up by one so that zero can mean absent. A field at offset 0 is sent
    // as 1, and a missing one as 0.
    auto plus_one = [](const std::optional<std::uint32_t>& offset) -> std::uint32_t {
        return offset ? *offset + 1 : 0;
    };
    SplatUniforms u;
    u.view_proj = camera.view_proj;
    // The fourth component of each camera vector carries an unrelated scalar: radius, stretch and
    // min_y.
    u.cam_right = {camera.right[0], camera.right[1], camera.right[2], spec.radius};
    u.cam_up = {camera.up[0], camera.up[1], camera.up[2], spec.stretch};
    u.cam_pos = {camera.position[0], camera.position[1], camera.position[2], spec.min_y};
    u.packing = {spec.stride, spec.pos_offset, plus_one(spec.vel_offset),
                 plus_one(spec.color_offset)};
    u.packing2 = {plus_one(spec.weight_offset), 1, order_bound ? 1u : 0u,
                  sh_degree > 0 ? spec.sh_stride : 0};
    u.depth_map = {camera.depth_a, camera.depth_b, 0.0001f, cap};
    u.gs_view = camera.view;
    u.gs_model = spec.transform.value_or(kSplatIdentity);
    // Turns the projection scales into focal lengths in pixels. With sx 1.5 and a width of 1920
    // the first value is 1440.
    u.gs_focal = {camera.sx * width * 0.5f, camera.sy * height * 0.5f, width, height};
    // A radius of zero or less falls back to 1 here, while cam_right above still carries the value
    // as given.
    u.gs_params = {spec.opacity_scale, spec.radius > 0 ? spec.radius : 1.0f, 1.0f / 255.0f,
                   static_cast<float>(sh_degree)};
    return u;
}

// A compute buffer the splat programs may read as storage, or none.
const ComputeBufferRecord* storage_buffer(const SplatPassSources& sources,
                                          const std::string& name) {
    const ComputeBufferRecord* record =
        sources.buffers != nullptr ? sources.buffers->get(name) : nullptr;
    // A buffer made without the storage flag is treated as missing, because it could not be bound
    // to a storage slot.
    if (record == nullptr || (record->usage & kBufferUsageStorage) == 0) return nullptr;
    return record;
}

// Checks and creates everything the pass needs before it opens the render pass, so an early return
// leaves the encoder as it was.
void draw_splat_pass(SplatPassState& state, const SplatPassSources& sources,
                     const rp::ScriptRenderPass& pass, const gpu::CommandEncoder& encoder,
                     const SplatCameraParams& camera, const gpu::TextureView& scene_depth) {
    const char* phase = rp::render_pass_phase_name(pass.phase);
    if (!pass.splat) {
        VORN_WARN("[splatpass] (phase {}) has no splat spec — pass skipped", phase);
        return;
    }
    const rp::SplatSpec& spec = *pass.splat;
    // An empty pass is no error and gets no warning. The stride also divides the buffer size
    // further down, so zero must not get past this point.
    if (spec.count == 0 || spec.stride == 0) return;
    const ComputeBufferRecord* particles = storage_buffer(sources, spec.buffer);
    if (particles == nullptr) {
        VORN_WARN("[splatpass] particle buffer '{}' not found — pass skipped", spec.buffer);
        return;
    }

    // Scene outputs are passed over, and the single output field counts only if the list yields no
    // name. The pointers lead into the pass itself.
    std::vector<const std::string*> names;
    for (const rp::PassOutput& output : pass.outputs)
        if (!output.scene) names.push_back(&output.name);
    if (names.empty() && pass.output) names.push_back(&*pass.output);
    if (names.empty()) {
        VORN_WARN(
            "[splatpass] '{}' has no output RT — a splat pass renders into feature-owned targets",
            spec.buffer);
        return;
    }
    std::vector<SplatTarget> targets;
    // The loop goes on after a missing target, so one frame's log names all of them before the
    // pass is skipped.
    bool missing = false;
    for (const std::string* name : names) {
        const OffscreenTarget* target = find_render_target(sources, *name);
        if (target == nullptr) {
            VORN_WARN("[splatpass] output RT '{}' not found — pass skipped", *name);
            missing = true;
            continue;
        }
        targets.push_back({name, target});
    }
    if (missing) return;

    const bool gaussian = spec.channel == rp::SplatChannel::Gaussian;
    const bool depth = spec.channel == rp::SplatChannel::Depth;
    // The entry is chosen while all resolved targets are still listed, then the list is cut to the
    // number of outputs that entry writes: two for thickness with colour, otherwise one. Further
    // targets are ignored.
    const std::string fragment = fragment_entry(spec, targets.size());
    targets.resize(fragment == "fs_thickness_color" ? 2 : 1);

    const ComputeBufferRecord* order = nullptr;
    // An order buffer that is named but not found skips the pass, whereas a pass that names none
    // is drawn without one.
    if (spec.order_buffer) {
        order = storage_buffer(sources, *spec.order_buffer);
        if (order == nullptr) {
            VORN_WARN("[splatpass] order buffer '{}' not found — pass skipped", *spec.order_buffer);
            return;
        }
    }
    // Unlike the order buffer, a missing sh buffer does not stop the pass: the degree drops to 0
    // and the fallback storage is bound. A stride of zero has the same effect on the degree, and
    // larger degrees are held to 3.
    const ComputeBufferRecord* sh =
        spec.sh_buffer ? storage_buffer(sources, *spec.sh_buffer) : nullptr;
    const std::uint32_t sh_degree =
        sh != nullptr && spec.sh_stride != 0 ? std::min(spec.sh_degree, 3u) : 0;

    // Instances past the records a buffer holds would read zeros (a phantom particle at the
    // origin) and a script's count could keep the GPU busy for minutes: draw what is there.
    const std::uint64_t held = gaussian && order != nullptr
                                   ? order->size / 4
                                   : particles->size / (std::uint64_t(spec.stride) * 4);
    // Strides count 4-byte words. A 64000-byte buffer with stride 8 holds 2000 records of 32
    // bytes, so a count of 5000 draws 2000. A gaussian pass with an order buffer is limited by its
    // 4-byte entries instead.
    const auto instances = static_cast<std::uint32_t>(std::min<std::uint64_t>(spec.count, held));
    // The key joins buffer name, count and held records with a zero byte between them, so a
    // changed count or size warns again. The key is recorded only when the count really falls
    // short.
    if (instances < spec.count &&
        splat_pass_warn_once(spec.buffer + '\0' + std::to_string(spec.count) + '\0' +
                             std::to_string(held))) {
        if (gaussian && order != nullptr)
            VORN_WARN("[splatpass] order buffer '{}' holds {} entries — drawing {} of the {} asked",
                      *spec.order_buffer, held, instances, spec.count);
        else
            VORN_WARN("[splatpass] '{}' holds {} records — drawing {} of the {} asked", spec.buffer,
                      held, instances, spec.count);
    }
    if (instances == 0) return;

    const SplatUniforms uniforms =
        fill_uniforms(spec, camera, *targets.front().target, order != nullptr, sh_degree);
    // Queue writes land before the recorded commands run, so a buffer shared by several passes
    // would show each of them the last pass's values.
    auto uniform_buffer =
        gpu::create_buffer(sources.device, {"splat_pass.uniforms", sizeof(SplatUniforms),
                                            gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!uniform_buffer) {
        VORN_WARN("[splatpass] '{}': {} — pass skipped", spec.buffer, uniform_buffer.error());
        return;
    }
    if (auto written = gpu::queue_write_buffer(sources.queue, *uniform_buffer, 0,
                                               std::as_bytes(std::span(&uniforms, 1)));
        !written) {
        VORN_WARN("[splatpass] '{}': {} — pass skipped", spec.buffer, written.error());
        return;
    }
    // The buffer table is not null here, since the particle record was found through it.
    if (order != nullptr) sources.buffers->note_bound(*spec.order_buffer);
    if (sh != nullptr) sources.buffers->note_bound(*spec.sh_buffer);
    sources.buffers->note_bound(spec.buffer);
    // The layout has five fixed bindings and each needs an entry, so the fallback storage fills
    // slots 3 and 4 when a pass has no order or sh buffer. The uniforms tell the shader which case
    // applies.
    auto group = gpu::create_bind_group(
        sources.device,
        {"splat_pass.bind_group",
         state.layout,
         {{.binding = 0, .buffer = *uniform_buffer},
          {.binding = 1, .buffer = particles->buffer},
          {.binding = 2, .texture_view = scene_depth},
          {.binding = 3, .buffer = order != nullptr ? order->buffer : state.fallback_storage},
          {.binding = 4, .buffer = sh != nullptr ? sh->buffer : state.fallback_storage}}});
    if (!group) {
        VORN_WARN("[splatpass] '{}': {} — pass skipped", spec.buffer, group.error());
        return;
    }

    SplatPipelineKey key;
    // Formats are taken from the shortened target list, so the pipeline's colour targets match the
    // attachments below.
    for (const SplatTarget& target : targets)
        key.formats.push_back(target.target->format);
    key.vertex = gaussian ? "vs_gaussian" : "vs_splat";
    key.fragment = fragment;
    key.depth = depth;
    key.gaussian = gaussian;
    auto pipeline = splat_pipeline(state, sources.device, key);
    if (!pipeline) {
        VORN_WARN("[splatpass] '{}': pipeline splat_pass[{}] not made: {} — pass skipped",
                  spec.buffer, fragment, pipeline.error());
        return;
    }

    // Without `blend` a pass starts from nothing: a depth target from "no surface" (the
    // farthest view depth there is), everything else from zero.
    const gpu::LoadOp load = pass.blend ? gpu::LoadOp::Load : gpu::LoadOp::Clear;
    // The red value lies just under the largest 32-bit float, about 3.4e38, so it is still finite
    // in a float target.
    const gpu::Color clear = depth ? gpu::Color{3.0e38, 0, 0, 0} : gpu::Color{0, 0, 0, 0};
    gpu::RenderPassDescriptor descriptor;
    descriptor.label = "Splat Pass";
    for (const SplatTarget& target : targets)
        descriptor.color_attachments.push_back(
            {target.target->color_view, nullptr, load, gpu::StoreOp::Store, clear});
    // Only the depth channel attaches a depth buffer, the first target's own. This has to agree
    // with splat_pipeline, which sets a depth state for that channel alone.
    if (depth) {
        gpu::RenderPassDepthStencilAttachment attachment;
        attachment.view = targets.front().target->depth_view;
        attachment.depth_load_op = load;
        attachment.depth_store_op = gpu::StoreOp::Store;
        attachment.depth_clear_value = 0.0f;
        descriptor.depth_stencil_attachment = attachment;
    }
    if (sources.timing != nullptr)
        descriptor.timestamp_writes = sources.timing->span_timestamp_writes(
            std::string("splat.") + rp::splat_channel_name(spec.channel) + ":" + spec.buffer);
    auto render = gpu::begin_render_pass(encoder, descriptor);
    render.set_pipeline(*pipeline);
    render.set_bind_group(0, *group);
    // Four vertices form one triangle strip quad, repeated once per particle.
    render.draw(4, instances);
    render.end();
}

}  // namespace

// Recovers camera axes, projection scales and a depth formula from the combined matrix and the
// camera position, assuming a perspective projection. The first two rows point along right and up,
// and the fourth points forward because clip w is the view depth. The view field is not set here;
// the caller fills it in.
SplatCameraParams splat_camera_params(const std::array<float, 16>& view_proj,
                                      const std::array<float, 3>& camera_position) {
    SplatCameraParams params;
    params.view_proj = view_proj;
    params.position = camera_position;
    params.right = normalized_or_zero(row_xyz(view_proj, 0));
    params.up = normalized_or_zero(row_xyz(view_proj, 1));
    const Vec3 forward = normalized_or_zero(row_xyz(view_proj, 3));
    auto depth_at = [&](float t) {
        const Vec3 p{camera_position[0] + forward[0] * t, camera_position[1] + forward[1] * t,
                     camera_position[2] + forward[2] * t};
        return ndc_depth_at(view_proj, p);
    };
    // Fits depth = a + b / t through distances 1 and 100, where e = a + b and f = a + b / 100, so
    // e - f is 0.99 * b. A reversed projection with depth 0.1 / t gives e = 0.1 and f = 0.001,
    // hence b = 0.1 and a = 0.
    const float e = depth_at(1.0f);
    const float f = depth_at(100.0f);
    params.depth_b = (e - f) / 0.99f;
    params.depth_a = e - params.depth_b;
    // The rotation part of each row has unit length, so the row's length is the projection scale
    // for that axis.
    params.sx = length(row_xyz(view_proj, 0));
    params.sy = length(row_xyz(view_proj, 1));
    return params;
}

// Creates what all splat passes share: shader module, layouts and fallback resources. Pipelines
// are left to splat_pipeline, which builds them at first use.
Result<SplatPassState> create_splat_pass_state(const gpu::Device& device, const gpu::Queue& queue) {
    SplatPassState state;
    auto module = gpu::create_shader_module_wgsl(device, "splat_pass.wgsl", splat_shader_source());
    if (!module) return make_error("splat_pass.wgsl: " + module.error());
    state.module = *module;
    using S = gpu::ShaderStage;
    using B = gpu::BindingType;
    // Visibility limits which stage may read each binding: particles and order in the vertex
    // stage, scene depth and sh in the fragment stage. The minimum size lets a uniform buffer that
    // is too small be refused when the bind group is made.
    auto layout = gpu::create_bind_group_layout(
        device, {"splat_pass.bgl",
                 {{.binding = 0,
                   .visibility = S::Vertex | S::Fragment,
                   .type = B::UniformBuffer,
                   .min_binding_size = sizeof(SplatUniforms)},
                  {.binding = 1, .visibility = S::Vertex, .type = B::ReadOnlyStorageBuffer},
                  {.binding = 2,
                   .visibility = S::Fragment,
                   .type = B::SampledTexture,
                   .sample_type = gpu::TextureSampleType::Depth},
                  {.binding = 3, .visibility = S::Vertex, .type = B::ReadOnlyStorageBuffer},
                  {.binding = 4, .visibility = S::Fragment, .type = B::ReadOnlyStorageBuffer}}});
    if (!layout) return make_error(layout.error());
    state.layout = *layout;
    auto pipeline_layout = gpu::create_pipeline_layout(device, {"splat_pass.layout", {*layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    state.pipeline_layout = *pipeline_layout;
    // A single 4-byte word is enough, as it just has to fill a binding that the pass does not use.
    auto storage =
        gpu::create_buffer(device, {"splat_pass.fallback_storage", 4, gpu::BufferUsage::Storage});
    if (!storage) return make_error(storage.error());
    state.fallback_storage = *storage;
    auto depth = gpu::create_texture(
        device, {.label = "splat_pass.fallback_depth",
                 .size = {1, 1, 1},
                 .format = gpu::TextureFormat::Depth32Float,
                 .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment});
    if (!depth) return make_error(depth.error());
    state.fallback_depth = *depth;
    auto view = gpu::create_texture_view(*depth, {.label = "splat_pass.fallback_depth_view",
                                                  .aspect = gpu::TextureAspect::DepthOnly});
    if (!view) return make_error(view.error());
    state.fallback_depth_view = *view;
    // A new texture holds whatever its memory held; the fallback must read as the far plane
    // (0 with reversed depth) so that it hides no particle.
    auto encoder = gpu::create_command_encoder(device);
    gpu::RenderPassDescriptor clear;
    clear.label = "splat_pass.fallback_depth clear";
    gpu::RenderPassDepthStencilAttachment attachment;
    attachment.view = state.fallback_depth_view;
    attachment.depth_clear_value = 0.0f;
    clear.depth_stencil_attachment = attachment;
    // No draw is needed, because attachments are loaded and stored at the bounds of a pass.
    gpu::begin_render_pass(encoder, clear).end();
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    // Submitted here, so the texture is cleared before any frame commands submitted later can
    // sample it.
    if (auto submitted = gpu::queue_submit(queue, *commands); !submitted)
        return make_error(submitted.error());
    return state;
}

// Draws the queue's splat passes for one camera, in the order passes_for_phase gives them. Each
// pass deals with its own failures, so one that is skipped does not hold up the next.
void run_splat_passes(SplatPassState& state, const SplatPassSources& sources,
                      const RenderPassQueue& queue, const gpu::CommandEncoder& encoder,
                      const SplatCameraParams& camera, const gpu::TextureView& scene_depth,
                      std::uint32_t camera_layer_mask) {
    for (const rp::ScriptRenderPass* pass :
         passes_for_phase(queue.passes, rp::RenderPassPhase::AfterLighting)) {
        if (pass->kind != rp::PassKind::Splat) continue;
        // A pass without a layer mask is drawn for every camera; otherwise the two masks need a
        // bit in common. A pass mask of 6 meets a camera mask of 2, but a mask of 4 does not meet
        // 1.
        if (pass->render_layer && (*pass->render_layer & camera_layer_mask) == 0) continue;
        draw_splat_pass(state, sources, *pass, encoder, camera, scene_depth);
    }
}

// Records every splat pass that applies to one view. The state is kept in the renderer's scene
// passes and reused by later views.
void record_view_splat_passes(RendererState& state, const ScriptPassContext& context,
                              const RenderPassQueue& queue, const FrameCamera& camera,
                              const std::array<float, 16>& view_proj,
                              const gpu::TextureView& scene_depth,
                              const gpu::CommandEncoder& encoder) {
    // Frames without splat passes stop here and create no GPU objects. The test has to use the
    // same kind and phase as run_splat_passes; layers are checked there.
    const bool any = std::any_of(queue.passes.begin(), queue.passes.end(), [](const auto& pass) {
        return pass.kind == rp::PassKind::Splat && pass.phase == rp::RenderPassPhase::AfterLighting;
    });
    if (!any) return;
    ScenePasses& passes = renderer_scene_passes(state);
    // A failed build leaves this empty, so the next call with a splat pass queued tries again.
    if (!passes.splat) {
        auto made = create_splat_pass_state(state.device, state.queue);
        if (!made) {
            VORN_ERROR("[splatpass] splat programs not made: {}", made.error());
            return;
        }
        passes.splat = std::make_shared<SplatPassState>(std::move(*made));
    }
    SplatCameraParams params = splat_camera_params(view_proj, camera.position);
    // The view matrix comes from the camera itself, as splat_camera_params sees only the combined
    // matrix. Gaussian passes receive it as gs_view.
    params.view = camera_view_matrix(camera);
    const SplatPassSources sources{context.device, context.queue, context.buffers, context.targets,
                                   context.timing};
    // A view without scene depth gets the fallback texture, cleared to the far plane, because
    // binding 2 needs a depth view either way.
    run_splat_passes(*passes.splat, sources, queue, encoder, params,
                     scene_depth ? scene_depth : passes.splat->fallback_depth_view,
                     camera.layer_mask);
}

}  // namespace vorn::engine
