// Draw recording for the colour passes: opaque runs batched by mesh, shader, material and
// consecutive slots; blended objects one by one, farthest first; the placeholder for a
// shader without pipelines, reported once per object, reason, target and layout.

#include "renderer_internal.hpp"
#include "vorn_engine/renderer_utils.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/skinning_prepass.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace vorn::engine {
namespace {

const char* format_name(gpu::TextureFormat format) {
    switch (format) {
        case gpu::TextureFormat::RGBA8Unorm:
            return "Rgba8Unorm";
        case gpu::TextureFormat::RGBA8UnormSrgb:
            return "Rgba8UnormSrgb";
        case gpu::TextureFormat::BGRA8Unorm:
            return "Bgra8Unorm";
        case gpu::TextureFormat::BGRA8UnormSrgb:
            return "Bgra8UnormSrgb";
        case gpu::TextureFormat::RGBA16Float:
            return "Rgba16Float";
        default:
            return "Other";
    }
}

const std::string& shader_of(const RenderObjectInfo& object) {
    static const std::string error = kErrorShader;
    return object.shader ? *object.shader : error;
}

bool drawable(const RenderObjectInfo& object, std::uint32_t mask) {
    return object.slot != kInvalidSlot && object.mesh_guid && !object.hidden &&
           (object.layer_mask & mask) != 0;
}

std::uint8_t packed_of(const GpuMesh& mesh) {
    return mesh.pool == VertexPool::PackedStatic ? 1 : 0;
}

// The blend candidates, farthest first; equal distances keep their order.
std::vector<std::size_t> blend_order(std::span<const RenderObjectInfo> objects, std::uint32_t mask,
                                     const std::array<float, 3>& camera) {
    std::vector<std::pair<float, std::size_t>> keyed;
    std::size_t cursor = 0;
    while (auto next = next_blend_candidate(objects, cursor, mask, camera))
        keyed.emplace_back(next->distance_squared, next->index);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::size_t> order;
    for (const auto& [key, index] : keyed)
        order.push_back(index);
    return order;
}

struct Binder {
    MeshRenderer& renderer;
    gpu::RenderPassEncoder& pass;
    const RendererState& state;
    const GpuMaterialStore& materials;
    gpu::TextureFormat target;
    FrameStats& stats;
    const GpuMesh* index_bound = nullptr;

    const GpuMaterial* material_of(const RenderObjectInfo& object) const {
        if (!object.material) return nullptr;
        auto found = materials.materials.find(*object.material);
        return found == materials.materials.end() ? nullptr : &found->second;
    }

    // The pipeline an object draws with, and whether it is the placeholder; none when
    // nothing can draw it.
    std::pair<const gpu::RenderPipeline*, bool> choose(const RenderObjectInfo& object,
                                                       const GpuMesh& mesh) {
        const PipelineManager& manager = state.pipeline_manager;
        const std::string& shader = shader_of(object);
        const std::uint8_t packed = packed_of(mesh);
        const GpuMaterial* material = material_of(object);
        const RenderState render_state = material ? material->render_state : RenderState{};
        if (auto* found = get_pipeline(manager, shader, target, render_state, packed))
            return {found, shader == kErrorShader};
        if (auto* found = get_pipeline(manager, shader, target, RenderState{}, packed))
            return {found, shader == kErrorShader};
        // The placeholder's pipelines are made once with their own depth compare.
        const gpu::RenderPipeline* placeholder = get_pipeline(
            manager, kErrorShader, target, RenderState{}, packed, PipelineFamily::Forward, false);
        // An object that names the placeholder itself (an error material) gets it quietly.
        if (shader == kErrorShader && placeholder) return {placeholder, true};
        const char* reason = !object.shader                             ? "Unshaded"
                             : (shader == kErrorShader || !placeholder) ? "Unbindable"
                                                                        : "Placeholder";
        const char* layout = packed ? "PackedStatic" : "Standard";
        std::string key =
            fmt::format("{}|{}|{}|{}", object.name, reason, format_name(target), layout);
        if (std::find(renderer.warned_fallbacks.begin(), renderer.warned_fallbacks.end(), key) ==
            renderer.warned_fallbacks.end()) {
            renderer.warned_fallbacks.push_back(std::move(key));
            const std::string what = fmt::format("a {} mesh into {}", layout, format_name(target));
            if (std::string_view(reason) == "Placeholder")
                VORN_ERROR(
                    "[MeshRenderer] shader '{}' has no pipeline that draws {} — '{}' draws as the "
                    "magenta placeholder",
                    shader, what, object.name);
            else if (std::string_view(reason) == "Unshaded")
                VORN_ERROR(
                    "[MeshRenderer] '{0}' carries no shader, so the magenta placeholder was the "
                    "only candidate and it has no pipeline that draws {1} — '{0}' is skipped",
                    object.name, what);
            else
                VORN_ERROR(
                    "[MeshRenderer] shader '{}' has no pipeline that draws {}, and neither does "
                    "the magenta placeholder — '{}' is skipped",
                    shader, what, object.name);
        }
        if (!placeholder || std::string_view(reason) != "Placeholder") return {nullptr, false};
        return {placeholder, true};
    }

    // The pipeline that adds a blended object into the transparency sum `target` names; none
    // when its shader made none, so it stays out of the sums rather than drawing unblended.
    std::pair<const gpu::RenderPipeline*, bool> choose_oit(const RenderObjectInfo& object,
                                                           const GpuMesh& mesh) const {
        const GpuMaterial* material = material_of(object);
        const RenderState render_state = material ? material->render_state : RenderState{};
        return {get_pipeline(state.pipeline_manager, shader_of(object), target, render_state,
                             packed_of(mesh), PipelineFamily::Oit, false),
                false};
    }

    // The pipeline that draws an opaque run into the G-buffer, and whether it is the
    // placeholder's. None when the forward choice finds nothing at all, and also when the
    // run's shader declares no G-buffer output: such a run is drawn forward beside the
    // G-buffer instead of vanishing from the deferred frame.
    std::pair<const gpu::RenderPipeline*, bool> choose_gbuffer(const RenderObjectInfo& object,
                                                               const GpuMesh& mesh) {
        auto [forward, placeholder] = choose(object, mesh);
        if (!forward) return {nullptr, false};
        const PipelineManager& manager = state.pipeline_manager;
        const std::uint8_t packed = packed_of(mesh);
        if (placeholder)
            return {get_pipeline(manager, kErrorShader, target, RenderState{}, packed,
                                 PipelineFamily::GBuffer, false),
                    true};
        const std::string& shader = shader_of(object);
        const GpuMaterial* material = material_of(object);
        const RenderState render_state = material ? material->render_state : RenderState{};
        if (auto* found = get_pipeline(manager, shader, target, render_state, packed,
                                       PipelineFamily::GBuffer))
            return {found, false};
        return {
            get_pipeline(manager, shader, target, RenderState{}, packed, PipelineFamily::GBuffer),
            false};
    }

    // Groups 1 and 2 of an object; false when no group 1 resolves.
    bool bind_groups(const RenderObjectInfo& object, bool placeholder) {
        if (placeholder) {
            pass.set_bind_group(1, state.default_material_bind_group);
            return true;
        }
        const GpuMaterial* material = material_of(object);
        if (material && material->bind_group) {
            pass.set_bind_group(1, material->bind_group);
        } else {
            auto found = materials.default_bind_groups.find(shader_of(object));
            if (found == materials.default_bind_groups.end()) return false;
            pass.set_bind_group(1, found->second);
        }
        if (material && material->extra_bind_group) {
            pass.set_bind_group(2, material->extra_bind_group);
        } else if (auto extra = materials.default_extra_bind_groups.find(shader_of(object));
                   extra != materials.default_extra_bind_groups.end()) {
            pass.set_bind_group(2, extra->second);
        }
        return true;
    }

    // `skinned`: the instance's post-skinned slice, read in place of the mesh's vertices.
    void bind_mesh(const GpuMesh& mesh, const SkinSlice* skinned) {
        const bool own = mesh.own_vertices != nullptr;
        if (skinned != nullptr) {
            // Last frame's skinned positions lie at the same offsets in their own buffer, so
            // the motion vectors carry the skeleton's movement, not only the object's.
            pass.set_vertex_buffer(0, state.skinning->post_skinned_vertices);
            pass.set_vertex_buffer(1, state.skinning->prev_positions);
            pass.set_vertex_buffer(2, state.skinning->post_skinned_vertices);
        } else {
            const gpu::Buffer& vertices = own ? mesh.own_vertices : state.mesh_slabs.vertex_buffer;
            pass.set_vertex_buffer(0, vertices);
            pass.set_vertex_buffer(1, vertices);
            const gpu::Buffer& own_lightmap =
                mesh.own_lightmap_uvs != nullptr ? mesh.own_lightmap_uvs : mesh.own_vertices;
            pass.set_vertex_buffer(
                2, own ? own_lightmap : vertex_pool_by_stride(state.mesh_slabs, packed_of(mesh)));
        }
        if (index_bound != &mesh) {
            pass.set_index_buffer(own ? mesh.own_indices : state.mesh_slabs.index_buffer,
                                  gpu::IndexFormat::Uint32);
            index_bound = &mesh;
        }
    }

    void draw(const GpuMesh& mesh, std::uint32_t first_slot, std::uint32_t count,
              const SkinSlice* skinned) {
        const bool own = mesh.own_vertices != nullptr;
        const std::uint32_t stride = vertex_pool_stride(mesh.pool);
        const std::int32_t base_vertex =
            skinned != nullptr ? static_cast<std::int32_t>(skinned->offset / kSkinnedVertexStride)
            : own              ? 0
                               : static_cast<std::int32_t>(mesh.vertex_offset / stride);
        pass.draw_indexed(mesh.index_count, count,
                          own ? 0 : static_cast<std::uint32_t>(mesh.index_offset / 4), base_vertex,
                          first_slot);
        ++stats.draw_calls;
        stats.instances += count;
    }
};

const GpuMesh* mesh_of(const RendererState& state, const RenderObjectInfo& object) {
    if (!object.mesh_guid) return nullptr;
    auto found = state.gpu_meshes.find(*object.mesh_guid);
    return found == state.gpu_meshes.end() ? nullptr : &found->second;
}

const SkinSlice* skin_slice_of(const RendererState& state, const RenderObjectInfo& object,
                               const GpuMesh& mesh) {
    return drawn_skin_slice(state, object.name, mesh.vertex_count);
}

bool skinned(const RendererState& state, const RenderObjectInfo& object) {
    // Most frames skin nothing: no mesh lookup per object then.
    if (!state.skinning || state.skinning->drawn.empty()) return false;
    const GpuMesh* mesh = mesh_of(state, object);
    return mesh != nullptr && skin_slice_of(state, object, *mesh) != nullptr;
}

// A skinned instance reads its own vertices, so it never joins a run. The slot and flag tests
// come first: they end a run without reading its names.
bool same_run(const RendererState& state, const RenderObjectInfo& a, const RenderObjectInfo& b,
              std::uint32_t mask) {
    return b.slot != kInvalidSlot && b.slot == a.slot + 1 && b.alpha_mode != AlphaMode::Blend &&
           !b.hidden && (b.layer_mask & mask) != 0 && !skinned(state, a) && !skinned(state, b) &&
           detail::same_name(b.mesh_guid, a.mesh_guid) &&
           detail::same_name(shader_of(a), shader_of(b)) &&
           detail::same_name(a.material, b.material);
}

// Calls `run(first, end)` for every opaque run [first, end) of drawable objects. The frame's
// own list steps by the runs cut when it was written: the objects of one share everything a
// run needs but the pass's mask, so the mask is tested once for each, and only where two of
// them meet are the objects compared (they join when the mask lets both through).
template <class F>
void for_each_opaque_run(const RendererState& state, std::span<const RenderObjectInfo> objects,
                         std::uint32_t mask, F&& run) {
    const std::uint32_t* cut = detail::frame_run_ends(state, objects);
    auto next = [&](std::size_t i) -> std::size_t { return cut ? cut[i] : i + 1; };
    for (std::size_t i = 0; i < objects.size();) {
        const RenderObjectInfo& first = objects[i];
        if (!drawable(first, mask) || first.alpha_mode == AlphaMode::Blend) {
            i = next(i);
            continue;
        }
        std::size_t end = next(i);
        while (end < objects.size() && same_run(state, objects[end - 1], objects[end], mask))
            end = next(end);
        run(i, end);
        i = end;
    }
}

}  // namespace

void draw_renderables(MeshRenderer& renderer, gpu::RenderPassEncoder& pass,
                      const RendererState& state, std::span<const RenderObjectInfo> objects,
                      const GpuMaterialStore& materials, MeshDrawMode mode, std::uint32_t pass_mask,
                      gpu::TextureFormat target, const std::array<float, 3>& camera_position,
                      FrameStats& stats) {
    if (objects.empty()) return;
    pass.set_bind_group(0, state.uniform_bind_group);
    pass.set_vertex_buffer(0, state.mesh_slabs.vertex_buffer);
    pass.set_vertex_buffer(1, state.mesh_slabs.vertex_buffer);
    pass.set_vertex_buffer(2, vertex_pool_by_stride(state.mesh_slabs, false));
    pass.set_index_buffer(state.mesh_slabs.index_buffer, gpu::IndexFormat::Uint32);
    Binder binder{renderer, pass, state, materials, target, stats};

    if (mode == MeshDrawMode::GBuffer) renderer.beside_gbuffer_pending = false;
    const bool blended = mode == MeshDrawMode::Blend || mode == MeshDrawMode::OitAccumulation ||
                         mode == MeshDrawMode::OitRevealage;
    if (!blended) {
        for_each_opaque_run(state, objects, pass_mask, [&](std::size_t i, std::size_t end) {
            const RenderObjectInfo& first = objects[i];
            const GpuMesh* mesh = mesh_of(state, first);
            if (!mesh) return;
            std::pair<const gpu::RenderPipeline*, bool> chosen{nullptr, false};
            if (mode == MeshDrawMode::Opaque) {
                chosen = binder.choose(first, *mesh);
            } else {
                auto gbuffer = binder.choose_gbuffer(first, *mesh);
                if (mode == MeshDrawMode::GBuffer) {
                    chosen = gbuffer;
                    if (gbuffer.first == nullptr && binder.choose(first, *mesh).first != nullptr)
                        renderer.beside_gbuffer_pending = true;
                } else if (gbuffer.first == nullptr) {
                    chosen = binder.choose(first, *mesh);
                }
            }
            auto [pipeline, placeholder] = chosen;
            // The pipeline first: groups are checked against the layout it brings.
            if (pipeline) pass.set_pipeline(*pipeline);
            if (pipeline && binder.bind_groups(first, placeholder)) {
                const SkinSlice* slice = skin_slice_of(state, first, *mesh);
                binder.bind_mesh(*mesh, slice);
                binder.draw(*mesh, first.slot, static_cast<std::uint32_t>(end - i), slice);
            }
        });
        return;
    }

    const gpu::RenderPipeline* bound = nullptr;
    const RenderObjectInfo* last = nullptr;
    const GpuMesh* last_mesh = nullptr;
    for (std::size_t index : blend_order(objects, pass_mask, camera_position)) {
        const RenderObjectInfo& object = objects[index];
        const GpuMesh* mesh = mesh_of(state, object);
        if (!mesh) continue;
        const bool keep = bound && last && shader_of(*last) == shader_of(object) &&
                          last->material == object.material && last_mesh &&
                          last_mesh->pool == mesh->pool;
        if (!keep) {
            auto [pipeline, placeholder] = mode == MeshDrawMode::Blend
                                               ? binder.choose(object, *mesh)
                                               : binder.choose_oit(object, *mesh);
            if (!pipeline) continue;
            pass.set_pipeline(*pipeline);
            bound = nullptr;
            if (!binder.bind_groups(object, placeholder)) continue;
            bound = pipeline;
        }
        const SkinSlice* slice = skin_slice_of(state, object, *mesh);
        binder.bind_mesh(*mesh, slice);
        binder.draw(*mesh, object.slot, 1, slice);
        last = &object;
        last_mesh = mesh;
    }
}

std::vector<std::array<std::uint32_t, 5>> build_indirect_args(
    const RendererState& state, std::span<const RenderObjectInfo> objects,
    const GpuMaterialStore& materials, MeshDrawMode mode, std::uint32_t pass_mask,
    const std::array<float, 3>& camera_position) {
    std::vector<std::array<std::uint32_t, 5>> args;
    auto resolves = [&](const RenderObjectInfo& object) {
        if (object.material) {
            auto found = materials.materials.find(*object.material);
            if (found != materials.materials.end() && found->second.bind_group) return true;
        }
        return materials.default_bind_groups.contains(shader_of(object));
    };
    // The arguments of the draw the pass records: a skinned instance (always a run of one)
    // starts at its post-skinned slice.
    auto add = [&](const RenderObjectInfo& first, const GpuMesh& mesh, std::uint32_t count) {
        const bool own = mesh.own_vertices != nullptr;
        const std::uint32_t stride = vertex_pool_stride(mesh.pool);
        const SkinSlice* skinned = skin_slice_of(state, first, mesh);
        const std::uint32_t base_vertex =
            skinned != nullptr ? static_cast<std::uint32_t>(skinned->offset / kSkinnedVertexStride)
            : own              ? 0u
                               : static_cast<std::uint32_t>(mesh.vertex_offset / stride);
        args.push_back({mesh.index_count, count,
                        own ? 0u : static_cast<std::uint32_t>(mesh.index_offset / 4), base_vertex,
                        first.slot});
    };
    if (mode == MeshDrawMode::Opaque) {
        for_each_opaque_run(state, objects, pass_mask, [&](std::size_t i, std::size_t end) {
            const GpuMesh* mesh = mesh_of(state, objects[i]);
            if (mesh && resolves(objects[i]))
                add(objects[i], *mesh, static_cast<std::uint32_t>(end - i));
        });
        return args;
    }
    for (std::size_t index : blend_order(objects, pass_mask, camera_position)) {
        const GpuMesh* mesh = mesh_of(state, objects[index]);
        if (mesh && resolves(objects[index])) add(objects[index], *mesh, 1);
    }
    return args;
}

}  // namespace vorn::engine
