/*
 * Turns scripts' mesh requests into state the engine can draw, query and read back. A request
 * enters through serve_script_mesh_request, which files geometry under a guid: a CPU model in the
 * ModelStore, the source blob, cluster pools or buffer binding in a script registry beside it, and
 * a mark among the resident meshes. Filing under a guid frees or overwrites what the renderer held
 * there, so stale geometry is not drawn. Two kinds of mesh need work after filing:
 * select_cluster_cuts uploads a new cut when the view calls for one, and refresh_buffer_meshes
 * asks for new GPU copies when compute buffers have been written. Without a renderer the same
 * requests still update the CPU side, and read-backs answer from it.
 */
#include "vorn_engine/script_meshes.hpp"

#include "compute_mesh_readback.hpp"

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/generated_meshes.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <vorn_render_pass/compute_call_order.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/trigonometric.hpp>
#include <glm/vec4.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <variant>

namespace vorn::engine {
namespace {

using namespace scripting::codec;
using asset_loader::MeshBlob;

// Null covers both a world with no renderer resource and a resource that holds no renderer;
// callers take either as running without a GPU.
Renderer* renderer_of(ecs::World& world) {
    auto* held = world.resource_mut<RendererResource>();
    return held != nullptr ? held->renderer.get() : nullptr;
}

// Creates the resource on first use, so it suits code about to write. Code that just looks
// something up asks the world directly and treats null as nothing filed.
template <typename T>
T& resource_of(ecs::World& world) {
    if (!world.contains_resource<T>()) world.insert_resource(T{});
    return *world.resource_mut<T>();
}

// Copies the blob into a model of one mesh with no node. Optional streams the blob lacks stay
// empty in the model, which is how later code tells that they are absent.
Model model_of(const MeshBlob& blob, bool stored_box) {
    ModelMesh mesh;
    mesh.positions.reserve(blob.positions.size());
    for (const auto& p : blob.positions)
        mesh.positions.emplace_back(p[0], p[1], p[2]);
    mesh.indices = blob.indices;
    if (blob.normals)
        for (const auto& n : *blob.normals)
            mesh.normals.emplace_back(n[0], n[1], n[2]);
    if (blob.uvs)
        for (const auto& uv : *blob.uvs)
            mesh.uvs.emplace_back(uv[0], uv[1]);
    if (blob.uvs1)
        for (const auto& uv : *blob.uvs1)
            mesh.lightmap_uvs.emplace_back(uv[0], uv[1]);
    if (blob.colors)
        for (const auto& c : *blob.colors)
            mesh.colors.emplace_back(c[0], c[1], c[2], c[3]);
    if (blob.skinning) {
        mesh.joints = blob.skinning->joints;
        for (const auto& w : blob.skinning->weights)
            mesh.weights.emplace_back(w[0], w[1], w[2], w[3]);
    }
    Model model;
    model.meshes.push_back(std::move(mesh));
    // A stored box is taken as it stands, even if it is larger or smaller than the geometry;
    // otherwise the box is measured from the positions.
    const auto box = stored_box ? asset_loader::PositionBounds{blob.bounds_min, blob.bounds_max}
                                : asset_loader::mesh_position_bounds(blob.positions);
    model.stored_bounds =
        ModelBounds{{box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]}};
    model.keeps_standard_vertices = true;
    return model;
}

// The area-weighted normal of the triangles around each vertex; a vertex no triangle spans
// (or only degenerate ones) faces up.
std::vector<std::array<float, 3>> derived_normals(const MeshBlob& blob) {
    std::vector<glm::vec3> sums(blob.positions.size(), glm::vec3(0.0f));
    auto at = [&](std::uint32_t i) {
        return glm::vec3(blob.positions[i][0], blob.positions[i][1], blob.positions[i][2]);
    };
    // Stops before an incomplete last triangle: with 7 indices, t takes 0 and 3, and the seventh
    // index is left out.
    for (std::size_t t = 0; t + 2 < blob.indices.size(); t += 3) {
        const std::uint32_t a = blob.indices[t], b = blob.indices[t + 1], c = blob.indices[t + 2];
        // An upload derives its normals before file_mesh validates the blob, so a triangle with an
        // index past the positions is skipped here instead of being read.
        if (a >= sums.size() || b >= sums.size() || c >= sums.size()) continue;
        // The cross product is left unnormalized because its length is twice the triangle's area,
        // which gives the weighting. A right triangle with legs 1 and 2 adds a vector of length 2,
        // one with legs 1 and 1 a vector of length 1.
        const glm::vec3 face = glm::cross(at(b) - at(a), at(c) - at(a));
        sums[a] += face;
        sums[b] += face;
        sums[c] += face;
    }
    std::vector<std::array<float, 3>> out;
    out.reserve(sums.size());
    for (glm::vec3 n : sums) {
        const float length = glm::length(n);
        // The threshold keeps a near-zero sum from being divided by its own length. Faces that
        // point opposite ways and cancel out land here too, and get the upward normal.
        n = length > 1e-12f ? n / length : glm::vec3(0.0f, 1.0f, 0.0f);
        out.push_back({n.x, n.y, n.z});
    }
    return out;
}

// A replacement under a guid the renderer already holds frees the old GPU mesh, so the next
// extraction uploads the new geometry; scripts' meshes outlive their last instance, as only
// the script can file them again.
Result<void> file_mesh(ecs::World& world, const std::string& guid, MeshBlob blob, bool stored_box) {
    // Validation comes before any store is touched, so a refused blob leaves whatever the guid
    // held in place.
    if (auto checked = asset_loader::validate_mesh_blob(blob); !checked)
        return make_error(checked.error().message);
    // New geometry makes clusters cut from the old one meaningless, and takes the place of a
    // mesh drawn from compute buffers.
    if (auto* clusters = world.resource_mut<ScriptMeshClusters>()) clusters->meshes.erase(guid);
    if (auto* buffers = world.resource_mut<ScriptBufferMeshes>()) buffers->meshes.erase(guid);
    Model model = model_of(blob, stored_box);
    {
        // The block ends the lock on the model store before the renderer's copy is removed.
        auto models = resource_of<ModelStore>(world).lock();
        (*models)[guid] = std::move(model);
    }
    if (Renderer* renderer = renderer_of(world)) {
        remove_mesh(*renderer, guid);
        // An earlier failed upload under this guid says nothing about the new geometry, so its
        // mark is cleared with the old mesh.
        if (renderer->state) renderer->state->failed_mesh_uploads.erase(guid);
    }
    resource_of<MeshRefCounts>(world).resident.insert(guid);
    // The blob moves last, since the model was built from it above. The kept copy decides which
    // streams a later read-back returns and answers read-backs when there is no GPU.
    resource_of<ScriptMeshSources>(world).meshes[guid] = std::move(blob);
    return {};
}

// A buffer mesh replaces whatever the guid named; the renderer's copy is made before the
// next frame draws, from the buffers as they are then. Its model holds no geometry (that
// lives in the buffers), only the script's box, so bounds queries and the existence probe
// find it while the model upload has nothing to make of it.
void file_buffer_mesh(ecs::World& world, GpuBufferMesh mesh) {
    // A copy, because the mesh that owns the string is moved into the registry at the end while
    // the guid is still needed as the key.
    const std::string guid = mesh.guid;
    if (auto* clusters = world.resource_mut<ScriptMeshClusters>()) clusters->meshes.erase(guid);
    if (auto* sources = world.resource_mut<ScriptMeshSources>()) sources->meshes.erase(guid);
    // Bound again, the batch copies into the slab ranges the mesh holds when its counts stay;
    // anything else filed under the guid gives way at once.
    const auto* bound = world.resource<ScriptBufferMeshes>();
    if (bound == nullptr || !bound->meshes.contains(guid))
        if (Renderer* renderer = renderer_of(world)) remove_mesh(*renderer, guid);
    Model model;
    model.stored_bounds = ModelBounds{{mesh.aabb_min[0], mesh.aabb_min[1], mesh.aabb_min[2]},
                                      {mesh.aabb_max[0], mesh.aabb_max[1], mesh.aabb_max[2]}};
    (*resource_of<ModelStore>(world).lock())[guid] = std::move(model);
    resource_of<MeshRefCounts>(world).resident.insert(guid);
    auto& buffer_meshes = resource_of<ScriptBufferMeshes>(world);
    // With no drawn entry, refresh_buffer_meshes takes the buffers' generations at its next look
    // as the new baseline, instead of asking for a second copy beside the one queued with this
    // request.
    buffer_meshes.drawn.erase(guid);
    buffer_meshes.meshes[guid] = std::move(mesh);
}


// A buffer mesh is filed under its own key (buffer_mesh_key), and a mesh made from compute
// read-backs under its generated key, not the name it was made under; any other mesh under the
// name itself.
std::string filed_key(const ecs::World& world, const std::string& name) {
    const auto* buffers = world.resource<ScriptBufferMeshes>();
    if (buffers != nullptr) {
        // The caller may already pass a buffer key, so the name is tried as it stands before a key
        // is derived from it.
        if (buffers->meshes.contains(name)) return name;
        if (std::string key = buffer_mesh_key(name); buffers->meshes.contains(key)) return key;
    }
    const auto* sources = world.resource<ScriptMeshSources>();
    // A source filed under the plain name wins over one under the generated key. A name found in
    // neither registry comes back unchanged, which lets asset meshes be looked up by their guid.
    if (sources != nullptr && !sources->meshes.contains(name))
        if (std::string key = generated_mesh_key(name); sources->meshes.contains(key)) return key;
    return name;
}

// Releases what is filed under `guid`; whether a model and a GPU mesh went.
std::pair<bool, bool> release_mesh(ecs::World& world, const std::string& guid) {
    // Becomes true when one of the script registries held the guid in its own right; the CPU model
    // is erased on that condition alone.
    bool filed_here = false;
    if (auto* clusters = world.resource_mut<ScriptMeshClusters>())
        if (auto found = clusters->meshes.find(guid); found != clusters->meshes.end()) {
            // Clusters attached to a guid that already had a model do not own it, so dropping them
            // alone must not take that model away.
            filed_here = found->second.owns_model;
            clusters->meshes.erase(found);
        }
    // The erase stands left of the `||` on purpose: with the operands swapped, a true filed_here
    // would short-circuit and leave the entry in the registry. The sources below follow the same
    // pattern.
    if (auto* buffers = world.resource_mut<ScriptBufferMeshes>())
        filed_here = buffers->meshes.erase(guid) > 0 || filed_here;
    if (auto* sources = world.resource_mut<ScriptMeshSources>())
        filed_here = sources->meshes.erase(guid) > 0 || filed_here;
    // Not a script mesh: an asset mesh keeps its model for its instances.
    bool cpu = false;
    if (filed_here) {
        if (auto* counts = world.resource_mut<MeshRefCounts>()) counts->resident.erase(guid);
        if (const auto* store = world.resource<ModelStore>()) cpu = store->lock()->erase(guid) > 0;
    }
    Renderer* renderer = renderer_of(world);
    // The GPU copy goes for an asset mesh as well; just its CPU model is spared.
    const bool gpu = renderer != nullptr && remove_mesh(*renderer, guid);
    if (renderer != nullptr && renderer->state) renderer->state->failed_mesh_uploads.erase(guid);
    return {cpu, gpu};
}

// The name's own mesh goes, and a buffer mesh made under the name with it.
void drop_mesh(ecs::World& world, const std::string& name) {
    auto [cpu, gpu] = release_mesh(world, name);
    // The lookup has to follow the first release. While a source is filed under the plain name,
    // filed_key stops there and does not try the generated key, so a mesh made from read-backs
    // under the same name would be missed.
    if (const std::string key = filed_key(world, name); key != name) {
        const auto [buffer_cpu, buffer_gpu] = release_mesh(world, key);
        cpu = cpu || buffer_cpu;
        gpu = gpu || buffer_gpu;
    }
    VORN_INFO("[meshgpu.drop] released GPU mesh '{}' (cpu={}, gpu={})", name, cpu, gpu);
}

// An asset model's meshes, each placed by its node, as one set of streams.
MeshStreams streams_of_model(const Model& model) {
    MeshStreams out;
    // An optional stream is kept if each mesh has one value per vertex. A merged stream with gaps
    // would no longer line up with the positions.
    const bool all_normals = std::all_of(model.meshes.begin(), model.meshes.end(), [](auto& m) {
        return m.normals.size() == m.positions.size();
    });
    const bool all_uvs = std::all_of(model.meshes.begin(), model.meshes.end(),
                                     [](auto& m) { return m.uvs.size() == m.positions.size(); });
    for (const ModelMesh& mesh : model.meshes) {
        // A mesh without a node is placed by the identity, so its vertices pass through unchanged.
        const glm::mat4 place = mesh.node ? model.node_matrix(*mesh.node) : glm::mat4(1.0f);
        // Positions are flat floats, three to a vertex, so the division gives the number of
        // vertices already written. After a first mesh of 4 vertices there are 12 floats and base
        // is 4; index 2 of the second mesh becomes 6.
        const auto base = static_cast<std::uint32_t>(out.positions.size() / 3);
        for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
            const glm::vec4 p = place * glm::vec4(mesh.positions[i], 1.0f);
            out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
            if (all_normals) {
                // With w at 0 the node's translation does not shift the normal, while the position
                // above takes w of 1 and is moved.
                const glm::vec4 n = place * glm::vec4(mesh.normals[i], 0.0f);
                out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
            }
            if (all_uvs) out.uvs.insert(out.uvs.end(), {mesh.uvs[i].x, mesh.uvs[i].y});
        }
        for (std::uint32_t index : mesh.indices)
            out.indices.push_back(base + index);
    }
    return out;
}

// A borrowed slice of a GPU buffer: the pointer must stay valid until copy_to_cpu returns. Size 0
// stands for a slice with nothing to copy and yields an empty byte vector in its place.
struct GpuRange {
    const gpu::Buffer* buffer = nullptr;
    std::uint64_t offset = 0, size = 0;
    const char* label = "";
};

// An empty status means the map callback had not run by the end of the poll, which is reported
// apart from a map that ran and failed.
const char* map_outcome(const std::optional<gpu::MapStatus>& status) {
    if (!status) return "never completed";
    switch (*status) {
        case gpu::MapStatus::Success:
            return "mapped";
        default:
            return "failed to map";
    }
}

// Copies each range into a mappable buffer of its own with one encoder and waits for the
// maps; each range's bytes, in order, or why they could not be had.
Result<std::vector<std::vector<std::byte>>> copy_to_cpu(RendererState& state,
                                                        std::span<const GpuRange> ranges) {
    // Runs parallel to `ranges`. The slot of an empty range keeps a default buffer, which the
    // later loops must skip just as this one does.
    std::vector<gpu::Buffer> staging(ranges.size());
    auto encoder = gpu::create_command_encoder(state.device, {"mesh_readback_encoder"});
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        if (ranges[r].size == 0) continue;
        auto made = gpu::create_buffer(
            state.device, {ranges[r].label, ranges[r].size,
                           gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst, false});
        if (!made) return make_error(made.error());
        staging[r] = *made;
        gpu::copy_buffer_to_buffer(encoder, *ranges[r].buffer, ranges[r].offset, staging[r], 0,
                                   ranges[r].size);
    }
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(state.queue, std::span(&*commands, 1)); !submitted)
        return make_error(submitted.error());
    // The map callbacks write into this vector by reference, so it has its full size before the
    // first map is requested and must outlive the poll below.
    std::vector<std::optional<gpu::MapStatus>> status(ranges.size());
    for (std::size_t r = 0; r < ranges.size(); ++r)
        if (ranges[r].size > 0)
            gpu::map_async(staging[r], gpu::MapMode::Read, 0, ranges[r].size,
                           [&status, r](gpu::MapStatus mapped) { status[r] = mapped; });
        else
            status[r] = gpu::MapStatus::Success;
    // Passing true makes the poll wait for the submitted work, so the statuses can be checked
    // straight afterwards.
    gpu::poll(state.device, true);
    // An empty optional compares unequal to Success, so a map that did not complete counts as a
    // failure along with one that reported an error.
    if (std::any_of(status.begin(), status.end(),
                    [](const auto& s) { return s != gpu::MapStatus::Success; })) {
        // One failed range fails the whole read, so the buffers that did map are unmapped before
        // their handles go.
        for (std::size_t r = 0; r < ranges.size(); ++r)
            if (status[r] == gpu::MapStatus::Success && ranges[r].size > 0) gpu::unmap(staging[r]);
        // The message reads slots 0 and 1 unconditionally. Callers must pass at least two ranges,
        // vertices first and indices second, with the lightmap UVs as an optional third.
        std::string message = fmt::format("a staging copy failed to map (vertex: {}, index: {}",
                                          map_outcome(status[0]), map_outcome(status[1]));
        if (ranges.size() > 2) message += fmt::format(", lightmap: {}", map_outcome(status[2]));
        return make_error(message + ")");
    }
    std::vector<std::vector<std::byte>> out(ranges.size());
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        if (ranges[r].size == 0) continue;
        out[r].resize(ranges[r].size);
        std::memcpy(out[r].data(), gpu::mapped_range(staging[r], 0, ranges[r].size).data(),
                    ranges[r].size);
        gpu::unmap(staging[r]);
    }
    return out;
}

// The 92-byte records of the standard pool, as standard_vertex_bytes lays them out.
std::vector<StandardMeshData::Vertex> vertex_records(std::span<const std::byte> bytes) {
    // A trailing part of a record is dropped by the division. The fields below fill the record
    // without gaps: 12 + 12 + 8 + 8 + 16 + 4 + 16 + 16 = 92 bytes.
    std::vector<StandardMeshData::Vertex> records(bytes.size() / 92);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& v = records[i];
        const std::byte* at = bytes.data() + i * 92;
        // Fields are copied bytewise because the span promises no alignment, and a cast to a
        // record pointer would depend on it.
        std::memcpy(v.position.data(), at, 12);
        std::memcpy(v.normal.data(), at + 12, 12);
        std::memcpy(v.uv.data(), at + 24, 8);
        std::memcpy(v.joints.data(), at + 32, 8);
        std::memcpy(v.weights.data(), at + 40, 16);
        std::memcpy(&v.node_index, at + 56, 4);
        std::memcpy(v.tangent.data(), at + 60, 16);
        std::memcpy(v.color.data(), at + 76, 16);
    }
    return records;
}

// The 32-byte records of the packed pool, undone as the shaders' unpack functions undo them:
// as close as the packing keeps (it holds no joints or weights).
std::vector<StandardMeshData::Vertex> packed_vertex_records(std::span<const std::byte> bytes) {
    // Takes one byte of the word as a signed value: 127 gives 1, -127 gives -1, and -128 would
    // give about -1.008, so it is clamped to -1.
    const auto snorm8 = [](std::uint32_t word, int byte) {
        const auto v = static_cast<std::int8_t>((word >> (8 * byte)) & 0xFF);
        return std::max(float(v) / 127.0f, -1.0f);
    };
    // Divides by the largest value the field can hold, so a field with its bits all set gives
    // exactly 1. For example, 0x80 in an 8-bit field gives 128 / 255, about 0.502.
    const auto unorm = [](std::uint32_t word, int shift, std::uint32_t top) {
        return float((word >> shift) & top) / float(top);
    };
    std::vector<StandardMeshData::Vertex> records(bytes.size() / 32);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& v = records[i];
        const std::byte* at = bytes.data() + i * 32;
        // Four packed words follow the 12 bytes of position: normal, tangent, UV and colour, in
        // that order. The node index fills the last 4 of the 32 bytes.
        std::array<std::uint32_t, 4> words{};
        std::memcpy(v.position.data(), at, 12);
        std::memcpy(words.data(), at + 12, 16);
        std::memcpy(&v.node_index, at + 28, 4);
        v.normal = {snorm8(words[0], 0), snorm8(words[0], 1), snorm8(words[0], 2)};
        v.tangent = {snorm8(words[1], 0), snorm8(words[1], 1), snorm8(words[1], 2),
                     snorm8(words[1], 3)};
        v.uv = {unorm(words[2], 0, 0xFFFF), unorm(words[2], 16, 0xFFFF)};
        v.color = {unorm(words[3], 0, 0xFF), unorm(words[3], 8, 0xFF), unorm(words[3], 16, 0xFF),
                   unorm(words[3], 24, 0xFF)};
    }
    return records;
}

// The streams of a mesh as the GPU holds it: vertices of its pool (already placed by their
// nodes) and 32-bit indices. A script mesh keeps the streams its blob had, so the geometry
// read back encodes to the blob it was filed from; the GPU holds no skins, so those come from
// that blob too.
MeshStreams streams_of_vertices(VertexPool pool, std::span<const std::byte> vertices,
                                std::span<const std::byte> indices,
                                std::span<const std::byte> lightmap_uvs, const MeshBlob* source) {
    // The pool decides the record size, so it must be the pool these bytes were read from; the
    // wrong one would split them at false boundaries.
    const auto records = pool == VertexPool::PackedStatic ? packed_vertex_records(vertices)
                                                          : vertex_records(vertices);
    // One vertex with a non-zero weight makes the whole mesh skinned. Joints and weights are then
    // written for each vertex, the unweighted ones too, so the streams stay parallel.
    const bool skinned = std::any_of(records.begin(), records.end(), [](const auto& v) {
        return v.weights != std::array<float, 4>{};
    });
    // GPU records have room for these fields whether or not the blob supplied them. A stream the
    // blob lacked is left out, and a mesh with no blob, such as an asset mesh, returns them as the
    // GPU holds them.
    const bool normals = source == nullptr || source->normals.has_value();
    const bool uvs = source == nullptr || source->uvs.has_value();
    const bool colors = source == nullptr || source->colors.has_value();
    MeshStreams out;
    for (const auto& v : records) {
        out.positions.insert(out.positions.end(), v.position.begin(), v.position.end());
        if (normals) out.normals.insert(out.normals.end(), v.normal.begin(), v.normal.end());
        if (uvs) out.uvs.insert(out.uvs.end(), v.uv.begin(), v.uv.end());
        if (colors) out.colors.insert(out.colors.end(), v.color.begin(), v.color.end());
        if (skinned) {
            // Joint numbers travel as floats in the streams; a 16-bit integer fits a float
            // exactly, so nothing is rounded.
            for (std::uint16_t joint : v.joints)
                out.joints.push_back(static_cast<float>(joint));
            out.weights.insert(out.weights.end(), v.weights.begin(), v.weights.end());
        }
    }
    out.indices.resize(indices.size() / 4);
    if (!out.indices.empty())
        std::memcpy(out.indices.data(), indices.data(), out.indices.size() * 4);
    // Two floats per vertex: 3 vertices give 24 bytes and so 6 values. With no lightmap range the
    // stream stays empty and the copy is skipped.
    out.uvs1.resize(lightmap_uvs.size() / 4);
    if (!out.uvs1.empty()) std::memcpy(out.uvs1.data(), lightmap_uvs.data(), out.uvs1.size() * 4);
    if (source != nullptr) out.skins = source->skins;
    return out;
}

// Gathers the mesh's slices, either from its own buffers or from the slabs it shares with other
// meshes, and decodes them in one go. The vertex, index, lightmap order of the ranges is relied on
// both by copy_to_cpu's error message and by the decoding at the end.
MeshReadbackResult read_from_pool(RendererState& state, const std::string& guid,
                                  const GpuMesh& mesh, const MeshBlob* source) {
    MeshReadbackResult result;
    result.guid = guid;
    // A mesh with its own buffers starts at offset 0 in each of them; a slab mesh starts at the
    // offsets recorded when it was placed.
    const bool own = mesh.own_vertices != nullptr;
    // A packed mesh's records are 32 bytes: read at 92, the range runs into its neighbours.
    const std::uint64_t stride = vertex_pool_stride(mesh.pool);
    std::vector<GpuRange> ranges{
        GpuRange{own ? &mesh.own_vertices : &state.mesh_slabs.vertex_buffer,
                 own ? 0 : mesh.vertex_offset, std::uint64_t(mesh.vertex_count) * stride,
                 "mesh_readback_staging_v"},
        GpuRange{own ? &mesh.own_indices : &state.mesh_slabs.index_buffer,
                 own ? 0 : mesh.index_offset, std::uint64_t(mesh.index_count) * 4,
                 "mesh_readback_staging_i"}};
    // The second UV set lies in the lightmap buffer, one pair per vertex slot of the slab.
    const std::uint64_t lightmap_bytes = std::uint64_t(mesh.vertex_count) * 8;
    if (own && mesh.own_lightmap_uvs != nullptr) {
        ranges.push_back({&mesh.own_lightmap_uvs, 0, lightmap_bytes, "mesh_readback_staging_lm"});
    } else if (auto placed = state.mesh_slabs.allocations.find(guid);
               !own && placed != state.mesh_slabs.allocations.end() && placed->second &&
               placed->second->has_lightmap_uvs) {
        // Lightmap buffers are kept per vertex stride, so slots line up with those of the matching
        // vertex slab. Dividing the vertex offset by the stride gives the slot, and 8 bytes per
        // pair give the place: offset 920 at stride 92 is slot 10, byte 80.
        if (auto side = state.mesh_slabs.lightmap_uv_buffers.find(stride);
            side != state.mesh_slabs.lightmap_uv_buffers.end())
            ranges.push_back({&side->second, mesh.vertex_offset / stride * 8, lightmap_bytes,
                              "mesh_readback_staging_lm"});
    }
    auto bytes = copy_to_cpu(state, ranges);
    // A failed copy returns a result with a reason instead of empty streams, so it cannot be
    // mistaken for a mesh without vertices.
    if (!bytes) {
        result.status = MeshReadbackResult::Status::Failed;
        result.reason = fmt::format("mesh `{}` could not be read back: {}", guid, bytes.error());
        return result;
    }
    result.status = MeshReadbackResult::Status::Ready;
    const std::vector<std::byte> none;
    result.streams = streams_of_vertices(mesh.pool, (*bytes)[0], (*bytes)[1],
                                         bytes->size() > 2 ? (*bytes)[2] : none, source);
    return result;
}

// Each path through here files a result under the request's key, failures included, so a script
// polling that key gets an answer.
void read_back(ecs::World& world, const GpuMeshReadback& request) {
    const auto* sources = world.resource<ScriptMeshSources>();
    const MeshBlob* source = nullptr;
    if (sources != nullptr)
        if (auto found = sources->meshes.find(request.guid); found != sources->meshes.end())
            source = &found->second;
    Renderer* renderer = renderer_of(world);
    if (renderer != nullptr && renderer->state) {
        RendererState& state = *renderer->state;
        auto found = state.gpu_meshes.find(request.guid);
        // With a renderer running, a mesh counts as readable when it is on the GPU. A CPU model
        // under the same guid is not used as a substitute.
        if (found == state.gpu_meshes.end()) {
            MeshReadbackResult result;
            result.guid = request.guid;
            result.status = MeshReadbackResult::Status::NotResident;
            VORN_WARN(
                "[camera] mesh readback '{}' (guid {}) could not start: no GPU mesh "
                "resident in the vertex pool under guid `{}` (create it with "
                "renderer.mesh.create, or it was dropped)",
                request.result_key, request.guid, request.guid);
            file_mesh_readback(request.result_key, std::move(result));
            return;
        }
        MeshReadbackResult result = read_from_pool(state, request.guid, found->second, source);
        if (result.status == MeshReadbackResult::Status::Failed)
            VORN_ERROR("[mesh-readback] readback '{}' failed: {}", request.result_key,
                       result.reason);
        file_mesh_readback(request.result_key, std::move(result));
        return;
    }
    // Without a GPU nothing is drawn: the mesh answers from what it was filed from.
    MeshReadbackResult result;
    result.guid = request.guid;
    const auto* store = world.resource<ModelStore>();
    if (source != nullptr) {
        result.status = MeshReadbackResult::Status::Ready;
        result.streams = mesh_streams_of(*source);
    } else if (store != nullptr) {
        // The lock is held while the streams are built, because the model pointer refers into the
        // locked map.
        auto models = store->lock();
        if (const Model* model = model_map_get(*models, request.guid);
            model != nullptr && !model->meshes.empty()) {
            result.status = MeshReadbackResult::Status::Ready;
            result.streams = streams_of_model(*model);
        }
    }
    // Reached when neither a script's blob nor a model with meshes was found. A model that holds
    // just a box, as a buffer mesh has, ends here as well.
    if (result.status != MeshReadbackResult::Status::Ready) {
        result.status = MeshReadbackResult::Status::NotResident;
        VORN_WARN("[meshgpu] readback '{}': no mesh filed under guid `{}`", request.result_key,
                  request.guid);
    }
    file_mesh_readback(request.result_key, std::move(result));
}

// Reads four bytes at an offset of no particular alignment, without a bounds check: the caller
// must ensure that offset + 4 lies within the vector.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

float float_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    float value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The triangles of the given clusters over the shared pool.
StandardMeshData cut_mesh(const ClusterPools& pools, std::span<const std::uint32_t> cut) {
    // The vertices are the whole shared pool whatever the cut, so the clusters' indices can be
    // used without renumbering. A change of cut changes just the index list.
    StandardMeshData mesh;
    mesh.vertices = vertex_records(std::as_bytes(std::span(pools.vertices)));
    const auto vertex_count = static_cast<std::uint32_t>(mesh.vertices.size());
    for (std::uint32_t c : cut) {
        const std::size_t record = std::size_t(c) * kClusterRecordBytes;
        // A cluster record holds its first index at byte 8 and its triangle count at byte 12. With
        // a first index of 300 and 128 triangles, the loop takes indices 300 to 683.
        const std::uint64_t first = word_at(pools.records, record + 8);
        const std::uint64_t count = std::uint64_t(word_at(pools.records, record + 12)) * 3;
        // The sums are 64-bit so that large record values do not wrap round, and the second test
        // stops a cluster that claims more indices than the pool has.
        for (std::uint64_t i = first; i < first + count && i < pools.index_count; ++i) {
            // A bad index is replaced instead of skipped, since a missing one would shift the
            // corners of each triangle after it.
            const std::uint32_t index = word_at(pools.indices, i * 4);
            // An index past the pool would read outside the mesh's range of the slab.
            mesh.indices.push_back(index < vertex_count ? index : 0);
        }
    }
    return mesh;
}

// Compares the level stored at byte 76 of each record. Level 0 is the finest, and the ids come out
// in ascending order.
std::vector<std::uint32_t> clusters_of_level(const ClusterPools& pools, std::uint32_t level) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = 0; c < pools.cluster_count; ++c)
        if (word_at(pools.records, std::size_t(c) * kClusterRecordBytes + 76) == level)
            out.push_back(c);
    return out;
}

// The model the clusters stand for when the guid names no mesh: the finest cut, the mesh
// itself, so bounds and probes answer as for any mesh.
Model model_of_clusters(const ClusterPools& pools) {
    const StandardMeshData finest = cut_mesh(pools, clusters_of_level(pools, 0));
    ModelMesh mesh;
    for (const auto& v : finest.vertices) {
        mesh.positions.emplace_back(v.position[0], v.position[1], v.position[2]);
        mesh.normals.emplace_back(v.normal[0], v.normal[1], v.normal[2]);
        mesh.uvs.emplace_back(v.uv[0], v.uv[1]);
        mesh.colors.emplace_back(v.color[0], v.color[1], v.color[2], v.color[3]);
    }
    mesh.indices = finest.indices;
    Model model;
    model.meshes.push_back(std::move(mesh));
    return model;
}

// Uploads the cut's triangles as the guid's GPU mesh. It reads renderer.state without a test, so
// callers check that the state exists first.
void show_cut(Renderer& renderer, const std::string& guid, ScriptClusterMesh& mesh,
              std::vector<std::uint32_t> cut) {
    StandardMeshData data = cut_mesh(mesh.pools, cut);
    // The cut is recorded before the upload is tried. A failed cut then compares equal next frame
    // and is not uploaded again.
    mesh.cut = std::move(cut);
    // Stays false until the upload has succeeded, so each early return below leaves the mesh
    // marked as not on screen.
    mesh.shown = false;
    // A cut without triangles has nothing to upload, so the mesh shown before is taken away
    // instead of being left with outdated geometry.
    if (data.vertices.empty() || data.indices.empty()) {
        remove_mesh(renderer, guid);
        return;
    }
    if (auto uploaded = upload_mesh(renderer, guid, data); !uploaded) {
        // Not retried until the cut changes, and not replaced by the whole model meanwhile.
        renderer.state->failed_mesh_uploads.insert(guid);
        VORN_ERROR("[meshgpu.uploadClusters] '{}' could not be uploaded: {}", guid,
                   uploaded.error());
        return;
    }
    renderer.state->failed_mesh_uploads.erase(guid);
    mesh.shown = true;
}

void attach_clusters(ecs::World& world, const GpuMeshClusters& request) {
    // Parsing comes first, so a blob that cannot be read leaves earlier clusters and the current
    // mesh as they were.
    auto pools = parse_cluster_blob(request.bytes);
    if (!pools) {
        VORN_ERROR("[meshgpu.uploadClusters] '{}' cluster decode failed: {}", request.guid,
                   pools.error());
        return;
    }
    std::uint32_t levels = 0;
    std::uint64_t triangles = 0;
    for (std::uint32_t c = 0; c < pools->cluster_count; ++c) {
        const std::size_t record = std::size_t(c) * kClusterRecordBytes;
        // Levels count from 0, so the highest level found plus 1 is their number: levels 0, 1 and
        // 2 give 3.
        levels = std::max(levels, word_at(pools->records, record + 76) + 1);
        // Adds up the triangles of all levels together, so the logged figure is not the number
        // drawn by one cut.
        triangles += word_at(pools->records, record + 12);
    }
    VORN_INFO("[meshgpu.uploadClusters] '{}' {} clusters, {} levels, {} tris", request.guid,
              pools->cluster_count, levels, triangles);
    auto& clusters = resource_of<ScriptMeshClusters>(world).meshes;
    // Asked before the lookup below, which inserts an entry when there is none and would make the
    // answer true every time.
    const bool had_clusters = clusters.contains(request.guid);
    ScriptClusterMesh& mesh = clusters[request.guid];
    mesh.owns_model = had_clusters ? mesh.owns_model : false;
    mesh.pools = std::move(*pools);
    {
        auto models = resource_of<ModelStore>(world).lock();
        // A model made from earlier clusters is rebuilt from the new ones, while a model filed by
        // other means is kept. Ownership is noted so that release_mesh knows whether the model may
        // go too.
        if (mesh.owns_model || model_map_get(*models, request.guid) == nullptr) {
            (*models)[request.guid] = model_of_clusters(mesh.pools);
            mesh.owns_model = true;
        }
    }
    if (mesh.owns_model) resource_of<MeshRefCounts>(world).resident.insert(request.guid);
    // Until a frame has seen the mesh from a view, it shows its coarsest cut.
    std::vector<std::uint32_t> coarsest = choose_cluster_cut(mesh.pools, {}, ClusterView{});
    if (Renderer* renderer = renderer_of(world); renderer != nullptr && renderer->state)
        show_cut(*renderer, request.guid, mesh, std::move(coarsest));
    else
        mesh.cut = std::move(coarsest);
}

// The error `error` at the sphere (centre, radius), in pixels, as an instance placed by
// `place` shows it to the view.
float projected_error(const ClusterView& view, const glm::mat4& place, float scale,
                      const glm::vec3& centre, float radius, float error) {
    // An infinite parent error marks a root and has to stay infinite. Multiplied by a scale of 0
    // it would become NaN, which fails each comparison.
    if (std::isinf(error) && error > 0) return error;
    // The pixels one world unit covers: at distance 1 in perspective, at any distance in an
    // orthographic view. A height of 1080 and a 90 degree field give 1080 / (2 * 1) = 540, so an
    // error of 0.01 seen from 10 units away shows as 0.54 pixels.
    const float focal = view.viewport_height /
                        (view.orthographic ? std::max(view.ortho_height, 1e-6f)
                                           : 2.0f * std::tan(glm::radians(view.fov_y_degrees) / 2));
    if (view.orthographic) return error * scale * focal;
    const glm::vec3 at(place * glm::vec4(centre, 1.0f));
    const glm::vec3 eye(view.eye[0], view.eye[1], view.eye[2]);
    // Measured to the nearest point of the sphere, which gives the largest error it could show.
    // With the eye inside the sphere the difference is negative, so the near distance takes over
    // and the division stays finite.
    const float distance =
        std::max(glm::length(at - eye) - radius * scale, std::max(view.near, 1e-6f));
    return error * scale * focal / distance;
}

}  // namespace

// Picks each cluster whose own error fits the pixel limit while its parent's does not. With a
// limit of 1, a cluster at 0.4 under a parent at 1.6 is drawn; its child at 0.1 is not, as the
// child's parent already fits. For a cut without holes or overlaps, the parent values in a record
// must match those of the clusters that replace it.
std::vector<std::uint32_t> choose_cluster_cut(const ClusterPools& pools,
                                              std::span<const RenderMatrix> instances,
                                              const ClusterView& view, float pixels) {
    std::vector<std::uint32_t> cut;
    // Without instances there is no distance to judge by, so the coarsest clusters are taken,
    // known by their infinite parent error.
    if (instances.empty()) {
        // The roots: nothing replaces them.
        for (std::uint32_t c = 0; c < pools.cluster_count; ++c) {
            const float parent = float_at(pools.records, std::size_t(c) * kClusterRecordBytes + 68);
            if (std::isinf(parent) && parent > 0) cut.push_back(c);
        }
        return cut;
    }
    std::vector<std::pair<glm::mat4, float>> places;
    for (const RenderMatrix& m : instances) {
        const glm::mat4 place = glm::make_mat4(m.data());
        // The longest of the three axes stands for the whole matrix, so uneven scaling cannot
        // understate an error: axis lengths of 1, 3 and 2 give 3.
        const float scale =
            std::max({glm::length(glm::vec3(place[0])), glm::length(glm::vec3(place[1])),
                      glm::length(glm::vec3(place[2]))});
        places.emplace_back(place, scale);
    }
    // The instances share one GPU mesh and so one cut. Taking the largest error over them lets the
    // most demanding instance decide the detail for the rest.
    auto largest = [&](const glm::vec3& centre, float radius, float error) {
        float most = 0;
        for (const auto& [place, scale] : places)
            most = std::max(most, projected_error(view, place, scale, centre, radius, error));
        return most;
    };
    for (std::uint32_t c = 0; c < pools.cluster_count; ++c) {
        // Offsets within the record: the cluster's own sphere at 16 to 28 with its error at 64,
        // the parent's sphere at 32 to 44 with its error at 68.
        const std::size_t r = std::size_t(c) * kClusterRecordBytes;
        const glm::vec3 lod_centre(float_at(pools.records, r + 16), float_at(pools.records, r + 20),
                                   float_at(pools.records, r + 24));
        const glm::vec3 parent_centre(float_at(pools.records, r + 32),
                                      float_at(pools.records, r + 36),
                                      float_at(pools.records, r + 40));
        const float own =
            largest(lod_centre, float_at(pools.records, r + 28), float_at(pools.records, r + 64));
        const float parent = largest(parent_centre, float_at(pools.records, r + 44),
                                     float_at(pools.records, r + 68));
        // A root's infinite parent error passes the second test at once, so a root is drawn as
        // soon as its own error fits.
        if (own <= pixels && parent > pixels) cut.push_back(c);
    }
    return cut;
}

void select_cluster_cuts(Renderer& renderer, ScriptMeshClusters& clusters, const RenderScene& scene,
                         const ClusterView& view) {
    if (!renderer.state || clusters.meshes.empty()) return;
    // Groups the scene's instances by clustered mesh. A mesh with no instance this frame gets no
    // entry and keeps the cut it had.
    std::unordered_map<std::string, std::vector<RenderMatrix>> instances;
    for (const Renderable& drawn : scene.renderables)
        if (clusters.meshes.contains(drawn.mesh)) instances[drawn.mesh].push_back(drawn.world);
    for (auto& [guid, places] : instances) {
        ScriptClusterMesh& mesh = clusters.meshes.at(guid);
        std::vector<std::uint32_t> cut = choose_cluster_cut(mesh.pools, places, view);
        // Uploading is the costly part, so it happens when the cut changed, or when the mesh is
        // not on the GPU and no failure is recorded. The second case covers clusters attached
        // before a renderer was there. Comparing the lists works because choose_cluster_cut
        // returns ids in ascending order.
        if (cut != mesh.cut || (!mesh.shown && !renderer.state->failed_mesh_uploads.contains(guid)))
            show_cut(renderer, guid, mesh, std::move(cut));
    }
}

namespace {

// Leaves out the guid, since refresh_buffer_meshes compares two entries already found under the
// same one.
bool same_buffer_mesh(const scripting::codec::GpuBufferMesh& a,
                      const scripting::codec::GpuBufferMesh& b) {
    return a.vertex_buffer == b.vertex_buffer && a.index_buffer == b.index_buffer &&
           a.vertex_count == b.vertex_count && a.index_count == b.index_count &&
           a.aabb_min == b.aabb_min && a.aabb_max == b.aabb_max;
}

// Used both for the first binding and for later copies, so the two name the same buffers and
// counts. The script's box is not part of the command, which is why refresh_buffer_meshes sets it
// on the registered mesh.
compute::ComputeCommand buffer_mesh_command(const scripting::codec::GpuBufferMesh& mesh) {
    return compute::CreateMeshFromBuffers{mesh.guid,         mesh.vertex_buffer,
                                          mesh.index_buffer, std::nullopt,
                                          mesh.vertex_count, mesh.index_count};
}

// A mesh whose geometry a compute pass wrote, copied out of the buffers' latest read-backs
// (their layout: compute_mesh_readback.hpp). The read-backs are only consumed by a mesh that
// is made, so a refusal leaves them for a later attempt.
void make_mesh_from_compute_readbacks(ecs::World& world, const GpuComputeBufferMesh& r) {
    const char* tag = "[mesh.createFromComputeBuffers]";
    // Taking removes the read-backs from where scripting keeps them, so the refusals below have to
    // hand them back. The order here must match the names listed in `refuse`.
    std::array<std::optional<std::vector<std::uint8_t>>, 3> taken{
        scripting::take_buffer_readback(r.vertex_buffer),
        scripting::take_buffer_readback(r.index_buffer),
        scripting::take_buffer_readback(r.counter_buffer)};
    auto refuse = [&](const std::string& reason) {
        const std::array<const std::string*, 3> names{&r.vertex_buffer, &r.index_buffer,
                                                      &r.counter_buffer};
        // Just the read-backs that were there are put back; one that had not arrived stays absent
        // and can still come in.
        for (std::size_t i = 0; i < taken.size(); ++i)
            if (taken[i]) scripting::note_buffer_readback(*names[i], std::move(*taken[i]));
        VORN_ERROR("{} '{}' {}", tag, r.guid, reason);
    };
    if (!taken[0] || !taken[1] || !taken[2]) return refuse("readback data not available");
    auto geometry = compute_mesh_geometry(*taken[0], *taken[1], *taken[2]);
    if (!geometry) return refuse(geometry.error());
    const std::uint32_t vertex_count = geometry->vertex_count;
    const std::uint32_t index_count = geometry->index_count;
    // A count of zero vertices is an outcome a compute pass may well produce, so it is logged as
    // information and no mesh is filed.
    if (vertex_count == 0) {
        VORN_INFO("{} '{}' empty mesh (0 vertices)", tag, r.guid);
        return;
    }
    auto mesh = build_mesh_blob(std::move(geometry->streams), false);
    // Filed under the generated key, which filed_key later finds from the script's name. The box
    // is measured from the positions, as the request supplies none.
    Result<void> filed = mesh
                             ? file_mesh(world, generated_mesh_key(r.guid), std::move(*mesh), false)
                             : make_error(fmt::format("{} vertices, no indices", vertex_count));
    if (!filed) return refuse("invalid: " + filed.error());
    if (scripting::current_engine_mode() == "play") note_play_mode_mesh_name(r.guid);
    VORN_INFO("{} Created '{}' ({} vertices, {} indices) — zero script-side cost", tag, r.guid,
              vertex_count, index_count);
}

}  // namespace

void queue_compute_work(ComputeCommandQueue& queue, compute::ComputeCommand command) {
    // The names are copied out as strings because the command they were read from is moved into a
    // queue below.
    std::vector<std::string> names;
    for (std::string_view name : compute_command_buffer_names(command))
        names.emplace_back(name);
    // A command waits if it shares a buffer with one already held, as running ahead of it would
    // change the order in which that buffer is used. Commands on other buffers go straight to the
    // ready list.
    const bool waits = queue.hold && std::any_of(names.begin(), names.end(), [&](const auto& n) {
                           return queue.held_names.contains(n);
                       });
    if (!waits) {
        queue.ready.push_back(std::move(command));
        queue.ready_order.push_back(render_pass::next_compute_call_order());
        return;
    }
    // The waiting command's other buffers become held too, so waiting spreads. If `a` is held, a
    // command on `a` and `b` waits, and a later one on `b` alone then waits behind it.
    queue.held_names.insert(names.begin(), names.end());
    // Brings the order list to the length of the held list before both grow by one, so that equal
    // positions belong together. With 3 held commands and 1 order, two zeros are added and the new
    // pair lands at position 3.
    queue.held_order.resize(queue.held.size(), 0);
    queue.held.push_back(std::move(command));
    queue.held_order.push_back(render_pass::next_compute_call_order());
}

// Finds the buffer meshes whose buffers have a new generation and returns the commands that copy
// them again; it runs none of them itself, so the caller has to.
std::vector<compute::ComputeCommand> refresh_buffer_meshes(Renderer& renderer,
                                                          ScriptBufferMeshes& meshes) {
    std::vector<compute::ComputeCommand> again;
    if (!renderer.state) return again;
    // Forgets meshes that were dropped, so one filed later under the same guid starts from a new
    // baseline.
    std::erase_if(meshes.drawn,
                  [&](const auto& entry) { return !meshes.meshes.contains(entry.first); });
    for (auto& [guid, mesh] : meshes.meshes) {
        auto registered = renderer.state->gpu_meshes.find(guid);
        const auto* vertices = renderer.compute_buffers.get(mesh.vertex_buffer);
        const auto* indices = renderer.compute_buffers.get(mesh.index_buffer);
        // The mesh is passed over until it is registered and both buffers exist. No generation is
        // noted before that, so the first complete look sets the baseline.
        if (registered == renderer.state->gpu_meshes.end() || vertices == nullptr ||
            indices == nullptr)
            continue;
        // Culling uses the box the script gave, not the box of the vertices the buffers held
        // when the batch registered the mesh.
        const std::array<std::array<float, 3>, 2> box{mesh.aabb_min, mesh.aabb_max};
        if (registered->second.local_bounds != box) registered->second.local_bounds = box;
        auto drawn = meshes.drawn.find(guid);
        // First sight of this binding: the registered geometry is taken as current, so the
        // generations are noted and no copy is asked for. A changed buffer name, count or box
        // leads here as well.
        if (drawn == meshes.drawn.end() || !same_buffer_mesh(drawn->second.mesh, mesh)) {
            meshes.drawn[guid] = {mesh, vertices->generation, indices->generation};
            continue;
        }
        // A dispatch may have written a buffer since its copy was made: the copy is made
        // again on the GPU, into the same slab ranges while the counts stay.
        if (drawn->second.vertex_generation == vertices->generation &&
            drawn->second.index_generation == indices->generation)
            continue;
        // Noted as soon as the copy is asked for, so one change gives one command. Noted at 4 and
        // found at 5, a buffer leads to one copy now and none at the next call while it stays at
        // 5.
        drawn->second.vertex_generation = vertices->generation;
        drawn->second.index_generation = indices->generation;
        again.push_back(buffer_mesh_command(mesh));
    }
    return again;
}

// Consumes the request: several branches move streams or the whole binding out of it, and one
// rewrites its guid, so it must not be served twice.
void serve_script_mesh_request(ecs::World& world, GpuMeshRequest& request) {
    std::visit(
        [&](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, GpuMeshRegister>) {
                // The encoded form carries its own bounds, so they are kept as the model's box
                // instead of being measured.
                auto mesh = asset_loader::decode_mesh_blob(r.vmsh);
                Result<void> filed = mesh ? file_mesh(world, r.guid, std::move(*mesh), true)
                                          : make_error(mesh.error().message);
                if (!filed)
                    VORN_ERROR("[meshgpu.register] '{}' .mesh decode failed: {}", r.guid,
                               filed.error());
                else
                    VORN_INFO("[meshgpu.register] GPU mesh '{}' ({} bytes)", r.guid, r.vmsh.size());
            } else if constexpr (std::is_same_v<T, GpuMeshUpload>) {
                // A box needs both corners; with just one given, it is measured from the
                // positions.
                const bool given_box = r.aabb_min && r.aabb_max;
                // Both counts are taken before the streams are moved away, because the error
                // message below still reports them.
                const std::size_t position_values = r.streams.positions.size();
                const std::size_t index_count = r.streams.indices.size();
                // One vertex takes three position values, so fewer than that, or no indices at
                // all, is refused without trying to build a blob.
                auto mesh = position_values > 2 && index_count > 0
                                ? build_mesh_blob(std::move(r.streams), false)
                                : std::nullopt;
                if (!mesh) {
                    VORN_ERROR("[mesh.create] '{}' invalid: {} positions, {} indices", r.guid,
                               position_values, index_count);
                    return;
                }
                if (!mesh->normals) mesh->normals = derived_normals(*mesh);
                // The corners go into the blob before filing, as file_mesh takes the model's box
                // from there when given_box is true.
                if (given_box) {
                    mesh->bounds_min = *r.aabb_min;
                    mesh->bounds_max = *r.aabb_max;
                }
                const std::size_t vertices = mesh->positions.size();
                if (auto filed = file_mesh(world, r.guid, std::move(*mesh), given_box); !filed) {
                    VORN_ERROR("[mesh.create] '{}' invalid: {}", r.guid, filed.error());
                    return;
                }
                if (scripting::current_engine_mode() == "play") note_play_mode_mesh_name(r.guid);
                VORN_INFO("[mesh.create] Created '{}' ({} vertices, {} indices)", r.guid,
                          vertices, index_count);
            } else if constexpr (std::is_same_v<T, GpuMeshDrop>) {
                drop_mesh(world, r.guid);
            } else if constexpr (std::is_same_v<T, GpuMeshReadback>) {
                // Resolves the script's name to the key the mesh is filed under but keeps the
                // result key, under which the script will look for the answer.
                GpuMeshReadback filed{filed_key(world, r.guid), r.result_key};
                read_back(world, filed);
            } else if constexpr (std::is_same_v<T, GpuMeshClusters>) {
                attach_clusters(world, r);
            } else if constexpr (std::is_same_v<T, GpuComputeBufferMesh>) {
                make_mesh_from_compute_readbacks(world, r);
            } else if constexpr (std::is_same_v<T, GpuBufferMesh>) {
                // Swaps the guid for the buffer key and keeps the script's own name for the notes
                // and the log. From here on the command and the registries see just the key.
                const std::string name = std::exchange(r.guid, buffer_mesh_key(r.guid));
                // Noting the name tells whether it is new, so a script that binds the same mesh
                // again and again logs it once.
                const bool known = !note_buffer_mesh_name(name);
                if (scripting::current_engine_mode() == "play") note_play_mode_mesh_name(name);
                if (!world.contains_resource<ComputeCommandQueue>())
                    world.insert_resource(ComputeCommandQueue{});
                // The command is built while the request is still whole; file_buffer_mesh takes it
                // over at the end.
                queue_compute_work(*world.resource_mut<ComputeCommandQueue>(),
                                   buffer_mesh_command(r));
                if (!known)
                    VORN_INFO(
                        "[mesh.createFromBuffer] '{}' queued (verts={} idx={} — bound to its GPU "
                        "buffers, no CPU copy)",
                        name, r.vertex_count, r.index_count);
                file_buffer_mesh(world, std::move(r));
            }
        },
        request);
}

}  // namespace vorn::engine
