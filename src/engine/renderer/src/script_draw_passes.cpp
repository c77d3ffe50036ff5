/*
 * Turns the draw passes that scripts queued for the after-lighting phase into GPU render passes
 * whose geometry comes from compute buffers. For each pass, run_script_draw_passes filters by
 * view, resolves a material name, pipeline, bind groups and buffers, checks the buffers, and then
 * records a single indexed draw. The checks all come before the encoder is touched, so a skipped
 * pass records nothing and the loop moves on to the next. A pass draws either into a named
 * offscreen target or over the view's own attachments. Debug channels and frame statistics are
 * updated only for passes that get as far as recording.
 */
#include "vorn_engine/script_draw_passes.hpp"

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/render_pass_exec.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::engine {
namespace {

namespace rp = render_pass;

// A script number as a count: negative and non-numbers are 0, the rest saturate.
std::uint32_t count_of(float value) {
    // Written as a negated test because NaN fails each comparison: `value <= 0.0f` would let it
    // through to the cast, which is undefined for NaN.
    if (!(value > 0.0f)) return 0;
    // The literal rounds to 4294967296 as a float, so what passes on to the cast fits in 32 bits.
    // The cast drops fractions: 2.9 becomes 2 and 0.5 becomes 0.
    if (value >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

// The first entry with the slot's name wins. The result points into the pass's own list, so it
// must not outlive the pass; null means the script gave no such slot.
const std::string* buffer_entry(const rp::ScriptRenderPass& pass, std::string_view slot) {
    for (const auto& [name, value] : pass.buffers)
        if (name == slot) return &value;
    return nullptr;
}

// Binding a buffer in a way it was not created for, or drawing past its end, is a GPU validation
// error: a script's buffer is checked against what the draw reads of it first.
std::optional<std::string> unfit_buffer(const ComputeBufferRecord& record, const std::string& name,
                                        std::uint32_t usage, const char* role,
                                        std::uint64_t needed) {
    // Usage is tested before size, so a buffer that fails both is reported for its usage alone.
    if ((record.usage & usage) == 0)
        return fmt::format(
            "[drawpass] buffer '{}' was not created for use as {} buffer — pass "
            "skipped",
            name, role);
    if (record.size < needed)
        return fmt::format(
            "[drawpass] buffer '{}' holds {} bytes, the draw reads {} bytes of it as "
            "{} buffer — pass skipped",
            name, record.size, needed, role);
    return std::nullopt;
}

// Built afresh for each pass, so no group carries over from the previous one. The shader name is
// kept because it is the key that tells whether a storage group is required.
struct DrawChoice {
    const gpu::RenderPipeline* pipeline = nullptr;
    gpu::BindGroup material_group;
    gpu::BindGroup extra_group;
    std::string shader;
};

}  // namespace

// Both `timing` and `targets` may be null; without targets, a pass that names an output is
// skipped. The counts in `stats` are added to, not reset.
void run_script_draw_passes(const RenderPassQueue& queue, GpuTiming* timing,
                            const gpu::Device& device, PipelineManager& pipelines,
                            const GpuMaterialStore& materials, const ComputeBufferStore& buffers,
                            std::span<const RenderObjectInfo> objects,
                            const TextureCacheResource* targets, const ScriptDrawView& view,
                            const gpu::CommandEncoder& encoder, FrameStats& stats) {
    for (const rp::ScriptRenderPass* pass :
         passes_for_phase(queue.passes, rp::RenderPassPhase::AfterLighting)) {
        if (pass->kind != rp::PassKind::Draw) continue;
        const char* phase = rp::render_pass_phase_name(pass->phase);
        // A pass without a layer draws in every view. With one, a shared bit is enough: layer 4
        // against mask 3 gives 0 and is skipped, against mask 6 it draws.
        if (pass->render_layer && (*pass->render_layer & view.layer_mask) == 0) continue;
        if (pass->debug_channel &&
            static_cast<std::uint32_t>(*pass->debug_channel) != view.debug_channel)
            continue;

        // Only the first selected entity counts. The object found supplies the fallback material
        // here and the instance number of a non-instanced draw further down.
        const RenderObjectInfo* selected = nullptr;
        if (!pass->select.empty())
            for (const RenderObjectInfo& object : objects)
                if (object.owner_entity_id == pass->select.front()) {
                    selected = &object;
                    break;
                }

        std::string name;
        if (pass->effect && !pass->effect->empty())
            name = *pass->effect;
        else if (selected != nullptr && selected->material && !selected->material->empty())
            name = *selected->material;
        if (name.empty()) {
            VORN_WARN(
                "[drawpass] (phase {}) has no `material` and its entity has no material — pass "
                "skipped",
                phase);
            continue;
        }

        // Null from here on means a plain single draw. A named buffer that can't be found skips
        // the pass instead of falling back to that.
        const ComputeBufferRecord* instances = nullptr;
        const std::string* instances_name = buffer_entry(*pass, "instances");
        if (instances_name != nullptr) {
            instances = buffers.get(*instances_name);
            if (instances == nullptr) {
                VORN_WARN("[drawpass] instance buffer '{}' not found — pass skipped",
                          *instances_name);
                continue;
            }
        }

        // A named target is drawn with pipelines of its own format, which a pipeline of another
        // format cannot write.
        const OffscreenTarget* output = nullptr;
        // An unknown target leaves `output` null just as an unset one does; the two cases are told
        // apart before the descriptor is built.
        if (pass->output && targets != nullptr)
            if (auto found = targets->offscreen_targets.find(*pass->output);
                found != targets->offscreen_targets.end())
                output = &found->second;
        const gpu::TextureFormat format = output != nullptr ? output->format : view.color_format;

        DrawChoice choice;
        if (auto material = materials.materials.find(name); material != materials.materials.end()) {
            const GpuMaterial& held = material->second;
            choice.shader = held.shader;
            choice.pipeline = ensure_script_draw_pipeline(
                pipelines, device, held.shader, format, held.render_state,
                instances != nullptr ? PipelineFamily::Instanced : PipelineFamily::Cluster);
            choice.material_group = held.bind_group;
            choice.extra_group = held.extra_bind_group;
            if (choice.pipeline == nullptr) continue;  // its shader is not compiled yet
        } else if (instances != nullptr) {
            VORN_WARN(
                "[drawpass] material '{}' (phase {}) has no instanced pipeline variant — pass "
                "skipped",
                name, phase);
            continue;
        } else {
            // With no stored material, the name is taken as the shader's own name, drawn with the
            // default render state and that shader's default bind groups. If no default group is
            // found, the group stays empty and the test below skips the pass.
            choice.shader = name;
            choice.pipeline = get_pipeline(pipelines, name, format, RenderState{}, 0);
            if (choice.pipeline == nullptr) {
                VORN_WARN("[drawpass] material '{}' (phase {}) is not registered — pass skipped",
                          name, phase);
                continue;
            }
            if (auto group = materials.default_bind_groups.find(name);
                group != materials.default_bind_groups.end())
                choice.material_group = group->second;
            if (auto group = materials.default_extra_bind_groups.find(name);
                group != materials.default_extra_bind_groups.end())
                choice.extra_group = group->second;
        }
        // A pipeline laid out with the shader's storage group cannot draw without it bound.
        const bool needs_extra = pipelines.extra_layouts.contains(choice.shader);
        if (!choice.material_group || (needs_extra && !choice.extra_group)) continue;

        if (!pass->geometry || pass->geometry->empty()) {
            VORN_WARN("[drawpass] (phase {}) has no `geometry` vertex-buffer name — pass skipped",
                      phase);
            continue;
        }
        const std::string* index_name = buffer_entry(*pass, "index");
        if (index_name == nullptr) {
            VORN_WARN("[drawpass] (phase {}) has no `index` storage buffer — pass skipped", phase);
            continue;
        }
        const ComputeBufferRecord* vertices = buffers.get(*pass->geometry);
        const ComputeBufferRecord* indices = buffers.get(*index_name);
        if (vertices == nullptr || indices == nullptr) {
            VORN_WARN("[drawpass] vertex '{}' or index '{}' buffer not found — pass skipped",
                      *pass->geometry, *index_name);
            continue;
        }

        // The first parameter is the index count, the second the instance count. The second
        // matters only with an instance buffer; a zero count skips quietly, as there is nothing to
        // draw.
        const std::uint32_t index_count = count_of(pass->params[0]);
        const std::uint32_t instance_count = count_of(pass->params[1]);
        if (index_count == 0 || (instances != nullptr && instance_count == 0)) continue;
        // How far the draw reaches into the vertices depends on the index values, so no size is
        // asked for here and just the usage is tested.
        std::optional<std::string> unfit =
            unfit_buffer(*vertices, *pass->geometry, kBufferUsageVertex, "a vertex", 0);
        // Indices are 32-bit, so 36 of them need 144 bytes. The count is widened first: in 32
        // bits, 1073741825 * 4 would wrap to 4 and a tiny buffer would pass.
        if (!unfit)
            unfit = unfit_buffer(*indices, *index_name, kBufferUsageIndex, "an index",
                                 std::uint64_t{index_count} * 4);
        // Each instance takes 64 bytes, so 100 instances need 6400.
        if (!unfit && instances != nullptr)
            unfit = unfit_buffer(*instances, *instances_name, kBufferUsageVertex, "an instance",
                                 std::uint64_t{instance_count} * 64);
        if (unfit) {
            VORN_WARN("{}", *unfit);
            continue;
        }

        // Without this, a pass whose target is missing would draw into the view's color instead.
        if (pass->output && output == nullptr) continue;
        gpu::RenderPassDescriptor d;
        d.label = "Script Draw Pass";
        if (output != nullptr) {
            // Color and depth are cleared for each pass, so a second pass into the same target
            // wipes the first one's image. Motion is loaded and keeps its contents.
            d.color_attachments = {
                {output->color_view,
                 nullptr,
                 gpu::LoadOp::Clear,
                 gpu::StoreOp::Store,
                 {0, 0, 0, 0}},
                {output->motion_view, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
            d.depth_stencil_attachment =
                gpu::RenderPassDepthStencilAttachment{.view = output->depth_view,
                                                      .depth_load_op = gpu::LoadOp::Clear,
                                                      .depth_clear_value = 0.0f};
        } else {
            // All three attachments are loaded, so the draw adds to what the view already holds.
            d.color_attachments = {
                {view.color, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}},
                {view.motion, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
            d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
                .view = view.depth, .depth_load_op = gpu::LoadOp::Load};
        }

        // Marked only once the pass is certain to be recorded, so a skipped pass doesn't count as
        // serving its channel. Channel 0 is not recorded. The set is shared through the queue,
        // hence the lock, held just for the insert.
        if (pass->debug_channel && *pass->debug_channel != 0) {
            std::unique_lock lock(queue.channels->lock);
            queue.channels->served.insert(static_cast<std::uint32_t>(*pass->debug_channel));
        }

        if (timing != nullptr)
            d.timestamp_writes = timing->span_timestamp_writes("feature.draw:" + name);
        auto encoded = gpu::begin_render_pass(encoder, d);
        encoded.set_pipeline(*choice.pipeline);
        encoded.set_bind_group(0, view.frame_group);
        encoded.set_bind_group(1, choice.material_group);
        if (needs_extra) encoded.set_bind_group(2, choice.extra_group);
        // The first three vertex slots all read the same buffer; slot 3 is left for instance data.
        for (std::uint32_t slot = 0; slot < 3; ++slot)
            encoded.set_vertex_buffer(slot, vertices->buffer);
        encoded.set_index_buffer(indices->buffer, gpu::IndexFormat::Uint32);
        if (instances != nullptr) {
            encoded.set_vertex_buffer(3, instances->buffer);
            encoded.draw_indexed(index_count, instance_count, 0, 0, 0);
            stats.instances += instance_count;
        } else {
            // The single instance is numbered with the selected object's slot, so slot 7 draws
            // instance 7. With no selection or an invalid slot it is instance 0.
            const std::uint32_t first =
                selected != nullptr && selected->slot != kInvalidSlot ? selected->slot : 0;
            encoded.draw_indexed(index_count, 1, 0, 0, first);
            stats.instances += 1;
        }
        ++stats.draw_calls;
        // The pass must end before the next iteration can begin another on the same encoder.
        encoded.end();
    }
}

}  // namespace vorn::engine
