// The two shared buffers most meshes live in, and the vertex pools that share them.

#include "renderer_internal.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::engine {

const char* vertex_pool_name(VertexPool pool) {
    return pool == VertexPool::Standard ? "standard" : "packed_static";
}

std::uint32_t vertex_pool_stride(VertexPool pool) {
    return pool == VertexPool::Standard ? 92 : 32;
}

gpu::VertexBufferLayout vertex_pool_layout(VertexPool pool) {
    using F = gpu::VertexFormat;
    if (pool == VertexPool::Standard) {
        return {92,
                gpu::VertexStepMode::Vertex,
                {{F::Float32x3, 0, 0},
                 {F::Float32x3, 12, 1},
                 {F::Float32x2, 24, 2},
                 {F::Uint32, 56, 3},
                 {F::Float32x4, 60, 4},
                 {F::Float32x4, 76, 5}}};
    }
    return {32,
            gpu::VertexStepMode::Vertex,
            {{F::Float32x3, 0, 0},
             {F::Snorm8x4, 12, 1},
             {F::Unorm16x2, 20, 2},
             {F::Uint32, 28, 3},
             {F::Snorm8x4, 16, 4},
             {F::Unorm8x4, 24, 5}}};
}

std::array<std::uint32_t, 8> vertex_layout_words(VertexPool pool) {
    if (pool == VertexPool::Standard) return {23, 0, 0, 3, 6, 14, 15, 19};
    return {8, 1, 0, 3, 5, 7, 4, 6};
}

std::vector<std::byte> standard_vertex_bytes(const StandardMeshData& mesh) {
    std::vector<std::byte> bytes(mesh.vertices.size() * 92);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const auto& v = mesh.vertices[i];
        std::byte* at = bytes.data() + i * 92;
        std::memcpy(at + 0, v.position.data(), 12);
        std::memcpy(at + 12, v.normal.data(), 12);
        std::memcpy(at + 24, v.uv.data(), 8);
        // Bytes 32-55 (joints and weights) are read only by the skinning pre-pass; a static
        // mesh leaves them 0.
        std::memcpy(at + 32, v.joints.data(), 8);
        std::memcpy(at + 40, v.weights.data(), 16);
        std::memcpy(at + 56, &v.node_index, 4);
        std::memcpy(at + 60, v.tangent.data(), 16);
        std::memcpy(at + 76, v.color.data(), 16);
    }
    return bytes;
}

namespace {

// NaN encodes as 0 rather than as whatever the conversion of a NaN happens to give.
float finite_or_zero(float x) {
    return std::isnan(x) ? 0.0f : x;
}

std::uint32_t snorm8(float x) {
    const float scaled = std::round(std::clamp(finite_or_zero(x), -1.0f, 1.0f) * 127.0f);
    const auto value = static_cast<std::int32_t>(std::clamp(scaled, -128.0f, 127.0f));
    return static_cast<std::uint32_t>(value) & 0xFFu;
}

std::uint32_t unorm(float x, float top) {
    const float scaled = std::round(std::clamp(finite_or_zero(x), 0.0f, 1.0f) * top);
    return static_cast<std::uint32_t>(std::clamp(scaled, 0.0f, top));
}

std::uint32_t pack_snorm8x4(float x, float y, float z, float w) {
    return snorm8(x) | snorm8(y) << 8 | snorm8(z) << 16 | snorm8(w) << 24;
}

bool within_unit(float x) {
    return x >= 0.0f && x <= 1.0f;  // false for NaN
}

}  // namespace

VertexPool choose_vertex_pool(const StandardMeshData& mesh) {
    const bool fits = std::all_of(mesh.vertices.begin(), mesh.vertices.end(), [](const auto& v) {
        return std::all_of(v.weights.begin(), v.weights.end(), [](float w) { return w == 0.0f; }) &&
               std::all_of(v.joints.begin(), v.joints.end(),
                           [](std::uint16_t j) { return j == 0; }) &&
               within_unit(v.uv[0]) && within_unit(v.uv[1]) &&
               std::all_of(v.color.begin(), v.color.end(), within_unit);
    });
    return fits ? VertexPool::PackedStatic : VertexPool::Standard;
}

std::vector<std::byte> packed_static_vertex_bytes(const StandardMeshData& mesh) {
    std::vector<std::byte> bytes(mesh.vertices.size() * 32);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const auto& v = mesh.vertices[i];
        const std::array<std::uint32_t, 4> words{
            pack_snorm8x4(v.normal[0], v.normal[1], v.normal[2], 0.0f),
            pack_snorm8x4(v.tangent[0], v.tangent[1], v.tangent[2], v.tangent[3]),
            unorm(v.uv[0], 65535.0f) | unorm(v.uv[1], 65535.0f) << 16,
            unorm(v.color[0], 255.0f) | unorm(v.color[1], 255.0f) << 8 |
                unorm(v.color[2], 255.0f) << 16 | unorm(v.color[3], 255.0f) << 24};
        std::byte* at = bytes.data() + i * 32;
        std::memcpy(at, v.position.data(), 12);
        std::memcpy(at + 12, words.data(), 16);
        std::memcpy(at + 28, &v.node_index, 4);
    }
    return bytes;
}

std::optional<std::uint64_t> take_range(std::vector<SlabRange>& free, std::uint64_t size,
                                        std::uint64_t alignment) {
    if (alignment == 0) alignment = 1;
    for (std::size_t i = 0; i < free.size(); ++i) {
        const SlabRange range = free[i];
        std::uint64_t gap =
            range.offset % alignment == 0 ? 0 : alignment - range.offset % alignment;
        if (size > std::numeric_limits<std::uint64_t>::max() - gap) continue;
        std::uint64_t needed = size + gap;
        if (range.size < needed) continue;
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
        std::size_t at = i;
        if (gap > 0)
            free.insert(free.begin() + static_cast<std::ptrdiff_t>(at++), {range.offset, gap});
        if (range.size > needed)
            free.insert(free.begin() + static_cast<std::ptrdiff_t>(at),
                        {range.offset + needed, range.size - needed});
        return range.offset + gap;
    }
    return std::nullopt;
}

void free_range(std::vector<SlabRange>& free, std::uint64_t offset, std::uint64_t size) {
    std::size_t at = 0;
    while (at < free.size() && free[at].offset <= offset)
        ++at;
    free.insert(free.begin() + static_cast<std::ptrdiff_t>(at), {offset, size});
    if (at + 1 < free.size() && free[at].offset + free[at].size == free[at + 1].offset) {
        free[at].size += free[at + 1].size;
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(at + 1));
    }
    if (at > 0 && free[at - 1].offset + free[at - 1].size == free[at].offset) {
        free[at - 1].size += free[at].size;
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

std::optional<std::uint64_t> slab_growth_target(std::uint64_t current, std::uint64_t needed,
                                                std::uint64_t maximum) {
    if (needed > std::numeric_limits<std::uint64_t>::max() - current) return std::nullopt;
    if (current + needed > maximum) return std::nullopt;
    std::uint64_t doubled =
        current > std::numeric_limits<std::uint64_t>::max() / 2 ? maximum : current * 2;
    return std::min(std::max(doubled, current + needed), maximum);
}

namespace {

using gpu::BufferUsage;
constexpr BufferUsage kVertexSlabUsage =
    BufferUsage::Storage | BufferUsage::Vertex | BufferUsage::CopyDst | BufferUsage::CopySrc;
constexpr BufferUsage kIndexSlabUsage =
    BufferUsage::Index | BufferUsage::CopyDst | BufferUsage::CopySrc;
constexpr BufferUsage kLightmapUsage =
    BufferUsage::Vertex | BufferUsage::CopyDst | BufferUsage::CopySrc;

std::string lightmap_label(std::uint64_t stride) {
    return fmt::format("Mesh Slab Lightmap UV Buffer ({})",
                       stride == 92 ? "standard" : "packed_static");
}

void merge_tail(std::vector<SlabRange>& free) {
    if (free.size() < 2) return;
    auto& previous = free[free.size() - 2];
    if (previous.offset + previous.size == free.back().offset) {
        previous.size += free.back().size;
        free.pop_back();
    }
}

// Grows one slab to `target` bytes by a GPU copy, with the side buffers that follow it.
bool grow(MeshSlabAllocator& slabs, const gpu::Device& device, const gpu::Queue& queue, bool vertex,
          std::uint64_t target) {
    gpu::Buffer& old = vertex ? slabs.vertex_buffer : slabs.index_buffer;
    std::uint64_t& capacity = vertex ? slabs.vertex_capacity : slabs.index_capacity;
    auto made =
        gpu::create_buffer(device, {vertex ? "Mesh Slab Vertex Buffer" : "Mesh Slab Index Buffer",
                                    target, vertex ? kVertexSlabUsage : kIndexSlabUsage});
    if (!made) return false;
    auto encoder = gpu::create_command_encoder(
        device, {vertex ? "Slab Vertex Buffer Grow" : "Slab Index Buffer Grow"});
    gpu::copy_buffer_to_buffer(encoder, old, 0, *made, 0, capacity);
    std::map<std::uint64_t, gpu::Buffer> side;
    if (vertex) {
        for (const auto& [stride, buffer] : slabs.lightmap_uv_buffers) {
            auto grown = gpu::create_buffer(
                device, {lightmap_label(stride), target / stride * 8, kLightmapUsage});
            if (!grown) return false;
            gpu::copy_buffer_to_buffer(encoder, buffer, 0, *grown, 0, gpu::buffer_size(buffer));
            side[stride] = *grown;
        }
    }
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(queue, *commands)) return false;
    if (vertex) slabs.lightmap_uv_buffers = std::move(side);
    std::vector<SlabRange>& free = vertex ? slabs.vertex_free : slabs.index_free;
    free.push_back({capacity, target - capacity});
    merge_tail(free);
    old = *made;
    capacity = target;
    return true;
}

}  // namespace

Result<MeshSlabAllocator> create_mesh_slabs(const gpu::Device& device) {
    MeshSlabAllocator slabs;
    constexpr std::uint64_t size = MeshSlabAllocator::kInitialSize;
    auto vertices = gpu::create_buffer(device, {"Mesh Slab Vertex Buffer", size, kVertexSlabUsage});
    if (!vertices) return make_error(vertices.error());
    auto indices = gpu::create_buffer(device, {"Mesh Slab Index Buffer", size, kIndexSlabUsage});
    if (!indices) return make_error(indices.error());
    slabs.vertex_buffer = *vertices;
    slabs.index_buffer = *indices;
    for (VertexPool pool : kVertexPools) {
        std::uint64_t stride = vertex_pool_stride(pool);
        auto side =
            gpu::create_buffer(device, {lightmap_label(stride), size / stride * 8, kLightmapUsage});
        if (!side) return make_error(side.error());
        slabs.lightmap_uv_buffers[stride] = *side;
    }
    slabs.vertex_free = {{0, size}};
    slabs.index_free = {{0, size}};
    slabs.vertex_capacity = slabs.index_capacity = size;
    slabs.max_buffer_size = gpu::device_limits(device).max_buffer_size;
    return slabs;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> slab_allocate(
    MeshSlabAllocator& slabs, const gpu::Device& device, const gpu::Queue& queue,
    std::uint64_t vertex_bytes, std::uint64_t vertex_alignment, std::uint64_t index_bytes) {
    auto vertex = take_range(slabs.vertex_free, vertex_bytes, vertex_alignment);
    if (!vertex) {
        auto target = slab_growth_target(slabs.vertex_capacity, vertex_bytes + vertex_alignment,
                                         slabs.max_buffer_size);
        if (!target) {
            VORN_WARN(
                "[slab] vertex slab cannot grow past {} bytes to fit a {}-byte mesh (device max "
                "buffer size {}). The mesh draws from its own buffers instead.",
                slabs.vertex_capacity, vertex_bytes + vertex_alignment, slabs.max_buffer_size);
            return std::nullopt;
        }
        if (*target > slabs.vertex_capacity && !grow(slabs, device, queue, true, *target))
            return std::nullopt;
        vertex = take_range(slabs.vertex_free, vertex_bytes, vertex_alignment);
        if (!vertex) return std::nullopt;
    }
    auto index = take_range(slabs.index_free, index_bytes, 1);
    if (!index) {
        auto target = slab_growth_target(slabs.index_capacity, index_bytes, slabs.max_buffer_size);
        if (!target) {
            VORN_WARN(
                "[slab] index slab cannot grow past {} bytes to fit {} more bytes (device max "
                "buffer size {}). The mesh draws from its own buffers instead.",
                slabs.index_capacity, index_bytes, slabs.max_buffer_size);
        } else if (*target > slabs.index_capacity && grow(slabs, device, queue, false, *target)) {
            index = take_range(slabs.index_free, index_bytes, 1);
        }
    }
    if (!index) {
        free_range(slabs.vertex_free, *vertex, vertex_bytes);
        return std::nullopt;
    }
    return std::pair{*vertex, *index};
}

void slab_release(MeshSlabAllocator& slabs, const std::string& mesh) {
    auto found = slabs.allocations.find(mesh);
    if (found == slabs.allocations.end()) return;
    if (found->second) {
        free_range(slabs.vertex_free, found->second->vertex_offset, found->second->vertex_size);
        free_range(slabs.index_free, found->second->index_offset, found->second->index_size);
    }
    slabs.allocations.erase(found);
}

const gpu::Buffer& vertex_pool_by_stride(const MeshSlabAllocator& slabs, bool packed_static) {
    auto found = slabs.lightmap_uv_buffers.find(packed_static ? 32 : 92);
    return found == slabs.lightmap_uv_buffers.end() ? slabs.vertex_buffer : found->second;
}

namespace {

// A buffer of the mesh's own: at least 4 bytes, a multiple of 4, zero-padded.
Result<gpu::Buffer> create_buffer_with_contents(const RendererState& state,
                                                const std::string& label,
                                                std::span<const std::byte> data,
                                                gpu::BufferUsage usage) {
    std::uint64_t size = (std::max<std::uint64_t>(data.size(), 4) + 3) / 4 * 4;
    auto buffer = gpu::create_buffer(state.device, {label, size, usage | BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    if (!data.empty()) {
        std::vector<std::byte> padded(data.begin(), data.end());
        padded.resize((data.size() + 3) / 4 * 4);
        if (auto written = gpu::queue_write_buffer(state.queue, *buffer, 0, padded); !written)
            return make_error(written.error());
    }
    return *buffer;
}

}  // namespace

namespace {

// The primitives a mesh was merged from; a mesh that names none is one primitive.
std::vector<MeshPrimitiveRange> primitives_of(const StandardMeshData& mesh) {
    if (!mesh.primitives.empty()) return mesh.primitives;
    return {{0, 0, static_cast<std::uint32_t>(mesh.indices.size()), 0,
             static_cast<std::uint32_t>(mesh.vertices.size())}};
}

// Three corner positions per triangle; none when an index points past the vertices.
std::optional<std::vector<std::array<float, 3>>> triangle_corners(const StandardMeshData& mesh) {
    std::vector<std::array<float, 3>> corners;
    corners.reserve(mesh.indices.size());
    for (std::uint32_t index : mesh.indices) {
        if (index >= mesh.vertices.size()) return std::nullopt;
        corners.push_back(mesh.vertices[index].position);
    }
    return corners;
}

}  // namespace

Result<void> upload_mesh(Renderer& renderer, const std::string& name, const StandardMeshData& mesh,
                         VertexPool pool) {
    if (!renderer.state) return make_error("the renderer has no GPU device");
    RendererState& state = *renderer.state;
    remove_mesh(renderer, name);
    // Joints and weights exist only in the standard records: a skinned mesh stays there.
    if (pool == VertexPool::PackedStatic && choose_vertex_pool(mesh) != pool)
        pool = VertexPool::Standard;
    const std::uint32_t stride = vertex_pool_stride(pool);
    auto vertex_bytes = pool == VertexPool::PackedStatic ? packed_static_vertex_bytes(mesh)
                                                         : standard_vertex_bytes(mesh);
    auto index_bytes = std::as_bytes(std::span(mesh.indices));
    // A second UV set that does not cover every vertex would be read past its end.
    const bool lightmapped =
        !mesh.lightmap_uvs.empty() && mesh.lightmap_uvs.size() == mesh.vertices.size();
    GpuMesh gpu_mesh;
    gpu_mesh.pool = pool;
    gpu_mesh.vertex_count = static_cast<std::uint32_t>(mesh.vertices.size());
    gpu_mesh.index_count = static_cast<std::uint32_t>(mesh.indices.size());
    gpu_mesh.primitives = primitives_of(mesh);
    gpu_mesh.indices = mesh.indices;
    if (lightmapped) {
        gpu_mesh.lightmap_uvs = mesh.lightmap_uvs;
    } else {
        gpu_mesh.lightmap_uvs.reserve(mesh.vertices.size());
        for (const auto& vertex : mesh.vertices)
            gpu_mesh.lightmap_uvs.push_back(vertex.uv);
    }
    const auto lightmap_bytes = std::as_bytes(std::span(gpu_mesh.lightmap_uvs));
    if (!mesh.vertices.empty()) {
        std::array<std::array<float, 3>, 2> box{mesh.vertices[0].position,
                                                mesh.vertices[0].position};
        for (const auto& vertex : mesh.vertices)
            for (int axis = 0; axis < 3; ++axis) {
                box[0][axis] = std::min(box[0][axis], vertex.position[axis]);
                box[1][axis] = std::max(box[1][axis], vertex.position[axis]);
            }
        gpu_mesh.local_bounds = box;
    }

    const BufferUsage extra = state.geometry_usage_extra;
    auto vertices = create_buffer_with_contents(
        state, "VB:" + name, vertex_bytes,
        BufferUsage::Vertex | BufferUsage::Storage | BufferUsage::CopySrc | extra);
    if (!vertices) return make_error(vertices.error());
    gpu_mesh.vertex_buffer = *vertices;
    const std::uint32_t largest =
        mesh.indices.empty() ? 0 : *std::max_element(mesh.indices.begin(), mesh.indices.end());
    gpu_mesh.index_format_32 = largest > 0xFFFF ? 1 : 0;
    std::vector<std::uint16_t> narrow;
    if (gpu_mesh.index_format_32 == 0) narrow.assign(mesh.indices.begin(), mesh.indices.end());
    auto indices = create_buffer_with_contents(
        state, "IB:" + name,
        gpu_mesh.index_format_32 != 0 ? index_bytes : std::as_bytes(std::span(narrow)),
        BufferUsage::Index | extra);
    if (!indices) return make_error(indices.error());
    gpu_mesh.index_buffer = *indices;
    // Copy-source as well: a script's mesh readback copies it out.
    auto lightmap = create_buffer_with_contents(state, "LMUV:" + name, lightmap_bytes,
                                                BufferUsage::Vertex | BufferUsage::CopySrc);
    if (!lightmap) return make_error(lightmap.error());
    gpu_mesh.lightmap_uv_buffer = *lightmap;

    auto placed = slab_allocate(state.mesh_slabs, state.device, state.queue, vertex_bytes.size(),
                                stride, index_bytes.size());
    if (placed) {
        gpu_mesh.vertex_offset = placed->first;
        gpu_mesh.index_offset = placed->second;
        if (auto w = gpu::queue_write_buffer(state.queue, state.mesh_slabs.vertex_buffer,
                                             placed->first, vertex_bytes);
            !w)
            return make_error(w.error());
        if (!index_bytes.empty()) {
            if (auto w = gpu::queue_write_buffer(state.queue, state.mesh_slabs.index_buffer,
                                                 placed->second, index_bytes);
                !w)
                return make_error(w.error());
        }
        SlabAllocation allocation{placed->first, vertex_bytes.size(), placed->second,
                                  index_bytes.size()};
        allocation.submesh_count = static_cast<std::uint32_t>(gpu_mesh.primitives.size());
        if (lightmapped) {
            // The lightmap buffer holds one UV pair per vertex slot of the slab.
            const gpu::Buffer& side = state.mesh_slabs.lightmap_uv_buffers.at(stride);
            if (auto w = gpu::queue_write_buffer(state.queue, side, placed->first / stride * 8,
                                                 lightmap_bytes);
                !w)
                return make_error(w.error());
            allocation.has_lightmap_uvs = true;
        }
        state.mesh_slabs.allocations[name] = allocation;
        std::vector<SlabDrawRange> draws;
        for (const MeshPrimitiveRange& primitive : gpu_mesh.primitives)
            draws.push_back({static_cast<std::uint32_t>(placed->second / 4) + primitive.first_index,
                             primitive.index_count,
                             static_cast<std::uint32_t>(placed->first / stride)});
        gpu_mesh.slab_draws = std::move(draws);
    } else {
        // The passes bind 32-bit indices for every mesh outside the slabs.
        auto wide = create_buffer_with_contents(state, name + " indices", index_bytes,
                                                BufferUsage::Index | BufferUsage::CopySrc);
        if (!wide) return make_error(wide.error());
        gpu_mesh.own_vertices = gpu_mesh.vertex_buffer;
        gpu_mesh.own_indices = *wide;
        if (lightmapped) gpu_mesh.own_lightmap_uvs = gpu_mesh.lightmap_uv_buffer;
    }
    const bool skinned = std::any_of(mesh.vertices.begin(), mesh.vertices.end(), [](const auto& v) {
        return v.weights[0] != 0 || v.weights[1] != 0 || v.weights[2] != 0 || v.weights[3] != 0;
    });
    if (skinned) {
        auto storage = create_buffer_with_contents(state, "VSB:" + name, vertex_bytes,
                                                   BufferUsage::Storage | BufferUsage::CopySrc);
        if (!storage) return make_error(storage.error());
        gpu_mesh.vertex_storage = *storage;
    }
    if (state.keep_cpu_triangles)
        if (auto corners = triangle_corners(mesh)) state.cpu_triangles[name] = std::move(*corners);
    state.gpu_meshes[name] = std::move(gpu_mesh);
    ++state.caster_source_generation;
    return {};
}

bool remove_mesh(Renderer& renderer, const std::string& name) {
    if (!renderer.state) return false;
    slab_release(renderer.state->mesh_slabs, name);
    renderer.state->cpu_triangles.erase(name);
    renderer.state->model_table.erase(name);
    renderer.state->morph_records.erase(name);
    ++renderer.state->caster_source_generation;
    return renderer.state->gpu_meshes.erase(name) > 0;
}

}  // namespace vorn::engine
