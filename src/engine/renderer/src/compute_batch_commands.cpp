// Meshes made from compute buffers and the feature texture array's size and layers: the
// script compute batch's commands that hand GPU-made data to the frame without a read-back.

#include "compute_batch_commands.hpp"

#include "renderer_internal.hpp"
#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/render_textures.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>

namespace vorn::engine {
namespace {

constexpr std::uint64_t kStandardStride = 92;
constexpr std::uint64_t kLightmapUvBytes = 8;
// What one script's feature array may take of the device's memory.
constexpr std::uint64_t kMaxFeatureTextureBytes = std::uint64_t(1) << 30;

bool has_usage(const ComputeBufferRecord& record, std::uint32_t bit) {
    return (record.usage & bit) != 0;
}

// The ids whose too-small buffers were reported: a script resubmits every frame, and one line
// says it.
bool first_too_small_report(const std::string& mesh) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    return reported.insert(mesh).second;
}

struct SlabCopies {
    const ComputeBufferRecord* vertices;
    const ComputeBufferRecord* indices;
    const ComputeBufferRecord* lightmap;  // null without a usable lightmap source
    std::uint64_t vertex_bytes, index_bytes, vertex_count;
};

// Copies the geometry into the slab ranges at the allocation's offsets; true when the copies
// were submitted, and whether the mesh then carries lightmap UVs.
bool copy_into_slabs(RendererState& state, const char* label, const SlabCopies& copies,
                     const SlabAllocation& at, bool* lightmapped) {
    auto encoder = gpu::create_command_encoder(state.device, {label});
    if (copies.vertex_bytes > 0)
        gpu::copy_buffer_to_buffer(encoder, copies.vertices->buffer, 0,
                                   state.mesh_slabs.vertex_buffer, at.vertex_offset,
                                   copies.vertex_bytes);
    if (copies.index_bytes > 0)
        gpu::copy_buffer_to_buffer(encoder, copies.indices->buffer, 0,
                                   state.mesh_slabs.index_buffer, at.index_offset,
                                   copies.index_bytes);
    *lightmapped = false;
    auto side = state.mesh_slabs.lightmap_uv_buffers.find(kStandardStride);
    if (copies.vertex_count > 0 && copies.lightmap != nullptr &&
        side != state.mesh_slabs.lightmap_uv_buffers.end()) {
        gpu::copy_buffer_to_buffer(encoder, copies.lightmap->buffer, 0, side->second,
                                   at.vertex_offset / kStandardStride * kLightmapUvBytes,
                                   copies.vertex_count * kLightmapUvBytes);
        *lightmapped = true;
    }
    auto commands = gpu::finish(encoder);
    if (!commands) {
        VORN_ERROR("[mesh.createFromBuffer] {}: {}", label, commands.error());
        return false;
    }
    if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted) {
        VORN_ERROR("[mesh.createFromBuffer] {}: {}", label, submitted.error());
        return false;
    }
    return true;
}

// The slab ranges the mesh was mirrored into, or none: same sizes re-upload in place, other
// sizes move to new ranges.
std::optional<SlabAllocation> mirror_into_slabs(RendererState& state, const std::string& mesh,
                                                const SlabCopies& copies) {
    MeshSlabAllocator& slabs = state.mesh_slabs;
    if (auto held = slabs.allocations.find(mesh);
        held != slabs.allocations.end() && held->second &&
        held->second->vertex_size == copies.vertex_bytes &&
        held->second->index_size == copies.index_bytes) {
        bool lightmapped = false;
        if (!copy_into_slabs(state, "Slab Re-upload From GPU Buffer", copies, *held->second,
                             &lightmapped))
            return std::nullopt;
        held->second->has_lightmap_uvs = lightmapped;
        return *held->second;
    }
    slab_release(slabs, mesh);
    auto placed = slab_allocate(slabs, state.device, state.queue, copies.vertex_bytes,
                                kStandardStride, copies.index_bytes);
    if (!placed) return std::nullopt;
    SlabAllocation allocation{placed->first, copies.vertex_bytes, placed->second,
                              copies.index_bytes};
    // The index slab places ranges at any byte; a copy must start on a word.
    if (allocation.index_offset % 4 != 0 ||
        !copy_into_slabs(state, "Slab Upload From GPU Buffer", copies, allocation,
                         &allocation.has_lightmap_uvs)) {
        free_range(slabs.vertex_free, allocation.vertex_offset, allocation.vertex_size);
        free_range(slabs.index_free, allocation.index_offset, allocation.index_size);
        return std::nullopt;
    }
    slabs.allocations[mesh] = allocation;
    return allocation;
}

}  // namespace

void create_mesh_from_buffers(Renderer& renderer, const compute::CreateMeshFromBuffers& c) {
    if (!renderer.state) return;
    RendererState& state = *renderer.state;
    const ComputeBufferStore& buffers = renderer.compute_buffers;
    const ComputeBufferRecord* vertices = buffers.get(c.vertex_buffer);
    if (vertices == nullptr) {
        if (buffers.recently_destroyed(c.vertex_buffer))
            VORN_DEBUG(
                "[mesh.createFromBuffer] '{}' dropped: its vertex buffer was destroyed earlier "
                "this frame (teardown race)",
                c.mesh);
        else
            VORN_ERROR(
                "[mesh.createFromBuffer] vertex buffer '{}' not found — create it through "
                "shaderRef:createBuffer or substrate.createBuffer and pass the handle",
                c.vertex_buffer);
        return;
    }
    if (!has_usage(*vertices, kBufferUsageVertex)) {
        VORN_ERROR(
            "[mesh.createFromBuffer] vertex buffer '{}' missing VERTEX usage — create it with "
            "usage = {{ \"vertex\" }}",
            c.vertex_buffer);
        return;
    }
    const ComputeBufferRecord* indices = buffers.get(c.index_buffer);
    if (indices == nullptr) {
        VORN_ERROR("[mesh.createFromBuffer] index buffer '{}' not found", c.index_buffer);
        return;
    }
    if (!has_usage(*indices, kBufferUsageIndex)) {
        VORN_ERROR(
            "[mesh.createFromBuffer] index buffer '{}' missing INDEX usage — create it with "
            "usage = {{ \"index\" }}",
            c.index_buffer);
        return;
    }
    const std::uint64_t vertex_bytes = kStandardStride * c.vertex_count;
    const std::uint64_t index_bytes = std::uint64_t{4} * c.index_count;
    if (vertices->size < vertex_bytes || indices->size < index_bytes) {
        if (first_too_small_report(c.mesh))
            VORN_ERROR(
                "[mesh.createFromBuffer] '{}' NOT registered: source buffers too small for {} "
                "vertices / {} indices at the engine's {}-byte Vertex stride. Vertex buffer '{}' "
                "is {} bytes ({} needed); index buffer '{}' is {} bytes ({} needed). Size the "
                "vertex compute buffer at `vertexCount * engine.vertexStride` bytes. (Warned once "
                "per mesh id.)",
                c.mesh, c.vertex_count, c.index_count, kStandardStride, c.vertex_buffer,
                vertices->size, vertex_bytes, c.index_buffer, indices->size, index_bytes);
        return;
    }
    const ComputeBufferRecord* lightmap =
        c.lightmap_uv_buffer ? buffers.get(*c.lightmap_uv_buffer) : nullptr;

    std::optional<SlabAllocation> mirrored;
    if (has_usage(*vertices, kBufferUsageCopySrc) && has_usage(*indices, kBufferUsageCopySrc)) {
        if (lightmap != nullptr && !has_usage(*lightmap, kBufferUsageCopySrc)) {
            VORN_WARN(
                "[mesh.createFromBuffer] '{}' lightmap UV buffer '{}' missing COPY_SRC — the mesh "
                "registers without a lightmap UV set and samples baked lighting at its texture "
                "UVs. Create it with `copy_src = true`.",
                c.mesh, *c.lightmap_uv_buffer);
            lightmap = nullptr;
        }
        // A copy reading past the source's end would fail the whole upload.
        if (lightmap != nullptr && lightmap->size < kLightmapUvBytes * c.vertex_count) {
            VORN_WARN(
                "[mesh.createFromBuffer] '{}' lightmap UV buffer '{}' holds {} bytes, {} vertices "
                "need {} — the mesh registers without a lightmap UV set",
                c.mesh, *c.lightmap_uv_buffer, lightmap->size, c.vertex_count,
                kLightmapUvBytes * c.vertex_count);
            lightmap = nullptr;
        }
        mirrored = mirror_into_slabs(
            state, c.mesh,
            {vertices, indices, lightmap, vertex_bytes, index_bytes, c.vertex_count});
    } else {
        VORN_WARN(
            "[mesh.createFromBuffer] '{}' source buffers missing COPY_SRC — cannot slab-upload; "
            "mesh will not draw correctly through the main pass. Create the source buffers with "
            "usage = {{ \"readback\" }} to enable slab integration.",
            c.mesh);
    }
    // Slab ranges the id held from an earlier upload are no longer what it draws.
    if (!mirrored) slab_release(state.mesh_slabs, c.mesh);

    GpuMesh mesh;
    mesh.pool = VertexPool::Standard;
    mesh.vertex_count = c.vertex_count;
    mesh.index_count = c.index_count;
    if (mirrored) {
        mesh.vertex_offset = mirrored->vertex_offset;
        mesh.index_offset = mirrored->index_offset;
    } else {
        // Drawn from the compute buffers themselves, which both tables now hold.
        mesh.own_vertices = vertices->buffer;
        mesh.own_indices = indices->buffer;
    }
    const bool known = state.gpu_meshes.contains(c.mesh);
    state.gpu_meshes.insert_or_assign(c.mesh, std::move(mesh));
    ++state.caster_source_generation;
    if (!known)
        VORN_INFO("[mesh.createFromBuffer] '{}' registered (verts={} idx={}{})", c.mesh,
                  c.vertex_count, c.index_count,
                  mirrored ? " — zero-copy GPU-resident + slab-mirrored"
                           : " — zero-copy GPU-resident, NOT in slab (main pass cannot draw "
                             "correctly)");
}

void configure_feature_textures(Renderer& renderer, const compute::ConfigureFeatureTextures& c) {
    if (!renderer.state) return;
    RendererState& state = *renderer.state;
    const std::uint32_t width = std::max(c.width, 1u), height = std::max(c.height, 1u),
                        layers = std::max(c.layers, 1u);
    if (state.feature_textures.texture) {
        const gpu::Extent3D now = gpu::texture_descriptor(state.feature_textures.texture).size;
        if (now.width == width && now.height == height && now.depth_or_array_layers == layers)
            return;
    }
    // A size the device cannot make would fail at creation, and one past the budget would take
    // the memory of everything else; the array the shaders sample stays as it was.
    const gpu::Limits& limits = gpu::device_limits(state.device);
    std::uint64_t bytes = 0;
    const bool too_many =
        __builtin_mul_overflow(std::uint64_t{width} * height, layers * 8ull, &bytes) ||
        bytes > kMaxFeatureTextureBytes;
    if (width > limits.max_texture_dimension_2d || height > limits.max_texture_dimension_2d ||
        layers > limits.max_texture_array_layers || too_many) {
        VORN_WARN(
            "[feature_textures] configure {}x{}x{} refused: the device makes layers of up to "
            "{}x{} texels and {} layers, and the array may take up to {} bytes",
            width, height, layers, limits.max_texture_dimension_2d, limits.max_texture_dimension_2d,
            limits.max_texture_array_layers, kMaxFeatureTextureBytes);
        return;
    }
    auto made = create_feature_texture_array(state.device, state.queue, width, height, layers);
    if (!made) {
        VORN_ERROR("[feature_textures] configure {}x{}x{}: {}", width, height, layers,
                   made.error());
        return;
    }
    state.feature_textures = {made->texture, made->view};
    state.feature_sampler = made->sampler;
    if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt)
        VORN_ERROR("[feature_textures] configure {}x{}x{}: {}", width, height, layers,
                   rebuilt.error());
    // Bind groups made from the old group 0 resources are made again before they are used.
    ++state.resource_generation;
}

FeatureLayerFill fill_feature_texture_layer(Renderer& renderer, const TextureCache* textures,
                                            const compute::FillFeatureTextureLayer& c) {
    const TextureCacheEntry* source = textures != nullptr ? textures->get(c.texture) : nullptr;
    if (source == nullptr) return FeatureLayerFill::NotCached;
    if (!renderer.state || !renderer.state->feature_textures.texture)
        return FeatureLayerFill::Refused;
    RendererState& state = *renderer.state;
    const gpu::Extent3D array = gpu::texture_descriptor(state.feature_textures.texture).size;
    const auto fits = [](std::uint32_t at, std::uint32_t extent, std::uint32_t limit) {
        return std::uint64_t{at} + extent <= limit;
    };
    // The copy reads the texture out; one that does not allow it would fail the encoder.
    const bool copyable =
        source->texture &&
        gpu::has(gpu::texture_descriptor(source->texture).usage, gpu::TextureUsage::CopySrc);
    if (c.layer >= array.depth_or_array_layers || !copyable ||
        source->format != gpu::TextureFormat::RGBA16Float ||
        !fits(c.x, source->width, array.width) || !fits(c.y, source->height, array.height))
        return FeatureLayerFill::Refused;
    auto encoder = gpu::create_command_encoder(state.device, {"Feature Texture Layer Fill"});
    gpu::copy_texture_to_texture(encoder, {source->texture},
                                 {state.feature_textures.texture, 0, {c.x, c.y, c.layer}},
                                 {source->width, source->height, 1});
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(state.queue, *commands))
        VORN_ERROR("[feature_textures] layer {} at ({}, {}) from '{}': the copy did not run",
                   c.layer, c.x, c.y, c.texture);
    return FeatureLayerFill::Filled;
}

void warn_feature_layer_not_filled(const compute::FillFeatureTextureLayer& c) {
    VORN_WARN(
        "[feature_textures] layer {} at ({}, {}) not filled from '{}' — no such cached texture, "
        "wrong format (expected rgba16f), or it does not fit there",
        c.layer, c.x, c.y, c.texture);
}

}  // namespace vorn::engine
