/*
 * Draws the geometry passes that scripts queued for the phase after lighting. For one queued pass,
 * run_geometry_pass turns its material or shader name into pipelines and bind groups, settles
 * whether the pass can run for this view, opens a render pass on the view's images or on a named
 * offscreen target, and hands the matching objects to ObjectDrawer. The drawer picks the vertex
 * source of one object at a time and switches pipelines only when it has to. The skip checks come
 * before the render pass is opened, so a skipped pass records nothing.
 */
#include "vorn_engine/script_geometry_passes.hpp"

#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/render_pass_exec.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

namespace vorn::engine {

namespace rp = render_pass;

namespace {

// What a pass draws with: one pipeline per vertex layout (either may be missing) and the
// group(1) bind group, when there is one.
struct PassPipelines {
    std::array<const gpu::RenderPipeline*, 2> by_layout{};  // Standard, PackedStatic
    gpu::BindGroup group1;
    // Only for a shader that declares group(2): without it that shader's draws would be
    // invalid, and with them the frame's whole recording.
    gpu::BindGroup group2;
    // The packed layout's pipeline may still be pending: the pass's first packed mesh looks it
    // up (compiling it), so a pass over standard meshes alone never compiles it.
    const PipelineManager* manager = nullptr;
    std::string shader;
    RenderState state;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    // Set when the packed pipeline was made or pending at setup. It lets any() accept a pass whose
    // packed pipeline has not been looked up yet.
    bool packed_known = false;
    // Raised before the lookup, so a lookup that gives null is not repeated for the pass's other
    // packed meshes.
    bool packed_asked = false;
    // True does not promise a draw: the packed pipeline may still come back null, and then the
    // drawer leaves out the packed objects.
    bool any() const { return by_layout[0] != nullptr || by_layout[1] != nullptr || packed_known; }
    // May return null, which the caller must check. It is not const because the first packed
    // request fills by_layout[1].
    const gpu::RenderPipeline* for_layout(bool packed) {
        if (packed && !packed_asked && manager != nullptr) {
            packed_asked = true;
            by_layout[1] = get_pipeline(*manager, shader, format, state, 1);
        }
        return by_layout[packed ? 1 : 0];
    }
};

// The packed pipeline a pass would draw with, left pending.
void note_packed_pipeline(PassPipelines& chosen, const PipelineManager& manager,
                          const std::string& shader, gpu::TextureFormat format,
                          const RenderState& state) {
    // Keeps a pointer to the manager, which therefore has to outlive this struct. The shader name
    // and state are copied, since the lookup happens later, during drawing.
    chosen.manager = &manager;
    chosen.shader = shader;
    chosen.state = state;
    chosen.format = format;
    chosen.packed_known = pipeline_made_or_pending(
        manager, {shader, effective_render_state(manager.depth_prepass, state), format, 1, 1,
                  PipelineFamily::Forward});
}

// The name is tried as a material first and as a bare shader second, so a material wins over a
// shader of the same name. The result may hold no pipeline or no group(1); the caller checks both.
PassPipelines pass_pipelines(RendererState& state, const GpuMaterialStore& materials,
                             const std::string& name, gpu::TextureFormat format) {
    PassPipelines chosen;
    PipelineManager& manager = state.pipeline_manager;
    if (auto material = materials.materials.find(name); material != materials.materials.end()) {
        const GpuMaterial& m = material->second;
        // Has to come before the lookup and the pending check below, which ask for pipelines in
        // this same format.
        create_pipeline_variants(manager, state.device, m.shader, format, m.render_state);
        chosen.by_layout[0] = get_pipeline(manager, m.shader, format, m.render_state, 0);
        note_packed_pipeline(chosen, manager, m.shader, format, m.render_state);
        chosen.group1 = m.bind_group;
        chosen.group2 = m.extra_bind_group;
        // The material's own group(2) wins over its shader's default. With neither, the handle
        // stays empty and the slot is not bound.
        if (!chosen.group2)
            if (auto extra = materials.default_extra_bind_groups.find(m.shader);
                extra != materials.default_extra_bind_groups.end())
                chosen.group2 = extra->second;
        return chosen;
    }
    // A bare shader name: only what exists already is drawn with.
    chosen.by_layout[0] = get_pipeline(manager, name, format, RenderState{}, 0);
    note_packed_pipeline(chosen, manager, name, format, RenderState{});
    // A shader's default group comes first; only the error shader falls back to the renderer's
    // default material group. With any other name group1 stays empty, and run_geometry_pass skips
    // the pass.
    if (auto group = materials.default_bind_groups.find(name);
        group != materials.default_bind_groups.end())
        chosen.group1 = group->second;
    else if (name == kErrorShader)
        chosen.group1 = state.default_material_bind_group;
    if (auto extra = materials.default_extra_bind_groups.find(name);
        extra != materials.default_extra_bind_groups.end())
        chosen.group2 = extra->second;
    return chosen;
}

// Without a geometry name, or with one not matched here, only objects that do not blend are drawn.
// A blended object thus needs "@geometry.all" or "@geometry.transparent".
bool geometry_selects(const std::optional<std::string>& geometry, AlphaMode mode) {
    if (geometry && *geometry == "@geometry.all") return true;
    if (geometry && *geometry == "@geometry.transparent") return mode == AlphaMode::Blend;
    return mode != AlphaMode::Blend;
}

// An empty list selects everything. With a list, an object that has no owner entity never matches.
bool selected(const rp::ScriptRenderPass& pass, const RenderObjectInfo& object) {
    if (pass.select.empty()) return true;
    return object.owner_entity_id && std::find(pass.select.begin(), pass.select.end(),
                                               *object.owner_entity_id) != pass.select.end();
}

// The sets sit behind a pointer, so they change although the queue is const; the exclusive lock is
// held for the insert.
void insert_channel(const RenderPassQueue& queue, bool served, std::uint32_t channel) {
    if (!queue.channels) return;
    std::unique_lock lock(queue.channels->lock);
    (served ? queue.channels->served : queue.channels->drawable).insert(channel);
}

// Each primitive of a mesh over its whole index list; a mesh made without a primitive list
// draws all its indices at once.
template <class Draw>
void for_each_primitive(const GpuMesh& mesh, Draw draw) {
    if (mesh.primitives.empty()) {
        draw(0u, mesh.index_count);
        return;
    }
    // These ranges count from the start of the mesh's own indices, so this helper is used only
    // with a per-mesh index buffer, never with the shared slab.
    for (const MeshPrimitiveRange& primitive : mesh.primitives)
        draw(primitive.first_index, primitive.index_count);
}

// Draws objects into one open pass. The vertex source is chosen in a fixed order: skinned
// vertices, then the mesh's own buffers, then the shared slabs.
struct ObjectDrawer {
    const RendererState& state;
    gpu::RenderPassEncoder& pass;
    FrameStats& stats;
    // The pipeline last set on this encoder. A new render pass starts with none set, so a drawer
    // must not be carried over to another pass.
    const gpu::RenderPipeline* bound = nullptr;

    void draw(PassPipelines& pipelines, const RenderObjectInfo& object, const GpuMesh& mesh) {
        const SkinSlice* skinned = drawn_skin_slice(state, object.name, mesh.vertex_count);
        // A skinned object takes the Standard pipeline even if its mesh lives in the packed pool,
        // because its vertices come from the skinning output instead.
        const bool packed = skinned == nullptr && mesh.pool == VertexPool::PackedStatic;
        const gpu::RenderPipeline* pipeline = pipelines.for_layout(packed);
        // Drops this object only; the rest of the pass goes on.
        if (pipeline == nullptr) return;
        if (pipeline != bound) {
            pass.set_pipeline(*pipeline);
            bound = pipeline;
        }
        // Handed to each draw as the first instance. With one instance per draw, slot 7 makes the
        // shader see instance index 7.
        const std::uint32_t slot = object.slot;
        // Runs once per draw call, so a mesh of three primitives adds three to both counters.
        auto count = [&] {
            ++stats.draw_calls;
            ++stats.instances;
        };
        const bool own = mesh.own_vertices != nullptr;
        if (skinned != nullptr) {
            // This pass has no previous pose to give: the skinned vertices feed every stream.
            for (std::uint32_t stream : {0u, 1u, 2u})
                pass.set_vertex_buffer(stream, state.skinning->post_skinned_vertices,
                                       skinned->offset);
            // Only this path can use 16-bit indices. The base vertex stays 0 because the offset
            // bound above already puts the object's slice at vertex 0.
            if (mesh.index_buffer) {
                pass.set_index_buffer(mesh.index_buffer, mesh.index_format_32 != 0
                                                             ? gpu::IndexFormat::Uint32
                                                             : gpu::IndexFormat::Uint16);
                for_each_primitive(mesh, [&](std::uint32_t first, std::uint32_t indices) {
                    pass.draw_indexed(indices, 1, first, 0, slot);
                    count();
                });
                return;
            }
            // A mesh made from script buffers has no index copy of its own.
            pass.set_index_buffer(own ? mesh.own_indices : state.mesh_slabs.index_buffer,
                                  gpu::IndexFormat::Uint32);
            // index_offset is in bytes and slab indices take four each, so an offset of 4096
            // starts at index 1024. A mesh with its own index buffer starts at 0.
            pass.draw_indexed(mesh.index_count, 1,
                              own ? 0 : static_cast<std::uint32_t>(mesh.index_offset / 4), 0, slot);
            count();
            return;
        }
        // Without a separate previous position, streams 0 and 1 read the same vertices. Stream 2
        // falls back to them when there are no lightmap coordinates, so that no stream is left
        // unbound.
        if (own) {
            pass.set_vertex_buffer(0, mesh.own_vertices);
            pass.set_vertex_buffer(1, mesh.own_vertices);
            pass.set_vertex_buffer(
                2, mesh.own_lightmap_uvs != nullptr ? mesh.own_lightmap_uvs : mesh.own_vertices);
            pass.set_index_buffer(mesh.own_indices, gpu::IndexFormat::Uint32);
            for_each_primitive(mesh, [&](std::uint32_t first, std::uint32_t indices) {
                pass.draw_indexed(indices, 1, first, 0, slot);
                count();
            });
            return;
        }
        // The shared buffers are bound from their start, and each draw finds its mesh through
        // first index and base vertex. Only stream 2 follows the packed flag.
        pass.set_vertex_buffer(0, state.mesh_slabs.vertex_buffer);
        pass.set_vertex_buffer(1, state.mesh_slabs.vertex_buffer);
        pass.set_vertex_buffer(2, vertex_pool_by_stride(state.mesh_slabs, packed));
        pass.set_index_buffer(state.mesh_slabs.index_buffer, gpu::IndexFormat::Uint32);
        // Each range carries its own base vertex, so the parts of one mesh need not share a vertex
        // origin.
        if (mesh.slab_draws) {
            for (const SlabDrawRange& range : *mesh.slab_draws) {
                pass.draw_indexed(range.index_count, 1, range.first_index,
                                  static_cast<std::int32_t>(range.base_vertex), slot);
                count();
            }
            return;
        }
        // Placed in the slabs without a primitive list: one range over all its indices.
        const std::uint32_t stride = vertex_pool_stride(mesh.pool);
        // Both offsets are in bytes and become element counts. With a stride of 32, for example, a
        // vertex offset of 640 gives base vertex 20; the division drops any remainder, so offsets
        // must be multiples of the stride.
        pass.draw_indexed(mesh.index_count, 1, static_cast<std::uint32_t>(mesh.index_offset / 4),
                          static_cast<std::int32_t>(mesh.vertex_offset / stride), slot);
        count();
    }
};

void run_geometry_pass(RendererState& state, const GpuMaterialStore& materials,
                       const RenderPassQueue& queue, const GeometryPassView& view,
                       const gpu::CommandEncoder& encoder, FrameStats& stats,
                       const rp::ScriptRenderPass& pass) {
    // A pass without a layer runs for any view. Otherwise the bits must overlap: layer 4 against
    // mask 3 gives 0 and is skipped, layer 2 runs.
    if (pass.render_layer && (*pass.render_layer & view.layer_mask) == 0) return;
    const std::string name = pass.effect.value_or("");
    const char* phase = rp::render_pass_phase_name(pass.phase);
    // The pipelines follow the image drawn into, so a target of its own format gets its own.
    const OffscreenTarget* output = nullptr;
    // A target counts only if its color, depth and motion views all exist. Otherwise output stays
    // null, and the pass is reported and skipped further down.
    if (pass.output && view.targets != nullptr)
        if (auto found = view.targets->offscreen_targets.find(*pass.output);
            found != view.targets->offscreen_targets.end() && found->second.color_view &&
            found->second.depth_view && found->second.motion_view)
            output = &found->second;
    const gpu::TextureFormat format = output != nullptr ? output->format : view.color_format;
    PassPipelines pipelines = pass_pipelines(state, materials, name, format);
    if (!pipelines.any()) {
        if (!name.empty())
            VORN_WARN(
                "[geometrypass] material '{}' (phase {}) has no pipeline for any vertex layout — "
                "create it with renderer.material.create and pass its handle/key as `material`. "
                "Pass skipped.",
                name, phase);
        else
            VORN_WARN(
                "[geometrypass] geometry pass at phase {} has no `material` — set `material` in "
                "the enqueue spec to a renderer.material.create handle (or its key). Pass "
                "skipped.",
                phase);
        return;
    }
    // The channel is noted as drawable even when the view shows another one. With channel 3 and a
    // view at 0, 3 becomes drawable and the pass stops; with the view at 3 it is also noted as
    // served. Coming after the pipeline check, this never lists a pass that has no pipeline.
    // Channels of zero or less are not recorded.
    if (pass.debug_channel) {
        const std::int64_t channel = *pass.debug_channel;
        if (channel > 0) insert_channel(queue, false, static_cast<std::uint32_t>(channel));
        if (channel != std::int64_t(view.debug_channel)) return;
        if (channel > 0) insert_channel(queue, true, static_cast<std::uint32_t>(channel));
    }
    if (pass.output && output == nullptr) {
        VORN_WARN("[geometrypass] output RT '{}' not found at phase {} — pass skipped",
                  *pass.output, phase);
        return;
    }
    // A pipeline draws every object through its material group; a draw without one would
    // invalidate the whole frame's recording, not only this pass.
    if (!pipelines.group1) {
        VORN_WARN(
            "[geometrypass] '{}' (phase {}) has no material bind group to draw with — "
            "pass skipped",
            name, phase);
        return;
    }

    gpu::RenderPassDescriptor d;
    d.label = "Script Geometry Pass";
    // Color and depth are cleared on each pass, so two passes naming the same output do not add
    // up: the later one wipes the earlier one's color. Motion is kept.
    if (output != nullptr) {
        d.color_attachments = {
            {output->color_view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 0}},
            {output->motion_view, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
        d.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = output->depth_view,
                                                  .depth_load_op = gpu::LoadOp::Clear,
                                                  .depth_clear_value = 0.0f};
    } else {
        // Everything is loaded, so the draws land on top of the lit image and are tested against
        // the depth already there.
        d.color_attachments = {{view.color, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}},
                               {view.motion, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
        d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
            .view = view.depth, .depth_load_op = gpu::LoadOp::Load};
    }
    if (state.gpu_timing)
        d.timestamp_writes = state.gpu_timing->span_timestamp_writes("feature.geometry:" + name);
    auto encoder_pass = gpu::begin_render_pass(encoder, d);
    // Bound once for the whole pass. The drawer changes only pipelines and buffers, so the
    // pipelines of both vertex layouts must accept these same groups.
    encoder_pass.set_bind_group(0, state.uniform_bind_group);
    encoder_pass.set_bind_group(1, pipelines.group1);
    if (pipelines.group2) encoder_pass.set_bind_group(2, pipelines.group2);
    ObjectDrawer drawer{state, encoder_pass, stats};
    for (const RenderObjectInfo& object : view.objects) {
        if (object.hidden || (object.layer_mask & view.layer_mask) == 0) continue;
        if (!selected(pass, object) || !geometry_selects(pass.geometry, object.alpha_mode))
            continue;
        // The slot goes out as the first instance, so an invalid one must not reach the drawer.
        if (!object.mesh_guid || object.slot == kInvalidSlot) continue;
        auto mesh = state.gpu_meshes.find(*object.mesh_guid);
        // An object whose mesh is not among the GPU meshes is left out without a warning.
        if (mesh == state.gpu_meshes.end()) continue;
        drawer.draw(pipelines, object, mesh->second);
    }
    // The encoder cannot begin another pass until this one has ended.
    encoder_pass.end();
}

}  // namespace

void run_script_geometry_passes(RendererState& state, const GpuMaterialStore& materials,
                                const RenderPassQueue& queue, const GeometryPassView& view,
                                const gpu::CommandEncoder& encoder, FrameStats& stats) {
    for (const rp::ScriptRenderPass* pass :
         passes_for_phase(queue.passes, rp::RenderPassPhase::AfterLighting))
        if (pass->kind == rp::PassKind::Geometry)
            run_geometry_pass(state, materials, queue, view, encoder, stats, *pass);
}

}  // namespace vorn::engine
